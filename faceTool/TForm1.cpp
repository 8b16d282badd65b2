#include "faceTool/TForm1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLayout>
#include <QResizeEvent>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "callbackTool/callbackReceiver.h"
#include "callbackTool/heartbeatServer.h"
#include "callbackTool/receiverSettings.h"
#include "callbackTool/recognitionDisplay.h"
#include "callbackTool/replyRules.h"
#include "faceTool/callbacksPage.h"
#include "faceTool/heartbeatPage.h"
#include "faceTool/historyPage.h"
#include "faceTool/imageBox.h"
#include "faceTool/logArea.h"
#include "faceTool/logView.h"
#include "faceTool/messageLog.h"
#include "faceTool/personsPage.h"
#include "faceTool/session.h"
#include "faceTool/windowPlacement.h"
#include "historyTool/recorder.h"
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
    m_dialogs = std::make_unique<FolderMemoryDialogs>(std::move(m_dialogs));
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Device Tool"));
    setFont(windowFont());
    registerPictures();

    m_session = new Session(*m_dialogs, this);
    buildShell();
    buildServers();
    buildStatusBar();
    updateServerStatus();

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
    if (const auto& folder = m_session->sessionFolder())
        folder->setLostFilesNote({});
}

void TForm1::showEvent(QShowEvent* event)
{
    // Fitted before it maps, and again once shown if a window manager has given it a frame then.
    fitIntoScreen();
    if (QWindow* handle = windowHandle(); handle && !m_fitWhenExposed) {
        m_fitWhenExposed = true;
        handle->installEventFilter(this);
    }
    QMainWindow::showEvent(event);
    if (!m_splitterPlaced)
        placeSplitter();
}

void TForm1::fitIntoScreen()
{
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return;
    const QScreen* on = screen();
    if (!on)
        return;
    QRect available = on->availableGeometry();
    // At a fractional scale the area is rounded to whole units and can reach a pixel past the
    // screen (1600 pixels at 1.5 read as 1067 units).
    if (const qreal ratio = on->devicePixelRatio(); ratio != std::floor(ratio))
        available.adjust(0, 0, -1, -1);
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    m_fittedFrame = frame;
    // A screen smaller than the size at which nothing is cut (or a large scale) still holds the
    // whole window: some captions are cut there, rather than the status bar left off screen.
    const QSize room = available.size().shrunkBy(frame);
    if (minimumWidth() > room.width() || minimumHeight() > room.height())
        setMinimumSize(minimumSize().boundedTo(room));
    const QRect fitted = fitToScreen(geometry(), frame, available);
    if (fitted != geometry())
        setGeometry(fitted);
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
    if (m_fitWhenExposed && watched == windowHandle() && event->type() == QEvent::Expose &&
        windowHandle()->isExposed()) {
        m_fitWhenExposed = false;
        watched->removeEventFilter(this);
        if (windowHandle()->frameMargins() != m_fittedFrame)
            QMetaObject::invokeMethod(
                this, [this] { fitIntoScreen(); }, Qt::QueuedConnection);
    }
    // A window made taller gives the log room for a dozen lines first, then a fifth of the rest
    // goes to the pages and the rest to the log; made shorter, likewise the other way (the
    // splitter alone would share the change out by size).
    if (watched == ui.pagesAndLog && event->type() == QEvent::Resize && m_splitterPlaced) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        const int delta = resize->size().height() - resize->oldSize().height();
        const QList<int> before = ui.pagesAndLog->sizes();
        if (delta != 0 && resize->oldSize().height() > 0 && before.size() == 2) {
            QMetaObject::invokeMethod(
                this,
                [this, before, delta] {
                    const int total = ui.pagesAndLog->height() - ui.pagesAndLog->handleWidth();
                    const int dozenLines = 12 * m_logArea->ui.showMsg->fontMetrics().lineSpacing() + 40;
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
    MessageLog* log = &m_session->log();
    auto folder =
        sessionTool::SessionFolder::open(QString(), sessionTool::SessionFolder::kDefaultCap, &error);
    if (!folder) {
        log->append(note(QStringLiteral("无法建立日志文件夹（%1），本次运行的日志只留在窗口中").arg(error)));
        return;
    }
    log->setJournal(std::make_unique<sessionTool::Journal>(
        folder, [log](const QString& text) { log->append(note(text)); }));
    folder->setLostFilesNote([log](const QString& text) { log->append(note(text)); });
    m_session->setSessionFolder(std::move(folder));
}

sessionTool::LogBlockPtr TForm1::note(const QString& text)
{
    auto block = std::make_shared<sessionTool::LogBlock>();
    block->kind = sessionTool::LogKind::Note;
    block->origin = QStringLiteral("journal");
    block->add(text);
    return block;
}

Session& TForm1::session() const
{
    return *m_session;
}

TopGroup& TForm1::topGroup() const
{
    return *m_topGroup;
}

ConfigPage& TForm1::configPage() const
{
    return *m_configPage;
}

ModePage& TForm1::modePage() const
{
    return *m_modePage;
}

PersonsPage& TForm1::personsPage() const
{
    return *m_personsPage;
}

CallbacksPage& TForm1::callbacksPage() const
{
    return *m_callbacksPage;
}

HeartbeatPage& TForm1::heartbeatPage() const
{
    return *m_heartbeatPage;
}

DevicesPage& TForm1::devicesPage() const
{
    return *m_devicesPage;
}

HistoryPage& TForm1::historyPage() const
{
    return *m_historyPage;
}

LogArea& TForm1::logArea() const
{
    return *m_logArea;
}

Dialogs& TForm1::dialogs()
{
    return *m_dialogs;
}

callbackTool::CallbackReceiver& TForm1::callbackReceiver()
{
    return *m_callbackReceiver;
}

callbackTool::HeartbeatServer& TForm1::heartbeatServer()
{
    return *m_heartbeatServer;
}

callbackTool::RecognitionDisplay& TForm1::recognitionDisplay()
{
    return *m_recognition;
}

callbackTool::ReplyRules& TForm1::replyRules()
{
    return *m_replyRules;
}

void TForm1::showMessage(const QString& text)
{
    m_session->showMessage(text);
}

MessageLog& TForm1::log()
{
    return m_session->log();
}

const std::shared_ptr<sessionTool::SessionFolder>& TForm1::sessionFolder() const
{
    return m_session->sessionFolder();
}

BulkImportDialog* TForm1::bulkImportDialog() const
{
    return m_personsPage->bulkImportDialog();
}

historyTool::HistoryModel& TForm1::history()
{
    return m_historyPage->history();
}

QSortFilterProxyModel& TForm1::historyView()
{
    return m_historyPage->historyView();
}

QStandardItemModel& TForm1::records()
{
    return m_personsPage->records();
}

void TForm1::buildServers()
{
    // The servers, apart from the window: what they hand it arrives through their signals.
    m_receiverSettings = std::make_unique<callbackTool::SettingsSnapshot>();
    m_recognition =
        std::make_unique<callbackTool::RecognitionDisplay>(m_callbacksPage->ui.identifyImg->size());
    m_callbackReceiver =
        std::make_unique<callbackTool::CallbackReceiver>(*m_receiverSettings, *m_recognition);
    m_heartbeatServer = std::make_unique<callbackTool::HeartbeatServer>(*m_receiverSettings);
    // Log blocks straight into the log's queue from the connection threads; the rest queued to
    // the pages.
    MessageLog* log = &m_session->log();
    const auto toLog = [log](const sessionTool::LogBlockPtr& block) { log->append(block); };
    QObject::connect(m_callbackReceiver.get(), &callbackTool::CallbackReceiver::logBlock,
                     m_callbackReceiver.get(), toLog, Qt::DirectConnection);
    QObject::connect(m_heartbeatServer.get(), &callbackTool::HeartbeatServer::logBlock,
                     m_heartbeatServer.get(), toLog, Qt::DirectConnection);
    // The reply rules, consulted by both from their first request on.
    m_replyRules = std::make_unique<callbackTool::ReplyRules>();
    m_callbackReceiver->setReplyRules(m_replyRules.get());
    m_heartbeatServer->setReplyRules(m_replyRules.get());
    m_historyPage->setReplyRules(m_replyRules.get());
    // The history takes both servers' exchanges too (a row a rule answered says which rule).
    m_callbackReceiver->setObserver(m_historyPage->recorder().observer());
    m_heartbeatServer->setObserver(m_historyPage->recorder().observer());
    m_callbacksPage->attach(*m_callbackReceiver, *m_recognition);
    m_heartbeatPage->attach(*m_heartbeatServer, *m_receiverSettings);
    // A command sent again to another terminal takes the password the device list holds for it.
    m_session->setPasswordSource(
        [this](const QString& address) { return m_devicesPage->passwords().password(address); });
    // The terminals they hear, for the device list.
    fleetTool::SightingInbox* inbox = &m_devicesPage->inbox();
    const auto toInbox = [inbox](const callbackTool::Sighting& s) { inbox->put(s); };
    QObject::connect(m_callbackReceiver.get(), &callbackTool::CallbackReceiver::sighted,
                     m_callbackReceiver.get(), toInbox, Qt::DirectConnection);
    QObject::connect(m_heartbeatServer.get(), &callbackTool::HeartbeatServer::sighted,
                     m_heartbeatServer.get(), toInbox, Qt::DirectConnection);
}

void TForm1::stopServers()
{
    if (m_callbackReceiver)
        m_callbackReceiver->server().stop();
    if (m_heartbeatServer)
        m_heartbeatServer->server().stop();
}

} // namespace faceTool
