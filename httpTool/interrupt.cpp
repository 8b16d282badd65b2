/*
 * Keeps a pollable flag and a waitable event in step.
 */
#include "httpTool/interrupt.h"

#include <system_error>

namespace httpTool {

Interrupt::Interrupt()
{
    if (const auto ec = platformTool::openEvent(m_event))
        throw std::system_error(ec, "wake-up event");
}

Interrupt::~Interrupt()
{
    platformTool::closeEvent(m_event);
}

void Interrupt::raise()
{
    // Repeated raises end here until reset().
    if (m_raised.exchange(true, std::memory_order_acq_rel))
        return;
    platformTool::raiseEvent(m_event);
}

void Interrupt::reset()
{
    // Lowered first; otherwise a raise() in between could leave the flag set but the event down.
    platformTool::lowerEvent(m_event);
    m_raised.store(false, std::memory_order_release);
}

} // namespace httpTool
