#pragma once

// The callback receiver on port 8888: what the terminal pushes to the callback addresses
// (heartbeats, recognition records, registration photos, events, QR-code scans). Each request
// is handled on its connection thread by one handler per path; the terminal gets its answer
// first, and only then does what the window must show leave, as one log block per request,
// the recognition's photo and labels (through the RecognitionDisplay) and the person lookup's
// failure. Nothing here touches a widget.

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

#include "callbackTool/sighting.h"
#include "httpTool/server.h"
#include "sessionTool/logBlock.h"

namespace callbackTool {

class RecognitionDisplay;
class ReplyRules;
class SettingsSnapshot;
struct ReceiverSettings;

class CallbackReceiver : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kPort = sessionTool::kCallbackPort;

    CallbackReceiver(const SettingsSnapshot& settings, RecognitionDisplay& display,
                     QObject* parent = nullptr);
    ~CallbackReceiver() override; // stops the server first

    // Started and stopped by the window's buttons.
    httpTool::HttpServer& server() { return m_server; }
    // The port the window starts the server on: kPort. Tests give a free one instead, so that
    // they pass while the tool itself runs; it is no setting and is never saved.
    quint16 port() const { return m_port; }
    void setPortForTests(quint16 port) { m_port = port; }
    // Requests answered since the window opened (any thread).
    quint64 answered() const { return m_answered.load(std::memory_order_relaxed); }

    // Every exchange of the server and every person lookup, for the history: the bytes with
    // the request's kind, device serial and person as tags. Set before the server starts.
    void setObserver(httpTool::TraceObserver observer);

    // The operator's rules in front of the handlers (none: every request is handled). Set before
    // the server starts; the rules outlive the server.
    void setReplyRules(ReplyRules* rules) { m_rules = rules; }

    // Every request the server hands on (connection threads, several at once).
    void allCallBackCommandGet(const httpTool::ServerRequest& request, httpTool::ServerReply& reply);

signals:
    // Connection threads, once the reply is out: the request's entries, whole. A request that
    // logged nothing sends none.
    void logBlock(const sessionTool::LogBlockPtr& block);
    // Connection threads, once the reply is out: a terminal named by a heartbeat, record or task
    // request its handler completed. Made only while something is connected.
    void sighted(const callbackTool::Sighting& sighting);
    // The person lookup could not reach the terminal (its message box), after the reply.
    void lookupFailed(const QString& message);

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    struct Outcome;
    struct Exchange;
    using Route = void (CallbackReceiver::*)(Exchange&);

    // The request as the handlers take it, with no rule in front.
    void handle(const httpTool::ServerRequest& request, httpTool::ServerReply& reply);
    void heartBeat(Exchange& x);
    void identify(Exchange& x);
    void imageRegistration(Exchange& x);
    void event(Exchange& x);
    void qrCode(Exchange& x);
    // The person's name from the terminal the window works with; the labels keep what they
    // show when it cannot be had.
    void lookUp(Exchange& x, const QString& personId, const ReceiverSettings& settings);
    void deliver(Outcome& outcome);
    // The device list's sighting of the terminal, once the handler has completed.
    void sight(Exchange& x, sessionTool::LogKind kind, const QString& serial, const QString& pushedIp);

    const SettingsSnapshot& m_settings;
    RecognitionDisplay& m_display;
    quint16 m_port = kPort;
    std::atomic<quint64> m_answered{0};
    SightingListeners m_sightingListeners{QMetaMethod::fromSignal(&CallbackReceiver::sighted)};
    httpTool::TraceObserver m_lookupObserver;
    ReplyRules* m_rules = nullptr;
    httpTool::TraceObserver m_cutRow; // the history's row of a connection a rule cut
    httpTool::HttpServer m_server;    // last: it stops before what its handler uses goes
};

} // namespace callbackTool
