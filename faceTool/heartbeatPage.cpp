// The page "心跳模式": the heartbeat and task addresses, and the heartbeat and task server on 9999.
// Its request handling lives apart from the window, in callbackTool; here the page starts and
// stops it and keeps the settings snapshot it reads current.
#include "faceTool/heartbeatPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include <climits>
#include <optional>
#include <utility>

#include "callbackTool/defaultReplies.h"
#include "callbackTool/heartbeatServer.h"
#include "callbackTool/receiverSettings.h"
#include "faceTool/addressRows.h"
#include "faceTool/messageLog.h"
#include "faceTool/pcLanAddress.h"
#include "faceTool/widgets.h"
#include "httpTool/server.h"

namespace faceTool {

namespace {

using namespace detail;

// A memo's text as the box holds it: its lines separated by line feeds.
QString boxText(const QString& wire)
{
    // Works on a copy, as `wire` is const. Only CR LF pairs are changed.
    return QString(wire).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The reverse of boxText: the box separates lines with a line feed alone, and each becomes CR LF,
// so "a", "b" on two lines leave as "a\r\nb". Text that goes through both comes back the same if
// all its breaks were CR LF.
QString wireText(const QPlainTextEdit* memo)
{
    QString text = memo->toPlainText();
    text.replace(u'\n', QStringLiteral("\r\n"));
    return text;
}

// Makes a reply box exactly `visibleLines` lines high: the lines, the document's margin above and
// below, and the frame on both sides. With a line spacing of 16, a margin of 4 and a frame of 1,
// five lines give 80 + 8 + 2 = 90 pixels.
QPlainTextEdit* makeMemo(const QString& objectName, const QString& text, int visibleLines)
{
    auto* memo = new QPlainTextEdit(text);
    memo->setObjectName(objectName);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Text can wrap to more lines than the fixed height shows. A bar that is always there also
    // keeps the wrap width from changing as the text grows.
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const int margin = int(memo->document()->documentMargin());
    memo->setFixedHeight(memo->fontMetrics().lineSpacing() * visibleLines + 2 * margin +
                         2 * memo->frameWidth());
    return memo;
}

} // namespace

// Builds the widgets with their default texts, then the layouts, and connects the signals last, so
// that filling in the defaults runs no handler. The server and the settings snapshot come later,
// through attach.
HeartbeatPage::HeartbeatPage(Session& session, QWidget* parent) : SessionUser(session)
{
    adoptInto(this, parent);
    // Addresses and the server on the left, the reply memos on the right.
    setObjectName(QStringLiteral("TabSheet5"));
    ui.heartGroup = makeGroup(QStringLiteral("心跳机制"), QStringLiteral("心跳机制"));
    layOutPage(this, {ui.heartGroup});
    // Read once, when the page is built: the default addresses below do not follow a later change
    // of the PC's address. The 9999 in them is plain text, while openHeartModelClick starts the
    // server on the port the server object gives, so the two have to be kept in step by hand.
    const QString pc = QStringLiteral("http://") + pcLanAddress();

    ui.deviceHeartBeat = makeEdit(QStringLiteral("deviceHeartBeat"), pc + QStringLiteral(":9999/HeartBeat"));
    ui.intervalTwo = intervalBox(QStringLiteral("intervalTwo"));
    ui.setDeviceHeartBeat2 = makeCompactButton(QStringLiteral("setDeviceHeartBeat2"), QStringLiteral("设置"),
                                               kCaptionRoom, CaptionFit::Exactly);
    ui.TaskInterfaceAddress = makeEdit(QStringLiteral("TaskInterfaceAddress"),
                                       pc + QStringLiteral(":9999/setTaskInterfaceAddress"));
    ui.setTaskInterfaceAddress = makeCompactButton(QStringLiteral("setTaskInterfaceAddress"),
                                                   QStringLiteral("设置"), kCaptionRoom, CaptionFit::Exactly);
    ui.taskProcessingResultsAddress = makeEdit(QStringLiteral("taskProcessingResultsAddress"),
                                               pc + QStringLiteral(":9999/setTaskProcessingResultsAddress"));
    ui.setTaskProcessingResultsAddress =
        makeCompactButton(QStringLiteral("setTaskProcessingResultsAddress"), QStringLiteral("设置"),
                          kCaptionRoom, CaptionFit::Exactly);
    // The default addresses read whole; the reply memos beside them give way.
    for (QLineEdit* address : {ui.deviceHeartBeat, ui.TaskInterfaceAddress, ui.taskProcessingResultsAddress})
        address->setMinimumWidth(fontMetrics().horizontalAdvance(address->text()) + 10 +
                                 2 * address->style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
    ui.openHeartModel = makeCompactButton(QStringLiteral("openHeartModel"), QStringLiteral("服务开启"),
                                          kCaptionRoom, CaptionFit::Exactly);
    ui.closeHeartModel = makeCompactButton(QStringLiteral("closeHeartModel"), QStringLiteral("服务关闭"),
                                           kCaptionRoom, CaptionFit::Exactly);
    // The replies a fresh window gives, the same as the command-line receiver's; the sample task is
    // written over several lines and with blanks in the ID-card number for reading, and the reply
    // drops line breaks and blanks.
    const callbackTool::ReceiverSettings replies = callbackTool::defaultReplies();
    ui.heartBeatMemo = makeMemo(QStringLiteral("heartBeatMemo"), boxText(replies.heartBeatMemo), 1);
    ui.interfaceAddressMemo =
        makeMemo(QStringLiteral("interfaceAddressMemo"), boxText(replies.interfaceAddressMemo), 5);
    // The task memo grows with the window, from its five lines on.
    ui.interfaceAddressMemo->setMinimumHeight(ui.interfaceAddressMemo->height());
    // makeMemo fixed the maximum height too; unless it is lifted, the box could not use the spare
    // height of its row.
    ui.interfaceAddressMemo->setMaximumHeight(QWIDGETSIZE_MAX);
    ui.interfaceAddressMemo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui.processingResultsAddressMemo = makeMemo(QStringLiteral("processingResultsAddressMemo"),
                                               boxText(replies.processingResultsAddressMemo), 1);
    ui.startHeartBeat =
        makeCheck(QStringLiteral("startHeartBeat"), QStringLiteral("开始任务"), replies.startHeartBeat);
    ui.goOn = makeCheck(QStringLiteral("goOn"), QStringLiteral("是否连续执行"), replies.goOn);

    // Long addresses show their start ("http://..."), not their end.
    for (QLineEdit* box : {ui.deviceHeartBeat, ui.TaskInterfaceAddress, ui.taskProcessingResultsAddress})
        box->setCursorPosition(0);

    auto* heartRow = new QHBoxLayout(ui.heartGroup);
    heartRow->setContentsMargins(6, 4, 6, 4);
    auto* heartAddresses = new QGridLayout;
    heartAddresses->setVerticalSpacing(6);
    addAddressRow(heartAddresses, 0, QStringLiteral("心跳回调："), ui.deviceHeartBeat, ui.setDeviceHeartBeat2,
                  nullptr, intervalCell(ui.intervalTwo));
    addAddressRow(heartAddresses, 1, QStringLiteral("任务回调："), ui.TaskInterfaceAddress,
                  ui.setTaskInterfaceAddress);
    addAddressRow(heartAddresses, 2, QStringLiteral("结果回调："), ui.taskProcessingResultsAddress,
                  ui.setTaskProcessingResultsAddress);
    auto* heartButtons = new QHBoxLayout;
    heartButtons->addWidget(ui.openHeartModel);
    heartButtons->addWidget(ui.closeHeartModel);
    heartButtons->addStretch(1);
    // Starts in column 1, under the address fields, and spans the three columns to the right of
    // the captions.
    heartAddresses->addLayout(heartButtons, 3, 1, 1, 3);
    // Row 4 holds nothing and takes the spare height, which keeps the address rows and the buttons
    // together at the top.
    heartAddresses->setRowStretch(4, 1);
    heartAddresses->setColumnStretch(1, 1);
    // The two sides share the width 3 to 2 as far as their minimum widths allow: 1000 pixels give
    // about 600 to the addresses and 400 to the memos.
    heartRow->addLayout(heartAddresses, 3);

    auto* memos = new QGridLayout;
    memos->setVerticalSpacing(2);
    memos->addWidget(boldLabel(QStringLiteral("心跳返回内容")), 0, 0);
    memos->addWidget(ui.heartBeatMemo, 1, 0);
    memos->addWidget(ui.startHeartBeat, 1, 1);
    memos->addWidget(boldLabel(QStringLiteral("任务返回内容")), 2, 0);
    // Spans both columns, as no check box stands beside it; the one-line memos leave column 1 to
    // theirs.
    memos->addWidget(ui.interfaceAddressMemo, 3, 0, 1, 2);
    memos->addWidget(boldLabel(QStringLiteral("结果返回内容")), 4, 0);
    memos->addWidget(ui.processingResultsAddressMemo, 5, 0);
    memos->addWidget(ui.goOn, 5, 1);
    // All spare height goes to the task memo's row, the only memo whose height is not fixed.
    memos->setRowStretch(3, 1);
    memos->setColumnStretch(0, 1);
    heartRow->addLayout(memos, 2);

    onClick(ui.setDeviceHeartBeat2, [this] { setDeviceHeartBeat2Click(); });
    onClick(ui.setTaskInterfaceAddress, [this] { setTaskInterfaceAddressClick(); });
    onClick(ui.setTaskProcessingResultsAddress, [this] { setTaskProcessingResultsAddressClick(); });
    // The two server buttons name LogKind::Server; the three address buttons above leave the kind
    // out.
    onClick(
        ui.openHeartModel, [this] { openHeartModelClick(); }, sessionTool::LogKind::Server);
    onClick(
        ui.closeHeartModel, [this] { closeHeartModelClick(); }, sessionTool::LogKind::Server);
    // textChanged also fires when code sets the text, so a value put in by the program is filtered
    // like a typed one. If the filter itself alters the text, the handler is entered again from
    // within, so the filter has to settle on a text it leaves alone.
    QObject::connect(ui.intervalTwo, &QLineEdit::textChanged, this, [this] {
        m_session.runHandler(QStringLiteral("intervalTwo"), [this] { intervalTwoChange(); });
    });
}

// Has to run before either server button is used, as both handlers go through m_server. Neither
// object is owned: the server is kept by pointer and the snapshot by reference inside the
// connections, so both must stay alive as long as the page can use them. Call it once, since a
// second call would add a second set of connections.
void HeartbeatPage::attach(callbackTool::HeartbeatServer& server, callbackTool::SettingsSnapshot& settings)
{
    m_server = &server;
    // The snapshot the servers read follows every change of the fields it holds.
    const auto refresh = [this, &settings] {
        // The whole record is replaced on each change, not just the field that was edited, so a
        // field added to the settings needs its line here and a signal below. The memos go in with
        // CR LF line ends, as wireText gives them.
        settings.set({.ip = m_session.address(),
                      .oldPass = m_session.password(),
                      .heartBeatMemo = wireText(ui.heartBeatMemo),
                      .interfaceAddressMemo = wireText(ui.interfaceAddressMemo),
                      .processingResultsAddressMemo = wireText(ui.processingResultsAddressMemo),
                      .startHeartBeat = ui.startHeartBeat->isChecked(),
                      .goOn = ui.goOn->isChecked()});
    };
    // The address and password are read from the session rather than from this page's widgets, so
    // their changes are heard through its signal.
    QObject::connect(&m_session, &Session::fieldsEdited, this, refresh);
    for (QPlainTextEdit* memo : {ui.heartBeatMemo, ui.interfaceAddressMemo, ui.processingResultsAddressMemo})
        QObject::connect(memo, &QPlainTextEdit::textChanged, this, refresh);
    for (QCheckBox* box : {ui.startHeartBeat, ui.goOn})
        QObject::connect(box, &QCheckBox::toggled, this, refresh);
    // The signals report later changes only; without this call the snapshot would lack the page's
    // starting values until the first edit.
    refresh();
}

// Sends the address and the interval together, both as the text in the fields. When runCommand
// gives no reply, nothing is logged; the two other address handlers work the same way.
void HeartbeatPage::setDeviceHeartBeat2Click()
{
    // The interval is checked before anything is sent, its faults in the window's boxes.
    if (const auto reply = runCommand(QStringLiteral("task.setHeartbeat"),
                                      {{QStringLiteral("deviceHeartBeat"), ui.deviceHeartBeat->text()},
                                       {QStringLiteral("intervalTwo"), ui.intervalTwo->text()}}))
        logReply(reply->text);
}

void HeartbeatPage::intervalTwoChange()
{
    filterInterval(ui.intervalTwo, dialogs());
}

// Starts the server unless it already listens. That early return leaves m_startFailed alone and
// emits nothing, because the state has not changed.
void HeartbeatPage::openHeartModelClick()
{
    httpTool::HttpServer& server = m_server->server();
    if (server.listening()) {
        // Intended: this wording, unlike the 8888 server's, is the text operators have always seen.
        showMessage(QStringLiteral("请不要重复开启··傻么"));
        return;
    }
    const bool started = server.start(m_server->port());
    // Set before serverChanged is emitted, so that a slot reading the page finds the outcome of
    // this attempt. The signal goes out after a failure too, since a failed start is also a state
    // to show.
    m_startFailed = !started;
    showMessage(started ? QStringLiteral("服务启动成功！") : QStringLiteral("启动失败！"));
    emit serverChanged();
}

void HeartbeatPage::closeHeartModelClick()
{
    // Called without asking whether the server listens, so the same message appears when it was
    // already stopped.
    m_server->server().stop();
    // Clears a failure left by an earlier start: after this click the server counts as stopped,
    // not as failed.
    m_startFailed = false;
    emit serverChanged();
    showMessage(QStringLiteral("心跳服务已停止~~"));
}

// Sends only the task address; the result address has its own button and command, so changing one
// does not send the other.
void HeartbeatPage::setTaskInterfaceAddressClick()
{
    if (const auto reply =
            runCommand(QStringLiteral("task.setTaskAddress"),
                       {{QStringLiteral("TaskInterfaceAddress"), ui.TaskInterfaceAddress->text()}}))
        logReply(reply->text);
}

void HeartbeatPage::setTaskProcessingResultsAddressClick()
{
    if (const auto reply = runCommand(
            QStringLiteral("task.setResultAddress"),
            {{QStringLiteral("taskProcessingResultsAddress"), ui.taskProcessingResultsAddress->text()}}))
        logReply(reply->text);
}

} // namespace faceTool
