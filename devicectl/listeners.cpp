/*
 * Runs two HTTP receivers and turns the incoming requests they answer into Push records. The
 * receivers' threads call observe(), which has pushOf() parse the trace, prints the line and
 * queues a copy; the worker in work() takes the copies out in order and savePhoto() writes their
 * photos. m_queueMutex guards the queue, its byte count and the stopping flag, while m_naming
 * guards the file names handed out. start() puts the worker and the observers in place before a
 * server listens, and stop() ends the servers before the worker.
 */
#include "devicectl/listeners.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QSize>

#include <nlohmann/json.hpp>

#include "callbackTool/callbackReceiver.h"
#include "callbackTool/heartbeatServer.h"
#include "callbackTool/recognitionDisplay.h"
#include "callbackTool/requestHelpers.h"
#include "dataTool/json.h"
#include "devicectl/console.h"
#include "httpTool/atomicFile.h"
#include "httpTool/params.h"

namespace devicectl {
namespace {

QString tagOf(const httpTool::ExchangeTrace& trace, const char* name)
{
    return trace.tag(QString::fromLatin1(name));
}

// Makes request data usable as part of a file name: "a/../b" becomes "a____b", so no separator or
// dot survives. The result is never empty and has at most 64 characters.
QString withoutPath(const QString& id)
{
    QString safe;
    for (const QChar c : id) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'-' || c == u'_';
        safe += plain ? c : QChar(u'_');
    }
    return safe.isEmpty() ? QStringLiteral("none") : safe.left(64);
}

} // namespace

QString Endpoint::text() const
{
    if (address.isEmpty())
        return QString::number(port);
    // An IPv6 address gets its brackets back, since its own colons would run into the port: "::1"
    // and 8888 give "[::1]:8888".
    return (address.contains(u':') ? u'[' + address + u']' : address) + u':' + QString::number(port);
}

std::optional<Endpoint> parseEndpoint(const QString& text, QString* error)
{
    Endpoint endpoint;
    QString portText = text;
    // The last colon separates the port, as an IPv6 address has colons of its own: "[::1]:9999"
    // splits into "[::1]" and "9999", and the brackets then go.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon >= 0) {
        endpoint.address = text.left(colon);
        if (endpoint.address.startsWith(u'[') && endpoint.address.endsWith(u']'))
            endpoint.address = endpoint.address.mid(1, endpoint.address.size() - 2);
        portText = text.mid(colon + 1);
        // QHostAddress reads literals and looks up no names, so "localhost:8888" is refused here,
        // and so is ":8888" with its empty address.
        if (QHostAddress(endpoint.address).isNull()) {
            *error = QStringLiteral("%1: the address is no IPv4 or IPv6 literal").arg(text);
            return std::nullopt;
        }
    }
    bool number = false;
    const uint port = portText.toUInt(&number);
    // The range is checked before the cast to quint16, which would otherwise turn 70000 into 4464.
    if (!number || port == 0 || port > 65535) {
        *error = QStringLiteral("%1: the port is no number from 1 to 65535").arg(text);
        return std::nullopt;
    }
    endpoint.port = quint16(port);
    return endpoint;
}

scenarioTool::Push pushOf(const httpTool::ExchangeTrace& trace, quint16 port)
{
    scenarioTool::Push push;
    push.time = QDateTime::fromMSecsSinceEpoch(trace.startedAt);
    push.sender = trace.peer;
    push.port = port;
    push.status = trace.status;
    push.kind = tagOf(trace, "kind");
    if (push.kind.isEmpty())
        push.kind = tagOf(trace, "refused").isEmpty() ? QStringLiteral("other") : QStringLiteral("refused");

    // Without a blank line the whole request counts as head and the body stays empty.
    const qsizetype headEnd = trace.request.indexOf("\r\n\r\n");
    const QByteArray head = headEnd < 0 ? trace.request : trace.request.left(headEnd);
    push.body = headEnd < 0 ? QByteArray() : trace.request.mid(headEnd + 4);
    const qsizetype lineEnd = head.indexOf("\r\n");
    const QList<QByteArray> requestLine = (lineEnd < 0 ? head : head.left(lineEnd)).split(' ');
    // value(1) gives an empty target when the request line has no second word, where an index
    // would be out of range.
    const QByteArray target = requestLine.value(1);
    const qsizetype question = target.indexOf('?');
    const QByteArray rawPath = question < 0 ? target : target.left(question);
    push.path = httpTool::decodePath(std::string_view(rawPath.constData(), std::size_t(rawPath.size())));

    // As the servers read them: a form body's pairs, then the query's.
    const bool form = head.toLower().contains("content-type: application/x-www-form-urlencoded");
    QList<QPair<QString, QString>> pairs;
    if (form)
        pairs += httpTool::decodeParams(push.body);
    if (question >= 0)
        pairs += httpTool::decodeParams(target.mid(question + 1));
    // The first value of a name wins, so the order above decides: deviceKey=A in a form body beats
    // deviceKey=B in the query.
    for (const auto& [name, value] : pairs) {
        if (!push.params.contains(name))
            push.params.insert(name, value);
    }

    // The tag set on the trace comes first; the request's own parameter only fills in when that
    // tag is empty.
    push.serial = tagOf(trace, "deviceKey");
    if (push.serial.isEmpty())
        push.serial = push.params.value(QStringLiteral("deviceKey"));
    push.person = tagOf(trace, "personId");
    if (push.person.isEmpty())
        push.person = push.params.value(QStringLiteral("personId"));
    return push;
}

QByteArray pushLine(const scenarioTool::Push& push, const QString& name)
{
    // The ordered variant keeps the members in the order they are added here; the plain json type
    // would sort them by name.
    nlohmann::ordered_json line;
    line["time"] = push.time.toString(Qt::ISODateWithMs).toStdString();
    line["sender"] = push.sender.toStdString();
    line["port"] = push.port;
    line["path"] = push.path.toStdString();
    line["kind"] = push.kind.toStdString();
    line["serial"] = push.serial.toStdString();
    line["person"] = push.person.toStdString();
    if (!name.isEmpty())
        line["name"] = name.toStdString();
    line["status"] = push.status;
    // Indent -1 keeps the object on one line, and line breaks inside values are escaped, so one
    // push is one line. The replace handler substitutes invalid UTF-8 where the default would
    // throw.
    return QByteArray::fromStdString(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) +
           '\n';
}

QString photoFileName(const scenarioTool::Push& push)
{
    // savePhoto() relies on the name ending in the four characters ".jpg" when it adds a number.
    return push.time.toString(QStringLiteral("yyyyMMdd-hhmmss.zzz")) + u'-' + withoutPath(push.kind) + u'-' +
           withoutPath(push.person) + QStringLiteral(".jpg");
}

// Members are built in this order: settings and display must stay above the two receivers that are
// constructed from them.
struct Listeners::Receivers {
    callbackTool::SettingsSnapshot settings;
    callbackTool::RecognitionDisplay display{QSize(512, 512)};
    callbackTool::CallbackReceiver callbacks{settings, display};
    callbackTool::HeartbeatServer heartbeats{settings};
};

Listeners::Listeners(ListenOptions options)
    : m_options(std::move(options)), m_receivers(std::make_unique<Receivers>())
{
    m_receivers->settings.set(m_options.replies);
}

Listeners::~Listeners()
{
    stop();
}

bool Listeners::start(QString* error)
{
    // Assigning to a thread that is still joinable would end the program, so a running worker is
    // kept. Clearing m_stopping lets start() work again after stop().
    if (!m_worker.joinable()) {
        std::lock_guard lock(m_queueMutex);
        m_stopping = false;
        m_worker = std::thread([this] { work(); });
    }
    const auto startOne = [this, error](httpTool::HttpServer& server, const Endpoint& at,
                                        const QString& what) {
        const bool started = at.address.isEmpty() ? server.start(at.port) : server.start(at.port, at.address);
        if (started)
            return true;
        const QString why =
            server.startError() == httpTool::HttpServer::StartError::PortInUse
                ? QStringLiteral("port %1 is already taken").arg(at.port)
                : QStringLiteral("cannot listen on port %1 (%2)").arg(at.port).arg(server.startErrorText());
        *error = QStringLiteral("%1 %2: %3").arg(what, at.text(), why);
        return false;
    };
    if (m_options.callbacks) {
        const quint16 port = m_options.callbacks->port;
        // Port and observer are set before the server starts, so that the first request is already
        // seen. The lambda copies the port because this local is gone by the time requests arrive.
        m_receivers->callbacks.setPortForTests(port);
        m_receivers->callbacks.setObserver(
            [this, port](httpTool::ExchangeTrace&& trace) { observe(std::move(trace), port); });
        if (!startOne(m_receivers->callbacks.server(), *m_options.callbacks, QStringLiteral("callbacks")))
            return false;
    }
    if (m_options.tasks) {
        const quint16 port = m_options.tasks->port;
        m_receivers->heartbeats.setPortForTests(port);
        m_receivers->heartbeats.setObserver(
            [this, port](httpTool::ExchangeTrace&& trace) { observe(std::move(trace), port); });
        if (!startOne(m_receivers->heartbeats.server(), *m_options.tasks, QStringLiteral("tasks"))) {
            // The callback receiver may be listening already; this takes it down again together
            // with the worker.
            stop();
            return false;
        }
    }
    return true;
}

void Listeners::stop()
{
    // The servers go first: the worker leaves once the flag is set and the queue is empty, so a
    // photo queued after that would find nobody to write it.
    m_receivers->callbacks.server().stop();
    m_receivers->heartbeats.server().stop();
    // What the servers answered is all handed on before stop() returns.
    {
        std::lock_guard lock(m_queueMutex);
        // Set under the mutex, so that the worker cannot miss the notification between testing its
        // condition and going to sleep.
        m_stopping = true;
    }
    m_queued.notify_all();
    // The test allows repeated calls, such as an explicit stop() followed by the destructor's.
    if (m_worker.joinable())
        m_worker.join();
}

quint64 Listeners::answered() const
{
    return m_receivers->callbacks.answered() + m_receivers->heartbeats.answered();
}

void Listeners::observe(httpTool::ExchangeTrace&& trace, quint16 port)
{
    if (!trace.incoming)
        return; // the receiver's own person lookup
    // Done right here, before the connection closes (a terminal reads its reply to the end of the
    // stream): a line and a place in the queue cost microseconds, a hand-over to another thread
    // more. Photos are decoded and written by the worker.
    scenarioTool::Push push = pushOf(trace, port);
    if (m_options.printLines)
        out(pushLine(push, trace.tag(QStringLiteral("name"))));
    if (!m_options.photoFolder.isEmpty()) {
        constexpr qint64 kMostQueued = 256ll * 1024 * 1024;
        std::unique_lock lock(m_queueMutex);
        // The limit is tested before adding, so one push may exceed it: with 200 MiB waiting, a
        // 100 MiB body is still queued, and the next one is written on its own connection thread
        // until the worker catches up.
        if (m_worker.joinable() && m_queuedBytes < kMostQueued) {
            m_queuedBytes += push.body.size();
            // A copy, because the original is still needed below; QByteArray shares its data, so
            // the body's bytes are not duplicated.
            m_queue.push_back(push);
            lock.unlock();
            m_queued.notify_one();
        } else {
            // Released first, so that a slow disk write here holds up neither the worker nor other
            // connections.
            lock.unlock();
            savePhoto(push);
        }
    }
    // Comes last because the move leaves push without its contents.
    if (m_options.queue)
        m_options.queue->add(std::move(push));
}

void Listeners::work()
{
    std::unique_lock lock(m_queueMutex);
    for (;;) {
        // The wait gives up the mutex while sleeping. A stop request with photos left still passes
        // on to the code below, which empties the queue before the return.
        m_queued.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            return; // stopping, and every photo written
        const scenarioTool::Push push = std::move(m_queue.front());
        m_queue.pop_front();
        // Subtracted before the write, so the count covers waiting pushes and not the one in hand.
        m_queuedBytes -= push.body.size();
        lock.unlock();
        savePhoto(push);
        lock.lock();
    }
}

// Runs on the worker and, when the queue is full, on connection threads too. A body that is no
// JSON object or has no usable "base64" text is skipped silently, as observe() queues pushes
// without looking for a photo.
void Listeners::savePhoto(const scenarioTool::Push& push)
{
    const auto body = dataTool::json::parse(QString::fromUtf8(push.body));
    if (!body || !body->is_object())
        return;
    const QString base64 = dataTool::json::readText(*body, "base64");
    if (base64.isEmpty())
        return;
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    if (bytes.isEmpty())
        return;
    // Two photos of one kind and person in the same millisecond keep both: the later one numbered.
    QString path = QDir(m_options.photoFolder).filePath(photoFileName(push));
    {
        std::lock_guard lock(m_naming);
        // A taken "x.jpg" leads to "x-2.jpg", then "x-3.jpg". The set is needed besides the disk
        // check because another thread may have claimed a name whose file is not there yet.
        for (int n = 2; m_saved.contains(path) || QFileInfo::exists(path); ++n)
            path = QDir(m_options.photoFolder)
                       .filePath(photoFileName(push).chopped(4) + QStringLiteral("-%1.jpg").arg(n));
        m_saved.insert(path);
    }
    httpTool::AtomicFile file(path);
    // The chain stops at the first failure, so commit() is reached only after every byte was
    // accepted.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        complain(
            QStringLiteral("the photo %1 could not be saved: %2").arg(file.target(), file.errorString()));
}

} // namespace devicectl
