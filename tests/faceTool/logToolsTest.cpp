// The message log as a tool: entry times beside the text, find, filters that hide without
// deleting, saving the session's log, its folder, and the room the log gets.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <cstdio>
#include <thread>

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
    QString shown() const { return form->ui.showMsg->toPlainText(); }
};

TEST_F(LogToolsTest, EachEntrysTimeIsBesideItNeverInItsText)
{
    const qint64 at = QDateTime(QDate(2026, 12, 15), QTime(9, 30, 5, 42)).toMSecsSinceEpoch();
    fromAThread(
        {block(LogKind::Heartbeat,
               {QStringLiteral("first"), QStringLiteral("second\nline two"), QStringLiteral("third")}, at)});
    EXPECT_EQ(shown(), QStringLiteral("first\nsecond\nline two\nthird"));

    // Each entry starts where the gutter puts its time: the multi-line entry takes two lines.
    const QTextBlock paragraph = form->ui.showMsg->document()->firstBlock();
    const auto starts = MessageLog::entryStarts(paragraph);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0].position, 0);
    EXPECT_EQ(starts[1].position, 6);
    EXPECT_EQ(starts[2].position, 6 + 16);
    EXPECT_EQ(paragraph.text().mid(starts[2].position), QStringLiteral("third"));
    EXPECT_EQ(form->ui.showMsg->timeText(starts[1].time), QStringLiteral("09:30:06.043"));

    // The toggle hides the gutter and gives its width back to the text.
    form->show();
    auto* gutter = form->ui.showMsg->findChild<QWidget*>(QStringLiteral("logTimes"));
    ASSERT_NE(gutter, nullptr);
    EXPECT_TRUE(gutter->isVisible());
    const int gutterWidth = form->ui.showMsg->gutterWidth();
    EXPECT_GT(gutterWidth, form->ui.showMsg->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000")));
    const int withTimes = form->ui.showMsg->viewport()->x();
    form->ui.logShowTimes->setChecked(false);
    EXPECT_FALSE(gutter->isVisible());
    EXPECT_EQ(form->ui.showMsg->viewport()->x(), withTimes - gutterWidth);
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
    EXPECT_FALSE(form->ui.logFindBar->isVisible());
    QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(form->ui.logFindBar->isVisible());
    EXPECT_TRUE(form->ui.logSearch->hasFocus());
    EXPECT_EQ(form->ui.logSearch, form->findChild<QLineEdit*>(QStringLiteral("logSearch")));

    QTest::keyClicks(form->ui.logSearch, QStringLiteral("door-a"));
    EXPECT_EQ(form->ui.showMsg->matchCount(), 300);
    EXPECT_EQ(form->ui.logMatchCount->text(), QStringLiteral("第 1 处，共 300 处"));
    EXPECT_EQ(form->ui.showMsg->textCursor().selectedText(), QStringLiteral("Door-A"));
    const int first = form->ui.showMsg->textCursor().selectionStart();
    QTest::keyClick(form->ui.logSearch, Qt::Key_Return);
    EXPECT_EQ(form->ui.logMatchCount->text(), QStringLiteral("第 2 处，共 300 处"));
    EXPECT_GT(form->ui.showMsg->textCursor().selectionStart(), first);
    QTest::keyClick(form->ui.logSearch, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(form->ui.logSearch, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(form->ui.logMatchCount->text(), QStringLiteral("第 300 处，共 300 处")); // round the start
    // The matches in sight are all marked.
    EXPECT_FALSE(form->ui.showMsg->extraSelections().isEmpty());
    for (const auto& mark : form->ui.showMsg->extraSelections())
        EXPECT_EQ(mark.cursor.selectedText().toLower(), QStringLiteral("door-a"));

    form->ui.logMatchCase->setChecked(true);
    EXPECT_EQ(form->ui.logMatchCount->text(), QStringLiteral("无匹配"));
    form->ui.logSearch->setText(QStringLiteral("Door-A"));
    EXPECT_EQ(form->ui.showMsg->matchCount(), 300);

    // Entries that arrive meanwhile are counted once they settle.
    fromAThread({block(LogKind::Recognition, {QStringLiteral("late Door-A")})});
    QTRY_COMPARE(form->ui.showMsg->matchCount(), 301);

    QTest::keyClick(form->ui.logSearch, Qt::Key_Escape);
    EXPECT_FALSE(form->ui.logFindBar->isVisible());
    EXPECT_TRUE(form->ui.showMsg->extraSelections().isEmpty());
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
        {form->ui.logShowHeartbeats, QStringLiteral("识别 1\n任务 1\n命令应答 1")},
        {form->ui.logShowRecognitions,
         QStringLiteral("心跳 1\n{\"time\":1}\n心跳 2\n{\"time\":2}\n任务 1\n命令应答 1")},
        {form->ui.logShowTasks,
         QStringLiteral("心跳 1\n{\"time\":1}\n识别 1\n心跳 2\n{\"time\":2}\n命令应答 1")},
        {form->ui.logShowCommands,
         QStringLiteral("心跳 1\n{\"time\":1}\n识别 1\n心跳 2\n{\"time\":2}\n任务 1")},
    };
    for (const auto& c : cases) {
        c.toggle->setChecked(false);
        EXPECT_EQ(shown(), c.left) << c.toggle->objectName().toStdString();
        c.toggle->setChecked(true);
        EXPECT_EQ(shown(), all) << c.toggle->objectName().toStdString();
    }

    // What arrives while hidden is kept, and shows in its place.
    form->ui.logShowHeartbeats->setChecked(false);
    fromAThread({heartbeat(3), block(LogKind::Event, {QStringLiteral("事件 1")})});
    EXPECT_EQ(shown(), QStringLiteral("识别 1\n任务 1\n命令应答 1\n事件 1"));
    form->ui.logShowHeartbeats->setChecked(true);
    EXPECT_EQ(shown(), all + QStringLiteral("\n心跳 3\n{\"time\":3}\n事件 1"));
    EXPECT_EQ(form->log().entriesInView(), 10);
}

TEST_F(LogToolsTest, SaveLogWritesTheWholeSessionWithTimes)
{
    const qint64 at = QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0, 5)).toMSecsSinceEpoch();
    fromAThread({block(LogKind::Heartbeat, {QStringLiteral("心跳"), QStringLiteral("两行\n第二行")}, at)});
    click(form->ui.ClearMsg); // the view only: the saved log still has it
    fromAThread({block(LogKind::Event, {QStringLiteral("事件")}, at + 60'000)});

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("session.log"));
    dialogs().saveAnswers = {file};
    click(form->ui.saveLog);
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
    click(form->ui.saveLog);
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
    click(form->ui.saveLog);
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
    click(form->ui.saveLog);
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
    form->openFolder = [&](const QString& path) { opened << path; };
    click(form->ui.openLogFolder);
    EXPECT_EQ(opened, QStringList{form->sessionFolder()->path()});
}

TEST_F(LogToolsTest, LogGetsRoomAndItsButtonsCoverNoText)
{
    form->resize(1280, 800);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QApplication::processEvents();
    const int lines = form->ui.showMsg->viewport()->height() / form->ui.showMsg->fontMetrics().lineSpacing();
    EXPECT_GE(lines, 12);
    const QRect log(form->ui.showMsg->mapTo(form.get(), QPoint(0, 0)), form->ui.showMsg->size());
    for (QWidget* button :
         std::initializer_list<QWidget*>{form->ui.ClearMsg, form->ui.addNote, form->ui.saveLog,
                                         form->ui.openLogFolder, form->ui.findInLog}) {
        const QRect at(button->mapTo(form.get(), QPoint(0, 0)), button->size());
        EXPECT_FALSE(at.intersects(log)) << button->objectName().toStdString();
    }

    // The splitter moves the room between pages and log.
    const QList<int> before = form->ui.pagesAndLog->sizes();
    form->ui.pagesAndLog->setSizes({before[0] + 40, before[1] - 40});
    QApplication::processEvents();
    EXPECT_LT(form->ui.showMsg->viewport()->height() / form->ui.showMsg->fontMetrics().lineSpacing(), lines);
}

} // namespace
