#include "devicectl/prettyJson.h"

#include <nlohmann/json.hpp>

namespace devicectl {
namespace {

std::optional<QByteArray> layOut(const QByteArray& text, bool pretty)
{
    if (!nlohmann::json::accept(text.constData(), text.constData() + text.size()))
        return std::nullopt;
    QByteArray out;
    out.reserve(text.size() * 2);
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    const auto newline = [&] {
        if (!pretty)
            return;
        out += '\n';
        out += QByteArray(depth * 2, ' ');
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            out += c;
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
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
        case ']':
            --depth;
            newline();
            out += c;
            break;
        case ',':
            out += c;
            newline();
            break;
        case ':':
            out += pretty ? QByteArrayView(": ") : QByteArrayView(":");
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
