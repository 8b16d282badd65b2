#include "httpTool/serverListener.h"

#include "httpTool/serverConnection.h"
#include "httpTool/serverEngine.h"

#include <boost/asio/ip/v6_only.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

namespace httpTool::detail {

namespace asio = boost::asio;

namespace {

// As long a queue of waiting connections as the system allows: with a queue of 15, 64
// terminals posting at once overflowed it hundreds of times a second, each overflow a second's
// wait for the kernel's retry and, through SYN cookies, now and then a reset connection (a
// record lost to a terminal that does not try again).
constexpr int kBacklog = asio::socket_base::max_listen_connections;

}  // namespace

Listener::~Listener()
{
    shutDown();
    if (m_wake >= 0)
        ::close(m_wake);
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

void Listener::launch(int niceness)
{
    m_niceness = niceness;
    m_thread = std::thread([this] { acceptLoop(); });
}

void Listener::shutDown()
{
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto ignored = ::write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    error_code ignored;
    m_acceptor.close(ignored);
}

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

}  // namespace httpTool::detail
