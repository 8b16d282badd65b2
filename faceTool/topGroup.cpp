// The top group "设备信息": connect and the information queries, one-shot control commands,
// network and password, screen widgets and logo.
#include "faceTool/topGroup.h"

#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include "commandTool/runner.h"
#include "dataTool/encoders.h"
#include "dataTool/secrets.h"
#include "deviceToolVersion.h"
#include "faceTool/dropDown.h"
#include "faceTool/imageBox.h"
#include "faceTool/widgets.h"

namespace faceTool {

namespace {

// Buttons narrow enough for the top group: their caption plus this much room.
constexpr int kCaptionRoom = 12;

const QString kConnected = QStringLiteral("已连接");
const QString kNotConnected = QStringLiteral("连接设备");

} // namespace

TopGroup::TopGroup(Session& session, QWidget* parent)
    : QGroupBox(QStringLiteral("设备信息")), SessionUser(session)
{
    adoptInto(this, parent);
    setObjectName(QStringLiteral("设备连接"));
    ui.deviceConnectGroup = this;
    wallClock = [] { return QDateTime::currentDateTime(); };
    buildConnect();
    buildMaintenance();
    QObject::connect(&m_session, &Session::pendingChanged, this, &TopGroup::updatePendingCaption);
    updatePendingCaption();
}

void TopGroup::buildConnect()
{
    // Top group "设备信息": address, password and connect on the left; the maintenance groups
    // fill the rest (network over device control, then screen display and information).
    auto* top = new QGridLayout(this);
    top->setContentsMargins(6, 4, 6, 4);
    top->setSpacing(4);

    m_leftColumn = new QVBoxLayout;
    m_address = new QGridLayout;
    ui.ip = makeEdit(QStringLiteral("ip"), QStringLiteral("192.168.1.88"));
    addLabelled(m_address, 0, 0, QStringLiteral("设备IP："), ui.ip);
    ui.oldPass = makeEdit(QStringLiteral("oldPass"), QStringLiteral("1"));
    addLabelled(m_address, 1, 0, QStringLiteral("设备密码:"), ui.oldPass);
    m_leftColumn->addLayout(m_address);
    ui.connect = makeButton(QStringLiteral("connect"), kNotConnected);
    ui.connect->setFixedSize(62, 42);
    m_address->addWidget(ui.connect, 0, 2, 2, 1, Qt::AlignCenter);
    top->addLayout(m_leftColumn, 0, 0);

    ui.networkGroup = makeGroup(QStringLiteral("GroupBox12"), QStringLiteral("网络配置"));
    top->addWidget(ui.networkGroup, 0, 1);
    ui.devContrl = makeGroup(QStringLiteral("devContrl"), QStringLiteral("设备控制"));
    top->addWidget(ui.devContrl, 1, 0, 1, 2);
    ui.screenGroup = makeGroup(QStringLiteral("GroupBox13"), QStringLiteral("屏幕显示"));
    top->addWidget(ui.screenGroup, 0, 2, 2, 1);
    ui.infoGroup = makeGroup(QStringLiteral("GroupBox14"), QStringLiteral("信息查询"));
    top->addWidget(ui.infoGroup, 0, 3, 2, 1);
    top->setColumnStretch(1, 1);

    auto* info = new QVBoxLayout(ui.infoGroup);
    ui.deviceInfo = makeButton(QStringLiteral("deviceInfo"), QStringLiteral("设备信息"));
    ui.getSDKVersion = makeButton(QStringLiteral("getSDKVersion"), QStringLiteral("算法版本"));
    ui.getInputInfo = makeButton(QStringLiteral("getInputInfo"), QStringLiteral("信号输入配置"));
    for (QPushButton* button : {ui.deviceInfo, ui.getSDKVersion, ui.getInputInfo})
        info->addWidget(button);
    info->addStretch(1);

    onClick(ui.connect, [this] { connectClick(); });
    onClick(ui.deviceInfo, [this] { deviceInfoClick(); });
    onClick(ui.getSDKVersion, [this] { getSDKVersionClick(); });
    onClick(ui.getInputInfo, [this] { getInputInfoClick(); });
}

void TopGroup::buildMaintenance()
{
    // Left column: one grid of address, password and new password, with "连接设备" beside the
    // first two rows and "设置密码" beside the new password, so the column is no taller than the
    // network group next to it.
    ui.newPass = makeEdit(QStringLiteral("newPass"), QStringLiteral("1"));
    ui.setPass = makeCompactButton(QStringLiteral("setPass"), QStringLiteral("设置密码"), kCaptionRoom);
    const int passRow = m_address->rowCount();
    addLabelled(m_address, passRow, 0, QStringLiteral("新密码:"), ui.newPass);
    m_address->addWidget(ui.setPass, passRow, 2);
    m_address->setHorizontalSpacing(3);
    m_address->setVerticalSpacing(3);
    for (QLineEdit* edit : {ui.ip, ui.oldPass, ui.newPass}) {
        edit->setMinimumWidth(70);
        edit->setMaximumWidth(96);
    }
    // The passwords in use are masked wherever they stand in what is written to disk.
    for (QLineEdit* edit : {ui.oldPass, ui.newPass}) {
        dataTool::knownSecrets().set(edit->objectName(), edit->text());
        QObject::connect(edit, &QLineEdit::textChanged, this, [edit](const QString& text) {
            dataTool::knownSecrets().set(edit->objectName(), text);
        });
    }
    m_leftColumn->addStretch(1);

    // Network group: two columns of addresses, the mode and its button below.
    ui.newIP = makeEdit(QStringLiteral("newIP"), QStringLiteral("192.168.1.100"));
    ui.gateway = makeEdit(QStringLiteral("gateway"), QStringLiteral("192.168.1.1"));
    ui.mask = makeEdit(QStringLiteral("mask"), QStringLiteral("255.255.255.0"));
    ui.dns1 = makeEdit(QStringLiteral("dns1"), QStringLiteral("8.8.8.8"));
    ui.NetModel =
        new DropDown(QStringLiteral("NetModel"), {QStringLiteral("自动"), QStringLiteral("手动")}, 0);
    ui.ipModeLabel = makeLabel(QStringLiteral("IP获取："), QStringLiteral("Label4"));
    ui.ipModeLabel->setBuddy(ui.NetModel);
    ui.setIp = makeCompactButton(QStringLiteral("setIp"), QStringLiteral("修改网络"), kCaptionRoom);
    auto* network = new QGridLayout(ui.networkGroup);
    network->setContentsMargins(4, 2, 4, 4);
    network->setHorizontalSpacing(3);
    network->setVerticalSpacing(3);
    addLabelled(network, 0, 0, QStringLiteral("新IP："), ui.newIP);
    addLabelled(network, 0, 2, QStringLiteral("网关："), ui.gateway);
    addLabelled(network, 1, 0, QStringLiteral("掩码："), ui.mask);
    addLabelled(network, 1, 2, QStringLiteral("DNS1："), ui.dns1);
    network->addWidget(ui.ipModeLabel, 2, 0, Qt::AlignRight | Qt::AlignVCenter);
    network->addWidget(ui.NetModel, 2, 1);
    network->addWidget(ui.setIp, 2, 3);
    for (QLineEdit* edit : {ui.newIP, ui.gateway, ui.mask, ui.dns1})
        edit->setMinimumWidth(90);
    network->setColumnStretch(1, 1);
    network->setColumnStretch(3, 1);

    // Device control: the one-shot commands in one row, the value box and its three commands
    // in the next.
    ui.setTimeBtn = makeCompactButton(QStringLiteral("setTimeBtn"), QStringLiteral("设备校时"), kCaptionRoom);
    setCaptionColor(ui.setTimeBtn, "teal");
    ui.rebootbtn = makeCompactButton(QStringLiteral("rebootbtn"), QStringLiteral("重启"), kCaptionRoom);
    ui.opendoorBtn =
        makeCompactButton(QStringLiteral("opendoorBtn"), QStringLiteral("远程开门"), kCaptionRoom);
    ui.resetBtn = makeCompactButton(QStringLiteral("resetBtn"), QStringLiteral("重置"), kCaptionRoom);
    setCaptionColor(ui.resetBtn, "red");
    ui.closeAnt = makeCompactButton(QStringLiteral("closeAnt"), QStringLiteral("关闭防拆"), kCaptionRoom);
    ui.openAnit = makeCompactButton(QStringLiteral("openAnit"), QStringLiteral("打开防拆"), kCaptionRoom);
    ui.screenSaverTime =
        makeCompactButton(QStringLiteral("screenSaverTime"), QStringLiteral("屏保时间"), kCaptionRoom);
    ui.hardWareValue = makeEdit(QStringLiteral("hardWareValue"), QStringLiteral("50"));
    ui.hardWareValue->setFixedWidth(48);
    ui.setAudioVolume =
        makeCompactButton(QStringLiteral("setAudioVolume"), QStringLiteral("设置音量"), kCaptionRoom);
    ui.setLightBrightness = makeCompactButton(QStringLiteral("setLightBrightness"),
                                              QStringLiteral("设置补光灯亮度"), kCaptionRoom);
    auto* control = new QVBoxLayout(ui.devContrl);
    control->setContentsMargins(4, 2, 4, 4);
    control->setSpacing(4);
    auto* commands = new QHBoxLayout;
    for (QPushButton* button :
         {ui.setTimeBtn, ui.rebootbtn, ui.opendoorBtn, ui.resetBtn, ui.closeAnt, ui.openAnit})
        commands->addWidget(button);
    control->addLayout(commands);
    auto* values = new QHBoxLayout;
    values->addWidget(makeLabel(QStringLiteral("亮度/音量/屏保")));
    values->addWidget(ui.hardWareValue);
    for (QPushButton* button : {ui.screenSaverTime, ui.setAudioVolume, ui.setLightBrightness})
        values->addWidget(button);
    control->addLayout(values);
    control->addStretch(1);

    // Screen display: the widget buttons, then the logo beside its three buttons.
    ui.holdSn = makeCompactButton(QStringLiteral("holdSn"), QStringLiteral("隐藏SN"), kCaptionRoom);
    ui.holdIp = makeCompactButton(QStringLiteral("holdIp"), QStringLiteral("隐藏IP"), kCaptionRoom);
    ui.holdPersonNum =
        makeCompactButton(QStringLiteral("holdPersonNum"), QStringLiteral("隐藏人数"), kCaptionRoom);
    ui.showSn = makeCompactButton(QStringLiteral("showSn"), QStringLiteral("显示SN/IP/人数"), kCaptionRoom);
    ui.logoImg = new ImageBox(QStringLiteral("logoImg"), QSize(86, 103), ImageBox::Mode::Fit);
    ui.logoImg->setPicture(QImage(QStringLiteral(":/faceTool/logoPlaceholder.png")));
    ui.selectLogo = makeCompactButton(QStringLiteral("selectLogo"), QStringLiteral("选择Logo"), kCaptionRoom);
    ui.setlogo = makeCompactButton(QStringLiteral("setlogo"), QStringLiteral("修改logo"), kCaptionRoom);
    ui.clearLogo = makeCompactButton(QStringLiteral("clearLogo"), QStringLiteral("清除logo"), kCaptionRoom);
    auto* screen = new QGridLayout(ui.screenGroup);
    screen->setContentsMargins(4, 2, 4, 4);
    screen->setSpacing(3);
    auto* hide = new QHBoxLayout;
    hide->setSpacing(2);
    for (QPushButton* button : {ui.holdSn, ui.holdIp, ui.holdPersonNum})
        hide->addWidget(button);
    screen->addLayout(hide, 0, 0, 1, 2);
    screen->addWidget(ui.showSn, 1, 0, 1, 2);
    screen->addWidget(ui.logoImg, 2, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* logoButtons = new QVBoxLayout;
    for (QPushButton* button : {ui.selectLogo, ui.setlogo, ui.clearLogo})
        logoButtons->addWidget(button);
    logoButtons->addStretch(1);
    screen->addLayout(logoButtons, 2, 1);
    ui.logoPending = makeSteadyLabel(QStringLiteral("logoPending"));
    screen->addWidget(ui.logoPending, 3, 0, 1, 2);
    screen->setRowStretch(4, 1);
    // Spare width of the top group goes to the network addresses, not to these short captions.
    ui.screenGroup->setMaximumWidth(ui.screenGroup->minimumSizeHint().width() + 16);

    onClick(ui.setTimeBtn, [this] { setTimeBtnClick(); });
    onClick(ui.rebootbtn, [this] { rebootbtnClick(); });
    onClick(ui.opendoorBtn, [this] { opendoorBtnClick(); });
    onClick(ui.resetBtn, [this] { resetBtnClick(); });
    onClick(ui.closeAnt, [this] { closeAntClick(); });
    onClick(ui.openAnit, [this] { openAnitClick(); });
    onClick(ui.screenSaverTime, [this] { screenSaverTimeClick(); });
    onClick(ui.setAudioVolume, [this] { setAudioVolumeClick(); });
    onClick(ui.setLightBrightness, [this] { setLightBrightnessClick(); });
    QObject::connect(ui.hardWareValue, &QLineEdit::textChanged, this, [this] {
        m_session.runHandler(QStringLiteral("hardWareValue"), [this] { hardWareValueChange(); });
    });
    onClick(ui.setIp, [this] { setIpClick(); });
    onClick(ui.setPass, [this] { setPassClick(); });
    onClick(ui.holdSn, [this] { holdSnClick(); });
    onClick(ui.holdIp, [this] { holdIpClick(); });
    onClick(ui.holdPersonNum, [this] { holdPersonNumClick(); });
    onClick(ui.showSn, [this] { showSnClick(); });
    onClick(ui.selectLogo, [this] { logoImgClick(); });
    QObject::connect(ui.logoImg, &ImageBox::doubleClicked, this,
                     [this] { m_session.runHandler(QStringLiteral("logoImg"), [this] { logoImgClick(); }); });
    onClick(ui.setlogo, [this] { setlogoClick(); });
    onClick(ui.clearLogo, [this] { clearLogoClick(); });
}

// ---- Connect and information queries ----

void TopGroup::connectClick()
{
    QPalette caption = ui.connect->palette();
    if (ui.connect->text() != kNotConnected) {
        caption.setColor(QPalette::ButtonText, palette().color(QPalette::WindowText));
        ui.connect->setPalette(caption);
        ui.connect->setText(kNotConnected);
        m_session.setConnected(QString());
        return;
    }
    const auto reply = runCommand(QStringLiteral("device.connect"));
    if (!reply || reply->text.isEmpty())
        return;
    // Any non-empty reply counts as connected, whatever it says.
    caption.setColor(QPalette::ButtonText, Qt::red);
    ui.connect->setPalette(caption);
    ui.connect->setText(kConnected);

    // Without a usable `data` the whole reply is shown in its place, so the operator still
    // sees what answered.
    QString shown = reply->text;
    QString serial = QLatin1String(""); // the status bar's; unknown without `data`
    if (reply->serial) {
        shown = *reply->serial;
        serial = shown;
    }
    showMessage(shown + QStringLiteral("------> 连接成功") + QLatin1Char('\n'));
    m_session.setConnected(serial);
}

void TopGroup::deviceInfoClick()
{
    if (!guard())
        return;
    if (const auto reply = runCommand(QStringLiteral("device.info")))
        logReply(reply->text);
}

void TopGroup::getSDKVersionClick()
{
    if (!guard())
        return;
    if (const auto reply = runCommand(QStringLiteral("device.sdkVersion")))
        logReply(reply->text);
}

void TopGroup::getInputInfoClick()
{
    if (!guard())
        return;
    if (const auto reply = runCommand(QStringLiteral("device.signalInput")))
        logReply(reply->text);
}

void TopGroup::updatePendingCaption()
{
    ui.logoPending->setText(m_session.pendingCaption(fontMetrics()));
    ui.logoPending->setToolTip(m_session.pendingTip());
}

// ---- Device control ----

void TopGroup::setTimeBtnClick()
{
    if (!guard())
        return;
    // The wall clock's reading as it stands, to the millisecond; the command rounds it.
    const QString time = wallClock().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    sendCommand(QStringLiteral("device.setTime"), {{QStringLiteral("time"), time}});
}

void TopGroup::rebootbtnClick()
{
    if (!guard())
        return;
    sendCommand(QStringLiteral("device.restart"));
}

void TopGroup::resetBtnClick()
{
    // Intended: no confirmation before "重置"; the operator of a bench tool resets on purpose, in one click.
    if (!guard())
        return;
    sendCommand(QStringLiteral("device.reset"));
}

void TopGroup::opendoorBtnClick()
{
    if (!guard())
        return;
    sendCommand(QStringLiteral("device.openDoor"));
}

void TopGroup::closeAntClick()
{
    if (!guard())
        return;
    sendCommand(QStringLiteral("device.antiTamper"),
                {{QStringLiteral("antiTamper"), QStringLiteral("close")}});
}

void TopGroup::openAnitClick()
{
    if (!guard())
        return;
    sendCommand(QStringLiteral("device.antiTamper"),
                {{QStringLiteral("antiTamper"), QStringLiteral("open")}});
}

void TopGroup::screenSaverTimeClick()
{
    // The box's text as typed, not converted: an empty box sends "time=".
    if (!guard())
        return;
    sendCommand(QStringLiteral("device.screenSaver"),
                {{QStringLiteral("hardWareValue"), ui.hardWareValue->text()}});
}

void TopGroup::sendHardwareConfig(const QString& command, GuardText guardText)
{
    if (!guard(guardText))
        return;
    // The box's whole number as it stands: the box keeps the upper bound as it is typed, and a
    // number it holds goes out unbounded.
    if (const auto reply = runCommand(command, {{QStringLiteral("hardWareValue"), ui.hardWareValue->text()}},
                                      commandTool::Range::Unchecked))
        logReply(reply->text);
}

void TopGroup::setAudioVolumeClick()
{
    sendHardwareConfig(QStringLiteral("device.volume"), GuardText::Plain);
}

void TopGroup::setLightBrightnessClick()
{
    sendHardwareConfig(QStringLiteral("device.brightness"), GuardText::WithNewline);
}

void TopGroup::hardWareValueChange()
{
    // A whole number from 0 to 100.
    filterNumberBox(ui.hardWareValue, dialogs(),
                    {.maximum = 100, .rangeMessage = QStringLiteral("请输入0-100整数")});
}

// ---- Network and password ----

void TopGroup::setIpClick()
{
    if (!guard())
        return;
    // Anything but "自动" (also a typed text that is no item) asks for the fixed address.
    const bool automatic = ui.NetModel->itemIndex() == 0;
    sendCommand(QStringLiteral("device.setNetwork"),
                {{QStringLiteral("NetModel"), automatic ? QStringLiteral("自动") : QStringLiteral("手动")},
                 {QStringLiteral("newIP"), ui.newIP->text()},
                 {QStringLiteral("mask"), ui.mask->text()},
                 {QStringLiteral("gateway"), ui.gateway->text()},
                 {QStringLiteral("dns1"), ui.dns1->text()}});
}

void TopGroup::setPassClick()
{
    if (!guard())
        return;
    sendCommand(QStringLiteral("device.setPassword"), {{QStringLiteral("newPass"), ui.newPass->text()}});
}

// ---- Screen display and logo ----

void TopGroup::sendWidgetConfig(const QString& button)
{
    if (!guard())
        return;
    sendCommand(QStringLiteral("screen.widgets"), {{QStringLiteral("widgets"), button}});
}

// Each "隐藏" button also hides the widgets of the "隐藏" buttons to its left.
void TopGroup::holdSnClick()
{
    sendWidgetConfig(QStringLiteral("holdSn"));
}

void TopGroup::holdIpClick()
{
    sendWidgetConfig(QStringLiteral("holdIp"));
}

void TopGroup::holdPersonNumClick()
{
    sendWidgetConfig(QStringLiteral("holdPersonNum"));
}

void TopGroup::showSnClick()
{
    sendWidgetConfig(QStringLiteral("showSn"));
}

void TopGroup::logoImgClick()
{
    m_session.selectPicture(ui.logoImg, Session::PictureFor::Logo);
}

void TopGroup::setlogoClick()
{
    // Intended: every upload empties the pending picture, whatever happens (refused, failed or
    // sent), so a picture never goes to the terminal twice unchosen.
    const auto dropPending = qScopeGuard([this] { m_session.baseStr.clear(); });

    if (!guard())
        return;
    // The pending picture is already the form's text: it goes out as it is.
    const commandTool::Command& logo = *commandTool::findCommand(QStringLiteral("screen.setLogo"));
    const commandTool::Values values =
        commandTool::withDefaults(logo, {{QStringLiteral("oldPass"), m_session.password()},
                                         {QStringLiteral("logoImgForm"), m_session.baseStr}});
    const QString reply = m_session.runRequest(commandTool::buildRequest(logo, values, m_session.address()),
                                               commandTool::historyTags(logo, values));
    // The copy keeps the lines sent, less the password line.
    QString sent;
    for (const QString& line : commandTool::formLines(logo, values).mid(1))
        sent += line + QStringLiteral("\r\n");
    dataTool::dumpBase64Text(sent);
    logReply(reply);
}

void TopGroup::clearLogoClick()
{
    // Leaves the pending picture alone: clearing the terminal's logo is no upload.
    if (!guard())
        return;
    sendCommand(QStringLiteral("screen.clearLogo"));
}

void TopGroup::sendCommand(const QString& command, const commandTool::Values& inputs)
{
    if (const auto reply = runCommand(command, inputs))
        logReply(reply->text);
}

} // namespace faceTool
