#include "commandTool/runner.h"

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
    result.outcome = httpTool::perform(result.request, options.limits, options.interrupt, options.observer);
    result.reply = read(*found, result.outcome.text);
    return result;
}

} // namespace commandTool
