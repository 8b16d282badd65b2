/*
 * Splits a raw command body or query into named values and looks them up, and separately turns
 * percent escapes into text. Splitting decodes nothing, so escapes survive until a command passes
 * the value to percentDecode. Repeated names are kept in order and the first wins, so the order of
 * append calls decides precedence.
 */
#include "simulator/forms.h"

namespace simulator {

namespace {

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

Fields Fields::parse(const QByteArray& raw)
{
    Fields fields;
    for (const QByteArray& entry : raw.split('&')) {
        if (entry.isEmpty())
            continue;
        const qsizetype equals = entry.indexOf('=');
        // A bare name is kept with an empty value, so has finds it.
        if (equals < 0)
            fields.m_items.append({QString::fromUtf8(entry), QString()});
        else
            fields.m_items.append(
                {QString::fromUtf8(entry.left(equals)), QString::fromUtf8(entry.mid(equals + 1))});
    }
    return fields;
}

void Fields::append(const Fields& other)
{
    m_items += other.m_items;
}

bool Fields::has(const QString& name) const
{
    for (const auto& item : m_items) {
        if (item.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString Fields::value(const QString& name) const
{
    for (const auto& item : m_items) {
        if (item.first.compare(name, Qt::CaseInsensitive) == 0)
            return item.second;
    }
    return QString();
}

QString percentDecode(const QString& text)
{
    if (!text.contains(u'%'))
        return text;
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype plain = 0; // start of the run of characters not yet copied
    // Stops where two more characters no longer fit, so a trailing "%4" stays as text.
    for (qsizetype i = 0; i + 2 < text.size(); ++i) {
        if (text.at(i) != u'%')
            continue;
        const int hi = hexValue(text.at(i + 1).unicode());
        const int lo = hexValue(text.at(i + 2).unicode());
        if (hi < 0 || lo < 0)
            continue;
        // Collects bytes, not characters, because one character may span several escapes:
        // %E4%BA%BA becomes three bytes and then 人.
        bytes += QStringView(text).mid(plain, i - plain).toUtf8();
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        plain = i + 1;
    }
    bytes += QStringView(text).mid(plain).toUtf8();
    return QString::fromUtf8(bytes);
}

} // namespace simulator
