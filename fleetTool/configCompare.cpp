/*
 * Reads the configuration and mode records of terminals and lines them up member by member for a
 * table. The read job stores both records under the terminal's address, guarded by a mutex; rows()
 * then looks up two addresses and compares what it finds. The job must therefore have succeeded on
 * both terminals before rows() returns anything. The table model is separate and shows only the
 * rows last handed to it.
 */
#include "fleetTool/configCompare.h"

#include <set>
#include <string>
#include <utility>

#include "fleetTool/configCopy.h"

namespace fleetTool {

namespace {

namespace json = dataTool::json;
using commandTool::RecordKind;
using json::Value;

// A missing member and an empty string both give empty text, so the text alone cannot tell whether
// two sides differ.
QString valueText(const Value& record, const std::string& key)
{
    return record.contains(key) ? json::readText(record, key) : QString();
}

} // namespace

QList<CompareRow> compareRecords(RecordKind kind, const Value& left, const Value& right)
{
    // The set merges the names from both sides and keeps them sorted, which gives one row per
    // member in a stable order.
    std::set<std::string> keys;
    // The is_object() test makes a record that is not an object contribute no names, instead of
    // asking its iterator for a key.
    for (const Value* record : {&left, &right})
        for (auto it = record->begin(); record->is_object() && it != record->end(); ++it)
            keys.insert(it.key());
    QList<CompareRow> rows;
    for (const std::string& key : keys) {
        // The JSON values are compared, not their texts: the number 1 and the string "1" look
        // alike in the table but are marked as different. Testing contains() first keeps at() from
        // being called for a missing member.
        const bool same = left.contains(key) && right.contains(key) && left.at(key) == right.at(key);
        rows << CompareRow{kind, QString::fromStdString(key), valueText(left, key), valueText(right, key),
                           !same};
    }
    return rows;
}

Action Comparison::readAction()
{
    // Captures `this`, so the Comparison must outlive every run of the action.
    return {.name = QStringLiteral("比较"), .job = [this](const Terminal& terminal) {
                QMap<RecordKind, Value> records;
                JobResult last;
                for (const RecordKind kind : {RecordKind::Config, RecordKind::Mode}) {
                    Value record;
                    last = fetchRecord(terminal, kind, record);
                    // Returning here stores nothing, so a terminal has either both records or none
                    // from a given run, and records from an earlier successful run remain.
                    if (last.status != Status::Succeeded)
                        return last;
                    records.insert(kind, record);
                }
                // Locked only for the insert, so jobs for different terminals do not wait on each
                // other's requests.
                std::lock_guard lock(m_mutex);
                m_records.insert(terminal.target().address, records);
                return last;
            }};
}

std::optional<Value> Comparison::record(const QString& address, RecordKind kind) const
{
    // The value is returned as a copy, so the caller can use it after the lock is released.
    std::lock_guard lock(m_mutex);
    const auto terminal = m_records.constFind(address);
    if (terminal == m_records.cend() || !terminal->contains(kind))
        return std::nullopt;
    return terminal->value(kind);
}

// Takes no lock itself because record() does; locking the non-recursive mutex here as well would
// deadlock.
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

CompareModel::CompareModel(QObject* parent) : QAbstractTableModel(parent) {}

void CompareModel::setRows(const QString& leftName, const QString& rightName, QList<CompareRow> rows)
{
    // Names and rows change together inside the reset, so a view does not see new rows under old
    // names.
    beginResetModel();
    m_leftName = leftName;
    m_rightName = rightName;
    m_rows = std::move(rows);
    endResetModel();
    // Left and Right are neighbouring columns, so one range covers both headers.
    emit headerDataChanged(Qt::Horizontal, Left, Right);
}

int CompareModel::rowCount(const QModelIndex& parent) const
{
    // Cells have no children in a table model, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CompareModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CompareModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const CompareRow& row = m_rows[index.row()];
    // Answered before the column switch so that a view can mark the whole row from whichever cell
    // it is drawing.
    if (role == DiffersRole)
        return row.differs;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Record:
        return recordTitle(row.kind);
    case Member:
        return row.member;
    case Left:
        return row.left;
    case Right:
        return row.right;
    case Differs:
        return row.differs ? QStringLiteral("≠") : QString();
    default:
        return {};
    }
}

QVariant CompareModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers and roles other than the display text get an empty value.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Record:
        return QStringLiteral("记录");
    case Member:
        return QStringLiteral("成员");
    case Left:
        return m_leftName;
    case Right:
        return m_rightName;
    case Differs:
        return QStringLiteral("不同");
    default:
        return {};
    }
}

} // namespace fleetTool
