#pragma once

// Where exchanges enter the history, from any thread (the client's worker, the servers'
// connection threads): each is turned into a row (passwords masked) and queued; a thread of the
// recorder's own, below the window's priority, writes large bodies to the session folder, and
// the window thread takes the rows in batches. The queue is bounded: under a flood what does
// not fit is dropped and counted, so that no connection thread ever waits for the window or
// for the disk.

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "historyTool/exchange.h"
#include "httpTool/trace.h"

namespace sessionTool {
class SessionFolder;
}

namespace historyTool {

struct Bounds {
    qsizetype maxRows = 20'000;                 // rows the history keeps
    qint64 maxBytes = 128LL * 1024 * 1024;      // memory its rows take, bodies included
    qsizetype spillAbove = 64 * 1024;           // larger bodies go to the session folder
    qsizetype maxQueued = 10'000;               // rows waiting for the window thread
    qint64 maxQueuedBytes = 64LL * 1024 * 1024; // and their memory
};

class Recorder {
public:
    // `folder` null: large bodies stay in memory too.
    explicit Recorder(std::shared_ptr<sessionTool::SessionFolder> folder, Bounds bounds = {});
    ~Recorder();

    const Bounds& bounds() const { return m_bounds; }
    void setBounds(const Bounds& bounds); // before any exchange

    // Any thread: one exchange. Never waits for the window thread.
    void take(httpTool::ExchangeTrace&& trace);
    // Any thread: a row made elsewhere (a redelivery's), queued as take() queues its rows.
    void put(ExchangePtr x);
    // An observer for httpTool that hands everything to take().
    httpTool::TraceObserver observer();

    // Called (under the queue's lock, so keep it short: post an event) when the queue goes from
    // empty to not empty.
    void setWake(std::function<void()> wake);

    // Window thread: what has been queued since the last call, in order.
    std::vector<ExchangePtr> drain();
    // Until the writer thread has handed on everything taken so far; false when `limit` passed
    // first. For tests and benchmarks.
    bool waitUntilWritten(std::chrono::milliseconds limit);
    // Exchanges dropped because the queue was full.
    quint64 dropped() const { return m_dropped.load(); }

    // Removes a body's file (its row left the history): on the writer thread, so that the
    // window thread never waits for the disk.
    void forget(const Body& body);
    // A body's bytes, read back from its file when it was spilled; `gone` set when the file is
    // no longer there (removed under the session folder's cap).
    static QByteArray bodyBytes(const Body& body, bool* gone = nullptr);

    // The row an exchange makes (passwords masked, nothing spilled); for tests.
    static ExchangePtr toExchange(httpTool::ExchangeTrace&& trace);

private:
    void spill(Body& body, const char* part);
    void write();      // the writer thread
    bool full() const; // under m_mutex

    const std::shared_ptr<sessionTool::SessionFolder> m_folder;
    Bounds m_bounds;
    std::atomic<quint64> m_files{0};
    std::atomic<quint64> m_dropped{0};

    mutable std::mutex m_mutex;
    std::deque<ExchangePtr> m_toWrite; // for the writer thread (with a session folder)
    std::vector<Body> m_toForget;      // files for the writer thread to remove
    std::deque<ExchangePtr> m_queue;   // for the window thread
    qint64 m_queuedBytes = 0;          // of both
    std::function<void()> m_wake;
    std::condition_variable m_work;
    std::condition_variable m_written;
    bool m_writing = false;
    bool m_stopping = false;
    std::thread m_writer; // last: it starts once everything it uses is there
};

} // namespace historyTool
