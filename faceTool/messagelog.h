#pragma once

#include <QMutex>
#include <QObject>
#include <QStringList>

class QPlainTextEdit;

namespace faceTool {

// The message log `showMsg`. Entries come from the window thread and from the servers'
// connection threads; the latter are queued and added in batches on the window thread, so a
// flood neither blocks the connection threads nor splits or loses an entry.
class MessageLog : public QObject {
    Q_OBJECT
public:
    explicit MessageLog(QPlainTextEdit* view, QObject* parent = nullptr);
    // Adds one entry; callable from any thread.
    void append(const QString& text);
    // Empties the log (window thread).
    void clear();
    // Adds what connection threads have queued so far (window thread).
    void flush();

signals:
    // Emitted on the window thread for every entry, in the order shown.
    void entryAdded(const QString& text);

private:
    void show(const QStringList& entries);

    QPlainTextEdit* m_view;
    QMutex m_mutex;
    QStringList m_pending;
    bool m_flushPosted = false;
};

} // namespace faceTool
