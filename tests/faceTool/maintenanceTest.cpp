// Device control, network and password, screen widgets and logo, driven through the real
// buttons and keys against a fake terminal on 127.0.0.13:8090. Every test runs in a temporary
// working directory, where the logo upload leaves base64.txt.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dataTool/encoders.h"
#include "faceTool/dropDown.h"
#include "faceTool/imageBox.h"
#include "tests/faceTool/windowFixture.h"

namespace faceToolTest {
namespace {

using faceTool::TForm1;

// The tests compare these dialog texts whole, so a change of wording in the window has to be made
// here too.
const QString kGuard = QStringLiteral("请先连接设备");
const QString kNotANumber = QStringLiteral("请输入数字");
const QString kOutOfRange = QStringLiteral("请输入0-100整数");

// Fixture shared by the tests below. The address handed to the base class has to match the one the
// fake terminal uses.
class MaintenanceTest : public ScratchDirWindowTest {
protected:
    MaintenanceTest() : ScratchDirWindowTest("127.0.0.13") {}

    // A file that cannot be opened gives "<missing>", so a comparison can tell it from a file that
    // exists but is empty.
    static QByteArray readAll(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Clicks first and then takes the request the click caused, returning its body only. Use it
    // once the window is marked connected and for buttons that really send: a refused click leaves
    // no request to wait for.
    std::string send(QPushButton* button)
    {
        click(button);
        return terminal->waitForRequest().body;
    }
};

// ---- Every command of the three groups: exact request and logged reply ----

struct RequestCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // A function and not a button pointer, because the table is built before any window exists;
    // each test passes in its own form.
    QPushButton* (*button)(const faceTool::TForm1&);
    const char* caption;
    // Runs before the window is marked connected and before the click.
    std::function<void(TForm1&)> prepare; // may be empty: the window's defaults
    const char* method;
    const char* target;
    // Compared as a whole string, so the order of the fields and the exact JSON spacing count as
    // well.
    const char* body;
};

// Replaces the clock with a fixed 08:00:00.400. The 400 ms are there to be rounded away: the
// expected timestamp 1704096000000 ends on the whole second.
void withClock(TForm1& form)
{
    form.topGroup().wallClock = [] { return QDateTime(QDate(2024, 1, 1), QTime(8, 0, 0, 400)); };
}

// One row per button and starting state. Rows without a prepare step rely on the window's
// defaults, such as 50 in the value box for the screen saver, volume and brightness. In the widget
// rows 1 hides and 0 shows, and the three hide buttons build on each other: SN sets one flag, IP
// sets two, the person count sets all three. The logo field is spelled imgBase64 for an upload but
// imgbase64 when clearing, and the bodies keep that difference.
const RequestCase kRequestCases[] = {
    // 2024-01-01 08:00:00 read as UTC, whatever the zone.
    {"SetTime", +[](const faceTool::TForm1& f) { return f.topGroup().ui.setTimeBtn; }, "设备校时", withClock,
     "POST", "/setTime", "pass=1&timestamp=1704096000000"},
    {"Reboot",
     +[](const faceTool::TForm1& f) { return f.topGroup().ui.rebootbtn; },
     "重启",
     {},
     "POST",
     "/restartDevice",
     "pass=1"},
    {"Reset",
     +[](const faceTool::TForm1& f) { return f.topGroup().ui.resetBtn; },
     "重置",
     {},
     "POST",
     "/device/reset",
     "pass=1&delete=true"},
    {"OpenDoor",
     +[](const faceTool::TForm1& f) { return f.topGroup().ui.opendoorBtn; },
     "远程开门",
     {},
     "POST",
     "/device/openDoorControl",
     "pass=1&type=1"},
    {"AntiTamperOn",
     +[](const faceTool::TForm1& f) { return f.topGroup().ui.openAnit; },
     "打开防拆",
     {},
     "POST",
     "/device/setHardWareInterface",
     R"(pass=1&config={"antiTamper":2})"},
    {"AntiTamperOff",
     +[](const faceTool::TForm1& f) { return f.topGroup().ui.closeAnt; },
     "关闭防拆",
     {},
     "POST",
     "/device/setHardWareInterface",
     R"(pass=1&config={"antiTamper":1})"},
    {"ScreenSaver",
     +[](const faceTool::TForm1& f) { return f.topGroup().ui.screenSaverTime; },
     "屏保时间",
     {},
     "PUT",
     "/device/screenSaverTime",
     "pass=1&time=50"},
    {"ScreenSaverEmpty", +[](const faceTool::TForm1& f) { return f.topGroup().ui.screenSaverTime; },
     "屏保时间", [](TForm1& f) { f.topGroup().ui.hardWareValue->clear(); }, "PUT", "/device/screenSaverTime",
     "pass=1&time="},
    {"Volume",
     +[](const faceTool::TForm1& f) { return f.topGroup().ui.setAudioVolume; },
     "设置音量",
     {},
     "POST",
     "/device/setHardWareInterface",
     R"(pass=1&config={"audioVolume":50})"},
    {"VolumeZero", +[](const faceTool::TForm1& f) { return f.topGroup().ui.setAudioVolume; }, "设置音量",
     [](TForm1& f) { f.topGroup().ui.hardWareValue->setText(QStringLiteral("0")); }, "POST",
     "/device/setHardWareInterface", R"(pass=1&config={"audioVolume":0})"},
    // A number the value box holds goes out as it is, below zero too.
    {"VolumeBelowZero", +[](const faceTool::TForm1& f) { return f.topGroup().ui.setAudioVolume; }, "设置音量",
     [](TForm1& f) { f.topGroup().ui.hardWareValue->setText(QStringLiteral("-5")); }, "POST",
     "/device/setHardWareInterface", R"(pass=1&config={"audioVolume":-5})"},
    {"BrightnessBelowZero", +[](const faceTool::TForm1& f) { return f.topGroup().ui.setLightBrightness; },
     "设置补光灯亮度", [](TForm1& f) { f.topGroup().ui.hardWareValue->setText(QStringLiteral("-100")); },
     "POST", "/device/setHardWareInterface", R"(pass=1&config={"lightBrightness":-100})"},
    {"Brightness",
     +[](const faceTool::TForm1& f) { return f.topGroup().ui.setLightBrightness; },
     "设置补光灯亮度",
     {},
     "POST",
     "/device/setHardWareInterface",
     R"(pass=1&config={"lightBrightness":50})"},
    {"NetworkAutomatic",
     +[](const faceTool::TForm1& f) { return f.topGroup().ui.setIp; },
     "修改网络",
     {},
     "POST",
     "/setNetInfo",
     "pass=1&isDHCPMod=1"},
    {"NetworkFixed", +[](const faceTool::TForm1& f) { return f.topGroup().ui.setIp; }, "修改网络",
     [](TForm1& f) { f.topGroup().ui.NetModel->setItemIndex(1); }, "POST", "/setNetInfo",
     "pass=1&isDHCPMod=2&ip=192.168.1.100&subnetMask=255.255.255.0&gateway=192.168.1.1&DNS=8.8.8.8"},
    {"NetworkTypedMode", +[](const faceTool::TForm1& f) { return f.topGroup().ui.setIp; }, "修改网络",
     [](TForm1& f) {
         // The mode is entered as text instead of being picked by index, and has to give
         // isDHCPMod=2 just as index 1 does in the row above.
         f.topGroup().ui.NetModel->setEditText(QStringLiteral("静态"));
         // Only the address and the DNS server change, so the body shows typed values next to the
         // default mask and gateway.
         f.topGroup().ui.newIP->setText(QStringLiteral("10.0.0.7"));
         f.topGroup().ui.dns1->setText(QStringLiteral("9.9.9.9"));
     },
     "POST", "/setNetInfo",
     "pass=1&isDHCPMod=2&ip=10.0.0.7&subnetMask=255.255.255.0&gateway=192.168.1.1&DNS=9.9.9.9"},
    {"Password", +[](const faceTool::TForm1& f) { return f.topGroup().ui.setPass; }, "设置密码",
     [](TForm1& f) { f.topGroup().ui.newPass->setText(QStringLiteral("8")); }, "POST", "/setPassWord",
     "oldPass=1&newPass=8"},
    {"PasswordEmpty", +[](const faceTool::TForm1& f) { return f.topGroup().ui.setPass; }, "设置密码",
     [](TForm1& f) { f.topGroup().ui.newPass->clear(); }, "POST", "/setPassWord", "oldPass=1&newPass="},
    {"HideSn",
     +[](const faceTool::TForm1& f) { return f.topGroup().ui.holdSn; },
     "隐藏SN",
     {},
     "POST",
     "/widgetConfig",
     "pass=1&showIp=0&showDeviceKey=1&showPeopleNum=0"},
    {"HideIp",
     +[](const faceTool::TForm1& f) { return f.topGroup().ui.holdIp; },
     "隐藏IP",
     {},
     "POST",
     "/widgetConfig",
     "pass=1&showIp=1&showDeviceKey=1&showPeopleNum=0"},
    {"HidePersonCount",
     +[](const faceTool::TForm1& f) { return f.topGroup().ui.holdPersonNum; },
     "隐藏人数",
     {},
     "POST",
     "/widgetConfig",
     "pass=1&showIp=1&showDeviceKey=1&showPeopleNum=1"},
    {"ShowAll",
     +[](const faceTool::TForm1& f) { return f.topGroup().ui.showSn; },
     "显示SN/IP/人数",
     {},
     "POST",
     "/widgetConfig",
     "pass=1&showIp=0&showDeviceKey=0&showPeopleNum=0"},
    {"UploadLogoWithoutPicture",
     +[](const faceTool::TForm1& f) { return f.topGroup().ui.setlogo; },
     "修改logo",
     {},
     "POST",
     "/changeLogo",
     "pass=1&imgBase64="},
    {"ClearLogo",
     +[](const faceTool::TForm1& f) { return f.topGroup().ui.clearLogo; },
     "清除logo",
     {},
     "POST",
     "/changeLogo",
     "pass=1&imgbase64=-1"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RequestCase. Without it a failing test would print the raw bytes of the struct.
void PrintTo(const RequestCase& c, std::ostream* os)
{
    *os << c.name;
}

// Joins the window fixture with the parameter access, so each row of the table runs with a window
// and terminal of its own.
class RequestTest : public MaintenanceTest, public ::testing::WithParamInterface<RequestCase> {};

// The whole path for one row: set the fields, connect, queue a reply, click, then check what
// reached the terminal and what the window logged.
TEST_P(RequestTest, SendsExactRequestAndLogsReply)
{
    const RequestCase& c = GetParam();
    QPushButton* button = c.button(*form);
    // Also catches a row whose lambda picks the wrong button, before its request is looked at.
    EXPECT_EQ(button->text(), QString::fromUtf8(c.caption));
    // Calling an empty std::function throws std::bad_function_call, so rows that use the defaults
    // skip this step.
    if (c.prepare)
        c.prepare(*form);
    markConnected();
    // Queued before the click so that the answer is ready when the request comes in.
    terminal->replyJson(R"({"msg":"成功"})");
    click(button);
    const auto request = terminal->waitForRequest();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.body, c.body);
    // Exactly one entry: the reply text unchanged, with a line feed added.
    EXPECT_EQ(entries, QStringList{QStringLiteral("{\"msg\":\"成功\"}\n")});
    // A successful command reports through the log alone; any dialog fails the row.
    EXPECT_TRUE(dialogs().shown.empty());
}

// The generator puts the row name in place of an index, giving names such as
// Buttons/RequestTest.SendsExactRequestAndLogsReply/Reboot.
INSTANTIATE_TEST_SUITE_P(Buttons, RequestTest, ::testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The request table leans on several of these values. If the 50 or the network mode at index 0
// changes, the bodies expected there change with it.
TEST_F(MaintenanceTest, FieldsStartWithTheirDefaults)
{
    EXPECT_EQ(form->topGroup().ui.hardWareValue->text(), QStringLiteral("50"));
    EXPECT_EQ(form->topGroup().ui.newPass->text(), QStringLiteral("1"));
    EXPECT_EQ(form->topGroup().ui.NetModel->itemIndex(), 0);
    EXPECT_EQ(form->topGroup().ui.NetModel->currentText(), QStringLiteral("自动"));
    EXPECT_EQ(form->topGroup().ui.NetModel->count(), 2);
    EXPECT_EQ(form->topGroup().ui.ipModeLabel->text(), QStringLiteral("IP获取："));
    EXPECT_EQ(form->topGroup().ui.selectLogo->text(), QStringLiteral("选择Logo"));
    // The size of the box on screen. It is independent of the picture it holds, which keeps its
    // own 211 by 260 pixels.
    EXPECT_EQ(form->topGroup().ui.logoImg->size(), QSize(86, 103));
    EXPECT_EQ(form->topGroup().ui.logoImg->picture().size(), QSize(211, 260)); // the placeholder
    EXPECT_TRUE(form->session().baseStr.isEmpty());
}

// Clicks each command while disconnected and expects one info dialog and nothing else: no request,
// no log entry and no base64.txt.
TEST_F(MaintenanceTest, GuardRefusesEveryCommandWhenNotConnected)
{
    struct Case {
        QPushButton* (*button)(const faceTool::TForm1&);
        QString message;
    };
    // The brightness button's message ends in a line feed, unlike the others, and the comparison
    // is exact.
    const QString withLineFeed = kGuard + QLatin1Char('\n');
    const Case cases[] = {
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.setTimeBtn; }, kGuard},
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.rebootbtn; }, kGuard},
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.resetBtn; }, kGuard},
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.opendoorBtn; }, kGuard},
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.closeAnt; }, kGuard},
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.openAnit; }, kGuard},
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.screenSaverTime; }, kGuard},
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.setAudioVolume; }, kGuard},
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.setLightBrightness; }, withLineFeed},
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.setIp; }, kGuard},
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.setPass; }, kGuard},
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.holdSn; }, kGuard},
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.holdIp; }, kGuard},
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.holdPersonNum; }, kGuard},
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.showSn; }, kGuard},
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.setlogo; }, kGuard},
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.clearLogo; }, kGuard},
    };
    // Any caption other than exactly "已连接" counts as not connected.
    form->topGroup().ui.connect->setText(QStringLiteral("已连接 "));
    // An invalid value box must not matter: the guard comes first.
    form->topGroup().ui.hardWareValue->setText(QStringLiteral("x5"));
    for (const Case& c : cases) {
        // Cleared on each pass so that the count of one below belongs to this click alone.
        dialogs().shown.clear();
        // Filled again on each pass, because the refused logo upload empties it and the buttons
        // after it must still start with a pending picture.
        form->session().baseStr = QStringLiteral("pending");
        click(c.button(*form));
        // ASSERT and not EXPECT: with no dialog shown, reading shown[0] below would go past the
        // end.
        ASSERT_EQ(dialogs().shown.size(), 1u) << (c.button(*form))->objectName().toStdString();
        EXPECT_EQ(dialogs().shown[0].kind, QStringLiteral("info"));
        EXPECT_EQ(dialogs().shown[0].text, c.message);
        // Only the refused logo upload drops the pending picture.
        EXPECT_EQ(form->session().baseStr.isEmpty(), c.button(*form) == form->topGroup().ui.setlogo);
    }
    // Checked once after the loop, so one stray request from any of the buttons fails the test.
    EXPECT_TRUE(terminal->requests().empty());
    EXPECT_TRUE(entries.isEmpty());
    EXPECT_FALSE(QFile::exists(QStringLiteral("base64.txt")));
}

// The terminal answers 404 with no body. The status line goes to the user in a dialog, while the
// log receives the empty body plus its line feed.
TEST_F(MaintenanceTest, FailedRequestLogsEmptyLine)
{
    markConnected();
    terminal->replyWith("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    click(form->topGroup().ui.rebootbtn);
    EXPECT_EQ(dialogs().texts(QStringLiteral("info")),
              QStringList{QStringLiteral("接口未实现\nHTTP/1.1 404 Not Found")});
    EXPECT_EQ(entries, QStringList{QStringLiteral("\n")});
}

// ---- Time value ----

TEST_F(MaintenanceTest, TimeIsTheWallClockReadAsUtcInWholeSeconds)
{
    struct Case {
        QTime time;
        const char* body;
    };
    // The milliseconds lie on both sides of the half second: 499 rounds down and 501 rounds up.
    // The two exact halves differ by the second they follow: 0.500 goes to 0 and 1.500 goes to 2.
    const Case cases[] = {
        {QTime(8, 0, 0, 400), "pass=1&timestamp=1704096000000"},
        {QTime(8, 0, 0, 600), "pass=1&timestamp=1704096001000"},
        {QTime(8, 0, 0, 499), "pass=1&timestamp=1704096000000"},
        // Exact halves go to the even second.
        {QTime(8, 0, 0, 500), "pass=1&timestamp=1704096000000"},
        {QTime(8, 0, 1, 500), "pass=1&timestamp=1704096002000"},
        {QTime(8, 0, 2, 501), "pass=1&timestamp=1704096003000"},
    };
    markConnected();
    // The expected bodies are the same in all three zones. A conversion from local time would show
    // here: New York is five hours behind UTC in January, which would move the value by 18000000
    // ms.
    for (const char* zone : {"UTC", "Asia/Shanghai", "America/New_York"}) {
        // Lives for one pass of the outer loop, so all the cases below run under this zone.
        const ZoneScope scope(zone);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " +
                         c.time.toString(QStringLiteral("hh:mm:ss.zzz")).toStdString());
            // The clock refers to an element of cases instead of holding a copy, so it must not be
            // called after the test body ends.
            form->topGroup().wallClock = [&c] { return QDateTime(QDate(2024, 1, 1), c.time); };
            EXPECT_EQ(send(form->topGroup().ui.setTimeBtn), c.body);
        }
    }
}

// Leaves wallClock untouched and checks the value sent against the computer's own time, taken just
// before and just after the click.
TEST_F(MaintenanceTest, TimeDefaultsToTheComputersWallClock)
{
    // Takes the date and time as displayed and labels them UTC without converting, the same
    // reading the window is expected to use. 08:00 local becomes 08:00 UTC.
    const auto asUtc = [](const QDateTime& local) {
        return QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch();
    };
    markConnected();
    const qint64 before = asUtc(QDateTime::currentDateTime());
    const std::string body = send(form->topGroup().ui.setTimeBtn);
    const qint64 after = asUtc(QDateTime::currentDateTime());
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. It
    // must hold before the number is cut out below.
    ASSERT_EQ(body.rfind("pass=1&timestamp=", 0), 0u) << body;
    // 17 is the length of "pass=1&timestamp=", so the rest of the body is the number alone.
    const qint64 sent = std::stoll(body.substr(17));
    EXPECT_EQ(sent % 1000, 0);
    // Rounding to a whole second moves the value by at most 500 ms either way, hence the margin on
    // both ends.
    EXPECT_GE(sent, before - 500);
    EXPECT_LE(sent, after + 500);
}

// ---- Value box ----

TEST_F(MaintenanceTest, ValueBoxHoldsAWholeNumberUpTo100WhileTyping)
{
    // One typing session: the starting text and caret, the keys pressed, the answer given to each
    // question, and then the text, caret and dialogs expected.
    struct Case {
        const char* start;
        int caret;
        QString keys; // \b is Backspace, \x7f is Delete
        bool answerOk;
        const char* text;
        QStringList boxes;
        int finalCaret;
        // Has a default so that rows expecting no conversion error can leave it out.
        QStringList errors = {};
    };
    // A number that grows too large loses its last character, not the one just typed: 1 typed in
    // front of 50 makes 150, and 15 remains. A trailing non-digit is removed after a question.
    // Accepted edits leave the caret at the end, so Delete at the front of 100 gives 00 with the
    // caret at 2, and the leading zero stays.
    const Case cases[] = {
        {"", 0, QStringLiteral("101"), true, "10", {kOutOfRange}, 2},
        {"", 0, QStringLiteral("100"), true, "100", {}, 3},
        {"50", 0, QStringLiteral("1"), true, "15", {kOutOfRange}, 2},
        {"50", 2, QStringLiteral("a"), true, "50", {kNotANumber}, 2},
        {"50", 2, QStringLiteral("x"), false, "50", {kNotANumber}, 2}, // Cancel removes it too
        {"5", 1, QStringLiteral(" "), true, "5", {kNotANumber}, 1},
        // A text ending in a digit that is no number: the conversion error, text and caret kept.
        {"5",
         0,
         QStringLiteral("q"),
         true,
         "q5",
         {},
         1,
         {QStringLiteral("'q5' is not a valid integer value")}},
        {"100", 3, QStringLiteral("\b\b"), true, "1", {}, 1},
        {"100", 0, QStringLiteral("\x7f"), true, "00", {}, 2},
    };
    form->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " + " + c.keys.toStdString());
        QLineEdit* box = form->topGroup().ui.hardWareValue;
        // Set before the dialogs are cleared, because setText passes through the same filter as
        // typing and may raise dialogs of its own.
        box->setText(QString::fromUtf8(c.start));
        box->setFocus();
        box->setCursorPosition(c.caret);
        dialogs().shown.clear();
        // Four answers are more than any row uses, and assign discards what an earlier row left
        // over.
        dialogs().confirmAnswers.assign(4, c.answerOk);
        // One key at a time, since the box checks its text after each edit and later keys act on
        // the corrected text: in 101 the first two keys are accepted and only the third is
        // refused.
        for (const QChar key : c.keys) {
            // The two control characters stand for real key presses here; sent as text they would
            // not exercise deletion.
            if (key == u'\b')
                QTest::keyClick(box, Qt::Key_Backspace);
            else if (key == u'\x7f')
                QTest::keyClick(box, Qt::Key_Delete);
            else
                QTest::keyClicks(box, QString(key));
        }
        EXPECT_EQ(box->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(box->cursorPosition(), c.finalCaret);
        // Questions are gathered apart from conversion errors, so that each kind can be compared
        // with its own list.
        QStringList confirmed;
        for (const auto& shown : dialogs().shown) {
            if (shown.kind == QStringLiteral("confirm")) {
                confirmed << shown.text;
                EXPECT_EQ(shown.caption, QStringLiteral("提示"));
                EXPECT_EQ(shown.icon, faceTool::Dialogs::Icon::Information);
            }
        }
        EXPECT_EQ(confirmed, c.boxes);
        EXPECT_EQ(dialogs().texts(QStringLiteral("error")), c.errors);
    }
    // Editing the value by itself sends nothing; only the buttons do.
    EXPECT_TRUE(terminal->requests().empty());
}

// The value box and the two interval boxes share one filter: a lone surrogate (half of a pair
// left at the end of pasted text) is one character and goes alone, the digit before it stays;
// only the interval boxes let a pasted Backspace character stand.
TEST_F(MaintenanceTest, NumberBoxesRemoveALoneSurrogateAlone)
{
    // Together the two units form U+1F600, a single character that takes two QChar positions.
    // Either one alone is an incomplete half.
    const QChar high(char16_t(0xD83D));
    const QChar low(char16_t(0xDE00));
    struct Case {
        const char* name;
        QLineEdit* (*box)(const faceTool::TForm1&);
        QString pasted;
        QString text;
        QStringList confirms;
    };
    const QStringList notANumber{kNotANumber};
    std::vector<Case> cases;
    // The unary plus turns each lambda into a plain function pointer. Without it the three would
    // have different types and could not share one braced list.
    for (QLineEdit* (*box)(const faceTool::TForm1&) :
         {+[](const faceTool::TForm1& f) { return f.topGroup().ui.hardWareValue; },
          +[](const faceTool::TForm1& f) { return f.callbacksPage().ui.callBackInterval; },
          +[](const faceTool::TForm1& f) { return f.heartbeatPage().ui.intervalTwo; }}) {
        // Tells the two interval boxes from the value box, because only the backspace row expects
        // different results from them.
        const bool interval = box(*form) != form->topGroup().ui.hardWareValue;
        cases.push_back(
            {"lone low surrogate", box, QStringLiteral("5") + low, QStringLiteral("5"), notANumber});
        cases.push_back(
            {"lone high surrogate", box, QStringLiteral("5") + high, QStringLiteral("5"), notANumber});
        cases.push_back(
            {"surrogate pair", box, QStringLiteral("5") + high + low, QStringLiteral("5"), notANumber});
        // Two halves of the same kind do not pair up, so they are removed one after the other with
        // a question each. The proper pair above goes in one step with one question.
        cases.push_back({"two lone lows",
                         box,
                         QStringLiteral("5") + low + low,
                         QStringLiteral("5"),
                         {kNotANumber, kNotANumber}});
        cases.push_back({"backspace character", box, QStringLiteral("5\b"),
                         interval ? QStringLiteral("5\b") : QStringLiteral("5"),
                         interval ? QStringList{} : notANumber});
    }
    for (const Case& c : cases) {
        QLineEdit* box = c.box(*form);
        SCOPED_TRACE(box->objectName().toStdString() + ": " + c.name);
        dialogs().shown.clear();
        // setText stands in for a paste: the whole string arrives in one change, and the filter
        // works back from its end until it meets the digit.
        box->setText(c.pasted);
        EXPECT_EQ(box->text(), c.text);
        EXPECT_EQ(box->cursorPosition(), box->text().size());
        // The length of this list is the number of characters removed, so it shows whether a pair
        // was taken as one or split in two.
        EXPECT_EQ(dialogs().texts(QStringLiteral("confirm")), c.confirms);
        EXPECT_TRUE(dialogs().texts(QStringLiteral("error")).isEmpty());
    }
    EXPECT_TRUE(terminal->requests().empty());
}

// Neither an empty box nor a5 can be converted, so both buttons show the error and send nothing.
// The screen saver button differs: it sends an empty value as it is.
TEST_F(MaintenanceTest, VolumeAndBrightnessNeedAWholeNumber)
{
    // Connected on purpose, so that the failed conversion and not the connection guard is what
    // stops the request.
    markConnected();
    for (const char* value : {"", "a5"}) {
        form->topGroup().ui.hardWareValue->setText(QString::fromUtf8(value));
        for (QPushButton* button :
             {form->topGroup().ui.setAudioVolume, form->topGroup().ui.setLightBrightness}) {
            // Drops what setText may have shown for a5, and what the previous button showed, so
            // only this click is judged.
            dialogs().shown.clear();
            click(button);
            EXPECT_EQ(dialogs().texts(QStringLiteral("error")),
                      QStringList{
                          QStringLiteral("'%1' is not a valid integer value").arg(QString::fromUtf8(value))});
        }
    }
    EXPECT_TRUE(terminal->requests().empty());
    EXPECT_TRUE(entries.isEmpty());
}

// ---- Logo ----

TEST_F(MaintenanceTest, LogoUploadSendsThePendingPictureOnceAndKeepsACopy)
{
    const QString file = jpeg(QStringLiteral("logo.jpg"), 120, 90);
    // The expected text comes from the encoder itself, so this test covers how the picture travels
    // and not whether the encoding is right.
    const std::string encoded = dataTool::fileToFormBase64(file).toStdString();
    dialogs().fileAnswers.push_back(file);
    click(form->topGroup().ui.selectLogo);
    EXPECT_EQ(dialogs().shown.at(0).kind, QStringLiteral("openFile"));
    EXPECT_EQ(dialogs().shown.at(0).text, QStringLiteral("JPG文件(*.jpg)"));
    // The box holds the picture in its full size of 120 by 90, not scaled to the box.
    EXPECT_EQ(form->topGroup().ui.logoImg->picture().size(), QSize(120, 90));

    markConnected();
    terminal->replyJson(R"({"success":true})");
    EXPECT_EQ(send(form->topGroup().ui.setlogo), "pass=1&imgBase64=" + encoded);
    // The copy holds only the picture field, without the password, and ends in two line breaks.
    EXPECT_EQ(readAll(QStringLiteral("base64.txt")),
              QByteArray::fromStdString("imgBase64=" + encoded + "\r\n\r\n"));
    EXPECT_EQ(entries, QStringList{QStringLiteral("{\"success\":true}\n")});
    EXPECT_TRUE(form->session().baseStr.isEmpty());

    // The second upload has nothing left to send; the box keeps showing the logo.
    EXPECT_EQ(send(form->topGroup().ui.setlogo), "pass=1&imgBase64=");
    // The file is written afresh on each upload; appending would leave the first picture in front.
    EXPECT_EQ(readAll(QStringLiteral("base64.txt")), QByteArray("imgBase64=\r\n\r\n"));
    EXPECT_EQ(form->topGroup().ui.logoImg->picture().size(), QSize(120, 90));
}

TEST_F(MaintenanceTest, DoubleClickOnTheLogoChoosesAPicture)
{
    const QString file = jpeg(QStringLiteral("logo.jpg"), 64, 64);
    // Only one answer is queued. The first double click uses it, and the second finds none, which
    // counts as a cancelled dialog.
    dialogs().fileAnswers.push_back(file);
    form->show();
    QTest::mouseDClick(form->topGroup().ui.logoImg, Qt::LeftButton);
    EXPECT_EQ(dialogs().texts(QStringLiteral("openFile")), QStringList{QStringLiteral("JPG文件(*.jpg)")});
    // Choosing by double click has to leave the same pending text as the select button, ready for
    // the next upload.
    EXPECT_EQ(form->session().baseStr, dataTool::fileToFormBase64(file));

    // A cancelled dialog changes nothing.
    QTest::mouseDClick(form->topGroup().ui.logoImg, Qt::LeftButton);
    EXPECT_EQ(form->session().baseStr, dataTool::fileToFormBase64(file));
    EXPECT_EQ(form->topGroup().ui.logoImg->picture().size(), QSize(64, 64));
}

// Clearing sends the fixed value -1 and ignores the pending picture, which stays available for a
// later upload. It writes no base64.txt either.
TEST_F(MaintenanceTest, ClearingTheLogoKeepsThePendingPicture)
{
    const QString file = jpeg(QStringLiteral("logo.jpg"), 32, 32);
    dialogs().fileAnswers.push_back(file);
    click(form->topGroup().ui.selectLogo);
    const QString pending = form->session().baseStr;
    // Without this check the comparison after the click would also pass with two empty strings.
    ASSERT_FALSE(pending.isEmpty());
    markConnected();
    EXPECT_EQ(send(form->topGroup().ui.clearLogo), "pass=1&imgbase64=-1");
    EXPECT_EQ(form->session().baseStr, pending);
    EXPECT_FALSE(QFile::exists(QStringLiteral("base64.txt")));
}

// The logo and the face photo share session().baseStr. Whichever upload comes first takes the
// picture and empties it, and a new choice replaces what was there.
TEST_F(MaintenanceTest, LogoAndFacePhotoShareOnePendingPicture)
{
    // The two pictures have different shapes, 40 by 30 and 30 by 40, so their encodings differ and
    // a mix-up shows in the body. Both files stay in the working directory, where the dialog
    // answers below pick them up by name.
    const std::string logo =
        dataTool::fileToFormBase64(jpeg(QStringLiteral("logo.jpg"), 40, 30)).toStdString();
    const std::string face =
        dataTool::fileToFormBase64(jpeg(QStringLiteral("face.jpg"), 30, 40)).toStdString();
    markConnected();
    // Goes out as personId in both face requests below, so it is set once up front.
    form->personsPage().ui.id->setText(QStringLiteral("7"));

    // A logo chosen, then uploaded as a face: the logo upload afterwards has nothing.
    dialogs().fileAnswers.push_back(QDir::current().filePath(QStringLiteral("logo.jpg")));
    click(form->topGroup().ui.selectLogo);
    EXPECT_EQ(send(form->personsPage().ui.createFace),
              "pass=1&personId=7&isEasyWay=false&base64=" + logo + "&faceId=");
    EXPECT_EQ(send(form->topGroup().ui.setlogo), "pass=1&imgBase64=");

    // A face photo chosen, then uploaded as the logo: the face upload afterwards has nothing.
    dialogs().fileAnswers.push_back(QDir::current().filePath(QStringLiteral("face.jpg")));
    click(form->personsPage().ui.imgSelect);
    EXPECT_EQ(send(form->topGroup().ui.setlogo), "pass=1&imgBase64=" + face);
    EXPECT_EQ(send(form->personsPage().ui.createFace), "pass=1&personId=7&isEasyWay=false&base64=&faceId=");

    // The last choice wins, whichever box it was made in.
    dialogs().fileAnswers.push_back(QDir::current().filePath(QStringLiteral("face.jpg")));
    click(form->personsPage().ui.imgSelect);
    dialogs().fileAnswers.push_back(QDir::current().filePath(QStringLiteral("logo.jpg")));
    click(form->topGroup().ui.selectLogo);
    EXPECT_EQ(send(form->topGroup().ui.setlogo), "pass=1&imgBase64=" + logo);
}

// ---- Arrangement ----

TEST_F(MaintenanceTest, WidgetButtonsStandInOneRowAboveShowAll)
{
    // The window is shown first so that the layout has placed the buttons before their positions
    // are read.
    form->show();
    // Converts to window coordinates. Plain pos() is relative to each button's parent and could
    // not be compared across different parents.
    const auto pos = [this](QWidget* w) { return w->mapTo(form.get(), QPoint(0, 0)); };
    EXPECT_EQ(pos(form->topGroup().ui.holdSn).y(), pos(form->topGroup().ui.holdIp).y());
    EXPECT_EQ(pos(form->topGroup().ui.holdIp).y(), pos(form->topGroup().ui.holdPersonNum).y());
    EXPECT_LT(pos(form->topGroup().ui.holdSn).x(), pos(form->topGroup().ui.holdIp).x());
    EXPECT_LT(pos(form->topGroup().ui.holdIp).x(), pos(form->topGroup().ui.holdPersonNum).x());
    // y grows downwards, so a greater value means that the show button stands below the row.
    EXPECT_GT(pos(form->topGroup().ui.showSn).y(), pos(form->topGroup().ui.holdSn).y());
}

} // namespace
} // namespace faceToolTest
