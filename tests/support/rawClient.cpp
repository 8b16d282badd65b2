/*
 * Opens one TCP connection to loopback in the constructor and holds its descriptor until the
 * destructor closes it. A failed connect is only recorded, so check connected() before sending or
 * reading.
 */
#include "tests/support/rawClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace testSupport {

RawClient::RawClient(std::uint16_t port, bool ipv6, std::chrono::seconds guard, Silence silence)
    : m_silence(silence)
{
    m_fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0)
        return;
    // Set before connecting because on Linux the send timeout also bounds connect(). A zero guard
    // means no timeout at all.
    timeval timeout{static_cast<time_t>(guard.count()), 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int rc = -1;
    if (ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_loopback;
        rc = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    m_connected = rc == 0;
}

RawClient::~RawClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawClient::send(std::string_view data)
{
    // One call may take only part: if 4 of 10 bytes go, the loop retries the other 6.
    while (!data.empty()) {
        const ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false; // the server may refuse the rest; what it answered is checked
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void RawClient::shutdownWrite()
{
    ::shutdown(m_fd, SHUT_WR);
}

std::string RawClient::read(std::size_t count)
{
    std::string out;
    while (out.size() < count) {
        char buffer[65536];
        // The cap leaves bytes past `count` in the socket: for 70000, a full first read leaves
        // 4464 to ask for.
        const ssize_t n = ::recv(m_fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
        // The guard restarts with each recv. Other errors, such as a reset, end the read without a
        // test failure.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && m_silence == Silence::Fails)
            ADD_FAILURE() << "no end of stream from the server";
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

} // namespace testSupport
