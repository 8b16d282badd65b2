// The window's frame (top group, pages, message log) and the connection and information queries.
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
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
    column->setContentsMargins(3, 4, 3, 4);
    auto* row = new QHBoxLayout;
    row->setSpacing(3);
    for (QGroupBox* group : groups)
        row->addWidget(group);
    column->addLayout(row, 1);
    tabs->addTab(page, caption);
    return page;
}

// The tab bar's corner: no taller than "关于" alone, so the tab bar keeps its height.
class CornerBox : public QWidget {
public:
    explicit CornerBox(QWidget* tallest) : m_tallest(tallest) {}
    QSize sizeHint() const override { return {QWidget::sizeHint().width(), m_tallest->sizeHint().height()}; }
    QSize minimumSizeHint() const override
    {
        return {QWidget::minimumSizeHint().width(), m_tallest->sizeHint().height()};
    }

private:
    QWidget* m_tallest;
};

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
    main->setContentsMargins(6, 4, 2, 6);
    main->setSpacing(2);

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
    // "恢复默认设置" and "关于" sit in the tab bar's free corner, so no other control moves.
    ui.restoreDefaults =
        makeCompactButton(QStringLiteral("restoreDefaults"), QStringLiteral("恢复默认设置"), 16);
    ui.about = makeButton(QStringLiteral("about"), QStringLiteral("关于"));
    auto* corner = new CornerBox(ui.about);
    auto* cornerRow = new QHBoxLayout(corner);
    cornerRow->setContentsMargins(0, 0, 0, 0);
    cornerRow->setSpacing(2);
    cornerRow->addWidget(ui.restoreDefaults);
    cornerRow->addWidget(ui.about);
    ui.deviceCfg->setCornerWidget(corner, Qt::TopRightCorner);

    // The pages and the message log share the rest through a splitter the operator can drag.
    ui.pagesAndLog = new QSplitter(Qt::Vertical);
    ui.pagesAndLog->setObjectName(QStringLiteral("pagesAndLog"));
    ui.pagesAndLog->setChildrenCollapsible(false);
    ui.pagesAndLog->setHandleWidth(4);
    ui.pagesAndLog->addWidget(ui.deviceCfg);
    ui.pagesAndLog->addWidget(buildLogArea());
    ui.pagesAndLog->setStretchFactor(0, 1); // a taller window goes mostly to the log
    ui.pagesAndLog->setStretchFactor(1, 6);
    main->addWidget(ui.pagesAndLog, 1);

    onClick(ui.connect, &TForm1::connectClick);
    onClick(ui.deviceInfo, &TForm1::deviceInfoClick);
    onClick(ui.getSDKVersion, &TForm1::getSDKVersionClick);
    onClick(ui.getInputInfo, &TForm1::getInputInfoClick);
    onClick(ui.about, &TForm1::aboutClick);
    onClick(ui.restoreDefaults, &TForm1::restoreDefaultsClick, sessionTool::LogKind::Note);

    // The same picture as the desktop entry's icon.
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/faceTool/icon/devicetool-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);

    resize(885, 678);
    move(0, 0);
}

void TForm1::connectClick()
{
    QPalette caption = ui.connect->palette();
    if (ui.connect->text() != kNotConnected) {
        caption.setColor(QPalette::ButtonText, palette().color(QPalette::WindowText));
        ui.connect->setPalette(caption);
        ui.connect->setText(kNotConnected);
        setConnected(QString());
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
    QString serial = QLatin1String(""); // the status bar's; unknown without `data`
    const auto parsed = dataTool::json::parse(reply);
    if (parsed && parsed->is_object() && parsed->contains("data")) {
        shown = dataTool::json::readText(*parsed, "data");
        serial = shown;
    }
    showMessage(shown + QStringLiteral("------> 连接成功") + QLatin1Char('\n'));
    setConnected(serial);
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
