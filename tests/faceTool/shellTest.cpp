// The window frame, the connection guard, connect and the information queries, driven through
// the real buttons against a fake terminal on 127.0.0.10:8090.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QTranslator>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "deviceToolVersion.h"
#include "faceTool/dialogs.h"
#include "faceTool/dropDown.h"
#include "faceTool/messageLog.h"
#include "faceTool/qtTranslations.h"
#include "sessionTool/journal.h"
#include "sessionTool/sessionFolder.h"
#include "tests/faceTool/windowFixture.h"

namespace faceToolTest {
namespace {

class ShellTest : public WindowTest {
protected:
    ShellTest() : WindowTest("127.0.0.10") {}
};

TEST_F(ShellTest, WindowStartsWithCaptionPagesAndNotConnected)
{
    EXPECT_EQ(form->objectName(), QStringLiteral("Form1"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Device Tool"));
    EXPECT_EQ(form->topGroup().ui.connect->text(), QStringLiteral("连接设备"));
    // The five pages, then the history "通讯记录" and the device list "设备列表".
    ASSERT_EQ(form->ui.deviceCfg->count(), 7);
    const QStringList captions{QStringLiteral("设备配置"), QStringLiteral("识别模式"),
                               QStringLiteral("人员管理"), QStringLiteral("各种回调"),
                               QStringLiteral("心跳模式"), QStringLiteral("通讯记录"),
                               QStringLiteral("设备列表")};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(form->ui.deviceCfg->tabText(i), captions[i]);
    EXPECT_EQ(form->ui.deviceCfg->currentIndex(), 2);
    // Every control carries its name as objectName, so the window can be driven by name.
    EXPECT_EQ(form->findChild<QPushButton*>(QStringLiteral("ClearMsg")), form->logArea().ui.ClearMsg);
    EXPECT_EQ(form->findChild<QPlainTextEdit*>(QStringLiteral("showMsg")), form->logArea().ui.showMsg);
}

TEST_F(ShellTest, AboutShowsTheVersionInABox)
{
    auto* about = form->findChild<QPushButton*>(QStringLiteral("about"));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), QStringLiteral("关于"));
    // Beside the tabs, not a page of its own.
    ASSERT_NE(form->ui.deviceCfg->cornerWidget(Qt::TopRightCorner), nullptr);
    EXPECT_EQ(about->parentWidget(), form->ui.deviceCfg->cornerWidget(Qt::TopRightCorner));
    EXPECT_EQ(form->ui.deviceCfg->count(), 7);

    click(about);
    ASSERT_EQ(dialogs().shown.size(), 1u);
    EXPECT_EQ(dialogs().shown[0].kind, QStringLiteral("info"));
    const QStringList lines = dialogs().shown[0].text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << dialogs().shown[0].text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Device Tool " DEVICETOOL_VERSION));
    EXPECT_FALSE(lines[1].trimmed().isEmpty());
    // Nothing goes to the terminal or the log, and the caption stays.
    EXPECT_TRUE(entries.isEmpty());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Device Tool"));
}

// "关于" and "恢复默认设置" sit in the tab bar's corner.
TEST_F(ShellTest, CornerButtonsMoveNoOtherControl)
{
    form->show();
    // Every named control on every page, where it sits in the window.
    auto geometries = [this] {
        std::map<QString, QRect> out;
        for (int page = 0; page < form->ui.deviceCfg->count(); ++page) {
            form->ui.deviceCfg->setCurrentIndex(page);
            QApplication::processEvents();
            for (QWidget* w : form->findChildren<QWidget*>())
                if (!w->objectName().isEmpty() && w != form->ui.about && w != form->ui.restoreDefaults &&
                    w->isVisible())
                    out[w->objectName()] = QRect(w->mapTo(form.get(), QPoint(0, 0)), w->size());
        }
        return out;
    };
    // A first round over the pages lets every page's layout settle in the splitter.
    geometries();
    const auto with = geometries();
    QWidget* corner = form->ui.deviceCfg->cornerWidget(Qt::TopRightCorner);
    // The splitter stays where it was: its first share follows the pages' size hint.
    const QList<int> split = form->ui.pagesAndLog->sizes();
    form->ui.deviceCfg->setCornerWidget(nullptr, Qt::TopRightCorner);
    corner->hide();
    form->ui.pagesAndLog->setSizes(split);
    const auto without = geometries();
    EXPECT_GT(with.size(), 150u);
    EXPECT_EQ(with.size(), without.size());
    for (const auto& [name, rect] : without)
        EXPECT_EQ(with.at(name), rect) << name.toStdString();
}

TEST_F(ShellTest, WindowIconHasEveryInstalledSize)
{
    const QList<QSize> sizes = form->windowIcon().availableSizes();
    for (int size : {16, 32, 48, 64, 128, 256})
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    EXPECT_FALSE(form->windowIcon().pixmap(256).toImage().isNull());
}

TEST_F(ShellTest, ConnectSendsProbeAndLogsData)
{
    struct Case {
        std::string reply;
        QString logged;
    };
    const Case cases[] = {
        {R"({"success":true,"data":"84E0F420","msg":"ok"})", QStringLiteral("84E0F420------> 连接成功\n")},
        {R"({"data":12345})", QStringLiteral("12345------> 连接成功\n")},
        {R"({"data":{"b":1,"a":"x"}})", QStringLiteral("{\"b\":1,\"a\":\"x\"}------> 连接成功\n")},
        {R"({"data":null})", QStringLiteral("null------> 连接成功\n")},
        // Not JSON, or JSON without data: the whole reply stands in for data.
        {"hello", QStringLiteral("hello------> 连接成功\n")},
        {R"({"success":true})", QStringLiteral("{\"success\":true}------> 连接成功\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        entries.clear();
        form->topGroup().ui.connect->setText(QStringLiteral("连接设备"));
        terminal->replyJson(c.reply);
        click(form->topGroup().ui.connect);
        const auto request = terminal->waitForRequest();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/getDeviceKey");
        EXPECT_EQ(request.body, "123");
        EXPECT_EQ(form->topGroup().ui.connect->text(), QStringLiteral("已连接"));
        EXPECT_EQ(form->topGroup().ui.connect->palette().color(QPalette::ButtonText), QColor(Qt::red));
        EXPECT_EQ(entries, QStringList{c.logged});
    }
    EXPECT_TRUE(dialogs().shown.empty());
}

TEST_F(ShellTest, SecondPressDisconnectsWithoutRequest)
{
    terminal->replyJson(R"({"data":"x"})");
    click(form->topGroup().ui.connect);
    terminal->waitForRequest();
    click(form->topGroup().ui.connect);
    EXPECT_EQ(form->topGroup().ui.connect->text(), QStringLiteral("连接设备"));
    EXPECT_EQ(form->topGroup().ui.connect->palette().color(QPalette::ButtonText),
              form->palette().color(QPalette::WindowText));
    EXPECT_EQ(terminal->requests().size(), 1u);
    EXPECT_EQ(entries.size(), 1);
}

TEST_F(ShellTest, FailedProbeShowsBoxAndStaysNotConnected)
{
    terminal->replyWith("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnop");
    click(form->topGroup().ui.connect);
    EXPECT_EQ(dialogs().texts(QStringLiteral("info")),
              QStringList{QStringLiteral("接口未实现\nHTTP/1.1 404 Not Found")});
    EXPECT_EQ(form->topGroup().ui.connect->text(), QStringLiteral("连接设备"));
    EXPECT_TRUE(entries.isEmpty());

    // An empty 200 reply is no connection either, and shows nothing.
    dialogs().shown.clear();
    terminal->replyJson("");
    click(form->topGroup().ui.connect);
    EXPECT_EQ(form->topGroup().ui.connect->text(), QStringLiteral("连接设备"));
    EXPECT_TRUE(dialogs().shown.empty());
    EXPECT_TRUE(entries.isEmpty());
}

TEST_F(ShellTest, UnreachableTerminalShowsConnectionFailure)
{
    terminal.reset(); // nothing listens on the address any more
    click(form->topGroup().ui.connect);
    const QStringList boxes = dialogs().texts(QStringLiteral("info"));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].endsWith(QStringLiteral("\n连接失败,请确认设备是否在同一网络内")))
        << boxes[0].toStdString();
    EXPECT_EQ(form->topGroup().ui.connect->text(), QStringLiteral("连接设备"));
    EXPECT_TRUE(entries.isEmpty());
}

TEST_F(ShellTest, InformationQueriesSendTheirPathsAndLogReplies)
{
    struct Case {
        QPushButton* (*button)(const faceTool::TForm1&);
        std::string target;
    };
    // The password keeps its trailing blank except where joinParams trims it.
    const Case cases[] = {
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.deviceInfo; },
         "/device/information?pass=1 "},
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.getSDKVersion; }, "/getSDKVersion?pass=1"},
        {+[](const faceTool::TForm1& f) { return f.topGroup().ui.getInputInfo; },
         "/device/getSignalInput?pass=1 "},
    };
    markConnected();
    form->topGroup().ui.oldPass->setText(QStringLiteral("1 "));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        entries.clear();
        terminal->replyJson(R"({"msg":"设备信息"})");
        click(c.button(*form));
        const auto request = terminal->waitForRequest();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(entries, QStringList{QStringLiteral("{\"msg\":\"设备信息\"}\n")});
    }
}

TEST_F(ShellTest, GuardRefusesEveryQueryWhenNotConnected)
{
    // Any caption other than exactly "已连接" counts as not connected.
    form->topGroup().ui.connect->setText(QStringLiteral("已连接 "));
    for (QPushButton* button : {form->topGroup().ui.deviceInfo, form->topGroup().ui.getSDKVersion,
                                form->topGroup().ui.getInputInfo})
        click(button);
    EXPECT_EQ(dialogs().texts(QStringLiteral("info")), QStringList(3, QStringLiteral("请先连接设备")));
    EXPECT_TRUE(terminal->requests().empty());
    EXPECT_TRUE(entries.isEmpty());
}

TEST_F(ShellTest, FailedQueryLogsEmptyLineAfterBox)
{
    markConnected();
    terminal->replyWith("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
    click(form->topGroup().ui.deviceInfo);
    EXPECT_EQ(dialogs().texts(QStringLiteral("info")),
              QStringList{QStringLiteral("接口未实现\nHTTP/1.1 500 Internal Server Error")});
    EXPECT_EQ(entries, QStringList{QStringLiteral("\n")});
}

TEST_F(ShellTest, BadRepliesNeverBreakTheWindow)
{
    markConnected();
    const std::string notUtf8 = "\xff\xfe\xc3";
    const std::string huge(24 * 1024 * 1024, 'x');
    const std::string replies[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n" + notUtf8,
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"data\":", // cut off
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(huge.size()) + "\r\n\r\n" + huge,
    };
    for (const std::string& reply : replies) {
        entries.clear();
        terminal->replyWith(reply);
        click(form->topGroup().ui.getInputInfo);
        terminal->waitForRequest();
        ASSERT_EQ(entries.size(), 1);
        EXPECT_TRUE(entries[0].endsWith(QLatin1Char('\n')));
    }
    EXPECT_EQ(entries[0].size(), qsizetype(huge.size() + 1));
    EXPECT_TRUE(dialogs().shown.empty());
}

TEST_F(ShellTest, NoSecondOperationWhileARequestRuns)
{
    markConnected();
    terminal->setResponder([](const testSupport::Received&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    bool sawBusyCursor = false;
    QTimer::singleShot(100, form.get(), [&] {
        sawBusyCursor =
            QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        form->topGroup().ui.getSDKVersion->click(); // refused: the first operation is still under way
    });
    click(form->topGroup().ui.deviceInfo);
    EXPECT_TRUE(sawBusyCursor);
    EXPECT_EQ(terminal->requests().size(), 1u);
    EXPECT_EQ(entries, QStringList{QStringLiteral("ok\n")});
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ShellTest, ClearEmptiesLogAndKeepsConnectionState)
{
    markConnected();
    form->showMessage(QStringLiteral("a"));
    click(form->logArea().ui.ClearMsg);
    EXPECT_TRUE(form->logArea().ui.showMsg->toPlainText().isEmpty());
    click(form->logArea().ui.ClearMsg);
    EXPECT_TRUE(form->logArea().ui.showMsg->toPlainText().isEmpty());
    EXPECT_EQ(form->topGroup().ui.connect->text(), QStringLiteral("已连接"));
}

// Entries from other threads: the first after a quiet spell shows on the next turn of the
// event loop; a flood right behind it comes in order, in whole entries, one line each,
// and a window-thread entry never overtakes queued ones.
TEST_F(ShellTest, EntriesFromOtherThreadsKeepTheirOrder)
{
    std::thread([this] { form->log().append(QStringLiteral("first")); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(entries, QStringList{QStringLiteral("first")});

    QStringList sent;
    for (int i = 0; i < 2000; ++i)
        sent << QStringLiteral("entry %1\nsecond line").arg(i);
    std::thread([&] {
        for (const QString& entry : sent)
            form->log().append(entry);
    }).join();
    form->showMessage(QStringLiteral("from the window"));
    ASSERT_EQ(entries.size(), 2002);
    EXPECT_EQ(entries.mid(1, 2000), sent);
    EXPECT_EQ(entries.last(), QStringLiteral("from the window"));
    const QStringList lines = form->logArea().ui.showMsg->toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), 1 + 2 * 2000 + 1);
    EXPECT_EQ(lines[1], QStringLiteral("entry 0"));
    EXPECT_EQ(lines[4000], QStringLiteral("second line"));

    // Queued behind a recent batch: shown by the event loop without help.
    std::thread([this] { form->log().append(QStringLiteral("later")); }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return entries.size() == 2003; }, 2000));
    EXPECT_EQ(entries.last(), QStringLiteral("later"));
}

// The view keeps the newest entries within its bounds, dropping whole entries oldest first,
// also where the operator has typed into the log; one entry larger than the bounds stays whole.
TEST_F(ShellTest, LogViewKeepsTheNewestWholeEntries)
{
    faceTool::MessageLog& log = form->log();
    faceTool::MessageLog::Bounds bounds;
    bounds.maxEntries = 50;
    bounds.keepEntries = 40;
    bounds.maxChars = 100000;
    bounds.keepChars = 90000;
    log.setBounds(bounds);

    QStringList sent;
    const auto sendFromAThread = [&](int from, int to) {
        std::thread([&] {
            for (int i = from; i < to; ++i) {
                sent << (i % 3 ? QStringLiteral("entry %1").arg(i)
                               : QStringLiteral("entry %1\nits second line\n").arg(i));
                log.append(sent.last());
            }
        }).join();
        log.flush();
    };
    const auto expectNewestWhole = [&] {
        const qsizetype inView = log.entriesInView();
        EXPECT_EQ(form->logArea().ui.showMsg->toPlainText(), sent.mid(sent.size() - inView).join(u'\n'));
    };
    sendFromAThread(0, 45);
    EXPECT_EQ(log.entriesInView(), 45);
    expectNewestWhole();
    // Typed lines inside an entry about to be dropped go with it.
    QTextCursor typing(form->logArea().ui.showMsg->document());
    typing.setPosition(form->logArea().ui.showMsg->document()->findBlockByNumber(1).position());
    typing.insertText(QStringLiteral("typed\nby hand\n"));
    sendFromAThread(45, 1000);
    EXPECT_GE(log.entriesInView(), 40);
    EXPECT_LE(log.entriesInView(), 50);
    expectNewestWhole();

    // Bounded in characters too; the newest entry stays even when it alone is larger.
    bounds.maxChars = 300;
    bounds.keepChars = 200;
    log.setBounds(bounds);
    expectNewestWhole();
    EXPECT_LE(log.charsInView(), 300);
    sent << QString(1000, u'x');
    log.append(sent.last());
    EXPECT_EQ(log.entriesInView(), 1);
    expectNewestWhole();
}

// An operation's entries stand together: a block from a server that arrives meanwhile waits
// until the operation ends.
TEST_F(ShellTest, OperationEntriesStandTogether)
{
    faceTool::MessageLog& log = form->log();
    {
        const faceTool::MessageLog::Operation operation(log, sessionTool::LogKind::Command,
                                                        QStringLiteral("deviceInfo"));
        log.append(QStringLiteral("first"));
        std::thread([&] { log.append(QStringLiteral("from a server")); }).join();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
        log.flush();
        log.append(QStringLiteral("second"));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return entries.size() == 3; }, 2000));
    EXPECT_EQ(entries, (QStringList{QStringLiteral("first"), QStringLiteral("second"),
                                    QStringLiteral("from a server")}));
}

// Every entry also goes, with its time, to the journal in this run's private session folder;
// clearing the view leaves the journal whole.
TEST_F(ShellTest, JournalKeepsEveryEntryWithItsTime)
{
    ASSERT_TRUE(form->sessionFolder());
    sessionTool::Journal* journal = form->log().journal();
    ASSERT_NE(journal, nullptr);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    markConnected();
    terminal->replyJson("{\"ok\":1}");
    click(form->topGroup().ui.deviceInfo);
    std::thread([this] { form->log().append(QStringLiteral("from a server\nwith two lines")); }).join();
    click(form->logArea().ui.ClearMsg);
    EXPECT_TRUE(form->logArea().ui.showMsg->toPlainText().isEmpty());
    journal->flush();

    std::vector<nlohmann::json> lines;
    for (const QString& file : journal->files()) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        std::ifstream in(QFile::encodeName(file).toStdString());
        for (std::string line; std::getline(in, line);)
            lines.push_back(nlohmann::json::parse(line));
    }
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(form->sessionFolder()->path()).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["kind"], "command");
    EXPECT_EQ(lines[0]["origin"], "deviceInfo");
    EXPECT_EQ(lines[0]["entries"][0][1], "{\"ok\":1}\n");
    EXPECT_EQ(lines[1]["entries"][0][1], "from a server\nwith two lines");
    for (const auto& line : lines) {
        const qint64 time = line["entries"][0][0];
        EXPECT_GE(time, before);
        EXPECT_LE(time, QDateTime::currentMSecsSinceEpoch());
    }
}

// The log takes no typing, pasting or undo, yet selects and copies; Tab leaves it.
TEST_F(ShellTest, LogRefusesTypingAndKeepsCopying)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->showMessage(QStringLiteral("第一条\n"));
    form->showMessage(QStringLiteral("second"));
    const QString before = form->logArea().ui.showMsg->toPlainText();
    ASSERT_EQ(before, QStringLiteral("第一条\n\nsecond"));

    QPlainTextEdit* log = form->logArea().ui.showMsg;
    log->setFocus();
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    QTest::keyClicks(log, QStringLiteral("abc"));
    QTest::keyClick(log, Qt::Key_Return);
    QTest::keyClick(log, Qt::Key_Backspace);
    QTest::keyClick(log, Qt::Key_Delete);
    QTest::keyClick(log, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(log, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(log, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(log->toPlainText(), before);

    QTest::keyClick(log, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), before);

    QTest::keyClick(log, Qt::Key_Tab);
    EXPECT_FALSE(log->hasFocus());
    EXPECT_EQ(log->toPlainText(), before);
}

// "添加备注" and Ctrl+M: the operator's note is an entry of its own, in the view and the
// journal; a cancelled or blank note adds nothing.
TEST_F(ShellTest, NoteIsAnEntryOfItsOwnInViewAndJournal)
{
    dialogs().textAnswers = {QStringLiteral("门禁二号机\n复位后"), QStringLiteral("  "), QString()};
    click(form->logArea().ui.addNote);
    click(form->logArea().ui.addNote);
    click(form->logArea().ui.addNote);
    EXPECT_EQ(entries, QStringList{QStringLiteral("备注：门禁二号机\n复位后")});
    ASSERT_EQ(dialogs().shown.size(), 3u);
    EXPECT_EQ(dialogs().shown[0].kind, QStringLiteral("askText"));
    EXPECT_EQ(dialogs().shown[0].caption, QStringLiteral("添加备注"));

    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    dialogs().textAnswers = {QStringLiteral("second")};
    QTest::keyClick(form.get(), Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(entries.value(1), QStringLiteral("备注：second"));

    sessionTool::Journal* journal = form->log().journal();
    ASSERT_NE(journal, nullptr);
    journal->flush();
    std::vector<nlohmann::json> notes;
    for (const QString& file : journal->files()) {
        std::ifstream in(QFile::encodeName(file).toStdString());
        for (std::string line; std::getline(in, line);) {
            const auto block = nlohmann::json::parse(line);
            if (block["origin"] == "addNote")
                notes.push_back(block);
        }
    }
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0]["kind"], "note");
    EXPECT_EQ(notes[0]["entries"].size(), 1u);
    EXPECT_EQ(notes[0]["entries"][0][1], "备注：门禁二号机\n复位后");
    EXPECT_EQ(notes[1]["entries"][0][1], "备注：second");
}

// Enter and Return on a focused button press it, as Space does: the button's own handler runs
// (a box, a request). Ctrl+Enter is no press; a text box keeps Enter as a new line.
TEST_F(ShellTest, EnterPressesTheFocusedButton)
{
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const struct {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int boxes;
    } cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, 1},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, 1},
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs().shown.clear();
        form->ui.about->setFocus();
        QTest::keyClick(form->ui.about, c.key, c.modifiers);
        const QStringList boxes = dialogs().texts(QStringLiteral("info"));
        ASSERT_EQ(boxes.size(), c.boxes);
        if (c.boxes > 0) {
            EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Device Tool "))) << boxes[0].toStdString();
        }
    }

    // A part's button: its request goes out as on a click.
    markConnected();
    terminal->replyJson(R"({"success":true,"result":1,"data":{}})");
    form->topGroup().ui.deviceInfo->setFocus();
    QTest::keyClick(form->topGroup().ui.deviceInfo, Qt::Key_Return);
    EXPECT_EQ(terminal->waitForRequest().target.rfind("/device/information", 0), 0u);

    // A text box keeps its Enter.
    QPlainTextEdit* memo = form->heartbeatPage().ui.heartBeatMemo;
    memo->clear();
    memo->setFocus();
    QTest::keyClicks(memo, QStringLiteral("a"));
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClicks(memo, QStringLiteral("b"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("a\nb"));
}

// 添加备注's box: Enter is a new line, Tab leaves the text for the buttons (Enter on OK then
// confirms), Ctrl+Enter confirms from the text, Escape cancels.
TEST_F(ShellTest, NoteBoxTabLeavesItAndCtrlEnterConfirms)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    faceTool::QtDialogs boxes(form.get());
    const auto ok = [](QDialog* dialog) {
        return dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    };
    const struct {
        const char* what;
        std::function<void(QDialog*, QPlainTextEdit*)> finish;
        QString answer;
    } cases[] = {
        {"Ctrl+Return",
         [](QDialog*, QPlainTextEdit* box) { QTest::keyClick(box, Qt::Key_Return, Qt::ControlModifier); },
         QStringLiteral("one\ntwo")},
        {"Ctrl+keypad Enter",
         [](QDialog*, QPlainTextEdit* box) {
             QTest::keyClick(box, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
         },
         QStringLiteral("one\ntwo")},
        {"Tab, then Enter on OK",
         [&ok](QDialog* dialog, QPlainTextEdit* box) {
             QTest::keyClick(box, Qt::Key_Tab);
             EXPECT_NE(dialog->focusWidget(), box);
             EXPECT_FALSE(box->toPlainText().contains(u'\t'));
             ok(dialog)->setFocus();
             QTest::keyClick(ok(dialog), Qt::Key_Return);
         },
         QStringLiteral("one\ntwo")},
        {"Escape", [](QDialog*, QPlainTextEdit* box) { QTest::keyClick(box, Qt::Key_Escape); }, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool typed = false;
        QTimer::singleShot(0, form.get(), [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("添加备注"));
            auto* box = dialog->findChild<QPlainTextEdit*>(QStringLiteral("askTextBox"));
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(dialog->focusWidget(), box);
            QTest::keyClicks(box, QStringLiteral("one"));
            QTest::keyClick(box, Qt::Key_Return);
            QTest::keyClicks(box, QStringLiteral("two"));
            typed = true;
            c.finish(dialog, box);
            // Whatever the case did, the box goes.
            if (dialog->isVisible())
                dialog->reject();
        });
        EXPECT_EQ(boxes.askText(QStringLiteral("添加备注"), QStringLiteral("备注（写入日志和日志文件）：")),
                  c.answer);
        EXPECT_TRUE(typed);
    }
}

TEST(DropDownTest, ItemIndexFollowsEntryText)
{
    faceTool::DropDown list(QStringLiteral("list"),
                            {QString(), QStringLiteral("关闭"), QStringLiteral("打开")}, 1);
    EXPECT_EQ(list.objectName(), QStringLiteral("list"));
    EXPECT_EQ(list.itemIndex(), 1);
    EXPECT_EQ(list.currentText(), QStringLiteral("关闭"));

    // Typing text that is no item gives -1, and typed text never becomes an item.
    list.setFocus();
    list.lineEdit()->selectAll();
    QTest::keyClicks(list.lineEdit(), QStringLiteral("abc"));
    QTest::keyClick(list.lineEdit(), Qt::Key_Return);
    EXPECT_EQ(list.currentText(), QStringLiteral("abc"));
    EXPECT_EQ(list.itemIndex(), -1);
    EXPECT_EQ(list.count(), 3);

    // Typing an item's text selects that item.
    list.lineEdit()->setText(QStringLiteral("打开"));
    EXPECT_EQ(list.itemIndex(), 2);

    // An index outside the items leaves no item selected and an empty entry.
    for (int outside : {3, 100, -1, -5}) {
        list.setItemIndex(2);
        list.setItemIndex(outside);
        EXPECT_EQ(list.itemIndex(), -1) << outside;
        EXPECT_EQ(list.currentText(), QString()) << outside;
    }
    list.setItemIndex(0);
    EXPECT_EQ(list.itemIndex(), 0);
}

// Qt's standard buttons and box texts read in Chinese, whatever the system's locale; the texts
// the window gives its boxes stay as they are.
TEST(QtTranslationsTest, StandardButtonsAndDetailsReadInChinese)
{
    QTranslator* translator = faceTool::installQtTranslations(*QCoreApplication::instance());
    ASSERT_NE(translator, nullptr) << "Qt's translations are not installed";
    QMessageBox box(QMessageBox::Question, QStringLiteral("Device Tool"),
                    QStringLiteral("确定要重启设备吗？"), QMessageBox::Ok | QMessageBox::Cancel);
    box.setDetailedText(QStringLiteral("第 3 行"));
    box.show();
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    QStringList buttons;
    for (QAbstractButton* button : box.buttons())
        buttons << button->text();
    EXPECT_TRUE(buttons.contains(QStringLiteral("显示详情..."))) << buttons.join(u'|').toStdString();
    EXPECT_EQ(box.text(), QStringLiteral("确定要重启设备吗？"));
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Device Tool"));
    box.hide();
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

} // namespace
} // namespace faceToolTest
