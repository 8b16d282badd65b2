#pragma once

// Steps the two servers' handlers share.

#include <QString>

#include <stdexcept>

#include "callbackTool/sighting.h"
#include "dataTool/json.h"
#include "httpTool/server.h"
#include "sessionTool/kindTable.h"

namespace callbackTool {

// The whole body as JSON; a missing or unreadable body ends the request (status 500).
dataTool::json::Value jsonBody(const httpTool::ServerRequest& request);

// The servers' limits: the engine's, with the servers' threads below the window, so that a
// flood does not make the window late.
httpTool::HttpServer::Limits receiverLimits();

// A memo's text as the reply, sent now; an emptied memo leaves the default body.
void sendMemo(httpTool::ServerReply& reply, const QString& text);

// A member of the request: a form or query parameter, else a member of a JSON body; "" when
// there is none.
QString requestMember(const httpTool::ServerRequest& request, const char* name);

// The terminal seen through a push its handler completed: the serial and the pushed `ip` as the
// handler read them; a heartbeat's counts and version from its parameters.
Sighting sightingOf(const httpTool::ServerRequest& request, sessionTool::LogKind kind, QString serial,
                    QString pushedIp);

// The server is stopping: a handler's own request was cut off. Nothing more is logged and
// nothing reaches the peer, whose connection is closed.
struct ServerStopping : std::runtime_error {
    ServerStopping() : std::runtime_error("server stopping") {}
};

} // namespace callbackTool
