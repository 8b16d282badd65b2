// The real window against the terminal simulator on 127.0.0.21: the operator's whole session,
// from connecting through the configuration pages, persons, faces and records to the pushes
// that the window's two servers receive (on free ports in place of 8888 and 9999).

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "callbackTool/callbackReceiver.h"
#include "callbackTool/heartbeatServer.h"
#include "dataTool/encoders.h"
#include "dataTool/json.h"
#include "faceTool/TForm1.h"
#include "faceTool/dropDown.h"
#include "faceTool/imageBox.h"
#include "faceTool/messageLog.h"
#include "simulator/pictures.h"
#include "simulator/simulator.h"
#include "tests/faceTool/windowFixture.h"
#include "tests/support/freePort.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using simulator::Simulator;

// Drives the real window and the terminal simulator in one process: a test clicks widgets, the
// window sends its requests to the simulator, and the outcome is read from the widgets, from the
// log lines gathered in entries, or from the simulator's own data. The fixture builds both sides
// anew for each test, and a test has to call connectWindow before it uses the pages. Requests made
// by a click are checked as soon as the click returns. Pushes go the other way, from the simulator
// to the window's servers, so they run on a second thread while the window's event loop keeps
// turning, and their traces are waited for.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Both the address the simulator is started on and the one typed into the window. The heartbeat
// check in the push test spells the same address out, so the two change together.
const QString kAddress = u"127.0.0.21"_s;
// The window's servers on ports free in this run, so that the test passes while the tool is open.
const std::vector<std::uint16_t> kFreePorts = testSupport::freePorts(2);
// Port 0 of the pair belongs to the callback receiver and port 1 to the heartbeat and task server,
// as SetUp assigns them. These strings are built from kFreePorts, so they must stay below it:
// globals of one file are initialised from top to bottom.
const QString kReceiver = u"http://127.0.0.1:"_s + QString::number(kFreePorts[0]);
const QString kHeartServer = u"http://127.0.0.1:"_s + QString::number(kFreePorts[1]);

class EndToEndTest : public ::testing::Test {
protected:
    // The simulator is up before the window exists, so a connect click finds it listening. If an
    // assertion ends this early, the test body is skipped but TearDown still runs, and resetting
    // empty pointers does nothing.
    void SetUp() override
    {
        simulator::Options options;
        options.address = kAddress;
        sim = std::make_unique<Simulator>(options, [](const QString&) {});
        ASSERT_TRUE(sim->start());

        // The window takes ownership of the dialogs, so the plain pointer is taken before the
        // move; afterwards fakeDialogs is empty.
        auto fakeDialogs = std::make_unique<faceToolTest::FakeDialogs>();
        dialogs = fakeDialogs.get();
        form = std::make_unique<faceTool::TForm1>(std::move(fakeDialogs));
        ui = &*form;
        ui->topGroup().ui.ip->setText(kAddress);
        // Both ports are set before any test opens the servers, and they must match the order used
        // in kReceiver and kHeartServer.
        form->callbackReceiver().setPortForTests(kFreePorts[0]);
        form->heartbeatServer().setPortForTests(kFreePorts[1]);
        // Connected before the first click, so entries holds the log from the first request on and
        // the last element is the latest line.
        QObject::connect(&form->log(), &faceTool::MessageLog::entryAdded,
                         [this](const QString& entry) { entries << entry; });
    }

    // The window goes first, while the simulator is still there. Resetting it here also matters
    // for entries: it is declared after form and would be destroyed before it, yet the slot
    // connected in SetUp appends to it for as long as the window can log.
    void TearDown() override
    {
        form.reset(); // stops the window's servers
        sim.reset();
    }

    // A failed ASSERT here leaves only this helper, not the calling test, which then goes on and
    // fails at its own checks.
    void connectWindow()
    {
        ui->topGroup().ui.connect->click();
        ASSERT_EQ(ui->topGroup().ui.connect->text(), u"已连接"_s);
        // With an empty list the index is -1, for which value() gives an empty string, so a
        // missing entry fails the comparison instead of reading out of range.
        ASSERT_EQ(entries.value(entries.size() - 1), u"SIM8090000001------> 连接成功\n"_s);
    }

    // The msg of the reply that the last entry logged.
    QString lastMsg()
    {
        const auto reply = dataTool::json::parse(entries.value(entries.size() - 1));
        // A line that does not parse comes back whole behind a marker, so the failed comparison in
        // the test prints what was logged instead.
        return reply ? dataTool::json::readText(*reply, "msg")
                     : u"(not a reply) "_s + entries.value(entries.size() - 1);
    }

    // Runs the event loop for up to 5 seconds until a line equal to the whole text is present. The
    // entire list is searched, so a line logged earlier in the test satisfies it at once; wait for
    // text that only the awaited step can produce.
    bool waitForEntry(const QString& entry)
    {
        return QTest::qWaitFor([&] { return entries.contains(entry); }, 5000);
    }

    // A console command of the simulator, off the window thread: a push waits for the
    // window's server, whose log entries need the window's event loop.
    Simulator::Outcome push(const QString& command)
    {
        // The launch policy is needed: a deferred task would never report ready and would run
        // inside get(), on the window thread. Capturing by reference is fine because get() joins
        // the run before command goes out of scope.
        auto done = std::async(std::launch::async, [&] { return sim->run(command); });
        if (!QTest::qWaitFor([&] { return done.wait_for(0s) == std::future_status::ready; }, 15000))
            ADD_FAILURE() << "the push did not end: " << command.toStdString();
        return done.get();
    }

    // The plain auto return type drops references, so a test receives a copy and not a view into
    // the device's data.
    template <class F> auto onSimulator(F&& f) { return sim->device().with(std::forward<F>(f)); }

    // Person 10086 of the window's defaults, with a generated JPEG uploaded as its face.
    void createPersonWithFace()
    {
        // Needs a connected window. The person is created first because the face is registered to
        // that ID.
        ui->personsPage().ui.createPerson->click();
        ASSERT_EQ(lastMsg(), u"person 10086 created"_s);
        const QString path = dir.filePath(u"face.jpg"_s);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Kept in the fixture so that tests can compare the same bytes with what the simulator
        // stored and what the window shows.
        face = simulator::makeFacePicture(u"10086"_s);
        file.write(face);
        file.close();
        // The answer is queued before the click that opens the file dialog and consumes it.
        dialogs->fileAnswers.push_back(path);
        ui->personsPage().ui.imgSelect->click();
        ui->personsPage().ui.createFace->click();
        ASSERT_TRUE(entries.value(entries.size() - 1).endsWith(u" registered to person 10086\n"_s))
            << entries.value(entries.size() - 1).toStdString();
    }

    // The message and error boxes shown: none, when every request went through.
    QStringList messageBoxes() const { return dialogs->texts(u"info"_s) + dialogs->texts(u"error"_s); }

    std::unique_ptr<Simulator> sim;
    std::unique_ptr<faceTool::TForm1> form;
    faceTool::TForm1* ui = nullptr;
    // Owned by the window, so it is valid only until form is reset.
    faceToolTest::FakeDialogs* dialogs = nullptr;
    QStringList entries;
    QTemporaryDir dir;
    QByteArray face; // the uploaded face photo
};

TEST_F(EndToEndTest, BothConfigurationPagesAreWrittenAndReadBack)
{
    connectWindow();

    // Page 1: values whose read-back is the item or text written.
    ui->configPage().ui.companyName->setText(u"测试公司"_s);
    ui->configPage().ui.identifyScores->setText(u"75"_s);
    ui->configPage().ui.whitelist->setItemIndex(2);
    ui->configPage().ui.identifyDistance->setItemIndex(5);
    ui->configPage().ui.displayModContent->setText(u"欢迎光临"_s);
    ui->configPage().ui.comModType->setItemIndex(6); // "自定义", sent as 100
    ui->configPage().ui.recSucWiegandType->setItemIndex(3);
    ui->configPage().ui.setAllConfig->click();
    EXPECT_EQ(lastMsg(), u"configuration saved"_s);
    // Looking at the device between writing and reading shows that the values arrived there; a
    // round trip through the window alone could hide a mistake made the same way in both
    // directions.
    const auto stored = onSimulator([](simulator::Data& d) { return d.config; });
    EXPECT_EQ(stored.at("companyName"), "测试公司");
    EXPECT_EQ(stored.at("comModType"), 100);
    EXPECT_EQ(stored.at("recSucWiegandContent"), "{idcardNum}");

    // Every widget gets a value other than the one saved, so the checks after the read pass only
    // if the reply filled them: whitelist goes 2, 1 and back to 2.
    ui->configPage().ui.companyName->setText(u"x"_s);
    ui->configPage().ui.identifyScores->setText(u"1"_s);
    ui->configPage().ui.whitelist->setItemIndex(1);
    ui->configPage().ui.identifyDistance->setItemIndex(0);
    ui->configPage().ui.displayModContent->clear();
    ui->configPage().ui.comModType->setItemIndex(1);
    ui->configPage().ui.recSucWiegandType->setItemIndex(1);
    ui->configPage().ui.getDeviceAll->click();
    EXPECT_EQ(ui->configPage().ui.companyName->text(), u"测试公司"_s);
    EXPECT_EQ(ui->configPage().ui.identifyScores->text(), u"75"_s);
    EXPECT_EQ(ui->configPage().ui.whitelist->itemIndex(), 2);
    EXPECT_EQ(ui->configPage().ui.identifyDistance->itemIndex(), 5);
    EXPECT_EQ(ui->configPage().ui.displayModContent->text(), u"欢迎光临"_s);
    // The device holds 100 for this item, so the read has to map 100 back to position 6.
    EXPECT_EQ(ui->configPage().ui.comModType->itemIndex(), 6);
    EXPECT_EQ(ui->configPage().ui.recSucWiegandType->itemIndex(), 3);

    // Page 2.
    ui->modePage().ui.recModeQREnable->setItemIndex(2);
    ui->modePage().ui.regInterval->setText(u"1500"_s);
    ui->modePage().ui.recModeIdcardFaceHardware->setItemIndex(4);
    ui->modePage().ui.setIdentifyModel->click();
    EXPECT_EQ(lastMsg(), u"recognition modes saved"_s);
    ui->modePage().ui.recModeQREnable->setItemIndex(1);
    ui->modePage().ui.regInterval->setText(u"9"_s);
    ui->modePage().ui.recModeIdcardFaceHardware->setItemIndex(1);
    ui->modePage().ui.getIdentifyModel->click();
    // This query logs a plain line and not a JSON reply, so the entry is compared directly instead
    // of through lastMsg.
    EXPECT_EQ(entries.value(entries.size() - 1), u"查询成功\n"_s);
    EXPECT_EQ(ui->modePage().ui.recModeQREnable->itemIndex(), 2);
    EXPECT_EQ(ui->modePage().ui.regInterval->text(), u"1500"_s);
    EXPECT_EQ(ui->modePage().ui.recModeIdcardFaceHardware->itemIndex(), 4);
    EXPECT_EQ(ui->modePage().ui.recModeFaceEnable->itemIndex(), 2); // untouched members read back as stored
    EXPECT_EQ(messageBoxes(), QStringList());
}

TEST_F(EndToEndTest, APersonIsCreatedFoundUpdatedGivenACardAndDeleted)
{
    connectWindow();
    ui->personsPage().ui.createPerson->click();
    EXPECT_EQ(lastMsg(), u"person 10086 created"_s);

    // Emptied so that the name seen after the search can only come from the reply.
    ui->personsPage().ui.name->clear();
    ui->personsPage().ui.findPerson->click();
    EXPECT_EQ(ui->personsPage().ui.name->text(), u"张三"_s); // the percent-encoded name came back as text
    EXPECT_EQ(entries.value(entries.size() - 1), u"person found\n"_s);

    ui->personsPage().ui.name->setText(u"李四"_s);
    ui->personsPage().ui.personUpdate->click();
    EXPECT_EQ(lastMsg(), u"person 10086 updated"_s);

    ui->personsPage().ui.cardReg->click();
    EXPECT_EQ(lastMsg(), u"card 3000000001 registered to person 10086"_s);
    // One search now checks both earlier steps: the name from the update must have survived the
    // card registration, and the card must be there.
    ui->personsPage().ui.name->clear();
    ui->personsPage().ui.findPerson->click();
    EXPECT_EQ(ui->personsPage().ui.name->text(), u"李四"_s);
    EXPECT_EQ(ui->personsPage().ui.idcardNum->text(), u"3000000001"_s);

    ui->personsPage().ui.presonDelete->click();
    EXPECT_EQ(lastMsg(), u"person 10086 deleted"_s);
    ui->personsPage().ui.findPerson->click();
    EXPECT_EQ(entries.value(entries.size() - 1), u"no person with ID 10086\n"_s);

    // Person 10086 is already deleted, so these two are all that remain and the reply must count
    // exactly 2.
    for (const QString& id : {u"1"_s, u"2"_s}) {
        ui->personsPage().ui.id->setText(id);
        ui->personsPage().ui.createPerson->click();
    }
    ui->personsPage().ui.DelAllPerson->click();
    EXPECT_EQ(lastMsg(), u"2 persons deleted"_s);
    EXPECT_EQ(onSimulator([](simulator::Data& d) { return d.persons.size(); }), 0);
}

TEST_F(EndToEndTest, AFaceIsUploadedAndRecordsAreListed)
{
    connectWindow();
    createPersonWithFace();
    // value() falls back to an empty person and an empty face, so a missing upload shows as
    // unequal bytes and not as a crash.
    EXPECT_EQ(onSimulator([](simulator::Data& d) { return d.persons.value(u"10086"_s).faces.value(0).jpeg; }),
              face);

    // The default query: person 10086, every type, 2019-01-01 to 2022-06-01; the sample
    // records of that span, in local time (the tests run in UTC+8).
    entries.clear();
    ui->personsPage().ui.recordFind->click();
    const QStringList expected[] = {
        {u"人员ID:10086\n"_s, u"识别时间:2021-03-05 09:15:02:00\n"_s, u"识别模式:0\n"_s, u"识别类型:1\n"_s,
         u"回调状态:1\n"_s, u"现场照地址:/sdcard/spot/1.jpg\n"_s},
        {u"人员ID:10086\n"_s, u"识别时间:2021-03-05 18:02:41:00\n"_s, u"识别模式:3\n"_s, u"识别类型:1\n"_s,
         u"回调状态:1\n"_s, u"现场照地址:/sdcard/spot/2.jpg\n"_s},
        {u"人员ID:10086\n"_s, u"识别时间:2022-05-31 12:00:00:00\n"_s, u"识别模式:0\n"_s, u"识别类型:1\n"_s,
         u"回调状态:1\n"_s, u"现场照地址:/sdcard/spot/4.jpg\n"_s},
    };
    // Each record logs seven lines, so three records make 21. The count holds only because entries
    // was cleared just before the query.
    ASSERT_EQ(entries.size(), 21) << entries.join(u'|').toStdString();
    // Skips the first line of each block of seven and compares the other six: for n = 1 that is
    // entries 8 to 13, with entry 7 left out.
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(entries.mid(n * 7 + 1, 6), expected[n]);
}

TEST_F(EndToEndTest, PushesReachBothServersOfTheWindow)
{
    connectWindow();
    createPersonWithFace();

    // Both servers must listen before any address is set, as the first heartbeat is sent right
    // away. Each logs the same start line, hence the count of 2.
    ui->callbacksPage().ui.openCallbackListen->click();
    ui->heartbeatPage().ui.openHeartModel->click();
    ASSERT_EQ(entries.count(u"服务启动成功！"_s), 2) << entries.join(u'|').toStdString();

    ui->callbacksPage().ui.heartBeat->setText(kReceiver + u"/HeartBeat"_s);
    ui->callbacksPage().ui.IdentifyCallBack->setText(kReceiver + u"/IdentifyCallBack"_s);
    ui->callbacksPage().ui.eventCallBack->setText(kReceiver + u"/eventCallBack"_s);
    ui->callbacksPage().ui.setIdentifyCallBack->click();
    ui->callbacksPage().ui.setEventCallBack->click();

    // A heartbeat goes out as soon as its address is set.
    ui->callbacksPage().ui.setDeviceHeartBeat->click();
    ASSERT_TRUE(waitForEntry(u"---------------接收设备心跳-----------------"_s));
    // The counts of 1 are the person and the face made by createPersonWithFace.
    for (const QString& entry : {u"设备序列号: SIM8090000001"_s, u"IP: 127.0.0.21"_s, u"人员数量: 1"_s,
                                 u"人脸数量: 1"_s, u"设备版本: SIM-1.0"_s})
        EXPECT_TRUE(waitForEntry(entry)) << entry.toStdString();

    // A recognition: the window looks the person up on the simulator for the name.
    ASSERT_EQ(push(u"identify 10086"_s), Simulator::Outcome::Done);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui->callbacksPage().ui.nameLB->text() == u"张三"_s; }, 5000));
    EXPECT_EQ(ui->callbacksPage().ui.idLB->text(), u"10086"_s);
    // The time is that of the run, so only its shape is checked; the last group may have two or
    // three digits.
    EXPECT_TRUE(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{2,3}$"_s)
                    .match(ui->callbacksPage().ui.timeLB->text())
                    .hasMatch())
        << ui->callbacksPage().ui.timeLB->text().toStdString();
    // Decoded straight at the size of its box.
    const QImage expectedPhoto = dataTool::jpegImage(face, ui->callbacksPage().ui.identifyImg->size());
    // Pictures are compared as images, so the expected one goes through the same decoder at the
    // same size; another scaling would give other pixels.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ui->callbacksPage().ui.identifyImg->picture() == expectedPhoto; }, 5000));
    EXPECT_TRUE(waitForEntry(u"personId: 10086"_s));

    ASSERT_EQ(push(u"event 1 2"_s), Simulator::Outcome::Done);
    EXPECT_TRUE(waitForEntry(u"输入事件 : 信号输入2"_s));

    // The task protocol through the heartbeat and task server, with its replies handed out.
    ui->heartbeatPage().ui.startHeartBeat->setChecked(true);
    ui->heartbeatPage().ui.goOn->setChecked(true);
    ui->heartbeatPage().ui.TaskInterfaceAddress->setText(kHeartServer + u"/setTaskInterfaceAddress"_s);
    ui->heartbeatPage().ui.taskProcessingResultsAddress->setText(kHeartServer +
                                                                 u"/setTaskProcessingResultsAddress"_s);
    ui->heartbeatPage().ui.setTaskInterfaceAddress->click();
    ui->heartbeatPage().ui.setTaskProcessingResultsAddress->click();
    // Comes after both addresses are set, since the entries awaited below are logged by the server
    // under those two paths.
    ASSERT_EQ(push(u"task"_s), Simulator::Outcome::Done);
    for (const QString& entry :
         {u"------------------安卓 setTaskInterfaceAddress----------------------------"_s,
          u"-----------------安卓  setTaskProcessingResultsAddress--------------------"_s,
          u"设备序列号:SIM8090000001"_s, u"  处理结果: true"_s, u"  任务编号: TASK-001"_s})
        EXPECT_TRUE(waitForEntry(entry)) << entry.toStdString();
    // The sample task creates a person under an ID of the simulator's choosing.
    const auto created = onSimulator([](simulator::Data& d) {
        QStringList found;
        for (const simulator::Person& p : d.persons) {
            // Leaves out the person made at the start, so the list holds only what the task added.
            // Comparing it with a single element also shows that the task created one person and
            // not more.
            if (p.id != u"10086")
                found << p.name + u' ' + p.idcardNum;
        }
        return found;
    });
    EXPECT_EQ(created, QStringList{u"张三 110101199001011234"_s});

    // The second heartbeat address points at the heartbeat and task server.
    ui->heartbeatPage().ui.deviceHeartBeat->setText(kHeartServer + u"/HeartBeat"_s);
    ui->heartbeatPage().ui.setDeviceHeartBeat2->click();
    // This heading differs from the one the callback receiver logged for the first heartbeat, so
    // the earlier line cannot satisfy the wait.
    EXPECT_TRUE(waitForEntry(u"-------------------安卓setDeviceHeartBeat---------------------------"_s));
    EXPECT_EQ(messageBoxes(), QStringList());
}

} // namespace
