#pragma once

// The heartbeat and task server on port 9999: the terminal's heartbeats, its requests for a
// task and its reports of a task's result, answered with the operator's memo texts while the
// window's two switches allow it. Each request is handled on its connection thread by one
// handler per path; once the reply is out its entries leave as one log block. Nothing here
// touches a widget.

#include <QObject>

#include <atomic>
#include <memory>

#include "callbackTool/sighting.h"
#include "httpTool/server.h"
#include "sessionTool/logBlock.h"

namespace callbackTool {

class ReplyRules;
class SettingsSnapshot;

class HeartbeatServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kPort = sessionTool::kHeartbeatPort;

    explicit HeartbeatServer(const SettingsSnapshot& settings, QObject* parent = nullptr);
    ~HeartbeatServer() override; // stops the server first

    httpTool::HttpServer& server() { return m_server; }
    // The port the window starts the server on: kPort. Tests give a free one instead, so that
    // they pass while the tool itself runs; it is no setting and is never saved.
    quint16 port() const { return m_port; }
    // Every exchange of the server, for the history, with the request's kind, device serial
    // and task number as tags. Set before the server starts.
    void setObserver(httpTool::TraceObserver observer);
    void setPortForTests(quint16 port) { m_port = port; }
    // Requests answered since the window opened (any thread).
    quint64 answered() const { return m_answered.load(std::memory_order_relaxed); }

    // The operator's rules in front of the handlers (none: every request is handled). Set before
    // the server starts; the rules outlive the server.
    void setReplyRules(ReplyRules* rules) { m_rules = rules; }

    // Every request the server hands on (connection threads, several at once).
    void heartWebServerCommandGet(const httpTool::ServerRequest& request, httpTool::ServerReply& reply);

signals:
    // Connection threads, once the reply is out: the request's entries, whole.
    void logBlock(const sessionTool::LogBlockPtr& block);
    // Connection threads, once the reply is out: a terminal named by a heartbeat, record or task
    // request its handler completed. Made only while something is connected.
    void sighted(const callbackTool::Sighting& sighting);

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    struct Exchange;
    using Route = void (HeartbeatServer::*)(Exchange&);

    // The request as the handlers take it, with no rule in front.
    void handle(const httpTool::ServerRequest& request, httpTool::ServerReply& reply);
    void heartBeat(Exchange& x);
    void taskRequest(Exchange& x);
    void taskResult(Exchange& x);
    // The device list's sighting of the terminal, once the handler has completed.
    void sight(Exchange& x, sessionTool::LogKind kind, const QString& serial, const QString& pushedIp);

    const SettingsSnapshot& m_settings;
    quint16 m_port = kPort;
    std::atomic<quint64> m_answered{0};
    SightingListeners m_sightingListeners{QMetaMethod::fromSignal(&HeartbeatServer::sighted)};
    bool m_observed = false; // tags are only worth making for an observer
    ReplyRules* m_rules = nullptr;
    httpTool::TraceObserver m_cutRow; // the history's row of a connection a rule cut
    httpTool::HttpServer m_server;    // last: it stops before what its handler uses goes
};

} // namespace callbackTool
