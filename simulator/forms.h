#pragma once

// The name=value fields of a command as the tool sends them. The tool escapes no value (only
// the person and company names are percent-encoded inside their JSON, and Base64 pictures
// and the record query's times carry form escapes), so fields are split as they stand and
// each command decodes the few values that carry escapes.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace simulator {

class Fields {
public:
    // Split at "&", each entry at its first "="; bytes read as UTF-8; nothing decoded.
    static Fields parse(const QByteArray& raw);

    void append(const Fields& other);
    bool has(const QString& name) const;
    // The first field of that name, letter case ignored; "" when there is none.
    QString value(const QString& name) const;

private:
    QList<QPair<QString, QString>> m_items;
};

// "%XX" escapes become bytes and the whole is read as UTF-8; every other character, a
// malformed escape included, stays as it is. "+" stays a plus sign: the tool escapes the
// pluses of Base64 text itself.
QString percentDecode(const QString& text);

} // namespace simulator
