#include "httpTool/serverListener.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <chrono>
#include <cstddef>
#include <thread>
#include <utility>

#include "httpTool/serverConnection.h"
#include "httpTool/serverEngine.h"

namespace httpTool::detail {

namespace asio = boost::asio;

namespace {

// As long a queue of waiting connections as the system allows: with a queue of 15, 64
// terminals posting at once overflowed it hundreds of times a second, each overflow a second's
// wait for the kernel's retry and, through SYN cookies, now and then a reset connection (a
// record lost to a terminal that does not try again).
constexpr int kBacklog = asio::socket_base::max_listen_connections;

} // namespace

Listener::~Listener()
{
    shutDown();
    if (m_wake != platformTool::kNoEvent)
        platformTool::closeEvent(m_wake);
}

Listener::error_code Listener::open(const tcp::endpoint& endpoint)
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
    if (!ec && m_wake == platformTool::kNoEvent) {
        ec = platformTool::openEvent(m_wake);
        if (ec)
            m_wake = platformTool::kNoEvent;
    }
    if (ec) {
        error_code ignored;
        m_acceptor.close(ignored);
    }
    return ec;
}

void Listener::launch(int niceness)
{
    m_niceness = niceness;
    m_thread = std::thread([this] { acceptLoop(); });
}

void Listener::shutDown()
{
    if (m_thread.joinable()) {
        platformTool::raiseEvent(m_wake);
        m_thread.join();
    }
    error_code ignored;
    m_acceptor.close(ignored);
}

Listener::Wait Listener::waitForPeer(platformTool::Clock::time_point deadline)
{
    for (;;) {
        const error_code ec = platformTool::waitReadable(m_acceptor.native_handle(), deadline, m_wake);
        if (ec == asio::error::operation_aborted)
            return Wait::Stop;
        if (!ec || ec == asio::error::timed_out)
            return Wait::Ready; // also after a time-out: acceptPeer() tells
        // Out of memory for the wait itself: try again a little later, not in a spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The listening thread: acceptPeer() hands over each socket non-blocking from the start,
// and its connection thread drives it alone.
void Listener::acceptLoop()
{
    // The connection threads started here inherit this thread's priority.
    if (m_niceness > 0)
        platformTool::lowerThisThreadPriority(m_niceness);
    // A place among the connections the server serves at once, claimed once a peer is waiting
    // and before it is accepted: at the limit the peers stay in the listen queue until a
    // connection ends. A listener with no peer holds no place.
    while (waitForPeer(platformTool::Clock::time_point::max()) == Wait::Ready && m_engine.claimPlace()) {
        if (!acceptOne())
            m_engine.unclaimPlace();
    }
}

bool Listener::acceptOne()
{
    tcp::endpoint peer;
    std::size_t size = peer.capacity();
    platformTool::NativeSocket socket = platformTool::kNoSocket;
    switch (platformTool::acceptPeer(m_acceptor.native_handle(), socket, peer.data(), size)) {
    case platformTool::Accepted::Peer:
        break;
    case platformTool::Accepted::Again:
        return false; // that peer gave up, or another took it
    case platformTool::Accepted::Failed:
        // Out of descriptors and the like: wait a little rather than spin (a stop ends the
        // wait, and the loop sees it).
        waitForPeer(platformTool::Clock::now() + std::chrono::milliseconds(100));
        return false;
    }
    detail::Socket accepted(socket);
    // A peer that has already left without a word (a client reconnecting, a port check)
    // costs no thread: its end of stream is there before anything else.
    if (platformTool::peekClosed(socket))
        return false;
    try {
        if (size <= peer.capacity())
            peer.resize(size);
        auto connection = m_engine.newConnection();
        connection->adopt(std::move(accepted), QString::fromStdString(peer.address().to_string()));
        m_engine.adopt(std::move(connection));
        return true;
    } catch (...) {
        // No memory for the bookkeeping: this connection is dropped, the next one may fare better.
        return false;
    }
}

} // namespace httpTool::detail
