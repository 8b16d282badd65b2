/*
 * Answers a terminal's heartbeats, task requests and task results over HTTP, with either a memo
 * text from the settings or a plain reply, depending on the switches. A request is counted,
 * offered to the reply rules, and only if they decline it goes straight to handle(), which picks a
 * handler by path. The handler works on an Exchange holding one snapshot of the settings, fills
 * the log block and may note a sighting. Both are emitted as signals from the after-reply
 * callback, and the history observer gets its tags once the handler is done.
 */
#include "callbackTool/heartbeatServer.h"

#include <QMetaMethod>

#include <utility>

#include "callbackTool/receiverSettings.h"
#include "callbackTool/replyRules.h"
#include "callbackTool/requestHelpers.h"
#include "dataTool/encoders.h"
#include "dataTool/json.h"
#include "sessionTool/kindTable.h"

namespace callbackTool {

using dataTool::json::requireText;
using sessionTool::LogKind;

// The request being handled, with the switches and memos as they are at its start.
struct HeartbeatServer::Exchange {
    const httpTool::ServerRequest& request;
    httpTool::ServerReply& reply;
    sessionTool::LogBlock& block;
    std::optional<Sighting>& sighting;
    const ReceiverSettings settings;
    // Null when the path has no route. header() dereferences it unchecked, so it is for the
    // handlers only; the not-found branch tests the pointer first.
    const sessionTool::PushRoute* route = nullptr;

    void log(QString text) { block.add(std::move(text)); }
    // The route's first line: its memo form, else its plain one.
    QString header(bool memo) const { return QString::fromUtf16(memo ? route->header : route->otherHeader); }
    QString param(const char16_t* name) const { return request.param(QString::fromUtf16(name)); }
};

HeartbeatServer::HeartbeatServer(const SettingsSnapshot& settings, QObject* parent)
    : QObject(parent), m_settings(settings),
      m_server([this](const httpTool::ServerRequest& request, httpTool::ServerReply& reply) {
          heartWebServerCommandGet(request, reply);
      })
{
    m_server.setLimits(receiverLimits());
}

HeartbeatServer::~HeartbeatServer()
{
    // Stopped here, before any member is destroyed, because the server's handler and observers
    // capture this and use the members.
    m_server.stop();
}

void HeartbeatServer::setObserver(httpTool::TraceObserver observer)
{
    // Remembered so that handle() can skip the tagging work, which may parse JSON, when there is
    // no history to tag for.
    m_observed = bool(observer);
    m_cutRow = observer ? httpTool::TraceObserver([this, observer](httpTool::ExchangeTrace&& trace) {
        // The port is read when a trace arrives, not when the observer is set, so a port changed
        // in between is still reported correctly.
        trace.port = m_port;
        observer(std::move(trace));
    })
                        : nullptr;
    if (!observer) {
        m_server.setObserver(nullptr);
        return;
    }
    m_server.setObserver([this, observer](httpTool::ExchangeTrace&& trace) {
        trace.port = m_port;
        observer(std::move(trace));
    });
}

namespace {

// For the history: the device's serial, and the task's number (handed out in the reply, or
// reported with its result).
void tagExchange(const httpTool::ServerRequest& request, httpTool::ServerReply& reply, LogKind kind)
{
    reply.addTag(QStringLiteral("kind"), sessionTool::kindName(kind));
    const QString serial = requestMember(request, "deviceKey");
    if (!serial.isEmpty())
        reply.addTag(QStringLiteral("deviceKey"), serial);
    QString taskNo;
    if (kind == LogKind::TaskResult) {
        taskNo = requestMember(request, "taskNo");
    } else if (kind == LogKind::Task && reply.hasText()) {
        // Works only after the handler has run, since the number is taken from the reply text. A
        // reply of {"taskNo":"TASK-001"} gives the tag TASK-001; a text that is no JSON object
        // gives none.
        const auto task = dataTool::json::parse(reply.text());
        if (task && task->is_object() && task->contains("taskNo"))
            taskNo = dataTool::json::readText(*task, "taskNo");
    }
    if (!taskNo.isEmpty())
        reply.addTag(QStringLiteral("taskNo"), taskNo);
}

} // namespace

void HeartbeatServer::heartWebServerCommandGet(const httpTool::ServerRequest& request,
                                               httpTool::ServerReply& reply)
{
    // Counted before the rules, so a request that a rule answers counts too. Relaxed order is
    // enough because no other data is published through this counter.
    m_answered.fetch_add(1, std::memory_order_relaxed);
    // The normal handling goes in as a callback, so a rule can still run it on the reply it is
    // given. A true result means the request is dealt with and must not be handled again. The
    // sighting callback is left empty while nobody listens.
    if (answerByRule(
            m_rules, kPort, request, reply,
            [this, &request](httpTool::ServerReply& held) { handle(request, held); },
            [this](const sessionTool::LogBlockPtr& block) { emit logBlock(block); }, m_cutRow,
            m_sightingListeners.any() ? [this](const Sighting& s) { emit sighted(s); }
                                      : std::function<void(const Sighting&)>()))
        return;
    handle(request, reply);
}

void HeartbeatServer::handle(const httpTool::ServerRequest& request, httpTool::ServerReply& reply)
{
    static const struct {
        LogKind kind;
        Route handle;
    } kHandlers[] = {
        {LogKind::Heartbeat, &HeartbeatServer::heartBeat},
        {LogKind::Task, &HeartbeatServer::taskRequest},
        {LogKind::TaskResult, &HeartbeatServer::taskResult},
    };

    // Whatever the handling logs, up to where it may fail, leaves after the reply.
    auto block = std::make_shared<sessionTool::LogBlock>();
    block->origin = QString::number(kPort);
    block->peer = request.peerAddress;
    // Shared with the callback below, as is the block, because the Exchange only refers to them
    // and they must outlive this call. It stays empty if a handler throws, since the handlers
    // record the sighting as their last step.
    auto sighting = std::make_shared<std::optional<Sighting>>();
    reply.afterReply([this, block, sighting] {
        if (!block->empty())
            emit logBlock(std::const_pointer_cast<const sessionTool::LogBlock>(block));
        if (*sighting)
            emit sighted(**sighting);
    });

    Exchange x{request, reply, *block, *sighting, m_settings.get()};
    LogKind kind = LogKind::OtherPath;
    x.route = sessionTool::pushRoute(kPort, request.path, &kind);
    for (const auto& handler : kHandlers) {
        if (handler.kind == kind) {
            block->kind = kind;
            struct Tagging {
                const httpTool::ServerRequest& request;
                httpTool::ServerReply& reply;
                LogKind kind;
                bool wanted;
                // A destructor does the tagging so that it happens both on a normal return and
                // when the handler throws. It must swallow exceptions: one leaving a destructor
                // would end the program.
                ~Tagging()
                {
                    if (!wanted)
                        return;
                    try {
                        tagExchange(request, reply, kind);
                    } catch (...) {
                    }
                }
            } tagging{request, reply, kind, m_observed};
            (this->*handler.handle)(x);
            return;
        }
    }
    block->kind = LogKind::OtherPath;
    reply.setStatus(404, QStringLiteral("Not Found"));
    // Without a route the prefix is empty, so a request for /abc is answered with just "/abc" and
    // status 404. These requests get no history tags, as the tagging sits inside the handler loop.
    const QString notFound = x.route ? QString::fromUtf16(x.route->header) : QString();
    reply.setText(notFound + request.path);
    x.log(notFound);
}

void HeartbeatServer::heartBeat(Exchange& x)
{
    if (x.settings.startHeartBeat) {
        x.log(x.header(true));
        sendMemo(x.reply, x.settings.heartBeatMemo);
        x.log(QStringLiteral("设备序列号:") + x.param(u"deviceKey"));
        x.log(QStringLiteral("IP:") + x.param(u"ip"));
        x.log(QStringLiteral("  人员数量: ") + x.param(u"personCount"));
        x.log(QStringLiteral("  人脸数量: ") + x.param(u"faceCount"));
        x.log(QStringLiteral("  设备版本: ") + x.param(u"version"));
        x.log(QStringLiteral("\n"));
    } else {
        x.log(x.header(false));
        // The reply goes out before the time is converted, so the terminal has its answer even if
        // a line below fails; the log then ends at that point.
        x.reply.sendNow();
        x.log(QStringLiteral("设备序列号: ") + x.param(u"deviceKey"));
        x.log(QStringLiteral("      时间: ") + dataTool::timestampToText(x.param(u"time")));
        x.log(QStringLiteral("        IP: ") + x.param(u"ip"));
        x.log(QStringLiteral("  人员数量: ") + x.param(u"personCount"));
        x.log(QStringLiteral("  人脸数量: ") + x.param(u"faceCount"));
        x.log(QStringLiteral("  设备版本: ") + x.param(u"version"));
        x.log(QStringLiteral("\n"));
    }
    sight(x, LogKind::Heartbeat, x.param(u"deviceKey"), x.param(u"ip"));
}

void HeartbeatServer::taskRequest(Exchange& x)
{
    if (x.settings.startHeartBeat) {
        x.log(x.header(true));
        // One compact line: the memo's line breaks and every blank go, also inside strings.
        QString task = x.settings.interfaceAddressMemo;
        // The local copy is edited, leaving the settings snapshot as it was. "110101 19900101
        // 1234" goes out as "110101199001011234". Only the CR LF pair is removed, so a lone LF in
        // the memo stays.
        task.remove(QStringLiteral("\r\n")).remove(u' ');
        sendMemo(x.reply, task);
        x.log(QStringLiteral("设备序列号: ") + x.param(u"deviceKey"));
        x.log(QStringLiteral("\n"));
        sight(x, LogKind::Task, x.param(u"deviceKey"), x.param(u"ip"));
    } else {
        x.log(x.header(false));
        x.reply.setNoBody();
        const dataTool::json::Value body = jsonBody(x.request);
        // With the switch off the serial comes from the JSON body and is required, whereas the
        // memo branch reads it as a request parameter. If this fails, the block keeps the header
        // line already logged and no sighting is made.
        const QString serial = requireText(body, "deviceKey");
        x.log(QStringLiteral("设备序列号: ") + serial);
        x.log(QStringLiteral("\n"));
        sight(x, LogKind::Task, serial, dataTool::json::readText(body, "ip"));
    }
}

void HeartbeatServer::taskResult(Exchange& x)
{
    // Both switches are needed for the memo: with goOn set but startHeartBeat off, the result
    // still takes the plain branch and its JSON body must carry deviceKey, result and taskNo.
    if (x.settings.goOn && x.settings.startHeartBeat) {
        x.log(x.header(true));
        sendMemo(x.reply, x.settings.processingResultsAddressMemo);
        x.log(QStringLiteral("设备序列号:") + x.param(u"deviceKey"));
        x.log(QStringLiteral("  处理结果: ") + x.param(u"result"));
        x.log(QStringLiteral("  任务编号: ") + x.param(u"taskNo"));
        x.log(QStringLiteral("\n"));
        sight(x, LogKind::TaskResult, x.param(u"deviceKey"), x.param(u"ip"));
    } else {
        x.log(x.header(false));
        x.reply.setNoBody();
        const dataTool::json::Value body = jsonBody(x.request);
        const QString serial = requireText(body, "deviceKey");
        x.log(QStringLiteral("设备序列号:") + serial);
        x.log(QStringLiteral("  处理结果: ") + requireText(body, "result"));
        x.log(QStringLiteral("  任务编号: ") + requireText(body, "taskNo"));
        x.log(QStringLiteral("\n"));
        sight(x, LogKind::TaskResult, serial, dataTool::json::readText(body, "ip"));
    }
}

void HeartbeatServer::sight(Exchange& x, LogKind kind, const QString& serial, const QString& pushedIp)
{
    // Only stores the sighting; the callback registered in handle() emits it after the reply.
    // Without a serial or a listener nothing is built.
    if (!serial.isEmpty() && m_sightingListeners.any())
        x.sighting = sightingOf(x.request, kind, serial, pushedIp);
}

void HeartbeatServer::connectNotify(const QMetaMethod& signal)
{
    // Qt calls this for a connection to any signal of the object, so the signal is passed along
    // for the listener record to judge. That record's any() decides whether sightings are made.
    m_sightingListeners.connected(signal);
}

void HeartbeatServer::disconnectNotify(const QMetaMethod& signal)
{
    // When everything is disconnected at once, Qt calls this a single time with an invalid
    // QMetaMethod instead of once per signal.
    m_sightingListeners.disconnected(signal);
}

} // namespace callbackTool
