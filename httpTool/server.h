#pragma once

// The engine behind the tool's two local HTTP servers (callbacks on 8888, heartbeat and
// tasks on 9999). It listens on every local address, serves each connection on a thread
// of its own, hands one decoded request to the handler and writes the handler's reply in
// the fixed form the terminal expects, then closes the connection.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "httpTool/interrupt.h"
#include "httpTool/trace.h"

namespace httpTool {

struct ServerRequest {
    QString method;                        // first word of the request line, upper-cased
    QString path;                          // request target without query, percent-decoded (UTF-8)
    QString query;                         // raw text after '?'
    QList<QPair<QString, QString>> params; // form body pairs (form content type only), then query pairs
    QByteArray body;                       // raw body bytes, chunked coding removed
    QString peerAddress;
    // Raised when the server stops: a handler's own requests watch it (perform()), so that
    // stop() never waits out their time limits.
    const Interrupt* interrupt = nullptr;

    // First entry whose name equals `name` regardless of case; "" when there is none.
    QString param(const QString& name) const;
    QString bodyText() const; // body decoded as UTF-8
};

namespace detail {
struct ReplyAccess;
}

class ServerReply {
public:
    // A reply not tied to a connection (for running a handler directly): sendNow() only
    // marks it sent.
    ServerReply();

    void setStatus(int code, QString reason); // default 200 "OK"
    void setText(const QString& text);        // body in UTF-8, sent with Content-Length
    void setNoBody();                         // status line and headers only
    // Written verbatim in place of the formatted reply (the caller supplies status line,
    // headers and body, possibly cut short); the connection is closed after it.
    void setRaw(const QByteArray& bytes);
    // Neither setText nor setNoBody: the default body
    // "<HTML><BODY><B>" code " " reason "</B></BODY></HTML>" CR LF, without Content-Length.

    // Writes the reply at once, for paths that answer before they log, and ends the stream
    // (the reply is the only one on the connection). Changes made afterwards are ignored and the
    // engine does not send a second reply.
    void sendNow();
    bool sent() const;

    // Work that must not delay the peer's answer (handing what was received to the window):
    // run on the connection thread once the reply has been written and its stream ended, also
    // after a failure reply or a write that failed, before the connection is closed. A second
    // call replaces the first. Not tied to a connection, runAfterReply() runs it.
    void afterReply(std::function<void()> work);
    void runAfterReply();

    // What the handler knows about the request (its kind, the device's serial, the person),
    // handed to the server's observer with the exchange; also after the reply is out.
    void addTag(const QString& name, const QString& value) { m_tags.append({name, value}); }
    const QList<QPair<QString, QString>>& tags() const { return m_tags; }

    int statusCode() const;
    QString reasonPhrase() const;
    bool hasText() const;
    QString text() const;
    bool noBody() const;

private:
    friend struct detail::ReplyAccess;

    int m_code = 200;
    QString m_reason = QStringLiteral("OK");
    QString m_text;
    bool m_hasText = false;
    bool m_noBody = false;
    QByteArray m_raw;
    bool m_hasRaw = false;
    bool m_sent = false;
    bool m_headOnly = false;                        // HEAD: headers without body
    std::function<void(const QByteArray&)> m_write; // empty when not tied to a connection
    std::function<void()> m_afterReply;
    QList<QPair<QString, QString>> m_tags;
};

using Handler = std::function<void(const ServerRequest&, ServerReply&)>;

class HttpServer {
public:
    struct Limits {
        std::chrono::milliseconds idleRead{
            std::chrono::seconds(60)}; // longest wait for the peer's next bytes
        std::size_t headerLimit{64 * 1024};
        std::uint64_t bodyLimit{32ull * 1024 * 1024}; // Base64 photos of several MiB must pass
        // After a 413 the rest of the refused body is read and dropped, up to its announced
        // length, for at most this long in all and this long without progress, so that a peer
        // still sending reads the 413 instead of a reset.
        std::chrono::milliseconds refusedLinger{std::chrono::seconds(30)};
        std::chrono::milliseconds refusedLingerIdle{std::chrono::seconds(5)};
        // How much lower than the rest of the program (nice 0) the listening and connection
        // threads run (the nice value they take at start): under a flood the window goes first.
        int connectionNiceness = 0;
        // Longest time from accepting a connection to having its request's head (request line
        // and headers) whole, however the peer spreads it out: the idle limit starts again with
        // every byte, this one does not. Past it the connection is closed without a reply. A
        // terminal sends its head at once; a peer that holds a connection with a few bytes now
        // and then holds it no longer than this.
        std::chrono::milliseconds headRead{std::chrono::seconds(10)};
        // At most this many connections are served at once (a handler's work after its reply
        // included). Sized for several hundred terminals pushing at once. Past it the next peer
        // takes the place of the connection that has waited longest without a whole head, once
        // that one has had headGrace to send it; when none has, the server accepts no more
        // until one ends, and further peers wait in the listen queue. A connection whose head
        // has come (its body being read, its handler running) is never cut to make room.
        int connectionLimit = 512;
        // How long a new connection has to send its head before it may be cut to make room
        // (a terminal's head arrives within milliseconds of its connection, also when the
        // server is busy and has not read it yet).
        std::chrono::milliseconds headGrace{500};
        // Bytes of request bodies held in memory across all connections, each from its header
        // until its connection ends: past it, a body of kSmallBody or more is not read on until
        // room frees (one announced with its length reserves all of it first, one sent in
        // chunks a MiB at a time). A body larger than the budget still passes once it is alone.
        std::uint64_t bodyBudget{64ull * 1024 * 1024};
    };
    // Bodies smaller than this never wait for the budget: heartbeats and records pass a flood
    // of large bodies.
    static constexpr std::uint64_t kSmallBody = 64 * 1024;

    // What a server holds at one moment, for tests and benchmarks.
    struct Load {
        int connections = 0;         // accepted and not yet ended
        int withoutHead = 0;         // of those, still waiting for their request's whole head
        std::uint64_t evicted = 0;   // connections cut to make room for new ones, all told
        std::uint64_t bodyBytes = 0; // reserved in the body budget
        int waitingForRoom = 0;      // connections waiting for room in the body budget
    };

    // The handler runs on the connection threads, several at once. It must not wait for
    // the thread that calls stop() (the window thread), nor call stop() itself: stop()
    // waits for every running handler.
    explicit HttpServer(Handler handler);
    ~HttpServer(); // stop()

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on IPv4 any and, where the system has IPv6, on IPv6 any (v6-only), with the
    // longest queue of waiting connections the system allows. False, with nothing left open,
    // when the port cannot be taken; false and no change when already listening.
    bool start(quint16 port);
    // Listens on this one address only (an IPv4 or IPv6 literal), likewise. False, with
    // nothing left open, when the address is not a literal or the port cannot be taken
    // there; false and no change when already listening.
    bool start(quint16 port, const QString& address);

    // Why the last start() that failed failed; None when none has failed.
    enum class StartError { None, PortInUse, Permission, Other };
    StartError startError() const;
    QString startErrorText() const; // the system's own words for it

    // Closes the listeners, raises the requests' Interrupt, cuts every open connection and
    // waits for all connection threads. A handler that is running is allowed to finish; its
    // reply is not sent.
    void stop();

    bool listening() const;

    // Until no connection is open any more (its handler's work after the reply included);
    // false when `limit` passed first. For tests and benchmarks that must know a request's
    // handling has ended, since the peer has its reply before it does.
    bool waitForIdle(std::chrono::milliseconds limit);

    // Applies to connections accepted afterwards (niceness: from the next start; the connection
    // limit and the body budget: at once).
    void setLimits(Limits limits);
    Load load() const;

    // Methods, besides HEAD, GET and POST, that reach the handler instead of the engine's
    // own empty 200 (compared upper-case, e.g. {"PUT"}). Default: none.
    void setHandledMethods(QStringList methods);

    // Every exchange from now on, as received and as answered (the engine's own refusals
    // too), handed to `observer` on its connection thread once the reply is out. None: nothing
    // is copied.
    void setObserver(TraceObserver observer);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace httpTool
