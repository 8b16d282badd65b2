#pragma once

// Two terminals' configuration records and recognition modes side by side, read fresh from both:
// one row per member, differing ones marked. No widgets.

#include <QAbstractTableModel>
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

// The rows for a table: 记录, 成员, the left terminal's name, the right one's, 不同 ("≠" where
// the values differ; DiffersRole gives it as a bool on every column).
class CompareModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Record, Member, Left, Right, Differs, ColumnCount };
    static constexpr int DiffersRole = Qt::UserRole + 1;

    explicit CompareModel(QObject* parent = nullptr);
    void setRows(const QString& leftName, const QString& rightName, QList<CompareRow> rows);
    const QList<CompareRow>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString m_leftName = QStringLiteral("左"), m_rightName = QStringLiteral("右");
    QList<CompareRow> m_rows;
};

} // namespace fleetTool
