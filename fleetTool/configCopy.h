#pragma once

// Copying one terminal's configuration (and, when chosen, its recognition mode) to others, by
// the record pages' own rules: the record written is the pages' reading of the source's record
// written again. Three actions for a Batch, in turn: read the source, preview what differs on
// each target, then (once the operator has confirmed) write, read back and compare.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

#include "commandTool/recordRules.h"
#include "dataTool/json.h"
#include "fleetTool/batch.h"

namespace fleetTool {

// "设备配置" or "识别模式".
QString recordTitle(commandTool::RecordKind kind);

// One record read whole with its query command (config.get, mode.get); `record` set on success.
JobResult fetchRecord(const Terminal& terminal, commandTool::RecordKind kind, dataTool::json::Value& record);

// A member a copy changes on one terminal, its values as text (a string's text, anything
// else its JSON text).
struct MemberChange {
    commandTool::RecordKind kind;
    QString member;
    QString current;
    QString next;
    bool operator==(const MemberChange&) const = default;
};

// Members of two records that differ, in member order; a member missing from one side shows
// as empty there.
QList<MemberChange> differences(commandTool::RecordKind kind, const dataTool::json::Value& current,
                                const dataTool::json::Value& next);

class ConfigCopy {
public:
    explicit ConfigCopy(bool withMode);

    // Reads the source's records: run on the source alone.
    Action sourceAction();
    bool sourceRead() const;
    // The records every target is given, as the pages would write them.
    std::optional<dataTool::json::Value> written(commandTool::RecordKind kind) const;

    // Reads each target's records and keeps what the copy would change there (nothing is
    // written). The row's reply says how many members differ.
    Action previewAction();
    // The changes found on the target at `address` by the last preview.
    QList<MemberChange> changes(const QString& address) const;

    // Writes the records, reads them back and compares them by the pages' reading; the members
    // the pages write but never read back (notReadBack) are not compared.
    Action writeAction();
    QStringList notReadBack() const;

private:
    bool m_withMode;
    mutable std::mutex m_mutex;
    QMap<commandTool::RecordKind, dataTool::json::Value> m_written;
    QMap<commandTool::RecordKind, commandTool::PageValues> m_pages; // the source as the pages show it
    QMap<QString, QList<MemberChange>> m_changes;
};

} // namespace fleetTool
