#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMargins>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "faceTool/callbacksPage.h"
#include "faceTool/configPage.h"
#include "faceTool/devicesPage.h"
#include "faceTool/dialogs.h"
#include "faceTool/heartbeatPage.h"
#include "faceTool/historyPage.h"
#include "faceTool/logArea.h"
#include "faceTool/modePage.h"
#include "faceTool/personsPage.h"
#include "faceTool/session.h"
#include "faceTool/topGroup.h"
#include "sessionTool/logBlock.h"

class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QSplitter;
class QStandardItemModel;
class QTabWidget;
class QTimer;
class QWidget;

namespace callbackTool {
class CallbackReceiver;
class HeartbeatServer;
class RecognitionDisplay;
class ReplyRules;
class SettingsSnapshot;
} // namespace callbackTool

namespace sessionTool {
class SessionFolder;
}

namespace historyTool {
class HistoryModel;
}

namespace faceTool {

class BulkImportDialog;
class MessageLog;
struct WindowPlacement;

// The one main window: it assembles the top group, the pages and the log area, each a class that
// owns its controls and handlers (see their headers), and keeps what belongs to the window as a
// whole: the tabs, the splitter, the status bar, the remembered settings, the keyboard, the
// servers and the run's folder.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(std::unique_ptr<Dialogs> dialogs = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    // The window's own controls. A pointer's objectName is its member name, except where a
    // comment names it.
    struct Ui {
        QTabWidget* deviceCfg = nullptr;
        QWidget* configPage = nullptr;          // objectName "TabSheet1"
        QWidget* modePage = nullptr;            // objectName "TabSheet2"
        QWidget* personsPage = nullptr;         // objectName "TabSheet3"
        QWidget* callbacksPage = nullptr;       // objectName "TabSheet4"
        QWidget* heartbeatPage = nullptr;       // objectName "TabSheet5"
        QWidget* historyPage = nullptr;         // "通讯记录", after the five
        QWidget* devicePage = nullptr;          // "设备列表", after "通讯记录"
        QPushButton* about = nullptr;           // corner of the pages' tab bar
        QPushButton* restoreDefaults = nullptr; // "恢复默认设置", beside "关于"
        QSplitter* pagesAndLog = nullptr;       // the pages over the log

        // Status bar
        QLabel* connectionStatus = nullptr;
        QLabel* callbackServerStatus = nullptr;  // 8888
        QLabel* heartbeatServerStatus = nullptr; // 9999
        QLabel* requestStatus = nullptr;         // "等待设备应答… 1.2 s" while a request waits
        QLabel* deviceStatus = nullptr;          // "在线 n / 共 m" of the device list
        QLabel* replyRulesStatus = nullptr;      // "应答规则：n 条生效"; hidden while none is active
    } ui;

    // The parts of the window.
    Session& session() const;
    TopGroup& topGroup() const;
    ConfigPage& configPage() const;
    ModePage& modePage() const;
    PersonsPage& personsPage() const;
    CallbacksPage& callbacksPage() const;
    HeartbeatPage& heartbeatPage() const;
    HistoryPage& historyPage() const;
    DevicesPage& devicesPage() const;
    LogArea& logArea() const;

    Dialogs& dialogs();
    MessageLog& log();
    // Appends one entry to the message log; safe from any thread.
    void showMessage(const QString& text);
    // Loads what the window remembers from the settings file `file` (QSettings' INI form) and
    // keeps it there from now on. A damaged or foreign file gives the defaults and a note.
    void rememberSettingsIn(const QString& file);
    static QString defaultSettingsFile(); // under the user's config folder
    void saveSettings();

    // This run's folder (the journal of the log); null when it could not be made.
    const std::shared_ptr<sessionTool::SessionFolder>& sessionFolder() const;

    // The corner of the pages' tab bar
    void aboutClick();
    void restoreDefaultsClick();

    // The bulk enrollment dialog, made by the first "批量导入"; null before.
    BulkImportDialog* bulkImportDialog() const;
    historyTool::HistoryModel& history();
    QSortFilterProxyModel& historyView();
    QStandardItemModel& records(); // the last record query's results

    // The callback receiver (8888) and the heartbeat and task server (9999), and what shows
    // the latest recognition. Their request handling runs on connection threads, apart from
    // the window; what the window shows reaches it through their signals.
    callbackTool::CallbackReceiver& callbackReceiver();
    callbackTool::HeartbeatServer& heartbeatServer();
    callbackTool::RecognitionDisplay& recognitionDisplay();
    // The rules in front of both receivers ("应答规则..." on the history page).
    callbackTool::ReplyRules& replyRules();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The splitter's resizes; the first exposure after a show, once the frame is known.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildShell();   // the parts in their places: top group, tabs and pages, splitter, log
    void buildServers(); // the two servers and what they hand the window
    void buildStatusBar();
    void setUpKeyboard(); // Enter to connect, Tab in reading order
    void placeSplitter(); // as at a first start: the pages their minimum, the log the rest
    // The whole window, frame included, within its screen's available area: shrunk, then moved.
    void fitIntoScreen();
    void placeWindow(const WindowPlacement& placement); // as remembered, fitted to its screen
    void openJournal();
    static sessionTool::LogBlockPtr note(const QString& text); // a note of the tool itself
    void stopServers();

    // Remembered settings: each field's key and how to read and set it (set: false for a value
    // it does not take).
    struct Remembered {
        QString key;
        QObject* source; // the control whose changes are saved; null: saved where it changes
        std::function<QVariant()> get;
        std::function<bool(const QVariant&)> set;
    };
    std::vector<Remembered> rememberedFields();
    // Status bar: what it shows follows these.
    void updateConnectionStatus();
    void updateServerStatus();
    void updateReplyRulesStatus();
    void requestStarted();
    void requestEnded();

    std::unique_ptr<Dialogs> m_dialogs;
    Session* m_session = nullptr;
    TopGroup* m_topGroup = nullptr;
    ConfigPage* m_configPage = nullptr;
    ModePage* m_modePage = nullptr;
    PersonsPage* m_personsPage = nullptr;
    CallbacksPage* m_callbacksPage = nullptr;
    HeartbeatPage* m_heartbeatPage = nullptr;
    HistoryPage* m_historyPage = nullptr;
    DevicesPage* m_devicesPage = nullptr;
    LogArea* m_logArea = nullptr;
    // Remembered settings.
    QString m_settingsFile; // empty: nothing remembered
    std::vector<std::pair<QString, QVariant>> m_defaults;
    QTimer* m_saveSettings = nullptr;
    bool m_splitterPlaced = false; // by the settings, or at the first show
    bool m_fitWhenExposed = false; // shown, its frame not yet known
    QMargins m_fittedFrame;        // the frame the last fit allowed for
    // Status bar.
    QTimer* m_requestTicker = nullptr;
    QElapsedTimer m_requestClock;
    // Last, in this order: the servers stop before what they use goes.
    std::unique_ptr<callbackTool::SettingsSnapshot> m_receiverSettings;
    std::unique_ptr<callbackTool::RecognitionDisplay> m_recognition;
    std::unique_ptr<callbackTool::ReplyRules> m_replyRules;
    std::unique_ptr<callbackTool::CallbackReceiver> m_callbackReceiver;
    std::unique_ptr<callbackTool::HeartbeatServer> m_heartbeatServer;
};

} // namespace faceTool
