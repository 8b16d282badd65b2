#pragma once

// A blocking loopback client on plain sockets for the servers' tests: it sends any bytes,
// may stop halfway, and returns exactly what comes back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace testSupport {

class RawClient {
public:
    // What a read does when the server stays silent past the guard time: a test failure,
    // or simply the end of what came back.
    enum class Silence { Fails, Ends };

    // Connects to 127.0.0.1 (or ::1) on `port`; the guard only keeps a test from hanging.
    explicit RawClient(std::uint16_t port, bool ipv6 = false,
                       std::chrono::seconds guard = std::chrono::seconds(10),
                       Silence silence = Silence::Fails);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_connected; }
    // Sends what the server takes; a server that refuses the rest is not an error here.
    // True when all of it was sent (no reset or close on the way).
    bool send(std::string_view data);
    void shutdownWrite();
    // Up to `count` bytes, or less at the end of the stream.
    std::string read(std::size_t count);
    std::string readAll() { return read(std::string::npos); }

private:
    int m_fd = -1;
    bool m_connected = false;
    Silence m_silence;
};

} // namespace testSupport
