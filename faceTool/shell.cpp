// The window's frame: the top group over the pages' tabs and the message log, and the corner
// of the tab bar.
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include "deviceToolVersion.h"
#include "faceTool/TForm1.h"
#include "faceTool/callbacksPage.h"
#include "faceTool/configPage.h"
#include "faceTool/devicesPage.h"
#include "faceTool/heartbeatPage.h"
#include "faceTool/historyPage.h"
#include "faceTool/logArea.h"
#include "faceTool/modePage.h"
#include "faceTool/personsPage.h"
#include "faceTool/session.h"
#include "faceTool/topGroup.h"
#include "faceTool/widgets.h"

namespace faceTool {

namespace {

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

    // The log first: every other part logs through the session.
    m_logArea = new LogArea(*m_session, this);
    openJournal();

    // Top group "设备信息": address, password and connect on the left; the maintenance groups
    // fill the rest.
    m_topGroup = new TopGroup(*m_session, this);
    m_session->setFields(m_topGroup->ui.ip, m_topGroup->ui.oldPass, m_topGroup->ui.connect);
    main->addWidget(m_topGroup);

    // The five pages; the third is shown at start. The tabs and the splitter are made inside the
    // window, so that the pages never pass through a parent of another font.
    ui.deviceCfg = new QTabWidget(central);
    ui.deviceCfg->setObjectName(QStringLiteral("deviceCfg"));
    m_configPage = new ConfigPage(*m_session, this);
    ui.configPage = m_configPage;
    ui.deviceCfg->addTab(m_configPage, QStringLiteral("设备配置"));
    m_modePage = new ModePage(*m_session, this);
    ui.modePage = m_modePage;
    ui.deviceCfg->addTab(m_modePage, QStringLiteral("识别模式"));
    m_personsPage = new PersonsPage(*m_session, this);
    ui.personsPage = m_personsPage;
    ui.deviceCfg->addTab(m_personsPage, QStringLiteral("人员管理"));
    m_callbacksPage = new CallbacksPage(*m_session, this);
    ui.callbacksPage = m_callbacksPage;
    ui.deviceCfg->addTab(m_callbacksPage, QStringLiteral("各种回调"));
    m_heartbeatPage = new HeartbeatPage(*m_session, this);
    ui.heartbeatPage = m_heartbeatPage;
    ui.deviceCfg->addTab(m_heartbeatPage, QStringLiteral("心跳模式"));
    // "通讯记录" after the five.
    m_historyPage = new HistoryPage(*m_session, this);
    ui.historyPage = m_historyPage;
    ui.deviceCfg->addTab(m_historyPage, QStringLiteral("通讯记录"));
    m_devicesPage = new DevicesPage(*m_session, this);
    ui.devicePage = m_devicesPage;
    ui.deviceCfg->addTab(m_devicesPage, QStringLiteral("设备列表"));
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
    ui.pagesAndLog = new QSplitter(Qt::Vertical, central);
    ui.pagesAndLog->setObjectName(QStringLiteral("pagesAndLog"));
    ui.pagesAndLog->setChildrenCollapsible(false);
    ui.pagesAndLog->setHandleWidth(4);
    ui.pagesAndLog->addWidget(ui.deviceCfg);
    ui.pagesAndLog->addWidget(m_logArea);
    ui.pagesAndLog->setStretchFactor(0, 1); // a taller window goes mostly to the log
    ui.pagesAndLog->setStretchFactor(1, 6);
    main->addWidget(ui.pagesAndLog, 1);

    m_session->onClick(ui.about, [this] { aboutClick(); });
    m_session->onClick(
        ui.restoreDefaults, [this] { restoreDefaultsClick(); }, sessionTool::LogKind::Note);

    // The same picture as the desktop entry's icon.
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/faceTool/icon/devicetool-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);

    resize(885, 678);
    move(0, 0);
}

void TForm1::aboutClick()
{
    m_dialogs->info(QStringLiteral("Device Tool " DEVICETOOL_VERSION "\n") +
                    QStringLiteral("人脸识别门禁终端的调试工具：逐条发送终端的 HTTP 命令，"
                                   "并在本机端口 8888/9999 接收终端推送的回调与心跳。"));
}

} // namespace faceTool
