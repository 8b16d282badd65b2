#include "httpTool/server.h"

#include "httpTool/params.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
// GCC's sanitizer builds see a boost::optional in Beast's Content-Length parsing as
// maybe uninitialised; it is not, and the warning would stop the -Werror build.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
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

constexpr int kBacklog = 15;
constexpr std::size_t kReadChunk = 64 * 1024;
// How long, and how much, input still unread at the end (the rest of a refused request)
// is read and dropped before the socket is closed; see closeGracefully().
constexpr std::chrono::milliseconds kDrainTime{1000};
constexpr std::size_t kDrainBytes = 4 * 1024 * 1024;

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

// One accepted connection: its own thread and its own io_context. Every step is an
// asynchronous operation under the stream's expiry, run to completion on that
// io_context, so a silent peer is cut off and stop() can cut the connection from
// outside by posting a close to it.
class Connection {
public:
    explicit Connection(const Handler& handler) : m_handler(handler) {}

    // Before run().
    void setLimits(const Limits& limits) { m_limits = limits; }
    void setHandledMethods(const QStringList& methods) { m_methods = methods; }

    tcp::socket::lowest_layer_type& socket() { return m_stream.socket(); }

    // Any thread.
    void cancel()
    {
        m_cancelled.store(true);
        asio::post(m_ioc, [this] { m_stream.close(); });
    }

    void run();  // the connection thread

    std::thread thread;
    std::list<std::unique_ptr<Connection>>::iterator position;

private:
    enum class ReadResult { Complete, Closed, BadRequest, HeaderTooLarge, BodyTooLarge };

    ReadResult readRequest(Parser& parser);
    void runIo()
    {
        m_ioc.restart();
        m_ioc.run();
    }
    bool write(const char* data, std::size_t size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), static_cast<std::size_t>(bytes.size())); }
    bool serve();  // true when the request was refused with an error reply
    void closeGracefully(bool refused);

    const Handler& m_handler;
    Limits m_limits;
    QStringList m_methods;
    asio::io_context m_ioc{1};
    beast::tcp_stream m_stream{m_ioc};
    beast::flat_buffer m_buffer;
    std::atomic<bool> m_cancelled{false};
};

class Engine;

class Listener {
public:
    explicit Listener(Engine& engine) : m_engine(engine) {}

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
        if (ec) {
            error_code ignored;
            m_acceptor.close(ignored);
        }
        return ec;
    }

    void launch()
    {
        acceptNext();
        m_thread = std::thread([this] {
            try {
                m_ioc.run();
            } catch (...) {
                // Nothing of ours throws out of a completion; a failure here only ends
                // accepting on this address.
            }
        });
    }

    // The listening thread ends and the socket is closed; no connection is accepted
    // after this returns.
    void shutDown()
    {
        m_ioc.stop();
        if (m_thread.joinable())
            m_thread.join();
        error_code ignored;
        m_acceptor.close(ignored);
    }

private:
    void acceptNext();
    void retryLater();

    Engine& m_engine;
    // Declared before the io_context: the pending accept refers to its socket and must
    // be destroyed first.
    std::unique_ptr<Connection> m_pending;
    asio::io_context m_ioc{1};
    tcp::acceptor m_acceptor{m_ioc};
    asio::steady_timer m_retry{m_ioc};
    std::thread m_thread;
};

class Engine {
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

    std::unique_ptr<Connection> newConnection() { return std::make_unique<Connection>(m_handler); }

    // Listener thread: the accepted connection gets a thread of its own.
    void adopt(std::unique_ptr<Connection> connection)
    {
        std::lock_guard lock(m_mutex);
        Connection* raw = connection.get();
        raw->setLimits(m_limits);  // as they are when the peer is accepted
        raw->setHandledMethods(m_methods);
        m_active.push_back(std::move(connection));
        raw->position = std::prev(m_active.end());
        try {
            raw->thread = std::thread([this, raw] {
                raw->run();
                finished(raw);
            });
        } catch (...) {
            m_active.erase(raw->position);  // no thread to be had: the connection is dropped
        }
    }

    // Connection thread, its last step. Threads stay joinable: each finished connection
    // joins and frees the one that finished before it, so at most one ended thread waits
    // to be reaped and stop() has a complete list to wait for.
    void finished(Connection* connection)
    {
        std::unique_ptr<Connection> previous;
        {
            std::lock_guard lock(m_mutex);
            std::unique_ptr<Connection> self = std::move(*connection->position);
            m_active.erase(connection->position);
            previous = std::move(m_lastFinished);
            m_lastFinished = std::move(self);
            m_allFinished.notify_all();
        }
        if (previous)
            previous->thread.join();
        // `connection` now belongs to whoever reaps it; it is not touched again.
    }

    // Called after the listeners are shut, so no connection is added meanwhile.
    void closeConnections()
    {
        std::unique_ptr<Connection> last;
        {
            std::unique_lock lock(m_mutex);
            for (auto& connection : m_active)
                connection->cancel();
            m_allFinished.wait(lock, [this] { return m_active.empty(); });
            last = std::move(m_lastFinished);
        }
        if (last)
            last->thread.join();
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
        try {
            listener->launch();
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
                listener->launch();
        } catch (...) {
            for (auto& listener : listeners)
                listener->shutDown();
            return false;
        }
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

private:
    const Handler m_handler;
    std::mutex m_lifecycle;  // start() and stop() one at a time
    std::atomic<bool> m_listening{false};
    std::vector<std::unique_ptr<Listener>> m_listeners;

    mutable std::mutex m_mutex;  // guards everything below
    Limits m_limits;
    QStringList m_methods;
    std::list<std::unique_ptr<Connection>> m_active;
    std::unique_ptr<Connection> m_lastFinished;
    std::condition_variable m_allFinished;
};

void Listener::acceptNext()
{
    try {
        m_pending = m_engine.newConnection();
    } catch (...) {
        retryLater();
        return;
    }
    m_acceptor.async_accept(m_pending->socket(), [this](const error_code& ec) {
        if (ec == asio::error::operation_aborted || !m_acceptor.is_open())
            return;
        if (ec) {
            // Out of descriptors and the like: wait a little rather than spin.
            m_pending.reset();
            retryLater();
            return;
        }
        try {
            m_engine.adopt(std::move(m_pending));
        } catch (...) {
            // No memory for the bookkeeping: this connection is dropped, the next one may fare better.
        }
        acceptNext();
    });
}

void Listener::retryLater()
{
    m_retry.expires_after(std::chrono::milliseconds(100));
    m_retry.async_wait([this](const error_code& ec) {
        if (!ec)
            acceptNext();
    });
}

// ---------------------------------------------------------------- one connection

void Connection::run()
{
    bool refused = false;
    try {
        refused = serve();
    } catch (...) {
        // Out of memory and the like: the connection is simply closed.
    }
    try {
        closeGracefully(refused);
    } catch (...) {
    }
    m_stream.close();
}

bool Connection::write(const char* data, std::size_t size)
{
    if (m_cancelled.load())
        return false;
    error_code result;
    m_stream.expires_after(m_limits.idleRead);
    asio::async_write(m_stream, asio::buffer(data, size),
                      [&result](const error_code& ec, std::size_t) { result = ec; });
    runIo();
    return !result;
}

Connection::ReadResult Connection::readRequest(Parser& parser)
{
    bool continueSent = false;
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
            space = m_buffer.prepare(kReadChunk);
        } catch (const std::length_error&) {
            return ReadResult::BadRequest;  // an endless chunk header line
        }
        error_code result;
        std::size_t received = 0;
        m_stream.expires_after(m_limits.idleRead);
        m_stream.async_read_some(space, [&](const error_code& ec, std::size_t n) {
            result = ec;
            received = n;
        });
        runIo();
        if (result)
            return ReadResult::Closed;  // end of stream mid-request, reset, timeout, stop
        m_buffer.commit(received);
    }
}

void Connection::closeGracefully(bool refused)
{
    error_code ec;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec || m_cancelled.load())
        return;
    // Closing with input still unread makes the kernel reset the connection, and a
    // reset can destroy the reply before the peer has read it: read and drop the rest
    // first, for a short while.
    const std::size_t waiting = m_stream.socket().available(ec);
    if (!refused && m_buffer.size() == 0 && (ec || waiting == 0))
        return;
    m_stream.expires_after(std::min(m_limits.idleRead, kDrainTime));
    std::vector<char> sink(kReadChunk);
    std::size_t total = 0;
    while (total < kDrainBytes && !m_cancelled.load()) {
        error_code result;
        std::size_t received = 0;
        m_stream.async_read_some(asio::buffer(sink), [&](const error_code& e, std::size_t n) {
            result = e;
            received = n;
        });
        runIo();
        if (result)
            break;
        total += received;
    }
}

bool Connection::serve()
{
    error_code ec;
    const auto remote = m_stream.socket().remote_endpoint(ec);
    const QString peer = ec ? QString() : QString::fromStdString(remote.address().to_string());

    // Limits above four GiB do not fit Beast's header limit; no header comes close.
    m_buffer.max_size(std::max<std::size_t>(m_limits.headerLimit, kReadChunk) + 2 * kReadChunk);
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(m_limits.headerLimit, std::numeric_limits<std::uint32_t>::max())));
    parser.body_limit(m_limits.bodyLimit);

    switch (readRequest(parser)) {
    case ReadResult::Complete:
        break;
    case ReadResult::Closed:
        return false;
    case ReadResult::BadRequest:
        return write(errorReply(400, "Bad Request"));
    case ReadResult::HeaderTooLarge:
        return write(errorReply(431, "Request Header Fields Too Large"));
    case ReadResult::BodyTooLarge:
        return write(errorReply(413, "Payload Too Large"));
    }

    const ServerRequest request = makeRequest(parser, peer);
    if (request.method != u"GET" && request.method != u"POST" && request.method != u"HEAD" &&
        !m_methods.contains(request.method)) {
        write(kOtherMethodReply, sizeof kOtherMethodReply - 1);
        return false;
    }

    ServerReply reply;
    detail::ReplyAccess::bind(reply, request.method == u"HEAD",
                              [this](const QByteArray& bytes) { write(bytes); });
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
    return false;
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

void HttpServer::setLimits(Limits limits)
{
    m_impl->setLimits(limits);
}

}  // namespace httpTool
