#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "faceTool/dialogs.h"
#include "faceTool/logView.h"
#include "sessionTool/logBlock.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QAction;
class QPushButton;
class QSortFilterProxyModel;
class QSplitter;
class QStandardItemModel;
class QTabWidget;
class QTableView;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace httpTool {
struct Request;
}

namespace callbackTool {
class CallbackReceiver;
class HeartbeatServer;
class RecognitionDisplay;
class SettingsSnapshot;
} // namespace callbackTool

namespace sessionTool {
class SessionFolder;
}

namespace historyTool {
class HistoryModel;
class Recorder;
} // namespace historyTool

namespace faceTool {

class BulkImportDialog;
class DropDown;
class ImageBox;
class MessageLog;

// Every control of the window. A pointer's objectName is its member name, except where a comment
// names it: those keep the objectName the window has always had while the member says what it holds.
struct Controls {
    // Top group "设备信息" and the shell
    QGroupBox* deviceConnectGroup = nullptr; // objectName "设备连接"
    QLineEdit* ip = nullptr;
    QLineEdit* oldPass = nullptr;
    QPushButton* connect = nullptr;
    QGroupBox* networkGroup = nullptr; // objectName "GroupBox12"
    QGroupBox* screenGroup = nullptr;  // objectName "GroupBox13"
    QGroupBox* infoGroup = nullptr;    // objectName "GroupBox14"
    QPushButton* deviceInfo = nullptr;
    QPushButton* getSDKVersion = nullptr;
    QPushButton* getInputInfo = nullptr;
    QGroupBox* devContrl = nullptr;
    QTabWidget* deviceCfg = nullptr;
    QWidget* configPage = nullptr;    // objectName "TabSheet1"
    QWidget* modePage = nullptr;      // objectName "TabSheet2"
    QWidget* personsPage = nullptr;   // objectName "TabSheet3"
    QWidget* callbacksPage = nullptr; // objectName "TabSheet4"
    QWidget* heartbeatPage = nullptr; // objectName "TabSheet5"
    QLabel* resultLabel = nullptr;    // objectName "Label9"
    LogView* showMsg = nullptr;       // a QPlainTextEdit with the entries' times in a gutter
    QPushButton* ClearMsg = nullptr;
    QPushButton* addNote = nullptr;         // "添加备注": the operator's note as a log entry of its own
    QPushButton* about = nullptr;           // corner of the pages' tab bar
    QPushButton* restoreDefaults = nullptr; // "恢复默认设置", beside "关于"
    QVBoxLayout* leftColumn = nullptr;      // left column of the top group (address, password, connect)
    QSplitter* pagesAndLog = nullptr;       // the pages over the log

    // The log's tools
    QToolButton* logOptions = nullptr;    // "显示": a menu of the toggles below
    QToolButton* logHiddenSign = nullptr; // "已隐藏：… 等 n 条" while the filters hide entries
    QAction* logShowTimes = nullptr;
    QAction* logShowHeartbeats = nullptr;
    QAction* logShowRecognitions = nullptr; // recognitions, registration photos, events, QR codes
    QAction* logShowTasks = nullptr;
    QAction* logShowCommands = nullptr;
    QPushButton* findInLog = nullptr; // opens the find bar, as Ctrl+F does
    QPushButton* saveLog = nullptr;
    QPushButton* openLogFolder = nullptr;
    QWidget* logFindBar = nullptr;
    QLineEdit* logSearch = nullptr;
    QToolButton* logFindNext = nullptr;
    QToolButton* logFindPrevious = nullptr;
    QCheckBox* logMatchCase = nullptr;
    QLabel* logMatchCount = nullptr;

    // Status bar
    QLabel* connectionStatus = nullptr;
    QLabel* callbackServerStatus = nullptr;  // 8888
    QLabel* heartbeatServerStatus = nullptr; // 9999
    QLabel* requestStatus = nullptr;         // "等待设备应答… 1.2 s" while a request waits

    // Device control (group "设备控制")
    QPushButton* setTimeBtn = nullptr;
    QPushButton* rebootbtn = nullptr;
    QPushButton* opendoorBtn = nullptr;
    QPushButton* resetBtn = nullptr;
    QPushButton* closeAnt = nullptr;
    QPushButton* openAnit = nullptr;
    QPushButton* screenSaverTime = nullptr;
    QLineEdit* hardWareValue = nullptr;
    QPushButton* setAudioVolume = nullptr;
    QPushButton* setLightBrightness = nullptr;

    // Network and password
    QLineEdit* newIP = nullptr;
    QLineEdit* gateway = nullptr;
    QLineEdit* mask = nullptr;
    QLineEdit* dns1 = nullptr;
    DropDown* NetModel = nullptr;
    QLabel* ipModeLabel = nullptr; // objectName "Label4"
    QPushButton* setIp = nullptr;
    QLineEdit* newPass = nullptr;
    QPushButton* setPass = nullptr;

    // Screen display and logo
    QPushButton* holdSn = nullptr;
    QPushButton* holdIp = nullptr;
    QPushButton* holdPersonNum = nullptr;
    QPushButton* showSn = nullptr;
    ImageBox* logoImg = nullptr;
    QPushButton* selectLogo = nullptr;
    QPushButton* setlogo = nullptr;
    QPushButton* clearLogo = nullptr;
    QLabel* logoPending = nullptr; // the pending picture, as beside the face photo

    // Page "设备配置"
    QGroupBox* basicConfigGroup = nullptr;   // objectName "GroupBox2"
    QGroupBox* successConfigGroup = nullptr; // objectName "GroupBox1"
    QGroupBox* failureConfigGroup = nullptr; // objectName "GroupBox3"
    QLineEdit* companyName = nullptr;
    QLineEdit* identifyScores = nullptr;
    DropDown* multiplayerDetection = nullptr;
    DropDown* recRank = nullptr;
    DropDown* whitelist = nullptr;
    DropDown* isSimilarEnable = nullptr;
    DropDown* identifyDistance = nullptr;
    QLineEdit* delayTimeForCloseDoor = nullptr;
    QLineEdit* saveIdentifyTime = nullptr;
    DropDown* wgInputType = nullptr;
    DropDown* ttsModType = nullptr;
    QLineEdit* ttsModContent = nullptr;
    DropDown* displayModType = nullptr;
    QLineEdit* displayModContent = nullptr;
    DropDown* comModType = nullptr;
    QLineEdit* comModContent = nullptr;
    DropDown* recSucSaveSpotImage = nullptr;
    DropDown* isOpenRelay = nullptr;
    DropDown* recSucWiegandType = nullptr;
    DropDown* recStrangerType = nullptr;
    QLineEdit* recStrangerTimesThreshold = nullptr;
    DropDown* recFailSaveSpotImage = nullptr;
    DropDown* relaySwitch = nullptr;
    DropDown* ttsModStrangerType = nullptr;
    QLineEdit* ttsModStrangerContent = nullptr;
    DropDown* displayModStrangerType = nullptr;
    QLineEdit* displayModStrangerContent = nullptr;
    DropDown* serialOutMode = nullptr;
    QLineEdit* serialOutContent = nullptr;
    DropDown* recFailWiegandType = nullptr;
    QLineEdit* failCustomize = nullptr;
    QPushButton* getDeviceAll = nullptr;
    QPushButton* setAllConfig = nullptr;

    // Page "识别模式"
    QGroupBox* faceModeGroup = nullptr;     // objectName "GroupBox4"
    QGroupBox* cardModeGroup = nullptr;     // objectName "GroupBox6"
    QGroupBox* cardFaceModeGroup = nullptr; // objectName "GroupBox5"
    QGroupBox* idCardModeGroup = nullptr;   // objectName "GroupBox7"
    QGroupBox* otherModeGroup = nullptr;    // objectName "GroupBox8"
    DropDown* recModeFaceEnable = nullptr;
    DropDown* repeatRegEnable = nullptr;
    QLineEdit* regInterval = nullptr;
    DropDown* recModeCardEnable = nullptr;
    DropDown* recModeCardIntf = nullptr;
    DropDown* recModeCardHardware = nullptr;
    DropDown* recModeCardFaceEnable = nullptr;
    QLineEdit* recDoubleValue = nullptr;
    DropDown* recModeCardFaceIntf = nullptr;
    DropDown* recModeCardFaceHardware = nullptr;
    DropDown* recModeIdcardFaceEnable = nullptr;
    QLineEdit* recCardFaceValue = nullptr;
    DropDown* recModeIdcardFaceIntf = nullptr;
    DropDown* recModeIdcardFaceHardware = nullptr;
    DropDown* recModeDOBEnable = nullptr;
    DropDown* recModePasswordEnable = nullptr;
    DropDown* recModeQREnable = nullptr;
    DropDown* recDisplayImageMode = nullptr;
    QPushButton* getIdentifyModel = nullptr;
    QPushButton* setIdentifyModel = nullptr;

    // Page "人员管理": persons, face photos, records
    QGroupBox* personGroup = nullptr;    // objectName "GroupBox10"
    QGroupBox* facePhotoGroup = nullptr; // objectName "GroupBox9"
    QGroupBox* recordGroup = nullptr;    // objectName "GroupBox11"
    QLineEdit* id = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* idcardNum = nullptr;
    QLineEdit* iDNumber = nullptr;
    QLineEdit* password = nullptr;
    QCheckBox* facePermission = nullptr;
    QCheckBox* idCardPermission = nullptr;
    QCheckBox* faceAndCardPermission = nullptr;
    QCheckBox* iDPermission = nullptr;
    QCheckBox* passwordPermission = nullptr;
    QLabel* cardHintLabel = nullptr; // objectName "Label8"
    QPushButton* createPerson = nullptr;
    QPushButton* personUpdate = nullptr;
    QPushButton* presonDelete = nullptr;
    QPushButton* findPerson = nullptr;
    QPushButton* cardReg = nullptr;
    QPushButton* bulkImport = nullptr; // "批量导入": opens the bulk enrollment dialog
    QPushButton* DelAllPerson = nullptr;
    ImageBox* faceImg = nullptr;
    QPushButton* imgSelect = nullptr;
    QPushButton* createFace = nullptr;
    QPushButton* deviceRegFace = nullptr;
    QPushButton* CleanAll = nullptr;
    QLabel* facePending = nullptr; // the one pending picture: file, size, which box chose it
    QCheckBox* isEasyWay = nullptr;
    QLineEdit* FindPersonID = nullptr;
    DropDown* recModel = nullptr;
    QDateTimeEdit* startTime = nullptr;
    QDateTimeEdit* endTime = nullptr;
    QPushButton* recordFind = nullptr;
    QTableView* recordTable = nullptr; // the last record query's results, one row per record
    QPushButton* recordExport = nullptr;

    // Page "各种回调"
    QGroupBox* callbackGroup = nullptr; // objectName "回调设置"
    QLineEdit* heartBeat = nullptr;
    QLineEdit* callBackInterval = nullptr;
    QPushButton* setDeviceHeartBeat = nullptr;
    QLineEdit* IdentifyCallBack = nullptr;
    QCheckBox* IdentityBase64 = nullptr;
    QPushButton* setIdentifyCallBack = nullptr;
    QLineEdit* ImgRegCallBack = nullptr;
    QCheckBox* faceRegBase64 = nullptr;
    QPushButton* setImgRegCallBack = nullptr;
    QLineEdit* eventCallBack = nullptr;
    QPushButton* setEventCallBack = nullptr;
    QLineEdit* QRCodeCallback = nullptr;
    QPushButton* setQRCodeCallback = nullptr;
    QPushButton* getEventUrl = nullptr;
    QPushButton* openCallbackListen = nullptr;
    QPushButton* closeCallbackListen = nullptr;
    ImageBox* identifyImg = nullptr;
    QLabel* idL = nullptr;
    QLabel* nameL = nullptr;
    QLabel* timeL = nullptr; // objectName "Label50"
    QLabel* idLB = nullptr;
    QLabel* nameLB = nullptr;
    QLabel* timeLB = nullptr;

    // Page "心跳模式"
    QGroupBox* heartGroup = nullptr; // objectName "心跳机制"
    QLineEdit* deviceHeartBeat = nullptr;
    QLineEdit* intervalTwo = nullptr;
    QPushButton* setDeviceHeartBeat2 = nullptr;
    QLineEdit* TaskInterfaceAddress = nullptr;
    QPushButton* setTaskInterfaceAddress = nullptr;
    QLineEdit* taskProcessingResultsAddress = nullptr;
    QPushButton* setTaskProcessingResultsAddress = nullptr;
    QPushButton* openHeartModel = nullptr;
    QPushButton* closeHeartModel = nullptr;
    QPlainTextEdit* heartBeatMemo = nullptr;
    QPlainTextEdit* interfaceAddressMemo = nullptr;
    QPlainTextEdit* processingResultsAddressMemo = nullptr;
    QCheckBox* startHeartBeat = nullptr;
    QCheckBox* goOn = nullptr;

    // Page "通讯记录": every exchange with the terminal, both ways
    QWidget* historyPage = nullptr;
    QLineEdit* historyFilter = nullptr;
    QComboBox* historyKind = nullptr;
    QComboBox* historyWay = nullptr;
    QLabel* historyStatus = nullptr;
    QPushButton* historyExportCsv = nullptr;
    QPushButton* historyExportJson = nullptr;
    QPushButton* historyExportPhotos = nullptr;
    QTableView* historyTable = nullptr;
    QWidget* historyDetail = nullptr;
    QCheckBox* historyRaw = nullptr;
    QCheckBox* historyShowPass = nullptr;
    QPushButton* historyJump = nullptr;
    QPlainTextEdit* historyRequest = nullptr;
    QPlainTextEdit* historyReply = nullptr;
    QLabel* historyPhoto = nullptr;
    QPushButton* historySavePhoto = nullptr;
};

// The one main window. Each handler does one whole operation, from reading the fields to logging.
// Handlers live in one source per area of the window: shell.cpp, maintenance.cpp,
// configPages.cpp, persons.cpp, callbacks.cpp.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(std::unique_ptr<Dialogs> dialogs = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    Controls ui;

    // The pending picture: request-ready Base64 text of the last accepted photo or logo file.
    QString baseStr;

    Dialogs& dialogs() { return *m_dialogs; }
    MessageLog& log() { return *m_log; }
    // Appends one entry to the message log; safe from any thread.
    void showMessage(const QString& text);
    // Loads what the window remembers from the settings file `file` (QSettings' INI form) and
    // keeps it there from now on. A damaged or foreign file gives the defaults and a note.
    void rememberSettingsIn(const QString& file);
    static QString defaultSettingsFile(); // under the user's config folder
    void saveSettings();

    // This run's folder (the journal of the log); null when it could not be made.
    const std::shared_ptr<sessionTool::SessionFolder>& sessionFolder() const { return m_sessionFolder; }

    // Shell (connect and information queries)
    void ClearMsgClick();
    void addNoteClick();
    void saveLogClick();
    void openLogFolderClick();
    void restoreDefaultsClick();
    void connectClick();
    void deviceInfoClick();
    void getSDKVersionClick();
    void getInputInfoClick();
    void aboutClick();

    // Device control, network and password, screen display and logo
    void setTimeBtnClick();
    void rebootbtnClick();
    void resetBtnClick();
    void opendoorBtnClick();
    void closeAntClick();
    void openAnitClick();
    void screenSaverTimeClick();
    void setAudioVolumeClick();
    void setLightBrightnessClick();
    void hardWareValueChange();
    void setIpClick();
    void setPassClick();
    void holdSnClick();
    void holdIpClick();
    void holdPersonNumClick();
    void showSnClick();
    void logoImgClick();
    void setlogoClick();
    void clearLogoClick();

    // Configuration pages
    void getDeviceAllClick();
    void setAllConfigClick();
    void getIdentifyModelClick();
    void setIdentifyModelClick();

    // Persons, face photos, records
    void createPersonClick();
    void personUpdateClick();
    void presonDeleteClick();
    void DelAllPersonClick();
    void findPersonClick();
    void cardRegClick();
    void imgSelectClick();
    void createFaceClick();
    void deviceRegFaceClick();
    void CleanAllClick();
    void recordFindClick();
    void bulkImportClick();
    // The bulk enrollment dialog, made by the first bulkImportClick; null before.
    BulkImportDialog* bulkImportDialog() const { return m_bulkImport; }

    // Callback addresses, receiver, heartbeat and task server
    void setDeviceHeartBeatClick();
    void setDeviceHeartBeat2Click();
    void setIdentifyCallBackClick();
    void setImgRegCallBackClick();
    void setEventCallBackClick();
    void setQRCodeCallbackClick();
    void getEventUrlClick();
    void callBackIntervalChange();
    void intervalTwoChange();
    void openCallbackListenClick();
    void closeCallbackListenClick();
    void openHeartModelClick();
    void closeHeartModelClick();
    void setTaskInterfaceAddressClick();
    void setTaskProcessingResultsAddressClick();

    // History page and the record table
    void historyExportCsvClick();
    void historyExportJsonClick();
    void historyExportPhotosClick();
    void historySavePhotoClick();
    void historyJumpClick();
    void recordExportClick();
    historyTool::HistoryModel& history() { return *m_history; }
    QSortFilterProxyModel& historyView() { return *m_historyView; }
    QStandardItemModel& records() { return *m_records; }

    // The callback receiver (8888) and the heartbeat and task server (9999), and what shows
    // the latest recognition. Their request handling runs on connection threads, apart from
    // the window; what the window shows reaches it through their signals.
    callbackTool::CallbackReceiver& callbackReceiver() { return *m_callbackReceiver; }
    callbackTool::HeartbeatServer& heartbeatServer() { return *m_heartbeatServer; }
    callbackTool::RecognitionDisplay& recognitionDisplay() { return *m_recognition; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override; // the splitter's resizes

private:
    // Area builders, each filling the group boxes and pages that the shell lays out.
    void buildShell();
    QWidget* buildLogArea();
    void showWholeEntry(const MessageLog::CutEntry& entry); // "显示全文"
    void buildStatusBar();
    void setUpKeyboard();              // Enter to connect, Tab in reading order
    void placeSplitter();              // as at a first start: the pages their minimum, the log the rest
    void placeRecordFields(bool wide); // the record query one field a row, or two by two
    void openJournal();
    static sessionTool::LogBlockPtr note(const QString& text); // a note of the tool itself
    void buildMaintenance();
    void buildConfigPages();
    void buildPersons();
    void buildCallbacks();
    void buildHistory();
    void buildRecordTable();

    // Shared steps of the handlers.
    // The connection guard: true once connected; otherwise it tells the operator "请先连接设备"
    // and is false. Some handlers show the text with a "\n" after it.
    enum class GuardText { Plain, WithNewline };
    bool guard(GuardText text = GuardText::Plain);
    void logReply(const QString& reply);                  // reply + "\n"
    QString runRequest(const httpTool::Request& request); // busy, blocking for the operator, failure box
    QString get(const QString& path);
    QString post(const QStringList& lines, const QString& command);
    QString put(const QStringList& lines, const QString& command);
    QString passLine() const; // "pass=" + oldPass
    // Connects a button's click to a handler, catching what escapes it; its entries form one
    // block of the log, of `kind`, named after the button.
    void onClick(QPushButton* button, void (TForm1::*handler)(),
                 sessionTool::LogKind kind = sessionTool::LogKind::Command);
    // Runs one handler: ignored while a request is under way, what escapes it shown, its log
    // entries one block from `origin` (the control's name).
    void runHandler(const QString& origin, const std::function<void()>& body,
                    sessionTool::LogKind kind = sessionTool::LogKind::Command);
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
    void setConnected(const QString& serial); // null: disconnected
    void updateConnectionStatus();
    void updateServerStatus();
    void requestStarted();
    void requestEnded();
    // Photo and logo selection share this routine.
    void selectPicture(ImageBox* box);
    // The captions beside the face and logo boxes: the pending picture, or "未选择照片".
    void updatePendingCaption();

    // Private helpers and state of each area (each area edits only its own block).
    // -- maintenance area --
public:
    // The local wall clock that "设备校时" reads; replaceable so a fixed reading can be sent.
    std::function<QDateTime()> wallClock;
    // Shows a folder in the desktop's file manager ("打开日志文件夹"); false when none could
    // be started. Replaceable in tests.
    std::function<bool(const QString& path)> openFolder;

private:
    // Volume and fill light: one-member "config" object holding the integer in hardWareValue.
    void sendHardwareConfig(const char* key, GuardText guardText);
    void sendWidgetConfig(const QStringList& widgetLines); // "widgetConfig" after the guard
    // -- end maintenance area --
    // -- configuration pages area --
    // -- end configuration pages area --
    // -- persons area --
    BulkImportDialog* m_bulkImport = nullptr;
    // -- end persons area --
    // -- callbacks area --
    void showRecognition(); // what the recognition display has for the window
    void stopServers();
    // -- end callbacks area --
    // -- history area --
    void showExchange();                              // the selected row in the detail
    void showRecordTable(const QString& recordsJson); // the records array as JSON text
    std::shared_ptr<historyTool::Recorder> m_recorder;
    historyTool::HistoryModel* m_history = nullptr;
    QSortFilterProxyModel* m_historyView = nullptr;
    QStandardItemModel* m_records = nullptr;
    QString m_origin; // the operation under way (its control's name), for the history's caption
    // -- end history area --

    std::unique_ptr<Dialogs> m_dialogs;
    MessageLog* m_log = nullptr;
    std::shared_ptr<sessionTool::SessionFolder> m_sessionFolder;
    bool m_requestRunning = false;
    // What the pending picture is, for its caption.
    QString m_pendingName;
    QSize m_pendingPixels;
    qint64 m_pendingBytes = 0;
    const ImageBox* m_pendingBox = nullptr;
    // Remembered settings.
    QString m_settingsFile; // empty: nothing remembered
    std::vector<std::pair<QString, QVariant>> m_defaults;
    QString m_photoFolder; // where the last photo or logo was chosen
    QTimer* m_saveSettings = nullptr;
    bool m_splitterPlaced = false; // by the settings, or at the first show
    QLabel* m_recordCaptions[4] = {};
    bool m_recordWide = false;
    int m_recordWideWidth = 0; // the record group's width from which its fields go two by two
    // Status bar.
    QString m_connectedSerial;
    QString m_connectedAddress; // null while not connected
    bool m_callbackStartFailed = false;
    bool m_heartbeatStartFailed = false;
    QTimer* m_requestTicker = nullptr;
    QElapsedTimer m_requestClock;
    // Last, in this order: the servers stop before what they use goes.
    std::unique_ptr<callbackTool::SettingsSnapshot> m_receiverSettings;
    std::unique_ptr<callbackTool::RecognitionDisplay> m_recognition;
    std::unique_ptr<callbackTool::CallbackReceiver> m_callbackReceiver;
    std::unique_ptr<callbackTool::HeartbeatServer> m_heartbeatServer;
};

} // namespace faceTool
