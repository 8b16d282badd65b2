#pragma once

// A TCP socket in non-blocking mode, driven by the thread that owns it: each step of an
// exchange is one system call and each wait one poll() bounded by the time limit in
// force. A silent peer costs at most that limit and a quick one no more system calls
// than the exchange needs; an event loop with timers would add several per step, and
// both the request layer and the servers make one short exchange per connection.

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <utility>

#include "httpTool/interrupt.h"
#include "platformTool/platform.h"

namespace httpTool::detail {

using Clock = platformTool::Clock;
using error_code = boost::system::error_code;

class Socket {
public:
    Socket() = default;
    // Takes over a socket opened non-blocking (platformTool::acceptPeer()).
    explicit Socket(platformTool::NativeSocket socket) : m_socket(socket) {}
    Socket(Socket&& other) noexcept : m_socket(other.release()), m_interrupt(other.m_interrupt) {}
    Socket& operator=(Socket&& other) noexcept
    {
        if (this != &other) {
            close();
            m_socket = other.release();
            m_interrupt = other.m_interrupt;
        }
        return *this;
    }
    ~Socket() { close(); }

    // A new non-blocking stream socket of `family` (AF_INET, AF_INET6) in place of any
    // socket held before.
    error_code open(int family)
    {
        close();
        return platformTool::openStream(family, m_socket);
    }
    void close()
    {
        if (m_socket != platformTool::kNoSocket)
            platformTool::closeSocket(m_socket);
        m_socket = platformTool::kNoSocket;
    }
    bool isOpen() const { return m_socket != platformTool::kNoSocket; }
    platformTool::NativeSocket release() { return std::exchange(m_socket, platformTool::kNoSocket); }

    // Takes this local address (port 0: any free one) before connecting.
    error_code bind(const void* address, std::size_t size)
    {
        return platformTool::bindSocket(m_socket, address, size);
    }
    // Starts connecting; would_block (in progress) means waitUntilWritable(), then
    // connectResult().
    error_code connect(const void* address, std::size_t size)
    {
        return platformTool::connectStart(m_socket, address, size);
    }
    // After waitUntilWritable() has ended: whether the connection came about.
    error_code connectResult(bool failed) { return platformTool::connectResult(m_socket, failed); }

    // Every later wait also ends, with operation_aborted, once `interrupt` is raised.
    void watch(const Interrupt* interrupt)
    {
        m_interrupt = interrupt ? interrupt->handle() : platformTool::kNoEvent;
    }

    // Until the socket is readable (writable), or has failed; timed_out once `deadline` has
    // passed. `failed`: whether it reported an error or hang-up.
    error_code waitUntilReadable(Clock::time_point deadline) const
    {
        return platformTool::waitReadable(m_socket, deadline, m_interrupt);
    }
    error_code waitUntilWritable(Clock::time_point deadline, bool* failed = nullptr) const
    {
        return platformTool::waitWritable(m_socket, deadline, m_interrupt, failed);
    }
    error_code waitReadable(std::chrono::milliseconds limit) const
    {
        return waitUntilReadable(Clock::now() + limit);
    }
    error_code waitWritable(std::chrono::milliseconds limit) const
    {
        return waitUntilWritable(Clock::now() + limit);
    }

    // Sends what fits now of up to 16 buffers; would_block when nothing does. A peer
    // that has gone away gives an error, never SIGPIPE.
    template <class Buffers> std::size_t send(const Buffers& buffers, error_code& ec)
    {
        platformTool::Piece pieces[platformTool::kMaxPieces];
        std::size_t count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < platformTool::kMaxPieces; ++it) {
            const boost::asio::const_buffer piece(*it);
            if (piece.size() == 0)
                continue;
            pieces[count].data = piece.data();
            pieces[count].size = piece.size();
            ++count;
        }
        return platformTool::send(m_socket, pieces, count, ec);
    }

    // Receives into `buffer`; eof when the peer has closed its side, would_block when
    // nothing is there yet.
    std::size_t receive(boost::asio::mutable_buffer buffer, error_code& ec)
    {
        return platformTool::receive(m_socket, buffer.data(), buffer.size(), ec);
    }

    // Bytes received and not yet read (0 when unknown).
    std::size_t available() const { return platformTool::bytesAvailable(m_socket); }

    // Ends the stream towards the peer; false when the socket is no longer connected.
    bool shutdownSend() const { return platformTool::shutdownSend(m_socket); }
    // Ends both directions: any wait on the socket ends at once.
    void shutdownBoth() const { platformTool::shutdownBoth(m_socket); }

private:
    platformTool::NativeSocket m_socket = platformTool::kNoSocket;
    platformTool::NativeEvent m_interrupt = platformTool::kNoEvent; // an Interrupt's event, or none
};

} // namespace httpTool::detail
