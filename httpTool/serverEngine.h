#pragma once

// Internal to httpTool: the engine behind HttpServer (serverEngine.cpp): its listeners, the
// connection threads and what they are given to serve, start and stop.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "httpTool/bodyBudget.h"
#include "httpTool/interrupt.h"
#include "httpTool/server.h"
#include "httpTool/socket.h"

namespace httpTool::detail {

class Connection;
class Listener;

class Engine {
    struct Worker; // a connection thread and what it is given to do
    static constexpr std::chrono::seconds kIdleTime{5};
    // At the connection limit, how many connections with unread bytes are passed over at most
    // in looking for one to cut, and how soon they are looked at again.
    static constexpr int kPassOverAtMost = 64;
    static constexpr std::chrono::milliseconds kUnreadRetry{20};

public:
    using Limits = HttpServer::Limits;

    explicit Engine(Handler handler);
    ~Engine();

    void setLimits(const Limits& limits)
    {
        {
            std::lock_guard lock(m_mutex);
            m_limits = limits;
            m_roomFreed.notify_all(); // a higher connection limit
        }
        m_budget.setCapacity(limits.bodyBudget);
    }

    void setHandledMethods(QStringList methods)
    {
        for (QString& method : methods)
            method = method.toUpper();
        std::lock_guard lock(m_mutex);
        m_methods = std::move(methods);
    }

    void setObserver(TraceObserver observer)
    {
        auto shared = observer ? std::make_shared<const TraceObserver>(std::move(observer)) : nullptr;
        std::lock_guard lock(m_mutex);
        m_observer = std::move(shared);
    }

    std::unique_ptr<Connection> newConnection();
    // Listener thread: a place for one more connection, waiting while the connection limit
    // is reached (meanwhile cutting the connection that has waited longest for its head, once
    // it may be cut); false once the server stops. adopt() takes the place; a listener that
    // ends without using it gives it back.
    bool claimPlace();
    void unclaimPlace();
    void adopt(std::unique_ptr<Connection> connection); // listener thread
    // Connection thread: its request's head is whole, and from now on it is never cut to make
    // room. False when it has been cut already.
    bool headComplete(Connection& connection);

    bool start(quint16 port, const QString& address);
    bool start(quint16 port);
    HttpServer::StartError startError() const; // of the last start() that failed
    QString startErrorText() const;
    void stop();
    bool listening() const { return m_listening.load(); }
    int niceness() const;
    bool waitForIdle(std::chrono::milliseconds limit);
    HttpServer::Load load() const;

private:
    using error_code = boost::system::error_code;
    bool failedStart(const error_code& ec); // false, with ec kept for startError()
    void serveConnections(Worker* worker);  // a connection thread
    // Under the lock; `evicted`: the connection was cut to make room.
    void connectionEnded(bool evicted);
    // Under the lock, before the connection goes: whether it was cut to make room.
    bool forgetHead(Connection& connection);
    // Under the lock, at the connection limit: cuts the connection that has waited longest for
    // its head when a waiting listener needs its place and that connection may be cut; when
    // it may be cut only later, that time, else Clock::time_point::max().
    Clock::time_point makeRoom();
    void retire(Worker* worker);
    static void reap(std::list<std::unique_ptr<Worker>>& ended);
    void closeConnections();
    void openDoors();  // the listeners may claim places
    void closeDoors(); // they may not; a listener waiting for one ends

    const Handler m_handler;
    Interrupt m_interrupt;
    std::mutex m_lifecycle; // start() and stop() one at a time
    std::atomic<bool> m_listening{false};
    std::vector<std::unique_ptr<Listener>> m_listeners;
    BodyBudget m_budget{Limits{}.bodyBudget};

    mutable std::mutex m_mutex; // guards everything below
    Limits m_limits;
    QStringList m_methods;
    error_code m_startError;
    std::shared_ptr<const TraceObserver> m_observer;
    std::list<std::unique_ptr<Worker>> m_workers;  // every thread not yet ended
    std::vector<Worker*> m_idle;                   // threads waiting for a connection
    std::list<std::unique_ptr<Worker>> m_finished; // ended, not yet joined
    std::list<Connection*> m_headless;             // accepted, head not yet whole, oldest first
    int m_claimsWaiting = 0;                       // listeners waiting at the connection limit
    int m_evicting = 0;                            // cut to make room, not yet ended
    std::uint64_t m_evicted = 0;                   // cut to make room, all told
    int m_busy = 0;                                // connections handed over and not yet done
    int m_claimed = 0;                             // places claimed by listeners, not yet taken
    bool m_accepting = false;                      // listeners may claim places
    bool m_stopping = false;
    std::condition_variable m_allFinished;
    std::condition_variable m_roomFreed; // m_busy + m_claimed fell below the limit, or the doors closed
};

} // namespace httpTool::detail
