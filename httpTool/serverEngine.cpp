#include "httpTool/serverEngine.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <utility>

#include "httpTool/serverConnection.h"
#include "httpTool/serverListener.h"
#include "platformTool/platform.h"

namespace httpTool::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A joinable thread with a small stack of its own. A connection thread needs little stack,
// and small stacks stay in the C library's cache of thread stacks: with the default size
// (often 8 MiB) a flood of short connections overflows that cache, so that every thread
// maps, faults in and unmaps a fresh stack.
class ConnectionThread {
public:
    static constexpr std::size_t kStackSize = 512 * 1024;

    ConnectionThread() = default;
    // Throws std::system_error when no thread can be started.
    explicit ConnectionThread(std::function<void()> body)
        : m_id(platformTool::startThread(kStackSize, std::move(body))), m_joinable(true)
    {
    }
    ConnectionThread(ConnectionThread&& other) noexcept
        : m_id(other.m_id), m_joinable(std::exchange(other.m_joinable, false))
    {
    }
    ConnectionThread& operator=(ConnectionThread&& other) noexcept
    {
        if (m_joinable)
            std::terminate(); // as std::thread: a running thread is never abandoned
        m_id = other.m_id;
        m_joinable = std::exchange(other.m_joinable, false);
        return *this;
    }
    ~ConnectionThread()
    {
        if (m_joinable)
            std::terminate();
    }

    bool joinable() const { return m_joinable; }
    void join()
    {
        platformTool::joinThread(m_id);
        m_joinable = false;
    }

private:
    platformTool::ThreadHandle m_id{};
    bool m_joinable = false;
};

} // namespace

// A connection thread and what it is given to do.
struct Engine::Worker {
    ConnectionThread thread;
    std::list<std::unique_ptr<Worker>>::iterator position;
    std::unique_ptr<Connection> next; // handed over, not yet taken
    Connection* current = nullptr;    // being served
    std::condition_variable wake;
    bool threadStored = false;
    bool ended = false;
};

Engine::Engine(Handler handler) : m_handler(std::move(handler))
{
    // The body budget counts a body once; its copies (the request, the history's, a parse)
    // must not then linger in the C library's heaps, one per connection thread, after they
    // are freed: under a flood of 30 MiB bodies they took the process past 750 MB.
    platformTool::returnLargeBlocksAtOnce();
}

Engine::~Engine() = default;

std::unique_ptr<Connection> Engine::newConnection()
{
    return std::make_unique<Connection>(*this, m_handler, &m_interrupt, &m_budget);
}

// At the limit a connection still without its head gives way to the peer waiting: peers that
// only hold connections, silent or a byte now and then, can no longer keep terminals out.
// When every connection has its head, the listening socket is left alone: further peers wait
// in its queue, which the system keeps long, and are answered as usual once a connection has
// ended. Refusing them instead (a 503) would change what terminals have always been answered.
bool Engine::claimPlace()
{
    std::unique_lock lock(m_mutex);
    ++m_claimsWaiting;
    for (;;) {
        if (!m_accepting || m_busy + m_claimed < std::max(1, m_limits.connectionLimit))
            break;
        const Clock::time_point next = makeRoom();
        if (next == Clock::time_point::max())
            m_roomFreed.wait(lock);
        else
            m_roomFreed.wait_until(lock, next);
    }
    --m_claimsWaiting;
    if (!m_accepting)
        return false;
    ++m_claimed;
    return true;
}

// One connection cut for each listener waiting, the oldest first: a place is freed once the
// cut connection's thread has ended, which the wait at once makes it do. A connection with
// bytes come and not yet read is passed over: its head may be whole, and the wait is the busy
// server's, not its peer's.
Clock::time_point Engine::makeRoom()
{
    if (m_evicting >= m_claimsWaiting)
        return Clock::time_point::max();
    const Clock::time_point now = Clock::now();
    int passedOver = 0;
    for (auto it = m_headless.begin(); it != m_headless.end(); ++it) {
        Connection* connection = *it;
        const Clock::time_point evictable = connection->accepted() + m_limits.headGrace;
        if (now < evictable)
            return evictable; // and so are all after it, accepted later
        if (connection->hasUnreadInput()) {
            // Asked again shortly: their threads read it meanwhile, and nothing tells.
            if (++passedOver == kPassOverAtMost)
                return now + kUnreadRetry;
            continue;
        }
        m_headless.erase(it);
        connection->headEntry.listed = false;
        connection->headEntry.evicted = true;
        ++m_evicting;
        ++m_evicted;
        connection->cancel();
        return Clock::time_point::max();
    }
    return passedOver > 0 ? now + kUnreadRetry : Clock::time_point::max();
}

bool Engine::headComplete(Connection& connection)
{
    std::lock_guard lock(m_mutex);
    Connection::HeadEntry& entry = connection.headEntry;
    if (entry.evicted)
        return false;
    if (entry.listed) {
        m_headless.erase(entry.place);
        entry.listed = false;
    }
    return true;
}

// Under the lock.
bool Engine::forgetHead(Connection& connection)
{
    Connection::HeadEntry& entry = connection.headEntry;
    if (entry.listed)
        m_headless.erase(entry.place);
    entry.listed = false;
    return std::exchange(entry.evicted, false);
}

void Engine::unclaimPlace()
{
    std::lock_guard lock(m_mutex);
    --m_claimed;
    m_roomFreed.notify_all();
}

void Engine::openDoors()
{
    m_budget.open();
    std::lock_guard lock(m_mutex);
    m_accepting = true;
}

void Engine::closeDoors()
{
    std::lock_guard lock(m_mutex);
    m_accepting = false;
    m_roomFreed.notify_all();
}

// Listener thread: the accepted connection gets a thread of its own, one that has served
// an earlier connection and waits for the next, or else a new one. Starting a thread costs
// more than the rest of a short request; a thread that finds no work for kIdleTime ends.
// Threads that have ended meanwhile are joined here first: by now they have exited, so
// the join costs nothing, and a connection thread never waits for another one. A new
// thread is started outside the lock, which ending threads need.
void Engine::adopt(std::unique_ptr<Connection> connection)
{
    std::list<std::unique_ptr<Worker>> ended;
    Worker* fresh = nullptr;
    {
        std::lock_guard lock(m_mutex);
        ended.swap(m_finished);
        connection->setLimits(m_limits); // as they are when the peer is accepted
        connection->setHandledMethods(m_methods);
        connection->setObserver(m_observer);
        connection->headEntry.place = m_headless.insert(m_headless.end(), connection.get());
        connection->headEntry.listed = true;
        if (!m_idle.empty()) {
            Worker* waiting = m_idle.back();
            m_idle.pop_back();
            waiting->next = std::move(connection);
            waiting->wake.notify_one();
        } else {
            m_workers.push_back(std::make_unique<Worker>());
            fresh = m_workers.back().get();
            fresh->position = std::prev(m_workers.end());
            fresh->next = std::move(connection);
        }
        --m_claimed; // the listener's place is the connection's now
        ++m_busy;
    }
    reap(ended);
    if (!fresh)
        return;

    ConnectionThread thread;
    try {
        thread = ConnectionThread([this, fresh] { serveConnections(fresh); });
    } catch (...) {
    }
    std::lock_guard lock(m_mutex);
    if (!thread.joinable()) {
        // No thread to be had: the connection is dropped.
        const bool evicted = forgetHead(*fresh->next);
        m_workers.erase(fresh->position);
        connectionEnded(evicted);
        return;
    }
    fresh->thread = std::move(thread);
    fresh->threadStored = true;
    if (fresh->ended)
        retire(fresh);
}

// A connection thread: its connection, then each one handed to it while it waits, until
// none comes for kIdleTime or the server stops. Once its thread object is stored, the
// worker moves to the finished list, to be joined and freed by the next accept or by
// stop(); it is not touched again here.
void Engine::serveConnections(Worker* worker)
{
    std::unique_lock lock(m_mutex);
    while (worker->next && !m_stopping) {
        std::unique_ptr<Connection> connection = std::move(worker->next);
        worker->current = connection.get();
        lock.unlock();
        connection->run();
        lock.lock();
        const bool evicted = forgetHead(*connection);
        worker->current = nullptr;
        lock.unlock();
        connection.reset();
        lock.lock();
        connectionEnded(evicted);
        if (m_stopping)
            break;
        m_idle.push_back(worker);
        worker->wake.wait_for(lock, kIdleTime, [&] { return worker->next || m_stopping; });
        if (!worker->next)
            std::erase(m_idle, worker); // no work came: this thread ends
    }
    if (worker->next) {
        // Handed over just as the server stopped: never served.
        const bool evicted = forgetHead(*worker->next);
        worker->next.reset();
        connectionEnded(evicted);
    }
    worker->ended = true;
    if (worker->threadStored)
        retire(worker);
}

// Under the lock.
void Engine::connectionEnded(bool evicted)
{
    if (evicted)
        --m_evicting;
    if (--m_busy == 0)
        m_allFinished.notify_all();
    m_roomFreed.notify_all(); // a listener waiting at the connection limit takes the next peer
}

// Under the lock.
void Engine::retire(Worker* worker)
{
    m_finished.splice(m_finished.end(), m_workers, worker->position);
    if (m_workers.empty())
        m_allFinished.notify_all();
}

void Engine::reap(std::list<std::unique_ptr<Worker>>& ended)
{
    for (auto& worker : ended)
        worker->thread.join();
    ended.clear();
}

// Called after the listeners are shut, so no connection is added meanwhile. The
// connections are cut before the handlers' own requests are interrupted, so that a handler
// ended that way can no longer answer its peer; then every thread ends.
void Engine::closeConnections()
{
    std::list<std::unique_ptr<Worker>> ended;
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_budget.close(); // a connection waiting for room ends, and none is let in meanwhile
        for (auto& worker : m_workers) {
            if (worker->current)
                worker->current->cancel();
            worker->wake.notify_one();
        }
        m_interrupt.raise();
        m_allFinished.wait(lock, [this] { return m_workers.empty(); });
        ended.swap(m_finished);
        m_idle.clear();
        m_stopping = false;
    }
    reap(ended);
}

bool Engine::failedStart(const error_code& ec)
{
    std::lock_guard lock(m_mutex);
    m_startError = ec;
    return false;
}

HttpServer::StartError Engine::startError() const
{
    std::lock_guard lock(m_mutex);
    if (!m_startError)
        return HttpServer::StartError::None;
    if (m_startError == boost::system::errc::address_in_use)
        return HttpServer::StartError::PortInUse;
    if (m_startError == boost::system::errc::permission_denied ||
        m_startError == boost::system::errc::operation_not_permitted)
        return HttpServer::StartError::Permission;
    return HttpServer::StartError::Other;
}

QString Engine::startErrorText() const
{
    std::lock_guard lock(m_mutex);
    return QString::fromLocal8Bit(m_startError.message());
}

bool Engine::start(quint16 port, const QString& address)
{
    std::lock_guard life(m_lifecycle);
    if (m_listening.load())
        return false;
    error_code ec;
    const auto ip = asio::ip::make_address(address.toStdString(), ec);
    if (ec)
        return failedStart(ec);
    auto listener = std::make_unique<Listener>(*this);
    if (const error_code opened = listener->open(tcp::endpoint(ip, port)))
        return failedStart(opened);
    m_interrupt.reset(); // no connection is open while stopped
    openDoors();
    try {
        listener->launch(niceness());
    } catch (...) {
        closeDoors();
        listener->shutDown();
        return failedStart(
            boost::system::errc::make_error_code(boost::system::errc::resource_unavailable_try_again));
    }
    m_listeners.push_back(std::move(listener));
    m_listening.store(true);
    return true;
}

bool Engine::start(quint16 port)
{
    std::lock_guard life(m_lifecycle);
    if (m_listening.load())
        return false;
    std::vector<std::unique_ptr<Listener>> listeners;
    auto v4 = std::make_unique<Listener>(*this);
    if (const error_code opened = v4->open(tcp::v4(), port))
        return failedStart(opened);
    listeners.push_back(std::move(v4));
    auto v6 = std::make_unique<Listener>(*this);
    const error_code ec = v6->open(tcp::v6(), port);
    if (!ec) {
        listeners.push_back(std::move(v6));
    } else if (ec != boost::system::errc::address_family_not_supported &&
               ec != boost::system::errc::address_not_available &&
               ec != boost::system::errc::protocol_not_supported) {
        return failedStart(ec); // IPv6 is there but the port is not ours
    }
    openDoors();
    try {
        for (auto& listener : listeners)
            listener->launch(niceness());
    } catch (...) {
        closeDoors();
        for (auto& listener : listeners)
            listener->shutDown();
        return failedStart(
            boost::system::errc::make_error_code(boost::system::errc::resource_unavailable_try_again));
    }
    m_interrupt.reset(); // no connection is open while stopped
    m_listeners = std::move(listeners);
    m_listening.store(true);
    return true;
}

void Engine::stop()
{
    std::lock_guard life(m_lifecycle);
    m_listening.store(false);
    closeDoors(); // before the listeners are shut: one may be waiting at the connection limit
    for (auto& listener : m_listeners)
        listener->shutDown();
    m_listeners.clear();
    closeConnections();
}

int Engine::niceness() const
{
    std::lock_guard lock(m_mutex);
    return m_limits.connectionNiceness;
}

bool Engine::waitForIdle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_allFinished.wait_for(lock, limit, [this] { return m_busy == 0; });
}

HttpServer::Load Engine::load() const
{
    HttpServer::Load load;
    {
        std::lock_guard lock(m_mutex);
        load.connections = m_busy;
        load.withoutHead = static_cast<int>(m_headless.size());
        load.evicted = m_evicted;
    }
    load.bodyBytes = m_budget.held();
    load.waitingForRoom = m_budget.waiting();
    return load;
}

} // namespace httpTool::detail
