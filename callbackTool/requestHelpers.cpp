/*
 * Takes from a received request what a handler needs: its JSON body, one named member, or a
 * Sighting built from its parameters. jsonBody throws on an empty or unparsable body, while
 * requestMember answers the same cases with "", so the choice between them depends on whether the
 * body is mandatory.
 */
#include "callbackTool/requestHelpers.h"

#include <string_view>

namespace callbackTool {

dataTool::json::Value jsonBody(const httpTool::ServerRequest& request)
{
    if (request.body.isEmpty())
        throw dataTool::json::Error("请求没有正文");
    auto value = dataTool::json::parseUtf8(
        std::string_view(request.body.constData(), std::size_t(request.body.size())));
    if (!value)
        throw dataTool::json::Error("请求正文不是 JSON");
    return std::move(*value);
}

httpTool::HttpServer::Limits receiverLimits()
{
    httpTool::HttpServer::Limits limits;
    // Lowest priority: the window must paint and answer input on time under a 64-sender
    // flood (at 5 or 10 it fell 60-230 ms behind); the servers still take the idle cores,
    // which on a bench machine is nearly all of them.
    limits.connectionNiceness = 19;
    return limits;
}

void sendMemo(httpTool::ServerReply& reply, const QString& text)
{
    if (!text.isEmpty())
        reply.setText(text);
    reply.sendNow();
}

QString requestMember(const httpTool::ServerRequest& request, const char* name)
{
    const QString key = QString::fromLatin1(name);
    QString value = request.param(key);
    if (!value.isEmpty())
        return value;
    // Also reached when the parameter was sent but empty, so a body member can still supply the
    // value. An unparsable or non-object body falls through to "".
    const auto body = dataTool::json::parse(request.bodyText());
    if (body && body->is_object() && body->contains(name))
        return dataTool::json::readText(*body, name);
    return QString();
}

Sighting sightingOf(const httpTool::ServerRequest& request, sessionTool::LogKind kind, QString serial,
                    QString pushedIp)
{
    Sighting s;
    s.serial = std::move(serial);
    s.address = request.peerAddress;
    s.kind = sessionTool::kindName(kind);
    s.heartbeat = kind == sessionTool::LogKind::Heartbeat;
    s.pushedIp = std::move(pushedIp);
    if (s.heartbeat) {
        // nullopt marks an absent or non-numeric count, which keeps it apart from a sent "0".
        const auto count = [&request](const QString& name) -> std::optional<qint64> {
            bool ok = false;
            const qint64 n = request.param(name).toLongLong(&ok);
            return ok ? std::optional<qint64>(n) : std::nullopt;
        };
        s.personCount = count(QStringLiteral("personCount"));
        s.faceCount = count(QStringLiteral("faceCount"));
        s.version = request.param(QStringLiteral("version"));
    }
    // The steady reading suits measuring elapsed time, as setting the system clock does not move
    // it; wallTime is the readable date.
    s.at = std::chrono::steady_clock::now();
    s.wallTime = QDateTime::currentDateTime();
    return s;
}

} // namespace callbackTool
