// The page "各种回调": the addresses the terminal reports to, and the callback receiver on 8888.
// Its request handling lives apart from the window, in callbackTool; here the page starts and
// stops it and shows the latest recognition it hands over.
#include "faceTool/callbacksPage.h"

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
#include <stdexcept>
#include <utility>

#include "callbackTool/callbackReceiver.h"
#include "callbackTool/recognitionDisplay.h"
#include "faceTool/addressRows.h"
#include "faceTool/imageBox.h"
#include "faceTool/messageLog.h"
#include "faceTool/pcLanAddress.h"
#include "faceTool/widgets.h"
#include "httpTool/server.h"

namespace faceTool {

namespace {

using namespace detail;

// Gives the box's state as text, because the command arguments beside it are text too.
QString checked(const QCheckBox* box)
{
    return box->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// Builds the page in three passes: controls, then layouts that take those controls, then
// connections. The layout code uses the pointers in ui directly, so a control must be created
// before the row that places it. m_receiver and m_recognition are still null when this returns;
// attach() fills them.
CallbacksPage::CallbacksPage(Session& session, QWidget* parent) : SessionUser(session)
{
    adoptInto(this, parent);
    // Addresses on the left, the receiver and its latest recognition on the right.
    setObjectName(QStringLiteral("TabSheet4"));
    ui.callbackGroup = makeGroup(QStringLiteral("回调设置"), QStringLiteral("回调设置"));
    layOutPage(this, {ui.callbackGroup});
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
    // A picture from the program's resources fills the box until a recognition view brings a
    // photo.
    ui.identifyImg->setPicture(QImage(QStringLiteral(":/faceTool/facePlaceholder.png")));
    ui.idL = boldLabel(QStringLiteral("ID  ："), QStringLiteral("idL"));
    ui.nameL = boldLabel(QStringLiteral("姓名 ："), QStringLiteral("nameL"));
    ui.timeL = boldLabel(QStringLiteral("时间 ："), QStringLiteral("Label50"));
    ui.idLB = makeLabel(QString(), QStringLiteral("idLB"));
    ui.nameLB = makeLabel(QString(), QStringLiteral("nameLB"));
    ui.timeLB = makeLabel(QString(), QStringLiteral("timeLB"));

    // Long addresses show their start ("http://..."), not their end.
    for (QLineEdit* box :
         {ui.heartBeat, ui.IdentifyCallBack, ui.ImgRegCallBack, ui.eventCallBack, ui.QRCodeCallback})
        box->setCursorPosition(0);

    // Constructed with the group, so it becomes the group's layout. The grids and rows made below
    // have no parent of their own; adding them to this layout, directly or through another, gives
    // them one, and their widgets become children of the group.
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
    // Row 5 lies just under the five address rows 0 to 4; the button spans columns 2 and 3 and
    // keeps to the right edge.
    addresses->addWidget(ui.getEventUrl, 5, 2, 1, 2, Qt::AlignRight);
    // Row 6 holds nothing and takes the spare height, which keeps rows 0 to 5 together at the top.
    addresses->setRowStretch(6, 1);
    addresses->setColumnStretch(1, 1);
    // With stretch 1 against the receiver's 0, the addresses take the extra width when the window
    // grows.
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
    // The value labels start empty, so without a minimum width this column would have almost none
    // until the first recognition.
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
    // The two receiver buttons pass LogKind::Server; the buttons above leave the kind to onClick's
    // default.
    onClick(
        ui.openCallbackListen, [this] { openCallbackListenClick(); }, sessionTool::LogKind::Server);
    onClick(
        ui.closeCallbackListen, [this] { closeCallbackListenClick(); }, sessionTool::LogKind::Server);
    // textChanged also fires when code sets the text, so callBackIntervalChange() is entered again
    // if the filter rewrites the box; the filter has to settle on text it leaves alone. The call
    // goes through runHandler, under the control's name, because this connection is not made by
    // onClick.
    QObject::connect(ui.callBackInterval, &QLineEdit::textChanged, this, [this] {
        m_session.runHandler(QStringLiteral("callBackInterval"), [this] { callBackIntervalChange(); });
    });
}

// Must run before the receiver buttons can be used, since their handlers use both pointers without
// a null check. It is meant for one call: a second would add further connections and leave those
// to the earlier objects in place.
void CallbacksPage::attach(callbackTool::CallbackReceiver& receiver,
                           callbackTool::RecognitionDisplay& recognition)
{
    m_receiver = &receiver;
    m_recognition = &recognition;
    // Queued, so the box opens from the event loop of the page's thread whichever thread emits the
    // signal, and the emitter does not wait for the operator to close it. The message is copied
    // into the queued event.
    QObject::connect(
        m_receiver, &callbackTool::CallbackReceiver::lookupFailed, this,
        [this](const QString& message) { dialogs().info(message); }, Qt::QueuedConnection);
    // The signal only announces that something is waiting; showRecognition() fetches it with
    // take() once it runs on the page's thread.
    QObject::connect(m_recognition, &callbackTool::RecognitionDisplay::changed, this,
                     &CallbacksPage::showRecognition, Qt::QueuedConnection);
}

// Passes both boxes as the operator typed them. When runCommand gives no reply, nothing is logged
// here; the same holds for the other address setters.
void CallbacksPage::setDeviceHeartBeatClick()
{
    // The interval is checked before anything is sent, its faults in the window's boxes.
    if (const auto reply = runCommand(QStringLiteral("callback.setHeartbeat"),
                                      {{QStringLiteral("heartBeat"), ui.heartBeat->text()},
                                       {QStringLiteral("callBackInterval"), ui.callBackInterval->text()}}))
        logReply(reply->text);
}

// The Base64 choice travels with the address, so changing only the check box takes effect once
// this button is pressed.
void CallbacksPage::setIdentifyCallBackClick()
{
    if (const auto reply = runCommand(QStringLiteral("callback.setIdentify"),
                                      {{QStringLiteral("IdentifyCallBack"), ui.IdentifyCallBack->text()},
                                       {QStringLiteral("IdentityBase64"), checked(ui.IdentityBase64)}}))
        logReply(reply->text);
}

// Handles its reply without logReply() because the entry ends differently: a reply "ok" is shown
// as "ok\r", and an empty one as an empty string with no ending added.
void CallbacksPage::setImgRegCallBackClick()
{
    const auto reply = runCommand(QStringLiteral("callback.setImgReg"),
                                  {{QStringLiteral("ImgRegCallBack"), ui.ImgRegCallBack->text()},
                                   {QStringLiteral("faceRegBase64"), checked(ui.faceRegBase64)}});
    if (!reply)
        return;
    // Intended: "\r", not "\n", ends this reply's entry, as installed versions have always logged it.
    showMessage(reply->text.isEmpty() ? QString() : reply->text + QLatin1Char('\r'));
}

void CallbacksPage::setEventCallBackClick()
{
    const auto reply = runCommand(QStringLiteral("callback.setEvent"),
                                  {{QStringLiteral("eventCallBack"), ui.eventCallBack->text()}});
    if (!reply)
        return;
    // The line break is added only to a reply that has text; an empty reply is passed on as an
    // empty string, not as a lone line break.
    showMessage(reply->text.isEmpty() ? QString() : reply->text + QLatin1Char('\n'));
}

void CallbacksPage::setQRCodeCallbackClick()
{
    if (const auto reply = runCommand(QStringLiteral("callback.setQRCode"),
                                      {{QStringLiteral("QRCodeCallback"), ui.QRCodeCallback->text()}}))
        logReply(reply->text);
}

// Queries the stored addresses and logs one line for each, then the success line. It has three
// early ends: the guard refuses, the command gives no reply, or the reply is blank. A fourth end
// is the exception in the loop, which leaves the lines already logged in place.
void CallbacksPage::getEventUrlClick()
{
    // Checked before the command runs, so a refusal means that nothing is sent.
    if (!guard(GuardText::WithNewline))
        return;
    const auto reply = runCommand(QStringLiteral("callback.get"));
    if (!reply)
        return;
    // Trimmed first, so a reply of only blanks or line breaks, such as "\r\n", counts as empty
    // too.
    if (reply->text.trimmed().isEmpty()) {
        // Nothing came back, so nothing was read: say so rather than report success.
        showMessage(QStringLiteral("查询失败: 设备无返回数据\n"));
        return;
    }
    // `data` may hold the address object or a string with its JSON text. Anything that does
    // not give an object ends the query at the first address, naming it.
    // The command reads the addresses in this order, up to the first it cannot read.
    const QString captions[] = {
        QStringLiteral("心跳回调:  "), QStringLiteral("识别回调:  "),   QStringLiteral("注册回调:  "),
        QStringLiteral("事件回调:  "), QStringLiteral("二维码回调:  "),
    };
    // Index of the next address to show. Captions and addresses are matched by position alone, so
    // the order of the captions must stay that of the command.
    qsizetype read = 0;
    for (const QString& caption : captions) {
        // With three addresses read, three lines are logged; at the fourth caption read is 3 and
        // the size is 3, so the fault text is thrown and the success line is not reached.
        if (read >= reply->addresses.size())
            throw std::runtime_error(reply->addressFault.toStdString());
        showMessage(caption + reply->addresses[read++].second + QLatin1Char('\n'));
    }
    showMessage(QStringLiteral("查询成功\n"));
}

// Runs on each change of the interval box, not only on leaving it, so the text is filtered while
// it is being typed.
void CallbacksPage::callBackIntervalChange()
{
    filterInterval(ui.callBackInterval, dialogs());
}

// A press while the server is already listening only logs a notice: it leaves m_startFailed as it
// was and emits nothing, because the server's state has not changed.
void CallbacksPage::openCallbackListenClick()
{
    httpTool::HttpServer& server = m_receiver->server();
    if (server.listening()) {
        showMessage(QStringLiteral("请不要重复开启········"));
        return;
    }
    const bool started = server.start(m_receiver->port());
    // Set before serverChanged() is emitted, so that a directly connected slot calling
    // startFailed() reads the result of this start and not of the one before.
    m_startFailed = !started;
    showMessage(started ? QStringLiteral("服务启动成功！") : QStringLiteral("启动失败！"));
    emit serverChanged();
}

// Does not ask whether the server is listening, so the stop text and the signal also follow a
// press with nothing running.
void CallbacksPage::closeCallbackListenClick()
{
    m_receiver->server().stop();
    // After a deliberate stop an earlier failed start no longer counts; left set, startFailed()
    // would go on reporting it.
    m_startFailed = false;
    emit serverChanged();
    // Intended: the 8888 receiver's stop text names the heartbeat service, word for word as operators know
    // it.
    showMessage(QStringLiteral("心跳服务已停止~~"));
}

// Runs on the page's thread through the queued connection made in attach(). Each part is set only
// when the view has it: a view with just a photo changes the picture and leaves the three labels
// as they are.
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

} // namespace faceTool
