#include "devicectl/prettyJson.h"

#include "devicectl/jsonScan.h"

namespace devicectl {
namespace {

// One pass over the text with a counter for the depth, never a call per level: a reply nested
// a million levels deep is laid out like any other (the check keeps a stack of its own).
std::optional<QByteArray> layOut(const QByteArray& text, bool pretty)
{
    if (!scanJson(text, JsonRules::Strict).valid)
        return std::nullopt;
    QByteArray out;
    out.reserve(text.size() + text.size() / 4);
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    const auto laidOut = [&] { return pretty && depth <= kLaidOutLevels; };
    const auto newline = [&] {
        if (!laidOut())
            return;
        out += '\n';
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
            out += c;
            break;
        case '{':
        case '[': {
            out += c;
            // An empty object or array stays on its line.
            qsizetype next = i + 1;
            while (next < text.size() && QByteArrayView(" \t\r\n").contains(text[next]))
                ++next;
            if (next < text.size() && (text[next] == '}' || text[next] == ']')) {
                out += text[next];
                i = next;
                break;
            }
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
            break;
        }
        case ',':
            out += c;
            newline();
            break;
        case ':':
            out += laidOut() ? QByteArrayView(": ") : QByteArrayView(":");
            break;
        default:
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

std::optional<QByteArray> compactJson(const QByteArray& text)
{
    return layOut(text, false);
}

} // namespace devicectl
