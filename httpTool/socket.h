#pragma once

// A TCP socket in non-blocking mode, driven by the thread that owns it: each step of an
// exchange is one system call and each wait one poll() bounded by the time limit in
// force. A silent peer costs at most that limit and a quick one no more system calls
// than the exchange needs; an event loop with timers would add several per step, and
// both the request layer and the servers make one short exchange per connection.

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include <sys/socket.h>
#include <sys/uio.h>

#include <chrono>
#include <cstddef>

#include "httpTool/interrupt.h"

namespace httpTool::detail {

using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

// The calling thread's errno as an error code (messages as the system words them).
error_code lastSystemError();

class Socket {
public:
    Socket() = default;
    // Takes over a descriptor opened non-blocking (accept4() with SOCK_NONBLOCK).
    explicit Socket(int fd) : m_fd(fd) {}
    Socket(Socket&& other) noexcept : m_fd(other.release()), m_interrupt(other.m_interrupt) {}
    Socket& operator=(Socket&& other) noexcept
    {
        if (this != &other) {
            close();
            m_fd = other.release();
            m_interrupt = other.m_interrupt;
        }
        return *this;
    }
    ~Socket() { close(); }

    // A new non-blocking stream socket of `family` (AF_INET, AF_INET6) in place of any
    // socket held before.
    error_code open(int family);
    void close();
    int fd() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

    // Starts connecting; would_block (in progress) means wait for POLLOUT, then
    // connectResult().
    error_code connect(const void* address, std::size_t size);
    // After a wait for POLLOUT has ended: whether the connection came about.
    error_code connectResult(short reported);

    // Every later wait also ends, with operation_aborted, once `interrupt` is raised.
    void watch(const Interrupt* interrupt);

    // Waits until the socket is ready for `events` (or has failed); timed_out once
    // `deadline` has passed. What poll() reported goes to `reported`.
    error_code waitUntil(short events, Clock::time_point deadline, short* reported = nullptr) const;
    error_code waitFor(short events, std::chrono::milliseconds limit) const
    {
        return waitUntil(events, Clock::now() + limit);
    }

    // Sends what fits now of up to 16 buffers; would_block when nothing does. A peer
    // that has gone away gives an error, never SIGPIPE.
    template <class Buffers>
    std::size_t send(const Buffers& buffers, error_code& ec)
    {
        constexpr std::size_t kMaxPieces = 16;
        iovec pieces[kMaxPieces];
        std::size_t count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < kMaxPieces; ++it) {
            const boost::asio::const_buffer piece(*it);
            if (piece.size() == 0)
                continue;
            pieces[count].iov_base = const_cast<void*>(piece.data());
            pieces[count].iov_len = piece.size();
            ++count;
        }
        return sendPieces(pieces, count, ec);
    }

    // Receives into `buffer`; eof when the peer has closed its side, would_block when
    // nothing is there yet.
    std::size_t receive(boost::asio::mutable_buffer buffer, error_code& ec);

    // Bytes received and not yet read (0 when unknown).
    std::size_t available() const;

private:
    std::size_t sendPieces(iovec* pieces, std::size_t count, error_code& ec);

    int m_fd = -1;
    int m_interrupt = -1;  // an Interrupt's descriptor, or none
};

}  // namespace httpTool::detail
