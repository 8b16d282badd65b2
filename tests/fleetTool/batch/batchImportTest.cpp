// The bulk enrollment run against several simulated terminals: a results file per terminal,
// a resume per terminal, the update question answered once for all.
#include "fleetTool/batchImport.h"

#include <QDir>
#include <QFile>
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
    file.close();
    return std::make_shared<enrollTool::CheckedSheet>(
        enrollTool::checkSheet(enrollTool::readSheet(path), QString()));
}

void addPerson(simulator::Device& device, const QString& id, const QString& name)
{
    device.with([&](simulator::Data& d) {
        simulator::Person p;
        p.id = id;
        p.name = name;
        d.persons.insert(id, p);
    });
}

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
    targets[2].password = u"wrong"_s;

    Batch batch;
    batch.setRunOptions(shortLimits());
    fleetTool::ImportOptions options;
    options.input = sheetPath;
    ASSERT_TRUE(batch.start(targets, fleetTool::batchImport(sheet, options)));
    runToEnd(batch);

    EXPECT_EQ(resultTexts(batch),
              (QStringList{u"成功"_s, u"成功"_s, u"失败：设备拒绝了密码: wrong password"_s}));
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

    room.device(1).with([](simulator::Data& d) { d.password = u"wrong"_s; });
    const int before0 = int(room.requests(0).size());
    ASSERT_TRUE(batch.retryFailed());
    runToEnd(batch);
    EXPECT_EQ(resultTexts(batch), (QStringList{u"成功"_s, u"成功"_s}));
    EXPECT_EQ(room.data(1).persons.keys(), (QStringList{u"1"_s, u"2"_s, u"3"_s}));
    EXPECT_EQ(int(room.requests(0).size()), before0);

    // Run whole again: both terminals have every row done, so nothing is sent to either.
    const int before1 = int(room.requests(1).size());
    ASSERT_TRUE(batch.start(targets.mid(0, 1) + QList<Target>{room.targets()[1]},
                            fleetTool::batchImport(sheet, options)));
    runToEnd(batch);
    EXPECT_EQ(resultTexts(batch), (QStringList{u"成功"_s, u"成功"_s}));
    EXPECT_EQ(int(room.requests(0).size()), before0);
    EXPECT_EQ(int(room.requests(1).size()), before1);
}

TEST(BatchImport, TheResultsInputNamesTheSerialBesideTheSheetOrFolder)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(u"photos"_s);
    EXPECT_EQ(fleetTool::resultsInput(dir.filePath(u"a.b.csv"_s), u"SN 1/2"_s),
              dir.filePath(u"a.b-SN_1_2.csv"_s));
    EXPECT_EQ(fleetTool::resultsInput(dir.filePath(u"photos"_s), u"X9"_s), dir.filePath(u"photos-X9"_s));
}
