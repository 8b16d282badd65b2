/*
 * Moves a TCP connection forward without blocking: a call that cannot finish now reports
 * would_block, and waitUntil() is where the caller then sleeps in poll(). The usual path is
 * open(), connect(), a wait for POLLOUT whose reported events go to connectResult(), then
 * sendPieces() and receive(), with another wait after each would_block. The methods share m_fd,
 * which is -1 when no socket is held, and m_interrupt, which watch() sets so that another thread
 * can end a wait early.
 */
#include "httpTool/socket.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace httpTool::detail {

namespace {

bool wouldBlock(int code)
{
    return code == EAGAIN || code == EWOULDBLOCK;
}

}  // namespace

error_code lastSystemError()
{
    return error_code(errno, boost::system::system_category());
}

error_code Socket::open(int family)
{
    // Closing first keeps a second open() from leaking the descriptor held before.
    close();
    m_fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return m_fd < 0 ? lastSystemError() : error_code();
}

void Socket::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

error_code Socket::connect(const void* address, std::size_t size)
{
    if (::connect(m_fd, static_cast<const sockaddr*>(address), static_cast<socklen_t>(size)) == 0)
        return {};
    // An interrupted connect goes on in the background, like one in progress.
    if (errno == EINPROGRESS || errno == EINTR)
        return boost::asio::error::would_block;
    return lastSystemError();
}

error_code Socket::connectResult(short reported)
{
    if ((reported & (POLLERR | POLLHUP)) == 0)
        return {};  // writable and no error: connected
    // SO_ERROR hands over the outcome of the background connect and clears it, so a second call
    // would find 0 and report success.
    int failure = 0;
    socklen_t size = sizeof failure;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0)
        return lastSystemError();
    // Without a pending error the connection came about; what the peer did next shows
    // when sending.
    return failure == 0 ? error_code() : error_code(failure, boost::system::system_category());
}

void Socket::watch(const Interrupt* interrupt)
{
    m_interrupt = interrupt ? interrupt->fd() : -1;
}

error_code Socket::waitUntil(short events, Clock::time_point deadline, short* reported) const
{
    pollfd entries[2] = {{m_fd, events, 0}, {m_interrupt, POLLIN, 0}};
    const nfds_t count = m_interrupt >= 0 ? 2 : 1;
    for (;;) {
        // Rounded up, so that 0.3 ms left waits 1 ms instead of timing out early. A deadline
        // already passed gives 0, which still checks the socket once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const auto wait = std::clamp<std::int64_t>(left.count(), 0, INT32_MAX);
        const int ready = ::poll(entries, count, static_cast<int>(wait));
        if (ready > 0) {
            // Checked before the socket, so an interrupt wins even when data is ready too.
            if (count == 2 && entries[1].revents != 0)
                return boost::asio::error::operation_aborted;
            if (reported)
                *reported = entries[0].revents;
            return {};
        }
        if (ready == 0)
            return boost::asio::error::timed_out;
        if (errno != EINTR)
            return lastSystemError();
    }
}

std::size_t Socket::sendPieces(iovec* pieces, std::size_t count, error_code& ec)
{
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    for (;;) {
        // May take only part of the pieces; the caller has to go on from the returned byte count.
        const ssize_t sent = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
        if (sent >= 0) {
            ec = {};
            return static_cast<std::size_t>(sent);
        }
        if (errno != EINTR) {
            ec = wouldBlock(errno) ? boost::asio::error::would_block : lastSystemError();
            return 0;
        }
    }
}

std::size_t Socket::receive(boost::asio::mutable_buffer buffer, error_code& ec)
{
    for (;;) {
        const ssize_t got = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (got > 0) {
            ec = {};
            return static_cast<std::size_t>(got);
        }
        if (got == 0) {
            // A return of 0 means end of stream only for a buffer that is not empty, so callers
            // must pass room for at least one byte.
            ec = boost::asio::error::eof;
            return 0;
        }
        if (errno != EINTR) {
            ec = wouldBlock(errno) ? boost::asio::error::would_block : lastSystemError();
            return 0;
        }
    }
}

std::size_t Socket::available() const
{
    int waiting = 0;
    return ::ioctl(m_fd, FIONREAD, &waiting) == 0 && waiting > 0 ? static_cast<std::size_t>(waiting) : 0;
}

}  // namespace httpTool::detail
