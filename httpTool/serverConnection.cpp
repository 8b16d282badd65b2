#include "httpTool/serverConnection.h"

#include <QDateTime>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpTool/params.h"
#include "httpTool/serverEngine.h"
#include "httpTool/serverReply.h"

namespace httpTool::detail {

namespace {

const char kOtherMethodReply[] = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

QByteArray errorReply(int code, const char* reason)
{
    const QByteArray text(reason);
    return "HTTP/1.1 " + QByteArray::number(code) + ' ' + text +
           "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(text.size()) + "\r\n\r\n" + text;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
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
    request.params += decodeParams(QByteArray(rawQuery.data(), static_cast<qsizetype>(rawQuery.size())));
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

// How much of a refused body is still to come, as far as its sender has announced it. A
// Content-Length over the limit is refused before the parser counts the header as read, when
// it may not be asked for the rest, but the field is there to be read; a body refused midway
// (chunked) has its header read.
std::optional<std::uint64_t> bodyStillToCome(const Parser& parser)
{
    if (parser.is_header_done()) {
        const auto rest = parser.content_length_remaining();
        return rest ? std::optional<std::uint64_t>(*rest) : std::nullopt;
    }
    const auto field = parser.get().find(http::field::content_length);
    if (field == parser.get().end())
        return std::nullopt;
    const auto text = field->value();
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return length;
}

} // namespace

void Connection::run()
{
    Linger linger;
    try {
        if (m_observer) {
            m_trace.emplace();
            m_trace->incoming = true;
            m_trace->startedAt = QDateTime::currentMSecsSinceEpoch();
            m_trace->peer = m_peer;
            m_started = detail::Clock::now();
        }
        linger = serve();
    } catch (...) {
        // Out of memory and the like: the connection is simply closed.
    }
    // Before a refused body's linger: the history need not wait for it.
    deliverTrace();
    // The body and its copies are gone now; the linger holds none of it.
    m_budget->release(m_share);
    try {
        closeGracefully(linger);
    } catch (...) {
    }
    std::lock_guard lock(m_socketMutex);
    m_socket.close();
}

void Connection::traceReply(const char* data, std::size_t size)
{
    if (m_trace)
        m_trace->reply.append(data, static_cast<qsizetype>(size));
}

void Connection::traceUnreadHead()
{
    if (!m_trace)
        return;
    m_trace->tags.append({QStringLiteral("refused"), QStringLiteral("engine")});
    if (!m_trace->request.isEmpty())
        return;
    const QByteArray unread(static_cast<const char*>(m_buffer.data().data()),
                            static_cast<qsizetype>(std::min<std::size_t>(m_buffer.size(), kReadChunk)));
    const qsizetype end = unread.indexOf("\r\n\r\n");
    m_trace->request = end < 0 ? unread : unread.left(end + 4);
}

void Connection::deliverTrace()
{
    if (!m_trace || m_trace->reply.isEmpty())
        return;
    ExchangeTrace trace = std::move(*m_trace);
    m_trace.reset();
    trace.durationUs =
        std::chrono::duration_cast<std::chrono::microseconds>(detail::Clock::now() - m_started).count();
    // "HTTP/1.1 200 ..."
    const qsizetype space = trace.reply.indexOf(' ');
    if (space > 0)
        trace.status = trace.reply.mid(space + 1, 3).toInt();
    try {
        (*m_observer)(std::move(trace));
    } catch (...) {
        // The history is no reason to fail the connection.
    }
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
            if (m_socket.waitWritable(m_limits.idleRead))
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
    const auto headDeadline = m_accepted + m_limits.headRead;
    for (;;) {
        while (m_buffer.size() > 0) {
            if (!makeRoomForBody(parser))
                return ReadResult::Closed;
            error_code ec;
            const bool headRead = parser.is_header_done();
            const std::size_t used = parser.put(m_buffer.data(), ec);
            if (m_trace && !headRead && used > 0)
                m_trace->request.append(static_cast<const char*>(m_buffer.data().data()),
                                        static_cast<qsizetype>(used));
            m_buffer.consume(used);
            // From here on the connection keeps its place whatever comes after.
            if (!headRead && parser.is_header_done() && !m_engine.headComplete(*this))
                return ReadResult::Closed;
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
            if (!makeRoomForBody(parser)) // the go-ahead only once the body has room
                return ReadResult::Closed;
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
            return ReadResult::BadRequest; // an endless chunk header line
        }
        // The request is usually there by the time the connection is served: read
        // first, wait only when nothing has come yet.
        error_code ec;
        const std::size_t n = m_socket.receive(space, ec);
        if (ec == asio::error::would_block) {
            auto until = detail::Clock::now() + m_limits.idleRead;
            if (!parser.is_header_done()) {
                // Checked only when nothing is left to read: a head that is there is taken
                // however late its connection was served, and one that keeps coming meets
                // the header limit.
                if (detail::Clock::now() >= headDeadline)
                    return ReadResult::HeadTooSlow;
                until = std::min(until, headDeadline);
            }
            if (m_socket.waitUntilReadable(until)) // silent for too long, or cut
                return !parser.is_header_done() && detail::Clock::now() >= headDeadline
                           ? ReadResult::HeadTooSlow
                           : ReadResult::Closed;
            continue;
        }
        if (ec)
            return ReadResult::Closed; // end of stream mid-request, reset, stop
        m_buffer.commit(n);
        received += n;
    }
}

// A large body is read on only with room for it in the server's body budget, which bounds the
// memory a flood of large bodies takes; meanwhile its sender stalls in the system's buffers.
// The wait is not the peer's silence, so the idle limit applies to the reads around it only;
// every holder of room frees it within its own limits. False when the server stops meanwhile.
bool Connection::makeRoomForBody(const Parser& parser)
{
    if (!parser.is_header_done())
        return true;
    const auto announced = parser.content_length();
    // With its length announced, all of it before a byte is read: two half-read bodies can
    // never wait for each other. In chunks, a step at a time once what has come reaches the
    // bound (the next step before the last one is full, give or take one read).
    std::uint64_t needed = announced ? *announced : parser.get().body().size();
    if (needed < HttpServer::kSmallBody || (announced ? needed <= m_share.bytes : needed < m_share.bytes))
        return true;
    if (!announced)
        needed = (needed / kBudgetStep + 1) * kBudgetStep;
    return m_budget->grow(m_share, needed, [this] { return m_cancelled.load(); });
}

void Connection::endReply()
{
    if (!m_writeEnded && !m_cancelled.load())
        m_socket.shutdownSend();
    m_writeEnded = true;
}

void Connection::closeGracefully(const Linger& linger)
{
    if (!m_writeEnded && !m_socket.shutdownSend())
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
            if (m_socket.waitUntilReadable(std::min(deadline, detail::Clock::now() + linger.idle)))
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
    case ReadResult::HeadTooSlow:
        // No reply, as for a peer silent for too long; nor is the rest of its head read first.
        return {std::chrono::milliseconds(0), std::chrono::milliseconds(0), 0, false};
    case ReadResult::BadRequest:
        traceUnreadHead();
        writeTraced(errorReply(400, "Bad Request"));
        return refused;
    case ReadResult::HeaderTooLarge:
        traceUnreadHead();
        writeTraced(errorReply(431, "Request Header Fields Too Large"));
        return refused;
    case ReadResult::BodyTooLarge: {
        traceUnreadHead();
        // A peer that sends its whole body before reading (most do) reads the 413 only if
        // the rest of the body is taken off its hands first, as nginx's lingering close does.
        writeTraced(errorReply(413, "Payload Too Large"));
        refused.total = m_limits.refusedLinger;
        refused.idle = m_limits.refusedLingerIdle;
        const auto announced = bodyStillToCome(parser);
        refused.bytes = announced ? *announced : std::numeric_limits<std::uint64_t>::max();
        return refused;
    }
    }

    ServerRequest request = makeRequest(parser, m_peer);
    request.interrupt = m_interrupt;
    if (m_trace)
        m_trace->request.append(request.body);
    if (request.method != u"GET" && request.method != u"POST" && request.method != u"HEAD" &&
        !m_methods.contains(request.method)) {
        if (m_trace)
            m_trace->tags.append({QStringLiteral("refused"), QStringLiteral("method")});
        traceReply(kOtherMethodReply, sizeof kOtherMethodReply - 1);
        write(kOtherMethodReply, sizeof kOtherMethodReply - 1);
        return {};
    }

    ServerReply reply;
    detail::ReplyAccess::bind(reply, request.method == u"HEAD", [this](const QByteArray& bytes) {
        traceReply(bytes.constData(), static_cast<std::size_t>(bytes.size()));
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
    reply.sendNow(); // no effect when the handler has already sent it
    try {
        reply.runAfterReply();
    } catch (...) {
        // Nothing more is owed to the peer; the connection still closes in order.
    }
    if (m_trace)
        m_trace->tags = reply.tags();
    return {};
}

} // namespace httpTool::detail
