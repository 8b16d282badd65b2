#pragma once

// The one CSV writer of every file the tool writes (the history's and the record table's
// exports, the bulk results files, the person export), and the reader's side of its one
// escape.
//
// A cell that begins with "=", "+", "-", "@", a tab or a carriage return is led by an
// apostrophe, so that a spreadsheet opening the file never runs it as a formula; a cell
// holding a comma, quote or line break, or beginning or ending with a blank, is quoted. One
// that already begins with apostrophes before such a character gets one more.

#include <QString>
#include <QStringList>

namespace dataTool {

QString csvCell(const QString& text);
// The cells as one line, without its line break.
QString csvLine(const QStringList& cells);
// A cell's text as read back: the first of the apostrophes that lead one of the characters
// above is dropped, so that an exported "-2" or "+10087" imports as it was.
QString csvCellText(const QString& cell);

} // namespace dataTool
