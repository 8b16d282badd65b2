#pragma once

#include <QWidget>

#include "faceTool/session.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace callbackTool {
class CallbackReceiver;
class RecognitionDisplay;
} // namespace callbackTool

namespace faceTool {

class ImageBox;

// The page "各种回调" (objectName "TabSheet4"): the addresses the terminal reports to, the callback
// receiver (8888) and the latest recognition it took.
class CallbacksPage : public QWidget, private SessionUser {
    Q_OBJECT
public:
    CallbacksPage(Session& session, QWidget* parent);

    // The receiver the page starts and stops, and what shows its latest recognition; both
    // outlive the page's use of them (the window stops the receiver first).
    void attach(callbackTool::CallbackReceiver& receiver, callbackTool::RecognitionDisplay& recognition);
    bool startFailed() const { return m_startFailed; } // the last start, for the status bar

    // A pointer's objectName is its member name, except where a comment names it.
    struct Ui {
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
    } ui;

    void setDeviceHeartBeatClick();
    void setIdentifyCallBackClick();
    void setImgRegCallBackClick();
    void setEventCallBackClick();
    void setQRCodeCallbackClick();
    void getEventUrlClick();
    void callBackIntervalChange();
    void openCallbackListenClick();
    void closeCallbackListenClick();

signals:
    void serverChanged(); // started, stopped or failed to start

private:
    void showRecognition(); // what the recognition display has for the window

    callbackTool::CallbackReceiver* m_receiver = nullptr;
    callbackTool::RecognitionDisplay* m_recognition = nullptr;
    bool m_startFailed = false;
};

} // namespace faceTool
