#pragma once

#include <QWidget>

#include "faceTool/session.h"

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace faceTool {

class DropDown;

// The page "识别模式" (objectName "TabSheet2"): the terminal's recognition-mode record, read and
// written whole like "设备配置".
class ModePage : public QWidget, private SessionUser {
    Q_OBJECT
public:
    ModePage(Session& session, QWidget* parent);

    // A pointer's objectName is its member name, except where a comment names it.
    struct Ui {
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
    } ui;

    void getIdentifyModelClick();
    void setIdentifyModelClick();
};

} // namespace faceTool
