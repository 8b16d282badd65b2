// What the window keeps and shows of the session: settings remembered between runs, the status
// bar, the pending picture's caption, the keyboard, and a size at which nothing is cut.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "callbackTool/callbackReceiver.h"
#include "callbackTool/heartbeatServer.h"
#include "faceTool/imageBox.h"
#include "faceTool/windowPlacement.h"
#include "sessionTool/sessionFolder.h"
#include "tests/faceTool/windowFixture.h"
#include "tests/support/freePort.h"
#include "tests/support/rawClient.h"

namespace {

// What saveGeometry() writes for a window whose inside was `normal`, on a screen `screenWidth`
// wide (another scale makes it another width).
QByteArray savedAt(const QRect& normal, qint32 screenWidth)
{
    // The fields follow the order restoreGeometry() reads: a header with version 3.0, the
    // rectangle with its frame, the one without, screen number, maximized, full screen, screen
    // width, and the inner rectangle again. For a `normal` of 1280x800 at (100, 50) the framed
    // rectangle is 1282x831 at (99, 20).
    QByteArray saved;
    QDataStream stream(&saved, QIODevice::WriteOnly);
    // Qt writes its geometry in this stream version. Another one could encode the rectangles
    // differently, and the bytes would no longer stand for a real saved window.
    stream.setVersion(QDataStream::Qt_4_0);
    stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << normal.marginsAdded(QMargins(1, 30, 1, 1))
           << normal << qint32(0) << quint8(0) << quint8(0) << screenWidth << normal;
    return saved;
}

// Sends the user's config folder to a temporary one for each test, so that settings are written
// and read back without touching the real ones. The window the base class builds is given no
// settings file; a test about remembered settings must call restart() first.
class WindowStateTest : public faceToolTest::ScratchDirWindowTest {
protected:
    WindowStateTest() : ScratchDirWindowTest("127.0.0.34") {}

    void SetUp() override
    {
        // The base builds its window before the variable changes. That does no harm, as the
        // settings path is asked for only later, in restart() and settingsFile().
        ScratchDirWindowTest::SetUp();
        ASSERT_TRUE(m_config.isValid());
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }
    void TearDown() override
    {
        // The window goes first: destroying one made by restart() saves its settings, and that
        // must happen while the temporary folder is still in force.
        ScratchDirWindowTest::TearDown();
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
    }

    // A window as the tool opens one: remembering its settings in the user's config folder.
    std::unique_ptr<faceTool::TForm1> restart(faceToolTest::FakeDialogs** dialogs = nullptr)
    {
        // The old window has to be gone before the new one reads the file, because its destruction
        // is what saves the settings. Left to the assignment `form = restart()`, the old window
        // would be destroyed only after the new one had loaded stale values.
        form.reset();
        // The window takes ownership of the fake, so the raw pointer is handed out before the
        // move. A test that scripts answers for the new window needs this pointer, since dialogs()
        // keeps pointing at the first window's fake.
        auto fake = std::make_unique<faceToolTest::FakeDialogs>();
        if (dialogs)
            *dialogs = fake.get();
        auto window = std::make_unique<faceTool::TForm1>(std::move(fake));
        // Connected before the settings are read, so that a note logged during the reading reaches
        // `entries`.
        QObject::connect(&window->log(), &faceTool::MessageLog::entryAdded,
                         [this](const QString& entry) { entries << entry; });
        window->rememberSettingsIn(faceTool::TForm1::defaultSettingsFile());
        return window;
    }
    QString settingsFile() const { return faceTool::TForm1::defaultSettingsFile(); }

    // Removed with the fixture object, which is after TearDown() has destroyed the window that
    // writes into it.
    QTemporaryDir m_config;
    QByteArray m_oldConfig;
};

// Goes through three windows: the first is filled in and saved by its destruction, the second must
// show the kept values and the defaults of the rest, and the third is put back to the defaults.
TEST_F(WindowStateTest, SettingsSurviveARestartWithoutSecretsOrTaskSwitches)
{
    // Checks that the redirection took hold before anything is written.
    EXPECT_TRUE(settingsFile().startsWith(m_config.path())) << settingsFile().toStdString();
    form = restart();
    auto& ui = *form;
    ui.topGroup().ui.ip->setText(QStringLiteral("127.0.0.34"));
    ui.callbacksPage().ui.heartBeat->setText(QStringLiteral("http://10.1.1.9:8888/HeartBeat"));
    ui.callbacksPage().ui.callBackInterval->setText(QStringLiteral("15"));
    ui.heartbeatPage().ui.TaskInterfaceAddress->setText(QStringLiteral("http://10.1.1.9:9999/task"));
    ui.heartbeatPage().ui.heartBeatMemo->setPlainText(QStringLiteral("{\"result\": false}"));
    ui.heartbeatPage().ui.interfaceAddressMemo->setPlainText(QStringLiteral("{\"taskNo\": \"T-9\"}"));
    // The three check boxes are set to the opposite of their defaults; a setting that was not
    // saved would come back ticked.
    ui.callbacksPage().ui.IdentityBase64->setChecked(false);
    ui.logArea().ui.logShowHeartbeats->setChecked(false);
    ui.logArea().ui.logShowTimes->setChecked(false);
    // Each secret is a distinct string, so that the search through the files below can tell which
    // one leaked.
    ui.topGroup().ui.oldPass->setText(QStringLiteral("old-secret-1"));
    ui.topGroup().ui.newPass->setText(QStringLiteral("new-secret-2"));
    ui.personsPage().ui.password->setText(QStringLiteral("person-secret-3"));
    ui.heartbeatPage().ui.startHeartBeat->setChecked(true);
    ui.heartbeatPage().ui.goOn->setChecked(true);
    // Differs from the page a new window opens on (index 2), which shows that the page is not
    // carried over.
    ui.ui.deviceCfg->setCurrentIndex(4);
    form->resize(1100, 760);
    // No explicit save: restart() destroys the first window, which writes the file the second one
    // then reads.
    form = restart();

    EXPECT_EQ(form->topGroup().ui.ip->text(), QStringLiteral("127.0.0.34"));
    EXPECT_EQ(form->callbacksPage().ui.heartBeat->text(), QStringLiteral("http://10.1.1.9:8888/HeartBeat"));
    EXPECT_EQ(form->callbacksPage().ui.callBackInterval->text(), QStringLiteral("15"));
    EXPECT_EQ(form->heartbeatPage().ui.TaskInterfaceAddress->text(),
              QStringLiteral("http://10.1.1.9:9999/task"));
    EXPECT_EQ(form->heartbeatPage().ui.heartBeatMemo->toPlainText(), QStringLiteral("{\"result\": false}"));
    EXPECT_EQ(form->heartbeatPage().ui.interfaceAddressMemo->toPlainText(),
              QStringLiteral("{\"taskNo\": \"T-9\"}"));
    EXPECT_FALSE(form->callbacksPage().ui.IdentityBase64->isChecked());
    EXPECT_FALSE(form->logArea().ui.logShowHeartbeats->isChecked());
    EXPECT_FALSE(form->logArea().ui.logShowTimes->isChecked());
    EXPECT_EQ(form->size(), QSize(1100, 760));
    // Not remembered: the passwords, the task switches, the page.
    EXPECT_EQ(form->topGroup().ui.oldPass->text(), QStringLiteral("1"));
    EXPECT_EQ(form->topGroup().ui.newPass->text(), QStringLiteral("1"));
    EXPECT_EQ(form->personsPage().ui.password->text(), QString());
    EXPECT_FALSE(form->heartbeatPage().ui.startHeartBeat->isChecked());
    EXPECT_FALSE(form->heartbeatPage().ui.goOn->isChecked());
    EXPECT_EQ(form->ui.deviceCfg->currentIndex(), 2);

    // No secret in any file the window wrote: settings, journal.
    QStringList files{settingsFile()};
    // The session folder belongs to the window now open. Only files directly in it are listed,
    // without descending into subfolders.
    for (const QString& part : QDir(form->sessionFolder()->path()).entryList(QDir::Files))
        files << QDir(form->sessionFolder()->path()).filePath(part);
    for (const QString& name : files) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        // The raw bytes are searched rather than parsed keys, so a secret is found under whatever
        // name it was stored.
        const QByteArray bytes = file.readAll();
        for (const char* secret : {"old-secret-1", "new-secret-2", "person-secret-3"})
            EXPECT_FALSE(bytes.contains(secret)) << name.toStdString() << " holds " << secret;
    }
    // Only the group's and the others' read bits are looked at: mode 0600 leaves 0 here, while
    // 0640 would leave the group's bit and fail.
    EXPECT_EQ(QFile::permissions(settingsFile()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // "恢复默认设置" (after a confirmation) brings the first start's values back.
    faceToolTest::FakeDialogs* boxes = nullptr;
    form = restart(&boxes);
    // The refusal must be scripted, as the fake accepts once its answers run out. The first click
    // therefore changes nothing and the second restores the defaults.
    boxes->confirmAnswers = {false, true};
    form->ui.restoreDefaults->click();
    EXPECT_EQ(form->topGroup().ui.ip->text(), QStringLiteral("127.0.0.34"));
    form->ui.restoreDefaults->click();
    // One box for each click: the question is asked again after a refusal.
    EXPECT_EQ(boxes->texts(QStringLiteral("confirm")).size(), 2);
    EXPECT_EQ(form->topGroup().ui.ip->text(), QStringLiteral("192.168.1.88"));
    EXPECT_EQ(form->callbacksPage().ui.callBackInterval->text(), QStringLiteral("60"));
    EXPECT_TRUE(form->callbacksPage().ui.IdentityBase64->isChecked());
    EXPECT_TRUE(form->logArea().ui.logShowHeartbeats->isChecked());
    // The window's size belongs to the defaults too, so 1100x760 goes back to 885x678.
    EXPECT_EQ(form->size(), QSize(885, 678));
    form->topGroup().ui.ip->setText(QStringLiteral("127.0.0.34")); // nothing may go elsewhere
}

// The config folder holds the settings: private to the user whatever the umask, so that no one
// else can replace the file in it.
TEST_F(WindowStateTest, TheConfigFolderIsPrivateWhateverTheUmask)
{
    const QString folder = QFileInfo(settingsFile()).absolutePath();
    // With a mask of 0 a folder made with the usual mode would come out as 0777, so the check
    // below passes only if the mode is set on purpose. The mask belongs to the whole process and
    // is put back before the first assertion that could leave the test early.
    const mode_t oldMask = ::umask(0);
    form = restart();
    // Saved by an explicit call, since the window stays alive and its destruction cannot do it
    // here.
    form->saveSettings();
    ::umask(oldMask);
    ASSERT_TRUE(QFileInfo::exists(settingsFile()));
    // stat() gives the special bits as well, and the mask 07777 keeps them: the folder must be
    // exactly 0700, with no setgid or sticky bit added.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(QFile::permissions(settingsFile()) & (QFileDevice::WriteOther | QFileDevice::ReadOther), 0);
}

// Two kinds of damage are told apart: a file that cannot be used at all gives the defaults
// throughout, and a file with one bad value loses only that value.
TEST_F(WindowStateTest, DamagedSettingsGiveTheDefaultsAndANote)
{
    // The content starts with a zero byte, so its length has to be passed along. Taken as a C
    // string it would be empty. The `- 1` leaves out the terminator the compiler adds.
    static const char kBinary[] = "\x00\xff\xfe[\x01\x02=\x80\n\x00garbage";
    // "foreign" is well-formed INI but lacks the `format` key, and is refused whole. "bad value"
    // has the key, so its address is kept while the interval `ten` falls back to 60.
    const struct {
        const char* what;
        QByteArray content;
        QString note;
    } cases[] = {
        {"binary", QByteArray(kBinary, sizeof kBinary - 1), QStringLiteral("设置文件无法使用")},
        {"foreign", "[General]\ncolour=blue\n", QStringLiteral("设置文件无法使用")},
        {"bad value", "[General]\nformat=1\n[callbacks]\ncallBackInterval=ten\n[device]\nip=127.0.0.34\n",
         QStringLiteral("设置文件中有无法使用的值")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing has been saved in the first round yet, so the folder may not exist.
        QDir().mkpath(QFileInfo(settingsFile()).path());
        QFile file(settingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        file.close();
        // Drops the entries of earlier rounds, since exactly one note is expected from each start.
        entries.clear();
        form = restart();
        // An ASSERT, because the next line reads entries[0].
        ASSERT_EQ(entries.size(), 1) << entries.join(u'|').toStdString();
        EXPECT_TRUE(entries[0].startsWith(c.note)) << entries[0].toStdString();
        EXPECT_EQ(form->callbacksPage().ui.callBackInterval->text(), QStringLiteral("60"));
        // The wording of the note picks the expected address: only the note about single values
        // contains "值", and only in that case does the address from the file survive.
        EXPECT_EQ(form->topGroup().ui.ip->text(),
                  c.note.contains(u"值") ? QStringLiteral("127.0.0.34") : QStringLiteral("192.168.1.88"));
        form->topGroup().ui.ip->setText(QStringLiteral("127.0.0.34"));
        // Destroying the window here matters for the next round as well: still alive, it would be
        // destroyed inside restart() and save over the damaged content just written.
        form.reset(); // writes a sound file again
        // Opened only after the window is gone, so it reads the file as finally saved.
        QSettings sound(settingsFile(), QSettings::IniFormat);
        EXPECT_EQ(sound.value(QStringLiteral("format")).toString(), QStringLiteral("1"));
    }
}

// Follows the three labels through their states. Texts that change within a click are compared at
// once; those that change later, from a server's side, are waited for with QTRY_COMPARE.
TEST_F(WindowStateTest, StatusBarFollowsConnectionAddressAndServers)
{
    QLabel* connection = form->ui.connectionStatus;
    EXPECT_EQ(connection->text(), QStringLiteral("未连接"));
    // The `data` field of the answer is what the status bar shows as the serial number after
    // connecting.
    terminal->replyJson(R"({"data":"SN-0042","result":1,"success":true})");
    click(form->topGroup().ui.connect);
    EXPECT_EQ(connection->text(), QStringLiteral("已连接 SN-0042 @ 127.0.0.34"));
    // Editing the address does not end the session; the label warns that commands would now go
    // elsewhere. Putting the old address back brings the connected text back, serial number
    // included.
    form->topGroup().ui.ip->setText(QStringLiteral("127.0.0.35"));
    EXPECT_EQ(connection->text(), QStringLiteral("设备IP已更改：命令将发往 127.0.0.35"));
    form->topGroup().ui.ip->setText(QStringLiteral("127.0.0.34"));
    EXPECT_EQ(connection->text(), QStringLiteral("已连接 SN-0042 @ 127.0.0.34"));
    click(form->topGroup().ui.connect); // disconnects
    EXPECT_EQ(connection->text(), QStringLiteral("未连接"));

    // The servers: stopped, listening with their count, a failed start with its reason.
    const auto ports = testSupport::freePorts(2);
    // The ports are changed on a window already open, and its labels catch up only once the event
    // loop runs, hence the wait below.
    form->callbackReceiver().setPortForTests(ports[0]);
    form->heartbeatServer().setPortForTests(ports[1]);
    QLabel* receiver = form->ui.callbackServerStatus;
    QLabel* heartbeat = form->ui.heartbeatServerStatus;
    QTRY_COMPARE(receiver->text(), QStringLiteral("%1：已停止").arg(ports[0]));
    click(form->callbacksPage().ui.openCallbackListen);
    EXPECT_EQ(receiver->text(), QStringLiteral("%1：监听中，已应答 0").arg(ports[0]));
    {
        // The scope closes the client's connection before the count is checked.
        testSupport::RawClient client(ports[0], false, std::chrono::seconds(10),
                                      testSupport::RawClient::Silence::Ends);
        // A path the receiver does not know still gets an answer, and it counts: the label goes
        // from 0 to 1.
        client.send("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_FALSE(client.readAll().empty());
    }
    QTRY_COMPARE(receiver->text(), QStringLiteral("%1：监听中，已应答 1").arg(ports[0]));
    click(form->callbacksPage().ui.closeCallbackListen);
    EXPECT_EQ(receiver->text(), QStringLiteral("%1：已停止").arg(ports[0]));

    // Holding the port makes the server's start fail for a known reason, which only the status bar
    // spells out.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::AnyIPv4, ports[1]));
    entries.clear();
    click(form->heartbeatPage().ui.openHeartModel);
    EXPECT_EQ(entries, QStringList{QStringLiteral("启动失败！")}); // the log's own text stays
    EXPECT_EQ(heartbeat->text(), QStringLiteral("%1：启动失败（端口已被其他程序占用）").arg(ports[1]));
    taken.close();
    // The same button works again after a failure: once the port is free, a second click starts
    // the server and replaces the reason.
    click(form->heartbeatPage().ui.openHeartModel);
    EXPECT_EQ(heartbeat->text(), QStringLiteral("%1：监听中，已应答 0").arg(ports[1]));
    click(form->heartbeatPage().ui.closeHeartModel);
}

TEST_F(WindowStateTest, WaitingForTheTerminalTicksInTheStatusBar)
{
    markConnected();
    // The answer is held back for 700 ms. With a sample every 150 ms that leaves room for about
    // four, of which two are enough for the test.
    terminal->setResponder([](const testSupport::Received&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    });
    QStringList seen;
    QTimer watch;
    // The click below returns only after the answer, but the event loop runs meanwhile. That is
    // what lets this timer fire and the label be seen while waiting.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!form->ui.requestStatus->text().isEmpty())
            seen << form->ui.requestStatus->text();
    });
    watch.start(150);
    click(form->topGroup().ui.deviceInfo);
    watch.stop();
    // An ASSERT, because front() and back() below need a non-empty list, and comparing them needs
    // two samples.
    ASSERT_GE(seen.size(), 2);
    for (const QString& text : seen)
        EXPECT_TRUE(text.startsWith(QStringLiteral("等待设备应答… ")) && text.endsWith(QStringLiteral(" s")))
            << text.toStdString();
    EXPECT_NE(seen.front(), seen.back()); // the seconds tick
    // The text is cleared by the time the click returns, not at some later tick.
    EXPECT_TRUE(form->ui.requestStatus->text().isEmpty());
}

TEST_F(WindowStateTest, PendingCaptionFollowsEitherBoxAndTheUpload)
{
    // The two captions describe one shared pending picture, so each reading first checks that they
    // agree and then returns one of them.
    const auto captions = [this] {
        EXPECT_EQ(form->personsPage().ui.facePending->text(), form->topGroup().ui.logoPending->text());
        return form->personsPage().ui.facePending->text();
    };
    EXPECT_EQ(captions(), QStringLiteral("未选择照片"));

    const QString face = jpeg(QStringLiteral("face.jpg"), 200, 100);
    // Rounds up to whole KB as the caption does: 1024 bytes give 1 KB and 1025 give 2 KB.
    const QString size = QStringLiteral("%1 KB").arg((QFileInfo(face).size() + 1023) / 1024);
    dialogs().fileAnswers = {face};
    click(form->personsPage().ui.imgSelect);
    EXPECT_EQ(captions(), QStringLiteral("待上传（人像照片）face.jpg · 200×100 · ") + size);

    // A refused logo leaves both boxes and the caption as they were.
    const QImage logoBefore = form->topGroup().ui.logoImg->picture();
    // At 1080 pixels wide this picture is refused as a logo, whereas the 64x32 one further down is
    // accepted.
    dialogs().fileAnswers = {jpeg(QStringLiteral("huge.jpg"), 1080, 200)};
    click(form->topGroup().ui.selectLogo);
    EXPECT_EQ(form->topGroup().ui.logoImg->picture(), logoBefore);
    EXPECT_EQ(captions(), QStringLiteral("待上传（人像照片）face.jpg · 200×100 · ") + size);

    const QString logo = jpeg(QStringLiteral("logo.jpg"), 64, 32);
    dialogs().fileAnswers = {logo};
    click(form->topGroup().ui.selectLogo);
    // A logo replaces the face photo as the pending picture, in both captions. The file's size is
    // left out of the comparison.
    EXPECT_TRUE(captions().startsWith(QStringLiteral("待上传（Logo）logo.jpg · 64×32 · ")));

    // The upload empties the pending picture, whichever button sends it.
    markConnected();
    terminal->replyJson(R"({"result":1,"success":true,"msg":"ok"})");
    // The face button is clicked although a logo is pending; the pending picture is cleared all
    // the same.
    click(form->personsPage().ui.createFace);
    EXPECT_EQ(captions(), QStringLiteral("未选择照片"));
}

// The connect button is a toggle, so Enter passed on as a plain click would disconnect a connected
// window. The count of requests and the caption together show that Enter does nothing then.
TEST_F(WindowStateTest, EnterConnectsOnlyWhileNotConnected)
{
    terminal->replyJson(R"({"data":"SN-1","result":1,"success":true})");
    // Emits the signal directly, so the window need not be shown or have the focus. The connecting
    // is finished when the call returns.
    QMetaObject::invokeMethod(form->topGroup().ui.oldPass, "returnPressed");
    EXPECT_EQ(terminal->requests().size(), 1u);
    EXPECT_EQ(form->topGroup().ui.connect->text(), QStringLiteral("已连接"));
    QMetaObject::invokeMethod(form->topGroup().ui.ip, "returnPressed");
    QMetaObject::invokeMethod(form->topGroup().ui.oldPass, "returnPressed");
    EXPECT_EQ(terminal->requests().size(), 1u);
    EXPECT_EQ(form->topGroup().ui.connect->text(), QStringLiteral("已连接"));
}

TEST_F(WindowStateTest, TabVisitsEveryGroupInReadingOrder)
{
    form->show();
    form->activateWindow();
    // Focus moves only in an active window; without this wait focusWidget() could be null in the
    // loop.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->topGroup().ui.ip->setFocus();
    QStringList visited;
    // Round to the address again (a date box takes a Tab per field).
    for (int i = 0; i < 400 && (visited.isEmpty() || QApplication::focusWidget() != form->topGroup().ui.ip);
         ++i) {
        // Recorded before the Tab is sent, so "ip" comes first. The empty list lets the loop start
        // although the focus is already there, and the limit of 400 ends it if the focus never
        // returns.
        visited << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // Gives the first visit, so a box that takes several Tabs and is listed repeatedly counts
    // where it was entered. A name never visited gives -1.
    const auto at = [&](const char* name) { return visited.indexOf(QString::fromLatin1(name)); };
    SCOPED_TRACE(visited.join(u' ').toStdString());
    // The top group column by column, then the page shown, then the log's tools.
    const char* order[] = {
        "ip",           "oldPass",      "connect",       "newPass",      "setPass",   "newIP",
        "setIp",        "setTimeBtn",   "hardWareValue", "holdSn",       "clearLogo", "deviceInfo",
        "getInputInfo", "id",           "name",          "createPerson", "cardReg",   "imgSelect",
        "DelAllPerson", "FindPersonID", "recordFind",    "logOptions",   "ClearMsg",  "showMsg"};
    for (std::size_t i = 0; i < std::size(order); ++i) {
        // Checked apart from the order: a missing name has index -1 and would otherwise pass as
        // coming before its successor.
        EXPECT_GE(at(order[i]), 0) << order[i];
        if (i > 0) {
            EXPECT_LT(at(order[i - 1]), at(order[i])) << order[i - 1] << " before " << order[i];
        }
    }
}

// Every caption, button text and value in a box reads whole at the default size and at the
// minimum size, on every page.
TEST_F(WindowStateTest, AtTheDefaultAndMinimumSizesNothingIsCut)
{
    // The minimum may not exceed the default size, or the window could never be opened at 885x678.
    EXPECT_LE(form->minimumWidth(), 885);
    EXPECT_LE(form->minimumHeight(), 678);
    // The minimum as designed: shown on a screen smaller than it (the test's is), the window
    // lowers its minimum to fit.
    const QSize minimum = form->minimumSize();
    form->show();
    for (const QSize size : {QSize(885, 678), minimum}) {
        form->resize(size);
        for (int page = 0; page < form->ui.deviceCfg->count(); ++page) {
            // Widgets on the other pages are not visible and are skipped below, so each page has
            // to be brought to the front in turn.
            form->ui.deviceCfg->setCurrentIndex(page);
            QApplication::processEvents();
            QApplication::processEvents(); // a layout change queued by a resize
            const std::string where = " on page " + std::to_string(page) + " at " +
                                      std::to_string(size.width()) + "x" + std::to_string(size.height());
            for (QWidget* w : form->findChildren<QWidget*>()) {
                if (!w->isVisible())
                    continue;
                if (auto* label = qobject_cast<QLabel*>(w)) {
                    // Left out are labels that wrap, show a picture, or have a policy that ignores
                    // their text's width: for these a width below the hint does not mean cut text.
                    if (label->wordWrap() || !label->pixmap().isNull() ||
                        label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
                        continue;
                    // For a label on one line the minimum hint is the width its whole text needs.
                    EXPECT_GE(w->width(), w->minimumSizeHint().width())
                        << label->text().toStdString() << where;
                } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                    // Buttons fitted to their captions are narrower than the style's usual width.
                    EXPECT_GE(w->width(), w->fontMetrics().horizontalAdvance(button->text()) + 4)
                        << button->text().toStdString() << where;
                } else if (auto* box = qobject_cast<QLineEdit*>(w)) {
                    // An empty box has nothing to cut, and a password box does not show its text
                    // as typed.
                    if (box->text().isEmpty() || box->echoMode() != QLineEdit::Normal)
                        continue;
                    // The box's own margins (2 px a side) and its frame, where it has one.
                    const int frame =
                        box->hasFrame()
                            ? 2 * box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box)
                            : 0;
                    // Margins set on the box take room from the text as well. With a 1 px frame
                    // and no such margins, the text may be at most 6 px narrower than the box.
                    const QMargins text = box->textMargins();
                    EXPECT_LE(box->fontMetrics().horizontalAdvance(box->text()) + 4 + frame + text.left() +
                                  text.right(),
                              box->width())
                        << box->objectName().toStdString() << " \"" << box->text().toStdString() << "\""
                        << where;
                }
            }
        }
    }
}

// The record table shows five rows at 1280x800 (its fields go two by two), and choosing a photo
// moves no control.
// The window, frame included, within the screen's available area, whatever size it was given
// or remembered; the default where it fits.
TEST(WindowPlacementTest, FitToScreenShrinksThenMovesTheLeast)
{
    // `client` is the inside of the window, so the frame has to be added before it is compared
    // with the screen. In the row at a scale of 1.5, 666 - 30 - 1 leaves a height of 635, while
    // the width of 885 fits and stays. Past the right and bottom, the window moves to 1600 - 400 =
    // 1200 and 1000 - 300 = 700 and keeps its size.
    const struct {
        const char* what;
        QRect client;
        QMargins frame;
        QRect available;
        QRect fitted;
    } cases[] = {
        {"fits: unchanged", QRect(0, 0, 885, 678), QMargins(), QRect(0, 0, 1600, 1000),
         QRect(0, 0, 885, 678)},
        {"fits with its frame", QRect(10, 40, 885, 678), QMargins(4, 30, 4, 4), QRect(0, 0, 1600, 1000),
         QRect(10, 40, 885, 678)},
        // 1600x1000 at a scale of 1.5: 1066x666 to lay out in, a frame of a title bar.
        {"default at a scale of 1.5", QRect(0, 0, 885, 678), QMargins(1, 30, 1, 1), QRect(0, 0, 1066, 666),
         QRect(1, 30, 885, 635)},
        {"remembered 1280x800 at a scale of 1.5", QRect(100, 50, 1280, 800), QMargins(),
         QRect(0, 0, 1066, 666), QRect(0, 0, 1066, 666)},
        {"past the right and bottom", QRect(1500, 900, 400, 300), QMargins(), QRect(0, 0, 1600, 1000),
         QRect(1200, 700, 400, 300)},
        {"over a top panel", QRect(0, 0, 885, 678), QMargins(0, 24, 0, 0), QRect(0, 32, 1600, 968),
         QRect(0, 56, 885, 678)},
        {"on a second screen", QRect(1700, -20, 800, 600), QMargins(), QRect(1600, 0, 1280, 1024),
         QRect(1700, 0, 800, 600)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect fitted = faceTool::fitToScreen(c.client, c.frame, c.available);
        EXPECT_EQ(fitted, c.fitted);
        // Holds for each row regardless of the expected rectangle, so a wrong entry in the table
        // cannot hide a window that sticks out.
        EXPECT_TRUE(c.available.contains(fitted.marginsAdded(c.frame)));
    }
}

// What saveGeometry() wrote, read back whatever the scale it was written at; anything else refused.
TEST(WindowPlacementTest, ReadsAPlacementSavedAtAnotherScale)
{
    // Four times the real width stands for a screen at another scale.
    const QByteArray saved =
        savedAt(QRect(100, 50, 1280, 800), 4 * QGuiApplication::primaryScreen()->geometry().width());
    // Qt's own reading refuses it (the screen reads four times narrower): the fault the window had.
    EXPECT_FALSE(QWidget().restoreGeometry(saved));
    // readPlacement() takes the rectangle as it was saved, without fitting it to the present
    // screen; that is fitToScreen()'s part.
    const std::optional<faceTool::WindowPlacement> placement = faceTool::readPlacement(saved);
    ASSERT_TRUE(placement.has_value());
    EXPECT_EQ(placement->normal, QRect(100, 50, 1280, 800));
    EXPECT_FALSE(placement->maximized);

    // Bytes from Qt itself, as a check that the reader does not merely agree with the layout
    // savedAt() builds.
    QWidget window;
    window.setGeometry(30, 40, 500, 300);
    const std::optional<faceTool::WindowPlacement> own = faceTool::readPlacement(window.saveGeometry());
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->normal, QRect(30, 40, 500, 300));

    // Empty, shorter than the 8 bytes of the header, cut off inside the first rectangle (bytes 8
    // to 23), and complete but with a wrong first byte.
    for (const QByteArray& bad :
         {QByteArray(), QByteArray("garbage"), saved.left(20), QByteArray(saved).replace(0, 1, "\x7f")})
        EXPECT_FALSE(faceTool::readPlacement(bad).has_value()) << bad.toHex().toStdString();
}

// On a screen smaller than the window (the test's screen is), the window shown fits with its frame
// and status bar, from a first start and from a geometry remembered at another scale; the
// remembered one draws no note.
TEST_F(WindowStateTest, TheWindowFitsTheScreenWithItsStatusBar)
{
    // A failed ASSERT in here leaves only the lambda, and the test goes on after the call.
    const auto fits = [](QWidget& window) {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::processEvents();
        // The second round delivers what the first one queued.
        QApplication::processEvents();
        const QRect available = window.screen()->availableGeometry();
        EXPECT_TRUE(available.contains(window.frameGeometry()))
            << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
            << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " in "
            << available.width() << "x" << available.height();
        auto* main = qobject_cast<QMainWindow*>(&window);
        ASSERT_NE(main, nullptr);
        // Mapped to global coordinates, the ones the screen's available area is given in.
        const QRect bar(main->statusBar()->mapToGlobal(QPoint(0, 0)), main->statusBar()->size());
        EXPECT_TRUE(available.contains(bar));
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // On a larger screen 1280x800 would fit as it is, and the test would pass without any fitting.
    ASSERT_TRUE(screen.width() < 1280 || screen.height() < 800)
        << "the test needs a screen smaller than 1280x800";

    form = restart(); // a first start: the default size, fitted
    fits(*form);
    EXPECT_LE(form->width(), 885);
    EXPECT_LE(form->height(), 678);
    // Destroyed before the file is prepared: its destruction saves, and inside restart() that
    // would overwrite the geometry written below.
    form.reset();

    {
        QDir().mkpath(QFileInfo(settingsFile()).path());
        QFile::remove(settingsFile() + QStringLiteral(".bad")); // another test's
        // The block ends before restart(), so that this object has written its values to the file
        // by then.
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.clear();
        settings.setValue(QStringLiteral("format"), 1);
        settings.setValue(QStringLiteral("window/geometry"),
                          savedAt(QRect(100, 50, 1280, 800), 4 * screen.width()));
    }
    entries.clear();
    form = restart();
    EXPECT_TRUE(entries.isEmpty()) << entries.join(u'|').toStdString();
    // No copy set aside under this name: the file was accepted, not treated as damaged.
    EXPECT_FALSE(QFile::exists(settingsFile() + QStringLiteral(".bad"))) << entries.join(u'|').toStdString();
    fits(*form);
    // As large as the screen lets it be.
    EXPECT_GE(form->frameGeometry().width(), std::min(screen.width(), 1280) - 4);
}

TEST_F(WindowStateTest, RecordTableRoomAndNothingMovesWhenAPhotoIsChosen)
{
    // Shown first: a window is fitted to its screen when shown, and the test's screen is small.
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->resize(1280, 800);
    QApplication::processEvents();
    QApplication::processEvents();
    QTableView* table = form->personsPage().ui.recordTable;
    // Measured in the table's own row height, so the check holds for whatever font is in use.
    const int rowHeight = table->verticalHeader()->defaultSectionSize();
    EXPECT_GE(table->viewport()->height(), 5 * rowHeight)
        << table->viewport()->height() << " / " << rowHeight;
    EXPECT_GE(form->logArea().ui.showMsg->viewport()->height() /
                  form->logArea().ui.showMsg->fontMetrics().lineSpacing(),
              12);

    // The second half runs at the default size, where a longer caption has the least room to
    // spare.
    form->resize(885, 678);
    QApplication::processEvents();
    QApplication::processEvents();
    // Maps each widget to its place in the window's coordinates, so a move of a parent shows too.
    // The address is part of the key because object names may be empty or repeated.
    const auto places = [this] {
        std::map<QString, QRect> at;
        for (QWidget* w : form->topGroup().ui.deviceConnectGroup->findChildren<QWidget*>())
            at[w->objectName() + QString::number(quintptr(w))] =
                QRect(w->mapTo(form.get(), QPoint()), w->size());
        for (QWidget* w : form->ui.personsPage->findChildren<QWidget*>())
            at[w->objectName() + QString::number(quintptr(w))] =
                QRect(w->mapTo(form.get(), QPoint()), w->size());
        return at;
    };
    const auto before = places();
    // The long name makes the caption as wide as it is likely to get, which is what would push the
    // neighbours aside.
    dialogs().fileAnswers = {jpeg(QStringLiteral("a-rather-long-file-name-of-a-face-photo.jpg"), 600, 800)};
    click(form->personsPage().ui.imgSelect);
    QApplication::processEvents();
    EXPECT_TRUE(form->personsPage().ui.facePending->text().startsWith(QStringLiteral("待上传（人像照片）")));
    const auto after = places();
    // Each widget known before must still be there with the same rectangle; at() throws if one has
    // gone.
    for (const auto& [name, rect] : before)
        EXPECT_EQ(after.at(name), rect) << name.toStdString();
}

} // namespace
