/*
 * Folds the results of a run's steps into a single verdict, reading just the two flags each result
 * carries.
 */
#include "scenarioTool/scenario.h"

#include <stdexcept>

namespace scenarioTool {

void PushQueue::add(Push)
{
    throw std::logic_error("not yet");
}

std::optional<Push> PushQueue::take(const std::function<bool(const Push&)>&, std::chrono::milliseconds,
                                    const std::atomic<bool>*)
{
    throw std::logic_error("not yet");
}

int PushQueue::countOn(const QString&) const
{
    throw std::logic_error("not yet");
}

std::variant<Scenario, Invalid> parse(const QByteArray&, const QString&, const Variables&)
{
    throw std::logic_error("not yet");
}

bool Report::passed() const
{
    // A skipped step doesn't count against the run by itself: passed, failed, skipped gives false
    // because of the second result, while passed, skipped gives true. The first real failure
    // settles it.
    for (const StepResult& s : steps)
        if (!s.passed && !s.skipped)
            return false;
    // Also reached with no steps at all, so an empty report counts as passed.
    return true;
}

Report run(const Scenario&, Host&, const std::function<void(const StepResult&)>&, const std::atomic<bool>*)
{
    throw std::logic_error("not yet");
}

QString stepLine(const StepResult&)
{
    throw std::logic_error("not yet");
}

QByteArray junit(const Report&, const QString&)
{
    throw std::logic_error("not yet");
}

QString mask(const QString&, const QStringList&)
{
    throw std::logic_error("not yet");
}

} // namespace scenarioTool
