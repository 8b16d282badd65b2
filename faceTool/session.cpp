#include "faceTool/session.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImageReader>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

#include <exception>
#include <stdexcept>
#include <thread>

#include "commandTool/runner.h"
#include "dataTool/encoders.h"
#include "faceTool/dialogs.h"
#include "faceTool/imageBox.h"
#include "faceTool/messageLog.h"
#include "historyTool/recorder.h"
#include "httpTool/client.h"
#include "sessionTool/sessionFolder.h"

namespace faceTool {

Session::Session(Dialogs& dialogs, QObject* parent) : QObject(parent), m_dialogs(dialogs) {}

Session::~Session() = default;

void Session::setFields(QLineEdit* ip, QLineEdit* oldPass, QPushButton* connect)
{
    m_ip = ip;
    m_oldPass = oldPass;
    m_connect = connect;
    for (QLineEdit* edit : {ip, oldPass})
        QObject::connect(edit, &QLineEdit::textChanged, this, &Session::fieldsEdited);
}

QString Session::address() const
{
    return m_ip->text();
}

void Session::useTerminal(const QString& address, const QString& password)
{
    m_ip->setText(address);
    m_oldPass->setText(password);
}

QString Session::password() const
{
    return m_oldPass->text();
}

bool Session::guard(GuardText text)
{
    if (m_connect->text() == QStringLiteral("已连接"))
        return true;
    const QString message = QStringLiteral("请先连接设备");
    // Intended: some handlers' box text ends in "\n", exactly as installed versions show it.
    m_dialogs.info(text == GuardText::WithNewline ? message + QLatin1Char('\n') : message);
    return false;
}

void Session::setConnected(const QString& serial)
{
    m_connectedSerial = serial;
    m_connectedAddress = serial.isNull() ? QString() : address();
    emit connectionChanged();
}

void Session::showMessage(const QString& text)
{
    m_log->append(text);
}

void Session::logReply(const QString& reply)
{
    showMessage(reply + QLatin1Char('\n'));
}

void Session::setSessionFolder(std::shared_ptr<sessionTool::SessionFolder> folder)
{
    m_sessionFolder = std::move(folder);
}

std::optional<QString> Session::passwordFor(const QString& address) const
{
    if (address.trimmed() == m_ip->text().trimmed())
        return m_oldPass->text();
    return m_passwordSource ? m_passwordSource(address.trimmed()) : std::nullopt;
}

namespace {

// While a request runs beside a dialog: the operator's input reaches that dialog only; the rest
// of the window takes none, as during any other request.
class InputOnlyTo : public QObject {
public:
    explicit InputOnlyTo(QWidget* open) : m_open(open)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~InputOnlyTo() override { QCoreApplication::instance()->removeEventFilter(this); }
    InputOnlyTo(const InputOnlyTo&) = delete;
    InputOnlyTo& operator=(const InputOnlyTo&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!event->isInputEvent())
            return false;
        if (auto* widget = qobject_cast<QWidget*>(watched))
            return widget != m_open && !m_open->isAncestorOf(widget);
        if (auto* window = qobject_cast<QWindow*>(watched))
            return window != m_open->window()->windowHandle();
        return false;
    }

private:
    QWidget* m_open;
};

} // namespace

QString Session::runRequest(const httpTool::Request& request, const QList<QPair<QString, QString>>& tags)
{
    const Exchanged done = exchange(request, tags, nullptr, nullptr);
    if (done.failure)
        m_dialogs.info(*done.failure);
    return done.text;
}

Session::Exchanged Session::exchange(const httpTool::Request& request,
                                     const QList<QPair<QString, QString>>& tags, QWidget* responsive,
                                     const httpTool::Interrupt* interrupt)
{
    // The exchange runs on a worker thread while the window keeps painting and taking queued
    // log entries; user input waits, so no second operation can start meanwhile.
    httpTool::Outcome outcome;
    int status = 0;
    QEventLoop loop;
    // Beside a dialog whose 取消 stays at hand, the pointer says busy, not blocked.
    QApplication::setOverrideCursor(responsive ? Qt::BusyCursor : Qt::WaitCursor);
    m_requestRunning = true;
    emit requestStarted();
    // The history gets the exchange under the caption of the button that sent it.
    QString caption = m_origin;
    if (const auto* button = parent() ? parent()->findChild<QPushButton*>(m_origin) : nullptr;
        button && !m_origin.isEmpty())
        caption = button->text();
    const httpTool::TraceObserver observer = [this, caption, tags, &status](httpTool::ExchangeTrace&& trace) {
        status = trace.status;
        if (!m_recorder)
            return;
        trace.tags.append({QStringLiteral("caption"), caption});
        trace.tags.append(tags);
        m_recorder->take(std::move(trace));
    };
    std::thread worker([&] {
        outcome = httpTool::perform(request, httpTool::Limits{}, interrupt, &observer);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    if (responsive) {
        const InputOnlyTo gate(responsive);
        loop.exec();
    } else {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    worker.join();
    emit requestEnded();
    m_requestRunning = false;
    QApplication::restoreOverrideCursor();
    return {outcome.text, outcome.failure, outcome.interrupted, status};
}

std::optional<commandTool::Reply> Session::runCommand(const QString& name, commandTool::Values inputs,
                                                      commandTool::Range range)
{
    const commandTool::Command* command = commandTool::findCommand(name);
    if (!command)
        throw std::logic_error("no command " + name.toStdString());
    const QString pass = QStringLiteral("oldPass");
    if (command->input(pass) && !inputs.contains(pass))
        inputs.insert(pass, password());
    const commandTool::Values values = commandTool::withDefaults(*command, inputs);
    if (const std::optional<commandTool::Refusal> refusal = commandTool::check(*command, values, range)) {
        if (refusal->error)
            m_dialogs.error(refusal->text);
        else
            m_dialogs.info(refusal->text);
        return std::nullopt;
    }
    // Intended: every request reads the address box anew, so an edited `ip` is used at once
    // without reconnecting; operators switch terminals this way.
    const QString to = address();
    // The history knows the row by its command and inputs, so that an export can give them again.
    commandTool::Reply reply =
        commandTool::read(*command, runRequest(commandTool::buildRequest(*command, values, to, range),
                                               commandTool::historyTags(*command, values)));
    emit commandAnswered(name, values, to, reply);
    return reply;
}

void Session::runHandler(const QString& origin, const std::function<void()>& body, sessionTool::LogKind kind)
{
    if (m_requestRunning)
        return;
    const MessageLog::Operation operation(*m_log, kind, origin);
    m_origin = origin;
    // Nothing may escape a slot: an error that ends a handler is shown and the window goes on.
    try {
        body();
    } catch (const std::exception& e) {
        m_dialogs.error(QString::fromUtf8(e.what()));
    } catch (...) {
        m_dialogs.error(QStringLiteral("未知错误"));
    }
    // An upload empties the pending picture.
    emit pendingChanged();
}

void Session::onClick(QPushButton* button, std::function<void()> handler, sessionTool::LogKind kind)
{
    QObject::connect(button, &QPushButton::clicked, this, [this, button, handler = std::move(handler), kind] {
        runHandler(button->objectName(), handler, kind);
    });
}

bool Session::selectPicture(ImageBox* box, PictureFor use)
{
    const QString file = m_dialogs.openFile(QStringLiteral("JPG文件(*.jpg)"));
    if (file.isEmpty())
        return false;
    // The terminal takes JPEG only, so the file's content decides, not its name: a PNG or
    // anything else called .jpg is refused before the box or the pending picture change.
    QImageReader reader(file, "JPEG");
    reader.setAutoDetectImageFormat(false);
    const QImage picture = reader.read();
    if (picture.isNull()) {
        m_dialogs.info(QStringLiteral("请使用Jpg格式图片"));
        return false;
    }
    // A picture refused for its size is not shown either: the box always shows what an
    // upload would send.
    if (picture.width() >= 1080 || picture.height() >= 1080) {
        m_dialogs.info(QStringLiteral("图片分辨率过大，需小于1080px"));
        return false;
    }
    // The file's own bytes go to the terminal, not the picture as decoded.
    baseStr = dataTool::fileToFormBase64(file);
    box->setPicture(picture);
    const QFileInfo info(file);
    m_pendingName = info.fileName();
    m_pendingPixels = picture.size();
    m_pendingBytes = info.size();
    m_pendingFor = use;
    setPhotoFolder(info.absolutePath());
    emit photoFolderChanged();
    emit pendingChanged();
    return true;
}

void Session::setPhotoFolder(const QString& folder)
{
    m_photoFolder = folder;
    m_dialogs.setStartFolder(m_photoFolder);
}

QString Session::pendingCaption(const QFontMetrics& metrics) const
{
    if (baseStr.isEmpty())
        return QStringLiteral("未选择照片");
    const QString from =
        m_pendingFor == PictureFor::Logo ? QStringLiteral("Logo") : QStringLiteral("人像照片");
    const QString size = m_pendingBytes >= 1024 * 1024
                             ? QStringLiteral("%1 MB").arg(double(m_pendingBytes) / (1024 * 1024), 0, 'f', 1)
                             : QStringLiteral("%1 KB").arg((m_pendingBytes + 1023) / 1024);
    const QString name = metrics.elidedText(m_pendingName, Qt::ElideMiddle, 120);
    return QStringLiteral("待上传（%1）%2 · %3×%4 · %5")
        .arg(from, name)
        .arg(m_pendingPixels.width())
        .arg(m_pendingPixels.height())
        .arg(size);
}

QString Session::pendingTip() const
{
    if (baseStr.isEmpty())
        return QString();
    return QStringLiteral("下一次上传（创建人脸或修改logo）发送这张照片：") + m_pendingName;
}

} // namespace faceTool
