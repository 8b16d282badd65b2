/*
 * Carries one terminal's records over to others in three jobs that share state inside ConfigCopy.
 * The source job fills the records to write and the page values they came from; the preview and
 * write jobs fail until it has succeeded. Preview stores the differences per target address, while
 * write sends each record, fetches it again and compares the page values. A mutex guards the
 * shared maps and is held only for short copies, not during requests.
 */
#include "fleetTool/configCopy.h"

#include <set>
#include <string>

namespace fleetTool {

namespace {

namespace json = dataTool::json;
using commandTool::RecordKind;
using json::Value;

// Every job walks this list, so the configuration is handled before the mode, and a failure there
// means the mode is not reached.
QList<RecordKind> kinds(bool withMode)
{
    if (withMode)
        return {RecordKind::Config, RecordKind::Mode};
    return {RecordKind::Config};
}

QString valueText(const Value& record, const std::string& key)
{
    return record.contains(key) ? json::readText(record, key) : QString();
}

// The pages' controls after reading `record` on a page as it first shows.
commandTool::PageValues pageAfterReading(RecordKind kind, const Value& record)
{
    // The source and the read-back both start from the same page defaults, so unlike() compares
    // two readings built on the same base.
    return commandTool::applied(commandTool::pageDefaults(kind), commandTool::readRecord(kind, record));
}

// The controls whose values differ between two readings, by their record member.
QStringList unlike(const commandTool::PageValues& a, const commandTool::PageValues& b)
{
    // Only the keys of `a` are walked, so a control present in `b` alone is not reported. The
    // caller passes the source's values as `a`.
    std::set<QString> keys;
    // A key missing from `b` reads as -1 and so differs from any other value.
    for (auto it = a.items.begin(); it != a.items.end(); ++it)
        if (b.items.value(it.key(), -1) != it.value())
            keys.insert(it.key());
    // No default is given here, so a key missing from `b` compares as the map's
    // default-constructed value.
    for (auto it = a.texts.begin(); it != a.texts.end(); ++it)
        if (b.texts.value(it.key()) != it.value())
            keys.insert(it.key());
    return QStringList(keys.begin(), keys.end());
}

} // namespace

QString recordTitle(RecordKind kind)
{
    return kind == RecordKind::Config ? QStringLiteral("设备配置") : QStringLiteral("识别模式");
}

JobResult fetchRecord(const Terminal& terminal, RecordKind kind, Value& record)
{
    const commandTool::RunResult read =
        terminal.send(kind == RecordKind::Config ? QStringLiteral("config.get") : QStringLiteral("mode.get"));
    // The usual verdict is taken first and then relaxed for one case: a record arrived, nothing
    // was refused or failed in transit, and `success` is absent. An explicit false stays a
    // failure.
    JobResult result = judge(read);
    // A record is what counts, as on the pages: a reply without `success` still gives one.
    if (result.status == Status::Failed && read.reply.record && !read.refused && !read.outcome.failure &&
        !read.reply.success)
        result = {Status::Succeeded, {}, read.reply.text};
    if (result.status != Status::Succeeded)
        return result;
    // A reply judged successful is still a failure without a record, as callers use `record`
    // straight after a success.
    if (!read.reply.record)
        return {Status::Failed, recordTitle(kind) + QStringLiteral("：返回数据缺少data对象"),
                read.reply.text};
    // The only assignment to `record`, so the caller's value is unchanged on every failure.
    record = *read.reply.record;
    return result;
}

// Both sides' names are merged in a sorted set, so the changes come out in name order. A value
// that is not an object adds no names.
QList<MemberChange> differences(RecordKind kind, const Value& current, const Value& next)
{
    std::set<std::string> keys;
    for (auto it = current.begin(); current.is_object() && it != current.end(); ++it)
        keys.insert(it.key());
    for (auto it = next.begin(); next.is_object() && it != next.end(); ++it)
        keys.insert(it.key());
    QList<MemberChange> changes;
    for (const std::string& key : keys) {
        // Compares JSON values, so a change of type counts even when the texts look the same. A
        // member absent from one side is a change too, even if the other side's text is empty.
        const bool same = current.contains(key) && next.contains(key) && current.at(key) == next.at(key);
        if (!same)
            changes << MemberChange{kind, QString::fromStdString(key), valueText(current, key),
                                    valueText(next, key)};
    }
    return changes;
}

ConfigCopy::ConfigCopy(bool withMode) : m_withMode(withMode) {}

bool ConfigCopy::sourceRead() const
{
    std::lock_guard lock(m_mutex);
    // The map is replaced whole by the source job, so its size is enough to tell: 1 record without
    // the mode, 2 with it.
    return m_written.size() == kinds(m_withMode).size();
}

std::optional<Value> ConfigCopy::written(RecordKind kind) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_written.constFind(kind);
    if (it == m_written.cend())
        return std::nullopt;
    return *it;
}

QList<MemberChange> ConfigCopy::changes(const QString& address) const
{
    std::lock_guard lock(m_mutex);
    // An address with no stored preview gives an empty list, the same as one where nothing
    // differs.
    return m_changes.value(address);
}

Action ConfigCopy::sourceAction()
{
    // Captures `this`, as the other two jobs do, so the ConfigCopy must outlive the actions it
    // hands out.
    return {.name = QStringLiteral("查询"), .job = [this](const Terminal& source) {
                // Results are gathered in locals and published only after every kind has been read
                // and converted. A failure part way leaves the previous source records untouched.
                QMap<RecordKind, Value> written;
                QMap<RecordKind, commandTool::PageValues> pages;
                JobResult last;
                for (const RecordKind kind : kinds(m_withMode)) {
                    Value record;
                    last = fetchRecord(source, kind, record);
                    if (last.status != Status::Succeeded)
                        return last;
                    // The pages' reading on a page as it first shows, then their writing.
                    pages.insert(kind, pageAfterReading(kind, record));
                    // writeRecord() may throw; the exception is turned into a failed result so
                    // that it does not escape from the job.
                    try {
                        written.insert(kind, commandTool::writeRecord(kind, pages.value(kind)));
                    } catch (const std::exception& e) {
                        return JobResult{Status::Failed, QString::fromUtf8(e.what()), last.reply};
                    }
                }
                // Both maps are replaced under one lock, so the records to write and the page
                // values used to check them come from the same reading.
                std::lock_guard lock(m_mutex);
                m_written = written;
                m_pages = pages;
                return last;
            }};
}

Action ConfigCopy::previewAction()
{
    return {.name = QStringLiteral("复制配置（预览）"), .job = [this](const Terminal& target) {
                QList<MemberChange> found;
                for (const RecordKind kind : kinds(m_withMode)) {
                    // written() takes the lock itself, so it must not be called with m_mutex held.
                    const std::optional<Value> next = written(kind);
                    if (!next)
                        return JobResult{Status::Failed, QStringLiteral("未读取源设备"), {}};
                    Value current;
                    const JobResult read = fetchRecord(target, kind, current);
                    if (read.status != Status::Succeeded)
                        return read;
                    // Compared in the form the page would send: what the page cannot show is no change.
                    found += differences(
                        kind, commandTool::rewritten(kind, current, commandTool::pageDefaults(kind)), *next);
                }
                {
                    // Stored only after all records were read. A target whose read fails keeps the
                    // changes from its last successful preview.
                    std::lock_guard lock(m_mutex);
                    m_changes.insert(target.target().address, found);
                }
                // The count covers both records: 2 configuration members and 1 mode member give "3
                // 项不同".
                return JobResult{Status::Succeeded, {}, QStringLiteral("%1 项不同").arg(found.size())};
            }};
}

Action ConfigCopy::writeAction()
{
    return {.name = QStringLiteral("复制配置"), .job = [this](const Terminal& target) {
                bool timedOut = false;
                // Each record is written and verified before the next is sent. If the mode then
                // fails, the configuration already written stays on the target, as nothing here
                // restores it.
                for (const RecordKind kind : kinds(m_withMode)) {
                    const std::optional<Value> next = written(kind);
                    if (!next)
                        return JobResult{Status::Failed, QStringLiteral("未读取源设备"), {}};
                    commandTool::PageValues shown;
                    {
                        // The inner scope releases the lock before the request, which would
                        // otherwise block the jobs of other targets.
                        std::lock_guard lock(m_mutex);
                        shown = m_pages.value(kind);
                    }
                    // The record travels as JSON text in a single input named config, for both
                    // commands.
                    const JobResult set =
                        judge(target.send(kind == RecordKind::Config ? QStringLiteral("config.set")
                                                                     : QStringLiteral("mode.set"),
                                          {{QStringLiteral("config"), json::write(*next)}}));
                    // A write that timed out may have taken effect: the read-back below tells.
                    if (set.status == Status::TimedOut)
                        timedOut = true;
                    else if (set.status != Status::Succeeded)
                        return set;
                    // Read back after a timeout as well: matching values turn it into
                    // VerifiedAfterTimeout, while a mismatch or a failed read ends the job.
                    Value back;
                    const JobResult read = fetchRecord(target, kind, back);
                    if (read.status != Status::Succeeded)
                        return read;
                    // Compared as page values and not as raw JSON, so a difference the page
                    // reading does not show does not fail the copy.
                    const QStringList unequal = unlike(shown, pageAfterReading(kind, back));
                    if (!unequal.isEmpty())
                        return JobResult{Status::Failed,
                                         recordTitle(kind) + QStringLiteral("回读不一致：") +
                                             unequal.join(QStringLiteral(", ")),
                                         read.reply};
                }
                // What is never read back is the same on every terminal: the window says it once
                // (notReadBack), not on every row.
                return JobResult{timedOut ? Status::VerifiedAfterTimeout : Status::Succeeded,
                                 {},
                                 QStringLiteral("回读一致")};
            }};
}

// Needs no lock, as it reads only m_withMode, which is set in the constructor and not changed
// afterwards.
QStringList ConfigCopy::notReadBack() const
{
    QStringList members;
    for (const RecordKind kind : kinds(m_withMode))
        members += commandTool::writtenOnly(kind);
    return members;
}

} // namespace fleetTool
