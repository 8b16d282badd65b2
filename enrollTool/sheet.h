#pragma once

// The staff list of a bulk enrollment: a CSV sheet with a header row naming its columns, in
// UTF-8 (with or without a byte order mark) or GBK, as spreadsheets in Chinese locales save
// it; or a folder of photos alone, one person per JPEG named by the person's ID.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <stdexcept>
#include <vector>

namespace enrollTool {

enum class Encoding { Auto, Utf8, Gbk };

// The columns a sheet may have, in the order the export writes them.
enum class Column {
    Id,
    Name,
    Card,
    IdNumber,
    FacePermission,
    IdCardPermission,
    FaceAndCardPermission,
    IdPermission,
    PasswordPermission,
    Photo,
};
inline constexpr int kColumnCount = 10;

// The header text the export writes for a column (the window's own captions).
QString columnTitle(Column column);

// A sheet that cannot be read: the file, the line (0: the file as a whole) and why.
class SheetError : public std::runtime_error {
public:
    SheetError(QString file, int line, QString reason);
    const QString& file() const { return m_file; }
    int line() const { return m_line; }
    const QString& reason() const { return m_reason; }
    // "<file> 第<line>行: <reason>" (without the line part for the file as a whole).
    QString message() const;

private:
    QString m_file;
    int m_line;
    QString m_reason;
};

struct SheetRow {
    int line = 0; // where the row starts in the file, from 1 (the header is line 1)
    std::array<QString, kColumnCount> cells; // blank where the sheet has no such column
    // Why the row cannot be read as the header says (more or fewer cells than it names); its
    // cells are then taken in order as far as they go, to name the row. Empty for a sound row.
    QString fault;
    const QString& cell(Column c) const { return cells[static_cast<int>(c)]; }
    QString& cell(Column c) { return cells[static_cast<int>(c)]; }
};

struct Sheet {
    QString path;         // the CSV file; empty for a folder of photos alone
    QString encodingName; // "UTF-8", "UTF-8 (BOM)", "GBK"; empty for a folder
    std::array<bool, kColumnCount> hasColumn{};
    QStringList ignoredColumns; // header names that are none of ours
    std::vector<SheetRow> rows;
    bool has(Column c) const { return hasColumn[static_cast<int>(c)]; }
};

// Reads the whole sheet; throws SheetError naming the file and line of a fault that leaves
// nothing to read: not text, empty, no header (no ID or name column), a column named twice, a
// quote left open. A row with more or fewer cells than the header is read with its fault, so
// that the rows after it are still read and checked.
Sheet readSheet(const QString& path, Encoding encoding = Encoding::Auto);
// Reads sheet bytes (the file name only names them in errors).
Sheet parseSheet(const QByteArray& bytes, const QString& path, Encoding encoding = Encoding::Auto);

// One row per JPEG file (.jpg, .jpeg, any case) in the folder, the ID its base name, in name
// order. Throws SheetError when the folder cannot be read.
Sheet sheetFromFolder(const QString& folder);

// The cells of CSV text, line by line, for reading our own files back (dataTool/csv.h writes
// them; its apostrophe before a formula's first character is dropped); throws SheetError.
std::vector<QStringList> parseCsv(const QString& text, const QString& file,
                                  std::vector<int>* lines = nullptr);

} // namespace enrollTool
