#include "commandTool/runner.h"

#include <utility>

namespace commandTool {

RunResult run(const QString& command, const Values& inputs, const QString& address, const RunOptions& options)
{
    RunResult result;
    const Command* found = findCommand(command);
    if (!found) {
        const QStringList near = closestNames(command);
        result.refused = Refusal{QString(), QStringLiteral("没有命令 ") + command +
                                                (near.isEmpty() ? QString()
                                                                : QStringLiteral("，是否要用: ") +
                                                                      near.join(QStringLiteral(", ")))};
        return result;
    }
    const Values values = withDefaults(*found, inputs, options.pcAddress);
    try {
        result.request = buildRequest(*found, values, address);
    } catch (const Refused& r) {
        result.refused = r.refusal;
        return result;
    }
    // The history knows the exchange by its command, so that a replay can send it again.
    httpTool::TraceObserver tagged;
    if (options.observer) {
        tagged = [observer = options.observer, name = found->name](httpTool::ExchangeTrace&& trace) {
            trace.tags.append({QStringLiteral("command"), name});
            (*observer)(std::move(trace));
        };
    }
    result.outcome = httpTool::perform(result.request, options.limits, options.interrupt,
                                       options.observer ? &tagged : nullptr);
    result.reply = read(*found, result.outcome.text);
    return result;
}

} // namespace commandTool
