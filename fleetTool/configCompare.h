#pragma once

// Two terminals' configuration records and recognition modes side by side, read fresh from both:
// one row per member, differing ones marked. No widgets.

#include <QList>
#include <QMap>
#include <QString>

#include <mutex>
#include <optional>

#include "commandTool/recordRules.h"
#include "dataTool/json.h"
#include "fleetTool/batch.h"

namespace fleetTool {

struct CompareRow {
    commandTool::RecordKind kind;
    QString member;
    QString left, right; // a string's text, anything else its JSON text; empty when missing
    bool differs = false;
    bool operator==(const CompareRow&) const = default;
};

// Every member of either record, in member order.
QList<CompareRow> compareRecords(commandTool::RecordKind kind, const dataTool::json::Value& left,
                                 const dataTool::json::Value& right);

class Comparison {
public:
    // Reads both records of each terminal it runs on; run on the two compared.
    Action readAction();
    std::optional<dataTool::json::Value> record(const QString& address, commandTool::RecordKind kind) const;
    // The configuration's rows, then the recognition mode's; none for a record not read from both.
    QList<CompareRow> rows(const QString& leftAddress, const QString& rightAddress) const;

private:
    mutable std::mutex m_mutex;
    QMap<QString, QMap<commandTool::RecordKind, dataTool::json::Value>> m_records;
};

} // namespace fleetTool
