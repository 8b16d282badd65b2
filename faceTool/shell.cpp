// The window's frame (top group, pages, message log) and the connection and information queries.
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "dataTool/json.h"
#include "deviceToolVersion.h"
#include "faceTool/TForm1.h"
#include "faceTool/messageLog.h"
#include "faceTool/widgets.h"
#include "httpTool/client.h"

namespace faceTool {

namespace {

const QString kConnected = QStringLiteral("已连接");
const QString kNotConnected = QStringLiteral("连接设备");

QWidget* makePage(QTabWidget* tabs, const QString& objectName, const QString& caption,
                  const QList<QGroupBox*>& groups)
{
    auto* page = new QWidget;
    page->setObjectName(objectName);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(4, 4, 4, 4);
    auto* row = new QHBoxLayout;
    for (QGroupBox* group : groups)
        row->addWidget(group);
    column->addLayout(row, 1);
    tabs->addTab(page, caption);
    return page;
}

} // namespace

void TForm1::buildShell()
{
    auto* central = new QWidget;
    central->setObjectName(QStringLiteral("central"));
    central->setAutoFillBackground(true);
    QPalette white = central->palette();
    white.setColor(QPalette::Window, Qt::white);
    central->setPalette(white);
    setCentralWidget(central);

    auto* main = new QVBoxLayout(central);
    main->setContentsMargins(8, 6, 2, 8);
    main->setSpacing(4);

    // Top group "设备信息": address, password and connect on the left; the maintenance groups
    // fill the rest (network over device control, then screen display and information).
    ui.deviceConnectGroup = makeGroup(QStringLiteral("设备连接"), QStringLiteral("设备信息"));
    auto* top = new QGridLayout(ui.deviceConnectGroup);
    top->setContentsMargins(6, 4, 6, 4);
    top->setSpacing(4);

    ui.leftColumn = new QVBoxLayout;
    auto* address = new QGridLayout;
    ui.ip = makeEdit(QStringLiteral("ip"), QStringLiteral("192.168.1.88"));
    addLabelled(address, 0, 0, QStringLiteral("设备IP："), ui.ip);
    ui.oldPass = makeEdit(QStringLiteral("oldPass"), QStringLiteral("1"));
    addLabelled(address, 1, 0, QStringLiteral("设备密码:"), ui.oldPass);
    ui.leftColumn->addLayout(address);
    ui.connect = makeButton(QStringLiteral("connect"), kNotConnected);
    ui.connect->setFixedSize(62, 42);
    ui.leftColumn->addWidget(ui.connect);
    top->addLayout(ui.leftColumn, 0, 0);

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
    main->addWidget(ui.deviceConnectGroup);

    // The five pages; the third is shown at start.
    ui.deviceCfg = new QTabWidget;
    ui.deviceCfg->setObjectName(QStringLiteral("deviceCfg"));
    ui.basicConfigGroup = makeGroup(QStringLiteral("GroupBox2"), QStringLiteral("基本配置"));
    ui.successConfigGroup = makeGroup(QStringLiteral("GroupBox1"), QStringLiteral("识别成功参数"));
    ui.failureConfigGroup = makeGroup(QStringLiteral("GroupBox3"), QStringLiteral("识别失败参数"));
    ui.configPage = makePage(ui.deviceCfg, QStringLiteral("TabSheet1"), QStringLiteral("设备配置"),
                             {ui.basicConfigGroup, ui.successConfigGroup, ui.failureConfigGroup});
    ui.faceModeGroup = makeGroup(QStringLiteral("GroupBox4"), QStringLiteral("人像识别 "));
    ui.cardModeGroup = makeGroup(QStringLiteral("GroupBox6"), QStringLiteral("刷卡识别"));
    ui.cardFaceModeGroup = makeGroup(QStringLiteral("GroupBox5"), QStringLiteral("卡+人脸识别"));
    ui.idCardModeGroup = makeGroup(QStringLiteral("GroupBox7"), QStringLiteral("人证比对"));
    ui.otherModeGroup = makeGroup(QStringLiteral("GroupBox8"), QStringLiteral("其他"));
    ui.modePage = makePage(
        ui.deviceCfg, QStringLiteral("TabSheet2"), QStringLiteral("识别模式"),
        {ui.faceModeGroup, ui.cardModeGroup, ui.cardFaceModeGroup, ui.idCardModeGroup, ui.otherModeGroup});
    ui.personGroup = makeGroup(QStringLiteral("GroupBox10"), QStringLiteral("人员信息"));
    ui.facePhotoGroup = makeGroup(QStringLiteral("GroupBox9"), QStringLiteral("人像照片"));
    ui.recordGroup = makeGroup(QStringLiteral("GroupBox11"), QStringLiteral("记录管理"));
    ui.personsPage = makePage(ui.deviceCfg, QStringLiteral("TabSheet3"), QStringLiteral("人员管理"),
                              {ui.personGroup, ui.facePhotoGroup, ui.recordGroup});
    ui.callbackGroup = makeGroup(QStringLiteral("回调设置"), QStringLiteral("回调设置"));
    ui.callbacksPage =
        makePage(ui.deviceCfg, QStringLiteral("TabSheet4"), QStringLiteral("各种回调"), {ui.callbackGroup});
    ui.heartGroup = makeGroup(QStringLiteral("心跳机制"), QStringLiteral("心跳机制"));
    ui.heartbeatPage =
        makePage(ui.deviceCfg, QStringLiteral("TabSheet5"), QStringLiteral("心跳模式"), {ui.heartGroup});
    ui.deviceCfg->setCurrentIndex(2);
    // "关于" sits in the tab bar's free corner, so no other control moves.
    ui.about = makeButton(QStringLiteral("about"), QStringLiteral("关于"));
    ui.deviceCfg->setCornerWidget(ui.about, Qt::TopRightCorner);
    main->addWidget(ui.deviceCfg, 3);

    // Message log with its clear button over the lower right corner; "添加备注" at the right of
    // its caption.
    ui.resultLabel = makeLabel(QStringLiteral("执行结果:"), QStringLiteral("Label9"));
    setBold(ui.resultLabel);
    ui.addNote = makeButton(QStringLiteral("addNote"), QStringLiteral("添加备注"));
    ui.addNote->setToolTip(QStringLiteral("Ctrl+M"));
    auto* captionRow = new QHBoxLayout;
    captionRow->setContentsMargins(0, 0, 0, 0);
    captionRow->addWidget(ui.resultLabel);
    captionRow->addStretch(1);
    captionRow->addWidget(ui.addNote);
    main->addLayout(captionRow);
    ui.showMsg = new QPlainTextEdit;
    ui.showMsg->setObjectName(QStringLiteral("showMsg"));
    // Read-only: typed text would split the records and never reach the journal. Selecting and
    // copying stay; Tab moves on to the next control. Notes go in through "添加备注".
    ui.showMsg->setReadOnly(true);
    ui.showMsg->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    ui.showMsg->setTabChangesFocus(true);
    ui.showMsg->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ui.showMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui.ClearMsg = makeButton(QStringLiteral("ClearMsg"), QStringLiteral("清空消息"));
    ui.ClearMsg->setFixedSize(77, 26);
    auto* logArea = new QGridLayout;
    logArea->addWidget(ui.showMsg, 0, 0);
    logArea->addWidget(ui.ClearMsg, 0, 0, Qt::AlignRight | Qt::AlignBottom);
    logArea->setContentsMargins(0, 0, 0, 0);
    main->addLayout(logArea, 2);
    ui.ClearMsg->raise();
    m_log = new MessageLog(ui.showMsg, this);

    onClick(ui.ClearMsg, &TForm1::ClearMsgClick);
    onClick(ui.addNote, &TForm1::addNoteClick, sessionTool::LogKind::Note);
    auto* noteShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), this);
    QObject::connect(noteShortcut, &QShortcut::activated, ui.addNote, &QPushButton::click);
    onClick(ui.connect, &TForm1::connectClick);
    onClick(ui.deviceInfo, &TForm1::deviceInfoClick);
    onClick(ui.getSDKVersion, &TForm1::getSDKVersionClick);
    onClick(ui.getInputInfo, &TForm1::getInputInfoClick);
    onClick(ui.about, &TForm1::aboutClick);

    // The same picture as the desktop entry's icon.
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/faceTool/icon/devicetool-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);

    resize(885, 678);
    move(0, 0);
}

void TForm1::ClearMsgClick()
{
    m_log->clear();
}

void TForm1::addNoteClick()
{
    const QString text =
        dialogs().askText(QStringLiteral("添加备注"), QStringLiteral("备注（写入日志和日志文件）："));
    if (text.trimmed().isEmpty())
        return;
    showMessage(QStringLiteral("备注：") + text);
}

void TForm1::connectClick()
{
    QPalette caption = ui.connect->palette();
    if (ui.connect->text() != kNotConnected) {
        caption.setColor(QPalette::ButtonText, palette().color(QPalette::WindowText));
        ui.connect->setPalette(caption);
        ui.connect->setText(kNotConnected);
        return;
    }
    const QString reply = post({QStringLiteral("123")}, QStringLiteral("getDeviceKey"));
    if (reply.isEmpty())
        return;
    // Any non-empty reply counts as connected, whatever it says.
    caption.setColor(QPalette::ButtonText, Qt::red);
    ui.connect->setPalette(caption);
    ui.connect->setText(kConnected);

    // Without a usable `data` the whole reply is shown in its place, so the operator still
    // sees what answered.
    QString shown = reply;
    const auto parsed = dataTool::json::parse(reply);
    if (parsed && parsed->is_object() && parsed->contains("data"))
        shown = dataTool::json::readText(*parsed, "data");
    showMessage(shown + QStringLiteral("------> 连接成功") + QLatin1Char('\n'));
}

void TForm1::aboutClick()
{
    m_dialogs->info(QStringLiteral("Device Tool " DEVICETOOL_VERSION "\n") +
                    QStringLiteral("人脸识别门禁终端的调试工具：逐条发送终端的 HTTP 命令，"
                                   "并在本机端口 8888/9999 接收终端推送的回调与心跳。"));
}

void TForm1::deviceInfoClick()
{
    if (!guard())
        return;
    logReply(get(QStringLiteral("/device/information?pass=") + ui.oldPass->text()));
}

void TForm1::getSDKVersionClick()
{
    if (!guard())
        return;
    logReply(get(QStringLiteral("/getSDKVersion?") + httpTool::joinParams(QStringList{passLine()})));
}

void TForm1::getInputInfoClick()
{
    if (!guard())
        return;
    logReply(get(QStringLiteral("/device/getSignalInput?pass=") + ui.oldPass->text()));
}

} // namespace faceTool
