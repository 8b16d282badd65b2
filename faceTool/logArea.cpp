// The message log's area: the log with its time gutter, the find bar, the filters and the
// buttons that clear it, add a note, save the session's log and open its folder.
#include "faceTool/logArea.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "faceTool/entryViewer.h"
#include "faceTool/logView.h"
#include "faceTool/messageLog.h"
#include "faceTool/widgets.h"
#include "sessionTool/journal.h"
#include "sessionTool/journalText.h"
#include "sessionTool/sessionFolder.h"

namespace faceTool {

namespace {

// The menu owns the action. It starts checked, so times and entries of every filter are shown
// until the operator unticks something.
QAction* makeToggle(QMenu* menu, const QString& objectName, const QString& caption)
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(objectName);
    action->setCheckable(true);
    action->setChecked(true);
    return action;
}

// Made without a parent: the button gets one when the layout it is added to is set on a widget, so
// each button made here must end up in a layout.
QToolButton* makeToolButton(const QString& objectName, const QString& caption, const QString& tip)
{
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setText(caption);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}

// Enter in the search box goes to the next match, Shift+Enter to the previous one.
class SearchKeys : public QObject {
public:
    // The search box is the parent as well as the watched object, so the filter lives exactly as
    // long as the box and nobody has to keep a pointer to it.
    SearchKeys(QLineEdit* box, LogView* view) : QObject(box), m_view(view) { box->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                m_view->findNext(key->modifiers().testFlag(Qt::ShiftModifier));
                // Returning true ends the key press here: the line edit never sees Enter and does
                // not emit returnPressed. All other events go on to the base class.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    LogView* m_view;
};

} // namespace

// Builds the area from top to bottom (caption row, find bar, log), then makes the message log over
// the view and gives it to the session, and connects the signals last. The connections need the
// widgets, and the hidden sign's needs m_log, so both must exist by then.
LogArea::LogArea(Session& session, QWidget* parent) : SessionUser(session)
{
    adoptInto(this, parent);
    setObjectName(QStringLiteral("logArea"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);

    // Caption row: the caption on the left, the log's tools on the right.
    ui.resultLabel = makeLabel(QStringLiteral("执行结果:"), QStringLiteral("Label9"));
    setBold(ui.resultLabel);
    ui.logOptions = makeToolButton(QStringLiteral("logOptions"), QStringLiteral("显示"),
                                   QStringLiteral("时间与筛选：隐藏的条目仍在日志中"));
    // The button has no action of its own, so a single press opens the menu at once.
    ui.logOptions->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(ui.logOptions);
    ui.logShowTimes = makeToggle(menu, QStringLiteral("logShowTimes"), QStringLiteral("时间"));
    menu->addSeparator();
    ui.logShowHeartbeats = makeToggle(menu, QStringLiteral("logShowHeartbeats"), QStringLiteral("心跳"));
    ui.logShowRecognitions =
        makeToggle(menu, QStringLiteral("logShowRecognitions"), QStringLiteral("识别记录与事件"));
    ui.logShowTasks = makeToggle(menu, QStringLiteral("logShowTasks"), QStringLiteral("任务"));
    ui.logShowCommands = makeToggle(menu, QStringLiteral("logShowCommands"), QStringLiteral("命令应答"));
    ui.logOptions->setMenu(menu);
    // Remembered filters left the log looking empty with no sign why: while they hide entries,
    // this says so, and a click opens the menu.
    ui.logHiddenSign = makeToolButton(QStringLiteral("logHiddenSign"), QString(),
                                      QStringLiteral("筛选隐藏的条目仍在日志中；点击打开「显示」菜单"));
    ui.logHiddenSign->setStyleSheet(QStringLiteral("QToolButton { color: #b04a00; }"));
    ui.logHiddenSign->hide();
    ui.findInLog = makeCompactButton(QStringLiteral("findInLog"), QStringLiteral("查找"), 16);
    ui.findInLog->setToolTip(QStringLiteral("Ctrl+F"));
    ui.saveLog = makeCompactButton(QStringLiteral("saveLog"), QStringLiteral("保存日志..."), 16);
    ui.saveLog->setToolTip(QStringLiteral("本次运行的全部日志（含时间）存为文本文件"));
    ui.openLogFolder =
        makeCompactButton(QStringLiteral("openLogFolder"), QStringLiteral("打开日志文件夹"), 16);
    ui.addNote = makeCompactButton(QStringLiteral("addNote"), QStringLiteral("添加备注"), 16);
    ui.addNote->setToolTip(QStringLiteral("Ctrl+M"));
    ui.ClearMsg = makeButton(QStringLiteral("ClearMsg"), QStringLiteral("清空消息"));
    ui.ClearMsg->setFixedWidth(77);
    auto* captionRow = new QHBoxLayout;
    captionRow->setContentsMargins(0, 0, 0, 0);
    captionRow->setSpacing(4);
    captionRow->addWidget(ui.resultLabel);
    captionRow->addStretch(1);
    for (QWidget* tool :
         std::initializer_list<QWidget*>{ui.logHiddenSign, ui.logOptions, ui.findInLog, ui.saveLog,
                                         ui.openLogFolder, ui.addNote, ui.ClearMsg})
        captionRow->addWidget(tool);
    // Joining the column, which is already this widget's layout, is what gives the caption row's
    // parentless widgets their parent.
    column->addLayout(captionRow);

    // The find bar, shown by Ctrl+F.
    ui.logFindBar = new QWidget;
    ui.logFindBar->setObjectName(QStringLiteral("logFindBar"));
    auto* find = new QHBoxLayout(ui.logFindBar);
    find->setContentsMargins(0, 0, 0, 0);
    find->setSpacing(4);
    ui.logSearch = makeEdit(QStringLiteral("logSearch"));
    ui.logSearch->setPlaceholderText(QStringLiteral("在日志中查找"));
    ui.logSearch->setClearButtonEnabled(true);
    ui.logFindPrevious = makeToolButton(QStringLiteral("logFindPrevious"), QStringLiteral("上一个"),
                                        QStringLiteral("Shift+Enter"));
    ui.logFindNext =
        makeToolButton(QStringLiteral("logFindNext"), QStringLiteral("下一个"), QStringLiteral("Enter"));
    ui.logMatchCase = makeCheck(QStringLiteral("logMatchCase"), QStringLiteral("区分大小写"), false);
    ui.logMatchCount = makeLabel(QString(), QStringLiteral("logMatchCount"));
    auto* close = makeToolButton(QStringLiteral("logFindClose"), QStringLiteral("✕"), QStringLiteral("Esc"));
    find->addWidget(makeLabel(QStringLiteral("查找:")));
    find->addWidget(ui.logSearch, 1);
    find->addWidget(ui.logFindPrevious);
    find->addWidget(ui.logFindNext);
    find->addWidget(ui.logMatchCase);
    find->addWidget(ui.logMatchCount);
    find->addWidget(close);
    // Hidden explicitly, so showing the window does not bring the bar up along with its siblings;
    // only openFind shows it.
    ui.logFindBar->hide();
    column->addWidget(ui.logFindBar);

    auto* view = new LogView;
    ui.showMsg = view;
    ui.showMsg->setObjectName(QStringLiteral("showMsg"));
    // Read-only: typed text would split the records and never reach the journal. Selecting and
    // copying stay; Tab moves on to the next control. Notes go in through "添加备注".
    ui.showMsg->setReadOnly(true);
    ui.showMsg->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    ui.showMsg->setTabChangesFocus(true);
    ui.showMsg->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // With wrapping at the widget's width, a scroll bar that came and went would change the text
    // width and wrap the whole log anew. Keeping it always on holds the width steady.
    ui.showMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    column->addWidget(ui.showMsg, 1);
    // The log writes into the view made above, and the session can use it only from setLog on.
    // Code that logs through the session must not run before this point.
    m_log = new MessageLog(ui.showMsg, this);
    m_session.setLog(m_log);

    // Times and filters.
    QObject::connect(ui.logShowTimes, &QAction::toggled, view, &LogView::setTimesShown);
    // Pairs each menu toggle with the log kinds it governs. The order follows the menu, and the
    // hidden sign relies on it to pick the name it shows; a new filter needs its row here at its
    // menu position.
    const std::pair<QAction*, std::vector<sessionTool::LogKind>> filters[] = {
        {ui.logShowHeartbeats, sessionTool::filteredKinds(sessionTool::LogFilter::Heartbeats)},
        {ui.logShowRecognitions, sessionTool::filteredKinds(sessionTool::LogFilter::Recognitions)},
        {ui.logShowTasks, sessionTool::filteredKinds(sessionTool::LogFilter::Tasks)},
        {ui.logShowCommands, sessionTool::filteredKinds(sessionTool::LogFilter::Commands)},
    };
    for (const auto& [action, kinds] : filters) {
        // A ticked toggle means shown, while the log stores hidden, hence the negation. The kinds
        // are copied into the lambda because the array is local to the constructor and the
        // connection outlives it; the init-capture is needed where the language does not let a
        // lambda capture a structured binding by name.
        QObject::connect(action, &QAction::toggled, this, [this, kinds = kinds](bool shown) {
            for (sessionTool::LogKind kind : kinds)
                m_log->setKindHidden(kind, !shown);
        });
    }
    // A copy the handler below can hold by value, since the array itself ends with the
    // constructor.
    std::vector<std::pair<QAction*, std::vector<sessionTool::LogKind>>> signKinds(std::begin(filters),
                                                                                  std::end(filters));
    QObject::connect(m_log, &MessageLog::hiddenChanged, this, [this, signKinds] {
        const qsizetype hidden = m_log->hiddenEntries();
        ui.logHiddenSign->setVisible(hidden > 0);
        // With nothing hidden the sign is already invisible, so its old text can stay; it is
        // rewritten before it matters again.
        if (hidden == 0)
            return;
        // Named by the first kind in the menu's order that has entries hidden.
        QString first;
        // The loops run to the end, but the isEmpty test lets only the first match set the name.
        for (const auto& [action, kinds] : signKinds) {
            for (sessionTool::LogKind kind : kinds) {
                if (first.isEmpty() && m_log->hiddenEntries(kind) > 0)
                    first = action->text();
            }
        }
        // The number is the total over all hidden entries, not the named kind's share. With no
        // heartbeats, 3 recognitions and 2 tasks hidden, the sign names 识别记录与事件 and gives 5.
        ui.logHiddenSign->setText(QStringLiteral("已隐藏：%1 等 %2 条").arg(first).arg(hidden));
    });
    QObject::connect(ui.logHiddenSign, &QToolButton::clicked, ui.logOptions, &QToolButton::showMenu);

    // "显示全文": the whole text of a cut entry in a window of its own.
    QObject::connect(view, &LogView::wholeEntryRequested, this,
                     [this](const MessageLog::CutEntry& entry) { showWholeEntry(entry); });

    // Find.
    const auto search = [this, view] {
        view->setSearch(ui.logSearch->text(),
                        ui.logMatchCase->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive);
    };
    // Typing and the case box both rerun the same search, which reads both inputs afresh, so the
    // view always gets the current pair.
    QObject::connect(ui.logSearch, &QLineEdit::textChanged, this, search);
    QObject::connect(ui.logMatchCase, &QCheckBox::toggled, this, search);
    QObject::connect(ui.logFindNext, &QToolButton::clicked, view, [view] { view->findNext(false); });
    QObject::connect(ui.logFindPrevious, &QToolButton::clicked, view, [view] { view->findNext(true); });
    new SearchKeys(ui.logSearch, view);
    // The count label has four states: blank without search text, no match, a total while no match
    // is current (a negative index), and position with total. The index counts from 0, so index 2
    // of 7 matches is shown as 3 of 7.
    QObject::connect(view, &LogView::matchesChanged, this, [this, view] {
        if (ui.logSearch->text().isEmpty())
            ui.logMatchCount->clear();
        else if (view->matchCount() == 0)
            ui.logMatchCount->setText(QStringLiteral("无匹配"));
        else if (view->currentMatch() < 0)
            ui.logMatchCount->setText(QStringLiteral("共 %1 处").arg(view->matchCount()));
        else
            ui.logMatchCount->setText(
                QStringLiteral("第 %1 处，共 %2 处").arg(view->currentMatch() + 1).arg(view->matchCount()));
    });
    // Selecting the old text lets the operator type a new search straight over it when the bar is
    // already open.
    const auto openFind = [this] {
        ui.logFindBar->show();
        ui.logSearch->setFocus();
        ui.logSearch->selectAll();
    };
    // The shortcut has the default window context, so it opens the bar wherever the focus is in
    // this window, not only inside the log area.
    auto* findShortcut = new QShortcut(QKeySequence::Find, this);
    QObject::connect(findShortcut, &QShortcut::activated, this, openFind);
    QObject::connect(ui.findInLog, &QPushButton::clicked, this, openFind);
    // Clearing the box emits textChanged, which runs the search with empty text, so the view drops
    // its search without a separate call. The focus goes to the log because the box that held it
    // is now hidden.
    const auto closeFind = [this, view] {
        ui.logFindBar->hide();
        ui.logSearch->clear();
        view->setFocus();
    };
    QObject::connect(close, &QToolButton::clicked, this, closeFind);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), ui.logFindBar);
    // Escape closes the bar only while the focus is inside it; elsewhere in the window the key
    // keeps its own meaning.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, this, closeFind);

    onClick(ui.ClearMsg, [this] { ClearMsgClick(); });
    onClick(
        ui.addNote, [this] { addNoteClick(); }, sessionTool::LogKind::Note);
    // The shortcut clicks the button instead of calling addNoteClick, so it takes the same route
    // as the mouse and does nothing while the button is disabled.
    auto* noteShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), this);
    QObject::connect(noteShortcut, &QShortcut::activated, ui.addNote, &QPushButton::click);
    onClick(
        ui.saveLog, [this] { saveLogClick(); }, sessionTool::LogKind::Note);
    onClick(
        ui.openLogFolder, [this] { openLogFolderClick(); }, sessionTool::LogKind::Note);

    // Opening a folder is a replaceable function that tells by its result whether it worked;
    // openLogFolderClick depends on false to fall back to showing the path. fromLocalFile keeps
    // characters such as # in a path from being read as URL syntax.
    openFolder = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
}

// An entry may come with its length and time but without its text. Then the length is all that can
// be shown, and the operator is pointed to the saved log for the rest.
void LogArea::showWholeEntry(const MessageLog::CutEntry& entry)
{
    if (entry.whole.isEmpty()) {
        dialogs().info(QStringLiteral("这条日志的全文（共 %1 字符）已不在内存中。\n"
                                      "「保存日志...」存下的本次运行全部日志中有它的全文。")
                           .arg(entry.wholeLength));
        return;
    }
    const QString caption = QStringLiteral("%1  共 %2 字符")
                                .arg(QDateTime::fromMSecsSinceEpoch(entry.time)
                                         .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")))
                                .arg(entry.wholeLength);
    // Shown without blocking, so the log stays usable and several entries can be open side by
    // side. Each call makes a new viewer with the main window as its parent.
    auto* viewer = new EntryViewer(caption, entry.whole, window());
    viewer->show();
}

void LogArea::ClearMsgClick()
{
    // Goes through the message log and not the text box, because the log also keeps the
    // hidden-entry counts that the sign reads.
    m_log->clear();
}

void LogArea::addNoteClick()
{
    const QString text =
        dialogs().askText(QStringLiteral("添加备注"), QStringLiteral("备注（写入日志和日志文件）："));
    // Trimming is only for the test: a note of blanks is dropped, while any other note is written
    // as typed, outer spaces included.
    if (text.trimmed().isEmpty())
        return;
    showMessage(QStringLiteral("备注：") + text);
}

// Writes the text file from the journal's files, not from the view, so entries that were filtered
// out or cleared from the screen do not depend on what is shown. Without a journal it stops before
// asking for a file name.
void LogArea::saveLogClick()
{
    sessionTool::Journal* journal = m_log->journal();
    if (!journal) {
        dialogs().error(QStringLiteral("本次运行没有日志文件，无法保存日志"));
        return;
    }
    const QString suggested = QDir::home().filePath(
        QStringLiteral("DeviceTool-%1.log")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString path = dialogs().saveFile(QStringLiteral("保存日志"), suggested,
                                            QStringLiteral("日志 (*.log *.txt);;所有文件 (*)"));
    // An empty path means no file was chosen, so nothing is flushed, written or reported.
    if (path.isEmpty())
        return;
    // Everything logged so far, this click's own entries aside, is in the journal's files.
    m_log->flush();
    // The order counts: the log's flush comes first, so that what it passes on is in the journal
    // when the journal's own flush brings its files up to date for reading.
    journal->flush();
    QString error;
    // Stays 0 unless the writer reports the time of the last entry it wrote; the message for a
    // stopped journal reads 0 as a file without any records.
    qint64 lastEntry = 0;
    // The write runs on the window's thread and blocks it. The cursor is restored right after the
    // call, before the result is looked at, so that no message box appears under a wait cursor and
    // no return can skip it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool written = sessionTool::writeJournalText(journal->files(), path, &error, &lastEntry);
    QApplication::restoreOverrideCursor();
    if (!written) {
        dialogs().error(QStringLiteral("日志保存失败：%1").arg(error));
        return;
    }
    // Reached only when the file itself was written. A stopped journal therefore gives a saved but
    // incomplete file, not a failure.
    if (journal->stopped()) {
        // The file holds what the journal held before the disk failed, not the whole run: a
        // plain "saved" would pass it off as complete.
        const QString text =
            lastEntry > 0
                ? QStringLiteral("日志已保存：%1\n但日志文件在 %2 后停止写入，之后的记录未包含在内")
                      .arg(QDir::toNativeSeparators(path), QDateTime::fromMSecsSinceEpoch(lastEntry).toString(
                                                               QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")))
                : QStringLiteral("日志已保存：%1\n但日志文件从本次运行开始就未能写入，其中没有记录")
                      .arg(QDir::toNativeSeparators(path));
        // The incomplete save goes to the log and to a dialog, so that it is not overlooked; a
        // complete one is reported in the log alone.
        showMessage(text);
        dialogs().info(text);
        return;
    }
    // Logged after the file was written, so this line is not in the file it names.
    showMessage(QStringLiteral("日志已保存：") + QDir::toNativeSeparators(path));
}

void LogArea::openLogFolderClick()
{
    // A run may have no session folder; the click then ends with an error and openFolder is not
    // called.
    const auto& folder = m_session.sessionFolder();
    if (!folder) {
        dialogs().error(QStringLiteral("本次运行没有日志文件夹"));
        return;
    }
    // The path is passed to openFolder unchanged; native separators are put in only for the text
    // the operator reads.
    const QString path = folder->path();
    // Without a file manager the click did nothing visible: the folder's path is shown instead.
    if (!openFolder(path))
        dialogs().info(QStringLiteral("无法打开文件管理器。本次运行的日志文件夹：\n%1")
                           .arg(QDir::toNativeSeparators(path)));
}

} // namespace faceTool
