#include "httpTool/server.h"

#include "httpTool/params.h"
#include "httpTool/socket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
// GCC's sanitizer builds see a boost::optional in Beast's Content-Length parsing as
// maybe uninitialised; it is not, and the warning would stop the -Werror build.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#pragma GCC diagnostic pop

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iterator>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace httpTool {

// ---------------------------------------------------------------- request

QString ServerRequest::param(const QString& name) const
{
    for (const auto& [key, value] : params) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QString();
}

QString ServerRequest::bodyText() const
{
    return QString::fromUtf8(body);
}

// ---------------------------------------------------------------- reply

namespace {

// An HTTP date in GMT, spelled in English whatever the locale.
QByteArray httpDate()
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm gmt{};
    gmtime_r(&now, &gmt);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[gmt.tm_wday],
                  gmt.tm_mday, kMonths[gmt.tm_mon], gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min,
                  gmt.tm_sec);
    return QByteArray(text);
}

// A reason phrase must not be able to end the status line early.
QByteArray oneLine(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('\r', ' ').replace('\n', ' ');
    return bytes;
}

}  // namespace

namespace detail {

struct ReplyAccess {
    static void bind(ServerReply& reply, bool headOnly, std::function<void(const QByteArray&)> write)
    {
        reply.m_headOnly = headOnly;
        reply.m_write = std::move(write);
    }

    static QByteArray bytes(const ServerReply& r)
    {
        if (r.m_hasRaw)
            return r.m_raw;
        QByteArray body;
        if (r.m_hasText)
            body = r.m_text.toUtf8();
        else if (!r.m_noBody)
            body = "<HTML><BODY><B>" + QByteArray::number(r.m_code) + ' ' + oneLine(r.m_reason) +
                   "</B></BODY></HTML>\r\n";

        QByteArray out;
        out.reserve(body.size() + 256);
        out += "HTTP/1.1 " + QByteArray::number(r.m_code) + ' ' + oneLine(r.m_reason) + "\r\n";
        out += "Connection: close\r\n";
        out += "Content-Encoding: utf-8\r\n";
        out += "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n";
        if (r.m_hasText)
            out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        out += "Date: " + httpDate() + "\r\n";
        out += "Server: httpServer\r\n";
        out += "\r\n";
        if (!r.m_headOnly)
            out += body;
        return out;
    }
};

}  // namespace detail

ServerReply::ServerReply() = default;

void ServerReply::setStatus(int code, QString reason)
{
    if (m_sent)
        return;
    m_code = code;
    m_reason = std::move(reason);
}

void ServerReply::setText(const QString& text)
{
    if (m_sent)
        return;
    m_text = text;
    m_hasText = true;
    m_noBody = false;
}

void ServerReply::setNoBody()
{
    if (m_sent)
        return;
    m_text.clear();
    m_hasText = false;
    m_noBody = true;
}

void ServerReply::setRaw(const QByteArray& bytes)
{
    if (m_sent)
        return;
    m_raw = bytes;
    m_hasRaw = true;
}

void ServerReply::sendNow()
{
    if (m_sent)
        return;
    m_sent = true;
    if (m_write)
        m_write(detail::ReplyAccess::bytes(*this));
}

bool ServerReply::sent() const { return m_sent; }

void ServerReply::afterReply(std::function<void()> work)
{
    m_afterReply = std::move(work);
}

void ServerReply::runAfterReply()
{
    if (auto work = std::exchange(m_afterReply, nullptr))
        work();
}
int ServerReply::statusCode() const { return m_code; }
QString ServerReply::reasonPhrase() const { return m_reason; }
bool ServerReply::hasText() const { return m_hasText; }
QString ServerReply::text() const { return m_text; }
bool ServerReply::noBody() const { return m_noBody; }

// ---------------------------------------------------------------- engine

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;
using Limits = HttpServer::Limits;
using Parser = http::request_parser<http::string_body>;

// As long a queue of waiting connections as the system allows: with a queue of 15, 64
// terminals posting at once overflowed it hundreds of times a second, each overflow a second's
// wait for the kernel's retry and, through SYN cookies, now and then a reset connection (a
// record lost to a terminal that does not try again).
constexpr int kBacklog = asio::socket_base::max_listen_connections;
// Reads start small (most requests are a few hundred bytes, and a large first buffer costs
// each connection thread fresh heap pages) and grow with what arrives, up to kReadChunk.
constexpr std::size_t kFirstRead = 512;
constexpr std::size_t kReadChunk = 64 * 1024;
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

const char kOtherMethodReply[] = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

QByteArray errorReply(int code, const char* reason)
{
    const QByteArray text(reason);
    return "HTTP/1.1 " + QByteArray::number(code) + ' ' + text +
           "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(text.size()) +
           "\r\n\r\n" + text;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool isFormContentType(std::string_view value)
{
    const auto semicolon = value.find(';');
    std::string_view media = value.substr(0, semicolon);
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t'))
        media.remove_prefix(1);
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t'))
        media.remove_suffix(1);
    return equalsNoCase(media, "application/x-www-form-urlencoded");
}

ServerRequest makeRequest(Parser& parser, const QString& peer)
{
    auto& message = parser.get();
    ServerRequest request;
    request.method = QString::fromUtf8(message.method_string().data(),
                                       static_cast<qsizetype>(message.method_string().size()))
                         .toUpper();

    std::string_view target(message.target().data(), message.target().size());
    // A target in absolute form ("http://host:port/path") is reduced to its path.
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (target.size() >= scheme.size() && equalsNoCase(target.substr(0, scheme.size()), scheme)) {
            const auto slash = target.find('/', scheme.size());
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
            break;
        }
    }
    const auto question = target.find('?');
    const std::string_view rawPath = target.substr(0, question);
    const std::string_view rawQuery =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    request.path = decodePath(rawPath);
    request.query = QString::fromUtf8(rawQuery.data(), static_cast<qsizetype>(rawQuery.size()));

    std::string& body = message.body();
    request.body = QByteArray(body.data(), static_cast<qsizetype>(body.size()));
    body.clear();
    body.shrink_to_fit();

    const auto contentType = message[http::field::content_type];
    if (isFormContentType(std::string_view(contentType.data(), contentType.size())))
        request.params = decodeParams(request.body);
    request.params += decodeParams(
        QByteArray(rawQuery.data(), static_cast<qsizetype>(rawQuery.size())));
    request.peerAddress = peer;
    return request;
}

QString failureText(const char* what)
{
    QString text = QString::fromUtf8(what ? what : "");
    text.replace(u'\r', u' ').replace(u'\n', u' ');
    if (text.trimmed().isEmpty())
        text = QStringLiteral("unknown exception");
    return text;
}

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
    {
        auto owned = std::make_unique<std::function<void()>>(std::move(body));
        pthread_attr_t attributes;
        int result = ::pthread_attr_init(&attributes);
        if (result == 0) {
            result = ::pthread_attr_setstacksize(&attributes, kStackSize);
            if (result == 0)
                result = ::pthread_create(&m_id, &attributes, &ConnectionThread::start, owned.get());
            ::pthread_attr_destroy(&attributes);
        }
        if (result != 0)
            throw std::system_error(result, std::generic_category(), "pthread_create");
        owned.release();  // the thread owns it now
        m_joinable = true;
    }
    ConnectionThread(ConnectionThread&& other) noexcept
        : m_id(other.m_id), m_joinable(std::exchange(other.m_joinable, false))
    {
    }
    ConnectionThread& operator=(ConnectionThread&& other) noexcept
    {
        if (m_joinable)
            std::terminate();  // as std::thread: a running thread is never abandoned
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
        ::pthread_join(m_id, nullptr);
        m_joinable = false;
    }

private:
    static void* start(void* argument)
    {
        const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
        (*body)();  // connection bodies catch everything themselves
        return nullptr;
    }

    pthread_t m_id{};
    bool m_joinable = false;
};

// One accepted connection, served on a thread of its own with blocking-style steps on a
// non-blocking socket: every wait is a poll() bounded by the idle limit, so a silent peer
// is cut off, and stop() cuts the connection from outside by shutting the socket down,
// which ends any wait at once.
class Connection {
public:
    Connection(const Handler& handler, const Interrupt* interrupt) : m_handler(handler), m_interrupt(interrupt) {}

    // Before run().
    void setLimits(const Limits& limits) { m_limits = limits; }
    void setHandledMethods(const QStringList& methods) { m_methods = methods; }
    void adopt(detail::Socket socket, const QString& peer)
    {
        m_socket = std::move(socket);
        m_peer = peer;
    }

    // Any thread.
    void cancel()
    {
        std::lock_guard lock(m_socketMutex);
        m_cancelled.store(true);
        if (m_socket.fd() >= 0)
            ::shutdown(m_socket.fd(), SHUT_RDWR);
    }

    void run();  // the connection thread

private:
    enum class ReadResult { Complete, Closed, BadRequest, HeaderTooLarge, BodyTooLarge };

    ReadResult readRequest(Parser& parser);
    bool write(const char* data, std::size_t size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), static_cast<std::size_t>(bytes.size())); }
    // The reply is whole: the peer gets its end of stream now (the end of a body sent without
    // Content-Length), not only once the connection is closed after the handler's remaining work.
    void endReply();
    Linger serve();  // how to end the connection once the reply is out
    void closeGracefully(const Linger& linger);

    const Handler& m_handler;
    const Interrupt* const m_interrupt;
    Limits m_limits;
    QStringList m_methods;
    QString m_peer;
    std::mutex m_socketMutex;  // cancel() against the final close
    detail::Socket m_socket;
    beast::flat_buffer m_buffer;
    std::atomic<bool> m_cancelled{false};
    bool m_writeEnded = false;
};

class Engine;

class Listener {
public:
    explicit Listener(Engine& engine) : m_engine(engine) {}
    ~Listener()
    {
        shutDown();
        if (m_wake >= 0)
            ::close(m_wake);
    }

    // Opens, binds and listens; the error of the first step that failed.
    error_code open(const tcp& protocol, quint16 port) { return open(tcp::endpoint(protocol, port)); }

    error_code open(const tcp::endpoint& endpoint)
    {
        const tcp protocol = endpoint.protocol();
        error_code ec;
        m_acceptor.open(protocol, ec);
        if (!ec)
            m_acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec && protocol == tcp::v6())
            m_acceptor.set_option(asio::ip::v6_only(true), ec);
        if (!ec)
            m_acceptor.bind(endpoint, ec);
        if (!ec)
            m_acceptor.listen(kBacklog, ec);
        if (!ec)
            m_acceptor.native_non_blocking(true, ec);
        if (!ec && m_wake < 0) {
            m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (m_wake < 0)
                ec = detail::lastSystemError();
        }
        if (ec) {
            error_code ignored;
            m_acceptor.close(ignored);
        }
        return ec;
    }

    // `niceness`: how much lower than the program this thread and the connection threads it
    // starts run.
    void launch(int niceness)
    {
        m_niceness = niceness;
        m_thread = std::thread([this] { acceptLoop(); });
    }

    // The listening thread ends and the socket is closed; no connection is accepted
    // after this returns.
    void shutDown()
    {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto ignored = ::write(m_wake, &one, sizeof one);
            m_thread.join();
        }
        error_code ignored;
        m_acceptor.close(ignored);
    }

private:
    enum class Wait { Ready, Stop };
    // Until the listening socket has a connection waiting (or `timeout` ms have passed,
    // -1 for no limit) or shutDown() is called.
    Wait waitForPeer(int timeout);
    void acceptLoop();

    Engine& m_engine;
    asio::io_context m_ioc{1};  // owns the listening socket; nothing runs on it
    tcp::acceptor m_acceptor{m_ioc};
    int m_wake = -1;  // eventfd written by shutDown()
    int m_niceness = 0;
    std::thread m_thread;
};

class Engine {
    // A connection thread and what it is given to do.
    struct Worker {
        ConnectionThread thread;
        std::list<std::unique_ptr<Worker>>::iterator position;
        std::unique_ptr<Connection> next;  // handed over, not yet taken
        Connection* current = nullptr;     // being served
        std::condition_variable wake;
        bool threadStored = false;
        bool ended = false;
    };
    static constexpr std::chrono::seconds kIdleTime{5};

public:
    explicit Engine(Handler handler) : m_handler(std::move(handler)) {}

    void setLimits(const Limits& limits)
    {
        std::lock_guard lock(m_mutex);
        m_limits = limits;
    }

    void setHandledMethods(QStringList methods)
    {
        for (QString& method : methods)
            method = method.toUpper();
        std::lock_guard lock(m_mutex);
        m_methods = std::move(methods);
    }

    std::unique_ptr<Connection> newConnection() { return std::make_unique<Connection>(m_handler, &m_interrupt); }

    // Listener thread: the accepted connection gets a thread of its own, one that has served
    // an earlier connection and waits for the next, or else a new one. Starting a thread costs
    // more than the rest of a short request; a thread that finds no work for kIdleTime ends.
    // Threads that have ended meanwhile are joined here first: by now they have exited, so
    // the join costs nothing, and a connection thread never waits for another one. A new
    // thread is started outside the lock, which ending threads need.
    void adopt(std::unique_ptr<Connection> connection)
    {
        std::list<std::unique_ptr<Worker>> ended;
        Worker* fresh = nullptr;
        {
            std::lock_guard lock(m_mutex);
            ended.swap(m_finished);
            connection->setLimits(m_limits);  // as they are when the peer is accepted
            connection->setHandledMethods(m_methods);
            ++m_busy;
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
            m_workers.erase(fresh->position);
            if (--m_busy == 0)
                m_allFinished.notify_all();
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
    void serveConnections(Worker* worker)
    {
        std::unique_lock lock(m_mutex);
        while (worker->next && !m_stopping) {
            std::unique_ptr<Connection> connection = std::move(worker->next);
            worker->current = connection.get();
            lock.unlock();
            connection->run();
            lock.lock();
            worker->current = nullptr;
            lock.unlock();
            connection.reset();
            lock.lock();
            if (--m_busy == 0)
                m_allFinished.notify_all();
            if (m_stopping)
                break;
            m_idle.push_back(worker);
            worker->wake.wait_for(lock, kIdleTime, [&] { return worker->next || m_stopping; });
            if (!worker->next)
                std::erase(m_idle, worker);  // no work came: this thread ends
        }
        if (worker->next) {
            // Handed over just as the server stopped: never served.
            worker->next.reset();
            if (--m_busy == 0)
                m_allFinished.notify_all();
        }
        worker->ended = true;
        if (worker->threadStored)
            retire(worker);
    }

    // Under the lock.
    void retire(Worker* worker)
    {
        m_finished.splice(m_finished.end(), m_workers, worker->position);
        if (m_workers.empty())
            m_allFinished.notify_all();
    }

    static void reap(std::list<std::unique_ptr<Worker>>& ended)
    {
        for (auto& worker : ended)
            worker->thread.join();
        ended.clear();
    }

    // Called after the listeners are shut, so no connection is added meanwhile. The
    // connections are cut before the handlers' own requests are interrupted, so that a handler
    // ended that way can no longer answer its peer; then every thread ends.
    void closeConnections()
    {
        std::list<std::unique_ptr<Worker>> ended;
        {
            std::unique_lock lock(m_mutex);
            m_stopping = true;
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

    bool start(quint16 port, const QString& address)
    {
        std::lock_guard life(m_lifecycle);
        if (m_listening.load())
            return false;
        error_code ec;
        const auto ip = asio::ip::make_address(address.toStdString(), ec);
        if (ec)
            return false;
        auto listener = std::make_unique<Listener>(*this);
        if (listener->open(tcp::endpoint(ip, port)))
            return false;
        m_interrupt.reset();  // no connection is open while stopped
        try {
            listener->launch(niceness());
        } catch (...) {
            listener->shutDown();
            return false;
        }
        m_listeners.push_back(std::move(listener));
        m_listening.store(true);
        return true;
    }

    bool start(quint16 port)
    {
        std::lock_guard life(m_lifecycle);
        if (m_listening.load())
            return false;
        std::vector<std::unique_ptr<Listener>> listeners;
        auto v4 = std::make_unique<Listener>(*this);
        if (v4->open(tcp::v4(), port))
            return false;
        listeners.push_back(std::move(v4));
        auto v6 = std::make_unique<Listener>(*this);
        const error_code ec = v6->open(tcp::v6(), port);
        if (!ec) {
            listeners.push_back(std::move(v6));
        } else if (ec != boost::system::errc::address_family_not_supported &&
                   ec != boost::system::errc::address_not_available &&
                   ec != boost::system::errc::protocol_not_supported) {
            return false;  // IPv6 is there but the port is not ours
        }
        try {
            for (auto& listener : listeners)
                listener->launch(niceness());
        } catch (...) {
            for (auto& listener : listeners)
                listener->shutDown();
            return false;
        }
        m_interrupt.reset();  // no connection is open while stopped
        m_listeners = std::move(listeners);
        m_listening.store(true);
        return true;
    }

    void stop()
    {
        std::lock_guard life(m_lifecycle);
        m_listening.store(false);
        for (auto& listener : m_listeners)
            listener->shutDown();
        m_listeners.clear();
        closeConnections();
    }

    bool listening() const { return m_listening.load(); }

    int niceness() const
    {
        std::lock_guard lock(m_mutex);
        return m_limits.connectionNiceness;
    }

    bool waitForIdle(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_allFinished.wait_for(lock, limit, [this] { return m_busy == 0; });
    }

private:

    const Handler m_handler;
    Interrupt m_interrupt;
    std::mutex m_lifecycle;  // start() and stop() one at a time
    std::atomic<bool> m_listening{false};
    std::vector<std::unique_ptr<Listener>> m_listeners;

    mutable std::mutex m_mutex;  // guards everything below
    Limits m_limits;
    QStringList m_methods;
    std::list<std::unique_ptr<Worker>> m_workers;   // every thread not yet ended
    std::vector<Worker*> m_idle;                    // threads waiting for a connection
    std::list<std::unique_ptr<Worker>> m_finished;  // ended, not yet joined
    int m_busy = 0;                                 // connections handed over and not yet done
    bool m_stopping = false;
    std::condition_variable m_allFinished;
};

Listener::Wait Listener::waitForPeer(int timeout)
{
    pollfd entries[2] = {{m_acceptor.native_handle(), POLLIN, 0}, {m_wake, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(entries, 2, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            // Out of memory for the wait itself: try again a little later, not in a spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (entries[1].revents != 0)
            return Wait::Stop;
        return Wait::Ready;  // also after a time-out: accept4() tells
    }
}

// The listening thread: accept4() hands over each socket non-blocking from the start, and
// its connection thread drives it alone.
void Listener::acceptLoop()
{
    // The connection threads started here inherit this thread's priority.
    if (m_niceness > 0)
        ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), m_niceness);
    while (waitForPeer(-1) == Wait::Ready) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        const int fd = ::accept4(m_acceptor.native_handle(), reinterpret_cast<sockaddr*>(&address), &size,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int code = errno;
            if (code == EINTR || code == ECONNABORTED || code == EPROTO || code == EAGAIN || code == EWOULDBLOCK)
                continue;  // that peer gave up, or another took it
            // Out of descriptors and the like: wait a little rather than spin.
            if (waitForPeer(100) == Wait::Stop)
                return;
            continue;
        }
        detail::Socket accepted(fd);
        // A peer that has already left without a word (a client reconnecting, a port check)
        // costs no thread: its end of stream is there before anything else.
        char first = 0;
        if (::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
            continue;
        try {
            tcp::endpoint peer;
            if (size <= peer.capacity()) {
                std::memcpy(peer.data(), &address, size);
                peer.resize(size);
            }
            auto connection = m_engine.newConnection();
            connection->adopt(std::move(accepted), QString::fromStdString(peer.address().to_string()));
            m_engine.adopt(std::move(connection));
        } catch (...) {
            // No memory for the bookkeeping: this connection is dropped, the next one may fare better.
        }
    }
}

// ---------------------------------------------------------------- one connection

void Connection::run()
{
    Linger linger;
    try {
        linger = serve();
    } catch (...) {
        // Out of memory and the like: the connection is simply closed.
    }
    try {
        closeGracefully(linger);
    } catch (...) {
    }
    std::lock_guard lock(m_socketMutex);
    m_socket.close();
}

bool Connection::write(const char* data, std::size_t size)
{
    std::size_t sent = 0;
    while (sent < size) {
        if (m_cancelled.load())
            return false;
        error_code ec;
        const std::size_t n = m_socket.send(asio::buffer(data + sent, size - sent), ec);
        if (ec == asio::error::would_block) {
            if (m_socket.waitFor(POLLOUT, m_limits.idleRead))
                return false;
            continue;
        }
        if (ec)
            return false;
        sent += n;
    }
    return true;
}

Connection::ReadResult Connection::readRequest(Parser& parser)
{
    bool continueSent = false;
    std::size_t received = 0;
    for (;;) {
        while (m_buffer.size() > 0) {
            error_code ec;
            const std::size_t used = parser.put(m_buffer.data(), ec);
            m_buffer.consume(used);
            if (ec == http::error::need_more)
                break;
            if (ec == http::error::header_limit)
                return ReadResult::HeaderTooLarge;
            if (ec == http::error::body_limit)
                return ReadResult::BodyTooLarge;
            if (ec)
                return ReadResult::BadRequest;
            if (parser.is_done())
                return ReadResult::Complete;
            if (used == 0)
                break;
        }
        // A client that asks first (large photo uploads) gets the go-ahead at once
        // instead of waiting out its own delay.
        if (!continueSent && parser.is_header_done()) {
            continueSent = true;
            const auto expect = parser.get()[http::field::expect];
            if (beast::iequals(expect, "100-continue") && !write(kContinue, sizeof kContinue - 1))
                return ReadResult::Closed;
        }
        if (m_cancelled.load())
            return ReadResult::Closed;

        asio::mutable_buffer space;
        try {
            space = m_buffer.prepare(std::clamp(received, kFirstRead, kReadChunk));
        } catch (const std::length_error&) {
            return ReadResult::BadRequest;  // an endless chunk header line
        }
        // The request is usually there by the time the connection is served: read
        // first, wait only when nothing has come yet.
        error_code ec;
        const std::size_t n = m_socket.receive(space, ec);
        if (ec == asio::error::would_block) {
            if (m_socket.waitFor(POLLIN, m_limits.idleRead))
                return ReadResult::Closed;  // silent for too long
            continue;
        }
        if (ec)
            return ReadResult::Closed;  // end of stream mid-request, reset, stop
        m_buffer.commit(n);
        received += n;
    }
}

void Connection::endReply()
{
    if (!m_writeEnded && !m_cancelled.load())
        ::shutdown(m_socket.fd(), SHUT_WR);
    m_writeEnded = true;
}

void Connection::closeGracefully(const Linger& linger)
{
    if (!m_writeEnded && ::shutdown(m_socket.fd(), SHUT_WR) != 0)
        return;
    m_writeEnded = true;
    if (m_cancelled.load())
        return;
    // Closing with input still unread makes the kernel reset the connection, and a
    // reset can destroy the reply before the peer has read it: read and drop the rest
    // first, for a while.
    if (!linger.always && m_buffer.size() == 0 && m_socket.available() == 0)
        return;
    const auto deadline = detail::Clock::now() + linger.total;
    std::vector<char> sink(kReadChunk);
    std::uint64_t total = m_buffer.size();
    while (total < linger.bytes && !m_cancelled.load()) {
        error_code ec;
        const std::size_t received = m_socket.receive(asio::buffer(sink), ec);
        if (ec == asio::error::would_block) {
            if (m_socket.waitUntil(POLLIN, std::min(deadline, detail::Clock::now() + linger.idle)))
                break;
            continue;
        }
        if (ec)
            break;
        total += received;
    }
}

Linger Connection::serve()
{
    // Limits above four GiB do not fit Beast's header limit; no header comes close.
    m_buffer.max_size(std::max<std::size_t>(m_limits.headerLimit, kReadChunk) + 2 * kReadChunk);
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(m_limits.headerLimit, std::numeric_limits<std::uint32_t>::max())));
    parser.body_limit(m_limits.bodyLimit);

    Linger refused;
    refused.always = true;
    switch (readRequest(parser)) {
    case ReadResult::Complete:
        break;
    case ReadResult::Closed:
        return {};
    case ReadResult::BadRequest:
        write(errorReply(400, "Bad Request"));
        return refused;
    case ReadResult::HeaderTooLarge:
        write(errorReply(431, "Request Header Fields Too Large"));
        return refused;
    case ReadResult::BodyTooLarge: {
        // A peer that sends its whole body before reading (most do) reads the 413 only if
        // the rest of the body is taken off its hands first, as nginx's lingering close does.
        write(errorReply(413, "Payload Too Large"));
        refused.total = m_limits.refusedLinger;
        refused.idle = m_limits.refusedLingerIdle;
        const auto announced = parser.content_length_remaining();
        refused.bytes = announced ? *announced : std::numeric_limits<std::uint64_t>::max();
        return refused;
    }
    }

    ServerRequest request = makeRequest(parser, m_peer);
    request.interrupt = m_interrupt;
    if (request.method != u"GET" && request.method != u"POST" && request.method != u"HEAD" &&
        !m_methods.contains(request.method)) {
        write(kOtherMethodReply, sizeof kOtherMethodReply - 1);
        return {};
    }

    ServerReply reply;
    detail::ReplyAccess::bind(reply, request.method == u"HEAD", [this](const QByteArray& bytes) {
        write(bytes);
        endReply();
    });
    std::optional<QString> failure;
    try {
        m_handler(request, reply);
    } catch (const std::exception& e) {
        failure = failureText(e.what());
    } catch (...) {
        failure = failureText(nullptr);
    }
    if (failure) {
        reply.setStatus(500, QStringLiteral("Internal Server Error"));
        reply.setText(*failure);
    }
    reply.sendNow();  // no effect when the handler has already sent it
    try {
        reply.runAfterReply();
    } catch (...) {
        // Nothing more is owed to the peer; the connection still closes in order.
    }
    return {};
}

}  // namespace

class HttpServer::Impl : public Engine {
public:
    using Engine::Engine;
};

HttpServer::HttpServer(Handler handler) : m_impl(std::make_unique<Impl>(std::move(handler))) {}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::start(quint16 port)
{
    return m_impl->start(port);
}

bool HttpServer::start(quint16 port, const QString& address)
{
    return m_impl->start(port, address);
}

void HttpServer::setHandledMethods(QStringList methods)
{
    m_impl->setHandledMethods(std::move(methods));
}

void HttpServer::stop()
{
    m_impl->stop();
}

bool HttpServer::listening() const
{
    return m_impl->listening();
}

bool HttpServer::waitForIdle(std::chrono::milliseconds limit)
{
    return m_impl->waitForIdle(limit);
}

void HttpServer::setLimits(Limits limits)
{
    m_impl->setLimits(limits);
}

}  // namespace httpTool
