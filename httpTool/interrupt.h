#pragma once

// A signal, raised from any thread, that ends every socket wait watching it at once. The
// servers raise theirs on stop(), so that a handler's own request to the terminal (the
// receiver's person lookup) is cut off instead of holding the stop for its time limits.

#include <atomic>

namespace httpTool {

class Interrupt {
public:
    Interrupt();   // throws std::system_error when no event descriptor can be had
    ~Interrupt();
    Interrupt(const Interrupt&) = delete;
    Interrupt& operator=(const Interrupt&) = delete;

    void raise();
    // Lowers it again; only while no wait watches it (before a server starts).
    void reset();
    bool raised() const { return m_raised.load(std::memory_order_acquire); }
    // Readable while raised; for poll().
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::atomic<bool> m_raised{false};
};

}  // namespace httpTool
