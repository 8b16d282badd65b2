#pragma once

// A signal, raised from any thread, that ends every socket wait watching it at once. The
// servers raise theirs on stop(), so that a handler's own request to the terminal (the
// receiver's person lookup) is cut off instead of holding the stop for its time limits.

#include <atomic>

#include "httpTool/platform.h"

namespace httpTool {

class Interrupt {
public:
    Interrupt(); // throws std::system_error when no wake-up event can be had
    ~Interrupt();
    Interrupt(const Interrupt&) = delete;
    Interrupt& operator=(const Interrupt&) = delete;

    void raise();
    // Lowers it again; only while no wait watches it (before a server starts).
    void reset();
    bool raised() const { return m_raised.load(std::memory_order_acquire); }
    // Raised with it; what a socket wait watches (platform::waitReadable() and the like).
    platform::NativeEvent handle() const { return m_event; }

private:
    platform::NativeEvent m_event = platform::kNoEvent;
    std::atomic<bool> m_raised{false};
};

} // namespace httpTool
