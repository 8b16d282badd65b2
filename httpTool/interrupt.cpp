#include "httpTool/interrupt.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace httpTool {

Interrupt::Interrupt() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

Interrupt::~Interrupt()
{
    ::close(m_fd);
}

void Interrupt::raise()
{
    if (m_raised.exchange(true, std::memory_order_acq_rel))
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(m_fd, &one, sizeof one);
}

void Interrupt::reset()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const auto ignored = ::read(m_fd, &count, sizeof count);
    m_raised.store(false, std::memory_order_release);
}

}  // namespace httpTool
