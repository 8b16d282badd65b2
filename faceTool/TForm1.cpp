#include "faceTool/TForm1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <thread>

#include "callbackTool/callbackReceiver.h"
#include "callbackTool/heartbeatServer.h"
#include "callbackTool/receiverSettings.h"
#include "callbackTool/recognitionDisplay.h"
#include "faceTool/messageLog.h"
#include "historyTool/recorder.h"
#include "httpTool/client.h"
#include "platformTool/platform.h"
#include "sessionTool/journal.h"
#include "sessionTool/sessionFolder.h"

// The placeholder pictures are compiled into this static library and nothing refers to them by
// symbol, so the linker would leave them out unless they are registered by name.
static void registerPictures()
{
    Q_INIT_RESOURCE(faceTool);
}

namespace faceTool {

namespace {

QFont windowFont()
{
    // The window's own face where it exists; otherwise one that has the Chinese glyphs.
    QString family = QStringLiteral("Sylfaen");
    if (!QFontDatabase::hasFamily(family)) {
        family.clear();
        for (const char* candidate : {"Noto Sans CJK SC", "Noto Sans SC", "WenQuanYi Micro Hei",
                                      "Source Han Sans SC", "Droid Sans Fallback"}) {
            if (QFontDatabase::hasFamily(QString::fromLatin1(candidate))) {
                family = QString::fromLatin1(candidate);
                break;
            }
        }
    }
    QFont font = QApplication::font();
    if (!family.isEmpty())
        font.setFamily(family);
    font.setPixelSize(12);
    return font;
}

} // namespace

TForm1::TForm1(std::unique_ptr<Dialogs> dialogs, QWidget* parent)
    : QMainWindow(parent), m_dialogs(std::move(dialogs))
{
    if (!m_dialogs)
        m_dialogs = std::make_unique<QtDialogs>(this);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Device Tool"));
    setFont(windowFont());
    registerPictures();

    buildShell();
    openJournal();
    buildMaintenance();
    buildConfigPages();
    buildPersons();
    buildCallbacks();
    buildHistory();
    buildStatusBar();
    updateServerStatus();
    updatePendingCaption();

    // The smallest window in which no caption or value is cut, on any page: the pages not in
    // view are laid out now, so that it covers them too.
    for (int i = 0; i < ui.deviceCfg->count(); ++i) {
        QWidget* page = ui.deviceCfg->widget(i);
        for (QWidget* child : page->findChildren<QWidget*>())
            child->ensurePolished();
        page->layout()->activate();
    }
    setMinimumSize(minimumSizeHint());
    setUpKeyboard();
    ui.pagesAndLog->installEventFilter(this);

    // A receiver left running takes millions of small records on threads that come and go;
    // the C library keeps what they freed in its arenas unless asked to give it back, and the
    // process would grow by fragments over the hours.
    auto* heapTrim = new QTimer(this);
    heapTrim->setInterval(std::chrono::seconds(10));
    QObject::connect(heapTrim, &QTimer::timeout, this, [] { platformTool::releaseFreedMemory(); });
    heapTrim->start();
}

TForm1::~TForm1()
{
    stopServers();
    saveSettings();
    // The journal's last writes come while the log is going: nothing more is said there.
    if (m_sessionFolder)
        m_sessionFolder->setLostFilesNote({});
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_splitterPlaced)
        placeSplitter();
}

void TForm1::placeSplitter()
{
    // The pages get what they need; the log, all the rest. (Marked placed only after the
    // layout has set the splitter's height, so that the resize it causes is not taken for the
    // operator's.)
    centralWidget()->layout()->activate();
    const int total = ui.pagesAndLog->height() - ui.pagesAndLog->handleWidth();
    const int pages = std::min(ui.deviceCfg->minimumSizeHint().height(), total * 3 / 4);
    ui.pagesAndLog->setSizes({pages, total - pages});
    m_splitterPlaced = true;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // A window made taller gives the log room for a dozen lines first, then a fifth of the rest
    // goes to the pages and the rest to the log; made shorter, likewise the other way (the
    // splitter alone would share the change out by size).
    // The record query's fields two by two while its group is wide enough for that.
    if (watched == ui.recordGroup && event->type() == QEvent::Resize) {
        const int width = static_cast<QResizeEvent*>(event)->size().width();
        if (m_recordWide != (width >= m_recordWideWidth))
            QMetaObject::invokeMethod(
                this, [this] { placeRecordFields(ui.recordGroup->width() >= m_recordWideWidth); },
                Qt::QueuedConnection);
    }
    if (watched == ui.pagesAndLog && event->type() == QEvent::Resize && m_splitterPlaced) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        const int delta = resize->size().height() - resize->oldSize().height();
        const QList<int> before = ui.pagesAndLog->sizes();
        if (delta != 0 && resize->oldSize().height() > 0 && before.size() == 2) {
            QMetaObject::invokeMethod(
                this,
                [this, before, delta] {
                    const int total = ui.pagesAndLog->height() - ui.pagesAndLog->handleWidth();
                    const int dozenLines = 12 * ui.showMsg->fontMetrics().lineSpacing() + 40;
                    const int toLog = delta > 0 ? std::min(delta, std::max(0, dozenLines - before[1])) : 0;
                    const int pages =
                        std::clamp(before[0] + (delta - toLog) / 5, ui.deviceCfg->minimumSizeHint().height(),
                                   std::max(ui.deviceCfg->minimumSizeHint().height(), total - 60));
                    ui.pagesAndLog->setSizes({pages, total - pages});
                },
                Qt::QueuedConnection);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    stopServers();
    saveSettings();
    event->accept();
}

void TForm1::openJournal()
{
    // Everything the log shows also goes to the journal in this run's session folder; without
    // one the log still works, and says so.
    QString error;
    m_sessionFolder =
        sessionTool::SessionFolder::open(QString(), sessionTool::SessionFolder::kDefaultCap, &error);
    if (!m_sessionFolder) {
        m_log->append(
            note(QStringLiteral("无法建立日志文件夹（%1），本次运行的日志只留在窗口中").arg(error)));
        return;
    }
    MessageLog* log = m_log;
    m_log->setJournal(std::make_unique<sessionTool::Journal>(
        m_sessionFolder, [log](const QString& text) { log->append(note(text)); }));
    m_sessionFolder->setLostFilesNote([log](const QString& text) { log->append(note(text)); });
}

sessionTool::LogBlockPtr TForm1::note(const QString& text)
{
    auto block = std::make_shared<sessionTool::LogBlock>();
    block->kind = sessionTool::LogKind::Note;
    block->origin = QStringLiteral("journal");
    block->add(text);
    return block;
}

void TForm1::showMessage(const QString& text)
{
    m_log->append(text);
}

bool TForm1::guard(GuardText text)
{
    if (ui.connect->text() == QStringLiteral("已连接"))
        return true;
    const QString message = QStringLiteral("请先连接设备");
    // Intended: some handlers' box text ends in "\n", exactly as installed versions show it.
    m_dialogs->info(text == GuardText::WithNewline ? message + QLatin1Char('\n') : message);
    return false;
}

void TForm1::logReply(const QString& reply)
{
    showMessage(reply + QLatin1Char('\n'));
}

QString TForm1::passLine() const
{
    return QStringLiteral("pass=") + ui.oldPass->text();
}

QString TForm1::runRequest(const httpTool::Request& request)
{
    // The exchange runs on a worker thread while the window keeps painting and taking queued
    // log entries; user input waits, so no second operation can start meanwhile.
    httpTool::Outcome outcome;
    QEventLoop loop;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_requestRunning = true;
    requestStarted();
    // The history gets the exchange under the caption of the button that sent it.
    QString caption = m_origin;
    if (const auto* button = findChild<QPushButton*>(m_origin); button && !m_origin.isEmpty())
        caption = button->text();
    const httpTool::TraceObserver observer = [this, caption](httpTool::ExchangeTrace&& trace) {
        trace.tags.append({QStringLiteral("caption"), caption});
        m_recorder->take(std::move(trace));
    };
    std::thread worker([&] {
        outcome = httpTool::perform(request, httpTool::Limits{}, nullptr, m_recorder ? &observer : nullptr);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    requestEnded();
    m_requestRunning = false;
    QApplication::restoreOverrideCursor();
    if (outcome.failure)
        m_dialogs->info(*outcome.failure);
    return outcome.text;
}

// Intended: every request reads the address box anew, so an edited `ip` is used at once without
// reconnecting; operators switch terminals this way.
QString TForm1::get(const QString& path)
{
    return runRequest(httpTool::makeGet(path, ui.ip->text()));
}

// Intended: the lines go out as typed, values not escaped; the terminal reads its form lines that way.
QString TForm1::post(const QStringList& lines, const QString& command)
{
    return runRequest(httpTool::makePost(lines, command, ui.ip->text()));
}

QString TForm1::put(const QStringList& lines, const QString& command)
{
    return runRequest(httpTool::makePut(lines, command, ui.ip->text()));
}

void TForm1::runHandler(const QString& origin, const std::function<void()>& body, sessionTool::LogKind kind)
{
    if (m_requestRunning)
        return;
    const MessageLog::Operation operation(*m_log, kind, origin);
    m_origin = origin;
    // Nothing may escape a slot: an error that ends a handler is shown and the window goes on.
    try {
        body();
    } catch (const std::exception& e) {
        m_dialogs->error(QString::fromUtf8(e.what()));
    } catch (...) {
        m_dialogs->error(QStringLiteral("未知错误"));
    }
    // An upload empties the pending picture.
    updatePendingCaption();
}

void TForm1::onClick(QPushButton* button, void (TForm1::*handler)(), sessionTool::LogKind kind)
{
    QObject::connect(button, &QPushButton::clicked, this, [this, button, handler, kind] {
        runHandler(
            button->objectName(), [this, handler] { (this->*handler)(); }, kind);
    });
}

} // namespace faceTool
