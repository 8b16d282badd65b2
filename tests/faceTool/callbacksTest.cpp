// Callback addresses and the two servers (8888, 9999) through the real window: buttons and keys
// for the settings, starting and stopping, what a record shows on the page, the memos and
// switches as the window hands them on, closing the window under load. Raw HTTP over loopback,
// exact reply bytes and exact log entries; each path's replies and log blocks are tested without
// the window in tests/callbackTool. The person lookup goes to the fake terminal on
// 127.0.0.14:8090.
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHash>
#include <QHostAddress>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "callbackTool/callbackReceiver.h"
#include "callbackTool/defaultReplies.h"
#include "callbackTool/heartbeatServer.h"
#include "callbackTool/recognitionDisplay.h"
#include "faceTool/imageBox.h"
#include "faceTool/pcLanAddress.h"
#include "httpTool/server.h"
#include "tests/faceTool/windowFixture.h"
#include "tests/support/freePort.h"
#include "tests/support/pushCases.h"
#include "tests/support/rawClient.h"

namespace faceToolTest {
namespace {

using namespace pushCases;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Icon = faceTool::Dialogs::Icon;

// The window's servers listen on ports free in this run, not on the tool's own 8888 and 9999,
// so that the tests pass while the tool is open.
const std::vector<std::uint16_t> kFreePorts = testSupport::freePorts(2);
// Namespace-scope variables of one source file are initialised in the order they are written, so
// kFreePorts has to stay above these two constants that index into it.
const quint16 kReceiverPort = kFreePorts[0];
const quint16 kHeartPort = kFreePorts[1];
// Serves two purposes: the fake terminal listens on this address, and a record whose "ip" equals
// it counts as coming from the connected terminal, which is what triggers a person lookup. Records
// with kForeignIp bring none.
const char* const kTerminal = "127.0.0.14";

// Fixture that drives the real window: a test clicks or types, reads the outcome from `entries`
// (the log), `dialogs()` (the boxes) and `terminal` (the requests that reached the fake device),
// and plays the device itself by sending raw HTTP to the window's servers. Tests that talk to a
// server start it first and call settle() before looking at the log or the labels.
class CallbacksTest : public WindowTest {
protected:
    CallbacksTest() : WindowTest(kTerminal) {}

    // Runs once, before the suite's first window is built, because the expected time texts are
    // written out in one fixed time zone and must not depend on the machine's own.
    static void SetUpTestSuite() { useShanghaiTime(); }

    // The order matters: the base builds the window, the addresses it starts with are copied, and
    // then they are overwritten. ControlsStartWithTheirDefaults compares the copies, since the
    // boxes themselves no longer hold the start values by then.
    void SetUp() override
    {
        WindowTest::SetUp();
        for (QLineEdit* box : addressBoxes())
            initialAddresses << box->text();
        // The tool never contacts these addresses, but nothing here may point off the machine.
        const QStringList loopback{
            QStringLiteral("http://127.0.0.1:8888/HeartBeat"),
            QStringLiteral("http://127.0.0.1:8888/IdentifyCallBack"),
            QStringLiteral("http://127.0.0.1:8888/ImgRegCallBack"),
            QStringLiteral("http://127.0.0.1:8888/eventCallBack"),
            QStringLiteral("http://127.0.0.1:8888/QRCodeCallback"),
            QStringLiteral("http://127.0.0.1:9999/HeartBeat"),
            QStringLiteral("http://127.0.0.1:9999/setTaskInterfaceAddress"),
            QStringLiteral("http://127.0.0.1:9999/setTaskProcessingResultsAddress"),
        };
        // Pairs the two lists by index, so `loopback` has to keep the order and the length of
        // addressBoxes(): five addresses on the callbacks page, then three on the heartbeat page.
        // A shorter box list would be indexed past its end, and a longer one would leave a box on
        // its start address.
        for (int i = 0; i < loopback.size(); ++i)
            addressBoxes()[i]->setText(loopback[i]);
        // This password is the "pass=1" in the request bodies and the lookup targets expected
        // below.
        form->topGroup().ui.oldPass->setText(QStringLiteral("1"));
        // Both ports are replaced before a test can press a start button. The addresses typed
        // above still say 8888 and 9999; they are plain text sent to the terminal and have no
        // bearing on where the servers listen.
        form->callbackReceiver().setPortForTests(kReceiverPort);
        form->heartbeatServer().setPortForTests(kHeartPort);
    }

    // The order is a contract with the loopback list in SetUp() and with the expected list in
    // ControlsStartWithTheirDefaults, both of which match the boxes by position.
    QList<QLineEdit*> addressBoxes() const
    {
        const faceTool::TForm1& ui = *form;
        return {ui.callbacksPage().ui.heartBeat,
                ui.callbacksPage().ui.IdentifyCallBack,
                ui.callbacksPage().ui.ImgRegCallBack,
                ui.callbacksPage().ui.eventCallBack,
                ui.callbacksPage().ui.QRCodeCallback,
                ui.heartbeatPage().ui.deviceHeartBeat,
                ui.heartbeatPage().ui.TaskInterfaceAddress,
                ui.heartbeatPage().ui.taskProcessingResultsAddress};
    }

    httpTool::HttpServer& receiver() { return form->callbackReceiver().server(); }
    httpTool::HttpServer& heartServer() { return form->heartbeatServer().server(); }

    // Compares the whole log, so `entries` must be empty on entry, and leaves it empty so that a
    // test sees just what follows the start. A failed ASSERT here returns from this helper alone;
    // the calling test still goes on.
    void startReceiver()
    {
        click(form->callbacksPage().ui.openCallbackListen);
        ASSERT_EQ(entries, QStringList{QStringLiteral("服务启动成功！")});
        entries.clear();
    }
    // Works like startReceiver() for the other server. Both log the same text, so calling one
    // after the other relies on the first having cleared `entries`.
    void startHeartServer()
    {
        click(form->heartbeatPage().ui.openHeartModel);
        ASSERT_EQ(entries, QStringList{QStringLiteral("服务启动成功！")});
        entries.clear();
    }

    // Delivers what the connection threads have handed on to the window: the terminal has its
    // reply before the handling ends, so the servers are waited for, then the photo's decoding
    // on the display's own thread; the log's next batch is not waited for.
    void settle()
    {
        // The servers come before the display, because a connection thread still at work may yet
        // hand it a photo; in the reverse order the display could look idle too early. Running
        // past ten seconds fails the test but does not end it.
        EXPECT_TRUE(receiver().waitForIdle(std::chrono::seconds(10)));
        EXPECT_TRUE(heartServer().waitForIdle(std::chrono::seconds(10)));
        EXPECT_TRUE(form->recognitionDisplay().waitUntilIdle(std::chrono::seconds(10)));
        // The worker threads leave their results in this thread's event queue, and the labels
        // change once those events run. Repeating the call leaves room for work that one delivery
        // queues in turn.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        // Log entries are gathered into batches. Without the flush the last ones could still be
        // held back when a test compares `entries`.
        form->log().flush();
    }
    // For entries posted while the window is not waiting on one exchange (floods).
    void waitForEntries(qsizetype count)
    {
        QElapsedTimer guard;
        guard.start();
        while (entries.size() < count && guard.elapsed() < 120'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        settle();
    }

public:
    // Public, unlike the other helpers, because floodThen() is a free function and calls it from
    // outside the class.
    void startBoth()
    {
        startReceiver();
        startHeartServer();
    }

protected:
    // Gives ID, name and time in that order; the expected lists below, and the index 1 used for
    // the name, depend on it.
    QStringList labels() const
    {
        return {form->callbacksPage().ui.idLB->text(), form->callbacksPage().ui.nameLB->text(),
                form->callbacksPage().ui.timeLB->text()};
    }
    // Measures the picture held by the box, not the box on the screen. An empty picture gives 0 x
    // 0.
    QSize photoSize() const { return form->callbacksPage().ui.identifyImg->picture().size(); }

    // The eight address texts as the window first showed them, in the order of addressBoxes().
    QStringList initialAddresses;
};

// ---- start-up state and layout

TEST_F(CallbacksTest, ControlsStartWithTheirDefaults)
{
    const faceTool::TForm1& ui = *form;
    // The expected addresses are built from the machine's own LAN address, so the test holds on
    // whatever machine runs it.
    const QString pc = QStringLiteral("http://") + faceTool::pcLanAddress();
    EXPECT_EQ(
        initialAddresses,
        (QStringList{pc + QStringLiteral(":8888/HeartBeat"), pc + QStringLiteral(":8888/IdentifyCallBack"),
                     pc + QStringLiteral(":8888/ImgRegCallBack"), pc + QStringLiteral(":8888/eventCallBack"),
                     pc + QStringLiteral(":8888/QRCodeCallback"), pc + QStringLiteral(":9999/HeartBeat"),
                     pc + QStringLiteral(":9999/setTaskInterfaceAddress"),
                     pc + QStringLiteral(":9999/setTaskProcessingResultsAddress")}));
    const QHostAddress address(faceTool::pcLanAddress());
    EXPECT_EQ(address.protocol(), QAbstractSocket::IPv4Protocol);
    EXPECT_FALSE(address.isLoopback());

    EXPECT_EQ(ui.callbacksPage().ui.callBackInterval->text(), QStringLiteral("60"));
    EXPECT_EQ(ui.heartbeatPage().ui.intervalTwo->text(), QStringLiteral("60"));
    EXPECT_EQ(ui.callbacksPage().ui.callBackInterval->width(), 32);
    EXPECT_TRUE(ui.callbacksPage().ui.IdentityBase64->isChecked());
    EXPECT_TRUE(ui.callbacksPage().ui.faceRegBase64->isChecked());
    EXPECT_EQ(ui.callbacksPage().ui.IdentityBase64->text(), QStringLiteral("开启Base64"));
    EXPECT_FALSE(ui.heartbeatPage().ui.startHeartBeat->isChecked());
    EXPECT_FALSE(ui.heartbeatPage().ui.goOn->isChecked());
    EXPECT_EQ(ui.heartbeatPage().ui.startHeartBeat->text(), QStringLiteral("开始任务"));
    EXPECT_EQ(ui.heartbeatPage().ui.goOn->text(), QStringLiteral("是否连续执行"));
    EXPECT_EQ(ui.heartbeatPage().ui.heartBeatMemo->toPlainText(), QStringLiteral("{\"result\": true}"));
    EXPECT_EQ(ui.heartbeatPage().ui.processingResultsAddressMemo->toPlainText(),
              QStringLiteral("{\"result\": true}"));
    EXPECT_EQ(ui.heartbeatPage().ui.interfaceAddressMemo->toPlainText().count(u'\n'), 4); // five lines
    EXPECT_EQ(ui.callbacksPage().ui.openCallbackListen->text(), QStringLiteral("服务开启"));
    EXPECT_EQ(ui.heartbeatPage().ui.closeHeartModel->text(), QStringLiteral("服务关闭"));
    EXPECT_EQ(ui.callbacksPage().ui.getEventUrl->text(), QStringLiteral("回调地址查询"));

    const QList<std::pair<QLabel*, QString>> captions{
        {ui.callbacksPage().ui.idL, QStringLiteral("ID  ：")},
        {ui.callbacksPage().ui.nameL, QStringLiteral("姓名 ：")},
        {ui.callbacksPage().ui.timeL, QStringLiteral("时间 ：")}};
    for (const auto& [label, text] : captions) {
        EXPECT_EQ(label->text(), text);
        EXPECT_TRUE(label->font().bold());
    }
    EXPECT_EQ(labels(), QStringList(3, QString()));
    EXPECT_EQ(photoSize(), QSize(512, 512)); // the placeholder

    // The casts give the braced list one common element type, which the loop needs because the
    // widgets are of different classes. One widget of several kinds is checked for sitting inside
    // the group box, directly or deeper down.
    for (QWidget* w : {static_cast<QWidget*>(ui.callbacksPage().ui.heartBeat),
                       static_cast<QWidget*>(ui.callbacksPage().ui.getEventUrl),
                       static_cast<QWidget*>(ui.callbacksPage().ui.identifyImg),
                       static_cast<QWidget*>(ui.callbacksPage().ui.timeLB)})
        EXPECT_TRUE(ui.callbacksPage().ui.callbackGroup->isAncestorOf(w)) << w->objectName().toStdString();
    for (QWidget* w : {static_cast<QWidget*>(ui.heartbeatPage().ui.deviceHeartBeat),
                       static_cast<QWidget*>(ui.heartbeatPage().ui.interfaceAddressMemo),
                       static_cast<QWidget*>(ui.heartbeatPage().ui.goOn),
                       static_cast<QWidget*>(ui.heartbeatPage().ui.openHeartModel)})
        EXPECT_TRUE(ui.heartbeatPage().ui.heartGroup->isAncestorOf(w)) << w->objectName().toStdString();
    // Building the window binds no port; listening begins with the start buttons.
    EXPECT_FALSE(receiver().listening());
    EXPECT_FALSE(heartServer().listening());
}

// The command-line receiver answers as a fresh window does: its replies are the window's
// first-start memos (as they go on the wire) and switches.
TEST_F(CallbacksTest, DefaultRepliesAreTheWindowsFirstStartValues)
{
    const faceTool::TForm1& ui = *form;
    // The text box separates lines with a bare LF, while replies go out with CR LF, so the
    // window's text is converted before it is compared with the defaults.
    const auto wire = [](const QPlainTextEdit* memo) {
        return memo->toPlainText().replace(u'\n', QStringLiteral("\r\n"));
    };
    const callbackTool::ReceiverSettings replies = callbackTool::defaultReplies();
    EXPECT_EQ(replies.heartBeatMemo, wire(ui.heartbeatPage().ui.heartBeatMemo));
    EXPECT_EQ(replies.interfaceAddressMemo, wire(ui.heartbeatPage().ui.interfaceAddressMemo));
    EXPECT_EQ(replies.processingResultsAddressMemo, wire(ui.heartbeatPage().ui.processingResultsAddressMemo));
    EXPECT_EQ(replies.startHeartBeat, ui.heartbeatPage().ui.startHeartBeat->isChecked());
    EXPECT_EQ(replies.goOn, ui.heartbeatPage().ui.goOn->isChecked());
    EXPECT_TRUE(replies.ip.isEmpty());
    EXPECT_TRUE(replies.oldPass.isEmpty());
}

// ---- callback address settings

TEST_F(CallbacksTest, SettingsPostTheirLinesWithoutGuard)
{
    using Member = QPushButton* (*)(const faceTool::TForm1&);
    // One click and its whole effect: the request line and body the terminal must receive, the
    // reply it gives, and the single log entry that results. Buttons are found through functions
    // that take the form, and the leading + turns each captureless lambda into the plain function
    // pointer that `Member` names.
    struct Case {
        const char* name;
        Member button;
        // Changes the window just before the click. Nothing is undone afterwards, so a change
        // carries over to the rows below it and the order of the rows matters.
        std::function<void(faceTool::TForm1&)> prepare;
        std::string target, body, reply;
        QString entry;
    };
    const auto none = [](faceTool::TForm1&) {};
    // The log entry is the reply plus a line end that depends on the button: LF for most, CR for
    // the registration photo. An empty reply still gives "\n" for the heartbeat, QR code and
    // result address, but an empty entry for the registration photo and the event. The Base64 box
    // is sent as 2 when checked and 1 when not.
    const Case cases[] = {
        {"heartbeat", +[](const faceTool::TForm1& f) { return f.callbacksPage().ui.setDeviceHeartBeat; },
         none, "/setDeviceHeartBeat", "pass=1&url=http://127.0.0.1:8888/HeartBeat&interval=60", "ok",
         QStringLiteral("ok\n")},
        {"heartbeat, interval text as typed",
         +[](const faceTool::TForm1& f) { return f.callbacksPage().ui.setDeviceHeartBeat; },
         [](faceTool::TForm1& ui) {
             ui.callbacksPage().ui.callBackInterval->setText(QStringLiteral("0030"));
         },
         "/setDeviceHeartBeat", "pass=1&url=http://127.0.0.1:8888/HeartBeat&interval=0030", "",
         QStringLiteral("\n")},
        {"second heartbeat",
         +[](const faceTool::TForm1& f) { return f.heartbeatPage().ui.setDeviceHeartBeat2; },
         [](faceTool::TForm1& ui) { ui.heartbeatPage().ui.intervalTwo->setText(QStringLiteral("3600")); },
         "/setDeviceHeartBeat", "pass=1&url=http://127.0.0.1:9999/HeartBeat&interval=3600", "ok",
         QStringLiteral("ok\n")},
        {"recognition, Base64 on",
         +[](const faceTool::TForm1& f) { return f.callbacksPage().ui.setIdentifyCallBack; }, none,
         "/setIdentifyCallBack", "pass=1&callbackUrl=http://127.0.0.1:8888/IdentifyCallBack&base64Enable=2",
         "ok", QStringLiteral("ok\n")},
        {"recognition, Base64 off",
         +[](const faceTool::TForm1& f) { return f.callbacksPage().ui.setIdentifyCallBack; },
         [](faceTool::TForm1& ui) { ui.callbacksPage().ui.IdentityBase64->setChecked(false); },
         "/setIdentifyCallBack", "pass=1&callbackUrl=http://127.0.0.1:8888/IdentifyCallBack&base64Enable=1",
         "ok", QStringLiteral("ok\n")},
        // Its own box only: the recognition box above stays unchecked meanwhile.
        {"registration photo",
         +[](const faceTool::TForm1& f) { return f.callbacksPage().ui.setImgRegCallBack; }, none,
         "/setImgRegCallBack", "pass=1&url=http://127.0.0.1:8888/ImgRegCallBack&base64Enable=2", "ok",
         QStringLiteral("ok\r")},
        {"registration photo, Base64 off, empty reply",
         +[](const faceTool::TForm1& f) { return f.callbacksPage().ui.setImgRegCallBack; },
         [](faceTool::TForm1& ui) { ui.callbacksPage().ui.faceRegBase64->setChecked(false); },
         "/setImgRegCallBack", "pass=1&url=http://127.0.0.1:8888/ImgRegCallBack&base64Enable=1", "",
         QString()},
        {"event", +[](const faceTool::TForm1& f) { return f.callbacksPage().ui.setEventCallBack; }, none,
         "/device/eventCallBack", "pass=1&url=http://127.0.0.1:8888/eventCallBack", "ok",
         QStringLiteral("ok\n")},
        {"event, empty reply",
         +[](const faceTool::TForm1& f) { return f.callbacksPage().ui.setEventCallBack; }, none,
         "/device/eventCallBack", "pass=1&url=http://127.0.0.1:8888/eventCallBack", "", QString()},
        {"QR code", +[](const faceTool::TForm1& f) { return f.callbacksPage().ui.setQRCodeCallback; }, none,
         "/device/setQRCodeCallback", "pass=1&url=http://127.0.0.1:8888/QRCodeCallback", "",
         QStringLiteral("\n")},
        {"task address",
         +[](const faceTool::TForm1& f) { return f.heartbeatPage().ui.setTaskInterfaceAddress; }, none,
         "/setTaskInterfaceAddress", "pass=1&url=http://127.0.0.1:9999/setTaskInterfaceAddress", "ok",
         QStringLiteral("ok\n")},
        {"result address",
         +[](const faceTool::TForm1& f) { return f.heartbeatPage().ui.setTaskProcessingResultsAddress; },
         none, "/setTaskProcessingResultsAddress",
         "pass=1&url=http://127.0.0.1:9999/setTaskProcessingResultsAddress", "", QStringLiteral("\n")},
    };
    // Establishes the point of the test: the window does not count as connected, and yet the
    // clicks below send their requests. The address query, by contrast, is stopped in that state.
    ASSERT_NE(form->topGroup().ui.connect->text(), QStringLiteral("已连接"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entries.clear();
        c.prepare(*form);
        // Has to be in place before the click, since the click is what sends the request.
        terminal->replyJson(c.reply);
        click(c.button(*form));
        const auto request = terminal->waitForRequest();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.body, c.body);
        // A list holding one empty string differs from an empty list: where `entry` is empty, the
        // click must still have logged exactly one entry.
        EXPECT_EQ(entries, QStringList{c.entry});
    }
    EXPECT_TRUE(dialogs().shown.empty());
}

// Uses real key events, because the filter judges the text after each keystroke. Setting the text
// in one go would skip the steps in between.
TEST_F(CallbacksTest, IntervalFilterOnTyping)
{
    struct Case {
        const char* name;
        QString typed;
        int moveLeft; // then this many caret steps left and `inserted` typed there
        QString inserted;
        QString text;
        QStringList confirms; // "提示" boxes with the information icon
        QStringList errors;
    };
    // Typing 3601 passes through 3, 36 and 360; the fourth digit exceeds 3600, so the box appears
    // and that digit is taken back, leaving 360. In the last case the caret sits between the two
    // sixes of 66, so "a" gives 6a6: the last character is a digit and passes, then converting the
    // whole text fails and the text stays as it is.
    const Case cases[] = {
        {"over 3600",
         QStringLiteral("3601"),
         0,
         {},
         QStringLiteral("360"),
         {QStringLiteral("请输入1-3600整数")},
         {}},
        {"letter", QStringLiteral("6a"), 0, {}, QStringLiteral("6"), {QStringLiteral("请输入数字")}, {}},
        {"zero passes", QStringLiteral("0"), 0, {}, QStringLiteral("0"), {}, {}},
        {"3600 passes", QStringLiteral("3600"), 0, {}, QStringLiteral("3600"), {}, {}},
        // Only the last character is judged; the whole is then no number.
        {"letter in the middle",
         QStringLiteral("66"),
         1,
         QStringLiteral("a"),
         QStringLiteral("6a6"),
         {},
         {QStringLiteral("'6a6' is not a valid integer value")}},
    };
    // Both interval boxes go through the same cases, and the one not being typed into has to keep
    // its text, which shows that each filter works on its own box.
    for (QLineEdit* box : {form->callbacksPage().ui.callBackInterval, form->heartbeatPage().ui.intervalTwo}) {
        QLineEdit* other = box == form->callbacksPage().ui.callBackInterval
                               ? form->heartbeatPage().ui.intervalTwo
                               : form->callbacksPage().ui.callBackInterval;
        for (const Case& c : cases) {
            SCOPED_TRACE(box->objectName().toStdString() + ": " + c.name);
            // The box is emptied before the recorded dialogs are cleared, so that anything the
            // emptying might bring up is not counted for the case.
            box->clear();
            dialogs().shown.clear();
            const QString otherText = other->text();
            QTest::keyClicks(box, c.typed);
            for (int i = 0; i < c.moveLeft; ++i)
                QTest::keyClick(box, Qt::Key_Left);
            QTest::keyClicks(box, c.inserted);
            EXPECT_EQ(box->text(), c.text);
            // After a rejected character the caret must be back at the end, or the next digit
            // would land in the wrong place. The conversion error is left out because there the
            // caret stands in the middle of the text.
            if (c.errors.isEmpty()) {
                EXPECT_EQ(box->cursorPosition(), box->text().size());
            }
            EXPECT_EQ(dialogs().texts(QStringLiteral("confirm")), c.confirms);
            EXPECT_EQ(dialogs().texts(QStringLiteral("error")), c.errors);
            for (const auto& shown : dialogs().shown) {
                if (shown.kind == QStringLiteral("confirm")) {
                    EXPECT_EQ(shown.caption, QStringLiteral("提示"));
                    EXPECT_EQ(shown.icon, Icon::Information);
                }
            }
            EXPECT_EQ(other->text(), otherText);
        }
    }
    // Typing alone sends nothing, whatever the text; sending is left to the set buttons.
    EXPECT_TRUE(terminal->requests().empty());
}

// Covers what the typing filter lets through. A lone 0 is accepted while typing, so the range has
// to be checked again on the click, and nothing may reach the terminal when that check fails.
TEST_F(CallbacksTest, IntervalCheckedBeforeSending)
{
    // A row fills one of the two texts. 0 and -5 are integers outside 1 to 3600 and get the range
    // box; an empty text and 6a6 are no integers at all and get the conversion error.
    struct Case {
        QString interval;
        QString info;  // range box
        QString error; // conversion error
    };
    const Case cases[] = {
        {QStringLiteral("0"), QStringLiteral("心跳间隔时间错误,请输入1-3600整数"), {}},
        {QStringLiteral("-5"), QStringLiteral("心跳间隔时间错误,请输入1-3600整数"), {}},
        {QString(), {}, QStringLiteral("'' is not a valid integer value")},
        {QStringLiteral("6a6"), {}, QStringLiteral("'6a6' is not a valid integer value")},
    };
    const std::pair<QLineEdit*, QPushButton*> rows[] = {
        {form->callbacksPage().ui.callBackInterval, form->callbacksPage().ui.setDeviceHeartBeat},
        {form->heartbeatPage().ui.intervalTwo, form->heartbeatPage().ui.setDeviceHeartBeat2}};
    // A reply is ready even though no request is expected, so one sent by mistake would complete
    // and be caught by the request check at the end.
    terminal->replyJson("ok");
    for (const auto& [box, button] : rows) {
        for (const Case& c : cases) {
            SCOPED_TRACE(box->objectName().toStdString() + " '" + c.interval.toStdString() + "'");
            box->setText(c.interval);
            // Cleared after the text is set, so that the boxes compared below come from the click
            // alone.
            dialogs().shown.clear();
            click(button);
            EXPECT_EQ(dialogs().texts(QStringLiteral("info")),
                      c.info.isEmpty() ? QStringList() : QStringList{c.info});
            EXPECT_EQ(dialogs().texts(QStringLiteral("error")),
                      c.error.isEmpty() ? QStringList() : QStringList{c.error});
        }
    }
    EXPECT_TRUE(terminal->requests().empty());
    // A refused interval is reported by a box and leaves no trace in the log.
    EXPECT_TRUE(entries.isEmpty());
}

TEST_F(CallbacksTest, AddressQuery)
{
    // The "other" member stands for a field the window does not know; it must not appear among the
    // log lines.
    const json addresses{{"heartBeatCallback", "http://h"}, {"identifyCallback", "http://i"},
                         {"imgRegCallback", "http://r"},    {"eventCallback", "http://e"},
                         {"QRCodeCallback", "http://q"},    {"other", "x"}};
    const QStringList five{QStringLiteral("心跳回调:  http://h\n"), QStringLiteral("识别回调:  http://i\n"),
                           QStringLiteral("注册回调:  http://r\n"), QStringLiteral("事件回调:  http://e\n"),
                           QStringLiteral("二维码回调:  http://q\n")};
    struct Case {
        const char* name;
        std::string reply;
        QStringList entries;
        QString errorMentions; // empty: no error box
    };
    // The five addresses are logged one at a time in a fixed order, and the first missing member
    // stops the rest. With just two members present, two lines are logged, the error names
    // imgRegCallback and the closing success line is absent. Where there is no usable data the
    // error names the first member, heartBeatCallback. A reply of blanks counts as empty, and
    // "data" may be an object or a string holding one.
    const Case cases[] = {
        {"data as object",
         json{{"success", true}, {"data", addresses}}.dump(),
         five + QStringList{QStringLiteral("查询成功\n")},
         {}},
        {"data as string",
         json{{"data", addresses.dump()}}.dump(),
         five + QStringList{QStringLiteral("查询成功\n")},
         {}},
        {"empty reply", "  ", {QStringLiteral("查询失败: 设备无返回数据\n")}, {}},
        {"null member and a missing one",
         json{{"data", {{"heartBeatCallback", nullptr}, {"identifyCallback", 5}}}}.dump(),
         {QStringLiteral("心跳回调:  null\n"), QStringLiteral("识别回调:  5\n")},
         QStringLiteral("imgRegCallback")},
        {"not JSON", "<html>", {}, QStringLiteral("heartBeatCallback")},
        {"no data", R"({"success":false,"msg":"密码错误"})", {}, QStringLiteral("heartBeatCallback")},
    };
    // This button, unlike the set buttons, works only while the window counts as connected;
    // without this line the cases would end at the guard's box.
    markConnected();
    // The blank shows how the password travels in this request: it appears in the target as typed,
    // "pass=a b", whereas the person lookup percent-encodes the ID it sends.
    form->topGroup().ui.oldPass->setText(QStringLiteral("a b"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entries.clear();
        dialogs().shown.clear();
        terminal->replyJson(c.reply);
        click(form->callbacksPage().ui.getEventUrl);
        const auto request = terminal->waitForRequest();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/device/callback?pass=a b");
        EXPECT_EQ(entries, c.entries);
        const QStringList errors = dialogs().texts(QStringLiteral("error"));
        if (c.errorMentions.isEmpty()) {
            EXPECT_TRUE(errors.isEmpty());
        } else {
            // An ASSERT, because the next line reads errors[0], which must not happen on an empty
            // list.
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].contains(c.errorMentions)) << errors[0].toStdString();
        }
    }
    // Not connected: the guard's box and nothing else.
    form->topGroup().ui.connect->setText(QStringLiteral("连接设备"));
    entries.clear();
    dialogs().shown.clear();
    click(form->callbacksPage().ui.getEventUrl);
    EXPECT_EQ(dialogs().texts(QStringLiteral("info")), QStringList{QStringLiteral("请先连接设备\n")});
    EXPECT_TRUE(entries.isEmpty());
    // The terminal keeps its past requests, so a total equal to the number of cases proves that
    // the click made while not connected sent nothing.
    EXPECT_EQ(terminal->requests().size(), std::size(cases));
}

// ---- starting and stopping the servers

// The tool's own window (not the tests' ports) listens on 8888 and 9999; nothing is bound here.
TEST(CallbackPorts, TheToolListensOn8888And9999)
{
    // Built without the fixture, whose SetUp() would already have replaced the ports. The fake
    // dialogs keep real boxes from opening during the test.
    faceTool::TForm1 tool(std::make_unique<FakeDialogs>());
    EXPECT_EQ(tool.callbackReceiver().port(), 8888);
    EXPECT_EQ(tool.heartbeatServer().port(), 9999);
    EXPECT_FALSE(tool.callbackReceiver().server().listening());
    EXPECT_FALSE(tool.heartbeatServer().server().listening());
}

// Takes each server through the same sequence: stop while stopped, start, start again, stop, then
// a start while a foreign socket holds the port, and a start once it is free again.
TEST_F(CallbacksTest, StartStopAndPortTaken)
{
    // `again` is the answer to a second click on the start button; it is the one log text that
    // differs between the two servers.
    struct Case {
        QPushButton* open;
        QPushButton* close;
        quint16 port;
        QString again;
    };
    const Case cases[] = {
        {form->callbacksPage().ui.openCallbackListen, form->callbacksPage().ui.closeCallbackListen,
         kReceiverPort, QStringLiteral("请不要重复开启········")},
        {form->heartbeatPage().ui.openHeartModel, form->heartbeatPage().ui.closeHeartModel, kHeartPort,
         QStringLiteral("请不要重复开启··傻么")},
    };
    const QString started = QStringLiteral("服务启动成功！");
    const QString stopped = QStringLiteral("心跳服务已停止~~");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        entries.clear();
        click(c.close); // stopping a stopped server still says so
        click(c.open);
        click(c.open);
        // Connecting after the second start click shows that the refused start left the running
        // server alone.
        EXPECT_TRUE(RawClient(c.port).connected());
        click(c.close);
        EXPECT_FALSE(RawClient(c.port).connected());
        // Four clicks, four entries, in the order of the clicks: stop, start, refused start, stop.
        EXPECT_EQ(entries, (QStringList{stopped, started, c.again, stopped}));

        // Someone else holds the port.
        const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1; // past connections of our own server may linger in TIME_WAIT
        ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(c.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Must succeed for the rest to mean anything: without the foreign listener the next start
        // would simply work. It also shows that the stop above really gave up the port.
        ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << errno;
        ASSERT_EQ(::listen(holder, 1), 0);
        entries.clear();
        // This start must fail. The holder is then closed and the same button pressed again with
        // no stop in between, which shows that a failed start does not leave the server marked as
        // running.
        click(c.open);
        ::close(holder);
        click(c.open);
        click(c.close);
        EXPECT_EQ(entries, (QStringList{QStringLiteral("启动失败！"), started, stopped}));
    }
}

// ---- the callback receiver

TEST_F(CallbacksTest, RecognitionShowsPhotoAndLabels)
{
    // The picture expected after a step. Kept means the one from the step before, Empty a box with
    // no picture; the two sizes, 8 x 6 and 10 x 4, tell which photo is on show.
    enum class Photo { Kept, Small, Wide, Empty };
    // One record sent to the receiver and everything it may change. The steps share one window, so
    // labels and photo carry over from step to step and the order of the rows is part of the test.
    struct Step {
        const char* name;
        json body;
        // No value leaves the terminal's reply alone because no lookup is due. An empty string is
        // something else: the terminal does answer, with an empty body, and the log then says that
        // the lookup returned nothing.
        std::optional<std::string> lookupReply; // the fake terminal's answer to /person/find
        std::string lookupTarget;               // "" when no lookup is expected
        // What the sender of the record gets back. A lookup reply that cannot be used turns it
        // into a failure, while a refused or empty lookup leaves it the normal reply.
        Expect reply;
        QStringList extraEntries; // after the ten of the record
        QStringList labels;       // empty: unchanged
        Photo photo;
    };
    const std::string terminalIp = kTerminal;
    const std::string small = jpegBase64(QSize(8, 6));
    const std::string wide = jpegBase64(QSize(10, 4));
    // A lookup is expected where the record comes from the connected terminal and its ID is not
    // IDCARD. Photo and labels are independent: a refused or unreadable lookup leaves the labels
    // alone although the record's photo is shown, and an empty photo text keeps the old picture.
    // In the encoded ID the blank becomes %20 and the slash %2F, while the tilde stays.
    const Step steps[] = {
        {"stranger in lower case",
         recognition("strangerbaby", kForeignIp, small, 1),
         {},
         "",
         withText(kIdentifyReply),
         {},
         {QStringLiteral("STRANGERBABY"), QStringLiteral("陌生人"), timeText(1)},
         Photo::Small},
        {"ID card from our terminal: no lookup, photo kept",
         recognition("idcard", terminalIp, "", 2),
         {},
         "",
         withText(kIdentifyReply),
         {},
         {QStringLiteral("IDCARD"), QStringLiteral("---"), timeText(2)},
         Photo::Kept},
        {"foreign terminal, bad photo",
         recognition("P-9", kForeignIp, "@@@@", 3),
         {},
         "",
         withText(kIdentifyReply),
         {},
         {},
         Photo::Empty},
        {"lookup finds the name",
         recognition("张 a/b~", terminalIp, wide, 4),
         R"({"success":true,"data":[{"name":"李四","id":"x"}]})",
         "/person/find?pass=1&id=%E5%BC%A0%20a%2Fb~",
         withText(kIdentifyReply),
         {},
         {QStringLiteral("张 a/b~"), QStringLiteral("李四"), timeText(4)},
         Photo::Wide},
        {"lookup refused",
         recognition("P-2", terminalIp, small, 5),
         R"({"success":false,"msg":"no"})",
         "/person/find?pass=1&id=P-2",
         withText(kIdentifyReply),
         {},
         {},
         Photo::Small},
        {"lookup data as text, no name",
         recognition("P-3", terminalIp, "", 6),
         R"({"success":1,"data":"[{\"id\":\"P-3\"}]"})",
         "/person/find?pass=1&id=P-3",
         withText(kIdentifyReply),
         {},
         {QStringLiteral("P-3"), QString(), timeText(6)},
         Photo::Kept},
        {"lookup without reply",
         recognition("P-4", terminalIp, "", 7),
         "",
         "/person/find?pass=1&id=P-4",
         withText(kIdentifyReply),
         {QStringLiteral("人员查询无返回\n")},
         {},
         Photo::Kept},
        {"lookup reply not JSON",
         recognition("P-5", terminalIp, wide, 8),
         "<html>",
         "/person/find?pass=1&id=P-5",
         failed("JSON"),
         {},
         {},
         Photo::Wide},
        {"lookup without a first person",
         recognition("P-6", terminalIp, "", 9),
         R"({"success":true,"data":[]})",
         "/person/find?pass=1&id=P-6",
         failed("data"),
         {},
         {},
         Photo::Kept},
    };
    startReceiver();
    // The state the window should show, starting from that of a fresh window and updated by each
    // step that changes it, so that "unchanged" can be checked against real values.
    QStringList shownLabels(3, QString());
    QSize shownPhoto(512, 512);
    int lookups = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        entries.clear();
        if (s.lookupReply)
            terminal->replyJson(*s.lookupReply);
        expectReply(roundTrip(kReceiverPort, post("/IdentifyCallBack", s.body)), s.reply);
        settle();
        // Recovers the minute offset given to recognition() from the record's time. A record built
        // with 4 lies 240000 ms after kTime, which gives 4 again, and the expected log lines are
        // made for that minute.
        const auto minutes = int((s.body["time"].get<qint64>() - kTime) / 60000);
        EXPECT_EQ(entries, recognitionEntries(s.body["personId"].get<std::string>(),
                                              s.body["ip"].get<std::string>(), minutes) +
                               s.extraEntries);
        if (!s.lookupTarget.empty()) {
            // Counts the lookups so far. The terminal's request total is compared with it in every
            // step, so a lookup sent where none is due shows up at that step.
            ++lookups;
            EXPECT_EQ(terminal->waitForRequest().target, s.lookupTarget);
        }
        EXPECT_EQ(terminal->requests().size(), std::size_t(lookups));
        // An empty list means unchanged. That is not the same as a list containing an empty name,
        // which the step without a name uses to expect a blank label.
        if (!s.labels.isEmpty())
            shownLabels = s.labels;
        EXPECT_EQ(labels(), shownLabels);
        switch (s.photo) {
        case Photo::Kept:
            break;
        case Photo::Small:
            shownPhoto = QSize(8, 6);
            break;
        case Photo::Wide:
            shownPhoto = QSize(10, 4);
            break;
        case Photo::Empty:
            shownPhoto = QSize(0, 0);
            break;
        }
        EXPECT_EQ(photoSize(), shownPhoto);
        // The widget itself must go blank too. After the undecodable photo "@@@@" the previous
        // person's face must not stay beside a new record.
        EXPECT_EQ(form->callbacksPage().ui.identifyImg->pixmap().isNull(),
                  s.photo == Photo::Empty || shownPhoto.isEmpty());
    }

    // A recognition event shows its person and time but keeps the name.
    entries.clear();
    expectReply(roundTrip(kReceiverPort, post("/eventCallBack", event(recognitionEvent("E-5")))),
                withText(kEventKnown));
    settle();
    // The middle label is whatever the last step that set the labels left there, as an event
    // carries no name to replace it.
    EXPECT_EQ(labels(), (QStringList{QStringLiteral("E-5"), shownLabels[1], kTimeText}));

    // A lookup that cannot reach the terminal: its box is posted to the window, the terminal's
    // record is still answered.
    EXPECT_TRUE(dialogs().shown.empty());
    // The terminal now accepts the lookup and hangs up without a word. This differs from the empty
    // reply above: the log line is the same, but a box comes up as well.
    terminal->setBehaviour(testSupport::FakeTerminal::Behaviour::CloseWithoutReply);
    entries.clear();
    expectReply(roundTrip(kReceiverPort, post("/IdentifyCallBack", recognition("P-7", terminalIp))),
                withText(kIdentifyReply));
    settle();
    EXPECT_EQ(entries,
              recognitionEntries("P-7", terminalIp) + QStringList{QStringLiteral("人员查询无返回\n")});
    EXPECT_EQ(dialogs().texts(QStringLiteral("info")).size(), 1);
}

// Many senders at once, recognitions with photos and events mixed: every record answered, and
// in the log every record whole (no line of another request inside it) and present once.
TEST_F(CallbacksTest, FloodKeepsEveryRecordWhole)
{
    // Client numbers and record numbers together form the key that the checks at the end use to
    // find every record again.
    constexpr int kClients = 16;
    constexpr int kPerClient = 60; // every third an event
    std::string photo;
    // Enlarges the picture until its Base64 text reaches 136 KiB. Base64 turns 3 bytes into 4
    // characters, so that is about 102 KiB of JPEG.
    for (int side = 160; photo.size() < 136 * 1024; side += 16)
        photo = jpegBase64(QSize(side, side), true); // about 100 KiB of JPEG
    // Each record's every line names it, so that a line of another record inside it shows.
    const auto id = [](int client, int n) { return std::to_string(client) + "-" + std::to_string(n); };
    const auto recognitionOf = [&](const std::string& k) {
        // An "ip" such as 10.9.3-7 can never equal the terminal's address, so the flood sets off
        // no person lookups.
        return json{{"time", kTime},
                    {"personId", "P-" + k},
                    {"deviceKey", "DK-" + k},
                    {"ip", "10.9." + k},
                    {"path", "/sdcard/" + k + ".jpg"},
                    {"idcardNum", "C-" + k},
                    {"model", "M-" + k},
                    {"aliveType", "A-" + k},
                    {"identifyType", "T-" + k},
                    {"base64", photo}};
    };
    const auto eventOf = [](int client, int n, const std::string& k) {
        // The source number has to identify the record as well, so it combines both counters:
        // client 3, record 8 gives 3008. As records stay below 1000, no two share a number.
        return json{{"time", kTime},
                    {"deviceKey", "DK-" + k},
                    {"ip", "10.9." + k},
                    {"event", {{"eventType", 1}, {"signalSource", client * 1000 + n}}}};
    };
    const auto isEvent = [](int n) { return n % 3 == 2; };

    startReceiver();
    // Empties the log text after the start message, because the check below treats any line that
    // is not part of a record as a failure.
    click(form->logArea().ui.ClearMsg);
    // The client threads only count; the comparisons are made on the test's own thread once they
    // have ended.
    std::atomic<int> wrong{0}, finished{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int n = 0; n < kPerClient; ++n) {
                const std::string k = id(c, n);
                RawClient client(kReceiverPort);
                client.send(isEvent(n) ? post("/eventCallBack", eventOf(c, n, k))
                                       : post("/IdentifyCallBack", recognitionOf(k)));
                if (normalised(client.readAll()) !=
                    withText(isEvent(n) ? kEventReceived : kIdentifyReply).exact)
                    ++wrong;
            }
            ++finished;
        });
    }
    // This is the window's thread, so it has to keep handling events while the clients run. Going
    // straight to join() would leave the window stuck for the whole flood and its log entries
    // undelivered.
    while (finished.load() < kClients)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    settle();

    // The log as the operator sees it, cut into its records.
    const QStringList lines = form->logArea().ui.showMsg->toPlainText().split(u'\n');
    const QString recognitionHeader = QStringLiteral("---------------有识别记录-----------------");
    // The ten lines of one recognition, rebuilt from its key alone, so a line that belongs to
    // another record cannot match.
    const auto recognitionLines = [&](const QString& k) {
        return QStringList{recognitionHeader,
                           u"设备序列号: DK-"_s + k,
                           u"识别时间: "_s + kTimeText,
                           u"IP: 10.9."_s + k,
                           u"现场照路径: /sdcard/"_s + k + u".jpg"_s,
                           u"personId: P-"_s + k,
                           u"卡号: C-"_s + k,
                           u"识别模式: M-"_s + k,
                           u"活体: A-"_s + k,
                           u"比对结果: T-"_s + k};
    };
    const auto eventLines = [&](const QString& k) {
        // Reverses eventOf(): the key 3-8 splits into 3 and 8 and gives 3008 again.
        const int source = k.section(u'-', 0, 0).toInt() * 1000 + k.section(u'-', 1, 1).toInt();
        return QStringList{kEventHeader, u"设备序列号: DK-"_s + k, u"事件时间: "_s + kTimeText,
                           u"设备IP: 10.9."_s + k, u"输入事件 : 信号输入"_s + QString::number(source)};
    };
    QHash<QString, int> seen;
    int broken = 0;
    // Walks the log record by record. The header tells the kind, the next line gives the key, and
    // the whole block is compared with the one rebuilt from that key; a match moves on by the
    // length of the block.
    for (qsizetype i = 0; i < lines.size();) {
        const bool recognitionBlock = lines[i] == recognitionHeader;
        if (!recognitionBlock && lines[i] != kEventHeader) {
            ADD_FAILURE() << "line outside any record: " << lines[i].toStdString();
            ++i;
            continue;
        }
        // value() returns an empty string past the end, so a header on the very last line counts
        // as a broken record instead of reading outside the list.
        const QString key = lines.value(i + 1).section(u'-', 1); // "DK-c-n" -> "c-n"
        const QStringList expected = recognitionBlock ? recognitionLines(key) : eventLines(key);
        // After a mismatch the walk moves on by one line, not by a block, so it picks up again at
        // the next header and one damaged record does not hide those behind it.
        if (lines.mid(i, expected.size()) != expected) {
            ++broken;
            ++i;
            continue;
        }
        ++seen[(recognitionBlock ? u"R"_s : u"E"_s) + key];
        i += expected.size();
    }
    EXPECT_EQ(broken, 0);
    for (int c = 0; c < kClients; ++c) {
        for (int n = 0; n < kPerClient; ++n) {
            const QString key = (isEvent(n) ? u"E"_s : u"R"_s) + QString::fromStdString(id(c, n));
            // value() gives 0 for a key that was not found, so this catches a lost record as well
            // as one logged twice.
            EXPECT_EQ(seen.value(key), 1) << key.toStdString();
        }
    }
    // The photo is decoded at the size of its box.
    const QSize full = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(photo))).size();
    EXPECT_EQ(photoSize(), full.scaled(form->callbacksPage().ui.identifyImg->size(), Qt::KeepAspectRatio));

    entries.clear();
    // Stops the receiver with its button first and closes the window after that, which also covers
    // closing with the server already stopped.
    click(form->callbacksPage().ui.closeCallbackListen);
    EXPECT_EQ(entries, QStringList{QStringLiteral("心跳服务已停止~~")});
    form->close();
    EXPECT_FALSE(receiver().listening());
}

// The terminal's answer never waits for the window: with the window thread held here, a
// recognition (person lookup included) and heartbeats to both servers are answered; what the
// window shows follows once it is free.
TEST_F(CallbacksTest, TerminalIsAnsweredWhileTheWindowIsBusy)
{
    startBoth();
    // Set up before the record is sent, because the receiver asks for the person while it is still
    // handling that record.
    terminal->replyJson(R"({"success":true,"data":[{"name":"李四"}]})");
    // No event is processed from here until settle(): this thread is the window's.
    expectReply(roundTrip(kReceiverPort, post("/IdentifyCallBack", recognition("P-1", kTerminal))),
                withText(kIdentifyReply));
    expectReply(roundTrip(kReceiverPort, kGoodHeartBeat), kDefault);
    expectReply(roundTrip(kHeartPort, http("GET", "/HeartBeat?" + kHeartBeatQuery)), kDefault);
    EXPECT_EQ(terminal->waitForRequest().target, "/person/find?pass=1&id=P-1");
    // Proof that the replies did not go through the window: the three exchanges are complete, and
    // yet neither the log nor the labels have changed.
    EXPECT_TRUE(entries.isEmpty());
    EXPECT_EQ(labels(), QStringList(3, QString()));
    settle();
    // The device list's note that DK1 is online comes with them.
    EXPECT_EQ(entries.size(), recognitionEntries("P-1", kTerminal).size() + kHeartBeatEntries.size() + 8 + 1);
    // Looked up with contains() because its place among the other entries is not fixed. The count
    // above allows for one such note, although both servers received a heartbeat.
    EXPECT_TRUE(entries.contains(u"设备 DK1（127.0.0.1）在线"_s)) << entries.join(u'|').toStdString();
    EXPECT_EQ(labels(), (QStringList{u"P-1"_s, u"李四"_s, kTimeText}));
}

// Closing the window while a person lookup hangs on a silent terminal: the lookup is cut off
// and the close returns at once; what the record logged before the lookup is in the log, and no
// failure box comes up.
TEST_F(CallbacksTest, ClosingTheWindowCutsAHangingLookup)
{
    terminal->setBehaviour(testSupport::FakeTerminal::Behaviour::NeverAnswer);
    startReceiver();
    // Starts with a text that no server sends, so the empty reply expected at the end can only
    // have been put there by the sender thread.
    std::string reply = "unset";
    // Needs its own thread: roundTrip() blocks until the connection ends, and that happens only
    // when the window is closed further down.
    std::thread sender(
        [&] { reply = roundTrip(kReceiverPort, post("/IdentifyCallBack", recognition("P-1", kTerminal))); });
    // Waiting for the lookup to arrive makes sure the close falls in the middle of it. Closing
    // earlier might find the record not yet read.
    EXPECT_EQ(terminal->waitForRequest().target, "/person/find?pass=1&id=P-1");
    QElapsedTimer timer;
    timer.start();
    form->close();
    // The limit shows that the close cuts the lookup off and does not sit out a wait for the
    // silent terminal.
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_FALSE(receiver().listening());
    // Joined before `reply` is read, since the thread writes to it.
    sender.join();
    EXPECT_EQ(reply, "");
    settle();
    // The ten lines of the record come first; whatever the cut lookup may have added after them is
    // left open.
    EXPECT_EQ(entries.mid(0, 10), recognitionEntries("P-1", kTerminal));
    EXPECT_TRUE(dialogs().shown.empty());
}

// Records pour into both servers while `action` closes or destroys the window: both servers
// stop, nothing hangs, and what was logged is whole.
void floodThen(CallbacksTest& test, const std::function<void()>& action);

TEST_F(CallbacksTest, ClosingTheWindowDuringAFlood)
{
    // The checks are inside the action, so they run while the clients are still trying to connect:
    // both servers must have stopped by the time close() returns.
    floodThen(*this, [this] {
        form->close();
        EXPECT_FALSE(receiver().listening());
        EXPECT_FALSE(heartServer().listening());
    });
    // Possible here because a closed window still exists. The test that destroys the window has to
    // do without it, as settle() reaches the servers and the log through `form`.
    settle();
    EXPECT_FALSE(entries.isEmpty());
    for (const QString& entry : std::as_const(entries))
        EXPECT_FALSE(entry.isEmpty());
}

TEST_F(CallbacksTest, DestroyingTheWindowDuringAFlood)
{
    floodThen(*this, [this] { form.reset(); });
    // With the window gone its servers can no longer be asked, so the ports are tried from
    // outside: a refused connection shows that the listeners went with it.
    EXPECT_FALSE(RawClient(kReceiverPort).connected());
    EXPECT_FALSE(RawClient(kHeartPort).connected());
}

// ---- the heartbeat and task server

// ---- the heartbeat and task server

// The memos and the two switches reach the server as the window shows them at each request:
// the memos' lines end in CR LF on the wire, the switches choose the branch.
TEST_F(CallbacksTest, HeartServerRepliesWithTheWindowsMemosAndSwitches)
{
    // One request with the window's state at that moment. `memo` picks the text box to fill, the
    // two switches choose the branch, and the header shows in the log which branch answered.
    struct Case {
        const char* name;
        QPlainTextEdit* (*memo)(const faceTool::TForm1&);
        QString text;
        bool start, goOn;
        std::string request;
        Expect reply;
        QString header; // the first entry logged
    };
    const std::string heartBeat = http("GET", "/HeartBeat?" + kHeartBeatQuery);
    const std::string task = http("GET", "/setTaskInterfaceAddress");
    const std::string result = post("/setTaskProcessingResultsAddress",
                                    json{{"deviceKey", "DK4"}, {"result", true}, {"taskNo", "T1"}});
    // startHeartBeat decides whether a heartbeat gets the memo or the default reply, and goOn
    // whether a task result gets the memo or no body. The task memo loses its line breaks and
    // blanks, even inside quotes, so "x y" becomes "xy", while the tab stays; the other two memos
    // keep their blanks.
    const Case cases[] = {
        {"heartbeat lines", +[](const faceTool::TForm1& f) { return f.heartbeatPage().ui.heartBeatMemo; },
         QStringLiteral("a 1\nb 2\n"), true, true, heartBeat, withText("a 1\r\nb 2\r\n"),
         QStringLiteral("-------------------安卓setDeviceHeartBeat---------------------------")},
        {"task: line breaks and blanks go",
         +[](const faceTool::TForm1& f) { return f.heartbeatPage().ui.interfaceAddressMemo; },
         QStringLiteral("{\t\"a\": \"x y\",\n \"b\": 1 }"), true, true, task,
         withText("{\t\"a\":\"xy\",\"b\":1}"),
         QStringLiteral("------------------安卓 setTaskInterfaceAddress----------------------------")},
        {"result as written",
         +[](const faceTool::TForm1& f) { return f.heartbeatPage().ui.processingResultsAddressMemo; },
         QStringLiteral(" ok \n"), true, true, result, withText(" ok \r\n"),
         QStringLiteral("-----------------安卓  setTaskProcessingResultsAddress--------------------")},
        {"result, goOn off",
         +[](const faceTool::TForm1& f) { return f.heartbeatPage().ui.processingResultsAddressMemo; },
         QStringLiteral(" ok \n"), true, false, result, kNoBody,
         QStringLiteral("-----------------海思  setTaskProcessingResultsAddress--------------------")},
        {"heartbeat, start off",
         +[](const faceTool::TForm1& f) { return f.heartbeatPage().ui.heartBeatMemo; },
         QStringLiteral("a 1\nb 2\n"), false, true, heartBeat, kDefault,
         QStringLiteral("-------------------海思setDeviceHeartBeat---------------------------")},
    };
    // Started once for all cases. The switches and memos change while it runs, so a server that
    // had copied them at the start would give the wrong replies.
    startHeartServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->heartbeatPage().ui.startHeartBeat->setChecked(c.start);
        form->heartbeatPage().ui.goOn->setChecked(c.goOn);
        (c.memo(*form))->setPlainText(c.text);
        entries.clear();
        expectReply(roundTrip(kHeartPort, c.request), c.reply);
        settle();
        // value(0) gives an empty string when nothing was logged, so that case fails the
        // comparison instead of reading outside the list.
        EXPECT_EQ(entries.value(0), c.header);
    }
}

// Starts both servers, lets eight clients send without pause, and runs `action` on the window's
// thread in the middle of it. The clients are told to stop only after `action` returns, so the
// whole shutdown happens under load.
void floodThen(CallbacksTest& test, const std::function<void()>& action)
{
    test.startBoth();
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    // The index matches the port chosen below: even clients send the recognition with a photo to
    // the receiver, odd ones the heartbeat to the other server, four clients for each.
    const std::string records[] = {
        post("/IdentifyCallBack", recognition("P-x", kForeignIp, jpegBase64(QSize(64, 64), true))),
        http("GET", "/HeartBeat?" + kHeartBeatQuery)};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&, i] {
            while (!stop.load()) {
                RawClient client(i % 2 ? kHeartPort : kReceiverPort);
                // Refused connections are expected once `action` has stopped the servers, so the
                // client tries again until it is told to stop.
                if (!client.connected())
                    continue;
                client.send(records[i % 2]);
                // A connection cut off by the shutdown gives an empty reply and is not counted, so
                // `answered` covers requests that really got something back.
                if (!client.readAll().empty())
                    ++answered;
            }
        });
    }
    // Waits until 100 requests have been answered, so that `action` meets servers under load.
    // Events are handled meanwhile because this is the window's thread.
    while (answered.load() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    action();
    stop = true;
    // The threads refer to local variables of this function, so they must have ended before it
    // returns.
    for (auto& t : clients)
        t.join();
}

} // namespace
} // namespace faceToolTest
