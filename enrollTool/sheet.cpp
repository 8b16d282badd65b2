/*
 * Turns CSV bytes, or a folder of JPEGs, into a Sheet of rows whose cells are indexed by Column.
 * For CSV the path runs from readSheet to parseSheet, which decodes the bytes, has parseCsv split
 * the text, maps the header's titles to columns and then files each cell under its column. Faults
 * of the file as a whole, its quoting or its header throw SheetError and end the read, while a row
 * of the wrong width is kept and carries its own fault text.
 */
#include "enrollTool/sheet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <optional>

#include "dataTool/csv.h"

namespace enrollTool {

namespace {

// The names a header may give each column, compared ignoring case and surrounding blanks: the
// window's captions, the terminal's member names and what staff lists commonly say.
const std::array<QStringList, kColumnCount> kColumnNames{
    QStringList{QStringLiteral("人员ID"), QStringLiteral("ID"), QStringLiteral("personId"),
                QStringLiteral("人员编号"), QStringLiteral("工号")},
    QStringList{QStringLiteral("姓名"), QStringLiteral("name"), QStringLiteral("名字")},
    QStringList{QStringLiteral("IC卡"), QStringLiteral("IC卡号"), QStringLiteral("卡号"),
                QStringLiteral("idcardNum"), QStringLiteral("card")},
    QStringList{QStringLiteral("身份证"), QStringLiteral("身份证号"), QStringLiteral("iDNumber")},
    QStringList{QStringLiteral("刷脸权限"), QStringLiteral("facePermission")},
    QStringList{QStringLiteral("刷卡权限"), QStringLiteral("idCardPermission")},
    QStringList{QStringLiteral("人卡合一权限"), QStringLiteral("faceAndCardPermission")},
    QStringList{QStringLiteral("人证比对权限"), QStringLiteral("iDPermission")},
    QStringList{QStringLiteral("密码权限"), QStringLiteral("passwordPermission")},
    QStringList{QStringLiteral("照片"), QStringLiteral("照片文件"), QStringLiteral("photo")},
};

// The index of the matching list becomes the Column, so kColumnNames must keep the enum's order:
// "card" is found in list 2, which is Column::Card. A blank title matches nothing.
std::optional<Column> columnNamed(const QString& header)
{
    const QString name = header.trimmed();
    for (int c = 0; c < kColumnCount; ++c) {
        for (const QString& known : kColumnNames[c])
            if (name.compare(known, Qt::CaseInsensitive) == 0)
                return static_cast<Column>(c);
    }
    return std::nullopt;
}

// Text that no spreadsheet saves: a NUL, or other control characters than tab and line breaks.
bool looksLikeText(const QString& text)
{
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x20 && u != u'\t' && u != u'\r' && u != u'\n')
            return false;
    }
    return true;
}

std::optional<QString> decode(const QByteArray& bytes, QStringDecoder::Encoding encoding)
{
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result is assigned to a QString, so hasError() means something
    // only after this line. Stateless makes a character cut off at the end of the bytes an error
    // too.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> decodeGbk(const QByteArray& bytes)
{
    QStringDecoder decoder("GBK", QStringDecoder::Flag::Stateless);
    // Which named codecs exist depends on the Qt build; without GBK this reports failure just as
    // undecodable bytes do.
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(bytes);
    if (decoder.hasError() || text.contains(QChar::ReplacementCharacter))
        return std::nullopt;
    return text;
}

} // namespace

QString columnTitle(Column column)
{
    // The first name in each list is the caption, so reordering a list changes the title; being in
    // the list, it is also recognised when read back.
    return kColumnNames[static_cast<int>(column)].first();
}

// The base class is built first, from copies made by arg(), so moving the strings into the members
// afterwards is sound. what() carries no line number; message() does.
SheetError::SheetError(QString file, int line, QString reason)
    : std::runtime_error(QStringLiteral("%1: %2").arg(file, reason).toStdString()), m_file(std::move(file)),
      m_line(line), m_reason(std::move(reason))
{
}

QString SheetError::message() const
{
    if (m_line <= 0)
        return m_file + QStringLiteral(": ") + m_reason;
    return QStringLiteral("%1 第%2行: %3").arg(m_file).arg(m_line).arg(m_reason);
}

std::vector<QStringList> parseCsv(const QString& text, const QString& file, std::vector<int>* lines)
{
    std::vector<QStringList> rows;
    QStringList row;
    QString cell;
    int line = 1;
    int rowLine = 1;
    // Where the open quote began: by the end of the text `line` has moved on, and the error should
    // point at the start.
    int quoteLine = 0;
    bool quoted = false;    // inside a quoted cell
    bool wasQuoted = false; // the cell began with a quote
    // An opening quote sets this as well, so a line holding just "" is a row with one empty cell,
    // while a blank line is dropped.
    bool rowHasText = false;
    // The apostrophe our writer puts before a formula's first character goes, so that an
    // exported sheet reads back as it was ("-2", "+10087").
    const auto endRow = [&] {
        row << dataTool::csvCellText(cell);
        // A line holding nothing at all (the end of the file, a blank line) is no row.
        if (rowHasText || row.size() > 1) {
            // Both vectors grow together, so that lines[r] belongs to rows[r]; parseSheet relies
            // on it.
            rows.push_back(row);
            if (lines)
                lines->push_back(rowLine);
        }
        row.clear();
        cell.clear();
        wasQuoted = false;
        rowHasText = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (quoted) {
            if (ch == u'"') {
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    cell += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (ch == u'\n')
                    ++line;
                cell += ch;
            }
            continue;
        }
        if (ch == u'"') {
            // Even a blank before the opening quote makes the cell non-empty, so 1, "a" is
            // refused.
            if (!cell.isEmpty() || wasQuoted)
                throw SheetError(file, line,
                                 QStringLiteral("引号只能出现在单元格开头（或在引号内写成两个引号）"));
            quoted = wasQuoted = rowHasText = true;
            quoteLine = line;
        } else if (ch == u',') {
            row << dataTool::csvCellText(cell);
            cell.clear();
            wasQuoted = false;
        } else if (ch == u'\r' || ch == u'\n') {
            // CR LF counts as one break, so a file with such endings is not numbered double.
            if (ch == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            endRow();
            ++line;
            rowLine = line;
        } else {
            if (wasQuoted)
                throw SheetError(file, line, QStringLiteral("引号后的单元格多出了文字"));
            cell += ch;
            rowHasText = true;
        }
    }
    if (quoted)
        throw SheetError(file, quoteLine, QStringLiteral("引号没有闭合"));
    // Ends a last line that has no line break; after a final break there is nothing left and no
    // row is added.
    endRow();
    return rows;
}

Sheet parseSheet(const QByteArray& bytes, const QString& path, Encoding encoding)
{
    Sheet sheet;
    sheet.path = path;
    const QString& name = path;
    if (bytes.isEmpty())
        throw SheetError(name, 0, QStringLiteral("文件是空的"));
    // Tested on the raw bytes, before decoding: ASCII text saved as UTF-16 has a zero byte in each
    // character and is turned away here.
    if (bytes.contains('\0'))
        throw SheetError(name, 0, QStringLiteral("不是文本文件"));

    std::optional<QString> text;
    const bool bom = bytes.startsWith("\xEF\xBB\xBF");
    // UTF-8 goes first because its byte patterns are strict; GBK accepts many byte pairs,
    // including those of UTF-8 text, and would yield wrong characters.
    switch (encoding) {
    case Encoding::Auto:
        // Valid UTF-8 is taken as such (plain ASCII included); anything else is tried as GBK.
        if ((text = decode(bom ? bytes.mid(3) : bytes, QStringDecoder::Utf8))) {
            sheet.encodingName = bom ? QStringLiteral("UTF-8 (BOM)") : QStringLiteral("UTF-8");
        } else if ((text = decodeGbk(bytes))) {
            sheet.encodingName = QStringLiteral("GBK");
        }
        break;
    case Encoding::Utf8:
        text = decode(bom ? bytes.mid(3) : bytes, QStringDecoder::Utf8);
        sheet.encodingName = bom ? QStringLiteral("UTF-8 (BOM)") : QStringLiteral("UTF-8");
        break;
    case Encoding::Gbk:
        text = decodeGbk(bytes);
        sheet.encodingName = QStringLiteral("GBK");
        break;
    }
    if (!text) {
        // A forced encoding has set encodingName even though decoding failed, so the message can
        // name it; under Auto it is still empty.
        throw SheetError(name, 0,
                         encoding == Encoding::Auto
                             ? QStringLiteral("不是文本文件，或编码既不是UTF-8也不是GBK")
                             : QStringLiteral("不是%1编码的文本").arg(sheet.encodingName));
    }
    if (!looksLikeText(*text))
        throw SheetError(name, 0, QStringLiteral("不是文本文件"));
    if (text->trimmed().isEmpty())
        throw SheetError(name, 0, QStringLiteral("文件是空的"));

    std::vector<int> lines;
    const std::vector<QStringList> rows = parseCsv(*text, name, &lines);
    if (rows.empty())
        throw SheetError(name, 0, QStringLiteral("文件是空的"));

    // The header: every cell names a column; ours at most once each.
    const QStringList& header = rows.front();
    // One entry per header cell, empty for titles not recognised, so that a position here matches
    // the same position in each row.
    std::vector<std::optional<Column>> columns;
    for (const QString& title : header) {
        const std::optional<Column> column = columnNamed(title);
        if (column) {
            // Synonyms collide too: a header with both ID and 工号 names Column::Id twice.
            if (sheet.has(*column))
                throw SheetError(name, lines.front(),
                                 QStringLiteral("列“%1”出现了两次").arg(title.trimmed()));
            sheet.hasColumn[static_cast<int>(*column)] = true;
        } else if (!title.trimmed().isEmpty()) {
            sheet.ignoredColumns << title.trimmed();
        }
        columns.push_back(column);
    }
    if (!sheet.has(Column::Id) || !sheet.has(Column::Name)) {
        throw SheetError(name, lines.front(),
                         QStringLiteral("没有表头：第一行应列出列名，至少有“人员ID”和“姓名”"));
    }
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const QStringList& cells = rows[r];
        SheetRow row;
        row.line = lines[r];
        // One row of the wrong width no longer hides the faults of the rows after it.
        if (cells.size() != header.size())
            row.fault = QStringLiteral("有%1列，表头有%2列").arg(cells.size()).arg(header.size());
        // The shorter width bounds the loop. Under a header of three columns, a row of two cells
        // gets its fault, its first two cells and a blank third.
        for (qsizetype c = 0; c < std::min(cells.size(), header.size()); ++c) {
            if (columns[std::size_t(c)])
                row.cell(*columns[std::size_t(c)]) = cells[c].trimmed();
        }
        sheet.rows.push_back(std::move(row));
    }
    return sheet;
}

Sheet readSheet(const QString& path, Encoding encoding)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SheetError(path, 0, QStringLiteral("无法读取: ") + file.errorString());
    return parseSheet(file.readAll(), path, encoding);
}

// Unlike a parsed sheet, this one has no name column, and path and encodingName stay empty. A
// folder without JPEGs gives a sheet with no rows rather than an error.
Sheet sheetFromFolder(const QString& folder)
{
    const QDir dir(folder);
    // The empty name is tested by itself because QDir takes it as the current directory.
    if (folder.isEmpty() || !dir.exists() || !dir.isReadable())
        throw SheetError(folder, 0, QStringLiteral("照片文件夹无法读取"));
    Sheet sheet;
    sheet.hasColumn[static_cast<int>(Column::Id)] = true;
    sheet.hasColumn[static_cast<int>(Column::Photo)] = true;
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")}, QDir::Files | QDir::Readable,
                          QDir::Name | QDir::IgnoreCase);
    int n = 0;
    for (const QFileInfo& file : files) {
        SheetRow row;
        // The line is the photo's place in the sorted list, from 1, so adding or removing a file
        // can shift the numbers.
        row.line = ++n;
        // Just the last suffix is cut: 10.2.jpg gives the ID 10.2. Files 7.jpg and 7.jpeg make two
        // rows with the same ID.
        row.cell(Column::Id) = file.completeBaseName();
        row.cell(Column::Photo) = file.fileName();
        sheet.rows.push_back(std::move(row));
    }
    return sheet;
}

} // namespace enrollTool
