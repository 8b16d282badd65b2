#include "historyTool/curl.h"

#include <QStringDecoder>

#include <algorithm>

#include "dataTool/secrets.h"
#include "historyTool/recorder.h"

namespace historyTool {

namespace {

// Stands for $DEVICE_PASS while the line is made: bytes no request holds.
const QByteArray kPlaceholder = QByteArrayLiteral("\x01"
                                                  "DEVICE_PASS"
                                                  "\x01");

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

// The masked bytes with each password the row masked by name replaced by kPlaceholder (a JSON
// string member keeps its quotes around it) and the passwords the tool holds masked again.
QByteArray withPlaceholders(const QByteArray& masked, const QStringList& secrets, qsizetype* next)
{
    QStringList stand;
    for (qsizetype i = *next; i < secrets.size(); ++i) {
        const bool jsonString = secrets.at(i).startsWith(u'"');
        const QByteArray word = jsonString ? '"' + kPlaceholder + '"' : kPlaceholder;
        stand << QString::fromLatin1(word);
    }
    qsizetype used = 0;
    const QByteArray out = dataTool::revealPasswords(dataTool::knownSecrets().mask(masked), stand, &used);
    *next += used;
    return out;
}

// One shell word (or several run together) for text that may hold kPlaceholder: single-quoted
// runs and "$DEVICE_PASS" between them.
QString shellWord(const QByteArray& text)
{
    QString out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(kPlaceholder, from);
        const QByteArray run = text.mid(from, at < 0 ? -1 : at - from);
        if (!run.isEmpty() || (at < 0 && out.isEmpty()))
            out += shellQuoted(run);
        if (at < 0)
            return out;
        out += QStringLiteral("\"$DEVICE_PASS\"");
        from = at + kPlaceholder.size();
    }
}

// printf's arguments that write `text` (which may hold kPlaceholder), each part a word.
QString printfArguments(const QByteArray& text)
{
    QString out = QStringLiteral("printf '%s'");
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(kPlaceholder, from);
        const QByteArray run = text.mid(from, at < 0 ? -1 : at - from);
        if (!run.isEmpty())
            out += u' ' + shellQuoted(run);
        if (at < 0)
            return out;
        out += QStringLiteral(" \"$DEVICE_PASS\"");
        from = at + kPlaceholder.size();
    }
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
    qsizetype next = 0;
    const QByteArray head = withPlaceholders(x.requestHead, x.secrets.mid(0, x.replySecrets), &next);
    const QByteArray maskedBody = Recorder::bodyBytes(x.requestBody);
    const bool text = isText(maskedBody);
    // A body that is not text is sent as recorded: its bytes are not read for passwords.
    const QByteArray body =
        text ? withPlaceholders(maskedBody, x.secrets.mid(0, x.replySecrets), &next) : maskedBody;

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
    const auto has = [&](const char* name) {
        return std::any_of(headers.begin(), headers.end(), [&](const Header& h) {
            return h.name.compare(QByteArrayView(name), Qt::CaseInsensitive) == 0;
        });
    };

    QString base = server;
    if (base.isEmpty()) {
        for (const Header& h : headers) {
            if (h.name.compare("Host", Qt::CaseInsensitive) == 0)
                base = QStringLiteral("http://") + QString::fromUtf8(h.value);
        }
    }
    if (base.isEmpty())
        base = QStringLiteral("http://") + x.peer;

    QStringList notes;
    QString command = QStringLiteral("curl --include --path-as-is --globoff");
    if (version == "HTTP/1.0")
        command += QStringLiteral(" --http1.0");
    command += QStringLiteral(" --request ") + shellQuoted(method);
    command += u' ' + shellWord(base.toUtf8() + target);
    for (const Header& h : headers)
        // An empty value written "Name:" would make curl leave the header out.
        command += QStringLiteral(" \\\n  --header ") +
                   shellWord(h.value.isEmpty() ? h.name + ';' : h.name + ": " + h.value);
    // What curl would add of its own and the request did not carry.
    for (const char* own : {"Host", "User-Agent", "Accept", "Expect", "Content-Type"}) {
        if (!has(own))
            command += QStringLiteral(" \\\n  --header ") + shellQuoted(QByteArray(own) + ':');
    }

    QString before;
    QString after;
    if (body.isEmpty()) {
        if (has("Content-Length"))
            command += QStringLiteral(" \\\n  --data-binary ''");
    } else if (!text) {
        notes << QStringLiteral("# The body is not text: its bytes, in Base64 below, are decoded by "
                                "base64 -d and sent from standard input.");
        before = QStringLiteral("base64 -d <<'BODY' | ");
        command += QStringLiteral(" \\\n  --data-binary @-");
        after = u'\n' + base64Lines(body) + QStringLiteral("BODY");
    } else if (body.contains(kPlaceholder) || body.size() > kArgumentLimit) {
        before = printfArguments(body) + QStringLiteral(" | ");
        command += QStringLiteral(" \\\n  --data-binary @-");
    } else {
        command += QStringLiteral(" \\\n  --data-binary ") + shellQuoted(body);
    }
    if ((head + body).contains(kPlaceholder))
        notes.prepend(QStringLiteral("# The password is read from $DEVICE_PASS (as it goes in the request): "
                                     "DEVICE_PASS=... before running this line."));
    QString out;
    for (const QString& note : notes)
        out += note + u'\n';
    return out + before + command + after + u'\n';
}

} // namespace historyTool
