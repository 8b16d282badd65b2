// The page "设备列表" in the real window: terminals found from what they push to both servers,
// their state in the log and the status bar on a clock the test holds, added by hand with bad
// addresses refused, made the window's target, their passwords in memory or a keyring in memory
// (never the desktop's) and never in a file, the kept list between runs, sheets in and out.
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "callbackTool/callbackReceiver.h"
#include "callbackTool/heartbeatServer.h"
#include "callbackTool/replyRules.h"
#include "fleetTool/deviceList.h"
#include "fleetTool/keyring.h"
#include "fleetTool/passwords.h"
#include "historyTool/historyModel.h"
#include "tests/faceTool/windowFixture.h"
#include "tests/support/freePort.h"
#include "tests/support/pushCases.h"

QT_BEGIN_NAMESPACE
// Texts in failures as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using namespace faceToolTest;
using namespace pushCases;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using fleetTool::DeviceList;

const std::vector<std::uint16_t> kFreePorts = testSupport::freePorts(2);
const char* const kTerminal = "127.0.0.36";

class DevicesTest : public WindowTest {
protected:
    DevicesTest() : WindowTest(kTerminal) {}

    static void SetUpTestSuite() { useShanghaiTime(); }

    void SetUp() override
    {
        WindowTest::SetUp();
        form->callbackReceiver().setPortForTests(kFreePorts[0]);
        form->heartbeatServer().setPortForTests(kFreePorts[1]);
        list().setClock([this] { return now; });
        form->log().flush();
        entries.clear();
    }

    faceTool::DevicesPage& page() { return form->devicesPage(); }
    faceTool::DevicesPage::Ui& ui() { return form->devicesPage().ui; }
    DeviceList& list() { return form->devicesPage().devices(); }
    QString cell(int row, int column) { return list().index(row, column).data().toString(); }
    QString status() { return form->ui.deviceStatus->text(); }
    void select(int row)
    {
        ui().deviceList->selectionModel()->clearSelection();
        ui().deviceList->selectRow(row);
    }
    // What the receivers handed on reaches the page's list.
    void settle()
    {
        EXPECT_TRUE(form->callbackReceiver().server().waitForIdle(10s));
        EXPECT_TRUE(form->heartbeatServer().server().waitForIdle(10s));
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        form->log().flush();
    }
    void beat(const QString& serial, const QString& address, std::chrono::steady_clock::time_point at)
    {
        callbackTool::Sighting s;
        s.serial = serial;
        s.address = address;
        s.kind = u"heartbeat"_s;
        s.heartbeat = true;
        s.at = at;
        s.wallTime = QDateTime::currentDateTime();
        page().inbox().put(s);
        QCoreApplication::processEvents();
        form->log().flush();
    }
    // The keyring in memory the page now uses; owned by the page.
    fleetTool::MemoryKeyring& memoryKeyring()
    {
        auto keyring = std::make_unique<fleetTool::MemoryKeyring>();
        fleetTool::MemoryKeyring& held = *keyring;
        page().useKeyring(std::move(keyring));
        return held;
    }

    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(1000h);
};

TEST_F(DevicesTest, PageAfterTheHistoryWithItsControls)
{
    ASSERT_EQ(form->ui.deviceCfg->count(), 7);
    EXPECT_EQ(form->ui.deviceCfg->tabText(6), u"设备列表"_s);
    EXPECT_EQ(form->ui.deviceCfg->widget(6), form->ui.devicePage);
    EXPECT_EQ(form->ui.devicePage->objectName(), u"devicePage"_s);
    for (const char* name : {"deviceAdd", "deviceEdit", "deviceRemove", "deviceKeep", "deviceUse",
                             "deviceImport", "deviceExport", "deviceBatch", "deviceCompare"})
        EXPECT_NE(form->findChild<QPushButton*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(form->findChild<QTableView*>(u"deviceList"_s), ui().deviceList);
    QStringList headers;
    for (int c = 0; c < list().columnCount(); ++c)
        headers << list().headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{u"名称"_s, u"地址"_s, u"序列号"_s, u"状态"_s, u"最后心跳"_s, u"人员数"_s,
                                    u"人脸数"_s, u"版本"_s, u"最近操作"_s}));
    EXPECT_EQ(status(), u"在线 0 / 共 0"_s);
    // No keyring given: the tick says why it cannot be used.
    EXPECT_FALSE(ui().deviceRemember->isEnabled());
    EXPECT_EQ(ui().deviceRemember->toolTip(), u"没有可用的密钥环"_s);
}

// Heartbeats, records and task requests on both ports find their terminals; only a heartbeat
// makes one online, and each change is one entry of the tool's own and the bar's count.
TEST_F(DevicesTest, TerminalsAreFoundFromTheirPushesOnBothPorts)
{
    // Pushes arrive on the real clock.
    list().setClock([] { return std::chrono::steady_clock::now(); });
    click(form->callbacksPage().ui.openCallbackListen);
    click(form->heartbeatPage().ui.openHeartModel);
    form->log().flush();
    entries.clear();
    roundTrip(kFreePorts[0], post("/IdentifyCallBack", recognition("STRANGERBABY", kForeignIp)));
    roundTrip(kFreePorts[1], post("/setTaskInterfaceAddress", json{{"deviceKey", "TASK1"}}));
    roundTrip(kFreePorts[1], http("GET", "/HeartBeat?deviceKey=BEAT9&ip=127.0.0.1&personCount=7&faceCount=6"
                                         "&version=2.0&time=1700000000456"));
    roundTrip(kFreePorts[0],
              post("/HeartBeat?deviceKey=BEAT8&personCount=1&time=1700000000456", json{{"time", kTime}}));
    // Nothing to find: a push its handler refused.
    roundTrip(kFreePorts[0], post("/IdentifyCallBack", json{{"deviceKey", "BAD1"}}));
    settle();

    QStringList serials;
    for (int row = 0; row < list().count(); ++row)
        serials << cell(row, DeviceList::Serial) + u' ' + cell(row, DeviceList::Name);
    ASSERT_EQ(list().count(), 4) << serials.join(u',').toStdString();
    serials.clear();
    for (int row = 0; row < list().count(); ++row) {
        serials << cell(row, DeviceList::Serial);
        EXPECT_TRUE(cell(row, DeviceList::Name).contains(u"自动发现"_s)) << row;
        EXPECT_TRUE(cell(row, DeviceList::Address).startsWith(u"127.0.0.1"_s)) << row;
    }
    serials.sort();
    EXPECT_EQ(serials, (QStringList{u"BEAT8"_s, u"BEAT9"_s, u"DK1"_s, u"TASK1"_s}));
    const int beat9 = list().rowOfSerial(u"BEAT9"_s);
    EXPECT_EQ(cell(beat9, DeviceList::StateColumn), u"在线"_s);
    EXPECT_EQ(cell(beat9, DeviceList::Persons), u"7"_s);
    EXPECT_EQ(cell(beat9, DeviceList::Version), u"2.0"_s);
    EXPECT_EQ(cell(list().rowOfSerial(u"DK1"_s), DeviceList::StateColumn), u"未知"_s);
    EXPECT_EQ(status(), u"在线 2 / 共 4"_s);
    EXPECT_TRUE(entries.contains(u"设备 BEAT9（127.0.0.1）在线"_s)) << entries.join(u'|').toStdString();
    EXPECT_TRUE(entries.contains(u"设备 BEAT8（127.0.0.1）在线"_s));
    EXPECT_FALSE(entries.join(u'|').contains(u"BAD1"_s));
}

// A heartbeat a reply rule answers (503 here) is still the terminal's: it stays 在线, and its row
// in the history names its serial.
TEST_F(DevicesTest, ARuleAnsweredHeartbeatKeepsTheTerminalOnline)
{
    list().setClock([] { return std::chrono::steady_clock::now(); });
    click(form->heartbeatPage().ui.openHeartModel);
    const std::string heartbeat =
        http("GET", "/HeartBeat?deviceKey=BEAT5&ip=127.0.0.1&personCount=7&faceCount=6&version=2.0"
                    "&time=1700000000456");
    roundTrip(kFreePorts[1], heartbeat);
    settle();
    ASSERT_EQ(list().count(), 1);
    callbackTool::ReplyRule rule;
    rule.port = 9999;
    rule.path = u"/HeartBeat"_s;
    rule.action = callbackTool::ReplyRule::Action::Status;
    rule.status = 503;
    rule.count = 3;
    rule.active = true;
    ASSERT_NE(form->replyRules().add(rule), 0);
    entries.clear();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(roundTrip(kFreePorts[1], heartbeat).substr(0, 12), "HTTP/1.1 503");
        settle();
    }
    // Each answered by the rule counted as a heartbeat: the state and its spacing follow them.
    EXPECT_EQ(list().device(0).recentBeats.size(), 4);
    EXPECT_EQ(cell(0, DeviceList::StateColumn), u"在线"_s);
    EXPECT_EQ(cell(0, DeviceList::Persons), u"7"_s);
    EXPECT_FALSE(entries.join(u'|').contains(u"离线"_s)) << entries.join(u'|').toStdString();
    // The history's rows of the ruled requests carry the serial.
    historyTool::HistoryModel& history = form->history();
    history.flush();
    int ruled = 0;
    for (int row = 0; row < history.rowCount(); ++row) {
        const historyTool::ExchangePtr x = history.at(row);
        if (!x->rule.isEmpty()) {
            ++ruled;
            EXPECT_EQ(x->serial, u"BEAT5"_s);
        }
    }
    EXPECT_EQ(ruled, 3);
}

// One serial pushed from two addresses: one row, kept where it was added, and one entry saying so.
TEST_F(DevicesTest, OneSerialFromTwoAddressesIsToldOnce)
{
    const auto t0 = now;
    for (int i = 0; i < 3; ++i) {
        beat(u"SIM8090000001"_s, u"127.0.0.1"_s, t0 + std::chrono::seconds(5 * i));
        beat(u"SIM8090000001"_s, u"127.0.0.2"_s, t0 + std::chrono::seconds(5 * i + 1));
    }
    ASSERT_EQ(list().count(), 1);
    EXPECT_EQ(cell(0, DeviceList::Address), u"127.0.0.1"_s);
    const QString note = u"序列号 SIM8090000001 同时来自 127.0.0.1 和 127.0.0.2"_s;
    EXPECT_EQ(entries.filter(u"同时来自"_s), QStringList{note});
    EXPECT_TRUE(cell(0, DeviceList::Name).endsWith(note));
}

// Online while a heartbeat came within three intervals and a second (the interval from the
// spacing of its heartbeats here), offline from then on, online again with the next one.
TEST_F(DevicesTest, StateFollowsTheHeartbeatsOnTheTestsClock)
{
    const auto t0 = now;
    for (int i = 0; i < 4; ++i)
        beat(u"S1"_s, u"127.0.0.36"_s, t0 + std::chrono::seconds(2 * i));
    now = t0 + 6s;
    EXPECT_EQ(list().interval(0), 2000ms);
    EXPECT_EQ(entries, QStringList{u"设备 S1（127.0.0.36）在线"_s});
    EXPECT_EQ(status(), u"在线 1 / 共 1"_s);

    now = t0 + 6s + 7s - 1ms; // the last beat + 3 × 2 s + 1 s, less a millisecond
    list().tick();
    form->log().flush();
    EXPECT_EQ(cell(0, DeviceList::StateColumn), u"在线"_s);
    now += 1ms;
    list().tick();
    form->log().flush();
    EXPECT_EQ(cell(0, DeviceList::StateColumn), u"离线"_s);
    EXPECT_EQ(status(), u"在线 0 / 共 1"_s);
    beat(u"S1"_s, u"127.0.0.36"_s, now + 30s);
    EXPECT_EQ(entries, (QStringList{u"设备 S1（127.0.0.36）在线"_s, u"设备 S1（127.0.0.36）离线"_s,
                                    u"设备 S1（127.0.0.36）在线"_s}));
    EXPECT_EQ(status(), u"在线 1 / 共 1"_s);
}

// A command the window sends to a listed terminal shows in its 最近操作; a heartbeat interval it
// sets is the one its state follows from then on.
TEST_F(DevicesTest, CommandsSentToAListedTerminalShowInItsRow)
{
    ui().deviceAddress->setText(QString::fromLatin1(kTerminal));
    click(ui().deviceAdd);
    beat(u"S1"_s, QString::fromLatin1(kTerminal), now);
    ASSERT_EQ(list().count(), 1);
    EXPECT_EQ(list().interval(0), 60000ms);
    markConnected();
    form->heartbeatPage().ui.intervalTwo->setText(u"5"_s);
    terminal->replyJson(R"({"success":true})");
    click(form->heartbeatPage().ui.setDeviceHeartBeat2);
    EXPECT_NE(terminal->waitForRequest().body.find("interval=5"), std::string::npos);
    EXPECT_EQ(list().interval(0), 5000ms);
    EXPECT_EQ(cell(0, DeviceList::LastAction), u"设置心跳模式的心跳回调：成功"_s);
    // Online until three of those intervals and a second have passed.
    now += 16s - 1ms;
    list().tick();
    EXPECT_EQ(cell(0, DeviceList::StateColumn), u"在线"_s);
    now += 1ms;
    list().tick();
    EXPECT_EQ(cell(0, DeviceList::StateColumn), u"离线"_s);

    terminal->replyJson(R"({"success":false,"msg":"密码错误"})");
    click(form->heartbeatPage().ui.setDeviceHeartBeat2);
    terminal->waitForRequest();
    EXPECT_EQ(cell(0, DeviceList::LastAction), u"设置心跳模式的心跳回调：失败"_s);
}

TEST_F(DevicesTest, AddedByHandWithBadAddressesRefusedThenMadeTheTarget)
{
    const struct {
        QString address;
        QString box;
    } refused[] = {
        {u"300.1.1.1"_s, u"不是有效的IPv4地址"_s},
        {u"http://127.0.0.1"_s, u""_s},
        {u""_s, u"地址是空的"_s},
        {u"127.0.0.1:8090"_s, u""_s},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.address.toStdString());
        dialogs().shown.clear();
        ui().deviceAddress->setText(r.address);
        click(ui().deviceAdd);
        ASSERT_EQ(dialogs().texts(u"info"_s).size(), 1);
        if (!r.box.isEmpty()) {
            EXPECT_EQ(dialogs().texts(u"info"_s)[0], r.box);
        }
    }
    EXPECT_EQ(list().count(), 0);

    ui().deviceName->setText(u"前门"_s);
    ui().deviceAddress->setText(QString::fromLatin1(kTerminal));
    ui().devicePass->setText(u"Secr3t"_s);
    click(ui().deviceAdd);
    ASSERT_EQ(list().count(), 1);
    EXPECT_EQ(cell(0, DeviceList::Name), u"前门"_s);
    EXPECT_EQ(cell(0, DeviceList::StateColumn), u"未知"_s);

    // Connected to another terminal: the new target is taken as if typed, without reconnecting.
    form->topGroup().ui.ip->setText(u"127.0.0.37"_s);
    form->topGroup().ui.oldPass->setText(u"1"_s);
    markConnected();
    form->session().setConnected(u"OTHER"_s);
    select(0);
    click(ui().deviceUse);
    EXPECT_EQ(form->topGroup().ui.ip->text(), QString::fromLatin1(kTerminal));
    EXPECT_EQ(form->topGroup().ui.oldPass->text(), u"Secr3t"_s);
    EXPECT_EQ(form->topGroup().ui.connect->text(), u"已连接"_s);
    EXPECT_EQ(form->ui.connectionStatus->text(), u"设备IP已更改：命令将发往 127.0.0.36"_s);

    // A terminal whose password is not known is asked for once; cancelled, nothing changes.
    ui().deviceName->setText(u"后门"_s);
    ui().deviceAddress->setText(u"127.0.0.38"_s);
    ui().devicePass->clear();
    click(ui().deviceAdd);
    select(list().rowOfAddress(u"127.0.0.38"_s));
    click(ui().deviceUse);
    ASSERT_EQ(dialogs().texts(u"askPassword"_s), QStringList{u"后门（127.0.0.38）的密码："_s});
    EXPECT_EQ(form->topGroup().ui.ip->text(), QString::fromLatin1(kTerminal));
    dialogs().passwordAnswers.push_back(u"B4ck"_s);
    click(ui().deviceUse);
    EXPECT_EQ(form->topGroup().ui.ip->text(), u"127.0.0.38"_s);
    EXPECT_EQ(form->topGroup().ui.oldPass->text(), u"B4ck"_s);
    // Known from now on: not asked again.
    select(0);
    click(ui().deviceUse);
    select(list().rowOfAddress(u"127.0.0.38"_s));
    click(ui().deviceUse);
    EXPECT_EQ(dialogs().texts(u"askPassword"_s).size(), 2);
    EXPECT_EQ(form->topGroup().ui.oldPass->text(), u"B4ck"_s);
}

TEST_F(DevicesTest, RememberedPasswordsLiveInTheKeyringOnlyAndLeaveWithTheTerminal)
{
    QTemporaryDir dir;
    const QString settingsFile = dir.filePath(u"settings.ini"_s);
    form->rememberSettingsIn(settingsFile);
    fleetTool::MemoryKeyring& keyring = memoryKeyring();
    EXPECT_TRUE(ui().deviceRemember->isEnabled());

    ui().deviceName->setText(u"前门"_s);
    ui().deviceAddress->setText(u"127.0.0.36"_s);
    ui().devicePass->setText(u"Secr3t-1"_s);
    ui().deviceRemember->setChecked(true);
    click(ui().deviceAdd);
    ASSERT_EQ(list().count(), 1);
    EXPECT_EQ(keyring.entries().values(), QStringList{u"Secr3t-1"_s});
    EXPECT_TRUE(page().passwords().remembered(u"127.0.0.36"_s));

    // Unticked: the entry goes, the password stays in memory.
    select(0);
    EXPECT_TRUE(ui().deviceRemember->isChecked());
    ui().deviceRemember->click();
    EXPECT_TRUE(keyring.entries().isEmpty());
    EXPECT_EQ(page().passwords().password(u"127.0.0.36"_s), u"Secr3t-1"_s);

    // Ticked again, then the terminal removed: the entry goes with it.
    ui().deviceRemember->click();
    EXPECT_EQ(keyring.entries().size(), 1);
    click(ui().deviceRemove);
    EXPECT_EQ(list().count(), 0);
    EXPECT_TRUE(keyring.entries().isEmpty());
    EXPECT_FALSE(page().passwords().password(u"127.0.0.36"_s));

    // In no file: the settings, the export.
    ui().deviceAddress->setText(u"127.0.0.36"_s);
    ui().devicePass->setText(u"Secr3t-2"_s);
    click(ui().deviceAdd);
    form->saveSettings();
    const QString exported = dir.filePath(u"devices.csv"_s);
    dialogs().saveAnswers.push_back(exported);
    click(ui().deviceExport);
    for (const QString& file : {settingsFile, exported}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        const QByteArray bytes = f.readAll();
        EXPECT_TRUE(bytes.contains("127.0.0.36")) << file.toStdString();
        EXPECT_FALSE(bytes.contains("Secr3t")) << file.toStdString();
    }

    // A keyring that does not answer: the tick is disabled with its reason.
    auto down = std::make_unique<fleetTool::MemoryKeyring>();
    down->setUnavailable(u"密钥环服务没有响应"_s);
    page().useKeyring(std::move(down));
    EXPECT_FALSE(ui().deviceRemember->isEnabled());
    EXPECT_EQ(ui().deviceRemember->toolTip(), u"密钥环服务没有响应"_s);
}

// The kept list (names, addresses, serials) comes back in the next run; a found terminal only
// once kept.
TEST_F(DevicesTest, KeptListIsRememberedBetweenRuns)
{
    QTemporaryDir dir;
    const QString settingsFile = dir.filePath(u"settings.ini"_s);
    form->rememberSettingsIn(settingsFile);
    ui().deviceName->setText(u"前门"_s);
    ui().deviceAddress->setText(u"127.0.0.36"_s);
    click(ui().deviceAdd);
    beat(u"FOUND1"_s, u"127.0.0.39"_s, now);
    beat(u"FOUND2"_s, u"127.0.0.40"_s, now);
    ASSERT_EQ(list().count(), 3);
    select(list().rowOfSerial(u"FOUND2"_s));
    click(ui().deviceKeep);
    form->saveSettings();

    faceTool::TForm1 next(std::make_unique<FakeDialogs>());
    next.rememberSettingsIn(settingsFile);
    DeviceList& again = next.devicesPage().devices();
    ASSERT_EQ(again.count(), 2);
    EXPECT_EQ(again.device(0).name, u"前门"_s);
    EXPECT_EQ(again.device(0).address, u"127.0.0.36"_s);
    EXPECT_EQ(again.device(1).serial, u"FOUND2"_s);
    EXPECT_EQ(again.device(1).address, u"127.0.0.40"_s);
    EXPECT_FALSE(again.device(1).found);
    EXPECT_EQ(again.rowOfSerial(u"FOUND1"_s), -1);
    EXPECT_EQ(next.ui.deviceStatus->text(), u"在线 0 / 共 2"_s);
}

TEST_F(DevicesTest, SheetsInAndOut)
{
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    // A bad line: the file and the line named, nothing imported.
    const QString bad = write(u"bad.csv"_s, "名称,地址\n大厅,127.0.0.41\n侧门,300.0.0.1\n");
    dialogs().fileAnswers.push_back(bad);
    click(ui().deviceImport);
    ASSERT_EQ(dialogs().texts(u"info"_s).size(), 1);
    EXPECT_EQ(dialogs().texts(u"info"_s)[0], bad + u" 第3行: 地址“300.0.0.1”不是有效的IPv4地址"_s);
    EXPECT_EQ(list().count(), 0);
    // No passwords in a sheet.
    dialogs().fileAnswers.push_back(write(u"pass.csv"_s, "名称,地址,密码\n大厅,127.0.0.41,1\n"));
    click(ui().deviceImport);
    EXPECT_EQ(list().count(), 0);
    EXPECT_TRUE(dialogs().texts(u"info"_s).last().contains(u"密码"_s));

    dialogs().fileAnswers.push_back(write(u"good.csv"_s, "名称,地址\n大厅,127.0.0.41\n\"侧门, 东\",::1\n"));
    click(ui().deviceImport);
    ASSERT_EQ(list().count(), 2);
    EXPECT_EQ(cell(1, DeviceList::Name), u"侧门, 东"_s);
    EXPECT_EQ(cell(1, DeviceList::Address), u"::1"_s);

    const QString out = dir.filePath(u"out.csv"_s);
    dialogs().saveAnswers.push_back(out);
    click(ui().deviceExport);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(),
              QByteArray("\xEF\xBB\xBF名称,地址,序列号,状态,最后心跳,人员数,人脸数,版本,最近操作\r\n"
                         "大厅,127.0.0.41,,未知,,,,,\r\n"
                         "\"侧门, 东\",::1,,未知,,,,,\r\n"));
    EXPECT_EQ(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
}

} // namespace
