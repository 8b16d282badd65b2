/*
 * Checks a sheet of persons against its photos and works out what has to be written to the
 * terminal for each of them. checkSheet turns rows into entries and collects findings, going on
 * after a fault so that one pass tells them together. readFound reads the terminal's reply about
 * one person, planEntry merges it with the entry into the record to write, and faceWanted decides
 * about the photo. Small helpers tie each Column to its record member and its JSON key, so that
 * reading and planning loop over the same kMembers. Blank cells are remembered in given, because a
 * blank means "keep the terminal's value".
 */
#include "enrollTool/checks.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <stdexcept>

#include "dataTool/csv.h"
#include "dataTool/json.h"

namespace enrollTool {

namespace {

namespace json = dataTool::json;

constexpr int kPhotoLimit = 1080; // the terminal takes photos under this many pixels each way

// 2 on, 1 off; nullopt for anything else.
std::optional<int> permissionValue(const QString& cell)
{
    // Compared without regard to case, so "y" and "TRUE" count as on. The cell is not trimmed
    // here.
    static const QStringList on{QStringLiteral("2"), QStringLiteral("是"), QStringLiteral("Y"),
                                QStringLiteral("yes"), QStringLiteral("true")};
    static const QStringList off{QStringLiteral("1"), QStringLiteral("否"), QStringLiteral("N"),
                                 QStringLiteral("no"), QStringLiteral("false")};
    for (const QString& v : on)
        if (cell.compare(v, Qt::CaseInsensitive) == 0)
            return 2;
    for (const QString& v : off)
        if (cell.compare(v, Qt::CaseInsensitive) == 0)
            return 1;
    return std::nullopt;
}

constexpr Column kPermissionColumns[] = {Column::FacePermission, Column::IdCardPermission,
                                         Column::FaceAndCardPermission, Column::IdPermission,
                                         Column::PasswordPermission};

// Returns the member itself, so callers can assign through it. Call it with a permission column
// only: any other column ends in the default and reaches passwordPermission.
int& permission(dataTool::PersonRecord& p, Column c)
{
    switch (c) {
    case Column::FacePermission:
        return p.facePermission;
    case Column::IdCardPermission:
        return p.idCardPermission;
    case Column::FaceAndCardPermission:
        return p.faceAndCardPermission;
    case Column::IdPermission:
        return p.iDPermission;
    default:
        return p.passwordPermission;
    }
}

int permission(const dataTool::PersonRecord& p, Column c)
{
    // The cast lets the switch above serve both versions; the value is only read through it.
    return permission(const_cast<dataTool::PersonRecord&>(p), c);
}

// Null for a column that is no text member. The callers dereference the result unchecked, so they
// ask isPermission first and pass only columns of kMembers.
QString* textMember(dataTool::PersonRecord& p, Column c)
{
    switch (c) {
    case Column::Name:
        return &p.name;
    case Column::Card:
        return &p.idcardNum;
    case Column::IdNumber:
        return &p.iDNumber;
    default:
        return nullptr;
    }
}

// The keys differ in their capitals (idcardNum, idCardPermission, iDNumber) and must be kept
// exactly so, because JSON keys are matched by case.
const char* memberKey(Column c)
{
    switch (c) {
    case Column::Name:
        return "name";
    case Column::Card:
        return "idcardNum";
    case Column::IdNumber:
        return "iDNumber";
    case Column::FacePermission:
        return "facePermission";
    case Column::IdCardPermission:
        return "idCardPermission";
    case Column::FaceAndCardPermission:
        return "faceAndCardPermission";
    case Column::IdPermission:
        return "iDPermission";
    case Column::PasswordPermission:
        return "passwordPermission";
    default:
        return "id";
    }
}

// What is read from the terminal, compared and merged, in the order in which changes are listed.
// The ID is left out because persons are matched by it. A column added here also needs its case in
// memberKey and in textMember or permission.
constexpr Column kMembers[] = {Column::Name,
                               Column::Card,
                               Column::IdNumber,
                               Column::FacePermission,
                               Column::IdCardPermission,
                               Column::FaceAndCardPermission,
                               Column::IdPermission,
                               Column::PasswordPermission};

// Relies on the order of the enum: the permission columns must stay together, with the face first
// and the password last.
bool isPermission(Column c)
{
    return c >= Column::FacePermission && c <= Column::PasswordPermission;
}

// One text form for both kinds of member, so that planEntry can compare and show them alike; a
// permission of 2 becomes "2".
QString memberText(const dataTool::PersonRecord& p, Column c)
{
    if (isPermission(c))
        return QString::number(permission(p, c));
    return *textMember(const_cast<dataTool::PersonRecord&>(p), c);
}

// The photo for a row: the file the sheet names (in the folder, else beside the sheet), or
// <ID>.jpg / .jpeg in the folder, any case.
QString photoFor(const SheetRow& row, const QDir& folder, bool hasFolder, const QDir& sheetDir,
                 const QHash<QString, QString>& folderFiles)
{
    // A file the sheet names is returned without a look at whether it exists; checkSheet reports a
    // missing one, and the <ID>.jpg search is not tried in its place.
    const QString named = row.cell(Column::Photo);
    if (!named.isEmpty()) {
        if (QFileInfo(named).isAbsolute())
            return named;
        return (hasFolder ? folder : sheetDir).filePath(named);
    }
    if (!hasFolder)
        return QString();
    // The keys of folderFiles are lower case and its values are the real names. ID "A01" thus
    // finds "a01.JPG" under "a01.jpg" and returns the name as it is on disk, which a
    // case-sensitive file system needs. A .jpg is preferred to a .jpeg.
    const QString id = row.cell(Column::Id).toLower();
    for (const QString& ext : {QStringLiteral(".jpg"), QStringLiteral(".jpeg")}) {
        const auto it = folderFiles.constFind(id + ext);
        if (it != folderFiles.constEnd())
            return folder.filePath(*it);
    }
    return QString();
}

// The row's cells, to know it again in a later run.
QString fingerprint(const SheetRow& row)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QString& cell : row.cells) {
        hash.addData(cell.toUtf8());
        // The separator keeps the cell borders in the hash: without it "ab","c" and "a","bc" would
        // give the same fingerprint. The line number is not hashed, so a row that only moved is
        // still known.
        hash.addData(QByteArrayView("\x1f", 1));
    }
    // The first 16 hex digits, that is 64 bits of the hash. Another length, separator or cell
    // order would make fingerprints kept from earlier runs stop matching.
    return QString::fromLatin1(hash.result().toHex().left(16));
}

} // namespace

QString memberTitle(Column column)
{
    return columnTitle(column);
}

// Errors and oversized photos both block; only warnings let the sheet through.
bool CheckedSheet::blocked() const
{
    for (const Finding& f : findings)
        if (f.severity != Finding::Severity::Warning)
            return true;
    return false;
}

bool CheckedSheet::sheetError() const
{
    for (const Finding& f : findings)
        if (f.severity == Finding::Severity::Error && f.line <= 0)
            return true;
    return false;
}

QString CheckedSheet::rowFaults(const Entry& entry) const
{
    QStringList reasons;
    // Findings are tied to an entry by line, not by ID, since duplicate rows share an ID. The test
    // for a positive line keeps the findings about the whole sheet out.
    for (const Finding& f : findings)
        if (f.severity != Finding::Severity::Warning && f.line > 0 && f.line == entry.line)
            reasons << f.reason;
    return reasons.join(QStringLiteral("；"));
}

std::optional<QSize> jpegSize(const QString& file)
{
    QImageReader reader(file, "JPEG");
    // With detection off the file must really be a JPEG: a PNG renamed to .jpg is not accepted.
    reader.setAutoDetectImageFormat(false);
    if (!reader.canRead())
        return std::nullopt;
    // Taken from the image's header, so a large photo is measured without decoding its pixels.
    const QSize size = reader.size();
    if (!size.isValid())
        return std::nullopt;
    return size;
}

// Meant for photos checkSheet marked Oversize, since scaling to the limit would also enlarge a
// small one. It returns the path of the copy and throws std::runtime_error when the photo cannot
// be read or no copy can be written.
QString scalePhoto(const QString& photo, const QString& folder)
{
    QImageReader reader(photo, "JPEG");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.isNull())
        throw std::runtime_error(QStringLiteral("%1: %2").arg(photo, reader.errorString()).toStdString());
    // The limit itself is already too large, so the longer side becomes 1079: a photo of 4000×3000
    // becomes 1079×809.
    const QImage scaled =
        image.scaled(kPhotoLimit - 1, kPhotoLimit - 1, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Encoded in memory first: a failed encoding leaves no file behind, and the bytes are needed
    // below to recognise an earlier copy.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !scaled.save(&buffer, "JPEG", 90))
        throw std::runtime_error(QStringLiteral("%1: 无法缩小").arg(photo).toStdString());
    if (!QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("无法建立文件夹 %1").arg(folder).toStdString());
    const QFileInfo source(photo);
    const QDir dir(folder);
    // Tries face.jpg, then face-2.jpg, face-3.jpg and so on, until a name is free or already holds
    // these bytes.
    for (int n = 1; n < 10000; ++n) {
        const QString target =
            n == 1
                ? dir.filePath(source.fileName())
                : dir.filePath(
                      QStringLiteral("%1-%2.%3").arg(source.completeBaseName()).arg(n).arg(source.suffix()));
        QFile file(target);
        // NewOnly fails when the file exists, so creating and checking are one step and a file
        // already there is never overwritten.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.write(bytes) != bytes.size() || !file.flush()) {
                // A partly written copy is removed, or a later run would find its name taken by a
                // broken photo.
                file.remove();
                throw std::runtime_error(QStringLiteral("无法写入 %1").arg(target).toStdString());
            }
            return target;
        }
        // Opening failed although the name is free, so the folder itself refuses, and trying
        // thousands of further names would not help.
        if (!QFileInfo::exists(target))
            throw std::runtime_error(QStringLiteral("无法写入 %1").arg(target).toStdString());
        // Scaling is repeatable, byte for byte: a copy an earlier run made of this very photo
        // is used again instead of a new "-2", "-3"... copy at every run.
        QFile earlier(target);
        if (earlier.open(QIODevice::ReadOnly) && earlier.size() == bytes.size() && earlier.readAll() == bytes)
            return target;
    }
    throw std::runtime_error(QStringLiteral("无法写入 %1").arg(folder).toStdString());
}

// Faults in the rows become findings and do not stop the check; only a photo folder that cannot be
// read throws. An empty sheet.path means that the entries stand for photos alone, without a sheet,
// and these are marked faceOnly.
CheckedSheet checkSheet(const Sheet& sheet, const QString& photoFolder)
{
    CheckedSheet out;
    const bool hasFolder = !photoFolder.isEmpty();
    const QDir folder(photoFolder);
    const QDir sheetDir = sheet.path.isEmpty() ? folder : QFileInfo(sheet.path).absoluteDir();
    QHash<QString, QString> folderFiles; // lower-case name -> name
    if (hasFolder) {
        if (!folder.exists() || !folder.isReadable())
            throw SheetError(photoFolder, 0, QStringLiteral("照片文件夹无法读取"));
        // Keyed in lower case so that photoFor matches in any case. Of two names that differ only
        // in case, the one listed later stays.
        for (const QString& name : folder.entryList(QDir::Files))
            folderFiles.insert(name.toLower(), name);
    }
    const bool faceOnly = sheet.path.isEmpty();
    if (!sheet.ignoredColumns.isEmpty()) {
        out.findings.push_back(
            {0, QString(), QStringLiteral("忽略的列: ") + sheet.ignoredColumns.join(QStringLiteral("、")),
             Finding::Severity::Warning});
    }
    if (sheet.rows.empty())
        out.findings.push_back({0, QString(), QStringLiteral("没有要导入的人员"), Finding::Severity::Error});

    QHash<QString, int> firstLine;
    QSet<QString> usedPhotos;
    for (const SheetRow& row : sheet.rows) {
        Entry e;
        e.line = row.line;
        e.id = row.cell(Column::Id);
        e.faceOnly = faceOnly;
        e.fingerprint = fingerprint(row);
        // Reads e.id by reference when called, so it must be used after the ID is set and before
        // the entry is moved into out.
        const auto find = [&](const QString& reason, Finding::Severity severity = Finding::Severity::Error) {
            out.findings.push_back({row.line, e.id, reason, severity});
        };
        if (!row.fault.isEmpty()) {
            // Its cells may stand under the wrong titles: the fault alone is told, and the ID
            // and name only name the row.
            e.values.id = e.id;
            e.values.name = row.cell(Column::Name);
            find(row.fault);
            out.entries.push_back(std::move(e));
            continue;
        }
        if (e.id.isEmpty())
            find(QStringLiteral("缺少人员ID"));
        else if (firstLine.contains(e.id))
            find(QStringLiteral("人员ID重复（与第%1行相同）").arg(firstLine.value(e.id)));
        else
            firstLine.insert(e.id, row.line);
        e.values.id = e.id;
        // Records which cells were filled, since the values below cannot show it: a blank
        // permission leaves the record's default, which looks like a given one.
        for (int c = 0; c < kColumnCount; ++c)
            e.given[c] = !row.cells[c].isEmpty();
        if (!faceOnly && row.cell(Column::Name).isEmpty())
            find(QStringLiteral("缺少姓名"));
        e.values.name = row.cell(Column::Name);
        e.values.idcardNum = row.cell(Column::Card);
        e.values.iDNumber = row.cell(Column::IdNumber);
        for (Column c : kPermissionColumns) {
            const QString& cell = row.cell(c);
            if (cell.isEmpty())
                continue;
            // "是" stores 2 and "否" stores 1. Other text is an error and the default stays in the
            // record.
            if (const auto v = permissionValue(cell))
                permission(e.values, c) = *v;
            else
                find(QStringLiteral("%1应为1/2或是/否，而不是“%2”").arg(columnTitle(c), cell));
        }

        e.photo = photoFor(row, folder, hasFolder, sheetDir, folderFiles);
        // Each test needs the one before it: a path, then a file, then a JPEG, then its size. A
        // photo therefore gets one finding at most, about the first thing wrong. Having no photo
        // at all is only a warning, and only when a folder was chosen to look in.
        if (e.photo.isEmpty()) {
            if (hasFolder)
                find(QStringLiteral("照片文件夹中没有此人的照片（只建人员，不注册人脸）"),
                     Finding::Severity::Warning);
        } else if (!QFileInfo::exists(e.photo)) {
            find(QStringLiteral("照片不存在: %1").arg(e.photo));
        } else if (const auto size = jpegSize(e.photo); !size) {
            find(QStringLiteral("照片不是JPEG图片: %1").arg(e.photo));
        } else if (size->width() >= kPhotoLimit || size->height() >= kPhotoLimit) {
            find(QStringLiteral("照片分辨率过大（%1×%2），需小于1080px: %3")
                     .arg(size->width())
                     .arg(size->height())
                     .arg(e.photo),
                 Finding::Severity::Oversize);
        }
        // Only the file name is kept, in lower case, to be compared with the folder's names below.
        if (!e.photo.isEmpty())
            usedPhotos.insert(QFileInfo(e.photo).fileName().toLower());
        out.entries.push_back(std::move(e));
    }
    if (hasFolder && !faceOnly) {
        QStringList unused;
        for (const QString& name : folderFiles) {
            const QString lower = name.toLower();
            if ((lower.endsWith(QStringLiteral(".jpg")) || lower.endsWith(QStringLiteral(".jpeg"))) &&
                !usedPhotos.contains(lower))
                unused << name;
        }
        // QHash has no fixed order, so without sorting the same folder could give a differently
        // ordered message at each run.
        unused.sort();
        if (!unused.isEmpty()) {
            out.findings.push_back({0, QString(),
                                    QStringLiteral("照片文件夹中有%1张照片对不上任何人员: %2")
                                        .arg(unused.size())
                                        .arg(unused.join(QStringLiteral("、"))),
                                    Finding::Severity::Warning});
        }
    }
    return out;
}

QString decodedName(const QString& name)
{
    // The whole name must be percent codes. "%E5%BC%A0" becomes 张, while "100%" and "A%20B" are
    // returned as they are, since a person's name may contain a percent sign.
    static const QRegularExpression encoded(QStringLiteral("^(%[0-9A-Fa-f]{2})+$"));
    if (!encoded.match(name).hasMatch())
        return name;
    const QByteArray bytes = QByteArray::fromPercentEncoding(name.toLatin1());
    QStringDecoder utf8(QStringDecoder::Utf8);
    // Stored as a QString on purpose of order: decode does its work when converted, and hasError
    // tells about it only afterwards. Bytes that are no UTF-8, such as "%FF", give the name back
    // undecoded.
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? name : text;
}

// Tells apart three answers. A success of false, or a list without this ID, is Missing; a matching
// person is Exists; a reply that cannot be read so leaves a note saying why. Reply text quoted in
// a note is cut to 200 characters.
Found readFound(const QString& id, const QString& replyText)
{
    Found found;
    found.values.id = id;
    const std::optional<json::Value> reply = json::parse(replyText);
    if (replyText.isEmpty() || !reply || !reply->is_object()) {
        found.note = replyText.isEmpty() ? QStringLiteral("设备无返回数据")
                                         : QStringLiteral("设备返回的不是JSON对象: ") + replyText.left(200);
        return found;
    }
    const auto success = reply->find("success");
    if (success == reply->end() || !success->is_boolean()) {
        found.note = QStringLiteral("返回的success不是true或false: ") + replyText.left(200);
        return found;
    }
    found.note = json::readText(*reply, "msg");
    if (!success->get<bool>()) {
        found.state = Found::State::Missing;
        return found;
    }
    const auto data = reply->find("data");
    if (data == reply->end() || !data->is_array()) {
        found.state = Found::State::Unknown;
        found.note = QStringLiteral("返回的data不是数组");
        return found;
    }
    for (const json::Value& person : *data) {
        // The list may hold other persons, so only the exact ID counts, and the first match ends
        // the search.
        if (json::readText(person, "id") != id)
            continue;
        found.state = Found::State::Exists;
        for (Column c : kMembers) {
            const char* key = memberKey(c);
            // A key that is absent leaves returned unset, which planEntry takes as "the terminal
            // did not say".
            if (!person.is_object() || !person.contains(key))
                continue;
            found.returned[static_cast<int>(c)] = true;
            if (isPermission(c)) {
                // Only 1 and 2 are permissions. Another number counts as not returned, so that
                // planEntry does not copy it back to the terminal.
                const qint64 v = json::readInt(person, key);
                if (v == 1 || v == 2)
                    permission(found.values, c) = static_cast<int>(v);
                else
                    found.returned[static_cast<int>(c)] = false;
            } else {
                QString text = json::readText(person, key);
                if (c == Column::Name)
                    text = decodedName(text);
                *textMember(found.values, c) = text;
            }
        }
        // Left empty when the terminal gives no count: faceWanted treats an unknown count
        // differently from 0.
        if (person.is_object() && person.contains("faceCount"))
            found.faceCount = static_cast<int>(json::readInt(person, "faceCount"));
        return found;
    }
    found.state = Found::State::Missing;
    return found;
}

QByteArray personsSheet(const std::vector<ListedPerson>& persons)
{
    // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding, without which
    // Chinese names may be shown garbled.
    QByteArray bytes("\xEF\xBB\xBF");
    bytes +=
        dataTool::csvLine({columnTitle(Column::Id), columnTitle(Column::Name), columnTitle(Column::Card)})
            .toUtf8() +
        "\r\n";
    for (const ListedPerson& p : persons)
        bytes += dataTool::csvLine({p.id, p.name, p.idcardNum}).toUtf8() + "\r\n";
    return bytes;
}

// nullopt means that the reply could not be read as a list; an empty vector means that it listed
// nobody or did not report success. The note is written in each case, so the pointer must not be
// null.
std::optional<std::vector<ListedPerson>> readPersons(const QString& replyText, QString* note)
{
    const std::optional<json::Value> reply = json::parse(replyText);
    if (replyText.isEmpty() || !reply || !reply->is_object()) {
        *note = replyText.isEmpty() ? QStringLiteral("设备无返回数据")
                                    : QStringLiteral("设备返回的不是JSON对象: ") + replyText.left(200);
        return std::nullopt;
    }
    *note = json::readText(*reply, "msg");
    const auto success = reply->find("success");
    if (success == reply->end() || !success->is_boolean() || !success->get<bool>())
        return std::vector<ListedPerson>{};
    const auto data = reply->find("data");
    if (data == reply->end() || !data->is_array()) {
        *note = QStringLiteral("返回的data不是数组");
        return std::nullopt;
    }
    std::vector<ListedPerson> persons;
    for (const json::Value& person : *data) {
        persons.push_back({json::readText(person, "id"), decodedName(json::readText(person, "name")),
                           json::readText(person, "idcardNum")});
    }
    return persons;
}

// Merges the sheet's row with what the terminal has. Any state but Exists returns early with the
// sheet's record, or with a refusal for a photo-only entry. For an existing person the record is
// completed member by member, so that writing it back does not reset what the sheet left blank.
Plan planEntry(const Entry& entry, const Found& found)
{
    Plan plan;
    plan.record = entry.values;
    if (found.state != Found::State::Exists) {
        if (entry.faceOnly) {
            plan.step = Plan::Step::Refused;
            plan.note = QStringLiteral("设备上没有此人员，照片无处注册");
        }
        return plan; // created with the sheet's values and the window's defaults
    }
    for (Column c : kMembers) {
        const int i = static_cast<int>(c);
        const bool given = entry.given[i];
        // With a blank cell and a terminal value of 1, the record takes the 1 in place of its
        // default.
        if (!given && found.returned[i]) {
            // Blank: the terminal's value stays.
            if (isPermission(c))
                permission(plan.record, c) = permission(found.values, c);
            else
                *textMember(plan.record, c) =
                    *textMember(const_cast<dataTool::PersonRecord&>(found.values), c);
        } else if (!given) {
            // Blank in the sheet and not told by the terminal: an update would write the record's
            // default, so the title and that value are listed for the user.
            plan.unreadable << memberTitle(c) + QStringLiteral("（将写为“") + memberText(plan.record, c) +
                                   QStringLiteral("”）");
        }
        // A given value is a change when it differs or when the terminal's value is unknown, shown
        // as "?". A cell equal to the terminal's value adds nothing, so a sheet imported twice
        // ends in Keep.
        if (given && (!found.returned[i] || memberText(plan.record, c) != memberText(found.values, c))) {
            const QString before = found.returned[i] ? memberText(found.values, c) : QStringLiteral("?");
            plan.changes
                << QStringLiteral("%1: “%2” → “%3”").arg(memberTitle(c), before, memberText(plan.record, c));
        }
    }
    if (entry.faceOnly || plan.changes.isEmpty()) {
        plan.step = Plan::Step::Keep;
        // Nothing is written for a kept person, so the warnings about defaults no longer apply.
        plan.unreadable.clear();
    } else {
        plan.step = Plan::Step::Update;
    }
    return plan;
}

// The tests go from the strongest reason to the weakest, and their order matters: replaceFaces
// wins over any count, and a person created by an earlier pass is served before the count is
// asked. A count of 0 then wants the face and 2 does not; only without a count does the kind of
// entry decide.
bool faceWanted(const Entry& entry, const RowResult& before, const Found& found, bool replaceFaces)
{
    if (found.state != Found::State::Exists || replaceFaces)
        return true;
    // An earlier pass of this row created the person: its face is still owed.
    if (before.person == PersonState::Created)
        return true;
    // Where the terminal counts the faces, a person without one gets it: nothing is doubled.
    if (found.faceCount)
        return *found.faceCount == 0;
    // A photo folder alone is there to register faces to persons the terminal has.
    return entry.faceOnly;
}

// Closes a row that the run did not get to. Only what is still Pending changes, so a person
// already created keeps that result while the face becomes NotRun.
RowResult notReached(RowResult r)
{
    if (r.person == PersonState::Pending)
        r.person = PersonState::NotRun;
    if (r.face == FaceState::Pending)
        r.face = FaceState::NotRun;
    return r;
}

} // namespace enrollTool
