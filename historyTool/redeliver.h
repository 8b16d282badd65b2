#pragma once

// Pushes the terminal sent, passed on again to a server the operator names (their own): each
// row's request with the very body bytes it came with (passwords as they were, not masked), its
// headers as they came but for Host and the connection's own headers, one after another or
// keeping the spacing the rows' times had. Every redelivery becomes a row of its own, linked to
// the push it repeats. Nothing goes anywhere but the address the operator gave.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "historyTool/exchange.h"
#include "httpTool/client.h"
#include "httpTool/interrupt.h"

namespace historyTool {

// Where the operator points the redelivery: "http://host[:port][/base]" (port 80 when none).
// A row's path and query are appended to the base: "/base" + "/heartbeat?x=1".
struct RedeliveryTarget {
    QString host; // as in the URL, an IPv6 literal without its brackets
    quint16 port = 80;
    QString base; // "" or "/base", without a closing "/"
};
// std::nullopt, with the reason in `error`, for anything but such a URL (no query, fragment or
// user part).
std::optional<RedeliveryTarget> parseRedeliveryTarget(const QString& url, QString* error = nullptr);

// The request that repeats the push `x` at `target`: the method and headers as they came (a
// header's value after one blank), Host naming the target, Connection, Keep-Alive,
// Proxy-Connection, TE, Upgrade and the headers Connection names left out; the body the clear
// bytes, or `editedBody` with Content-Length set to its size. std::nullopt, with the reason,
// when the row's body is no longer kept.
std::optional<httpTool::Request> redeliveryRequest(const Exchange& x, const RedeliveryTarget& target,
                                                   const std::optional<QByteArray>& editedBody = std::nullopt,
                                                   QString* error = nullptr);

// One push sent again on the calling thread; the row it makes (direction Sent, origin
// kRedeliveryOrigin, related to `x`, the status and reply as they came back).
ExchangePtr redeliverOne(const Exchange& x, const RedeliveryTarget& target,
                         const std::optional<QByteArray>& editedBody = std::nullopt,
                         const httpTool::Limits& limits = {}, const httpTool::Interrupt* interrupt = nullptr);

struct RedeliveryRow {
    ExchangePtr original;
    std::optional<QByteArray> editedBody = std::nullopt;
};

// When each row starts, counted from the first row's start: all 0 one by one; else the rows'
// recorded times less the first's (never going back: a row older than the one before it goes at
// once after that one).
std::vector<std::chrono::milliseconds> redeliveryOffsets(const std::vector<RedeliveryRow>& rows,
                                                         bool keepSpacing);

// A redelivery run on a thread of its own.
class Redelivery {
public:
    using RowSink = std::function<void(ExchangePtr)>; // each new row, on the run's thread
    // Waits until `offset` after the first row started; false when cancelled meanwhile. The
    // default one waits on the steady clock; tests put their own clock here.
    using Wait = std::function<bool(std::chrono::milliseconds offset)>;

    Redelivery(RedeliveryTarget target, std::vector<RedeliveryRow> rows, bool keepSpacing, RowSink sink,
               std::function<void()> finished = {});
    ~Redelivery(); // cancels and joins
    Redelivery(const Redelivery&) = delete;
    Redelivery& operator=(const Redelivery&) = delete;

    void setWait(Wait wait);                        // before start()
    void setLimits(const httpTool::Limits& limits); // before start()
    void start();
    // At once: the request under way is cut off (its row says so), no further row is sent.
    void cancel();
    bool cancelled() const { return m_interrupt.raised(); }
    void join();

private:
    void run();
    bool waitSteady(std::chrono::milliseconds offset);

    RedeliveryTarget m_target;
    std::vector<RedeliveryRow> m_rows;
    bool m_keepSpacing = false;
    RowSink m_sink;
    std::function<void()> m_finished;
    Wait m_wait;
    httpTool::Limits m_limits;
    httpTool::Interrupt m_interrupt;
    std::mutex m_mutex;
    std::condition_variable m_cancelled;
    std::chrono::steady_clock::time_point m_first;
    std::thread m_thread;
};

} // namespace historyTool
