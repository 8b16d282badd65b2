/*
 * Builds the JSON messages a terminal sends unasked and posts them to the addresses held in the
 * device's callbacks. A push copies what it needs inside m_device.with() and does its network
 * exchange after that call has returned; exchange() checks the address, performs the request and
 * logs the outcome. Pushes run on the caller's thread or on one worker thread, which serves queued
 * jobs before a due heartbeat. m_mutex covers the queue, the heartbeat deadline and the stop flag,
 * and is released while a push runs. Queued jobs and timed heartbeats need start(); stop() ends
 * the worker and waits for it.
 */
#include "simulator/pusher.h"

#include <QDateTime>
#include <QUrl>
#include <QUuid>

#include "dataTool/json.h"
#include "httpTool/client.h"
#include "simulator/options.h"
#include "simulator/pictures.h"

namespace simulator {

namespace json = dataTool::json;

namespace {

const QString kStranger = QStringLiteral("STRANGERBABY");
constexpr std::size_t kStackSize = 512 * 1024;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

std::string utf8(const QString& s)
{
    return s.toStdString();
}

// The scalar members as URL query fields; photos stay in the body only.
QByteArray queryOf(const Value& body)
{
    QByteArray query;
    for (auto it = body.begin(); it != body.end(); ++it) {
        // Objects and arrays are skipped too, so the nested object that event() adds travels in
        // the body alone.
        if (it.key() == "base64" || it.value().is_structured())
            continue;
        if (!query.isEmpty())
            query += '&';
        // Encoding both sides keeps separators inside a value from splitting the field: "a&b" is
        // sent as a%26b.
        query += QUrl::toPercentEncoding(QString::fromStdString(it.key())) + '=' +
                 QUrl::toPercentEncoding(json::asText(it.value()));
    }
    return query;
}

// Who a recognition or a type-5 event is about.
struct Subject {
    QString id;
    QString idcardNum;
    QByteArray photo;
    bool stranger = true;
};

std::optional<Subject> pickSubject(const Data& d, const QString& who)
{
    Subject s{kStranger, QString(), QByteArray(), true};
    const Person* person = nullptr;
    if (who.isEmpty()) {
        for (const Person& p : d.persons) {
            // The first person is taken at once and gives way only while the current pick has no
            // face and a later one has. With A (no face), B (face) and C (face) the result is B.
            if (!person || (person->faces.isEmpty() && !p.faces.isEmpty()))
                person = &p;
        }
    } else if (who.compare(QStringLiteral("stranger"), Qt::CaseInsensitive) != 0 &&
               who.compare(kStranger, Qt::CaseInsensitive) != 0) {
        const auto it = d.persons.constFind(who);
        // An unknown ID yields nullopt rather than the stranger, so that callers can log it and
        // send nothing.
        if (it == d.persons.constEnd())
            return std::nullopt;
        person = &*it;
    }
    // The pointer leads into d.persons, so the values are copied here; callers use the Subject
    // after with() has returned. With no person chosen, the stranger set up above stands.
    if (person) {
        s.id = person->id;
        s.idcardNum = person->idcardNum;
        s.stranger = false;
        if (!person->faces.isEmpty())
            s.photo = person->faces.constLast().jpeg;
    }
    return s;
}

} // namespace

Pusher::Pusher(Device& device, Log& log, Settings settings)
    : m_device(device), m_log(log), m_settings(std::move(settings))
{
}

Pusher::~Pusher()
{
    stop();
}

void Pusher::start()
{
    std::lock_guard lock(m_mutex);
    // A second call while a worker exists changes nothing. stop() empties m_thread, so a stopped
    // pusher can be started again.
    if (m_thread)
        return;
    // Must be cleared before the thread exists, or run() could see the old flag and return at
    // once.
    m_stopping = false;
    // A small stack, as the server's connection threads have for the same work: a room of a
    // few hundred terminals holds one of these each.
    m_thread = platformTool::startThread(kStackSize, [this] { run(); });
}

void Pusher::stop()
{
    {
        // The lock ends before the join, because run() has to take m_mutex again before it can see
        // the flag and leave. Call this from a thread other than the worker, which cannot join
        // itself. m_nextHeartbeat is kept, so after a restart an overdue heartbeat goes out at
        // once.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    if (m_thread) {
        platformTool::joinThread(*m_thread);
        m_thread.reset();
    }
}

void Pusher::later(std::function<void()> push)
{
    {
        // Jobs run in the order queued. One queued before start() waits for the worker, unless
        // stop() clears it first.
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(push));
    }
    m_wake.notify_all();
}

void Pusher::heartbeatChanged()
{
    const bool on = m_device.with([](Data& d) { return !d.callbacks.heartbeat.isEmpty(); });
    {
        std::lock_guard lock(m_mutex);
        // A deadline of now makes run() send as soon as it wakes; no deadline makes it wait for
        // jobs alone.
        if (on)
            m_nextHeartbeat = std::chrono::steady_clock::now();
        else
            m_nextHeartbeat.reset();
    }
    m_wake.notify_all();
}

void Pusher::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // One job is taken per pass, so m_stopping is looked at again between jobs. A heartbeat
        // that falls due meanwhile waits until the queue is empty.
        if (!m_jobs.empty()) {
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // A job may itself call later() or heartbeatChanged(), which take this mutex, and
            // other threads must be able to queue work during a slow exchange.
            lock.unlock();
            job();
            lock.lock();
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (m_nextHeartbeat && *m_nextHeartbeat <= now) {
            const int interval = m_device.with([](Data& d) { return d.callbacks.heartbeatInterval; });
            // The next deadline is set before sending, so a heartbeatChanged() during the exchange
            // is not overwritten. It counts from the start of this heartbeat: with an interval of
            // 5 s, one begun at 100 s that takes 12 s is followed by another at 112 s, and the
            // missed ones are not made up.
            m_nextHeartbeat = now + std::chrono::seconds(interval);
            lock.unlock();
            heartbeat();
            lock.lock();
            continue;
        }
        // Whatever ends the wait, the loop checks the flag, the queue and the deadline afresh, so
        // a spurious wake-up does no harm.
        if (m_nextHeartbeat)
            m_wake.wait_until(lock, *m_nextHeartbeat);
        else
            m_wake.wait(lock);
    }
}

Value Pusher::base(qint64 time) const
{
    return Value{{"deviceKey", utf8(m_settings.deviceKey)}, {"ip", utf8(m_settings.address)}, {"time", time}};
}

// Returns the reply text, which may be empty on success; std::nullopt means the push was not sent
// or failed, and the reason has been logged.
std::optional<QString> Pusher::exchange(const QString& kind, const QString& url, const Value& body)
{
    const QString head = QStringLiteral("-> %1 ").arg(kind);
    if (url.isEmpty()) {
        m_log.write(head + QStringLiteral("not sent: no address set"));
        return std::nullopt;
    }
    // Strict parsing rejects malformed addresses instead of repairing them. The scheme test also
    // turns away https.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != u"http" || parsed.host().isEmpty()) {
        m_log.write(head + url + QStringLiteral(": not sent: not an http:// address"));
        return std::nullopt;
    }
    if (!m_settings.allowRemote && !isLoopbackHost(parsed.host())) {
        m_log.write(head + url +
                    QStringLiteral(": not sent: not a loopback address (see --allow-remote-push)"));
        return std::nullopt;
    }

    QByteArray target = parsed.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    QByteArray query = parsed.query(QUrl::FullyEncoded).toUtf8();
    const QByteArray ours = queryOf(body);
    if (!ours.isEmpty())
        query += (query.isEmpty() ? "" : "&") + ours;
    if (!query.isEmpty())
        target += '?' + query;

    httpTool::Request request;
    request.method = httpTool::Method::Post;
    request.ip = parsed.host();
    request.target = QString::fromUtf8(target);
    request.body = QByteArray::fromStdString(json::writeUtf8(body));
    request.port = static_cast<unsigned short>(parsed.port(80));
    request.contentType = "application/json;charset=UTF-8";
    // From the terminal's own address, so that a receiver tells the terminals of one
    // simulator apart by their sender; a remote receiver gets what the system chooses.
    if (isLoopbackHost(parsed.host()))
        request.localAddress = m_settings.address;
    const httpTool::Limits limits{std::chrono::milliseconds(2000), std::chrono::milliseconds(10000)};
    const httpTool::Outcome outcome = httpTool::perform(request, limits);
    if (outcome.failure) {
        // The request routine words its failures for the tool's operator; the status line or
        // the network's own description is what matters here.
        QString why = *outcome.failure;
        why.remove(QStringLiteral(u"接口未实现\n"));
        why.remove(QStringLiteral(u"\n连接失败,请确认设备是否在同一网络内"));
        m_log.write(head + url + QStringLiteral(": failed: ") + why);
        return std::nullopt;
    }
    m_log.write(head + url + QStringLiteral(": ok, reply ") + excerpt(outcome.text));
    return outcome.text;
}

bool Pusher::send(const QString& kind, const QString& url, const Value& body)
{
    return exchange(kind, url, body).has_value();
}

bool Pusher::heartbeat()
{
    Value body = base(nowMs());
    // Counts and address come from one with() call, so they describe the same state of the device.
    const QString url = m_device.with([&](Data& d) {
        body["personCount"] = d.persons.size();
        body["faceCount"] = d.faceCount();
        return d.callbacks.heartbeat;
    });
    body["version"] = "SIM-1.0";
    const bool ok = send(QStringLiteral("heartbeat"), url, body);
    // The task round follows even when the heartbeat failed, and its result does not affect the
    // return value.
    if (m_settings.pollTasks && !m_device.with([](Data& d) { return d.callbacks.task.isEmpty(); }))
        task();
    return ok;
}

bool Pusher::identify(const QString& who)
{
    // One time value serves the body, the record and the picture path, so that the three agree.
    const qint64 time = nowMs();
    QString url;
    bool withPhoto = false;
    const auto subject = m_device.with([&](Data& d) {
        url = d.callbacks.identify;
        withPhoto = d.callbacks.identifyBase64;
        return pickSubject(d, who);
    });
    if (!subject) {
        m_log.write(QStringLiteral("-> identify not sent: no person with ID %1").arg(who));
        return false;
    }
    // A stranger's picture is seeded with STRANGERBABY, so its colours do not change from push to
    // push.
    const QByteArray photo = subject->photo.isEmpty() ? makeFacePicture(subject->id) : subject->photo;
    Record record{0,
                  subject->id,
                  time,
                  0,
                  subject->stranger ? 2 : 1,
                  0,
                  QStringLiteral("/sdcard/spot/%1.jpg").arg(time)};

    Value body = base(time);
    body["personId"] = utf8(subject->id);
    body["idcardNum"] = utf8(subject->idcardNum);
    body["path"] = utf8(record.path);
    body["model"] = record.model;
    body["aliveType"] = 1;
    body["identifyType"] = subject->stranger ? 2 : 1;
    // The member is present even without a photo, as an empty string.
    body["base64"] = withPhoto ? photo.toBase64().toStdString() : std::string();
    const bool ok = send(QStringLiteral("identify"), url, body);

    // 0 when no address is set, 1 when delivered, 2 when sending failed. An address that
    // exchange() refuses, such as a remote one without allowRemote, also gives 2. The record is
    // added after the send because it carries this result.
    record.state = url.isEmpty() ? 0 : ok ? 1 : 2;
    m_device.with([&](Data& d) { addRecord(d, record); });
    return ok;
}

bool Pusher::imgReg(const QString& personId, const QString& faceId, const QByteArray& jpeg)
{
    QString url;
    bool withPhoto = false;
    QString id = faceId;
    QByteArray photo = jpeg;
    const bool known = m_device.with([&](Data& d) {
        url = d.callbacks.imgReg;
        withPhoto = d.callbacks.imgRegBase64;
        const auto it = d.persons.constFind(personId);
        if (it == d.persons.constEnd())
            return false;
        // Without a picture from the caller, the stored face supplies both photo and ID, replacing
        // any faceId passed in, so that the two belong together.
        if (photo.isEmpty() && !it->faces.isEmpty()) {
            photo = it->faces.constLast().jpeg;
            id = it->faces.constLast().faceId;
        }
        return true;
    });
    if (!known) {
        m_log.write(QStringLiteral("-> imgreg not sent: no person with ID %1").arg(personId));
        return false;
    }
    if (photo.isEmpty())
        photo = makeFacePicture(personId);
    // Reached without an ID when the caller gave none and no stored face supplied one; the new one
    // has 32 hex digits and no dashes.
    if (id.isEmpty())
        id = QUuid::createUuid().toString(QUuid::Id128);

    Value body = base(nowMs());
    body["personId"] = utf8(personId);
    body["faceId"] = utf8(id);
    body["newImgPath"] = utf8(QStringLiteral("/sdcard/faces/%1/%2.jpg").arg(personId, id));
    body["base64"] = withPhoto ? photo.toBase64().toStdString() : std::string();
    return send(QStringLiteral("imgreg"), url, body);
}

bool Pusher::event(int type, const QString& argument)
{
    const qint64 time = nowMs();
    QString url;
    Value event{{"eventType", type}};
    if (type == 5) {
        const auto subject = m_device.with([&](Data& d) {
            url = d.callbacks.event;
            return pickSubject(d, argument);
        });
        if (!subject) {
            m_log.write(QStringLiteral("-> event not sent: no person with ID %1").arg(argument));
            return false;
        }
        event["personId"] = utf8(subject->id);
        event["idcardNum"] = utf8(subject->idcardNum);
        event["result"] = subject->stranger ? 2 : 1;
    } else {
        url = m_device.with([](Data& d) { return d.callbacks.event; });
        // An empty or non-numeric argument falls back to 1: "7" gives 7, "door" gives 1.
        bool ok = false;
        const int source = argument.toInt(&ok);
        event["signalSource"] = ok ? source : 1;
    }
    Value body = base(time);
    body["event"] = event;
    return send(QStringLiteral("event %1").arg(type), url, body);
}

bool Pusher::qrcode(const QString& text)
{
    const qint64 time = nowMs();
    Value body = base(time);
    // The time in the default text makes successive scans differ.
    body["QRdata"] = utf8(text.isEmpty() ? QStringLiteral("SIM-QR-%1").arg(time) : text);
    const QString url = m_device.with([](Data& d) { return d.callbacks.qrcode; });
    return send(QStringLiteral("qrcode"), url, body);
}

bool Pusher::task()
{
    QString taskUrl, resultUrl;
    m_device.with([&](Data& d) {
        taskUrl = d.callbacks.task;
        resultUrl = d.callbacks.taskResult;
    });
    const auto reply = exchange(QStringLiteral("task request"), taskUrl, base(nowMs()));
    // False here means the request failed. A reply that holds no task still counts as a successful
    // round below.
    if (!reply)
        return false;
    const auto task = json::parse(*reply);
    if (!task || !task->is_object() || !task->contains("interfaceName")) {
        m_log.write(QStringLiteral("   task: none handed out"));
        return true;
    }

    const QString taskNo = json::readText(*task, "taskNo");
    const QString interfaceName = json::readText(*task, "interfaceName");
    // A task without a person passes on an empty object, so the calls below receive a Value in
    // either case.
    const Value person = json::nestedObject(*task, "person").value_or(Value::object());
    const Result result = m_device.with([&](Data& d) {
        if (interfaceName == u"person/create")
            return createPerson(d, person, nowMs());
        if (interfaceName == u"person/update")
            return updatePerson(d, person);
        if (interfaceName == u"person/delete")
            return deletePerson(d, json::readText(person, "id"));
        // An unknown task becomes a failed result, not an early return, so it is logged and
        // reported like the others.
        return failed(QStringLiteral("unsupported task %1").arg(interfaceName));
    });
    m_log.write(QStringLiteral("   task %1 %2: %3").arg(taskNo, interfaceName, result.msg));

    Value body = base(nowMs());
    body["taskNo"] = utf8(taskNo);
    body["interfaceName"] = utf8(interfaceName);
    body["result"] = result.success;
    body["msg"] = utf8(result.msg);
    // value() throws on anything but an object, so the type is tested first.
    body["personId"] = result.data.is_object() ? result.data.value("id", std::string()) : std::string();
    return send(QStringLiteral("task result"), resultUrl, body);
}

} // namespace simulator
