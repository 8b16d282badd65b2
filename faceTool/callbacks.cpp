// Callbacks: the addresses the terminal reports to, and the two local servers that take its
// reports (the callback receiver on 8888, the heartbeat and task server on 9999). Their request
// handling lives apart from the window, in callbackTool; here the window starts and stops them,
// keeps their settings snapshot current and shows what they hand it.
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

#include "callbackTool/callbackReceiver.h"
#include "callbackTool/heartbeatServer.h"
#include "callbackTool/receiverSettings.h"
#include "callbackTool/recognitionDisplay.h"
#include "dataTool/encoders.h"
#include "dataTool/json.h"
#include "faceTool/callbacksPage.h"
#include "faceTool/heartbeatPage.h"
#include "faceTool/imageBox.h"
#include "faceTool/messageLog.h"
#include "faceTool/pcLanAddress.h"
#include "faceTool/widgets.h"
#include "httpTool/server.h"

namespace faceTool {

namespace {

using dataTool::requireWholeNumber;

// Shown when 设置 is clicked with an interval out of range. The box's filter has a shorter text of
// its own, so a change of the limits has to reach both texts as well as both checks.
const QString kIntervalRange = QStringLiteral("心跳间隔时间错误,请输入1-3600整数");

// The sample task the operator starts from: written over several lines and with blanks in the
// ID-card number for reading; the reply drops line breaks and blanks.
const QString kSampleTask = QStringLiteral(
    "{\"taskNo\": \"TASK-001\",\n"
    " \"interfaceName\": \"person/create\",\n"
    " \"result\": true,\n"
    " \"person\": {\"name\": \"张三\", \"idcardNum\": \"110101 19900101 1234\", \"id\": \"\"}\n"
    "}");

// An interval box holds a whole number of at most 3600 seconds while the operator types.
void filterInterval(QLineEdit* box, Dialogs& dialogs)
{
    // Only the upper limit is given here. The lower limit of 1 is left to intervalAccepted, which
    // runs when 设置 is clicked, because a box may pass through unfinished values while it is being
    // edited.
    filterNumberBox(
        box, dialogs,
        {.maximum = 3600, .rangeMessage = QStringLiteral("请输入1-3600整数"), .keepsBackspace = true});
}

// The interval as the terminal gets it: the box's own text, once it reads as 1 to 3600.
bool intervalAccepted(const QString& text, Dialogs& dialogs)
{
    // The limits themselves are accepted: 1 and 3600 pass, 0 and 3601 bring up the message and
    // return false. Callers must then return without posting.
    const int seconds = requireWholeNumber(text);
    if (seconds < 1 || seconds > 3600) {
        dialogs.info(kIntervalRange);
        return false;
    }
    return true;
}

// The terminal's base64Enable field gets "2" for a ticked box and "1" for an unticked one, not the
// usual 1 and 0.
QString base64Switch(const QCheckBox* box)
{
    return box->isChecked() ? QStringLiteral("2") : QStringLiteral("1");
}

// Qt hands out a memo's text with "\n" between lines whatever the platform, and the reply text
// kept in the snapshot uses "\r\n". The five-line sample task has four line breaks, so it comes
// out four characters longer than in the memo.
QString wireText(const QPlainTextEdit* memo)
{
    QString text = memo->toPlainText();
    text.replace(u'\n', QStringLiteral("\r\n"));
    return text;
}

// Buttons exactly as wide as their caption needs plus this much, so the address boxes get the room.
constexpr int kCaptionRoom = 24;

// Builds a reply memo just high enough for the given number of lines. setFixedHeight sets the
// minimum and the maximum height alike, so a memo that is to grow must have its maximum lifted
// afterwards, as the HeartbeatPage constructor does for the task memo.
QPlainTextEdit* makeMemo(const QString& objectName, const QString& text, int visibleLines)
{
    auto* memo = new QPlainTextEdit(text);
    memo->setObjectName(objectName);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // With the bar always there, the width at which lines wrap stays the same when the text
    // outgrows the memo.
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const int margin = int(memo->document()->documentMargin());
    // Text lines, the document's margin above and below, and the frame at both edges. With a line
    // spacing of 15, a margin of 4 and a frame of 1, five lines give 75 + 8 + 2 = 85 pixels.
    memo->setFixedHeight(memo->fontMetrics().lineSpacing() * visibleLines + 2 * margin +
                         2 * memo->frameWidth());
    return memo;
}

// The object name may be left out for captions that are not kept in ui, such as those above the
// reply memos.
QLabel* boldLabel(const QString& text, const QString& objectName = QString())
{
    QLabel* label = makeLabel(text, objectName);
    setBold(label);
    return label;
}

// Both pages start with 60 seconds, a value intervalAccepted takes. The text is set before the
// page connects textChanged, so this default does not go through the change handler.
QLineEdit* intervalBox(const QString& objectName)
{
    QLineEdit* box = makeEdit(objectName, QStringLiteral("60"));
    box->setFixedWidth(32);
    return box;
}

// "间隔" box "秒" in one cell of an address row.
QHBoxLayout* intervalCell(QLineEdit* box)
{
    // Created without a parent: the grid takes ownership when addAddressRow adds the cell, and the
    // widgets in it get their parent once the layout belongs to a group box. The stretch at the
    // end keeps "秒" right beside the box.
    auto* cell = new QHBoxLayout;
    cell->setSpacing(2);
    cell->addWidget(new QLabel(QStringLiteral("间隔")));
    cell->addWidget(box);
    cell->addWidget(new QLabel(QStringLiteral("秒")));
    cell->addStretch(1);
    return cell;
}

// One address row: caption, address box, an optional middle cell, the "设置" button.
void addAddressRow(QGridLayout* grid, int row, const QString& caption, QLineEdit* address,
                   QPushButton* button, QWidget* middle = nullptr, QLayout* middleLayout = nullptr)
{
    // The middle cell is always column 2 and the button column 3, so the buttons stay in line on
    // rows that have no middle cell. Pass either middle or middleLayout, not both, as they would
    // share one cell.
    addLabelled(grid, row, 0, caption, address);
    if (middle)
        grid->addWidget(middle, row, 2);
    if (middleLayout)
        grid->addLayout(middleLayout, row, 2);
    grid->addWidget(button, row, 3);
}

} // namespace

// Builds the page and connects its controls, but knows no server yet: attach supplies the receiver
// and the recognition display, and has to run before the server buttons are used.
CallbacksPage::CallbacksPage(Session& session, QWidget* parent) : SessionUser(session)
{
    adoptInto(this, parent);
    // Addresses on the left, the receiver and its latest recognition on the right.
    setObjectName(QStringLiteral("TabSheet4"));
    ui.callbackGroup = makeGroup(QStringLiteral("回调设置"), QStringLiteral("回调设置"));
    layOutPage(this, {ui.callbackGroup});
    // Read once, while the page is built: if this computer's address changes later, the boxes keep
    // the old one until they are edited. The port in the default addresses is written out as 8888,
    // whereas the server listens on m_receiver->port(), so the two must be kept equal.
    const QString pc = QStringLiteral("http://") + pcLanAddress();

    ui.heartBeat = makeEdit(QStringLiteral("heartBeat"), pc + QStringLiteral(":8888/HeartBeat"));
    ui.callBackInterval = intervalBox(QStringLiteral("callBackInterval"));
    ui.setDeviceHeartBeat = makeCompactButton(QStringLiteral("setDeviceHeartBeat"), QStringLiteral("设置"),
                                              kCaptionRoom, CaptionFit::Exactly);
    ui.IdentifyCallBack =
        makeEdit(QStringLiteral("IdentifyCallBack"), pc + QStringLiteral(":8888/IdentifyCallBack"));
    ui.IdentityBase64 = makeCheck(QStringLiteral("IdentityBase64"), QStringLiteral("开启Base64"), true);
    ui.setIdentifyCallBack = makeCompactButton(QStringLiteral("setIdentifyCallBack"), QStringLiteral("设置"),
                                               kCaptionRoom, CaptionFit::Exactly);
    ui.ImgRegCallBack =
        makeEdit(QStringLiteral("ImgRegCallBack"), pc + QStringLiteral(":8888/ImgRegCallBack"));
    ui.faceRegBase64 = makeCheck(QStringLiteral("faceRegBase64"), QStringLiteral("开启Base64"), true);
    ui.setImgRegCallBack = makeCompactButton(QStringLiteral("setImgRegCallBack"), QStringLiteral("设置"),
                                             kCaptionRoom, CaptionFit::Exactly);
    ui.eventCallBack = makeEdit(QStringLiteral("eventCallBack"), pc + QStringLiteral(":8888/eventCallBack"));
    ui.setEventCallBack = makeCompactButton(QStringLiteral("setEventCallBack"), QStringLiteral("设置"),
                                            kCaptionRoom, CaptionFit::Exactly);
    ui.QRCodeCallback =
        makeEdit(QStringLiteral("QRCodeCallback"), pc + QStringLiteral(":8888/QRCodeCallback"));
    ui.setQRCodeCallback = makeCompactButton(QStringLiteral("setQRCodeCallback"), QStringLiteral("设置"),
                                             kCaptionRoom, CaptionFit::Exactly);
    ui.getEventUrl = makeCompactButton(QStringLiteral("getEventUrl"), QStringLiteral("回调地址查询"),
                                       kCaptionRoom, CaptionFit::Exactly);
    ui.openCallbackListen = makeCompactButton(QStringLiteral("openCallbackListen"),
                                              QStringLiteral("服务开启"), kCaptionRoom, CaptionFit::Exactly);
    ui.closeCallbackListen = makeCompactButton(QStringLiteral("closeCallbackListen"),
                                               QStringLiteral("服务关闭"), kCaptionRoom, CaptionFit::Exactly);
    ui.identifyImg = new ImageBox(QStringLiteral("identifyImg"), QSize(150, 170), ImageBox::Mode::Fit);
    // The placeholder stays until showRecognition gets a view that holds a photo.
    ui.identifyImg->setPicture(QImage(QStringLiteral(":/faceTool/facePlaceholder.png")));
    ui.idL = boldLabel(QStringLiteral("ID  ："), QStringLiteral("idL"));
    ui.nameL = boldLabel(QStringLiteral("姓名 ："), QStringLiteral("nameL"));
    ui.timeL = boldLabel(QStringLiteral("时间 ："), QStringLiteral("Label50"));
    // The value labels start empty and are filled by showRecognition; the bold captions beside
    // them do not change.
    ui.idLB = makeLabel(QString(), QStringLiteral("idLB"));
    ui.nameLB = makeLabel(QString(), QStringLiteral("nameLB"));
    ui.timeLB = makeLabel(QString(), QStringLiteral("timeLB"));

    // Long addresses show their start ("http://..."), not their end.
    for (QLineEdit* box :
         {ui.heartBeat, ui.IdentifyCallBack, ui.ImgRegCallBack, ui.eventCallBack, ui.QRCodeCallback})
        box->setCursorPosition(0);

    // Passing the group to the constructor installs the layout on it, which gives the widgets
    // added below their parent.
    auto* callbackRow = new QHBoxLayout(ui.callbackGroup);
    callbackRow->setContentsMargins(6, 4, 6, 4);
    auto* addresses = new QGridLayout;
    addresses->setVerticalSpacing(6);
    addAddressRow(addresses, 0, QStringLiteral("心跳回调："), ui.heartBeat, ui.setDeviceHeartBeat, nullptr,
                  intervalCell(ui.callBackInterval));
    addAddressRow(addresses, 1, QStringLiteral("识别回调："), ui.IdentifyCallBack, ui.setIdentifyCallBack,
                  ui.IdentityBase64);
    addAddressRow(addresses, 2, QStringLiteral("注册照片回调："), ui.ImgRegCallBack, ui.setImgRegCallBack,
                  ui.faceRegBase64);
    addAddressRow(addresses, 3, QStringLiteral("事件回调："), ui.eventCallBack, ui.setEventCallBack);
    addAddressRow(addresses, 4, QStringLiteral("二维码回调："), ui.QRCodeCallback, ui.setQRCodeCallback);
    // Spans the middle and the button column, so that the wide caption does not widen the column
    // of 设置 buttons.
    addresses->addWidget(ui.getEventUrl, 5, 2, 1, 2, Qt::AlignRight);
    // Row 6 holds nothing and takes the spare height, which keeps the address rows together at the
    // top. Column 1, the address boxes, takes the spare width.
    addresses->setRowStretch(6, 1);
    addresses->setColumnStretch(1, 1);
    // The addresses have stretch 1 and the receiver side, added last, has none, so a wider window
    // gives its extra width to the addresses.
    callbackRow->addLayout(addresses, 1);

    auto* receiver = new QGridLayout;
    auto* serverButtons = new QHBoxLayout;
    serverButtons->addWidget(ui.openCallbackListen);
    serverButtons->addWidget(ui.closeCallbackListen);
    serverButtons->addStretch(1);
    receiver->addLayout(serverButtons, 0, 0, 1, 2);
    receiver->addWidget(ui.identifyImg, 1, 0, Qt::AlignTop);
    auto* labels = new QGridLayout;
    labels->addWidget(ui.idL, 0, 0);
    labels->addWidget(ui.idLB, 0, 1);
    labels->addWidget(ui.nameL, 1, 0);
    labels->addWidget(ui.nameLB, 1, 1);
    labels->addWidget(ui.timeL, 2, 0);
    labels->addWidget(ui.timeLB, 2, 1);
    // Keeps room for the values while the labels are still empty, so the first recognition does
    // not shift the layout unless its text is wider than 150 pixels.
    labels->setColumnMinimumWidth(1, 150);
    labels->setRowStretch(3, 1);
    receiver->addLayout(labels, 1, 1);
    callbackRow->addLayout(receiver);

    onClick(ui.setDeviceHeartBeat, [this] { setDeviceHeartBeatClick(); });
    onClick(ui.setIdentifyCallBack, [this] { setIdentifyCallBackClick(); });
    onClick(ui.setImgRegCallBack, [this] { setImgRegCallBackClick(); });
    onClick(ui.setEventCallBack, [this] { setEventCallBackClick(); });
    onClick(ui.setQRCodeCallback, [this] { setQRCodeCallbackClick(); });
    onClick(ui.getEventUrl, [this] { getEventUrlClick(); });
    // The two server buttons pass LogKind::Server because they act on the local server, while the
    // buttons above leave the log kind at its default.
    onClick(
        ui.openCallbackListen, [this] { openCallbackListenClick(); }, sessionTool::LogKind::Server);
    onClick(
        ui.closeCallbackListen, [this] { closeCallbackListenClick(); }, sessionTool::LogKind::Server);
    // Qt emits textChanged for changes made by code as well as for typing, so a correction the
    // filter makes to the box would come through here again. Connected last, after the box has its
    // default text.
    QObject::connect(ui.callBackInterval, &QLineEdit::textChanged, this, [this] {
        m_session.runHandler(QStringLiteral("callBackInterval"), [this] { callBackIntervalChange(); });
    });
}

// Hands the page the objects it works with. It keeps plain pointers and does not own them, and the
// handlers use them without a null test, so both objects must be attached before a click and must
// outlive the page's use of them.
void CallbacksPage::attach(callbackTool::CallbackReceiver& receiver,
                           callbackTool::RecognitionDisplay& recognition)
{
    m_receiver = &receiver;
    m_recognition = &recognition;
    // Queued, so the dialog opens from the page's own event loop and not inside the code that
    // emitted the signal. Widgets may only be touched on the window's thread, and the emitter does
    // not wait for the operator to close the message.
    QObject::connect(
        m_receiver, &callbackTool::CallbackReceiver::lookupFailed, this,
        [this](const QString& message) { dialogs().info(message); }, Qt::QueuedConnection);
    // Queued for the same reason: showRecognition changes labels and the picture. The signal only
    // says that something changed; the data is fetched by take() when the slot runs.
    QObject::connect(m_recognition, &callbackTool::RecognitionDisplay::changed, this,
                     &CallbacksPage::showRecognition, Qt::QueuedConnection);
}

// Sets up the controls only. The server and the settings snapshot come with attach, which also
// copies the defaults entered here into the snapshot.
HeartbeatPage::HeartbeatPage(Session& session, QWidget* parent) : SessionUser(session)
{
    adoptInto(this, parent);
    // Addresses and the server on the left, the reply memos on the right.
    setObjectName(QStringLiteral("TabSheet5"));
    ui.heartGroup = makeGroup(QStringLiteral("心跳机制"), QStringLiteral("心跳机制"));
    layOutPage(this, {ui.heartGroup});
    // As on the callbacks page, the address is read once, and the 9999 written into the defaults
    // has to match m_server->port().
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
    ui.heartBeatMemo = makeMemo(QStringLiteral("heartBeatMemo"), QStringLiteral("{\"result\": true}"), 1);
    ui.interfaceAddressMemo = makeMemo(QStringLiteral("interfaceAddressMemo"), kSampleTask, 5);
    // The task memo grows with the window, from its five lines on.
    ui.interfaceAddressMemo->setMinimumHeight(ui.interfaceAddressMemo->height());
    // Lifts the maximum that makeMemo fixed; without this the layout could not make the memo any
    // higher than five lines. The five-line minimum set just before stays in force.
    ui.interfaceAddressMemo->setMaximumHeight(QWIDGETSIZE_MAX);
    ui.interfaceAddressMemo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui.processingResultsAddressMemo =
        makeMemo(QStringLiteral("processingResultsAddressMemo"), QStringLiteral("{\"result\": true}"), 1);
    ui.startHeartBeat = makeCheck(QStringLiteral("startHeartBeat"), QStringLiteral("开始任务"), false);
    ui.goOn = makeCheck(QStringLiteral("goOn"), QStringLiteral("是否连续执行"), false);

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
    // Starts in column 1, below the address boxes, and spans up to the button column; the empty
    // row 4 beneath takes the spare height.
    heartAddresses->addLayout(heartButtons, 3, 1, 1, 3);
    heartAddresses->setRowStretch(4, 1);
    heartAddresses->setColumnStretch(1, 1);
    // Stretch 3 here against 2 for the memos: of 1000 pixels the addresses get about 600 and the
    // memos 400, as far as the minimum widths of the address boxes allow.
    heartRow->addLayout(heartAddresses, 3);

    auto* memos = new QGridLayout;
    memos->setVerticalSpacing(2);
    memos->addWidget(boldLabel(QStringLiteral("心跳返回内容")), 0, 0);
    memos->addWidget(ui.heartBeatMemo, 1, 0);
    memos->addWidget(ui.startHeartBeat, 1, 1);
    memos->addWidget(boldLabel(QStringLiteral("任务返回内容")), 2, 0);
    // The task memo covers both columns, while the one-line memos share their rows with a check
    // box. Row 3 is the only one with a stretch, so added height goes to this memo.
    memos->addWidget(ui.interfaceAddressMemo, 3, 0, 1, 2);
    memos->addWidget(boldLabel(QStringLiteral("结果返回内容")), 4, 0);
    memos->addWidget(ui.processingResultsAddressMemo, 5, 0);
    memos->addWidget(ui.goOn, 5, 1);
    memos->setRowStretch(3, 1);
    memos->setColumnStretch(0, 1);
    heartRow->addLayout(memos, 2);

    onClick(ui.setDeviceHeartBeat2, [this] { setDeviceHeartBeat2Click(); });
    onClick(ui.setTaskInterfaceAddress, [this] { setTaskInterfaceAddressClick(); });
    onClick(ui.setTaskProcessingResultsAddress, [this] { setTaskProcessingResultsAddressClick(); });
    onClick(
        ui.openHeartModel, [this] { openHeartModelClick(); }, sessionTool::LogKind::Server);
    onClick(
        ui.closeHeartModel, [this] { closeHeartModelClick(); }, sessionTool::LogKind::Server);
    // Goes through runHandler like the interval box of the callbacks page, and likewise fires for
    // changes made by code. It is connected after the default of 60 is in place.
    QObject::connect(ui.intervalTwo, &QLineEdit::textChanged, this, [this] {
        m_session.runHandler(QStringLiteral("intervalTwo"), [this] { intervalTwoChange(); });
    });
}

// Connects the page to its server and keeps the snapshot in step with the fields. The lambda holds
// settings by reference and is copied into each connection, so the snapshot must live as long as
// the page can still emit changes.
void HeartbeatPage::attach(callbackTool::HeartbeatServer& server, callbackTool::SettingsSnapshot& settings)
{
    m_server = &server;
    // The snapshot the servers read follows every change of the fields it holds.
    const auto refresh = [this, &settings] {
        // Fills all seven fields afresh whichever one changed, so a single lambda serves every
        // signal. A field added to the snapshot also needs a connection below, or the servers go
        // on reading its old value until something else changes.
        settings.set({.ip = m_session.address(),
                      .oldPass = m_session.password(),
                      .heartBeatMemo = wireText(ui.heartBeatMemo),
                      .interfaceAddressMemo = wireText(ui.interfaceAddressMemo),
                      .processingResultsAddressMemo = wireText(ui.processingResultsAddressMemo),
                      .startHeartBeat = ui.startHeartBeat->isChecked(),
                      .goOn = ui.goOn->isChecked()});
    };
    // Covers the address and the password, which belong to the session and not to this page.
    QObject::connect(&m_session, &Session::fieldsEdited, this, refresh);
    for (QPlainTextEdit* memo : {ui.heartBeatMemo, ui.interfaceAddressMemo, ui.processingResultsAddressMemo})
        QObject::connect(memo, &QPlainTextEdit::textChanged, this, refresh);
    // toggled, unlike clicked, also reports a box switched by code, so the snapshot follows that
    // too.
    for (QCheckBox* box : {ui.startHeartBeat, ui.goOn})
        QObject::connect(box, &QCheckBox::toggled, this, refresh);
    // The signals report changes only. Without this first call the servers would not get the
    // default memo texts until the operator edited something.
    refresh();
}

// ---- Callback addresses (no connection guard: the terminal is told whatever the state)

void CallbacksPage::setDeviceHeartBeatClick()
{
    // The text is read once, so the string that was checked is the one sent. A refused interval
    // ends the click before anything is posted.
    const QString interval = ui.callBackInterval->text();
    if (!intervalAccepted(interval, dialogs()))
        return;
    logReply(post(
        {passLine(), QStringLiteral("url=") + ui.heartBeat->text(), QStringLiteral("interval=") + interval},
        QStringLiteral("setDeviceHeartBeat")));
}

// Posts to the same setDeviceHeartBeat interface as the button on the callbacks page, but with
// this page's own address and interval. The default address here leads to the 9999 server, there
// to the 8888 one.
void HeartbeatPage::setDeviceHeartBeat2Click()
{
    const QString interval = ui.intervalTwo->text();
    if (!intervalAccepted(interval, dialogs()))
        return;
    logReply(post({passLine(), QStringLiteral("url=") + ui.deviceHeartBeat->text(),
                   QStringLiteral("interval=") + interval},
                  QStringLiteral("setDeviceHeartBeat")));
}

void CallbacksPage::setIdentifyCallBackClick()
{
    // This interface takes its address as callbackUrl, whereas the other address posts in these
    // pages use url; the field names cannot be unified.
    logReply(post({passLine(), QStringLiteral("callbackUrl=") + ui.IdentifyCallBack->text(),
                   QStringLiteral("base64Enable=") + base64Switch(ui.IdentityBase64)},
                  QStringLiteral("setIdentifyCallBack")));
}

void CallbacksPage::setImgRegCallBackClick()
{
    // The reply is kept rather than passed to logReply, because its entry needs an ending of its
    // own. An empty reply is shown as an empty text, without the ending.
    const QString reply = post({passLine(), QStringLiteral("url=") + ui.ImgRegCallBack->text(),
                                QStringLiteral("base64Enable=") + base64Switch(ui.faceRegBase64)},
                               QStringLiteral("setImgRegCallBack"));
    // Intended: "\r", not "\n", ends this reply's entry, as installed versions have always logged it.
    showMessage(reply.isEmpty() ? QString() : reply + QLatin1Char('\r'));
}

void CallbacksPage::setEventCallBackClick()
{
    // The interface name carries a "device/" prefix, as does that of the QR code callback; the
    // heartbeat, recognition and photo interfaces go without it.
    const QString reply = post({passLine(), QStringLiteral("url=") + ui.eventCallBack->text()},
                               QStringLiteral("device/eventCallBack"));
    showMessage(reply.isEmpty() ? QString() : reply + QLatin1Char('\n'));
}

void CallbacksPage::setQRCodeCallbackClick()
{
    logReply(post({passLine(), QStringLiteral("url=") + ui.QRCodeCallback->text()},
                  QStringLiteral("device/setQRCodeCallback")));
}

// Asks the terminal for its callback addresses and shows one message for each. Unlike the buttons
// that set an address, it stops at the connection guard first.
void CallbacksPage::getEventUrlClick()
{
    if (!guard(GuardText::WithNewline))
        return;
    const QString reply = get(QStringLiteral("/device/callback?pass=") + m_session.password());
    // Trimmed for the test only, so a reply of nothing but blanks or line breaks counts as no
    // reply.
    if (reply.trimmed().isEmpty()) {
        // Nothing came back, so nothing was read: say so rather than report success.
        showMessage(QStringLiteral("查询失败: 设备无返回数据\n"));
        return;
    }
    // `data` may hold the address object or a string with its JSON text. Anything that does
    // not give an object ends the query at the first address, naming it.
    const auto parsed = dataTool::json::parse(reply);
    // The reply is parsed in two steps: `data` is taken out as text, whichever of its two forms it
    // has, and that text is parsed again into the address object. A reply that is not JSON leaves
    // the text empty.
    const QString data = parsed ? dataTool::json::readText(*parsed, "data") : QString();
    // Text that cannot be parsed becomes a default value instead of stopping here, so the failure
    // arises in the loop below, where the missing member can be named.
    const dataTool::json::Value addresses = dataTool::json::parse(data).value_or(dataTool::json::Value());
    // Member names as the terminal spells them, including the capitals of QRCodeCallback. The
    // order of the rows is the order of the messages, and it decides which missing address is
    // reported.
    const std::pair<const char*, QString> rows[] = {
        {"heartBeatCallback", QStringLiteral("心跳回调:  ")},
        {"identifyCallback", QStringLiteral("识别回调:  ")},
        {"imgRegCallback", QStringLiteral("注册回调:  ")},
        {"eventCallback", QStringLiteral("事件回调:  ")},
        {"QRCodeCallback", QStringLiteral("二维码回调:  ")},
    };
    // Each address is shown as soon as it is read. If the third member is missing, the first two
    // are already in the log and the success message below is not reached.
    for (const auto& [member, caption] : rows)
        showMessage(caption + dataTool::json::requireText(addresses, member) + QLatin1Char('\n'));
    showMessage(QStringLiteral("查询成功\n"));
}

void CallbacksPage::callBackIntervalChange()
{
    filterInterval(ui.callBackInterval, dialogs());
}

void HeartbeatPage::intervalTwoChange()
{
    filterInterval(ui.intervalTwo, dialogs());
}

// ---- Callback receiver (8888)

void CallbacksPage::openCallbackListenClick()
{
    // A server that already listens is left alone: no second start, and neither m_startFailed nor
    // the signal is touched.
    httpTool::HttpServer& server = m_receiver->server();
    if (server.listening()) {
        showMessage(QStringLiteral("请不要重复开启········"));
        return;
    }
    const bool started = server.start(m_receiver->port());
    // Tells a server that failed to start from one that is merely stopped. It is set before
    // serverChanged is emitted, so a slot that reads the state sees the new result; the signal
    // goes out after a failure as well.
    m_startFailed = !started;
    showMessage(started ? QStringLiteral("服务启动成功！") : QStringLiteral("启动失败！"));
    emit serverChanged();
}

void CallbacksPage::closeCallbackListenClick()
{
    // Stops without asking whether the server is listening. Clearing m_startFailed makes an
    // earlier failed start count as plainly stopped from here on.
    m_receiver->server().stop();
    m_startFailed = false;
    emit serverChanged();
    // Intended: the 8888 receiver's stop text names the heartbeat service, word for word as operators know
    // it.
    showMessage(QStringLiteral("心跳服务已停止~~"));
}

// Runs from the event loop after the display reports a change. A part that the view leaves unset
// keeps what is on screen: a view with only an ID and a time replaces those two labels, while the
// name and the photo of the earlier view remain.
void CallbacksPage::showRecognition()
{
    const callbackTool::RecognitionDisplay::View view = m_recognition->take();
    if (view.photo)
        ui.identifyImg->setPicture(*view.photo);
    if (view.id)
        ui.idLB->setText(*view.id);
    if (view.name)
        ui.nameLB->setText(*view.name);
    if (view.time)
        ui.timeLB->setText(*view.time);
}

// ---- Heartbeat and task server (9999)

void HeartbeatPage::openHeartModelClick()
{
    // Follows the same steps as the 8888 server's button, but with a server, a port and a failure
    // flag of its own, so either server can run without the other.
    httpTool::HttpServer& server = m_server->server();
    if (server.listening()) {
        // Intended: this wording, unlike the 8888 server's, is the text operators have always seen.
        showMessage(QStringLiteral("请不要重复开启··傻么"));
        return;
    }
    const bool started = server.start(m_server->port());
    m_startFailed = !started;
    showMessage(started ? QStringLiteral("服务启动成功！") : QStringLiteral("启动失败！"));
    emit serverChanged();
}

void HeartbeatPage::closeHeartModelClick()
{
    m_server->server().stop();
    // Reset before the signal, as in the other page, so that slots find the server stopped and not
    // failed.
    m_startFailed = false;
    emit serverChanged();
    showMessage(QStringLiteral("心跳服务已停止~~"));
}

// Only tells the terminal the address; it does not start the local server, which
// openHeartModelClick does. The address is sent as it stands in the box, without a check here.
void HeartbeatPage::setTaskInterfaceAddressClick()
{
    logReply(post({passLine(), QStringLiteral("url=") + ui.TaskInterfaceAddress->text()},
                  QStringLiteral("setTaskInterfaceAddress")));
}

// Sends the address for task results separately from the one for tasks, so changing both boxes
// takes a click on each 设置 button.
void HeartbeatPage::setTaskProcessingResultsAddressClick()
{
    logReply(post({passLine(), QStringLiteral("url=") + ui.taskProcessingResultsAddress->text()},
                  QStringLiteral("setTaskProcessingResultsAddress")));
}

} // namespace faceTool
