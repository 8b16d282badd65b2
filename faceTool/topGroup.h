#pragma once

#include <QDateTime>
#include <QGroupBox>

#include <functional>

#include "faceTool/session.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace faceTool {

class DropDown;
class ImageBox;

// The top group "设备信息": address, password and connect, the information queries, device
// control, network and password, screen display and logo. It lays itself out whole.
class TopGroup : public QGroupBox, private SessionUser {
    Q_OBJECT
public:
    TopGroup(Session& session, QWidget* parent);

    // A pointer's objectName is its member name, except where a comment names it.
    struct Ui {
        QGroupBox* deviceConnectGroup = nullptr; // this group; objectName "设备连接"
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
    } ui;

    // The local wall clock that "设备校时" reads; replaceable so a fixed reading can be sent.
    std::function<QDateTime()> wallClock;

    // Connect and information queries
    void connectClick();
    void deviceInfoClick();
    void getSDKVersionClick();
    void getInputInfoClick();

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

private:
    void buildConnect();
    void buildMaintenance();
    // Volume and fill light: one-member "config" object holding the integer in hardWareValue.
    void sendHardwareConfig(const QString& command, GuardText guardText);
    void sendWidgetConfig(const QString& button); // "screen.widgets" after the guard
    // Runs the command and logs its reply (nothing when it was refused).
    void sendCommand(const QString& command, const commandTool::Values& inputs = {});
    void updatePendingCaption();

    QVBoxLayout* m_leftColumn = nullptr; // address, password and connect, then the new password
    QGridLayout* m_address = nullptr;
};

} // namespace faceTool
