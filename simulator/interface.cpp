/*
 * Answers the terminal's HTTP commands. handle finds the route for path and method, gathers the
 * fields, checks the password where the route asks for it and calls the command through a member
 * pointer. A command validates its fields first, then reads or changes the shared Data inside
 * Device::with and returns a Result, which goes out as JSON. A refused command is still answered
 * with status 200 and success false, while 404 and 405 stand for an unknown path or method. Every
 * reply passes through send, which applies the configured faults under a mutex of their own.
 */
#include "simulator/interface.h"

#include <QDateTime>
#include <QHostAddress>
#include <QUrl>
#include <QUuid>

#include <chrono>

#include "dataTool/json.h"
#include "dataTool/secrets.h"
#include "simulator/pictures.h"

namespace simulator {

namespace json = dataTool::json;

struct Interface::Route {
    const char* method; // HEAD is served as GET
    const char* path;
    bool checksPassword; // "pass=" must hold the current password
    // All commands share this signature, so handle can call any row of the table in the same way.
    Result (Interface::*command)(const Fields&);
};

namespace {

// Serves both directions: information and setTime print with it, and findRecords parses the bounds
// of its time span with it.
const QString kDateTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

qint64 nowMs()
{
    // This is the computer's own clock. The offset that setTime stores is not applied, so a
    // person's createTime does not follow the simulated clock.
    return QDateTime::currentMSecsSinceEpoch();
}

// The local wall clock read as if it were UTC: the form of "setTime"'s timestamp.
qint64 wallClockAsUtcMs()
{
    // Date and time come from one reading, so they fit together at midnight too. At 09:15 local
    // time in a zone eight hours ahead of UTC the result stands for 09:15 UTC, eight hours more
    // than the true timestamp.
    const QDateTime local = QDateTime::currentDateTime();
    return QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch();
}

std::optional<qint64> wholeNumber(const QString& text)
{
    bool ok = false;
    // The whole text has to be a decimal number: an empty text, "12a" and "1.5" all give no value.
    const qint64 n = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<int> numberIn(const QString& text, int min, int max)
{
    const auto n = wholeNumber(text);
    // The range is checked on the 64-bit value before it is narrowed to int. Otherwise 4294967297
    // could turn into 1 and pass.
    if (!n || *n < min || *n > max)
        return std::nullopt;
    return static_cast<int>(*n);
}

std::optional<Value> jsonObject(const QString& text)
{
    // Arrays, plain numbers and text that does not parse are all turned away, so callers may use
    // contains and update on the result, which need an object.
    auto v = json::parse(text);
    if (!v || !v->is_object())
        return std::nullopt;
    return v;
}

bool isIpv4(const QString& text)
{
    const QHostAddress a(text);
    // The null test catches empty and unreadable text. The protocol test is needed as well,
    // because "::1" is a readable address but not an IPv4 one.
    return !a.isNull() && a.protocol() == QAbstractSocket::IPv4Protocol;
}

// An empty text switches a callback off; anything else must be an http:// URL with a host.
bool acceptableUrl(const QString& url)
{
    if (url.isEmpty())
        return true;
    const QUrl u(url, QUrl::StrictMode);
    return u.isValid() && u.scheme() == u"http" && !u.host().isEmpty();
}

// Form-escaped Base64 (the tool sends "+" "/" "=" and line breaks as %XX) to bytes.
QByteArray pictureBytes(const QString& value)
{
    // The escapes must go first, since the characters of "%2B" would otherwise be read as Base64.
    // Decoding skips characters outside the Base64 alphabet, which drops line breaks but also
    // means bad input is not reported; callers test for an empty result and for a JPEG.
    return QByteArray::fromBase64(percentDecode(value).toLatin1());
}

QString reasonPhrase(int status)
{
    // handle itself answers with 200, 404 or 405; the other codes come from a configured fault.
    switch (status) {
    case 200:
        return QStringLiteral("OK");
    case 204:
        return QStringLiteral("No Content");
    case 301:
        return QStringLiteral("Moved Permanently");
    case 302:
        return QStringLiteral("Found");
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 405:
        return QStringLiteral("Method Not Allowed");
    case 408:
        return QStringLiteral("Request Timeout");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    default:
        // A fault may ask for a code not listed above; 418, for example, reads "Status 418".
        return QStringLiteral("Status %1").arg(status);
    }
}

QString replyText(const Result& r)
{
    return json::write(Value{{"success", r.success}, {"msg", r.msg.toStdString()}, {"data", r.data}});
}

} // namespace

// The faults in the options are just the starting value. From here on m_faults is the live copy,
// which setFaults replaces and send counts down.
Interface::Interface(Device& device, Log& log, Pusher& pusher, const Options& options)
    : m_device(device), m_log(log), m_pusher(pusher), m_options(options), m_faults(options.faults)
{
}

void Interface::setFaults(const Faults& faults)
{
    {
        std::lock_guard lock(m_faultMutex);
        m_faults = faults;
    }
    m_released.notify_all();
}

Faults Interface::faults() const
{
    // Returns a copy taken under the lock. Its afterRequests is what is left of the countdown, not
    // the number first set.
    std::lock_guard lock(m_faultMutex);
    return m_faults;
}

void Interface::shutDown()
{
    {
        // The flag is set under the mutex so that a send about to wait cannot miss it between its
        // test and its sleep. Once it is set, later slow replies do not wait at all.
        std::lock_guard lock(m_faultMutex);
        m_shuttingDown = true;
    }
    m_released.notify_all();
}

void Interface::handle(const httpTool::ServerRequest& request, httpTool::ServerReply& reply)
{
    // A new command needs a row here and a method with the common signature. Paths are compared
    // exactly, letter case included, and the same path may have several rows if their methods
    // differ.
    static const Route kRoutes[] = {
        {"POST", "/getDeviceKey", false, &Interface::getDeviceKey},
        {"GET", "/device/information", true, &Interface::information},
        {"GET", "/getSDKVersion", true, &Interface::sdkVersion},
        {"GET", "/device/getSignalInput", true, &Interface::signalInput},
        {"POST", "/setTime", true, &Interface::setTime},
        {"POST", "/restartDevice", true, &Interface::restart},
        {"POST", "/device/reset", true, &Interface::reset},
        {"POST", "/device/openDoorControl", true, &Interface::openDoor},
        {"POST", "/device/setHardWareInterface", true, &Interface::setHardware},
        {"PUT", "/device/screenSaverTime", true, &Interface::screenSaverTime},
        {"POST", "/setNetInfo", true, &Interface::setNetInfo},
        {"POST", "/setPassWord", false, &Interface::setPassword}, // checks "oldPass=" itself
        {"POST", "/widgetConfig", true, &Interface::widgetConfig},
        {"POST", "/changeLogo", true, &Interface::changeLogo},
        {"GET", "/device/config", true, &Interface::getConfig},
        {"POST", "/setConfig", true, &Interface::setConfig},
        {"GET", "/device/getIdentifyModel", true, &Interface::getIdentifyModel},
        {"POST", "/device/setIdentifyModel", true, &Interface::setIdentifyModel},
        {"POST", "/person/create", true, &Interface::personCreate},
        {"POST", "/person/update", true, &Interface::personUpdate},
        {"POST", "/person/delete", true, &Interface::personDelete},
        {"GET", "/person/find", true, &Interface::personFind},
        {"POST", "/face/icCardRegist", true, &Interface::cardRegister},
        {"POST", "/face", true, &Interface::faceUpload},
        {"POST", "/face/takeImg", true, &Interface::faceTakePicture},
        {"POST", "/face/deletePerson", true, &Interface::faceDelete},
        {"GET", "/newFindRecords", true, &Interface::findRecords},
        {"POST", "/setDeviceHeartBeat", true, &Interface::setHeartbeat},
        {"POST", "/setIdentifyCallBack", true, &Interface::setIdentifyCallback},
        {"POST", "/setImgRegCallBack", true, &Interface::setImgRegCallback},
        {"POST", "/device/eventCallBack", true, &Interface::setEventCallback},
        {"POST", "/device/setQRCodeCallback", true, &Interface::setQRCodeCallback},
        {"GET", "/device/callback", true, &Interface::getCallbacks},
        {"POST", "/setTaskInterfaceAddress", true, &Interface::setTaskAddress},
        {"POST", "/setTaskProcessingResultsAddress", true, &Interface::setTaskResultAddress},
    };

    // HEAD uses the GET rows and, like GET, has its body ignored. The log line and the refusal
    // text still name the method that was sent.
    const QString method = request.method == u"HEAD" ? QStringLiteral("GET") : request.method;
    QString target = request.path;
    if (!request.query.isEmpty())
        target += u'?' + request.query;
    // "pass=..." in a query stays out of the log, as the tool keeps it out of its own.
    const QString line =
        QStringLiteral("<- %1 %2")
            .arg(request.method, excerpt(QString::fromUtf8(dataTool::maskPasswords(target.toUtf8())), 200));

    // Two results come out of the search: whether the path exists and whether a row fits the
    // method as well. GET on /setTime finds the path but no row, hence 405; an unknown path gives
    // 404.
    const Route* route = nullptr;
    bool pathKnown = false;
    for (const Route& r : kRoutes) {
        if (request.path != QLatin1StringView(r.path))
            continue;
        pathKnown = true;
        if (method == QLatin1StringView(r.method))
            route = &r;
    }
    if (!route) {
        const int status = pathKnown ? 405 : 404;
        const Result refusal =
            failed(pathKnown ? QStringLiteral("%1 not allowed on %2").arg(request.method, request.path)
                             : QStringLiteral("no such interface: %1").arg(request.path));
        const QString faults = send(reply, status, reasonPhrase(status), replyText(refusal));
        m_log.write(line + QStringLiteral(" -> %1 %2").arg(status).arg(refusal.msg) + faults);
        return;
    }

    // The body is parsed before the query is appended, and lookups take the first match. If both
    // carry "pass=", the one in the body counts.
    Fields fields;
    if (method != u"GET")
        fields = Fields::parse(request.body);
    fields.append(Fields::parse(request.query.toUtf8()));

    // Copies the password and lets go of the lock before the command runs. Commands call
    // m_device.with themselves, and the mutex cannot be locked twice by one thread, so a command
    // must not be called from inside with.
    const QString password = m_device.with([](Data& d) { return d.password; });
    // A missing "pass" reads as an empty text and is compared like any other value. The command
    // does not run when the comparison fails, so a wrong password changes nothing.
    const Result result = route->checksPassword && fields.value(QStringLiteral("pass")) != password
                              ? failed(QStringLiteral("wrong password"))
                              : (this->*(route->command))(fields);
    // The log line is written after send returns because it ends with the note on the faults
    // applied. A slowed reply is therefore logged only once its delay is over.
    const QString faults = send(reply, 200, QStringLiteral("OK"), replyText(result));
    m_log.write(line +
                QStringLiteral(" -> %1: %2")
                    .arg(result.success ? QStringLiteral("success") : QStringLiteral("refused"),
                         excerpt(result.msg)) +
                faults);
}

// Sends one reply, changed as the current faults demand, and returns a note on them for the log,
// empty when none applied. The order matters: countdown, delay, shortened body, status, and last
// the broken connection, which builds on the body and status set before it.
QString Interface::send(httpTool::ServerReply& reply, int status, const QString& reason, const QString& text)
{
    Faults faults;
    {
        // A unique_lock is used because the wait below has to release the mutex and take it again.
        std::unique_lock lock(m_faultMutex);
        faults = m_faults;
        // Lets a set number of replies through before the faults begin. With afterRequests at 2,
        // the first two replies use up the count and go out unchanged, and the third gets the
        // fault.
        if (m_faults.afterRequests > 0 && m_faults.any()) {
            --m_faults.afterRequests;
            faults = Faults{};
        }
        if (faults.slowMs > 0) {
            // The mutex is free during the wait, so other requests and changes of the settings go
            // on. The wait lasts slowMs, or less when shutDown sets its flag.
            m_released.wait_for(lock, std::chrono::milliseconds(faults.slowMs),
                                [this] { return m_shuttingDown; });
            // Reads the settings again, since they may have changed during the wait; this reply
            // then follows the new ones, without a second delay.
            faults = m_faults;
            // This reply has passed its countdown already. Only the local copy is cleared, so the
            // shared count still applies to later requests.
            faults.afterRequests = 0;
        }
    }
    QString body = text;
    // Keeps the first half of the characters, so a 100-character reply ends after 50, in the
    // middle of its JSON, while its length header can still match what is sent.
    if (faults.malformed)
        body = body.left(body.size() / 2);
    if (faults.status != 0)
        status = faults.status;
    const QString note = faults.any() ? QStringLiteral(" [fault: %1]").arg(faults.describe()) : QString();
    // The phrase follows the status that is really sent: a fault of 503 reads "Service
    // Unavailable", not the "OK" the caller passed.
    const QString statusReason = status == 200 ? reason : reasonPhrase(status);
    if (faults.drop != Faults::Drop::None) {
        // The length must be counted in UTF-8 bytes, not in characters, since 人 is one character
        // but three bytes.
        const QByteArray bytes = body.toUtf8();
        const QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusReason.toUtf8() +
                                "\r\nConnection: close\r\nContent-Type: application/json;charset=UTF-8\r\n"
                                "Content-Length: " +
                                QByteArray::number(bytes.size()) + "\r\n\r\n";
        // A drop in the head sends half of the header text and no body. Otherwise the full head
        // goes out with half of the body: for 100 bytes it announces 100 and delivers 50, so the
        // client waits for the rest or sees the transfer end early.
        const bool inHead = faults.drop == Faults::Drop::Head;
        reply.setRaw(inHead ? head.left(head.size() / 2) : head + bytes.left(bytes.size() / 2));
        return note;
    }
    reply.setStatus(status, statusReason);
    reply.setText(body);
    return note;
}

Value Interface::recordData(const Value& record) const
{
    // With dataAsString the record travels as JSON text inside a JSON string, so the client has to
    // parse twice; otherwise it is a nested object.
    return m_options.dataAsString ? Value(json::writeUtf8(record)) : record;
}

QString Interface::addressNote(const QString& url) const
{
    // This only words a remark for the reply. The address is stored whatever the note says, and an
    // empty one, which switches a callback off, needs no remark.
    if (url.isEmpty() || m_options.allowRemotePush || isLoopbackHost(QUrl(url).host()))
        return QString();
    return QStringLiteral(" (the simulator pushes only to loopback addresses)");
}

// ---------------------------------------------------------------- information

Result Interface::getDeviceKey(const Fields&)
{
    return succeeded(QStringLiteral("ok"), m_options.deviceKey.toStdString());
}

Result Interface::information(const Fields&)
{
    // The whole answer is built under one lock, so its counts and settings belong to the same
    // moment.
    return m_device.with([&](Data& d) {
        // The sum is already in wall-clock form, so it is read and printed as UTC; a local
        // conversion would shift it a second time. With an offset of 3600000 the time shown runs
        // one hour ahead of the computer.
        const QDateTime clock = QDateTime::fromMSecsSinceEpoch(wallClockAsUtcMs() + d.clockOffsetMs, Qt::UTC);
        Value net{{"isDHCPMod", d.network.dhcp ? 1 : 2}};
        // The address members appear just for a fixed address, so a client must not expect them
        // when isDHCPMod is 1.
        if (!d.network.dhcp) {
            net["ip"] = d.network.ip.toStdString();
            net["subnetMask"] = d.network.subnetMask.toStdString();
            net["gateway"] = d.network.gateway.toStdString();
            net["DNS"] = d.network.dns.toStdString();
        }
        // The show values are the reverse of the stored hide flags: 1 means visible here. In
        // widgetConfig a field of the same name with 1 hides the widget, so showIp=1 sent there
        // reads back as 0. The logo is reported as present or not, without its bytes.
        return succeeded(QStringLiteral("ok"), Value{{"deviceKey", m_options.deviceKey.toStdString()},
                                                     {"ip", m_options.address.toStdString()},
                                                     {"version", "SIM-1.0"},
                                                     {"time", clock.toString(kDateTimeFormat).toStdString()},
                                                     {"personCount", d.persons.size()},
                                                     {"faceCount", d.faceCount()},
                                                     {"recordCount", d.records.size()},
                                                     {"network", net},
                                                     {"hardware", d.hardware},
                                                     {"screenSaverTime", d.screenSaverTime},
                                                     {"showIp", d.hideIp ? 0 : 1},
                                                     {"showDeviceKey", d.hideDeviceKey ? 0 : 1},
                                                     {"showPeopleNum", d.hidePeopleNum ? 0 : 1},
                                                     {"logo", !d.logo.isEmpty()}});
    });
}

Result Interface::sdkVersion(const Fields&)
{
    return succeeded(QStringLiteral("ok"), "SIM-FR 1.0.0");
}

Result Interface::signalInput(const Fields&)
{
    return succeeded(QStringLiteral("ok"), Value{{"signalInput1", "door contact"},
                                                 {"signalInput2", "fire alarm"},
                                                 {"signalInput3", "exit button"}});
}

// ---------------------------------------------------------------- device control

Result Interface::setTime(const Fields& f)
{
    const auto timestamp = wholeNumber(f.value(QStringLiteral("timestamp")));
    if (!timestamp)
        return failed(QStringLiteral("timestamp must be a whole number of milliseconds"));
    // Stores the distance from the wall clock instead of the time itself, so the simulated clock
    // keeps running. If the computer shows 09:00 and 10:00 is sent, the offset is 3600000, and
    // five minutes later information reports 10:05.
    const qint64 offset = *timestamp - wallClockAsUtcMs();
    m_device.with([&](Data& d) { d.clockOffsetMs = offset; });
    // Formats the timestamp as UTC because the sender put its wall-clock time into that form; the
    // message thus repeats the digits the sender meant.
    const QString shown = QDateTime::fromMSecsSinceEpoch(*timestamp, Qt::UTC).toString(kDateTimeFormat);
    return succeeded(QStringLiteral("time set to %1").arg(shown));
}

Result Interface::restart(const Fields&)
{
    // Acknowledges the command and does nothing else: the server goes on and the data stays.
    return succeeded(QStringLiteral("restarting"));
}

Result Interface::reset(const Fields& f)
{
    // Just the exact text "true" deletes the data. Another spelling or a missing field restores
    // the settings alone.
    const bool everything = f.value(QStringLiteral("delete")) == u"true";
    m_device.with([&](Data& d) { resetData(d, everything); });
    // A full reset also clears the heartbeat address and puts its interval back to the default, so
    // the pusher has to hear of it. The call comes after the data has changed and the lock is
    // released.
    m_pusher.heartbeatChanged();
    return succeeded(everything ? QStringLiteral("reset: settings and data deleted")
                                : QStringLiteral("reset: settings restored"));
}

Result Interface::openDoor(const Fields& f)
{
    // The type has to be a number, but its value neither selects anything nor is kept.
    const auto type = wholeNumber(f.value(QStringLiteral("type")));
    if (!type)
        return failed(QStringLiteral("type must be a whole number"));
    return succeeded(QStringLiteral("door opened"));
}

Result Interface::setHardware(const Fields& f)
{
    const auto config = jsonObject(f.value(QStringLiteral("config")));
    // An empty object is refused here, while setConfig and setIdentifyModel accept one and change
    // nothing.
    if (!config || config->empty())
        return failed(QStringLiteral("config must be a JSON object"));
    struct Setting {
        const char* key;
        int min, max;
    };
    const Setting settings[] = {{"antiTamper", 1, 2}, {"audioVolume", 0, 100}, {"lightBrightness", 0, 100}};
    // All given values are checked before any is stored, so one bad value leaves the hardware
    // settings as they were.
    for (const Setting& s : settings) {
        if (!config->contains(s.key))
            continue;
        const Value& v = (*config)[s.key];
        // The integer test comes first for a reason: reading a string as a number would throw, and
        // 50.5 would silently become 50. Both are refused here.
        if (!v.is_number_integer() || v.get<qint64>() < s.min || v.get<qint64>() > s.max)
            return failed(QStringLiteral("%1 must be a whole number from %2 to %3")
                              .arg(QString::fromUtf8(s.key))
                              .arg(s.min)
                              .arg(s.max));
    }
    // Merges key by key: {"audioVolume":70} changes the volume and leaves the other settings
    // alone.
    m_device.with([&](Data& d) { d.hardware.update(*config); });
    return succeeded(QStringLiteral("hardware set: %1").arg(json::write(*config)));
}

Result Interface::screenSaverTime(const Fields& f)
{
    // The upper limit of 86400 seconds is one day; 0 is accepted too.
    const auto time = numberIn(f.value(QStringLiteral("time")), 0, 86400);
    if (!time)
        return failed(QStringLiteral("time must be a whole number of seconds from 0 to 86400"));
    m_device.with([&](Data& d) { d.screenSaverTime = *time; });
    return succeeded(QStringLiteral("screen saver after %1 s").arg(*time));
}

Result Interface::setNetInfo(const Fields& f)
{
    const QString mode = f.value(QStringLiteral("isDHCPMod"));
    // Starts from an empty Network that later replaces the stored one as a whole, so switching to
    // DHCP also forgets an earlier fixed address.
    Network net;
    if (mode == u"1") {
        net.dhcp = true;
    } else if (mode == u"2") {
        net.dhcp = false;
        net.ip = f.value(QStringLiteral("ip"));
        net.subnetMask = f.value(QStringLiteral("subnetMask"));
        net.gateway = f.value(QStringLiteral("gateway"));
        net.dns = f.value(QStringLiteral("DNS"));
        const std::pair<const char*, const QString*> fields[] = {
            {"ip", &net.ip}, {"subnetMask", &net.subnetMask}, {"gateway", &net.gateway}, {"DNS", &net.dns}};
        // All four addresses are required, because an empty text is no IPv4 address either. The
        // reply names the first bad one in the order of the table. The mask is checked just for
        // the form of an address.
        for (const auto& [name, value] : fields) {
            if (!isIpv4(*value))
                return failed(
                    QStringLiteral("%1 is not an IPv4 address: %2").arg(QString::fromUtf8(name), *value));
        }
    } else {
        return failed(QStringLiteral("isDHCPMod must be 1 or 2"));
    }
    m_device.with([&](Data& d) { d.network = net; });
    // The simulator keeps listening where it was started: the settings are only kept.
    return succeeded(net.dhcp ? QStringLiteral("network: DHCP")
                              : QStringLiteral("network: fixed address %1").arg(net.ip));
}

Result Interface::setPassword(const Fields& f)
{
    const QString oldPass = f.value(QStringLiteral("oldPass"));
    const QString newPass = f.value(QStringLiteral("newPass"));
    // Comparing and replacing happen under one lock, so the second of two simultaneous changes is
    // compared with the password the first one set. handle reads the password for each request, so
    // the next command already needs the new one.
    return m_device.with([&](Data& d) {
        if (oldPass != d.password)
            return failed(QStringLiteral("wrong password"));
        if (newPass.isEmpty())
            return failed(QStringLiteral("the new password is empty"));
        d.password = newPass;
        return succeeded(QStringLiteral("password changed"));
    });
}

Result Interface::widgetConfig(const Fields& f)
{
    // Links each field name to the flag it sets. The order has to match the labels below, which
    // are picked by position.
    const std::pair<const char*, bool Data::*> widgets[] = {{"showIp", &Data::hideIp},
                                                            {"showDeviceKey", &Data::hideDeviceKey},
                                                            {"showPeopleNum", &Data::hidePeopleNum}};
    // A first pass only checks, so a bad third field cannot leave the first two already applied.
    for (const auto& [name, member] : widgets) {
        const QString key = QString::fromUtf8(name);
        if (f.has(key) && f.value(key) != u"0" && f.value(key) != u"1")
            return failed(QStringLiteral("%1 must be 0 or 1").arg(key));
    }
    return m_device.with([&](Data& d) {
        QStringList shown;
        const char* labels[] = {"IP", "SN", "person count"};
        int i = 0;
        // A widget without a field keeps its flag but is still listed. If all three are visible
        // and only showIp=1 arrives, the reply says "screen shows: SN, person count".
        for (const auto& [name, member] : widgets) {
            const QString key = QString::fromUtf8(name);
            if (f.has(key))
                d.*member = f.value(key) == u"1";
            if (!(d.*member))
                shown << QString::fromUtf8(labels[i]);
            ++i;
        }
        return succeeded(
            QStringLiteral("screen shows: %1")
                .arg(shown.isEmpty() ? QStringLiteral("none") : shown.join(QStringLiteral(", "))));
    });
}

Result Interface::changeLogo(const Fields& f)
{
    const QString value = f.value(QStringLiteral("imgBase64"));
    // Compared before decoding, since this value is a command to remove the logo and not picture
    // data.
    if (value == u"-1") {
        m_device.with([](Data& d) { d.logo.clear(); });
        return succeeded(QStringLiteral("logo cleared"));
    }
    const QByteArray picture = pictureBytes(value);
    // Text without usable Base64 decodes to nothing and gets its own message, apart from data that
    // decodes but is no JPEG. In both cases the old logo stays.
    if (picture.isEmpty())
        return failed(QStringLiteral("no picture in imgBase64"));
    if (!isJpeg(picture))
        return failed(QStringLiteral("imgBase64 is not a JPEG picture"));
    m_device.with([&](Data& d) { d.logo = picture; });
    return succeeded(QStringLiteral("logo changed (%1 bytes)").arg(picture.size()));
}

// ---------------------------------------------------------------- configuration records

Result Interface::getConfig(const Fields&)
{
    // The lambda returns a copy, so turning the record into text happens after the lock is
    // released.
    return succeeded(QStringLiteral("ok"), recordData(m_device.with([](Data& d) { return d.config; })));
}

Result Interface::setConfig(const Fields& f)
{
    auto config = jsonObject(f.value(QStringLiteral("config")));
    if (!config)
        return failed(QStringLiteral("config must be a JSON object"));
    // Stores the company name as plain text, the form defaultConfig uses, so getConfig returns 人
    // where %E4%BA%BA was sent. No other member is decoded.
    if (config->contains("companyName"))
        (*config)["companyName"] = percentDecode(json::readText(*config, "companyName")).toStdString();
    // Keys that are sent replace or join the stored ones, and the rest keep their values. A null
    // is stored as null; it does not remove the key.
    m_device.with([&](Data& d) { d.config.update(*config); });
    return succeeded(QStringLiteral("configuration saved"));
}

Result Interface::getIdentifyModel(const Fields&)
{
    return succeeded(QStringLiteral("ok"),
                     recordData(m_device.with([](Data& d) { return d.identifyModel; })));
}

Result Interface::setIdentifyModel(const Fields& f)
{
    const auto model = jsonObject(f.value(QStringLiteral("config")));
    if (!model)
        return failed(QStringLiteral("config must be a JSON object"));
    // Merges as setConfig does, so sending one mode leaves the others unchanged. Values are stored
    // with the type they arrive in.
    m_device.with([&](Data& d) { d.identifyModel.update(*model); });
    return succeeded(QStringLiteral("recognition modes saved"));
}

// ---------------------------------------------------------------- persons, cards, faces

Result Interface::personCreate(const Fields& f)
{
    const auto person = jsonObject(f.value(QStringLiteral("person")));
    if (!person)
        return failed(QStringLiteral("person must be a JSON object"));
    // The whole creation runs under one lock, so two requests with the same ID cannot both find it
    // free.
    return m_device.with([&](Data& d) { return createPerson(d, *person, nowMs()); });
}

Result Interface::personUpdate(const Fields& f)
{
    const auto person = jsonObject(f.value(QStringLiteral("person")));
    if (!person)
        return failed(QStringLiteral("person must be a JSON object"));
    return m_device.with([&](Data& d) { return updatePerson(d, *person); });
}

Result Interface::personDelete(const Fields& f)
{
    // A missing ID reads as empty and finds nobody, because createPerson replaces an empty ID with
    // a generated one.
    const QString id = f.value(QStringLiteral("id"));
    return m_device.with([&](Data& d) { return deletePerson(d, id); });
}

Result Interface::personFind(const Fields& f)
{
    // The tool's callback receiver percent-encodes the ID of its lookups.
    const QString id = percentDecode(f.value(QStringLiteral("id")));
    return m_device.with([&](Data& d) { return findPerson(d, id); });
}

Result Interface::cardRegister(const Fields& f)
{
    const QString personId = f.value(QStringLiteral("personId"));
    return m_device.with([&](Data& d) {
        // Finding the person, taking the next number and storing it are one step under the lock,
        // so two requests cannot get the same number. A failed lookup uses none up. The first card
        // is 3000000001, and a new card replaces the person's earlier number.
        const auto it = d.persons.find(personId);
        if (it == d.persons.end())
            return failed(QStringLiteral("no person with ID %1").arg(personId));
        // Reading a card takes a card at the reader; the simulated reader always has one.
        it->idcardNum = QString::number(d.nextCardNumber++);
        return succeeded(
            QStringLiteral("card %1 registered to person %2").arg(it->idcardNum, personId),
            Value{{"personId", personId.toStdString()}, {"idcardNum", it->idcardNum.toStdString()}});
    });
}

Result Interface::faceUpload(const Fields& f)
{
    const QString personId = f.value(QStringLiteral("personId"));
    // Decoding and checking are done before the lock is taken, so a large picture does not hold up
    // other requests.
    const QByteArray picture = pictureBytes(f.value(QStringLiteral("base64")));
    QString faceId = f.value(QStringLiteral("faceId"));
    if (picture.isEmpty())
        return failed(QStringLiteral("no picture in base64"));
    if (!isJpeg(picture))
        return failed(QStringLiteral("base64 is not a JPEG picture"));
    // Without an ID from the client a new one is generated, and the reply is where the client
    // learns it.
    if (faceId.isEmpty())
        faceId = QUuid::createUuid().toString(QUuid::Id128);
    return m_device.with([&](Data& d) {
        const auto it = d.persons.find(personId);
        if (it == d.persons.end())
            return failed(QStringLiteral("no person with ID %1").arg(personId));
        // Removing a face with the same ID first turns a repeated upload into a replacement. With
        // faces A and B, a new A gives the order B, A. Faces of other persons are not looked at,
        // so an ID is unique within one person only.
        it->faces.removeIf([&](const Face& face) { return face.faceId == faceId; });
        it->faces.append(Face{faceId, picture});
        return succeeded(QStringLiteral("face %1 registered to person %2").arg(faceId, personId),
                         Value{{"faceId", faceId.toStdString()}});
    });
}

Result Interface::faceTakePicture(const Fields& f)
{
    const QString personId = f.value(QStringLiteral("personId"));
    const QString faceId = QUuid::createUuid().toString(QUuid::Id128);
    // The picture is made outside the lock, and so before it is known whether the person exists;
    // for an unknown ID it is simply discarded.
    const QByteArray picture = makeFacePicture(personId);
    // The result is held back so that the push is handed over after the lock is released, and only
    // if the face was stored. The queued function owns copies of the IDs and the picture but
    // refers to this object, which therefore has to outlive it.
    const Result result = m_device.with([&](Data& d) {
        const auto it = d.persons.find(personId);
        if (it == d.persons.end())
            return failed(QStringLiteral("no person with ID %1").arg(personId));
        it->faces.append(Face{faceId, picture});
        return succeeded(
            QStringLiteral("picture taken: face %1 registered to person %2").arg(faceId, personId),
            Value{{"faceId", faceId.toStdString()}});
    });
    // The terminal reports what its camera registered to the registration-photo address.
    if (result.success)
        m_pusher.later([this, personId, faceId, picture] { m_pusher.imgReg(personId, faceId, picture); });
    return result;
}

Result Interface::faceDelete(const Fields& f)
{
    const QString personId = f.value(QStringLiteral("personId"));
    return m_device.with([&](Data& d) {
        const auto it = d.persons.find(personId);
        if (it == d.persons.end())
            return failed(QStringLiteral("no person with ID %1").arg(personId));
        // The number is read before clearing, for the message. The person stays, and having no
        // faces counts as success with 0.
        const auto count = it->faces.size();
        it->faces.clear();
        return succeeded(QStringLiteral("%1 faces of person %2 deleted").arg(count).arg(personId));
    });
}

// ---------------------------------------------------------------- records

Result Interface::findRecords(const Fields& f)
{
    // Without a model field the search covers all models. A field that is present but empty is
    // refused, because an empty text is no number.
    int model = -1;
    if (f.has(QStringLiteral("model"))) {
        const auto n = numberIn(f.value(QStringLiteral("model")), -1, 1000);
        if (!n)
            return failed(QStringLiteral("model must be a whole number (-1 for every type)"));
        model = *n;
    }
    // A bound whose field is absent stays empty and leaves that side of the span open.
    std::optional<qint64> bounds[2];
    const char* names[2] = {"startTime", "endTime"};
    for (int i = 0; i < 2; ++i) {
        const QString name = QString::fromUtf8(names[i]);
        if (!f.has(name))
            continue;
        // "2021-03-05%2009:15:02" becomes readable here. A plus sign in place of the space is not
        // decoded and fails the format check.
        const QString text = percentDecode(f.value(name));
        const QDateTime t = QDateTime::fromString(text, kDateTimeFormat);
        if (!t.isValid())
            return failed(QStringLiteral("%1 must read yyyy-MM-dd HH:mm:ss: %2").arg(name, text));
        // The text carries no zone and is read as local time, the same reading the sample records
        // use.
        bounds[i] = t.toMSecsSinceEpoch();
    }
    // A span given by whole seconds includes the whole last second.
    if (bounds[1])
        *bounds[1] += 999;
    const QString personId = f.value(QStringLiteral("personId"));
    // The simulator:: prefix is needed because inside this class the bare name means this method,
    // not the search in the device code. The matches are copied out, so building the JSON needs no
    // lock.
    const QList<Record> found = m_device.with(
        [&](Data& d) { return simulator::findRecords(d, personId, model, bounds[0], bounds[1]); });
    Value records = Value::array();
    for (const Record& r : found)
        records.push_back(recordJson(r));
    return succeeded(QStringLiteral("%1 records").arg(found.size()),
                     Value{{"records", records}, {"total", found.size()}});
}

// ---------------------------------------------------------------- callbacks

Result Interface::setHeartbeat(const Fields& f)
{
    const QString url = f.value(QStringLiteral("url"));
    // The interval is required even when an empty url switches the heartbeat off.
    const auto interval = numberIn(f.value(QStringLiteral("interval")), 1, 3600);
    if (!acceptableUrl(url))
        return failed(QStringLiteral("url must be an http:// address: %1").arg(url));
    if (!interval)
        return failed(QStringLiteral("interval must be a whole number of seconds from 1 to 3600"));
    // Address and interval change under one lock, so nobody can read a new address with an old
    // interval.
    m_device.with([&](Data& d) {
        d.callbacks.heartbeat = url;
        d.callbacks.heartbeatInterval = *interval;
    });
    m_pusher.heartbeatChanged();
    if (url.isEmpty())
        return succeeded(QStringLiteral("heartbeat off"));
    // The address is inserted last, because a later arg call would take a "%2" inside it for a
    // marker.
    return succeeded(QStringLiteral("heartbeat every %1 s to %2").arg(*interval).arg(url) + addressNote(url));
}

namespace {

// "base64Enable=": 2 on, 1 off, absent leaves the switch as it is.
std::optional<QString> readBase64Switch(const Fields& f, bool& target)
{
    const QString key = QStringLiteral("base64Enable");
    if (!f.has(key))
        return std::nullopt;
    const QString v = f.value(key);
    if (v != u"1" && v != u"2")
        return QStringLiteral("base64Enable must be 1 (off) or 2 (on)");
    // The target is written for a valid value only, so after an error the caller's switch still
    // holds what it held before.
    target = v == u"2";
    return std::nullopt;
}

} // namespace

Result Interface::setIdentifyCallback(const Fields& f)
{
    const QString url = f.value(QStringLiteral("callbackUrl"));
    if (!acceptableUrl(url))
        return failed(QStringLiteral("callbackUrl must be an http:// address: %1").arg(url));
    // Starts from the stored switch, so an absent field writes the same value back. Nothing is
    // stored until both the address and the switch have been accepted.
    bool base64 = m_device.with([](Data& d) { return d.callbacks.identifyBase64; });
    if (const auto error = readBase64Switch(f, base64))
        return failed(*error);
    m_device.with([&](Data& d) {
        d.callbacks.identify = url;
        d.callbacks.identifyBase64 = base64;
    });
    return succeeded(QStringLiteral("recognition records to %1, photo %2")
                         .arg(url, base64 ? QStringLiteral("on") : QStringLiteral("off")) +
                     addressNote(url));
}

Result Interface::setImgRegCallback(const Fields& f)
{
    const QString url = f.value(QStringLiteral("url"));
    if (!acceptableUrl(url))
        return failed(QStringLiteral("url must be an http:// address: %1").arg(url));
    // Registration photos have a switch of their own, which setIdentifyCallback does not touch.
    bool base64 = m_device.with([](Data& d) { return d.callbacks.imgRegBase64; });
    if (const auto error = readBase64Switch(f, base64))
        return failed(*error);
    m_device.with([&](Data& d) {
        d.callbacks.imgReg = url;
        d.callbacks.imgRegBase64 = base64;
    });
    return succeeded(QStringLiteral("registration photos to %1, photo %2")
                         .arg(url, base64 ? QStringLiteral("on") : QStringLiteral("off")) +
                     addressNote(url));
}

namespace {

// Common part of the setters that take nothing but a url. The setter picks the member of Callbacks
// to write, and what names it in the reply. The note arrives ready-made because addressNote is a
// method of Interface and this function is outside the class.
template <class Setter>
Result setAddress(const Fields& f, Device& device, const QString& what, const QString& note, Setter setter)
{
    const QString url = f.value(QStringLiteral("url"));
    if (!acceptableUrl(url))
        return failed(QStringLiteral("url must be an http:// address: %1").arg(url));
    // Writes through the reference that the setter returns, while the lock is held; a refused
    // address never gets this far and the old one stays.
    device.with([&](Data& d) { setter(d.callbacks) = url; });
    return succeeded(QStringLiteral("%1 to %2").arg(what, url) + note);
}

} // namespace

Result Interface::setEventCallback(const Fields& f)
{
    // The lambda has to state QString& as its return type. Without it the type would be a plain
    // QString, and the new address would go into a temporary copy and be lost. The same holds for
    // the three setters below.
    return setAddress(f, m_device, QStringLiteral("events"), addressNote(f.value(QStringLiteral("url"))),
                      [](Callbacks& c) -> QString& { return c.event; });
}

Result Interface::setQRCodeCallback(const Fields& f)
{
    return setAddress(f, m_device, QStringLiteral("QR codes"), addressNote(f.value(QStringLiteral("url"))),
                      [](Callbacks& c) -> QString& { return c.qrcode; });
}

Result Interface::setTaskAddress(const Fields& f)
{
    return setAddress(f, m_device, QStringLiteral("task requests"),
                      addressNote(f.value(QStringLiteral("url"))),
                      [](Callbacks& c) -> QString& { return c.task; });
}

Result Interface::setTaskResultAddress(const Fields& f)
{
    return setAddress(f, m_device, QStringLiteral("task results"),
                      addressNote(f.value(QStringLiteral("url"))),
                      [](Callbacks& c) -> QString& { return c.taskResult; });
}

Result Interface::getCallbacks(const Fields&)
{
    // Copies all callbacks in one step, so the answer cannot mix the settings of two different
    // moments.
    const Callbacks c = m_device.with([](Data& d) { return d.callbacks; });
    // The switches use 2 for on and 1 for off, the values readBase64Switch accepts, so a client
    // can send back what it reads. An empty address means that callback is off; the interval is
    // listed even then.
    return succeeded(QStringLiteral("ok"), recordData(Value{
                                               {"heartBeatCallback", c.heartbeat.toStdString()},
                                               {"heartBeatInterval", c.heartbeatInterval},
                                               {"identifyCallback", c.identify.toStdString()},
                                               {"identifyBase64Enable", c.identifyBase64 ? 2 : 1},
                                               {"imgRegCallback", c.imgReg.toStdString()},
                                               {"imgRegBase64Enable", c.imgRegBase64 ? 2 : 1},
                                               {"eventCallback", c.event.toStdString()},
                                               {"QRCodeCallback", c.qrcode.toStdString()},
                                               {"taskInterfaceAddress", c.task.toStdString()},
                                               {"taskProcessingResultsAddress", c.taskResult.toStdString()},
                                           }));
}

} // namespace simulator
