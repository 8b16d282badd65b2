#include "scenarioTool/scenario.h"

namespace scenarioTool {

namespace {
// How often a wait looks at the stop flag, which nothing signals.
constexpr std::chrono::milliseconds kStopPoll{50};
} // namespace

void PushQueue::add(Push push)
{
    {
        std::lock_guard lock(m_mutex);
        m_pushes.emplace_back(std::move(push), false);
    }
    m_added.notify_all();
}

std::optional<Push> PushQueue::take(const std::function<bool(const Push&)>& match,
                                    std::chrono::milliseconds within, const std::atomic<bool>* stop)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::unique_lock lock(m_mutex);
    // Pushes looked at once stay unmatched: the match does not change and taken ones stay taken.
    std::size_t looked = 0;
    for (;;) {
        if (stop && stop->load())
            return std::nullopt;
        for (; looked < m_pushes.size(); ++looked) {
            auto& [push, taken] = m_pushes[looked];
            if (!taken && match(push)) {
                taken = true;
                return push;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        m_added.wait_until(lock, std::min(deadline, now + kStopPoll));
    }
}

int PushQueue::untakenOn(const QString& path) const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto& [push, taken] : m_pushes)
        if (!taken && (path.isEmpty() || push.path == path))
            ++n;
    return n;
}

} // namespace scenarioTool
