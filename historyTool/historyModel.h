#pragma once

// The history as a table: the most recent exchanges, one row each, oldest first. Rows come
// from the Recorder in batches on the window thread (at once when it is quiet, at most every
// kBatchInterval under a flood); past the bounds the oldest rows go, counted as dropped with
// those the Recorder could not queue. A registration photo is linked to the "设备拍照" it
// answers, a task's result to the task handed out with the same number.

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <deque>
#include <memory>

#include "historyTool/exchange.h"
#include "historyTool/recorder.h"

namespace historyTool {

class HistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        Time,
        Way,
        Origin,
        Peer,
        Method,
        Target,
        Kind,
        Serial,
        PersonId,
        PersonName,
        Status,
        Duration,
        RequestSize,
        ReplySize,
        Related,
        ColumnCount
    };
    // The value a column sorts by (numbers as numbers).
    static constexpr int SortRole = Qt::UserRole;
    // The row's kind ("recognition"...) and direction ("sent"/"received"), for the filters.
    static constexpr int KindRole = Qt::UserRole + 1;
    static constexpr int WayRole = Qt::UserRole + 2;

    static constexpr int kBatchInterval = 100; // ms
    static constexpr qint64 kPhotoLinkMs = 30'000;

    explicit HistoryModel(std::shared_ptr<Recorder> recorder, QObject* parent = nullptr);
    ~HistoryModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    ExchangePtr at(int row) const;
    int rowOf(quint64 id) const; // -1 when it has left the history
    Recorder& recorder() { return *m_recorder; }

    // Rows dropped so far: out of the bounds, or not queued under a flood.
    quint64 dropped() const { return m_dropped + m_recorder->dropped(); }
    qint64 memoryBytes() const { return m_bytes; }

    // Takes what is queued now (window thread).
    void flush();

    // A column's text for a row, as the table and the exports show it; a column's title.
    static QString text(const Exchange& x, int column);
    static QString columnTitle(int column);

signals:
    void droppedChanged(quint64 dropped);

private:
    void drainSoon();
    void link(Exchange& x);
    void trim();

    std::shared_ptr<Recorder> m_recorder;
    std::deque<ExchangePtr> m_rows;
    quint64 m_nextId = 1;
    qint64 m_bytes = 0;
    quint64 m_dropped = 0;
    quint64 m_reportedDropped = 0;
    QElapsedTimer m_sinceDrain;
    QTimer m_batchTimer;
    // For the links: the newest "设备拍照" per terminal address, tasks and their results by number.
    QHash<QString, quint64> m_takeImage;
    QHash<QString, quint64> m_tasks;
    QHash<QString, quint64> m_taskResults;
};

} // namespace historyTool
