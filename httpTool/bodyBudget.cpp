#include "httpTool/bodyBudget.h"

#include <algorithm>

namespace httpTool::detail {

void BodyBudget::setCapacity(std::uint64_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_capacity = bytes;
    m_changed.notify_all();
}

// Under the lock. A holder that is not waiting is reading its body or being answered, and
// gives its share back when its connection ends (its reads bounded by the idle limit). When
// there is none, nothing will free room: the first in line goes ahead over the budget, so the
// budget can be exceeded by one body at most.
bool BodyBudget::mayGrant(std::uint64_t more) const
{
    return m_held + more <= m_capacity || m_holders == m_waitingHolders;
}

bool BodyBudget::grow(Share& share, std::uint64_t total, const std::function<bool()>& stopped)
{
    std::unique_lock lock(m_mutex);
    if (total <= share.bytes)
        return true;
    const bool holder = share.bytes > 0;
    // A body already part read goes first: it frees its share sooner than one not begun.
    const auto place = holder ? std::find_if(m_waiters.begin(), m_waiters.end(),
                                             [](const Waiter& waiter) { return !waiter.holder; })
                              : m_waiters.end();
    const auto me = m_waiters.insert(place, Waiter{holder});
    if (holder)
        ++m_waitingHolders;
    bool granted = false;
    for (;;) {
        if (m_closed || stopped())
            break;
        if (m_waiters.begin() == me && mayGrant(total - share.bytes)) {
            granted = true;
            break;
        }
        m_changed.wait_for(lock, kRecheck);
    }
    m_waiters.erase(me);
    if (holder)
        --m_waitingHolders;
    if (granted) {
        if (!holder)
            ++m_holders;
        m_held += total - share.bytes;
        share.bytes = total;
    }
    m_changed.notify_all(); // the next in line may fit as well
    return granted;
}

void BodyBudget::release(Share& share)
{
    if (share.bytes == 0)
        return;
    std::lock_guard lock(m_mutex);
    m_held -= share.bytes;
    --m_holders;
    share.bytes = 0;
    m_changed.notify_all();
}

void BodyBudget::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

void BodyBudget::open()
{
    std::lock_guard lock(m_mutex);
    m_closed = false;
}

std::uint64_t BodyBudget::held() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

int BodyBudget::waiting() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_waiters.size());
}

} // namespace httpTool::detail
