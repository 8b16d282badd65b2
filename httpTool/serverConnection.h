#pragma once

// Internal to httpTool: one accepted connection of the server engine (serverConnection.cpp).

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
// GCC's sanitizer builds see a boost::optional in Beast's Content-Length parsing as
// maybe uninitialised; it is not, and the warning would stop the -Werror build.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#pragma GCC diagnostic pop

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "httpTool/bodyBudget.h"
#include "httpTool/interrupt.h"
#include "httpTool/server.h"
#include "httpTool/socket.h"

namespace httpTool::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using beast::error_code;
using Limits = HttpServer::Limits;
using Parser = http::request_parser<http::string_body>;

class Engine;

// Reads start small (most requests are a few hundred bytes, and a large first buffer costs
// each connection thread fresh heap pages) and grow with what arrives, up to kReadChunk.
constexpr std::size_t kFirstRead = 512;
constexpr std::size_t kReadChunk = 64 * 1024;
// A body sent in chunks, its length unknown, reserves room in the body budget a step at a time.
constexpr std::uint64_t kBudgetStep = 1024 * 1024;
// How long, and how much, input still unread at the end (the rest of a refused request)
// is read and dropped before the socket is closed; see closeGracefully(). A body refused
// for its size gets the longer linger of the limits instead.
constexpr std::chrono::milliseconds kDrainTime{1000};
constexpr std::uint64_t kDrainBytes = 4 * 1024 * 1024;

// What is still read and dropped after the reply: at most `bytes`, for at most `total` in
// all and `idle` without progress. Nothing when the request was read whole and nothing
// more has come (`always` false).
struct Linger {
    std::chrono::milliseconds total{kDrainTime};
    std::chrono::milliseconds idle{kDrainTime};
    std::uint64_t bytes = kDrainBytes;
    bool always = false;
};

// One accepted connection, served on a thread of its own with blocking-style steps on a
// non-blocking socket: every wait is bounded by the idle limit (and, until the request's head
// is whole, by the head's deadline), so a silent or trickling peer is cut off, and stop() or
// a new connection taking its place cuts the connection from outside by shutting the socket
// down, which ends any wait at once.
class Connection {
public:
    Connection(Engine& engine, const Handler& handler, const Interrupt* interrupt, BodyBudget* budget)
        : m_engine(engine), m_handler(handler), m_interrupt(interrupt), m_budget(budget)
    {
    }
    ~Connection() { m_budget->release(m_share); }

    // Before run().
    void setLimits(const Limits& limits) { m_limits = limits; }
    void setHandledMethods(const QStringList& methods) { m_methods = methods; }
    void setObserver(std::shared_ptr<const TraceObserver> observer) { m_observer = std::move(observer); }
    void adopt(detail::Socket socket, const QString& peer)
    {
        m_socket = std::move(socket);
        m_peer = peer;
        m_accepted = detail::Clock::now();
    }
    detail::Clock::time_point accepted() const { return m_accepted; }

    // The engine's, under its lock: the connection's place among those still waiting for
    // their head, and whether it was cut to make room.
    struct HeadEntry {
        std::list<Connection*>::iterator place;
        bool listed = false;
        bool evicted = false;
    };
    HeadEntry headEntry;

    // Any thread.
    void cancel()
    {
        std::lock_guard lock(m_socketMutex);
        m_cancelled.store(true);
        if (m_socket.isOpen())
            m_socket.shutdownBoth();
    }

    // Any thread: bytes have come that the connection thread has not read yet.
    bool hasUnreadInput()
    {
        std::lock_guard lock(m_socketMutex);
        return m_socket.isOpen() && m_socket.available() > 0;
    }

    void run(); // the connection thread

private:
    enum class ReadResult { Complete, Closed, HeadTooSlow, BadRequest, HeaderTooLarge, BodyTooLarge };

    ReadResult readRequest(Parser& parser);
    bool makeRoomForBody(const Parser& parser);
    bool write(const char* data, std::size_t size);
    bool write(const QByteArray& bytes)
    {
        return write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    bool writeTraced(const QByteArray& bytes)
    {
        traceReply(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        return write(bytes);
    }
    // The reply is whole: the peer gets its end of stream now (the end of a body sent without
    // Content-Length), not only once the connection is closed after the handler's remaining work.
    void endReply();
    Linger serve(); // how to end the connection once the reply is out
    void closeGracefully(const Linger& linger);
    // The history's copy of the exchange (only with an observer).
    void traceReply(const char* data, std::size_t size);
    void traceUnreadHead();
    void deliverTrace();

    Engine& m_engine;
    const Handler& m_handler;
    const Interrupt* const m_interrupt;
    BodyBudget* const m_budget;
    BodyBudget::Share m_share; // of the budget, held until the connection ends
    Limits m_limits;
    QStringList m_methods;
    std::shared_ptr<const TraceObserver> m_observer;
    std::optional<ExchangeTrace> m_trace;
    detail::Clock::time_point m_started;
    detail::Clock::time_point m_accepted;
    QString m_peer;
    std::mutex m_socketMutex; // cancel() against the final close
    detail::Socket m_socket;
    beast::flat_buffer m_buffer;
    std::atomic<bool> m_cancelled{false};
    bool m_writeEnded = false;
};

} // namespace httpTool::detail
