/*
 * Declares a flat Qt table model that owns its rows: setRows fills it whole, then setResult
 * updates it row by row, and a view reads it cell by cell.
 */
#pragma once

// The rows of a bulk enrollment with their results, for the dialog's table.

#include <QAbstractTableModel>
#include <QString>

#include <vector>

#include "enrollTool/results.h"

namespace enrollTool {

class ResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // ColumnCount stays last so that it equals the number of columns, and PersonColumn to
    // NoteColumn stay together because setResult signals them as one range.
    enum ColumnIndex { LineColumn, IdColumn, NameColumn, PersonColumn, FaceColumn, NoteColumn, ColumnCount };

    struct Row {
        int line = 0;
        QString id;
        QString name;
        RowResult result;
    };

    using QAbstractTableModel::QAbstractTableModel;

    void setRows(std::vector<Row> rows);
    void setResult(int row, const RowResult& result);
    // Unchecked index; the reference holds until setRows replaces the list.
    const Row& row(int index) const { return m_rows[std::size_t(index)]; }
    int size() const { return int(m_rows.size()); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<Row> m_rows;
};

} // namespace enrollTool
