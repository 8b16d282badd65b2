// The bulk enrollment run against several simulated terminals: a results file per terminal,
// a resume per terminal, the update question answered once for all.
#include "fleetTool/batchImport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "enrollTool/sheet.h"
#include "tests/fleetTool/batch/batchFixture.h"

using namespace Qt::StringLiterals;
using namespace batchTests;

namespace {

std::shared_ptr<const enrollTool::CheckedSheet> writeSheet(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("人员ID,姓名\r\n1,张三\r\n2,李四\r\n,无名\r\n3,王五\r\n");
    // Closed before readSheet opens the same path, since bytes still in the write buffer would be
    // missing from what it reads.
    file.close();
    return std::make_shared<enrollTool::CheckedSheet>(
        enrollTool::checkSheet(enrollTool::readSheet(path), QString()));
}

// Puts a person straight into the terminal's data, with no request logged and no face. An entry
// with the same ID is replaced.
void addPerson(simulator::Device& device, const QString& id, const QString& name)
{
    device.with([&](simulator::Data& d) {
        simulator::Person p;
        p.id = id;
        p.name = name;
        d.persons.insert(id, p);
    });
}

// A failed ASSERT leaves only this helper, so the calling test runs on. The bytes are flushed when
// the file object goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void writeJpeg(const QString& path)
{
    QImage image(120, 160, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so it is filled before saving.
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(path, "JPEG"));
}

// One text per terminal, each person as id:faces joined by spaces. Two persons with one face each
// give "1:1 2:1", and a terminal without persons gives an empty text.
QStringList faceCounts(Room& room, int terminals)
{
    QStringList counts;
    for (int i = 0; i < terminals; ++i) {
        const simulator::Data d = room.data(i);
        QStringList persons;
        for (const simulator::Person& p : d.persons)
            persons << u"%1:%2"_s.arg(p.id).arg(p.faces.size());
        counts << persons.join(u' ');
    }
    return counts;
}

// Returns the content only when exactly one file matches the prefix. Otherwise the matching names
// come back in place of the content, so a caller's failed contains() check prints what was found.
QString resultsText(const QString& folder, const QString& prefix)
{
    const QStringList files = QDir(folder).entryList({prefix + u"*.csv"_s}, QDir::Files, QDir::Name);
    if (files.size() != 1)
        return u"results files: "_s + files.join(u' ');
    QFile file(QDir(folder).filePath(files.front()));
    if (!file.open(QIODevice::ReadOnly))
        return u"unreadable"_s;
    return QString::fromUtf8(file.readAll());
}

// The ".results-" filter leaves out the sheets themselves, which are also .csv files in the same
// folder. Sorting by name puts SIM0, SIM1 and SIM2 in terminal order.
QStringList resultsFiles(const QString& folder)
{
    return QDir(folder).entryList({u"*.csv"_s}, QDir::Files, QDir::Name).filter(u".results-"_s);
}

} // namespace

TEST(BatchImport, EachTerminalGetsTheSheetAndAResultsFileNamedAfterItsSerial)
{
    QTemporaryDir dir;
    const QString sheetPath = dir.filePath(u"staff.csv"_s);
    const auto sheet = writeSheet(sheetPath);
    Room room(3);
    addPerson(room.device(1), u"2"_s, u"旧名"_s);
    QList<Target> targets = room.targets();
    // Only the target's password changes; the simulated terminal still expects pw2x.
    targets[2].password = u"wrong"_s;

    Batch batch;
    batch.setRunOptions(shortLimits());
    fleetTool::ImportOptions options;
    options.input = sheetPath;
    // Asserted because runToEnd returns at once for a batch that is not running, and the checks
    // below would then fail without showing why.
    ASSERT_TRUE(batch.start(targets, fleetTool::batchImport(sheet, options)));
    runToEnd(batch);

    // A row skipped (no ID) or left as it was (未更新) keeps a terminal from 成功.
    EXPECT_EQ(resultTexts(batch),
              (QStringList{u"部分完成 3/4"_s, u"部分完成 2/4"_s, u"失败：设备拒绝了密码: wrong password"_s}));
    // The four numbers add up to the sheet's four rows. Here that is 3 + 0 + 0 + 1, and for the
    // refused terminal 0 + 1 + 2 + 1: its first row fails, the next two are never tried and the
    // row without an ID is skipped.
    EXPECT_EQ(batch.data(batch.index(0, Batch::Reply)).toString(), u"完成 3，失败 0，未执行 0，跳过 1"_s);
    EXPECT_EQ(batch.data(batch.index(2, Batch::Reply)).toString(), u"完成 0，失败 1，未执行 2，跳过 1"_s);
    EXPECT_EQ(room.data(0).persons.keys(), (QStringList{u"1"_s, u"2"_s, u"3"_s}));
    EXPECT_EQ(room.data(0).persons.value(u"2"_s).name, u"李四"_s);
    // The update question was answered "no" for every terminal before the run.
    EXPECT_EQ(room.data(1).persons.value(u"2"_s).name, u"旧名"_s);
    EXPECT_EQ(room.data(1).persons.keys(), (QStringList{u"1"_s, u"2"_s, u"3"_s}));
    EXPECT_TRUE(room.data(2).persons.isEmpty());
    // The wrong password stopped that terminal at its first request.
    EXPECT_EQ(room.requests(2).size(), 1);

    const QStringList files = resultsFiles(dir.path());
    ASSERT_EQ(files.size(), 3) << files.join(u' ').toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(files[i].startsWith(u"staff-SIM%1.results-"_s.arg(i))) << files[i].toStdString();
    // The second file belongs to terminal 1, the one that already had person 2, so it holds the
    // row left as it was.
    QFile declined(dir.filePath(files[1]));
    ASSERT_TRUE(declined.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(declined.readAll());
    EXPECT_TRUE(text.contains(u"3,2,李四,未更新,无照片,已在设备上，未确认更新,"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"4,,无名,已跳过,未执行,缺少人员ID,"_s)) << text.toStdString();
}

TEST(BatchImport, AResumeSkipsOnlyEachTerminalsOwnDoneRows)
{
    QTemporaryDir dir;
    const QString sheetPath = dir.filePath(u"staff.csv"_s);
    const auto sheet = writeSheet(sheetPath);
    Room room(2);
    QList<Target> targets = room.targets();
    targets[1].password = u"wrong"_s;
    fleetTool::ImportOptions options;
    options.input = sheetPath;
    options.updateExisting = true;

    Batch batch;
    batch.setRunOptions(shortLimits());
    ASSERT_TRUE(batch.start(targets, fleetTool::batchImport(sheet, options)));
    runToEnd(batch);
    ASSERT_EQ(batch.status(1), fleetTool::Status::Failed);

    // The terminal is changed to accept the password its target already carries, because
    // retryFailed is given no new targets.
    room.device(1).with([](simulator::Data& d) { d.password = u"wrong"_s; });
    // Counted after the first run, so an unchanged number shows that the retry sent terminal 0
    // nothing.
    const int before0 = int(room.requests(0).size());
    ASSERT_TRUE(batch.retryFailed());
    runToEnd(batch);
    EXPECT_EQ(resultTexts(batch), (QStringList{u"部分完成 3/4"_s, u"部分完成 3/4"_s}));
    EXPECT_EQ(room.data(1).persons.keys(), (QStringList{u"1"_s, u"2"_s, u"3"_s}));
    EXPECT_EQ(int(room.requests(0).size()), before0);

    // Run whole again: both terminals have every row done, so nothing is sent to either.
    const int before1 = int(room.requests(1).size());
    // The second target carries pw1x again, which terminal 1 no longer accepts. A request sent to
    // it would raise the count and also spoil the expected 3/4.
    ASSERT_TRUE(batch.start(targets.mid(0, 1) + QList<Target>{room.targets()[1]},
                            fleetTool::batchImport(sheet, options)));
    runToEnd(batch);
    EXPECT_EQ(resultTexts(batch), (QStringList{u"部分完成 3/4"_s, u"部分完成 3/4"_s}));
    EXPECT_EQ(int(room.requests(0).size()), before0);
    EXPECT_EQ(int(room.requests(1).size()), before1);
}

// Only the last suffix is split off, so a.b.csv becomes a.b-SN_1_2.csv, with the space and the
// slash of the serial each turned into an underscore. The folder is really created, while the
// sheet exists only as a path.
TEST(BatchImport, TheResultsInputNamesTheSerialBesideTheSheetOrFolder)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(u"photos"_s);
    EXPECT_EQ(fleetTool::resultsInput(dir.filePath(u"a.b.csv"_s), u"SN 1/2"_s),
              dir.filePath(u"a.b-SN_1_2.csv"_s));
    EXPECT_EQ(fleetTool::resultsInput(dir.filePath(u"photos"_s), u"X9"_s), dir.filePath(u"photos-X9"_s));
}

// The photo folder beside the sheet, or alone: every terminal gets the faces; 成功 only where
// every row succeeded, else 部分完成 with the row and its reason in that terminal's results file.
TEST(BatchImport, PhotosFromTheFolderReachEveryTerminal)
{
    QTemporaryDir dir;
    const QString photos = dir.filePath(u"photos"_s);
    ASSERT_TRUE(QDir().mkpath(photos));
    writeJpeg(QDir(photos).filePath(u"1.jpg"_s));
    writeJpeg(QDir(photos).filePath(u"2.JPEG"_s));
    writeFile(dir.filePath(u"staff.csv"_s), "人员ID,姓名\r\n1,张三\r\n2,李四\r\n");
    // The photo column names a file that is neither in the folder nor beside the sheet.
    writeFile(dir.filePath(u"named.csv"_s), "人员ID,姓名,照片\r\n1,张三,1.jpg\r\n3,王五,3.jpg\r\n");

    const struct {
        const char* what;
        QString sheet;
        QString folder;
        QString result;
        QString faces;       // each terminal's persons as id:faces
        QString resultsLine; // a line of each terminal's results file
    } cases[] = {
        {"a sheet and its photo folder", dir.filePath(u"staff.csv"_s), photos, u"成功"_s, u"1:1 2:1"_s,
         u"3,2,李四,已创建,已注册,"_s},
        {"the photo folder alone, for persons already there",
         {},
         photos,
         u"成功"_s,
         u"1:1 2:1"_s,
         u"2,2,,无需更新,已注册,"_s},
        {"a photo named but not found", dir.filePath(u"named.csv"_s), photos, u"部分完成 1/2"_s, u"1:1"_s,
         u"3,3,王五,已跳过,未执行,照片不存在: "_s + QDir(photos).filePath(u"3.jpg"_s)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new room for each case, so persons and faces from the case before can't satisfy this
        // one. The old one is stopped at the end of the loop body, before the same addresses are
        // used again.
        Room room(2);
        // Without a sheet there are no names to create persons from, so IDs 1 and 2 must already
        // be on the terminals for the photos to attach to.
        if (c.sheet.isEmpty()) {
            for (int i = 0; i < 2; ++i) {
                addPerson(room.device(i), u"1"_s, QString());
                addPerson(room.device(i), u"2"_s, QString());
            }
        }
        const fleetTool::ImportInput in = fleetTool::readImport(c.sheet, c.folder);
        fleetTool::ImportOptions options;
        options.input = in.input;
        options.replaceFaces = true;
        Batch batch;
        batch.setRunOptions(shortLimits());
        ASSERT_TRUE(batch.start(room.targets(), fleetTool::batchImport(in.sheet, options)));
        runToEnd(batch);
        EXPECT_EQ(resultTexts(batch), (QStringList{c.result, c.result}));
        EXPECT_EQ(faceCounts(room, 2), (QStringList{c.faces, c.faces}));
        // The input is the sheet, or the folder when there is no sheet, so the prefix is "staff",
        // "photos" or "named".
        const QString prefix = QFileInfo(in.input).completeBaseName();
        for (int i = 0; i < 2; ++i) {
            const QString text = resultsText(dir.path(), u"%1-SIM%2.results-"_s.arg(prefix).arg(i));
            EXPECT_TRUE(text.contains(c.resultsLine)) << text.toStdString();
        }
        // The cases share one directory, so each leaves it without results files; the sheets and
        // photos stay for the next.
        for (const QString& f : resultsFiles(dir.path()))
            QFile::remove(dir.filePath(f));
    }
}
