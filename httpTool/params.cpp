#include "httpTool/params.h"

#include <string_view>

namespace httpTool {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

// The value of `count` hexadecimal digits at `pos`, or -1 when they are not all there.
int hexAt(const QByteArray& s, qsizetype pos, int count)
{
    if (pos + count > s.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const int digit = hexValue(s.at(pos + i));
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

QString decodeEntry(const QByteArray& entry)
{
    QString out;
    out.reserve(entry.size());
    // Plain bytes are collected and decoded as UTF-8 in one go; '%' and '+' are ASCII,
    // so cutting the runs there never splits a multi-byte sequence.
    qsizetype runStart = 0;
    auto flush = [&](qsizetype end) {
        if (end > runStart)
            out += QString::fromUtf8(entry.constData() + runStart, end - runStart);
    };
    qsizetype i = 0;
    while (i < entry.size()) {
        const char c = entry.at(i);
        if (c == '+') {
            flush(i);
            out += u' ';
            runStart = ++i;
            continue;
        }
        if (c == '%') {
            if (i + 1 < entry.size() && entry.at(i + 1) == 'u') {
                const int unit = hexAt(entry, i + 2, 4);
                if (unit >= 0) {
                    flush(i);
                    out += QChar(static_cast<char16_t>(unit));
                    runStart = i += 6;
                    continue;
                }
            } else {
                const int code = hexAt(entry, i + 1, 2);
                if (code >= 0) {
                    flush(i);
                    out += QChar(static_cast<char16_t>(code));
                    runStart = i += 3;
                    continue;
                }
            }
        }
        ++i; // a plain byte, or a '%' that starts no escape and stays as written
    }
    flush(entry.size());
    return out;
}

} // namespace

// "%XX" escapes become bytes, the whole is read as UTF-8; a malformed escape stays.
QString decodePath(std::string_view raw)
{
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(raw.size()));
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size()) {
            const int hi = hexValue(raw[i + 1]);
            const int lo = hexValue(raw[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        bytes += raw[i];
    }
    return QString::fromUtf8(bytes);
}

QList<QPair<QString, QString>> decodeParams(const QByteArray& text)
{
    QList<QPair<QString, QString>> pairs;
    for (const QByteArray& entry : text.split('&')) {
        if (entry.isEmpty())
            continue;
        const QString decoded = decodeEntry(entry);
        const qsizetype eq = decoded.indexOf(u'=');
        if (eq < 0)
            pairs.append({decoded, QString()});
        else
            pairs.append({decoded.left(eq), decoded.mid(eq + 1)});
    }
    return pairs;
}

} // namespace httpTool
