// The message log as a tool: entry times beside the text, find, filters that hide without
// deleting, saving the session's log, its folder, and the room the log gets.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <thread>

#include "faceTool/entryViewer.h"
#include "sessionTool/journal.h"
#include "sessionTool/sessionFolder.h"
#include "tests/faceTool/windowFixture.h"
#include "tests/support/files.h"

namespace {

using faceTool::MessageLog;
using sessionTool::LogKind;

class LogToolsTest : public faceToolTest::WindowTest {
protected:
    LogToolsTest() : WindowTest("127.0.0.30") {}

    // One block of `kind` from a server, its entries made at the given times.
    static sessionTool::LogBlockPtr block(LogKind kind, const QStringList& texts, qint64 firstTime = 0)
    {
        auto made = std::make_shared<sessionTool::LogBlock>();
        made->kind = kind;
        made->origin = QStringLiteral("8888");
        for (qsizetype i = 0; i < texts.size(); ++i) {
            made->add(texts[i]);
            if (firstTime)
                made->entries.back().time = firstTime + i * 1001;
        }
        return made;
    }
    // Blocks from a connection thread, as the servers hand them over.
    void fromAThread(const std::vector<sessionTool::LogBlockPtr>& blocks)
    {
        std::thread([&] {
            for (const auto& b : blocks)
                form->log().append(b);
        }).join();
        form->log().flush();
    }
    QString shown() const { return form->logArea().ui.showMsg->toPlainText(); }

    // Every entry's text in the journal's files, in order.
    QStringList journalTexts()
    {
        sessionTool::Journal* journal = form->log().journal();
        EXPECT_NE(journal, nullptr);
        if (!journal)
            return {};
        journal->flush();
        QStringList texts;
        for (const QString& path : journal->files()) {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (line.isEmpty())
                    continue;
                for (const QJsonValue entry :
                     QJsonDocument::fromJson(line).object().value(QStringLiteral("entries")).toArray())
                    texts << entry.toArray().at(1).toString();
            }
        }
        return texts;
    }

    // Where `position` of the document is in the log's viewport, scrolled into view.
    QPoint placeOf(int position)
    {
        QTextCursor at(form->logArea().ui.showMsg->document());
        at.setPosition(position);
        form->logArea().ui.showMsg->setTextCursor(at);
        form->logArea().ui.showMsg->ensureCursorVisible();
        QApplication::processEvents();
        return form->logArea().ui.showMsg->cursorRect(at).center();
    }
    // A click on the log at `position` of the document.
    void clickAt(int position)
    {
        QTest::mouseClick(form->logArea().ui.showMsg->viewport(), Qt::LeftButton, {}, placeOf(position));
    }

    // The viewers "显示全文" opened, oldest first.
    QList<faceTool::EntryViewer*> viewers() const { return form->findChildren<faceTool::EntryViewer*>(); }

    // Shown first: a window is fitted to its screen when shown, and the test's screen is small.
    void showWindow(int width, int height)
    {
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->resize(width, height);
        QApplication::processEvents();
        QApplication::processEvents(); // the splitter's share, queued by the resize
    }
};

// Text of `length` characters: the digits over and over.
QString digits(qsizetype length)
{
    QString text;
    text.reserve(length);
    for (qsizetype i = 0; i < length; ++i)
        text += QChar(u'0' + char16_t(i % 10));
    return text;
}

TEST_F(LogToolsTest, EachEntrysTimeIsBesideItNeverInItsText)
{
    const qint64 at = QDateTime(QDate(2026, 12, 15), QTime(9, 30, 5, 42)).toMSecsSinceEpoch();
    fromAThread(
        {block(LogKind::Heartbeat,
               {QStringLiteral("first"), QStringLiteral("second\nline two"), QStringLiteral("third")}, at)});
    EXPECT_EQ(shown(), QStringLiteral("first\nsecond\nline two\nthird"));

    // Each entry starts where the gutter puts its time: the multi-line entry takes two lines.
    const QTextBlock paragraph = form->logArea().ui.showMsg->document()->firstBlock();
    const auto starts = MessageLog::entryStarts(paragraph);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0].position, 0);
    EXPECT_EQ(starts[1].position, 6);
    EXPECT_EQ(starts[2].position, 6 + 16);
    EXPECT_EQ(paragraph.text().mid(starts[2].position), QStringLiteral("third"));
    EXPECT_EQ(form->logArea().ui.showMsg->timeText(starts[1].time), QStringLiteral("09:30:06.043"));

    // The toggle hides the gutter and gives its width back to the text.
    form->show();
    auto* gutter = form->logArea().ui.showMsg->findChild<QWidget*>(QStringLiteral("logTimes"));
    ASSERT_NE(gutter, nullptr);
    EXPECT_TRUE(gutter->isVisible());
    const int gutterWidth = form->logArea().ui.showMsg->gutterWidth();
    EXPECT_GT(gutterWidth,
              form->logArea().ui.showMsg->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000")));
    const int withTimes = form->logArea().ui.showMsg->viewport()->x();
    form->logArea().ui.logShowTimes->setChecked(false);
    EXPECT_FALSE(gutter->isVisible());
    EXPECT_EQ(form->logArea().ui.showMsg->viewport()->x(), withTimes - gutterWidth);
    EXPECT_EQ(shown(), QStringLiteral("first\nsecond\nline two\nthird"));
}

TEST_F(LogToolsTest, FindBarFindsAndCountsAcrossManyEntries)
{
    std::vector<sessionTool::LogBlockPtr> blocks;
    for (int i = 0; i < 3000; ++i)
        blocks.push_back(
            block(LogKind::Recognition, {i % 10 == 3 ? QStringLiteral("识别 Door-A %1").arg(i)
                                                     : QStringLiteral("识别 door-b %1").arg(i)}));
    fromAThread(blocks);

    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_FALSE(form->logArea().ui.logFindBar->isVisible());
    QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(form->logArea().ui.logFindBar->isVisible());
    EXPECT_TRUE(form->logArea().ui.logSearch->hasFocus());
    EXPECT_EQ(form->logArea().ui.logSearch, form->findChild<QLineEdit*>(QStringLiteral("logSearch")));

    QTest::keyClicks(form->logArea().ui.logSearch, QStringLiteral("door-a"));
    EXPECT_EQ(form->logArea().ui.showMsg->matchCount(), 300);
    EXPECT_EQ(form->logArea().ui.logMatchCount->text(), QStringLiteral("第 1 处，共 300 处"));
    EXPECT_EQ(form->logArea().ui.showMsg->textCursor().selectedText(), QStringLiteral("Door-A"));
    const int first = form->logArea().ui.showMsg->textCursor().selectionStart();
    QTest::keyClick(form->logArea().ui.logSearch, Qt::Key_Return);
    EXPECT_EQ(form->logArea().ui.logMatchCount->text(), QStringLiteral("第 2 处，共 300 处"));
    EXPECT_GT(form->logArea().ui.showMsg->textCursor().selectionStart(), first);
    QTest::keyClick(form->logArea().ui.logSearch, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(form->logArea().ui.logSearch, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(form->logArea().ui.logMatchCount->text(),
              QStringLiteral("第 300 处，共 300 处")); // round the start
    // The matches in sight are all marked.
    EXPECT_FALSE(form->logArea().ui.showMsg->extraSelections().isEmpty());
    for (const auto& mark : form->logArea().ui.showMsg->extraSelections())
        EXPECT_EQ(mark.cursor.selectedText().toLower(), QStringLiteral("door-a"));

    form->logArea().ui.logMatchCase->setChecked(true);
    EXPECT_EQ(form->logArea().ui.logMatchCount->text(), QStringLiteral("无匹配"));
    form->logArea().ui.logSearch->setText(QStringLiteral("Door-A"));
    EXPECT_EQ(form->logArea().ui.showMsg->matchCount(), 300);

    // Entries that arrive meanwhile are counted once they settle.
    fromAThread({block(LogKind::Recognition, {QStringLiteral("late Door-A")})});
    QTRY_COMPARE(form->logArea().ui.showMsg->matchCount(), 301);

    QTest::keyClick(form->logArea().ui.logSearch, Qt::Key_Escape);
    EXPECT_FALSE(form->logArea().ui.logFindBar->isVisible());
    EXPECT_TRUE(form->logArea().ui.showMsg->extraSelections().isEmpty());
}

TEST_F(LogToolsTest, FiltersHideKindsAndShowThemAgainUnchanged)
{
    const auto heartbeat = [](int i) {
        return block(LogKind::Heartbeat,
                     {QStringLiteral("心跳 %1").arg(i), QStringLiteral("{\"time\":%1}").arg(i)});
    };
    fromAThread({heartbeat(1), block(LogKind::Recognition, {QStringLiteral("识别 1")}), heartbeat(2),
                 block(LogKind::Task, {QStringLiteral("任务 1")})});
    {
        const MessageLog::Operation operation(form->log(), LogKind::Command, QStringLiteral("deviceInfo"));
        form->showMessage(QStringLiteral("命令应答 1"));
    }
    const QString all = shown();

    const struct {
        QAction* toggle;
        QString left;
    } cases[] = {
        {form->logArea().ui.logShowHeartbeats, QStringLiteral("识别 1\n任务 1\n命令应答 1")},
        {form->logArea().ui.logShowRecognitions,
         QStringLiteral("心跳 1\n{\"time\":1}\n心跳 2\n{\"time\":2}\n任务 1\n命令应答 1")},
        {form->logArea().ui.logShowTasks,
         QStringLiteral("心跳 1\n{\"time\":1}\n识别 1\n心跳 2\n{\"time\":2}\n命令应答 1")},
        {form->logArea().ui.logShowCommands,
         QStringLiteral("心跳 1\n{\"time\":1}\n识别 1\n心跳 2\n{\"time\":2}\n任务 1")},
    };
    for (const auto& c : cases) {
        c.toggle->setChecked(false);
        EXPECT_EQ(shown(), c.left) << c.toggle->objectName().toStdString();
        c.toggle->setChecked(true);
        EXPECT_EQ(shown(), all) << c.toggle->objectName().toStdString();
    }

    // What arrives while hidden is kept, and shows in its place.
    form->logArea().ui.logShowHeartbeats->setChecked(false);
    fromAThread({heartbeat(3), block(LogKind::Event, {QStringLiteral("事件 1")})});
    EXPECT_EQ(shown(), QStringLiteral("识别 1\n任务 1\n命令应答 1\n事件 1"));
    form->logArea().ui.logShowHeartbeats->setChecked(true);
    EXPECT_EQ(shown(), all + QStringLiteral("\n心跳 3\n{\"time\":3}\n事件 1"));
    EXPECT_EQ(form->log().entriesInView(), 10);
}

TEST_F(LogToolsTest, SaveLogWritesTheWholeSessionWithTimes)
{
    const qint64 at = QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0, 5)).toMSecsSinceEpoch();
    fromAThread({block(LogKind::Heartbeat, {QStringLiteral("心跳"), QStringLiteral("两行\n第二行")}, at)});
    click(form->logArea().ui.ClearMsg); // the view only: the saved log still has it
    fromAThread({block(LogKind::Event, {QStringLiteral("事件")}, at + 60'000)});

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("session.log"));
    dialogs().saveAnswers = {file};
    click(form->logArea().ui.saveLog);
    ASSERT_EQ(dialogs().texts(QStringLiteral("error")), QStringList());
    ASSERT_EQ(dialogs().shown.size(), 1u);
    EXPECT_EQ(dialogs().shown[0].kind, QStringLiteral("saveFile"));
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), QStringLiteral("2026-12-15 10:00:00.005  心跳\n"
                                                                 "2026-12-15 10:00:01.006  两行\n"
                                                                 "                         第二行\n"
                                                                 "2026-12-15 10:01:00.005  事件\n"));
    EXPECT_TRUE(entries.last().startsWith(QStringLiteral("日志已保存：")));

    // Cancelled: nothing written, nothing said.
    dialogs().shown.clear();
    click(form->logArea().ui.saveLog);
    EXPECT_EQ(dialogs().texts(QStringLiteral("error")), QStringList());
}

// The saved log is the user's alone and put in place whole: a link at the chosen name is
// replaced, never written through; a pushed ESC or BEL sequence comes out as visible text.
TEST_F(LogToolsTest, SavedLogIsPrivateNeverThroughALinkAndShowsControlCharacters)
{
    const qint64 at = QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0, 5)).toMSecsSinceEpoch();
    fromAThread({block(LogKind::Recognition, {QStringLiteral("name:\x1b]0;owned\x07\x1b[2J\tend")}, at)});
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("session.log"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.txt"));
    testSupport::putFile(elsewhere, "kept");
    ASSERT_TRUE(QFile::link(elsewhere, file));
    dialogs().saveAnswers = {file};
    click(form->logArea().ui.saveLog);
    ASSERT_EQ(dialogs().texts(QStringLiteral("error")), QStringList());
    EXPECT_FALSE(testSupport::isSymLink(file));
    EXPECT_EQ(testSupport::fileMode(file), 0600);
    EXPECT_EQ(testSupport::fileBytes(elsewhere), QByteArray("kept"));
    EXPECT_EQ(QString::fromUtf8(testSupport::fileBytes(file)),
              QStringLiteral("2026-12-15 10:00:00.005  name:\\x1b]0;owned\\x07\\x1b[2J\tend\n"));
    EXPECT_EQ(testSupport::folderEntries(dir.path()),
              (QStringList{QStringLiteral("elsewhere.txt"), QStringLiteral("session.log")}));
}

// After the disk failed under the journal, the saved log holds the run only up to then: the
// operator is told where it ends, instead of a plain "saved".
TEST_F(LogToolsTest, SavedLogSaysWhereAStoppedJournalEnds)
{
    sessionTool::Journal* journal = form->log().journal();
    ASSERT_NE(journal, nullptr);
    const qint64 at = QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0, 5)).toMSecsSinceEpoch();
    fromAThread({block(LogKind::Heartbeat, {QStringLiteral("心跳"), QStringLiteral("第二条")}, at)});
    journal->flush();
    ASSERT_FALSE(journal->stopped());
    qint64 written = 0;
    for (const QString& part : journal->files())
        written += QFileInfo(part).size();
    {
        // The disk is full from here on.
        const testSupport::FileSizeLimit limit(written + 16);
        fromAThread({block(LogKind::Event, {QString(64 * 1024, u'x')}, at + 60'000)});
        journal->flush();
    }
    ASSERT_TRUE(journal->stopped());
    fromAThread({block(LogKind::Event, {QStringLiteral("之后")}, at + 120'000)});

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("session.log"));
    dialogs().saveAnswers = {file};
    click(form->logArea().ui.saveLog);
    const QString told =
        QStringLiteral(
            "日志已保存：%1\n但日志文件在 2026-12-15 10:00:01.006 后停止写入，之后的记录未包含在内")
            .arg(file);
    EXPECT_EQ(dialogs().texts(QStringLiteral("info")), QStringList{told});
    EXPECT_EQ(dialogs().texts(QStringLiteral("error")), QStringList());
    EXPECT_EQ(entries.last(), told);
    EXPECT_EQ(QString::fromUtf8(testSupport::fileBytes(file)),
              QStringLiteral("2026-12-15 10:00:00.005  心跳\n"
                             "2026-12-15 10:00:01.006  第二条\n"));
}

// Files removed from under the run by someone else are one note in its log, however many.
TEST_F(LogToolsTest, FilesRemovedFromTheSessionFolderAreOneNote)
{
    const auto& folder = form->sessionFolder();
    ASSERT_NE(folder, nullptr);
    QString error;
    for (const QString& name :
         {QStringLiteral("history-0000001-request.bin"), QStringLiteral("history-0000002-reply.bin")}) {
        std::FILE* file = folder->createFile(name, &error);
        ASSERT_TRUE(file) << error.toStdString();
        std::fclose(file);
    }
    ASSERT_TRUE(QFile::remove(folder->path() + QStringLiteral("/history-0000001-request.bin")));
    folder->grew(folder->cap() / 16); // as much written as makes the folder count again
    ASSERT_TRUE(QFile::remove(folder->path() + QStringLiteral("/history-0000002-reply.bin")));
    folder->grew(folder->cap() / 16);
    form->log().flush();
    const QStringList notes = entries.filter(QStringLiteral("被其他程序删除"));
    ASSERT_EQ(notes.size(), 1) << entries.join(u'|').toStdString();
    EXPECT_EQ(
        notes[0],
        QStringLiteral("本次运行的会话文件夹 %1 中有 1 个文件被其他程序删除（history-0000001-request.bin），"
                       "其中的日志和通讯记录已不在磁盘上")
            .arg(folder->path()));
}

TEST_F(LogToolsTest, OpenLogFolderShowsThisRunsFolder)
{
    ASSERT_NE(form->sessionFolder(), nullptr);
    QStringList opened;
    form->logArea().openFolder = [&](const QString& path) {
        opened << path;
        return true;
    };
    click(form->logArea().ui.openLogFolder);
    EXPECT_EQ(opened, QStringList{form->sessionFolder()->path()});
}

TEST_F(LogToolsTest, LogGetsRoomAndItsButtonsCoverNoText)
{
    showWindow(1280, 800);
    const int lines = form->logArea().ui.showMsg->viewport()->height() /
                      form->logArea().ui.showMsg->fontMetrics().lineSpacing();
    EXPECT_GE(lines, 12);
    const QRect log(form->logArea().ui.showMsg->mapTo(form.get(), QPoint(0, 0)),
                    form->logArea().ui.showMsg->size());
    for (QWidget* button : std::initializer_list<QWidget*>{
             form->logArea().ui.ClearMsg, form->logArea().ui.addNote, form->logArea().ui.saveLog,
             form->logArea().ui.openLogFolder, form->logArea().ui.findInLog}) {
        const QRect at(button->mapTo(form.get(), QPoint(0, 0)), button->size());
        EXPECT_FALSE(at.intersects(log)) << button->objectName().toStdString();
    }

    // The splitter moves the room between pages and log.
    const QList<int> before = form->ui.pagesAndLog->sizes();
    form->ui.pagesAndLog->setSizes({before[0] + 40, before[1] - 40});
    QApplication::processEvents();
    EXPECT_LT(form->logArea().ui.showMsg->viewport()->height() /
                  form->logArea().ui.showMsg->fontMetrics().lineSpacing(),
              lines);
}

} // namespace

namespace {

// An entry longer than 16 KiB shows its first characters and its length, 16,384 characters in
// all; the journal and the recording keep it whole, and the entries after it keep their times.
TEST_F(LogToolsTest, ALongEntryIsCutInTheViewAndWholeInTheJournal)
{
    const QString longText = QStringLiteral("QRdata: ") + digits(39'992); // 40,000 characters
    const qint64 at = QDateTime(QDate(2026, 12, 15), QTime(11, 0, 0, 0)).toMSecsSinceEpoch();
    fromAThread({block(LogKind::QRCode, {QStringLiteral("二维码"), longText, QStringLiteral("after")}, at)});

    const QString suffix = QStringLiteral("…（共 40000 字符）");
    const QString cut = longText.left(16 * 1024 - suffix.size()) + suffix;
    ASSERT_EQ(cut.size(), 16 * 1024);
    EXPECT_EQ(shown(), QStringLiteral("二维码\n") + cut + QStringLiteral("\nafter"));
    EXPECT_EQ(form->log().charsInView(), 4 + 16 * 1024 + 1 + 6);
    EXPECT_EQ(entries, (QStringList{QStringLiteral("二维码"), longText, QStringLiteral("after")}));

    const auto starts = MessageLog::entryStarts(form->logArea().ui.showMsg->document()->firstBlock());
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[2].position, 4 + 16 * 1024 + 1);
    EXPECT_EQ(form->logArea().ui.showMsg->timeText(starts[2].time), QStringLiteral("11:00:02.002"));

    EXPECT_EQ(journalTexts(), (QStringList{QStringLiteral("二维码"), longText, QStringLiteral("after")}));

    // Up to the limit an entry is whole.
    const QString atTheLimit = digits(16 * 1024);
    fromAThread({block(LogKind::QRCode, {atTheLimit})});
    EXPECT_TRUE(shown().endsWith(QStringLiteral("after\n") + atTheLimit));

    // 保存日志 writes it whole, from the journal.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("session.log"));
    dialogs().saveAnswers = {file};
    click(form->logArea().ui.saveLog);
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        QString::fromUtf8(saved.readAll()).contains(QStringLiteral("11:00:01.001  ") + longText + u'\n'));
}

// "显示全文": a click on the length at the end of a cut entry, or the log's context menu on it,
// opens the whole text in a window of its own, long lines shown 1,000 characters a line.
TEST_F(LogToolsTest, ShowWholeOpensTheWholeEntryInAWindowOfItsOwn)
{
    const QString longText = QStringLiteral("head\n") + digits(40'000) + QStringLiteral("\ntail");
    fromAThread({block(LogKind::Recognition, {longText})});
    showWindow(885, 678);
    const QString text = shown();
    const QString suffix = QStringLiteral("…（共 40010 字符）");
    ASSERT_TRUE(text.endsWith(suffix));

    QStringList lines{QStringLiteral("head")};
    for (int i = 0; i < 40; ++i)
        lines << digits(1000);
    lines << QStringLiteral("tail");
    const QString expected = lines.join(u'\n');

    // A click elsewhere in the entry only places the cursor.
    clickAt(2);
    EXPECT_TRUE(viewers().isEmpty());
    clickAt(int(text.size() - suffix.size() + 3));
    ASSERT_EQ(viewers().size(), 1);
    faceTool::EntryViewer* viewer = viewers().first();
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->loaded(); }, 5000));
    EXPECT_EQ(viewer->textBox()->toPlainText(), expected);
    EXPECT_TRUE(viewer->textBox()->isReadOnly());
    EXPECT_TRUE(viewer->findChild<QLabel*>(QStringLiteral("logEntryCaption"))
                    ->text()
                    .endsWith(QStringLiteral("共 40010 字符")));
    EXPECT_TRUE(viewer->isWindow());
    viewer->close();

    // The context menu offers it on a cut entry, and only there.
    fromAThread({block(LogKind::Recognition, {QStringLiteral("short")})});
    const auto menuAt = [&](int position, bool choose) {
        QStringList offered;
        const QPoint place = placeOf(position);
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) {
                ADD_FAILURE() << "no menu";
                return;
            }
            for (QAction* action : menu->actions())
                offered << action->objectName();
            auto* whole = menu->findChild<QAction*>(QStringLiteral("logShowWhole"));
            if (choose && whole) {
                EXPECT_EQ(whole->text(), QStringLiteral("显示全文"));
                whole->trigger();
            }
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, place,
                                form->logArea().ui.showMsg->viewport()->mapToGlobal(place));
        QApplication::sendEvent(form->logArea().ui.showMsg->viewport(), &event);
        return offered.contains(QStringLiteral("logShowWhole"));
    };
    EXPECT_TRUE(menuAt(1, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewers().size() == 1 && viewers().first()->loaded(); }, 5000));
    EXPECT_EQ(viewers().first()->textBox()->toPlainText(), expected);
    EXPECT_FALSE(menuAt(int(shown().size() - 2), false));
}

// Past its room for whole texts the log lets the older ones go; "显示全文" then says where the
// whole text is. What the view shows does not change.
TEST_F(LogToolsTest, AWholeTextLetGoIsFoundInTheSavedLog)
{
    MessageLog::Bounds bounds;
    bounds.maxWholeChars = 50'000;
    form->log().setBounds(bounds);
    fromAThread({block(LogKind::QRCode, {QStringLiteral("A") + digits(29'999)})});
    const QString before = shown();
    fromAThread({block(LogKind::QRCode, {QStringLiteral("B") + digits(29'999)})});
    EXPECT_TRUE(shown().startsWith(before + u'\n'));
    showWindow(885, 678);

    clickAt(int(before.size() - 2));
    EXPECT_TRUE(viewers().isEmpty());
    EXPECT_EQ(dialogs().texts(QStringLiteral("info")),
              QStringList{QStringLiteral("这条日志的全文（共 30000 字符）已不在内存中。\n"
                                         "「保存日志...」存下的本次运行全部日志中有它的全文。")});

    // The newest keeps its whole text; the journal has both.
    clickAt(int(shown().size() - 2));
    ASSERT_EQ(viewers().size(), 1);
    EXPECT_EQ(journalTexts(),
              (QStringList{QStringLiteral("A") + digits(29'999), QStringLiteral("B") + digits(29'999)}));
}

// The log follows new entries while its end is in view, after the window grew or Ctrl+End as
// well, and stays where the operator scrolled up to.
TEST_F(LogToolsTest, FollowsNewEntriesWhileItsEndIsInView)
{
    int next = 0;
    const auto add = [&](int count) {
        std::vector<sessionTool::LogBlockPtr> blocks;
        // As heartbeats come: several lines a block, one of them wrapped.
        for (int i = 0; i < count; ++i, ++next)
            blocks.push_back(
                block(LogKind::Heartbeat,
                      {QStringLiteral("---------------接收设备心跳-----------------"),
                       QStringLiteral("{\"deviceKey\":\"%1\",\"ip\":\"10.0.0.5\"}").arg(QString(300, u'k')),
                       QStringLiteral("心跳 %1").arg(next)}));
        fromAThread(blocks);
        QApplication::processEvents();
    };
    QScrollBar* bar = form->logArea().ui.showMsg->verticalScrollBar();
    // The last line is in sight (as painted), the scroll bar at its end.
    const auto atEnd = [&] {
        form->logArea().ui.showMsg->viewport()->repaint();
        QTextCursor end(form->logArea().ui.showMsg->document());
        end.movePosition(QTextCursor::End);
        const QRect last = form->logArea().ui.showMsg->cursorRect(end);
        return bar->maximum() > 0 && bar->value() == bar->maximum() && last.top() >= 0 &&
               last.bottom() <= form->logArea().ui.showMsg->viewport()->height();
    };
    showWindow(885, 678);
    add(200);
    EXPECT_TRUE(atEnd());
    // A reply of many wrapped lines in one block.
    QStringList reply;
    for (int i = 0; i < 40; ++i)
        reply << QStringLiteral("{\"personId\":\"%1\",\"name\":\"%2\"}").arg(i).arg(QString(200, u'n'));
    fromAThread({block(LogKind::Command, reply)});
    QApplication::processEvents();
    EXPECT_TRUE(atEnd());

    // Enlarged, it goes on following.
    form->resize(1280, 900);
    QApplication::processEvents();
    add(20);
    EXPECT_TRUE(atEnd());

    // Scrolled up, it stays there.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    const int reading = bar->value();
    ASSERT_LT(reading, bar->maximum());
    add(20);
    EXPECT_EQ(bar->value(), reading);
    EXPECT_FALSE(form->logArea().ui.showMsg->following());
    form->resize(900, 700);
    QApplication::processEvents();
    add(5);
    EXPECT_FALSE(atEnd());

    // Ctrl+End: following again.
    form->logArea().ui.showMsg->setFocus();
    QTest::keyClick(form->logArea().ui.showMsg, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(atEnd());
    add(20);
    EXPECT_TRUE(atEnd());

    // Back at the end by the scroll bar: following again.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    add(5);
    EXPECT_FALSE(atEnd());
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    add(5);
    EXPECT_TRUE(atEnd());
    EXPECT_TRUE(shown().endsWith(QStringLiteral("心跳 %1").arg(next - 1)));
}

// A pushed field cut to the display limit arriving while the log is short, then heartbeats:
// the last of them in sight.
TEST_F(LogToolsTest, FollowsPastALongEntry)
{
    QScrollBar* bar = form->logArea().ui.showMsg->verticalScrollBar();
    showWindow(885, 678);
    fromAThread({block(LogKind::Command, {QStringLiteral("SIM8090000001------> 连接成功")})});
    QApplication::processEvents();
    std::vector<sessionTool::LogBlockPtr> blocks{
        block(LogKind::Event, {QStringLiteral("二维码:") + QString(200000, u'Q')})};
    for (int i = 0; i < 3; ++i)
        blocks.push_back(
            block(LogKind::Heartbeat, {QStringLiteral("---------------接收设备心跳-----------------"),
                                       QStringLiteral("设备序列号:SIM"), QStringLiteral("心跳 %1").arg(i)}));
    fromAThread(blocks);
    QTest::qWait(300);
    form->logArea().ui.showMsg->viewport()->repaint();
    QTextCursor end(form->logArea().ui.showMsg->document());
    end.movePosition(QTextCursor::End);
    const QRect last = form->logArea().ui.showMsg->cursorRect(end);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_GE(last.top(), 0);
    EXPECT_LE(last.bottom(), form->logArea().ui.showMsg->viewport()->height())
        << bar->value() << " of " << bar->maximum();

    // Following never takes away the operator's selection.
    QTextCursor selection(form->logArea().ui.showMsg->document());
    selection.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
    form->logArea().ui.showMsg->setTextCursor(selection);
    const QString selected = form->logArea().ui.showMsg->textCursor().selectedText();
    ASSERT_FALSE(selected.isEmpty());
    fromAThread({block(LogKind::Heartbeat, {QStringLiteral("心跳 last")})});
    QTest::qWait(300);
    EXPECT_EQ(form->logArea().ui.showMsg->textCursor().selectedText(), selected);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// While the filters hide entries, the row of tools says how many and of what kind first (in
// the menu's order); a click on it opens the menu.
TEST_F(LogToolsTest, TheHiddenSignSaysWhatTheFiltersHide)
{
    QToolButton* sign = form->findChild<QToolButton*>(QStringLiteral("logHiddenSign"));
    ASSERT_EQ(sign, form->logArea().ui.logHiddenSign);
    showWindow(885, 678);
    EXPECT_FALSE(sign->isVisible());

    form->logArea().ui.logShowCommands->setChecked(false);
    EXPECT_FALSE(sign->isVisible()); // nothing hidden yet
    {
        const MessageLog::Operation operation(form->log(), LogKind::Command, QStringLiteral("connect"));
        form->showMessage(QStringLiteral("连接成功"));
        form->showMessage(QStringLiteral("第二行"));
    }
    form->log().flush();
    EXPECT_TRUE(sign->isVisible());
    EXPECT_EQ(sign->text(), QStringLiteral("已隐藏：命令应答 等 2 条"));

    form->logArea().ui.logShowHeartbeats->setChecked(false);
    fromAThread({block(LogKind::Heartbeat, {QStringLiteral("心跳"), QStringLiteral("{}")}),
                 block(LogKind::Recognition, {QStringLiteral("识别")})});
    EXPECT_EQ(sign->text(), QStringLiteral("已隐藏：心跳 等 4 条"));
    EXPECT_EQ(shown(), QStringLiteral("识别"));

    form->logArea().ui.logShowRecognitions->setChecked(false);
    EXPECT_EQ(sign->text(), QStringLiteral("已隐藏：心跳 等 5 条"));
    form->logArea().ui.logShowHeartbeats->setChecked(true);
    EXPECT_EQ(sign->text(), QStringLiteral("已隐藏：识别记录与事件 等 3 条"));

    // A click opens the menu.
    QMenu* opened = nullptr;
    QTimer::singleShot(0, [&] {
        opened = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (opened)
            opened->close();
    });
    sign->click();
    EXPECT_EQ(opened, form->logArea().ui.logOptions->menu());

    click(form->logArea().ui.ClearMsg);
    EXPECT_FALSE(sign->isVisible());
    fromAThread({block(LogKind::Event, {QStringLiteral("事件")})});
    EXPECT_EQ(sign->text(), QStringLiteral("已隐藏：识别记录与事件 等 1 条"));
    form->logArea().ui.logShowRecognitions->setChecked(true);
    EXPECT_FALSE(sign->isVisible());
    form->logArea().ui.logShowCommands->setChecked(true);
    EXPECT_FALSE(sign->isVisible());
}

// Without a file manager, "打开日志文件夹" says where the folder is, in a box whose text can be
// selected.
TEST_F(LogToolsTest, OpenLogFolderWithoutAFileManagerShowsThePath)
{
    ASSERT_NE(form->sessionFolder(), nullptr);
    form->logArea().openFolder = [](const QString&) { return false; };
    click(form->logArea().ui.openLogFolder);
    EXPECT_EQ(dialogs().texts(QStringLiteral("info")),
              QStringList{QStringLiteral("无法打开文件管理器。本次运行的日志文件夹：\n") +
                          QDir::toNativeSeparators(form->sessionFolder()->path())});
    EXPECT_EQ(dialogs().texts(QStringLiteral("error")), QStringList());

    // The window's own box: the text is selectable.
    faceTool::QtDialogs boxes(form.get());
    Qt::TextInteractionFlags flags;
    QString text;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        flags = box->textInteractionFlags();
        text = box->text();
        box->accept();
    });
    boxes.info(QStringLiteral("/tmp/路径"));
    EXPECT_EQ(text, QStringLiteral("/tmp/路径"));
    EXPECT_TRUE(flags.testFlag(Qt::TextSelectableByMouse));
}

} // namespace
