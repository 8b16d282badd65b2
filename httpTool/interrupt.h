#pragma once

// A signal, raised from any thread, that ends every socket wait watching it at once. The
// servers raise theirs on stop(), so that a handler's own request to the terminal (the
// receiver's person lookup) is cut off instead of holding the stop for its time limits.

#include <atomic>

#include "platformTool/platform.h"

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
    // Raised with it; what a socket wait watches (platformTool::waitReadable() and the like).
    platformTool::NativeEvent handle() const { return m_event; }

private:
    platformTool::NativeEvent m_event = platformTool::kNoEvent;
    std::atomic<bool> m_raised{false};
};

} // namespace httpTool
