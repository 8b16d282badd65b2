#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "commandTool/catalogue.h"
#include "faceTool/dialogs.h"
#include "sessionTool/logBlock.h"

class QFontMetrics;
class QLineEdit;
class QPushButton;
class QWidget;

namespace httpTool {
class Interrupt;
struct Request;
} // namespace httpTool

namespace historyTool {
class Recorder;
}

namespace sessionTool {
class SessionFolder;
}

namespace faceTool {

class ImageBox;
class MessageLog;

// What every page of the window shares: the terminal's address and password as typed, the
// connection, the requests, the log and the boxes, the run's folder, and the one pending picture.
// A page reaches another page only through this object or a signal the window connects.
class Session : public QObject {
    Q_OBJECT
public:
    explicit Session(Dialogs& dialogs, QObject* parent = nullptr);
    ~Session() override;

    // The top group's controls every request reads: the address, the password, and "连接设备",
    // whose caption is the connection guard's state.
    void setFields(QLineEdit* ip, QLineEdit* oldPass, QPushButton* connect);
    QString address() const;  // `ip` as typed
    QString password() const; // `oldPass` as typed
    // Another terminal as the target: `ip` and `oldPass` take its address and password as if
    // typed (no reconnect: what a changed `ip` does follows).
    void useTerminal(const QString& address, const QString& password);

    // The connection guard: true once connected; otherwise it tells the operator "请先连接设备"
    // and is false. Some handlers show the text with a "\n" after it.
    enum class GuardText { Plain, WithNewline };
    bool guard(GuardText text = GuardText::Plain);

    // The terminal that answered "连接设备" (serial null: disconnected), for the status bar.
    void setConnected(const QString& serial);
    const QString& connectedSerial() const { return m_connectedSerial; }
    const QString& connectedAddress() const { return m_connectedAddress; } // null while not connected

    // The requests: busy, blocking for the operator, failure box, the history's caption.
    // `tags` go to the history with the exchange (a resend's original, for one).
    QString runRequest(const httpTool::Request& request, const QList<QPair<QString, QString>>& tags = {});
    // The same exchange, its failure told to the caller instead of a box: while it runs,
    // `responsive` (a dialog of its own window) alone takes the operator's input, so that its
    // 取消 can raise `interrupt`.
    struct Exchanged {
        QString text;                   // the reply body
        std::optional<QString> failure; // what to tell the operator when it failed
        bool interrupted = false;       // cut off through `interrupt`
        int status = 0;                 // the reply's status; 0 when none came
    };
    Exchanged exchange(const httpTool::Request& request, const QList<QPair<QString, QString>>& tags,
                       QWidget* responsive, const httpTool::Interrupt* interrupt);
    // The password held for a terminal's address: `oldPass` as typed for the address in `ip`,
    // else what the window's other parts know (the device list); nullopt when none is.
    std::optional<QString> passwordFor(const QString& address) const;
    void setPasswordSource(std::function<std::optional<QString>(const QString&)> source)
    {
        m_passwordSource = std::move(source);
    }
    bool requestRunning() const { return m_requestRunning; }
    // One command of the catalogue with the inputs a page read from its controls (the password
    // as typed added where the command takes one and it was not given): the checks the window
    // makes, a refusal shown in its box (nullopt); then the request to `ip` as typed through
    // runRequest, and the reply as the command reads it (empty text when nothing came back).
    // `range`: Unchecked where a box bounds its number itself and a number it lets through goes out.
    std::optional<commandTool::Reply> runCommand(const QString& command, commandTool::Values inputs,
                                                 commandTool::Range range = commandTool::Range::Checked);

    // The log and the boxes.
    void setLog(MessageLog* log) { m_log = log; }
    MessageLog& log() { return *m_log; }
    Dialogs& dialogs() { return m_dialogs; }
    void showMessage(const QString& text); // one entry; safe from any thread
    void logReply(const QString& reply);   // reply + "\n"

    // This run's folder (the journal of the log); null when it could not be made.
    void setSessionFolder(std::shared_ptr<sessionTool::SessionFolder> folder);
    const std::shared_ptr<sessionTool::SessionFolder>& sessionFolder() const { return m_sessionFolder; }
    // Where the requests' exchanges go; none before the history exists.
    void setRecorder(std::shared_ptr<historyTool::Recorder> recorder) { m_recorder = std::move(recorder); }

    // Runs one handler: ignored while a request is under way, what escapes it shown, its log
    // entries one block from `origin` (the control's name).
    void runHandler(const QString& origin, const std::function<void()>& body,
                    sessionTool::LogKind kind = sessionTool::LogKind::Command);
    // Connects a button's click to a handler through runHandler, named after the button.
    void onClick(QPushButton* button, std::function<void()> handler,
                 sessionTool::LogKind kind = sessionTool::LogKind::Command);

    // The pending picture: request-ready Base64 text of the last accepted photo or logo file.
    QString baseStr;
    // Lets the operator choose a JPEG for `box` (the logo's or the face photo's) as the pending
    // picture; false when none was taken.
    enum class PictureFor { FacePhoto, Logo };
    bool selectPicture(ImageBox* box, PictureFor use);
    // The caption beside the face and logo boxes: the pending picture, or "未选择照片"; its tip.
    QString pendingCaption(const QFontMetrics& metrics) const;
    QString pendingTip() const;
    // Where the last photo or logo was chosen (remembered between runs).
    const QString& photoFolder() const { return m_photoFolder; }
    void setPhotoFolder(const QString& folder);

signals:
    void fieldsEdited(); // the address or the password
    void connectionChanged();
    void requestStarted();
    void requestEnded();
    void pendingChanged();     // after each handler, and when a picture was chosen
    void photoFolderChanged(); // by a chosen picture
    // A catalogue command the window sent and the reply it got (text empty when none came).
    void commandAnswered(const QString& command, const commandTool::Values& values, const QString& address,
                         const commandTool::Reply& reply);

private:
    Dialogs& m_dialogs;
    MessageLog* m_log = nullptr;
    QLineEdit* m_ip = nullptr;
    QLineEdit* m_oldPass = nullptr;
    QPushButton* m_connect = nullptr;
    std::shared_ptr<sessionTool::SessionFolder> m_sessionFolder;
    std::shared_ptr<historyTool::Recorder> m_recorder;
    QString m_origin; // the operation under way (its control's name), for the history's caption
    bool m_requestRunning = false;
    QString m_connectedSerial;
    QString m_connectedAddress;
    // What the pending picture is, for its caption.
    QString m_pendingName;
    QSize m_pendingPixels;
    qint64 m_pendingBytes = 0;
    PictureFor m_pendingFor = PictureFor::FacePhoto;
    QString m_photoFolder;
    std::function<std::optional<QString>(const QString&)> m_passwordSource;
};

// The session's routines under the names the handlers have always used, for the pages to
// inherit.
class SessionUser {
protected:
    explicit SessionUser(Session& session) : m_session(session) {}

    using GuardText = Session::GuardText;
    bool guard(GuardText text = GuardText::Plain) { return m_session.guard(text); }
    void logReply(const QString& reply) { m_session.logReply(reply); }
    void showMessage(const QString& text) { m_session.showMessage(text); }
    std::optional<commandTool::Reply> runCommand(const QString& command, commandTool::Values inputs = {},
                                                 commandTool::Range range = commandTool::Range::Checked)
    {
        return m_session.runCommand(command, std::move(inputs), range);
    }
    Dialogs& dialogs() { return m_session.dialogs(); }
    void onClick(QPushButton* button, std::function<void()> handler,
                 sessionTool::LogKind kind = sessionTool::LogKind::Command)
    {
        m_session.onClick(button, std::move(handler), kind);
    }

    Session& m_session;
};

} // namespace faceTool
