// "批量操作" and "比较配置" from the device list in the real window, against four simulated terminals
// on 127.0.0.130–.133 (the third one with another password): what each terminal's data became, the
// one question before a removal, the result rows and 最近操作, a retry of the failed one only,
// the copy's preview and write, and the comparison of two.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "faceTool/batchDialog.h"
#include "fleetTool/configCompare.h"
#include "fleetTool/deviceList.h"
#include "simulator/simulator.h"
#include "tests/faceTool/windowFixture.h"

// Drives the real window by clicks against four simulators in the same process, and checks
// outcomes both in what the window shows and in the simulators' own data. The fixture adds the
// terminals in order, so a list row, an index into sims and the address's last digit are the same
// number. A test selects rows, opens the dialog, fills it in, starts it and waits before reading
// results. Answers to questions are queued before the click that raises them. PrintTo sits in Qt's
// namespace so gtest finds it by argument lookup and prints a QString in a failure as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using namespace faceToolTest;
using namespace Qt::StringLiterals;
using fleetTool::DeviceList;

// gtest builds a new fixture for each test, so data written to a simulator or passwords typed in
// one test do not reach the next. Terminals 0, 1 and 3 accept the password the window holds for
// them; terminal 2 does not, which gives the tests a predictable failure.
class DevicesBatchTest : public WindowTest {
protected:
    // Just past the simulators' .130 to .133, so the base class's address matches no row of the
    // list.
    DevicesBatchTest() : WindowTest("127.0.0.134") {}

    void SetUp() override
    {
        // Runs before ui() and list() are used, since both go through the base's form.
        WindowTest::SetUp();
        for (int i = 0; i < 4; ++i) {
            simulator::Options options;
            options.address = u"127.0.0.13%1"_s.arg(i);
            options.deviceKey = u"SIMB%1"_s.arg(i);
            options.password = i == 2 ? u"other"_s : u"1"_s;
            options.sampleRecords = false;
            sims.push_back(std::make_unique<simulator::Simulator>(options, [](const QString&) {}));
            // A fatal failure in SetUp makes gtest skip the test body, so no test indexes sims
            // past the simulators that started.
            ASSERT_TRUE(sims.back()->start());
            ui().deviceName->setText(u"T%1"_s.arg(i));
            ui().deviceAddress->setText(options.address);
            ui().devicePass->setText(u"1"_s); // the third one's is wrong
            click(ui().deviceAdd);
        }
        // An address the page refused would shift the later rows and break the match between rows
        // and simulators.
        ASSERT_EQ(list().count(), 4);
    }

    faceTool::DevicesPage::Ui& ui() { return form->devicesPage().ui; }
    DeviceList& list() { return form->devicesPage().devices(); }
    // Dereferences the page's pointer without a check, so it may be called only after deviceBatch
    // has been clicked.
    faceTool::BatchDialog& batch() { return *form->devicesPage().batchDialog(); }
    // Rows are added one by one to an emptied selection. The Select flag leaves earlier rows
    // selected, and Rows widens the single index of column 0 to its whole row.
    void selectRows(std::initializer_list<int> rows)
    {
        ui().deviceList->selectionModel()->clearSelection();
        for (int row : rows)
            ui().deviceList->selectionModel()->select(list().index(row, 0), QItemSelectionModel::Select |
                                                                                QItemSelectionModel::Rows);
    }
    // qWaitFor keeps handling events while it polls, for up to 20 s. It returns at once when
    // nothing is running, so it cannot show that a run has begun; where a question comes first,
    // wait for that question as the copy test does.
    void waitForBatch()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !batch().batch().running(); }, 20000));
        // Delivers what was still queued when the batch stopped, so labels and list cells are read
        // after their updates.
        QCoreApplication::processEvents();
    }
    QStringList results()
    {
        QStringList out;
        for (int row = 0; row < batch().batch().count(); ++row)
            out << batch().batch().target(row).address + u' ' + batch().batch().resultText(row);
        return out;
    }
    // Returns -1 when the person is not on the terminal, which keeps that apart from 0, a person
    // stored without a face.
    int faces(int sim, const QString& id)
    {
        int count = -1;
        sims[std::size_t(sim)]->device().with([&](simulator::Data& d) {
            if (d.persons.contains(id))
                count = int(d.persons.value(id).faces.size());
        });
        return count;
    }
    bool hasPerson(int sim, const QString& id)
    {
        bool found = false;
        sims[std::size_t(sim)]->device().with([&](simulator::Data& d) { found = d.persons.contains(id); });
        return found;
    }

    // Indexed like the list's rows. The pointers keep each simulator at a fixed place in memory
    // while the vector grows.
    std::vector<std::unique_ptr<simulator::Simulator>> sims;
};

TEST_F(DevicesBatchTest, DeletingPersonsAsksOnceReachesOnlyTheSelectedAndRetriesTheFailedOne)
{
    // Person 7 goes on all four terminals, so that the one not selected and the one with the wrong
    // password can show it is still there.
    for (int i = 0; i < 4; ++i) {
        sims[std::size_t(i)]->device().with([](simulator::Data& d) {
            simulator::createPerson(d, dataTool::json::Value{{"id", "7"}, {"name", "x"}}, 0);
        });
    }
    selectRows({0, 1, 2});
    click(ui().deviceBatch);
    ASSERT_NE(form->devicesPage().batchDialog(), nullptr);
    EXPECT_EQ(batch().ui.batchTargets->text(),
              u"3 台设备：T0（127.0.0.130）、T1（127.0.0.131）、T2（127.0.0.132）"_s);
    batch().ui.batchAction->setCurrentText(u"删除人员"_s);
    batch().ui.batchIds->setText(u"7"_s);
    // Refuses the first question only. The second start has no answer queued and goes ahead, so
    // the tests rely on the fake dialogs confirming by default.
    dialogs().confirmAnswers.push_back(false);
    click(batch().ui.batchStart);
    EXPECT_EQ(dialogs().texts(u"confirm"_s), QStringList{u"确定要对 3 台设备执行「删除人员」吗？"_s});
    // A refused question leaves no rows behind, not even waiting ones.
    EXPECT_EQ(batch().batch().count(), 0);
    EXPECT_TRUE(hasPerson(0, u"7"_s));

    click(batch().ui.batchStart);
    waitForBatch();
    // The count covers both starts: one question each, although three terminals are addressed.
    EXPECT_EQ(dialogs().texts(u"confirm"_s).size(), 2);
    ASSERT_EQ(batch().batch().count(), 3);
    EXPECT_EQ(batch().batch().status(0), fleetTool::Status::Succeeded);
    EXPECT_EQ(batch().batch().status(1), fleetTool::Status::Succeeded);
    EXPECT_EQ(batch().batch().status(2), fleetTool::Status::Failed);
    EXPECT_FALSE(hasPerson(0, u"7"_s));
    EXPECT_FALSE(hasPerson(1, u"7"_s));
    EXPECT_TRUE(hasPerson(2, u"7"_s)); // its password is another
    EXPECT_TRUE(hasPerson(3, u"7"_s)); // not selected: sent nothing
    EXPECT_EQ(list().index(0, DeviceList::LastAction).data().toString(), u"删除人员：成功"_s);
    EXPECT_TRUE(list().index(2, DeviceList::LastAction).data().toString().startsWith(u"删除人员：失败"_s));

    // The right password for the third one, then only the failed row runs again.
    form->devicesPage().passwords().setPassword(u"127.0.0.132"_s, u"other"_s);
    // Puts person 7 back on terminal 0 as a probe: had the retry been sent to the row that
    // succeeded, the person would be gone again.
    sims[0]->device().with([](simulator::Data& d) {
        simulator::createPerson(d, dataTool::json::Value{{"id", "7"}, {"name", "x"}}, 0);
    });
    click(ui().deviceBatch); // not running: the selection's passwords are taken again
    click(batch().ui.batchRetry);
    waitForBatch();
    EXPECT_FALSE(hasPerson(2, u"7"_s));
    EXPECT_TRUE(hasPerson(0, u"7"_s)); // succeeded before: not sent again
}

TEST_F(DevicesBatchTest, CopyShowsWhatDiffersThenWritesOnceConfirmed)
{
    // 91 differs from the simulators' initial identifyScores, 80 in the comparison test, so
    // finding 91 on a target can only come from the copy.
    sims[0]->device().with([](simulator::Data& d) {
        d.config["identifyScores"] = 91;
        d.config["companyName"] = "Lobby";
    });
    selectRows({0, 1, 3});
    click(ui().deviceBatch);
    batch().ui.batchAction->setCurrentText(u"复制配置"_s);
    // Index 0 is T0. The source is taken out of the targets, so three selected rows become the 2
    // terminals named in the question.
    batch().ui.batchSource->setCurrentIndex(0);
    batch().ui.batchWithMode->setChecked(false);
    dialogs().confirmAnswers.push_back(false);
    click(batch().ui.batchStart);
    waitForBatch();
    waitForBatch();
    // The question follows the reading of the terminals, and an idle batch alone does not prove it
    // has been asked; the count of questions does.
    ASSERT_TRUE(QTest::qWaitFor([this] { return dialogs().texts(u"confirm"_s).size() == 1; }, 20000));
    const QString preview = batch().ui.batchPreview->toPlainText();
    EXPECT_TRUE(preview.contains(u"T1（127.0.0.131）"_s)) << preview.toStdString();
    EXPECT_TRUE(preview.contains(u"identifyScores"_s)) << preview.toStdString();
    EXPECT_EQ(dialogs().texts(u"confirm"_s), QStringList{u"把源设备的配置写入以上 2 台设备？"_s});
    qint64 score = 0;
    sims[1]->device().with([&](simulator::Data& d) { score = d.config.value("identifyScores", 0); });
    EXPECT_NE(score, 91); // refused: nothing written

    // The refused copy left the dialog's choices in place, so starting again asks a second time,
    // now confirmed by default.
    click(batch().ui.batchStart);
    // The count is cumulative, hence 2. Waiting for the question before waitForBatch matters: in
    // the other order the wait could end before the write had started.
    ASSERT_TRUE(QTest::qWaitFor([this] { return dialogs().texts(u"confirm"_s).size() == 2; }, 20000));
    waitForBatch();
    for (int sim : {1, 3}) {
        sims[std::size_t(sim)]->device().with(
            [&](simulator::Data& d) { score = d.config.value("identifyScores", 0); });
        EXPECT_EQ(score, 91) << sim;
    }
    // The source has no row of its own; only the terminals written to do.
    EXPECT_EQ(results(), (QStringList{u"127.0.0.131 成功"_s, u"127.0.0.133 成功"_s}));
    // What is never read back is said once above the rows, not on each of them.
    EXPECT_EQ(batch().ui.batchNote->text(), u"写入后设备不回读、未比较的成员：recSucWiegandContent"_s);
    EXPECT_FALSE(batch().ui.batchNote->isHidden());
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(batch().batch().index(row, fleetTool::Batch::Reply).data().toString(), u"回读一致"_s);
    // Terminal 2 was not selected, so its score must be unchanged.
    sims[2]->device().with([&](simulator::Data& d) { score = d.config.value("identifyScores", 0); });
    EXPECT_NE(score, 91);
}

TEST_F(DevicesBatchTest, CompareReadsBothAndMarksWhatDiffers)
{
    // Only T1 is changed, leaving T0 at its initial 80, so exactly one member should differ.
    sims[1]->device().with([](simulator::Data& d) { d.config["identifyScores"] = 77; });
    selectRows({0});
    click(ui().deviceCompare);
    EXPECT_EQ(dialogs().texts(u"info"_s), QStringList{u"请选择两台设备"_s});

    selectRows({0, 1});
    click(ui().deviceCompare);
    ASSERT_NE(form->devicesPage().compareDialog(), nullptr);
    auto* status = form->devicesPage().compareDialog()->findChild<QLabel*>(u"compareStatus"_s);
    // Both terminals are read after the click returns; the text with the number of differences
    // marks the end of the reading, and the table is examined only then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text().contains(u"项不同"_s); }, 20000));
    EXPECT_EQ(status->text(), u"T0 与 T1：1 项不同"_s);
    const QAbstractItemModel* model = form->devicesPage().compareTable()->model();
    QStringList differing;
    // Gathers the marked rows as "member left right", here "identifyScores 80 77". Because the
    // whole list is compared, a member wrongly marked fails the test too, and the terminals'
    // different keys and addresses must not appear.
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, fleetTool::CompareModel::Differs)
                .data(fleetTool::CompareModel::DiffersRole)
                .toBool())
            differing << model->index(row, fleetTool::CompareModel::Member).data().toString() + u' ' +
                             model->index(row, fleetTool::CompareModel::Left).data().toString() + u' ' +
                             model->index(row, fleetTool::CompareModel::Right).data().toString();
    }
    EXPECT_EQ(differing, QStringList{u"identifyScores 80 77"_s});
    EXPECT_EQ(model->headerData(fleetTool::CompareModel::Left, Qt::Horizontal).toString(), u"T0"_s);
}

TEST_F(DevicesBatchTest, AnyCommandIsCheckedBeforeAnythingIsSent)
{
    selectRows({0, 1});
    click(ui().deviceBatch);
    batch().ui.batchAction->setCurrentText(u"其他命令"_s);
    // Looked up by the command's identifier stored as item data, so the test does not depend on
    // the item's text or position.
    batch().ui.batchCommand->setCurrentIndex(batch().ui.batchCommand->findData(u"device.volume"_s));
    batch().ui.batchInputs->setText(u"hardWareValue=500"_s);
    click(batch().ui.batchStart);
    ASSERT_EQ(dialogs().texts(u"info"_s).size(), 1);
    // The refused 500 produced one message and no rows; the same dialog then accepts 35 without
    // being reopened.
    EXPECT_EQ(batch().batch().count(), 0);

    batch().ui.batchInputs->setText(u"hardWareValue=35"_s);
    click(batch().ui.batchStart);
    waitForBatch();
    EXPECT_EQ(results(), (QStringList{u"127.0.0.130 成功"_s, u"127.0.0.131 成功"_s}));
    qint64 volume = 0;
    // The input is called hardWareValue, but the simulator keeps the result as audioVolume, which
    // is where the effect has to be checked.
    sims[1]->device().with([&](simulator::Data& d) { volume = d.hardware.value("audioVolume", 0); });
    EXPECT_EQ(volume, 35);
}

// Opened for another selection, the window forgets the last run's rows and count; opened again
// for the same one, they stay (for 重试失败项).
TEST_F(DevicesBatchTest, AnotherSelectionClearsTheLastRun)
{
    selectRows({0, 1, 3});
    click(ui().deviceBatch);
    batch().ui.batchAction->setCurrentText(u"同步时间"_s);
    click(batch().ui.batchStart);
    waitForBatch();
    EXPECT_EQ(results(), (QStringList{u"127.0.0.130 成功"_s, u"127.0.0.131 成功"_s, u"127.0.0.133 成功"_s}));
    EXPECT_EQ(batch().ui.batchProgress->text(), u"3 / 3"_s);

    click(ui().deviceBatch);
    EXPECT_EQ(batch().batch().count(), 3);
    EXPECT_EQ(batch().ui.batchProgress->text(), u"3 / 3"_s);

    selectRows({1});
    click(ui().deviceBatch);
    EXPECT_EQ(batch().batch().count(), 0);
    EXPECT_EQ(batch().ui.batchResults->model()->rowCount(), 0);
    EXPECT_EQ(batch().ui.batchProgress->text(), QString());
    EXPECT_EQ(batch().ui.batchTargets->text(), u"1 台设备：T1（127.0.0.131）"_s);
    EXPECT_FALSE(batch().batch().retryFailed()); // nothing of the last run left to retry
}

// 批量导入 takes the bulk dialog's photo folder: each terminal gets the faces; a terminal where a
// row was skipped reads 部分完成.
TEST_F(DevicesBatchTest, BulkImportTakesAPhotoFolder)
{
    QTemporaryDir dir;
    const QString photos = dir.filePath(u"photos"_s);
    ASSERT_TRUE(QDir().mkpath(photos));
    // The file names are the person IDs: the first sheet has no photo column, so 1.jpg belongs to
    // person 1 and 2.jpg to person 2.
    for (const char16_t* name : {u"1.jpg", u"2.jpg"}) {
        QImage image(120, 160, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(QDir(photos).filePath(QString::fromUtf16(name)), "JPEG"));
    }
    QFile sheet(dir.filePath(u"staff.csv"_s));
    ASSERT_TRUE(sheet.open(QIODevice::WriteOnly));
    sheet.write("人员ID,姓名\r\n1,张三\r\n2,李四\r\n");
    sheet.close();

    selectRows({0, 1});
    click(ui().deviceBatch);
    batch().ui.batchAction->setCurrentText(u"批量导入"_s);
    EXPECT_EQ(batch().ui.batchPhotoFolder->placeholderText(),
              u"照片文件夹：照片以人员ID（或表格的照片列）命名"_s);
    EXPECT_EQ(batch().ui.batchChooseFolder->text(), u"选择文件夹..."_s);
    // Neither a sheet nor a folder is set yet, so this start is refused with a message.
    click(batch().ui.batchStart);
    EXPECT_EQ(dialogs().texts(u"info"_s), QStringList{u"请选择表格或照片文件夹"_s});

    batch().ui.batchSheet->setText(sheet.fileName());
    dialogs().fileAnswers.push_back(photos);
    click(batch().ui.batchChooseFolder);
    EXPECT_EQ(dialogs().texts(u"openFolder"_s), QStringList{u"照片文件夹"_s});
    EXPECT_EQ(batch().ui.batchPhotoFolder->text(), photos);
    click(batch().ui.batchStart);
    waitForBatch();
    EXPECT_EQ(results(), (QStringList{u"127.0.0.130 成功"_s, u"127.0.0.131 成功"_s}));
    for (int sim : {0, 1}) {
        EXPECT_EQ(faces(sim, u"1"_s), 1) << sim;
        EXPECT_EQ(faces(sim, u"2"_s), 1) << sim;
    }
    EXPECT_EQ(faces(3, u"1"_s), -1); // not selected

    // A row whose photo is not there is skipped: the terminals' results say so.
    QFile::remove(QDir(photos).filePath(u"2.jpg"_s));
    ASSERT_TRUE(sheet.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Now the photo column decides: person 3 uses 3.jpg, copied below before the start, and person
    // 4 uses 2.jpg, just removed. One row of two succeeds, hence "1/2".
    sheet.write("人员ID,姓名,照片\r\n3,王五,3.jpg\r\n4,赵六,2.jpg\r\n");
    sheet.close();
    QFile::copy(QDir(photos).filePath(u"1.jpg"_s), QDir(photos).filePath(u"3.jpg"_s));
    click(batch().ui.batchStart);
    waitForBatch();
    EXPECT_EQ(results(), (QStringList{u"127.0.0.130 部分完成 1/2"_s, u"127.0.0.131 部分完成 1/2"_s}));
    EXPECT_EQ(faces(0, u"3"_s), 1);
    // -1 rather than 0: the skipped row did not create person 4 without a face.
    EXPECT_EQ(faces(0, u"4"_s), -1);
    EXPECT_EQ(list().index(0, DeviceList::LastAction).data().toString(), u"批量导入：部分完成 1/2"_s);
}

// Terminals without a password known: the first prompt offers the same password for the rest of
// them, which then goes to this run's terminals only and is held for none of the others.
TEST_F(DevicesBatchTest, OnePasswordForTheRestOfTheSelection)
{
    // SetUp gave these terminals a password; forgetting it is what brings up the prompts.
    for (int i : {0, 1, 3})
        form->devicesPage().passwords().forget(u"127.0.0.13%1"_s.arg(i));
    const struct {
        const char* what;
        bool same;
        QStringList prompts;
    } cases[] = {
        {"ticked: one prompt", true, {u"T0（127.0.0.130）的密码：\n其余设备使用同一密码"_s}},
        {"unticked: one each, the last without the tick",
         false,
         {u"T0（127.0.0.130）的密码：\n其余设备使用同一密码"_s,
          u"T1（127.0.0.131）的密码：\n其余设备使用同一密码"_s, u"T3（127.0.0.133）的密码："_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Shown texts are cleared and answers assigned rather than appended, so the two passwords
        // the ticked case leaves unused do not carry over.
        dialogs().shown.clear();
        dialogs().passwordAnswers = {u"1"_s, u"1"_s, u"1"_s};
        // Two answers are enough: the third prompt has no terminals after it and so offers no
        // tick.
        dialogs().optionAnswers = {c.same, c.same};
        selectRows({0, 1, 3});
        click(ui().deviceBatch);
        EXPECT_EQ(dialogs().texts(u"askPassword"_s), c.prompts);
        batch().ui.batchAction->setCurrentText(u"同步时间"_s);
        click(batch().ui.batchStart);
        waitForBatch();
        EXPECT_EQ(results(),
                  (QStringList{u"127.0.0.130 成功"_s, u"127.0.0.131 成功"_s, u"127.0.0.133 成功"_s}));
        // Typed for the first: held for it, as any password typed for a terminal. The others had it
        // for this run only.
        EXPECT_EQ(form->devicesPage().passwords().password(u"127.0.0.130"_s), u"1"_s);
        // Checked for the ticked case only; unticked, T1 and T3 had prompts of their own, so their
        // passwords count as typed for them.
        if (c.same) {
            EXPECT_EQ(form->devicesPage().passwords().password(u"127.0.0.131"_s), std::nullopt);
            EXPECT_EQ(form->devicesPage().passwords().password(u"127.0.0.133"_s), std::nullopt);
        }
        // Without this the next case would find the passwords known and ask nothing.
        for (int i : {0, 1, 3})
            form->devicesPage().passwords().forget(u"127.0.0.13%1"_s.arg(i));
        // Terminal 2 still has the password from SetUp, so opening the dialog for it needs no
        // prompt; the changed selection clears the rows, so the next case cannot pass on old
        // results.
        selectRows({2}); // another selection between the cases
        click(ui().deviceBatch);
    }
}

} // namespace
