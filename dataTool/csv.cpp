#include "dataTool/csv.h"

namespace dataTool {

namespace {

bool startsFormula(QChar c)
{
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

// Such a character after none or more apostrophes: a cell that already begins with the escape
// gets one more, so that reading it back gives exactly what was written ("'-3" too).
bool needsEscape(const QString& cell)
{
    qsizetype i = 0;
    while (i < cell.size() && cell.at(i) == u'\'')
        ++i;
    return i < cell.size() && startsFormula(cell.at(i));
}

} // namespace

QString csvCell(const QString& text)
{
    QString cell = text;
    // For every file alike: the results files and the person export escaped nothing before,
    // and no file a leading tab or carriage return.
    if (needsEscape(cell))
        cell.prepend(u'\'');
    if (cell.contains(u',') || cell.contains(u'"') || cell.contains(u'\n') || cell.contains(u'\r') ||
        cell.startsWith(u' ') || cell.endsWith(u' ')) {
        cell.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        cell = u'"' + cell + u'"';
    }
    return cell;
}

QString csvLine(const QStringList& cells)
{
    QStringList out;
    out.reserve(cells.size());
    for (const QString& cell : cells)
        out << csvCell(cell);
    return out.join(u',');
}

QString csvCellText(const QString& cell)
{
    if (cell.startsWith(u'\'') && needsEscape(cell))
        return cell.mid(1);
    return cell;
}

} // namespace dataTool
