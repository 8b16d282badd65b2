#include "callbackTool/callbackReceiver.h"

#include <QByteArray>
#include <QMetaMethod>

#include <optional>
#include <string>
#include <utility>

#include "callbackTool/receiverSettings.h"
#include "callbackTool/recognitionDisplay.h"
#include "callbackTool/replyRules.h"
#include "callbackTool/requestHelpers.h"
#include "commandTool/catalogue.h"
#include "dataTool/encoders.h"
#include "dataTool/json.h"
#include "httpTool/client.h"
#include "sessionTool/kindTable.h"

namespace callbackTool {

namespace {

using dataTool::json::Error;
using dataTool::json::requireInt;
using dataTool::json::requireText;
using dataTool::json::Value;
using sessionTool::LogKind;

const QString kIdentifyReply = QStringLiteral(R"({"success":true,"result":1})");
const QString kEventReceived =
    QStringLiteral(R"({"ttsModContent":"已收到","displayModContent":"已收到回调","isOpenRelay":0})");
const QString kStrangerEventReply =
    QStringLiteral(R"({"ttsModContent":"接收成功","displayModContent":"接收成功","isOpenRelay":0})");
const QString kKnownEventReply =
    QStringLiteral(R"({"ttsModContent":"接收成功","displayModContent":"接收成功","isOpenRelay":1})");
const QString kStranger = QStringLiteral("STRANGERBABY");
const QString kIdCard = QStringLiteral("IDCARD");

// A member that carries an object either as the object itself or as a string holding its
// JSON text.
Value memberObject(const Value& parent, const char* key)
{
    const QString text = requireText(parent, key);
    auto value = dataTool::json::parse(text);
    if (!value || !value->is_object())
        throw Error(std::string("成员 \"") + key + "\" 不是 JSON 对象");
    return std::move(*value);
}

// The first element of an array member, also when the array comes as a string holding its
// JSON text.
Value firstElement(const Value& parent, const char* key)
{
    const Value* array = nullptr;
    std::optional<Value> parsed;
    if (parent.is_object() && parent.contains(key)) {
        const Value& member = parent.at(key);
        if (member.is_array()) {
            array = &member;
        } else if (member.is_string()) {
            parsed = dataTool::json::parse(QString::fromStdString(member.get<std::string>()));
            if (parsed && parsed->is_array())
                array = &*parsed;
        }
    }
    if (!array || array->empty())
        throw Error(std::string("人员查询的返回中 \"") + key + "\" 没有第一个元素");
    return array->front();
}

// The device's serial and the person, for the history, as far as the record has them.
void tagRecord(httpTool::ServerReply& reply, const Value& body)
{
    if (!body.is_object())
        return;
    for (const char* key : {"deviceKey", "personId", "ip"}) {
        if (body.contains(key))
            reply.addTag(QString::fromLatin1(key), dataTool::json::readText(body, key));
    }
}

} // namespace

// What the window is to be told once the reply is out.
struct CallbackReceiver::Outcome {
    sessionTool::LogBlock block;
    quint64 record = 0;
    std::optional<std::string> photo; // Base64, decoded by the display if it is still the newest
    struct Labels {
        QString id;
        std::optional<QString> name; // none: the name shown stays
        QString time;
    };
    std::optional<Labels> labels;
    std::optional<QString> lookupFailure;
    std::optional<Sighting> sighting;
};

// The request being handled.
struct CallbackReceiver::Exchange {
    const httpTool::ServerRequest& request;
    httpTool::ServerReply& reply;
    Outcome& out;
    Value body;
    const sessionTool::PushRoute& route;
    QString time; // the body's `time` as local time, formed for every path

    void log(QString text) { out.block.add(std::move(text)); }
    QString header(bool other = false) const
    {
        return QString::fromUtf16(other ? route.otherHeader : route.header);
    }
};

CallbackReceiver::CallbackReceiver(const SettingsSnapshot& settings, RecognitionDisplay& display,
                                   QObject* parent)
    : QObject(parent), m_settings(settings), m_display(display),
      m_server([this](const httpTool::ServerRequest& request, httpTool::ServerReply& reply) {
          allCallBackCommandGet(request, reply);
      })
{
    m_server.setLimits(receiverLimits());
}

CallbackReceiver::~CallbackReceiver()
{
    m_server.stop();
}

void CallbackReceiver::setObserver(httpTool::TraceObserver observer)
{
    m_cutRow = observer ? httpTool::TraceObserver([this, observer](httpTool::ExchangeTrace&& trace) {
        trace.port = m_port;
        observer(std::move(trace));
    })
                        : nullptr;
    if (!observer) {
        m_lookupObserver = nullptr;
        m_server.setObserver(nullptr);
        return;
    }
    m_lookupObserver = [observer](httpTool::ExchangeTrace&& trace) {
        trace.tags.append(
            {QStringLiteral("caption"), QString::fromUtf16(sessionTool::kindRow(LogKind::Lookup).caption)});
        observer(std::move(trace));
    };
    m_server.setObserver([this, observer](httpTool::ExchangeTrace&& trace) {
        trace.port = m_port;
        observer(std::move(trace));
    });
}

void CallbackReceiver::allCallBackCommandGet(const httpTool::ServerRequest& request,
                                             httpTool::ServerReply& reply)
{
    m_answered.fetch_add(1, std::memory_order_relaxed);
    if (answerByRule(
            m_rules, kPort, request, reply,
            [this, &request](httpTool::ServerReply& held) { handle(request, held); },
            [this](const sessionTool::LogBlockPtr& block) { emit logBlock(block); }, m_cutRow,
            m_sightingListeners.any() ? [this](const Sighting& s) { emit sighted(s); }
                                      : std::function<void(const Sighting&)>()))
        return;
    handle(request, reply);
}

void CallbackReceiver::handle(const httpTool::ServerRequest& request, httpTool::ServerReply& reply)
{
    static const struct {
        LogKind kind;
        Route handle;
    } kHandlers[] = {
        {LogKind::Heartbeat, &CallbackReceiver::heartBeat},
        {LogKind::Recognition, &CallbackReceiver::identify},
        {LogKind::RegistrationPhoto, &CallbackReceiver::imageRegistration},
        {LogKind::Event, &CallbackReceiver::event},
        {LogKind::QRCode, &CallbackReceiver::qrCode},
    };

    // Whatever the handling logs, up to where it may fail, leaves after the reply.
    auto out = std::make_shared<Outcome>();
    out->block.origin = QString::number(kPort);
    out->block.peer = request.peerAddress;
    reply.afterReply([this, out] { deliver(*out); });

    // For the history, before anything may fail.
    LogKind kind = LogKind::OtherPath;
    static const sessionTool::PushRoute kNoRoute;
    const sessionTool::PushRoute* route = sessionTool::pushRoute(kPort, request.path, &kind);
    reply.addTag(QStringLiteral("kind"), sessionTool::kindName(kind));

    Exchange x{request, reply, *out, jsonBody(request), route ? *route : kNoRoute, {}};
    tagRecord(reply, x.body);
    // Formed for every path, so a record without a readable time fails whatever its path. Intended:
    // /HeartBeat on 8888 too needs a JSON body with `time`, as installed versions have always answered it.
    x.time = dataTool::timestampToText(requireText(x.body, "time"));
    for (const auto& handler : kHandlers) {
        if (handler.kind == kind) {
            out->block.kind = kind;
            (this->*handler.handle)(x);
            return;
        }
    }
    // Any other path logs nothing and gets the default body. Intended: sent without Content-Length,
    // ended by closing the connection, which is what terminals have always been answered with.
}

void CallbackReceiver::deliver(Outcome& outcome)
{
    if (!outcome.block.empty())
        emit logBlock(std::make_shared<const sessionTool::LogBlock>(std::move(outcome.block)));
    if (outcome.photo)
        m_display.showPhoto(outcome.record, std::move(*outcome.photo));
    if (outcome.labels)
        m_display.showLabels(outcome.record, outcome.labels->id, std::move(outcome.labels->name),
                             outcome.labels->time);
    if (outcome.lookupFailure)
        emit lookupFailed(*outcome.lookupFailure);
    if (outcome.sighting)
        emit sighted(*outcome.sighting);
}

void CallbackReceiver::sight(Exchange& x, LogKind kind, const QString& serial, const QString& pushedIp)
{
    if (!serial.isEmpty() && m_sightingListeners.any())
        x.out.sighting = sightingOf(x.request, kind, serial, pushedIp);
}

void CallbackReceiver::heartBeat(Exchange& x)
{
    const auto param = [&x](const char16_t* name) { return x.request.param(QString::fromUtf16(name)); };
    x.log(x.header());
    // Answered before logging: the terminal need not wait for the window.
    x.reply.sendNow();
    x.log(QStringLiteral("设备序列号: ") + param(u"deviceKey"));
    x.log(QStringLiteral("时间: ") + dataTool::timestampToText(param(u"time")));
    x.log(QStringLiteral("IP: ") + param(u"ip"));
    x.log(QStringLiteral("人员数量: ") + param(u"personCount"));
    x.log(QStringLiteral("人脸数量: ") + param(u"faceCount"));
    x.log(QStringLiteral("设备版本: ") + param(u"version"));
    x.log(QStringLiteral("\n"));
    sight(x, LogKind::Heartbeat, param(u"deviceKey"), param(u"ip"));
}

void CallbackReceiver::identify(Exchange& x)
{
    x.reply.setText(kIdentifyReply);
    x.log(x.header());
    x.log(QStringLiteral("设备序列号: ") + requireText(x.body, "deviceKey"));
    x.log(QStringLiteral("识别时间: ") + x.time);
    const QString ip = requireText(x.body, "ip");
    x.log(QStringLiteral("IP: ") + ip);
    x.log(QStringLiteral("现场照路径: ") + requireText(x.body, "path"));
    const QString personId = requireText(x.body, "personId");
    x.log(QStringLiteral("personId: ") + personId);
    x.log(QStringLiteral("卡号: ") + requireText(x.body, "idcardNum"));
    x.log(QStringLiteral("识别模式: ") + requireText(x.body, "model"));
    x.log(QStringLiteral("活体: ") + requireText(x.body, "aliveType"));
    x.log(QStringLiteral("比对结果: ") + requireText(x.body, "identifyType"));

    // The photo is taken as it came; the display decodes it if it is still the newest.
    std::string base64 = dataTool::json::takeText(x.body, "base64");
    x.out.record = m_display.nextRecord();
    if (!base64.empty())
        x.out.photo = std::move(base64);

    // Intended: "STRANGERBABY" and "IDCARD" ignoring case here, while events compare exactly.
    if (personId.compare(kStranger, Qt::CaseInsensitive) == 0) {
        x.reply.addTag(QStringLiteral("kind"), sessionTool::kindName(LogKind::Stranger));
        x.out.labels = Outcome::Labels{kStranger, QStringLiteral("陌生人"), x.time};
    } else if (personId.compare(kIdCard, Qt::CaseInsensitive) == 0) {
        x.reply.addTag(QStringLiteral("kind"), sessionTool::kindName(LogKind::IdCard));
        x.out.labels = Outcome::Labels{kIdCard, QStringLiteral("---"), x.time};
    } else if (const ReceiverSettings settings = m_settings.get(); ip == settings.ip)
        lookUp(x, personId, settings); // only the terminal the tool works with is asked
    sight(x, LogKind::Recognition, requireText(x.body, "deviceKey"), ip);
}

void CallbackReceiver::lookUp(Exchange& x, const QString& personId, const ReceiverSettings& settings)
{
    const commandTool::Command& lookup = *commandTool::findCommand(QStringLiteral("person.lookup"));
    const httpTool::Request request = commandTool::buildRequest(
        lookup,
        commandTool::withDefaults(
            lookup, {{QStringLiteral("oldPass"), settings.oldPass}, {QStringLiteral("personId"), personId}}),
        settings.ip);
    const httpTool::Outcome found = httpTool::perform(request, httpTool::Limits{}, x.request.interrupt,
                                                      m_lookupObserver ? &m_lookupObserver : nullptr);
    if (found.interrupted)
        throw ServerStopping();
    if (found.failure)
        x.out.lookupFailure = *found.failure;
    if (found.text.isEmpty()) {
        // The failure box (if any) goes to the window; the terminal still gets its answer.
        x.log(QStringLiteral("人员查询无返回\n"));
        return;
    }
    const auto answer = dataTool::json::parse(found.text);
    // Intended: a lookup answered with no JSON ends the record with 500, as terminals have always been
    // answered.
    if (!answer)
        throw Error("人员查询的返回不是 JSON");
    if (!dataTool::json::requireBool(*answer, "success"))
        return;
    const Value person = firstElement(*answer, "data");
    x.out.labels = Outcome::Labels{personId, dataTool::json::readText(person, "name"), x.time};
    x.reply.addTag(QStringLiteral("name"), x.out.labels->name.value_or(QString()));
}

void CallbackReceiver::imageRegistration(Exchange& x)
{
    // Intended: answered with the default body (no Content-Length), which the terminal accepts.
    x.log(x.header());
    x.log(QStringLiteral("personId: ") + requireText(x.body, "personId"));
    x.log(QStringLiteral("设备序列号: ") + requireText(x.body, "deviceKey"));
    x.log(QStringLiteral("采集时间: ") + x.time);
    x.log(QStringLiteral("新注册照地址: ") + requireText(x.body, "newImgPath"));
    x.log(QStringLiteral("人脸ID: ") + requireText(x.body, "faceId"));
    x.log(QStringLiteral("IP地址: ") + requireText(x.body, "ip"));
}

void CallbackReceiver::event(Exchange& x)
{
    const Value event = memberObject(x.body, "event");
    const qint64 type = requireInt(event, "eventType");
    if (type == 1 || type == 2 || type == 3 || type == 4 || type == 100) {
        x.log(x.header());
        x.log(QStringLiteral("设备序列号: ") + requireText(x.body, "deviceKey"));
        x.log(QStringLiteral("事件时间: ") + x.time);
        x.log(QStringLiteral("设备IP: ") + requireText(x.body, "ip"));
        x.log(QStringLiteral("输入事件 : 信号输入") + QString::number(requireInt(event, "signalSource")));
        x.reply.setText(kEventReceived);
    } else if (type == 5) {
        x.log(x.header(true));
        const QString personId = requireText(event, "personId");
        x.reply.addTag(QStringLiteral("personId"), personId);
        x.log(QStringLiteral("ID: ") + personId);
        x.log(QStringLiteral("卡号: ") + requireText(event, "idcardNum"));
        x.log(QStringLiteral("事件时间: ") + x.time);
        x.log(QStringLiteral("识别结果: ") + QString::number(requireInt(event, "result")));
        x.log(QStringLiteral("设备序列号: ") + requireText(x.body, "deviceKey"));
        // Intended: the time stands twice in this record, as installed versions have always logged it.
        x.log(QStringLiteral("事件时间: ") + x.time);
        x.log(QStringLiteral("设备IP: ") + requireText(x.body, "ip"));
        x.out.record = m_display.nextRecord();
        x.out.labels = Outcome::Labels{personId, std::nullopt, x.time};
        // Intended: exact here, unlike the recognition record: a lower-case id is not a stranger.
        x.reply.setText(personId == kStranger ? kStrangerEventReply : kKnownEventReply);
    }
}

void CallbackReceiver::qrCode(Exchange& x)
{
    x.log(QStringLiteral("设备序列号: ") + requireText(x.body, "deviceKey"));
    x.log(QStringLiteral("IP: ") + requireText(x.body, "ip"));
    x.log(QStringLiteral("时间: ") + x.time);
    x.log(QStringLiteral("二维码内容: ") + requireText(x.body, "QRdata"));
}

void CallbackReceiver::connectNotify(const QMetaMethod& signal)
{
    m_sightingListeners.connected(signal);
}

void CallbackReceiver::disconnectNotify(const QMetaMethod& signal)
{
    m_sightingListeners.disconnected(signal);
}

} // namespace callbackTool
