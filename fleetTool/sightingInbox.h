#pragma once

// The receivers' sightings on their way to the window: connection threads put them in, the
// window takes them all at once. One wake-up of the window per batch, however many pushes came
// meanwhile, so that a flood of heartbeats costs the window one pass over what came, not one
// event each; past a bound the oldest give way.

#include <QList>

#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>

#include "callbackTool/sighting.h"

namespace fleetTool {

class SightingInbox {
public:
    static constexpr qsizetype kBound = 4096;

    // `wake` is called (on the putting thread) when the inbox stops being empty; it should post
    // a call of take() to the window's thread.
    explicit SightingInbox(std::function<void()> wake) : m_wake(std::move(wake)) {}

    void put(const callbackTool::Sighting& sighting)
    {
        bool first = false;
        {
            const std::lock_guard lock(m_mutex);
            first = m_pending.isEmpty();
            if (m_pending.size() >= kBound) {
                m_pending.removeFirst();
                ++m_dropped;
            }
            m_pending.append(sighting);
        }
        if (first)
            m_wake();
    }
    QList<callbackTool::Sighting> take()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_pending, {});
    }
    std::size_t dropped() const
    {
        const std::lock_guard lock(m_mutex);
        return m_dropped;
    }

private:
    std::function<void()> m_wake;
    mutable std::mutex m_mutex;
    QList<callbackTool::Sighting> m_pending;
    std::size_t m_dropped = 0;
};

} // namespace fleetTool
