#include "fleetTool/configCompare.h"

#include <set>
#include <string>

#include "fleetTool/configCopy.h"

namespace fleetTool {

namespace {

namespace json = dataTool::json;
using commandTool::RecordKind;
using json::Value;

QString valueText(const Value& record, const std::string& key)
{
    return record.contains(key) ? json::readText(record, key) : QString();
}

} // namespace

QList<CompareRow> compareRecords(RecordKind kind, const Value& left, const Value& right)
{
    std::set<std::string> keys;
    for (const Value* record : {&left, &right})
        for (auto it = record->begin(); record->is_object() && it != record->end(); ++it)
            keys.insert(it.key());
    QList<CompareRow> rows;
    for (const std::string& key : keys) {
        const bool same = left.contains(key) && right.contains(key) && left.at(key) == right.at(key);
        rows << CompareRow{kind, QString::fromStdString(key), valueText(left, key), valueText(right, key),
                           !same};
    }
    return rows;
}

Action Comparison::readAction()
{
    return {.name = QStringLiteral("比较"), .job = [this](const Terminal& terminal) {
                QMap<RecordKind, Value> records;
                JobResult last;
                for (const RecordKind kind : {RecordKind::Config, RecordKind::Mode}) {
                    Value record;
                    last = fetchRecord(terminal, kind, record);
                    if (last.status != Status::Succeeded)
                        return last;
                    records.insert(kind, record);
                }
                std::lock_guard lock(m_mutex);
                m_records.insert(terminal.target().address, records);
                return last;
            }};
}

std::optional<Value> Comparison::record(const QString& address, RecordKind kind) const
{
    std::lock_guard lock(m_mutex);
    const auto terminal = m_records.constFind(address);
    if (terminal == m_records.cend() || !terminal->contains(kind))
        return std::nullopt;
    return terminal->value(kind);
}

QList<CompareRow> Comparison::rows(const QString& leftAddress, const QString& rightAddress) const
{
    QList<CompareRow> rows;
    for (const RecordKind kind : {RecordKind::Config, RecordKind::Mode}) {
        const auto left = record(leftAddress, kind);
        const auto right = record(rightAddress, kind);
        if (left && right)
            rows += compareRecords(kind, *left, *right);
    }
    return rows;
}

} // namespace fleetTool
