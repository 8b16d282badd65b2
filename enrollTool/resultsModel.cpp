/*
 * Feeds a read-only table view from one vector of rows. The whole list is swapped in under a model
 * reset, after which single rows have their result replaced and signalled. Text and colour are
 * worked out from the stored result at each request, so nothing derived has to be kept in step.
 */
#include "enrollTool/resultsModel.h"

#include <QBrush>
#include <QColor>

namespace enrollTool {

void ResultsModel::setRows(std::vector<Row> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// `row` must lie within the current list, from 0 to size() - 1: the vector access does not check
// it.
void ResultsModel::setResult(int row, const RowResult& result)
{
    m_rows[std::size_t(row)].result = result;
    emit dataChanged(index(row, PersonColumn), index(row, NoteColumn));
}

int ResultsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row& r = m_rows[std::size_t(index.row())];
    // A person Created whose face Failed is red; a Declined one meets neither test and keeps the
    // view's own colour.
    if (role == Qt::ForegroundRole) {
        if (r.result.failed())
            return QBrush(QColor(200, 0, 0));
        if (r.result.succeeded())
            return QBrush(QColor(0, 120, 0));
        return {};
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case LineColumn:
        return r.line;
    case IdColumn:
        return r.id;
    case NameColumn:
        return r.name;
    case PersonColumn:
        return stateText(r.result.person) +
               (r.result.fromEarlierRun ? QStringLiteral("（上次）") : QString());
    case FaceColumn:
        return stateText(r.result.face);
    case NoteColumn:
        return r.result.note;
    default:
        return {};
    }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    // Titles stand in ColumnIndex order; the range test below guards the array.
    static const char16_t* const titles[] = {u"行", u"人员ID", u"姓名", u"人员", u"人脸", u"说明"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf16(titles[section]) : QVariant();
}

} // namespace enrollTool
