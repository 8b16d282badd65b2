// The one CSV writer: what a spreadsheet would run is led by an apostrophe, which the readers
// drop again.
#include "dataTool/csv.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

// The apostrophe is added first and quoting wraps the result, so =a,b becomes "'=a,b" with the
// mark inside the quotes. A text such as '=1 gets a second apostrophe, because the reader would
// otherwise take its own for the writer's; 'abc needs none.
TEST(Csv, CellsAreQuotedAndFormulasNeutralised)
{
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"plain", u"plain"},
        {u"", u""},
        {u"=HYPERLINK(\"http://x\",\"y\")", u"\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {u"=1+2", u"'=1+2"},
        {u"=a,b", u"\"'=a,b\""},
        {u"+10087", u"'+10087"},
        {u"-2", u"'-2"},
        {u"@SUM(A1)", u"'@SUM(A1)"},
        {u"\tcmd", u"'\tcmd"},
        {u"\r=1", u"\"'\r=1\""},
        {u"a=1", u"a=1"},
        {u"'=1", u"''=1"},
        {u"'abc", u"'abc"},
        {u"a,b", u"\"a,b\""},
        {u"say \"hi\"", u"\"say \"\"hi\"\"\""},
        {u"two\nlines", u"\"two\nlines\""},
        {u" padded ", u"\" padded \""},
        {u"张三", u"张三"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dataTool::csvCell(QString::fromUtf16(c.in)), QString::fromUtf16(c.out))
            << QString::fromUtf16(c.in).toStdString();
    // A null string is written as an empty cell, so the line ends in its comma.
    EXPECT_EQ(dataTool::csvLine({QStringLiteral("-2"), QStringLiteral("a,b"), QString()}),
              QStringLiteral("'-2,\"a,b\","));
}

// One apostrophe goes, and just when the rest is a text the writer would have led: ''-2 becomes
// '-2, while 'a-2 stays.
TEST(Csv, TheReaderDropsOnlyTheWritersApostrophe)
{
    const struct {
        const char16_t* read;
        const char16_t* text;
    } cases[] = {
        {u"'-2", u"-2"},   {u"'+10087", u"+10087"}, {u"'=1", u"=1"},    {u"'@x", u"@x"},
        {u"'\tx", u"\tx"}, {u"'\rx", u"\rx"},       {u"'abc", u"'abc"}, {u"'", u"'"},
        {u"''-2", u"'-2"}, {u"'a-2", u"'a-2"},      {u"-2", u"-2"},     {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dataTool::csvCellText(QString::fromUtf16(c.read)), QString::fromUtf16(c.text))
            << QString::fromUtf16(c.read).toStdString();
    // Whatever was written reads back as it was.
    for (const char16_t* text : {u"-2", u"'-2", u"''=x", u"'", u"'a", u"@", u"\t"}) {
        // None of these texts needs quotes, so the written cell can go straight to the reader:
        // ''=x is written as '''=x and loses one mark again.
        const QString cell = QString::fromUtf16(text);
        EXPECT_EQ(dataTool::csvCellText(dataTool::csvCell(cell)), cell) << cell.toStdString();
    }
}

} // namespace
