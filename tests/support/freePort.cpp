/*
 * Finds free ports by trying random ones: each candidate is bound and listened on, for IPv4 and,
 * where available, IPv6. The sockets stay open until the search ends and are then closed, so the
 * caller gets numbers, not reservations.
 */
#include "tests/support/freePort.h"

#include <netinet/in.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testSupport {

namespace {

constexpr std::uint16_t kFirst = 20000;
constexpr std::uint16_t kLast = 32000; // the outgoing range starts at 32768

// A socket bound to `port` on the family's any-address, or -1 when the port is taken.
int bindAny(int family, std::uint16_t port)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int rc = -1;
    // Restricted to IPv6, this socket can share the port number with the IPv4 one already held.
    if (family == AF_INET6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_any;
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // On Linux, sockets with SO_REUSEADDR may bind the same port while none of them listens;
    // listening makes a later attempt on it fail.
    if (rc == 0 && ::listen(fd, 1) == 0)
        return fd;
    ::close(fd);
    return -1;
}

} // namespace

std::vector<std::uint16_t> freePorts(int count)
{
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(kFirst, kLast);
    std::vector<std::uint16_t> ports;
    std::vector<int> held; // kept bound until all are found, so that none is found twice
    const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ipv6 = probe >= 0;
    if (ipv6)
        ::close(probe);
    // Taken ports and repeats use up attempts too, so the search ends even when nothing is free.
    for (int attempt = 0; attempt < 1000 && int(ports.size()) < count; ++attempt) {
        const auto port = std::uint16_t(pick(random));
        const int v4 = bindAny(AF_INET, port);
        if (v4 < 0)
            continue;
        held.push_back(v4);
        if (ipv6) {
            const int v6 = bindAny(AF_INET6, port);
            // The IPv4 socket stays in held and is closed with the rest.
            if (v6 < 0)
                continue;
            held.push_back(v6);
        }
        ports.push_back(port);
    }
    // Closed before the check below, so that the exception leaks no descriptors.
    for (const int fd : held)
        ::close(fd);
    if (int(ports.size()) < count)
        throw std::runtime_error("no free port found");
    return ports;
}

} // namespace testSupport
