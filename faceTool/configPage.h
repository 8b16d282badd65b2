#pragma once

#include <QWidget>

#include "faceTool/session.h"

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace faceTool {

class DropDown;

// The page "设备配置" (objectName "TabSheet1"): the terminal's configuration record. A read fills
// every control from the terminal's `data`, a write sends the whole page as one JSON object.
class ConfigPage : public QWidget, private SessionUser {
    Q_OBJECT
public:
    ConfigPage(Session& session, QWidget* parent);

    // A pointer's objectName is its member name, except where a comment names it.
    struct Ui {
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
    } ui;

    void getDeviceAllClick();
    void setAllConfigClick();
};

} // namespace faceTool
