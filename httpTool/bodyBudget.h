#pragma once

// Internal to httpTool: how many bytes of request bodies one server holds in memory at once,
// shared by its connections (bodyBudget.cpp). A connection reserves room before it buffers a
// large body and gives it back when it ends; while there is none, it waits its turn instead of
// reading on, and its peer's sending stalls in the system's buffers.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

namespace httpTool::detail {

class BodyBudget {
public:
    // What one connection holds.
    struct Share {
        std::uint64_t bytes = 0;
    };

    explicit BodyBudget(std::uint64_t capacity) : m_capacity(capacity) {}

    void setCapacity(std::uint64_t bytes);

    // Until `share` holds `total` bytes (more than it holds now), in the order the connections
    // asked. Room is granted when it fits, and also when every other holder is itself waiting
    // for more (a body alone, or bodies without a length each holding part of the budget,
    // would otherwise wait for ever). False, with the share as it was, once `stopped()` is
    // true (asked at least every kRecheck) or the budget is closed.
    bool grow(Share& share, std::uint64_t total, const std::function<bool()>& stopped);
    // Gives the share back; any thread.
    void release(Share& share);
    // The server stops: no room is granted from now on, and every wait ends with false. Done
    // before any connection is cut, so that one cut first cannot make room for another.
    void close();
    void open(); // the server starts again

    std::uint64_t held() const;
    int waiting() const;

private:
    static constexpr std::chrono::milliseconds kRecheck{250};

    struct Waiter {
        bool holder; // holds bytes already: goes before those that hold none
    };
    bool mayGrant(std::uint64_t more) const; // for the first in line

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_capacity;
    std::uint64_t m_held = 0;
    bool m_closed = false;
    int m_holders = 0;           // shares holding any bytes
    int m_waitingHolders = 0;    // of those, the ones waiting for more
    std::list<Waiter> m_waiters; // holders first, then in the order they asked
};

} // namespace httpTool::detail
