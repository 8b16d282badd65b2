// The status bar: which terminal the window talks to, the two local servers, and a request
// that waits for the terminal.
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include "callbackTool/callbackReceiver.h"
#include "callbackTool/heartbeatServer.h"
#include "callbackTool/replyRules.h"
#include "faceTool/TForm1.h"
#include "faceTool/callbacksPage.h"
#include "faceTool/heartbeatPage.h"
#include "faceTool/session.h"

namespace faceTool {

namespace {

// The label has no parent here; the status bar takes ownership when buildStatusBar adds it. Plain
// text keeps markup characters in an address, a serial or an error text from being rendered as
// rich text.
QLabel* makeStatus(const QString& objectName)
{
    auto* label = new QLabel;
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Turns the server's recorded start error into the text updateServerStatus puts in brackets after
// a failed start. Other passes on the server's own text; None, a failure with no recorded cause,
// falls through to the last return.
QString failureReason(const httpTool::HttpServer& server)
{
    switch (server.startError()) {
    case httpTool::HttpServer::StartError::PortInUse:
        return QStringLiteral("端口已被其他程序占用");
    case httpTool::HttpServer::StartError::Permission:
        return QStringLiteral("没有使用此端口的权限");
    case httpTool::HttpServer::StartError::Other:
        return server.startErrorText();
    case httpTool::HttpServer::StartError::None:
        break;
    }
    return QStringLiteral("原因不明");
}

} // namespace

// Makes the labels before connecting the signals, since the slots write to them. It reads the
// session, the devices page and the reply rules, so those must exist by then. The two server
// labels stay empty until serverChanged or the first refresh tick, half a second later at the
// earliest.
void TForm1::buildStatusBar()
{
    ui.connectionStatus = makeStatus(QStringLiteral("connectionStatus"));
    ui.requestStatus = makeStatus(QStringLiteral("requestStatus"));
    ui.callbackServerStatus = makeStatus(QStringLiteral("callbackServerStatus"));
    ui.heartbeatServerStatus = makeStatus(QStringLiteral("heartbeatServerStatus"));
    ui.deviceStatus = makeStatus(QStringLiteral("deviceStatus"));
    ui.replyRulesStatus = makeStatus(QStringLiteral("replyRulesStatus"));
    // Stands out: while a rule is active the receivers do not answer as the handlers would.
    ui.replyRulesStatus->setStyleSheet(QStringLiteral("QLabel { color: #b00000; font-weight: bold; }"));
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("statusBar"));
    bar->setSizeGripEnabled(true);
    // Widgets added this way sit on the left and a temporary status message can cover them; the
    // permanent ones below stay visible on the right.
    bar->addWidget(ui.connectionStatus);
    bar->addWidget(ui.requestStatus);
    bar->addPermanentWidget(ui.replyRulesStatus);
    bar->addPermanentWidget(ui.deviceStatus);
    bar->addPermanentWidget(ui.callbackServerStatus);
    bar->addPermanentWidget(ui.heartbeatServerStatus);

    QObject::connect(m_session, &Session::fieldsEdited, this, &TForm1::updateConnectionStatus);
    QObject::connect(m_session, &Session::connectionChanged, this, &TForm1::updateConnectionStatus);
    QObject::connect(m_session, &Session::requestStarted, this, &TForm1::requestStarted);
    QObject::connect(m_session, &Session::requestEnded, this, &TForm1::requestEnded);
    QObject::connect(m_callbacksPage, &CallbacksPage::serverChanged, this, &TForm1::updateServerStatus);
    QObject::connect(m_heartbeatPage, &HeartbeatPage::serverChanged, this, &TForm1::updateServerStatus);
    // Counts change on the connection threads; the bar reads them twice a second.
    auto* refresh = new QTimer(this);
    refresh->setInterval(500);
    QObject::connect(refresh, &QTimer::timeout, this, &TForm1::updateServerStatus);
    refresh->start();
    // Only created here: requestStarted starts it and requestEnded stops it, so it does not tick
    // between requests.
    m_requestTicker = new QTimer(this);
    m_requestTicker->setInterval(100);
    QObject::connect(m_requestTicker, &QTimer::timeout, this, [this] {
        // Elapsed milliseconds shown as seconds with one decimal: 2340 gives "2.3 s".
        ui.requestStatus->setText(
            QStringLiteral("等待设备应答… %1 s").arg(double(m_requestClock.elapsed()) / 1000.0, 0, 'f', 1));
    });
    QObject::connect(m_devicesPage, &DevicesPage::summaryChanged, this,
                     [this] { ui.deviceStatus->setText(m_devicesPage->summary()); });
    // The signal reports later changes only, so the first text is fetched here.
    ui.deviceStatus->setText(m_devicesPage->summary());
    // The rules change on the connection threads too (a rule that took its last request).
    QObject::connect(m_replyRules.get(), &callbackTool::ReplyRules::summaryChanged, this,
                     &TForm1::updateReplyRulesStatus, Qt::QueuedConnection);
    updateReplyRulesStatus();
    updateConnectionStatus();
}

// An empty summary hides the label altogether, so the red text takes no room when there is nothing
// to report.
void TForm1::updateReplyRulesStatus()
{
    const QString summary = m_replyRules->summary();
    ui.replyRulesStatus->setText(summary);
    ui.replyRulesStatus->setVisible(!summary.isEmpty());
}

// A null connected address means disconnected. Otherwise the address as typed is compared with the
// one that answered: once they differ, the bar names the typed one, because commands go there.
void TForm1::updateConnectionStatus()
{
    if (!ui.connectionStatus)
        return;
    const QString& address = m_session->connectedAddress();
    if (address.isNull())
        ui.connectionStatus->setText(QStringLiteral("未连接"));
    else if (m_session->address() != address)
        ui.connectionStatus->setText(QStringLiteral("设备IP已更改：命令将发往 ") + m_session->address());
    else
        ui.connectionStatus->setText(
            QStringLiteral("已连接 %1 @ %2").arg(m_session->connectedSerial(), address));
}

void TForm1::updateServerStatus()
{
    if (!ui.callbackServerStatus || !m_callbackReceiver || !m_heartbeatServer)
        return;
    // Listening is tested first, so a failure flag never hides a running server. A server that
    // neither listens nor failed counts as stopped.
    const auto describe = [](httpTool::HttpServer& server, quint16 port, quint64 answered, bool failed) {
        const QString name = QString::number(port);
        if (server.listening())
            return QStringLiteral("%1：监听中，已应答 %2").arg(name).arg(answered);
        // Both arguments go in with one call, so a "%1" inside the error text is not taken for a
        // placeholder.
        if (failed)
            return QStringLiteral("%1：启动失败（%2）").arg(name, failureReason(server));
        return QStringLiteral("%1：已停止").arg(name);
    };
    ui.callbackServerStatus->setText(describe(m_callbackReceiver->server(), m_callbackReceiver->port(),
                                              m_callbackReceiver->answered(),
                                              m_callbacksPage->startFailed()));
    ui.heartbeatServerStatus->setText(describe(m_heartbeatServer->server(), m_heartbeatServer->port(),
                                               m_heartbeatServer->answered(),
                                               m_heartbeatPage->startFailed()));
}

void TForm1::requestStarted()
{
    m_requestClock.start();
    // Written at once, as the ticker's first update comes only 100 ms later.
    ui.requestStatus->setText(QStringLiteral("等待设备应答… 0.0 s"));
    m_requestTicker->start();
}

void TForm1::requestEnded()
{
    // Without the stop, the next tick would write the waiting text back into the cleared label.
    m_requestTicker->stop();
    ui.requestStatus->clear();
}

} // namespace faceTool
