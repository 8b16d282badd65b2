#pragma once

#include <QWidget>

#include "faceTool/session.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace callbackTool {
class HeartbeatServer;
class SettingsSnapshot;
} // namespace callbackTool

namespace faceTool {

// The page "心跳模式" (objectName "TabSheet5"): the heartbeat and task addresses, the heartbeat
// and task server (9999) and the replies it gives.
class HeartbeatPage : public QWidget, private SessionUser {
    Q_OBJECT
public:
    HeartbeatPage(Session& session, QWidget* parent);

    // The server the page starts and stops, and the snapshot of the fields the servers read,
    // kept current from now on.
    void attach(callbackTool::HeartbeatServer& server, callbackTool::SettingsSnapshot& settings);
    bool startFailed() const { return m_startFailed; } // the last start, for the status bar

    // A pointer's objectName is its member name, except where a comment names it.
    struct Ui {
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
    } ui;

    void setDeviceHeartBeat2Click();
    void intervalTwoChange();
    void openHeartModelClick();
    void closeHeartModelClick();
    void setTaskInterfaceAddressClick();
    void setTaskProcessingResultsAddressClick();

signals:
    void serverChanged(); // started, stopped or failed to start

private:
    callbackTool::HeartbeatServer* m_server = nullptr;
    bool m_startFailed = false;
};

} // namespace faceTool
