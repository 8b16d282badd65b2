/*
 * Runs a small HTTP server on a thread of its own while the test drives it through FakeTerminal.
 * Impl takes each connection from accept() to read(), which collects bytes until the parser has a
 * whole request, and on to finish(), which records it and then acts on the chosen Behaviour. The
 * settings and the recorded requests are shared by both threads under m_mutex; once the thread has
 * started, sockets, timers and session lists are touched on the server thread only. A setting
 * therefore applies to requests that finish() handles after it was made.
 */
#include "tests/support/fakeTerminal.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace testSupport {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Matches the tool's own limits with room to spare: uploads carry Base64 photos.
constexpr std::uint64_t kBodyLimit = 512ull * 1024 * 1024;
// Bounds the parser's header block and, separately in read(), the bytes taken while the request
// line is still incomplete.
constexpr std::uint32_t kHeaderLimit = 1024 * 1024;

// The tool sends the request line unescaped (blanks and "?" for non-ASCII included),
// which a strict parser rejects. The parser frames headers and body only; it sees this
// line in place of the real one, which is split by hand.
const std::string kStandInLine = "POST / HTTP/1.1\r\n";

} // namespace

struct FakeTerminal::Impl {
    // One connection and its buffers. Pending asynchronous operations hold it by shared_ptr, so it
    // lives as long as something is outstanding and closes its socket when the last holder lets
    // go.
    struct Session {
        explicit Session(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor())
        {
            parser.header_limit(kHeaderLimit);
            parser.body_limit(kBodyLimit);
            // Without eager parsing, put() would stop at the end of the header and not go on into
            // the body.
            parser.eager(true);
        }
        tcp::socket socket;
        std::string raw; // everything read so far
        // npos until the request line has arrived whole; read() uses it to tell its two phases
        // apart.
        std::size_t lineEnd = std::string::npos;
        std::string feed;     // what the parser sees: raw with the request line replaced
        std::size_t used = 0; // how much of feed the parser has taken
        std::array<char, 64 * 1024> chunk{};
        http::request_parser<http::string_body> parser;
        std::string reply;
        asio::steady_timer timer; // Behaviour::Trickle: the next piece
    };

    Impl(FakeTerminal& terminal, const std::string& address, unsigned short port)
        : owner(terminal), acceptor(io)
    {
        const tcp::endpoint endpoint(asio::ip::make_address(address), port);
        acceptor.open(endpoint.protocol());
        // A previous test's connections to the same address may still linger in TIME_WAIT.
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
        // The first accept must be pending before the thread starts, since run() returns at once
        // when there is no work.
        accept();
        thread = std::thread([this] { io.run(); });
    }

    void stop()
    {
        // Posted so that the sockets are closed on the thread that uses them. Pending operations
        // then complete with an error and start nothing new, which lets run() run out of work and
        // the join below return.
        asio::post(io, [this] {
            error_code ignored;
            acceptor.close(ignored);
            for (const auto& weak : sessions) {
                if (const auto s = weak.lock()) {
                    s->socket.close(ignored);
                    s->timer.cancel();
                }
            }
            held.clear();
        });
        thread.join();
    }

    void accept()
    {
        acceptor.async_accept([this](error_code ec, tcp::socket socket) {
            if (ec)
                return; // closed by stop()
            auto session = std::make_shared<Session>(std::move(socket));
            // Drops entries of finished connections, so the list does not grow with every request.
            std::erase_if(sessions, [](const auto& w) { return w.expired(); });
            sessions.push_back(session);
            read(session);
            accept();
        });
    }

    void read(const std::shared_ptr<Session>& s)
    {
        s->socket.async_read_some(asio::buffer(s->chunk), [this, s](error_code ec, std::size_t n) {
            if (ec)
                return; // the peer left before a whole request arrived: nothing to record
            s->raw.append(s->chunk.data(), n);
            if (s->lineEnd == std::string::npos) {
                // Searches all of raw, not just the new chunk, because the CR and LF may arrive in
                // different reads.
                s->lineEnd = s->raw.find("\r\n");
                if (s->lineEnd == std::string::npos) {
                    if (s->raw.size() > kHeaderLimit) {
                        ADD_FAILURE() << "fake terminal got no request line in " << s->raw.size() << " bytes";
                        error_code ignored;
                        s->socket.close(ignored);
                        return;
                    }
                    return read(s);
                }
                s->feed = kStandInLine + s->raw.substr(s->lineEnd + 2);
            } else {
                s->feed.append(s->chunk.data(), n);
            }
            for (;;) {
                error_code perr;
                // put() may take only part of the input, so used marks where the next call
                // resumes. need_more is no failure: the bytes not taken stay in feed and are
                // offered again with the next chunk.
                const std::size_t used =
                    s->parser.put(asio::buffer(s->feed.data() + s->used, s->feed.size() - s->used), perr);
                s->used += used;
                if (perr == http::error::need_more || (!perr && used == 0 && !s->parser.is_done()))
                    break;
                if (perr) {
                    ADD_FAILURE() << "fake terminal could not parse a request: " << perr.message();
                    error_code ignored;
                    s->socket.close(ignored);
                    return;
                }
                if (s->parser.is_done())
                    break;
            }
            if (!s->parser.is_done())
                return read(s);
            s->raw.resize(s->lineEnd + 2 + s->used - kStandInLine.size());
            finish(s);
        });
    }

    void finish(const std::shared_ptr<Session>& s)
    {
        const auto& msg = s->parser.get();
        Received r;
        r.raw = s->raw;
        const std::string line = s->raw.substr(0, s->lineEnd);
        // The target lies between the first and the last blank, so blanks inside it survive: "GET
        // /a b HTTP/1.1" has them at 3 and 8, giving the 4 characters "/a b". With a single blank
        // the target is the rest of the line; with none the whole line is the method.
        const std::size_t firstBlank = std::min(line.find(' '), line.size());
        const std::size_t lastBlank = line.rfind(' ');
        r.method = line.substr(0, firstBlank);
        if (firstBlank < line.size())
            r.target = line.substr(firstBlank + 1,
                                   lastBlank > firstBlank ? lastBlank - firstBlank - 1 : std::string::npos);
        r.body = msg.body();
        for (const auto& field : msg)
            r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));

        const Behaviour behaviour = owner.behaviour();
        const Responder responder = owner.responder();
        // The responder runs on the server thread and needs r intact, so it is called before r is
        // moved into record().
        if (behaviour == Behaviour::Reply || behaviour == Behaviour::Trickle)
            s->reply =
                responder ? responder(r) : std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
        // Recorded before any answer goes out, so a client that has its reply can already find the
        // request in requests().
        owner.record(std::move(r));

        error_code ignored;
        switch (behaviour) {
        case Behaviour::NeverAnswer:
            // No operation is pending now, so without this reference the session would be
            // destroyed and its connection closed.
            held.push_back(s);
            return;
        case Behaviour::CloseWithoutReply:
            s->socket.shutdown(tcp::socket::shutdown_both, ignored);
            s->socket.close(ignored);
            return;
        case Behaviour::Trickle: {
            std::string piece;
            std::chrono::milliseconds every{0};
            {
                // Copied under the lock; a later call of trickle() does not change a connection
                // already trickling.
                std::lock_guard lock(owner.m_mutex);
                piece = owner.m_tricklePiece;
                every = owner.m_trickleEvery;
            }
            asio::async_write(s->socket, asio::buffer(s->reply),
                              [this, s, piece = std::move(piece), every](error_code ec, std::size_t) {
                                  if (!ec)
                                      trickle(s, std::make_shared<const std::string>(piece), every);
                              });
            return;
        }
        case Behaviour::Reply:
            asio::async_write(s->socket, asio::buffer(s->reply), [s](error_code, std::size_t) {
                error_code ignored;
                s->socket.shutdown(tcp::socket::shutdown_send, ignored);
                s->socket.close(ignored);
            });
            return;
        }
    }

    // One piece after another until the client hangs up or the terminal stops.
    void trickle(const std::shared_ptr<Session>& s, const std::shared_ptr<const std::string>& piece,
                 std::chrono::milliseconds every)
    {
        // Timer and write alternate, so pieces never overlap, and each round starts from a
        // completion handler rather than deepening the stack. The shared piece outlives every
        // write that refers to it.
        s->timer.expires_after(every);
        s->timer.async_wait([this, s, piece, every](error_code ec) {
            // The open check covers a timer that had already expired when stop() closed the
            // socket: its handler still runs without an error.
            if (ec || !s->socket.is_open())
                return;
            asio::async_write(s->socket, asio::buffer(*piece),
                              [this, s, piece, every](error_code ec, std::size_t) {
                                  if (!ec)
                                      trickle(s, piece, every);
                              });
        });
    }

    FakeTerminal& owner;
    asio::io_context io{1};
    tcp::acceptor acceptor;
    std::vector<std::weak_ptr<Session>> sessions; // touched on the server thread only
    std::vector<std::shared_ptr<Session>> held;   // NeverAnswer connections
    std::thread thread;
};

FakeTerminal::FakeTerminal(std::string address, unsigned short port) : m_address(std::move(address))
{
    // Tests must never reach beyond this machine.
    boost::system::error_code ec;
    // Text that is no address, such as "localhost", sets ec and is refused as well.
    if (!asio::ip::make_address(m_address, ec).is_loopback() || ec)
        throw std::invalid_argument("FakeTerminal listens on loopback addresses only, not " + m_address);
    // Created last, because its thread may call back into this object at once.
    m_impl = std::make_unique<Impl>(*this, m_address, port);
}

FakeTerminal::~FakeTerminal()
{
    // Joins the server thread while the members it uses still exist.
    m_impl->stop();
}

void FakeTerminal::setResponder(Responder r)
{
    std::lock_guard lock(m_mutex);
    m_responder = std::move(r);
}

void FakeTerminal::replyWith(std::string rawReply)
{
    setResponder([rawReply = std::move(rawReply)](const Received&) { return rawReply; });
}

void FakeTerminal::replyJson(std::string body)
{
    // The length counts bytes, not characters, which matters for UTF-8 bodies.
    replyWith("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body);
}

void FakeTerminal::setBehaviour(Behaviour b)
{
    std::lock_guard lock(m_mutex);
    m_behaviour = b;
}

void FakeTerminal::trickle(std::string head, std::string piece, std::chrono::milliseconds every)
{
    // Must come before the lock: replyWith() takes m_mutex itself, and the mutex is not recursive.
    replyWith(std::move(head));
    std::lock_guard lock(m_mutex);
    m_tricklePiece = std::move(piece);
    m_trickleEvery = every;
    m_behaviour = Behaviour::Trickle;
}

std::vector<Received> FakeTerminal::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

Received FakeTerminal::waitForRequest(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // m_taken is the index of the next request to hand out, so one that arrived before the call is
    // returned without waiting. requests() does not advance it.
    if (!m_arrived.wait_for(lock, timeout, [this] { return m_requests.size() > m_taken; })) {
        ADD_FAILURE() << "no request reached the fake terminal at " << m_address << " within "
                      << timeout.count() << " ms";
        return {};
    }
    return m_requests[m_taken++];
}

void FakeTerminal::clear()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    // Has to go back with the list; left at 2, it would make waitForRequest() sleep until a third
    // new request.
    m_taken = 0;
}

const std::string& FakeTerminal::address() const
{
    return m_address;
}

void FakeTerminal::record(Received r)
{
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(r));
    }
    // Notified after the lock is released, so that a woken waiter can take it straight away.
    m_arrived.notify_all();
}

FakeTerminal::Responder FakeTerminal::responder() const
{
    std::lock_guard lock(m_mutex);
    // Returned as a copy, so the caller runs it without holding m_mutex.
    return m_responder;
}

FakeTerminal::Behaviour FakeTerminal::behaviour() const
{
    std::lock_guard lock(m_mutex);
    return m_behaviour;
}

} // namespace testSupport
