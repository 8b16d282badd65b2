/*
 * Carries one command from its name to its read reply: look up, fill in defaults, build, send,
 * read. A refusal, for an unknown name or by buildRequest, returns before anything is sent,
 * leaving the other result members at their defaults.
 */
#include "commandTool/runner.h"

#include <utility>

#include "dataTool/secrets.h"

namespace commandTool {

QList<QPair<QString, QString>> historyTags(const Command& command, const Values& values)
{
    QList<QPair<QString, QString>> tags{{QStringLiteral("command"), command.name}};
    // Inputs that check() objects to are left out, so the history then holds the command name
    // alone.
    if (check(command, values))
        return tags;
    for (const Input& in : command.inputs) {
        const QString value = values.value(in.name);
        const bool photo = in.type == InputType::Photo || in.type == InputType::PhotoForm;
        // An empty photo input falls through to the other branch and is kept as "name=", as is an
        // empty secret, which needs no mask.
        if (photo && !value.isEmpty())
            tags.append({QStringLiteral("photo"), in.name});
        else
            tags.append({QStringLiteral("input"),
                         in.name + u'=' + (in.secret && !value.isEmpty() ? dataTool::kMask : value)});
    }
    return tags;
}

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
    // The same completed values feed both the request and the history tags, so the two agree.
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
        // The tags are worked out before sending and held by the lambda, which adds them to the
        // trace and then moves it on to the caller's observer.
        tagged = [observer = options.observer,
                  tags = historyTags(*found, values)](httpTool::ExchangeTrace&& trace) {
            trace.tags.append(tags);
            (*observer)(std::move(trace));
        };
    }
    result.outcome = httpTool::perform(result.request, options.limits, options.interrupt,
                                       options.observer ? &tagged : nullptr);
    result.reply = read(*found, result.outcome.text);
    return result;
}

} // namespace commandTool
