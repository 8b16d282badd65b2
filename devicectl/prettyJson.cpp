#include "devicectl/prettyJson.h"

#include <array>
#include <utility>

#include "devicectl/jsonScan.h"

namespace devicectl {
namespace {

constexpr qsizetype kPieceSize = 1024 * 1024;

// The names whose values are masked (dataTool::maskPasswords), compared as it compares them.
bool isPasswordName(QByteArrayView quoted)
{
    static constexpr std::array<QByteArrayView, 4> names{"\"pass\"", "\"password\"", "\"oldpass\"",
                                                         "\"newpass\""};
    for (const QByteArrayView name : names) {
        if (quoted.size() == name.size() && quoted.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// One pass over the text with a counter for the depth, never a call per level: a reply nested
// a million levels deep is laid out like any other (the check keeps a stack of its own). With
// a sink, the layout goes to it in pieces as it grows.
std::optional<QByteArray> layOut(const QByteArray& text, bool pretty, const PieceSink* sink = nullptr)
{
    if (!scanJson(text, JsonRules::Strict).valid)
        return std::nullopt;
    QByteArray out;
    out.reserve(sink ? kPieceSize + 1024 : text.size() + text.size() / 4);
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    qsizetype stringStart = 0;   // of the last string, at its opening quote
    QByteArrayView lastString;   // with its quotes
    bool passwordMember = false; // the value that comes is a password member's
    int passwordDepth = -1;      // the depth an array or object of a password member's value opened at
    const auto laidOut = [&] { return pretty && depth <= kLaidOutLevels; };
    const auto newline = [&] {
        if (!laidOut())
            return;
        out += '\n';
        // A piece ends after a line break outside any password's value: masked on its own, it
        // reads as it would within the whole.
        if (sink && out.size() >= kPieceSize && passwordDepth < 0) {
            (*sink)(out);
            out.resize(0);
        }
        out.append(qsizetype(depth) * 2, ' ');
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
                lastString = QByteArrayView(text).sliced(stringStart, i + 1 - stringStart);
                out += c;
                continue;
            } else {
                // The rest of a plain run at once: a photo's Base64 is one long string.
                qsizetype end = i + 1;
                while (end < text.size() && text[end] != '"' && text[end] != '\\')
                    ++end;
                out.append(text.constData() + i, end - i);
                i = end - 1;
                continue;
            }
            out += c;
            continue;
        }
        switch (c) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            break;
        case '"':
            inString = true;
            stringStart = i;
            passwordMember = false;
            out += c;
            break;
        case '{':
        case '[': {
            out += c;
            const bool ofPassword = std::exchange(passwordMember, false);
            // An empty object or array stays on its line.
            qsizetype next = i + 1;
            while (next < text.size() && QByteArrayView(" \t\r\n").contains(text[next]))
                ++next;
            if (next < text.size() && (text[next] == '}' || text[next] == ']')) {
                out += text[next];
                i = next;
                break;
            }
            if (ofPassword && passwordDepth < 0)
                passwordDepth = depth;
            ++depth;
            newline();
            break;
        }
        case '}':
        case ']': {
            const bool wasLaidOut = laidOut();
            --depth;
            if (wasLaidOut)
                newline();
            out += c;
            if (depth == passwordDepth)
                passwordDepth = -1;
            break;
        }
        case ',':
            out += c;
            newline();
            break;
        case ':':
            out += laidOut() ? QByteArrayView(": ") : QByteArrayView(":");
            passwordMember = isPasswordName(lastString);
            break;
        default:
            passwordMember = false;
            out += c;
        }
    }
    return out;
}

} // namespace

std::optional<QByteArray> prettyJson(const QByteArray& text)
{
    return layOut(text, true);
}

bool prettyJson(const QByteArray& text, const PieceSink& sink)
{
    std::optional<QByteArray> rest = layOut(text, true, &sink);
    if (rest && !rest->isEmpty())
        sink(*rest);
    return rest.has_value();
}

std::optional<QByteArray> compactJson(const QByteArray& text)
{
    return layOut(text, false);
}

} // namespace devicectl
