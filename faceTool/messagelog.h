#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTimer>

class QPlainTextEdit;

namespace faceTool {

// The message log `showMsg`. Entries come from the window thread and from the servers'
// connection threads; the latter are queued and added in batches on the window thread, so a
// flood neither blocks the connection threads nor splits or loses an entry. Queued entries
// appear at once when the log is quiet and at most every kBatchInterval under a flood:
// each addition to the view has a large fixed cost (layout, scroll bar, repaint), so few
// large batches keep the window responsive where many small ones would swamp it.
class MessageLog : public QObject {
    Q_OBJECT
public:
    explicit MessageLog(QPlainTextEdit* view, QObject* parent = nullptr);
    // Adds one entry; callable from any thread.
    void append(const QString& text);
    // Empties the log (window thread).
    void clear();
    // Adds what connection threads have queued so far, now (window thread).
    void flush();

    static constexpr int kBatchInterval = 25;  // ms

signals:
    // Emitted on the window thread for every entry, in the order shown.
    void entryAdded(const QString& text);

private:
    void flushQueued();
    void show(const QStringList& entries);

    QPlainTextEdit* m_view;
    QElapsedTimer m_sinceShown;
    QTimer m_batchTimer;
    QMutex m_mutex;
    QStringList m_pending;
    bool m_flushPosted = false;
};

} // namespace faceTool
