// "批量导入" and "导出人员" of the real window against the terminal simulator on 127.0.0.32: an
// export read back by the import gives the same persons, and a fault of the simulator in the
// middle of a run stops it to ask, after which a later run ends the work without sending twice.

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "faceTool/TForm1.h"
#include "faceTool/bulkImportDialog.h"
#include "simulator/simulator.h"
#include "tests/faceTool/windowFixture.h"
#include "tests/support/files.h"

using namespace Qt::StringLiterals;

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QString kAddress = u"127.0.0.32"_s;

class BulkEnrollTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        simulator::Options options;
        options.address = kAddress;
        sim = std::make_unique<simulator::Simulator>(options, [](const QString&) {});
        ASSERT_TRUE(sim->start());
        auto fakeDialogs = std::make_unique<faceToolTest::FakeDialogs>();
        dialogs = fakeDialogs.get();
        form = std::make_unique<faceTool::TForm1>(std::move(fakeDialogs));
        form->topGroup().ui.ip->setText(kAddress);
        form->topGroup().ui.connect->click();
        ASSERT_EQ(form->topGroup().ui.connect->text(), u"已连接"_s);
        form->personsPage().ui.bulkImport->click();
        bulk = form->bulkImportDialog();
        ASSERT_NE(bulk, nullptr);
    }
    void TearDown() override
    {
        form.reset();
        sim.reset();
    }

    QString file(const QString& name, const QByteArray& bytes)
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    void photo(const QString& name)
    {
        QImage image(120, 160, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(dir.filePath(name), "JPEG"));
    }
    void waitForRun(QPushButton* button)
    {
        button->click();
        for (int i = 0; i < 2000 && bulk->running(); ++i)
            QTest::qWait(10);
        ASSERT_FALSE(bulk->running());
    }
    void import(const QString& sheet, const QString& folder)
    {
        bulk->sheetPath->setText(sheet);
        bulk->photoFolder->setText(folder);
        waitForRun(bulk->start);
    }
    // id name card faces, one line per person, in ID order.
    QStringList persons()
    {
        return sim->device().with([](simulator::Data& d) {
            QStringList out;
            for (const simulator::Person& p : d.persons)
                out << u"%1 %2 %3 %4"_s.arg(p.id, p.name, p.idcardNum).arg(p.faces.size());
            return out;
        });
    }

    QTemporaryDir dir;
    std::unique_ptr<simulator::Simulator> sim;
    std::unique_ptr<faceTool::TForm1> form;
    faceToolTest::FakeDialogs* dialogs = nullptr;
    faceTool::BulkImportDialog* bulk = nullptr;
};

TEST_F(BulkEnrollTest, AnExportReadBackByTheImportGivesTheSamePersons)
{
    for (const char* id : {"501", "502", "503"})
        photo(QString::fromLatin1(id) + u".jpg"_s);
    import(file(u"staff.csv"_s, "人员ID,姓名,IC卡\n501,张三,1001\n502,\"Li, \"\"Si\"\"\",\n503,王五,3003\n"),
           dir.path());
    const QStringList enrolled{u"501 张三 1001 1"_s, u"502 Li, \"Si\"  1"_s, u"503 王五 3003 1"_s};
    EXPECT_EQ(persons(), enrolled);

    const QString exported = dir.filePath(u"export.csv"_s);
    dialogs->saveAnswers.push_back(exported);
    waitForRun(bulk->exportButton);
    QFile csv(exported);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(
        csv.readAll(),
        "\xEF\xBB\xBF" +
            u"人员ID,姓名,IC卡\r\n501,张三,1001\r\n502,\"Li, \"\"Si\"\"\",\r\n503,王五,3003\r\n"_s.toUtf8());

    sim->device().with([](simulator::Data& d) { d.persons.clear(); });
    import(exported, QString());
    EXPECT_EQ(persons(), (QStringList{u"501 张三 1001 0"_s, u"502 Li, \"Si\"  0"_s, u"503 王五 3003 0"_s}));

    // A list of IDs exports those alone.
    bulk->exportIds->setText(u"503, 501"_s);
    dialogs->saveAnswers.push_back(exported);
    waitForRun(bulk->exportButton);
    QFile some(exported);
    ASSERT_TRUE(some.open(QIODevice::ReadOnly));
    EXPECT_EQ(some.readAll(),
              "\xEF\xBB\xBF" + u"人员ID,姓名,IC卡\r\n503,王五,3003\r\n501,张三,1001\r\n"_s.toUtf8());
}

// Cells a spreadsheet would run are exported behind an apostrophe and import as they were.
TEST_F(BulkEnrollTest, AnExportedFormulaIsNeutralisedAndReadsBackAsItWas)
{
    sim->device().with([](simulator::Data& d) {
        d.persons.clear();
        for (const auto& [id, name, card] :
             {std::tuple(u"-2"_s, u"=SUM(A1)"_s, u"-5"_s), std::tuple(u"@7"_s, u"-张三"_s, QString())}) {
            simulator::Person p;
            p.id = id;
            p.name = name;
            p.idcardNum = card;
            d.persons.insert(id, p);
        }
    });
    const QStringList seeded = persons();
    ASSERT_EQ(seeded.size(), 2);
    const QString exported = dir.filePath(u"formulas.csv"_s);
    dialogs->saveAnswers.push_back(exported);
    waitForRun(bulk->exportButton);
    QFile csv(exported);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv.readAll(),
              "\xEF\xBB\xBF" + u"人员ID,姓名,IC卡\r\n'-2,'=SUM(A1),'-5\r\n'@7,'-张三,\r\n"_s.toUtf8());

    sim->device().with([](simulator::Data& d) { d.persons.clear(); });
    import(exported, QString());
    EXPECT_EQ(persons(), seeded);
}

// The person export is the user's alone (0600) and put in place whole: a link planted at the
// chosen name is replaced, its target untouched, and a write that fails (the disk full) leaves
// the sheet that was there as it was, for a later import to read.
TEST_F(BulkEnrollTest, ThePersonExportIsPrivateWholeAndNeverThroughALink)
{
    import(file(u"one.csv"_s, "人员ID,姓名,IC卡\n701,甲,7001\n"), QString());
    ASSERT_EQ(persons(), QStringList{u"701 甲 7001 0"_s});
    const QString exported = dir.filePath(u"persons.csv"_s);
    const QString elsewhere = dir.filePath(u"elsewhere.csv"_s);
    testSupport::putFile(elsewhere, "kept");
    ASSERT_TRUE(QFile::link(elsewhere, exported));
    dialogs->saveAnswers.push_back(exported);
    waitForRun(bulk->exportButton);
    EXPECT_FALSE(testSupport::isSymLink(exported));
    EXPECT_EQ(testSupport::fileMode(exported), 0600);
    EXPECT_EQ(testSupport::fileBytes(elsewhere), QByteArray("kept"));
    const QByteArray written = testSupport::fileBytes(exported);
    EXPECT_TRUE(written.contains("701")) << written.toStdString();

    {
        const testSupport::FileSizeLimit full(8);
        dialogs->saveAnswers.push_back(exported);
        waitForRun(bulk->exportButton);
    }
    EXPECT_TRUE(bulk->status->text().startsWith(u"无法写入 "_s + exported))
        << bulk->status->text().toStdString();
    EXPECT_EQ(testSupport::fileBytes(exported), written);
    for (const QString& entry : testSupport::folderEntries(dir.path()))
        EXPECT_FALSE(entry.startsWith(u'.')) << entry.toStdString(); // no new file left behind
}

TEST_F(BulkEnrollTest, AFaultInTheMiddleOfARunStopsItAndALaterRunSendsNothingTwice)
{
    for (const char* id : {"601", "602", "603"})
        photo(QString::fromLatin1(id) + u".jpg"_s);
    const QString sheet = file(u"mid.csv"_s, "人员ID,姓名\n601,甲\n602,乙\n603,丙\n");
    // The three finds, the first person and its face go well; then the terminal fails.
    ASSERT_EQ(sim->run(u"fault after 5 status 500"_s), simulator::Simulator::Outcome::Done);
    dialogs->chooseAnswers.assign(1, false);
    import(sheet, dir.path());
    const QStringList asked = dialogs->texts(u"choose"_s);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(u"设备没有正常应答：接口未实现 HTTP/1.1 500 Internal Server Error"_s))
        << asked[0].toStdString();
    // The simulator saves a person before its fault spoils the reply: 602 is there, unknown to
    // the run, which counts the 500 as a failure of the row.
    EXPECT_EQ(persons(), (QStringList{u"601 甲  1"_s, u"602 乙  0"_s}));
    EXPECT_EQ(bulk->model().row(1).result.person, enrollTool::PersonState::Failed);

    ASSERT_EQ(sim->run(u"fault off"_s), simulator::Simulator::Outcome::Done);
    import(sheet, dir.path()); // 602 is found first: only its face goes
    EXPECT_EQ(persons(), (QStringList{u"601 甲  1"_s, u"602 乙  1"_s, u"603 丙  1"_s}));
    EXPECT_EQ(bulk->model().row(1).result.person, enrollTool::PersonState::Unchanged);
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(bulk->model().row(row).result.succeeded()) << row;
}

TEST_F(BulkEnrollTest, ACardOnlyChangeLeavesThePersonWithOneFace)
{
    photo(u"701.jpg"_s);
    import(file(u"cards.csv"_s, "人员ID,姓名,IC卡\n701,甲,1001\n"), dir.path());
    ASSERT_EQ(persons(), QStringList{u"701 甲 1001 1"_s});

    // The card alone changes: the update goes (confirmed), the photo does not go again.
    import(file(u"cards.csv"_s, "人员ID,姓名,IC卡\n701,甲,1002\n"), dir.path());
    EXPECT_EQ(persons(), QStringList{u"701 甲 1002 1"_s});
    EXPECT_EQ(bulk->model().row(0).result.person, enrollTool::PersonState::Updated);
    EXPECT_EQ(bulk->model().row(0).result.face, enrollTool::FaceState::Kept);

    // Asked for, the photo goes: this terminal keeps every face it is sent.
    bulk->replaceFaces->setChecked(true);
    import(file(u"cards.csv"_s, "人员ID,姓名,IC卡\n701,甲,1002\n"), dir.path());
    EXPECT_EQ(persons(), QStringList{u"701 甲 1002 2"_s});
}

TEST_F(BulkEnrollTest, TheReadmeTourImportsTheSampleSheet)
{
    // A copy, so that the results file lands here and not in the sources.
    const QDir samples(QStringLiteral(DT_SAMPLES_DIR "/bulk"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"photos"_s)));
    ASSERT_TRUE(QFile::copy(samples.filePath(u"staff.csv"_s), dir.filePath(u"staff.csv"_s)));
    for (const QString& name : QDir(samples.filePath(u"photos"_s)).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(samples.filePath(u"photos/"_s + name), dir.filePath(u"photos/"_s + name)));
    import(dir.filePath(u"staff.csv"_s), dir.filePath(u"photos"_s));
    EXPECT_EQ(persons(),
              (QStringList{u"10001 张三 3000100001 1"_s, u"10002 李四  1"_s, u"10003 王五 3000100003 1"_s}));
    EXPECT_TRUE(dialogs->shown.empty());
}

} // namespace
