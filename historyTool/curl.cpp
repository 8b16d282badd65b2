#include "historyTool/curl.h"

#include <QStringDecoder>

#include <algorithm>

#include "dataTool/secrets.h"
#include "historyTool/recorder.h"

namespace historyTool {

namespace {

// A variable's value stands as "\x01NAME\x01" while the line is made; a \x01 of the text itself
// is doubled first, so that no request's bytes can read as one.
constexpr char kMark = '\x01';

// Past this a text body goes through standard input: one argument of a program is capped
// (128 KiB on Linux), printf being built into the shell is not.
constexpr qsizetype kArgumentLimit = 64 * 1024;

bool isText(const QByteArray& bytes)
{
    for (const char c : bytes) {
        const auto u = quint8(c);
        if (u < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
        if (u == 0x7F)
            return false;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(bytes);
    return !decoder.hasError();
}

// The masked bytes (the passwords the tool holds masked again) with each password the export
// fills (passwordVariable) marked as its variable; a JSON string member keeps its quotes around
// it. The other masks stay.
QByteArray withVariables(const Exchange& x, const QByteArray& masked)
{
    QByteArray escaped = dataTool::knownSecrets().mask(masked);
    escaped.replace(kMark, QByteArray(2, kMark));
    return dataTool::replaceMasksByName(escaped,
                                        [&x](const QByteArray& name, bool json) -> std::optional<QByteArray> {
                                            const QString variable = passwordVariable(x, name);
                                            if (variable.isEmpty())
                                                return std::nullopt;
                                            const QByteArray word = kMark + variable.toLatin1() + kMark;
                                            return json ? '"' + word + '"' : word;
                                        });
}

// Text from withVariables() as literal runs and the variables between them.
struct Piece {
    QByteArray text;  // when `variable` is empty
    QString variable; // else
};

QList<Piece> pieces(const QByteArray& marked)
{
    QList<Piece> out;
    QByteArray run;
    for (qsizetype i = 0; i < marked.size(); ++i) {
        if (marked.at(i) != kMark) {
            run += marked.at(i);
        } else if (i + 1 < marked.size() && marked.at(i + 1) == kMark) {
            run += kMark;
            ++i;
        } else {
            const qsizetype end = marked.indexOf(kMark, i + 1);
            if (!run.isEmpty())
                out.append({run, QString()});
            run.clear();
            out.append({QByteArray(), QString::fromLatin1(marked.mid(i + 1, end - i - 1))});
            i = end;
        }
    }
    if (!run.isEmpty())
        out.append({run, QString()});
    return out;
}

bool hasVariable(const QList<Piece>& text, const QString& variable)
{
    return std::any_of(text.begin(), text.end(), [&](const Piece& p) { return p.variable == variable; });
}

QByteArray literal(const QList<Piece>& text)
{
    QByteArray out;
    for (const Piece& p : text)
        out += p.text;
    return out;
}

// One shell word (or several run together): single-quoted runs and "$NAME" between them.
QString shellWord(const QList<Piece>& text)
{
    QString out;
    for (const Piece& p : text)
        out += p.variable.isEmpty() ? shellQuoted(p.text) : QStringLiteral("\"$%1\"").arg(p.variable);
    return out.isEmpty() ? shellQuoted({}) : out;
}

// printf's arguments that write `text`, each piece a word.
QString printfArguments(const QList<Piece>& text)
{
    QString out = QStringLiteral("printf '%s'");
    for (const Piece& p : text)
        out +=
            u' ' + (p.variable.isEmpty() ? shellQuoted(p.text) : QStringLiteral("\"$%1\"").arg(p.variable));
    return out;
}

QString base64Lines(const QByteArray& bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QString out;
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        out += QString::fromLatin1(encoded.mid(at, 76)) + u'\n';
    return out;
}

struct Header {
    QByteArray name, value;
};

} // namespace

QString shellQuoted(const QByteArray& text)
{
    QByteArray out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return QString::fromUtf8(out);
}

QString curlCommand(const Exchange& x, const QString& server)
{
    const QByteArray head = withVariables(x, x.requestHead);
    const QByteArray maskedBody = Recorder::bodyBytes(x.requestBody);
    const bool text = isText(maskedBody);
    // A body that is not text is sent as recorded: its bytes are not read for passwords.
    const QList<Piece> body =
        text ? pieces(withVariables(x, maskedBody)) : QList<Piece>{{maskedBody, QString()}};

    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    const QList<QByteArray> requestLine = lines.value(0).split(' ');
    const QByteArray method = requestLine.value(0, x.method.toUtf8());
    const QByteArray target = requestLine.size() >= 3 ? requestLine.mid(1, requestLine.size() - 2).join(' ')
                                                      : requestLine.value(1, x.target.toUtf8());
    const QByteArray version = requestLine.size() >= 3 ? requestLine.last() : QByteArray("HTTP/1.1");
    QList<Header> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            headers.append({lines.at(i).left(colon), lines.at(i).mid(colon + 1).trimmed()});
    }
    const auto named = [](const Header& h, const char* name) {
        return h.name.compare(QByteArrayView(name), Qt::CaseInsensitive) == 0;
    };
    const auto has = [&](const char* name) {
        return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return named(h, name); });
    };

    QByteArray base = server.toUtf8();
    if (base.isEmpty()) {
        for (const Header& h : headers) {
            if (named(h, "Host"))
                base = "http://" + h.value;
        }
    }
    if (base.isEmpty())
        base = "http://" + x.peer.toUtf8();

    QList<Piece> all = pieces(head) + body;
    QStringList notes;
    QString command = QStringLiteral("curl --include --path-as-is --globoff");
    if (version == "HTTP/1.0")
        command += QStringLiteral(" --http1.0");
    command += QStringLiteral(" --request ") + shellQuoted(method);
    command += u' ' + shellWord(pieces(base + target));
    for (const Header& h : headers) {
        // curl counts the body it sends: a length written here would hold the recorded one (and
        // tell a password's length) whatever the password put in.
        if (named(h, "Content-Length"))
            continue;
        // An empty value written "Name:" would make curl leave the header out.
        command += QStringLiteral(" \\\n  --header ") +
                   shellWord(pieces(h.value.isEmpty() ? h.name + ';' : h.name + ": " + h.value));
    }
    // What curl would add of its own and the request did not carry.
    for (const char* own : {"Host", "User-Agent", "Accept", "Expect", "Content-Type"}) {
        if (!has(own))
            command += QStringLiteral(" \\\n  --header ") + shellQuoted(QByteArray(own) + ':');
    }

    // A body never stands as a word after --data-binary, where a leading "@" names a file.
    QString before;
    QString after;
    if (body.isEmpty()) {
        if (has("Content-Length"))
            command += QStringLiteral(" \\\n  --data-raw ''");
    } else if (!text) {
        notes << QStringLiteral("# The body is not text: its bytes, in Base64 below, are decoded by "
                                "base64 -d and sent from standard input.");
        before = QStringLiteral("base64 -d <<'BODY' | ");
        command += QStringLiteral(" \\\n  --data-binary @-");
        after = u'\n' + base64Lines(maskedBody) + QStringLiteral("BODY");
    } else if (body.size() > 1 || !body.front().variable.isEmpty() ||
               body.front().text.size() > kArgumentLimit) {
        before = printfArguments(body) + QStringLiteral(" | ");
        command += QStringLiteral(" \\\n  --data-binary @-");
    } else {
        command += QStringLiteral(" \\\n  --data-raw ") + shellQuoted(body.front().text);
    }
    if (hasVariable(all, QStringLiteral("DEVICE_NEW_PASS")))
        notes.prepend(QStringLiteral("# The new password is read from $DEVICE_NEW_PASS: DEVICE_NEW_PASS=... "
                                     "before running this line."));
    if (hasVariable(all, QStringLiteral("DEVICE_PASS")))
        notes.prepend(QStringLiteral("# The password is read from $DEVICE_PASS (as it goes in the request): "
                                     "DEVICE_PASS=... before running this line."));
    if (literal(all).contains(dataTool::kMask.toUtf8()))
        // Not a word of where the terminal's password would come from: a push's line reads none.
        notes.prepend(
            QStringLiteral("# ••• is a masked value the line leaves masked: only a command to a "
                           "terminal reads its password, and a new one it sets, from the environment."));
    QString out;
    for (const QString& note : notes)
        out += note + u'\n';
    return out + before + command + after + u'\n';
}

} // namespace historyTool
