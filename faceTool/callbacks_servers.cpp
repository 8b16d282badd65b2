// The request handlers of the callback receiver (8888) and of the heartbeat and task server
// (9999). Both run on the servers' connection threads: they log through showMessage (queued),
// read the window's fields from the hub's snapshot and hand the recognition view to the hub.
// An exception ends the handling of that one request; the engine answers it with status 500
// and the exception's text.
#include <QString>

#include <optional>
#include <string_view>
#include <utility>

#include "dataTool/encoders.h"
#include "dataTool/json.h"
#include "faceTool/TForm1.h"
#include "faceTool/callbacks_hub.h"
#include "httpTool/client.h"
#include "httpTool/server.h"

namespace faceTool {

namespace {

using dataTool::json::Error;
using dataTool::json::requireInt;
using dataTool::json::requireText;
using dataTool::json::Value;

// Compares the whole path without regard to case: "/heartbeat" matches "/HeartBeat", but
// "/HeartBeat/" does not.
bool isPath(const QString& path, const char16_t* name)
{
    return path.compare(QStringView(name), Qt::CaseInsensitive) == 0;
}

// The whole body as JSON; a missing or unreadable body ends the request.
Value jsonBody(const httpTool::ServerRequest& request)
{
    if (request.body.isEmpty())
        throw Error("请求没有正文");
    // The view refers to the request's own bytes without copying them, which holds because the
    // request outlives this call.
    auto value = dataTool::json::parseUtf8(std::string_view(request.body.constData(), std::size_t(request.body.size())));
    if (!value)
        throw Error("请求正文不是 JSON");
    return *value;
}

// A member that carries an object either as the object itself or as a string holding its
// JSON text.
Value memberObject(const Value& parent, const char* key)
{
    // Both forms pass through text and are parsed here, so one check covers them. Text that parses
    // to something else, such as 5 or [], is refused like text that does not parse.
    const QString text = requireText(parent, key);
    auto value = dataTool::json::parse(text);
    if (!value || !value->is_object())
        throw Error(std::string("成员 \"") + key + "\" 不是 JSON 对象");
    return *value;
}

// The first element of an array member, also when the array comes as a string holding its
// JSON text.
Value firstElement(const Value& parent, const char* key)
{
    // Points either into parent or at parsed. That is why parsed is declared out here and not in
    // the branch that fills it: the pointer must stay valid until the return, which copies the
    // element out.
    const Value* array = nullptr;
    std::optional<Value> parsed;
    if (parent.is_object() && parent.contains(key)) {
        const Value& member = parent.at(key);
        if (member.is_array()) {
            array = &member;
        } else if (member.is_string()) {
            // For example, the string "[{\"name\":\"A\"}]" is parsed to an array whose first
            // element is the object with that name.
            parsed = dataTool::json::parse(QString::fromStdString(member.get<std::string>()));
            if (parsed && parsed->is_array())
                array = &*parsed;
        }
    }
    // One check for a missing key, a member of another type, a string that holds no array, and an
    // empty array. front() on an empty array would be undefined.
    if (!array || array->empty())
        throw Error(std::string("人员查询的返回中 \"") + key + "\" 没有第一个元素");
    return array->front();
}

const QString kIdentifyReply = QStringLiteral(R"({"success":true,"result":1})");
const QString kEventReceived =
    QStringLiteral(R"({"ttsModContent":"已收到","displayModContent":"已收到回调","isOpenRelay":0})");
// Differs from kKnownEventReply only in isOpenRelay: 0 here, 1 there. A change to the shared texts
// has to be made in both.
const QString kStrangerEventReply =
    QStringLiteral(R"({"ttsModContent":"接收成功","displayModContent":"接收成功","isOpenRelay":0})");
const QString kKnownEventReply =
    QStringLiteral(R"({"ttsModContent":"接收成功","displayModContent":"接收成功","isOpenRelay":1})");
// The id label shows this spelling for a recognition record, even when the terminal sent the id in
// another case.
const QString kStranger = QStringLiteral("STRANGERBABY");
const QString kIdCard = QStringLiteral("IDCARD");

// Leaves the labels unset, so they keep what they show. The photo counts as set even when the
// image is null, which is not the same as leaving it out.
RecognitionView photoView(const QImage& photo)
{
    RecognitionView view;
    view.photo = photo;
    return view;
}

// The three labels; a name left out keeps the one shown.
RecognitionView labelsView(const QString& id, std::optional<QString> name, const QString& time)
{
    RecognitionView view;
    view.id = id;
    view.name = std::move(name);
    view.time = time;
    return view;
}

// A memo's text as the reply; an emptied memo leaves the default body.
void sendMemo(httpTool::ServerReply& reply, const QString& text)
{
    // The text has to be in place before sendNow(). Callers log the request's values after this,
    // so the terminal is answered first.
    if (!text.isEmpty())
        reply.setText(text);
    reply.sendNow();
}

} // namespace

// Handles one request to the callback receiver. The body must be JSON with a time before the path
// is even looked at, and then one branch logs the record and may set the reply text. A path that
// matches no branch logs nothing and leaves the reply as it was handed in. Lines are logged as
// members are read, so a missing member ends the request with the earlier lines already in the
// log.
void TForm1::allCallBackCommandGet(const httpTool::ServerRequest& request, httpTool::ServerReply& reply)
{
    const Value body = jsonBody(request);
    // Formed for every path, so a record without a readable time fails whatever its path.
    const QString time = dataTool::timestampToText(requireText(body, "time"));
    const QString& path = request.path;

    if (isPath(path, u"/HeartBeat")) {
        showMessage(QStringLiteral("---------------接收设备心跳-----------------"));
        // Answered before logging: the terminal need not wait for the window.
        reply.sendNow();
        // The heartbeat's values are read as request parameters, unlike those of the other
        // branches, which come from the JSON body. The body is still needed here, because the time
        // check above applies to this path too.
        showMessage(QStringLiteral("设备序列号: ") + request.param(QStringLiteral("deviceKey")));
        showMessage(QStringLiteral("时间: ") + dataTool::timestampToText(request.param(QStringLiteral("time"))));
        showMessage(QStringLiteral("IP: ") + request.param(QStringLiteral("ip")));
        showMessage(QStringLiteral("人员数量: ") + request.param(QStringLiteral("personCount")));
        showMessage(QStringLiteral("人脸数量: ") + request.param(QStringLiteral("faceCount")));
        showMessage(QStringLiteral("设备版本: ") + request.param(QStringLiteral("version")));
        showMessage(QStringLiteral("\n"));
    } else if (isPath(path, u"/IdentifyCallBack")) {
        // Set first, so that the early returns further down still answer the terminal with it.
        // Only an exception replaces it.
        reply.setText(kIdentifyReply);
        showMessage(QStringLiteral("---------------有识别记录-----------------"));
        showMessage(QStringLiteral("设备序列号: ") + requireText(body, "deviceKey"));
        showMessage(QStringLiteral("识别时间: ") + time);
        const QString ip = requireText(body, "ip");
        showMessage(QStringLiteral("IP: ") + ip);
        showMessage(QStringLiteral("现场照路径: ") + requireText(body, "path"));
        const QString personId = requireText(body, "personId");
        showMessage(QStringLiteral("personId: ") + personId);
        showMessage(QStringLiteral("卡号: ") + requireText(body, "idcardNum"));
        showMessage(QStringLiteral("识别模式: ") + requireText(body, "model"));
        showMessage(QStringLiteral("活体: ") + requireText(body, "aliveType"));
        showMessage(QStringLiteral("比对结果: ") + requireText(body, "identifyType"));

        const QString base64 = requireText(body, "base64");
        // Numbered before the photo is decoded and the name looked up. If the lookup for record 7
        // takes long and record 8 finishes first, the labels of 7 are then dropped as older. Photo
        // and labels share the number, so they count as one record.
        const quint64 record = m_callbacks->nextRecord();
        // A record without a photo keeps the picture already shown instead of emptying the box.
        if (!base64.isEmpty())
            m_callbacks->show(photoView(dataTool::base64ToJpeg(base64)), record);

        // The two special ids get fixed names and need no lookup at the terminal.
        if (personId.compare(kStranger, Qt::CaseInsensitive) == 0) {
            m_callbacks->show(labelsView(kStranger, QStringLiteral("陌生人"), time), record);
        } else if (personId.compare(kIdCard, Qt::CaseInsensitive) == 0) {
            m_callbacks->show(labelsView(kIdCard, QStringLiteral("---"), time), record);
        } else {
            // Only the terminal the tool works with is asked for the name.
            const CallbackSnapshot fields = m_callbacks->snapshot();
            // The addresses are compared as text, so they must be written alike. A record from
            // another terminal ends here with the usual reply: its photo, if it had one, has
            // already been handed over, and the labels stay as they were.
            if (ip != fields.ip)
                return;
            // Waits for the terminal on this connection thread, not on the window's. The id is
            // encoded as UTF-8 with percent signs, so that "a&b" goes out as "a%26b" and does not
            // start a new parameter.
            const QString found = httpTool::deviceGet(
                QStringLiteral("/person/find?pass=") + fields.oldPass + QStringLiteral("&id=") +
                    QString::fromLatin1(personId.toUtf8().toPercentEncoding()),
                fields.ip);
            if (found.isEmpty()) {
                // The failure box (if any) is already on its way to the window; the terminal
                // still gets its answer.
                showMessage(QStringLiteral("人员查询无返回\n"));
                return;
            }
            const auto answer = dataTool::json::parse(found);
            if (!answer)
                throw Error("人员查询的返回不是 JSON");
            // An answer whose success is false leaves the labels unchanged and logs nothing; the
            // record itself still gets its reply.
            if (!dataTool::json::requireBool(*answer, "success"))
                return;
            // Only the first person in the answer is used, however many it holds.
            const Value person = firstElement(*answer, "data");
            // Uses the number taken before the lookup, not a new one; a new one would let a slow
            // lookup overwrite the labels of a later record.
            m_callbacks->show(labelsView(personId, dataTool::json::readText(person, "name"), time), record);
        }
    } else if (isPath(path, u"/ImgRegCallBack")) {
        // This record is only logged: it sets no reply text and changes nothing in the recognition
        // view.
        showMessage(QStringLiteral("---------------接收到采集记录-----------------"));
        showMessage(QStringLiteral("personId: ") + requireText(body, "personId"));
        showMessage(QStringLiteral("设备序列号: ") + requireText(body, "deviceKey"));
        showMessage(QStringLiteral("采集时间: ") + time);
        showMessage(QStringLiteral("新注册照地址: ") + requireText(body, "newImgPath"));
        showMessage(QStringLiteral("人脸ID: ") + requireText(body, "faceId"));
        showMessage(QStringLiteral("IP地址: ") + requireText(body, "ip"));
    } else if (isPath(path, u"/eventCallBack")) {
        // The event's own members sit one level down, while deviceKey, ip and time belong to the
        // outer body; the branches below read from both.
        const Value event = memberObject(body, "event");
        const qint64 type = requireInt(event, "eventType");
        // These five types share one log entry and one reply. Type 5 has its own branch, and
        // another number, 6 for instance, logs nothing and leaves the reply untouched.
        if (type == 1 || type == 2 || type == 3 || type == 4 || type == 100) {
            showMessage(QStringLiteral(
                "-----------------事件回调：1、火警2、门磁3、门磁闭合4、防拆100、自定义----------------"));
            showMessage(QStringLiteral("设备序列号: ") + requireText(body, "deviceKey"));
            showMessage(QStringLiteral("事件时间: ") + time);
            showMessage(QStringLiteral("设备IP: ") + requireText(body, "ip"));
            showMessage(QStringLiteral("输入事件 : 信号输入") + QString::number(requireInt(event, "signalSource")));
            // Reached only after the required members have been read, so an incomplete event does
            // not get this answer.
            reply.setText(kEventReceived);
        } else if (type == 5) {
            showMessage(QStringLiteral("-----------------5识别事件回调----------------"));
            const QString personId = requireText(event, "personId");
            showMessage(QStringLiteral("ID: ") + personId);
            showMessage(QStringLiteral("卡号: ") + requireText(event, "idcardNum"));
            showMessage(QStringLiteral("事件时间: ") + time);
            showMessage(QStringLiteral("识别结果: ") + QString::number(requireInt(event, "result")));
            showMessage(QStringLiteral("设备序列号: ") + requireText(body, "deviceKey"));
            showMessage(QStringLiteral("事件时间: ") + time);
            showMessage(QStringLiteral("设备IP: ") + requireText(body, "ip"));
            // The event's name is left out, so the label keeps the name shown before, while id and
            // time change. It takes a number of its own, so a recognition record numbered earlier
            // cannot put its labels back over these.
            m_callbacks->show(labelsView(personId, std::nullopt, time), m_callbacks->nextRecord());
            // Exact here, unlike the recognition record: a lower-case id is not a stranger.
            reply.setText(personId == kStranger ? kStrangerEventReply : kKnownEventReply);
        }
    } else if (isPath(path, u"/QRCodeCallback")) {
        // Logged only, with no reply text set; the code's content goes into the log as the
        // terminal sent it.
        showMessage(QStringLiteral("设备序列号: ") + requireText(body, "deviceKey"));
        showMessage(QStringLiteral("IP: ") + requireText(body, "ip"));
        showMessage(QStringLiteral("时间: ") + time);
        showMessage(QStringLiteral("二维码内容: ") + requireText(body, "QRdata"));
    }
}

// Serves three paths and answers others with 404. Each path has two variants chosen by the
// window's switches: one answers with a memo's text, the other without one. Unlike the receiver's
// handler it asks for no body up front; only the two branches that call jsonBody() need one.
void TForm1::heartWebServerCommandGet(const httpTool::ServerRequest& request, httpTool::ServerReply& reply)
{
    // Copied once for the whole request, so switches and memo texts belong together even if the
    // operator changes them meanwhile; the next request sees the change.
    const CallbackSnapshot fields = m_callbacks->snapshot();
    const QString& path = request.path;
    // Holds the request by reference, which is enough because the lambda is not used beyond this
    // call.
    const auto param = [&request](const char16_t* name) { return request.param(QString::fromUtf16(name)); };

    if (isPath(path, u"/HeartBeat")) {
        if (fields.startHeartBeat) {
            showMessage(QStringLiteral("-------------------安卓setDeviceHeartBeat---------------------------"));
            sendMemo(reply, fields.heartBeatMemo);
            showMessage(QStringLiteral("设备序列号:") + param(u"deviceKey"));
            showMessage(QStringLiteral("IP:") + param(u"ip"));
            showMessage(QStringLiteral("  人员数量: ") + param(u"personCount"));
            showMessage(QStringLiteral("  人脸数量: ") + param(u"faceCount"));
            showMessage(QStringLiteral("  设备版本: ") + param(u"version"));
            showMessage(QStringLiteral("\n"));
        } else {
            showMessage(QStringLiteral("-------------------海思setDeviceHeartBeat---------------------------"));
            // Sends the reply as it stands, before the time is formatted and the values are
            // logged.
            reply.sendNow();
            showMessage(QStringLiteral("设备序列号: ") + param(u"deviceKey"));
            showMessage(QStringLiteral("      时间: ") + dataTool::timestampToText(param(u"time")));
            showMessage(QStringLiteral("        IP: ") + param(u"ip"));
            showMessage(QStringLiteral("  人员数量: ") + param(u"personCount"));
            showMessage(QStringLiteral("  人脸数量: ") + param(u"faceCount"));
            showMessage(QStringLiteral("  设备版本: ") + param(u"version"));
            showMessage(QStringLiteral("\n"));
        }
    } else if (isPath(path, u"/setTaskInterfaceAddress")) {
        if (fields.startHeartBeat) {
            showMessage(QStringLiteral("------------------安卓 setTaskInterfaceAddress----------------------------"));
            // One compact line: the memo's line breaks and every blank go, also inside strings.
            QString task = fields.interfaceAddressMemo;
            // The memo's lines are joined by CR LF, so removing that pair joins them all. For
            // example, {"a": 1, then a line break, then "b": "x y"} becomes {"a":1,"b":"xy"}. Tabs
            // are not removed.
            task.remove(QStringLiteral("\r\n")).remove(u' ');
            sendMemo(reply, task);
            showMessage(QStringLiteral("设备序列号: ") + param(u"deviceKey"));
            showMessage(QStringLiteral("\n"));
        } else {
            showMessage(QStringLiteral("------------------海思 setTaskInterfaceAddress----------------------------"));
            // Chosen before the body is read, and the reply is not sent here. A missing or
            // unreadable body can therefore still end in the error answer.
            reply.setNoBody();
            const Value body = jsonBody(request);
            showMessage(QStringLiteral("设备序列号: ") + requireText(body, "deviceKey"));
            showMessage(QStringLiteral("\n"));
        }
    } else if (isPath(path, u"/setTaskProcessingResultsAddress")) {
        // Both switches are needed for the memo's answer. With goOn set but startHeartBeat off,
        // the request takes the other branch, which expects a JSON body.
        if (fields.goOn && fields.startHeartBeat) {
            showMessage(QStringLiteral("-----------------安卓  setTaskProcessingResultsAddress--------------------"));
            sendMemo(reply, fields.processingResultsAddressMemo);
            showMessage(QStringLiteral("设备序列号:") + param(u"deviceKey"));
            // Here the result and the task number come from the request's parameters; the other
            // branch reads the same names from the JSON body and fails when one is missing.
            showMessage(QStringLiteral("  处理结果: ") + param(u"result"));
            showMessage(QStringLiteral("  任务编号: ") + param(u"taskNo"));
            showMessage(QStringLiteral("\n"));
        } else {
            showMessage(QStringLiteral("-----------------海思  setTaskProcessingResultsAddress--------------------"));
            reply.setNoBody();
            const Value body = jsonBody(request);
            showMessage(QStringLiteral("设备序列号:") + requireText(body, "deviceKey"));
            showMessage(QStringLiteral("  处理结果: ") + requireText(body, "result"));
            showMessage(QStringLiteral("  任务编号: ") + requireText(body, "taskNo"));
            showMessage(QStringLiteral("\n"));
        }
    } else {
        // The answer names the path that was asked for, while the log line below gives only the
        // notice.
        reply.setStatus(404, QStringLiteral("Not Found"));
        reply.setText(QStringLiteral("找不到这个资源，请检查地址") + path);
        showMessage(QStringLiteral("找不到这个资源，请检查地址"));
    }
}

} // namespace faceTool
