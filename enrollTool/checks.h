#pragma once

// What is checked before anything is sent: each row's values and photo, and, once the
// terminal has been asked, what enrolling a row means for the person it already has.

#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

#include "dataTool/personForm.h"
#include "enrollTool/results.h"
#include "enrollTool/sheet.h"

namespace enrollTool {

// What a check found in a row. Errors and photos too large keep the run from starting;
// warnings are only shown.
struct Finding {
    enum class Severity { Error, Oversize, Warning };
    int line = 0; // the sheet's line (0: the sheet as a whole)
    QString id;
    QString reason;
    Severity severity = Severity::Error;
};

// One row of the import as read and checked.
struct Entry {
    int line = 0;
    QString id;
    dataTool::PersonRecord values;          // the cells, defaults where blank
    std::array<bool, kColumnCount> given{}; // the cell holds a value
    QString photo;                          // the photo file; empty: no face for this row
    bool faceOnly = false;                  // a photo without a sheet: the person must exist
    QString fingerprint;                    // the row's cells, to know it again in a later run
};

struct CheckedSheet {
    std::vector<Entry> entries;
    std::vector<Finding> findings;
    bool blocked() const;    // an error or a photo too large
    bool sheetError() const; // an error of the sheet as a whole: no row can run
    // What keeps the entry's row from running (its errors, a photo too large), "；" between
    // them; empty when nothing does.
    QString rowFaults(const Entry& entry) const;
};

// Checks every row: ID present and not repeated, name present, permissions 1/2 or 是/否, the
// photo (named in the sheet, or <ID>.jpg/.jpeg in the folder) there, a JPEG, under 1080 px.
// Photos named in the sheet are looked up in `photoFolder`, or beside the sheet without one.
CheckedSheet checkSheet(const Sheet& sheet, const QString& photoFolder);

// The photo's pixel size; nullopt when it is no JPEG picture.
std::optional<QSize> jpegSize(const QString& file);
// Writes the photo scaled below 1080 px into `folder` (made when missing) under its own name,
// or a numbered one where that is taken, and returns that file; where an earlier call left the
// same scaled copy of the photo, that copy is returned and nothing written. The original stays
// untouched. Throws std::runtime_error with the reason when it cannot.
QString scalePhoto(const QString& photo, const QString& folder);

// What the terminal holds for a person, as person/find tells it.
struct Found {
    enum class State { Missing, Exists, Unknown };
    State state = State::Unknown;
    QString note;                              // the terminal's msg, or why it is unknown
    dataTool::PersonRecord values;             // what it returned (defaults elsewhere)
    std::array<bool, kColumnCount> returned{}; // the members it returned
    std::optional<int> faceCount;              // where it tells
};

// The reply to "/person/find?pass=..&id=<id>".
Found readFound(const QString& id, const QString& replyText);

// The persons of a find reply (all of them for id -1), as the export writes them.
struct ListedPerson {
    QString id, name, idcardNum;
};
std::optional<std::vector<ListedPerson>> readPersons(const QString& replyText, QString* note);
// The export's file: a sheet (UTF-8 with a byte order mark) of 人员ID, 姓名, IC卡 that the
// import reads back to the same persons.
QByteArray personsSheet(const std::vector<ListedPerson>& persons);
// A name as the terminal returns it: percent-encoded UTF-8 decoded, anything else as it stands.
QString decodedName(const QString& name);

// What enrolling an entry does to the person on the terminal.
struct Plan {
    enum class Step { Create, Update, Keep, Refused };
    Step step = Step::Create;
    dataTool::PersonRecord record; // what create or update sends
    QStringList changes;           // update: "姓名: 张三 → 李四", one per member that changes
    QStringList unreadable;        // update: members neither in the sheet nor read back
    QString note;                  // refused: why
};

// A blank cell keeps the terminal's value where find returned it; where it did not, the
// window's default goes out and the member is named in `unreadable`.
Plan planEntry(const Entry& entry, const Found& found);

// Why a row's photo stayed home: the person was there and faces are not replaced.
inline const QString kFaceKept = QStringLiteral("设备上已有此人员，照片未上传（勾选“更新已有人脸”才上传）");

// Whether a row's photo goes to the terminal, given what find told and what an earlier pass of
// the row did.
bool faceWanted(const Entry& entry, const RowResult& before, const Found& found, bool replaceFaces);

// The parts of a row that a run did not reach.
RowResult notReached(RowResult r);

// The window's captions of the nine person members, by column.
QString memberTitle(Column column);

} // namespace enrollTool
