#include "faceTool/messagelog.h"

#include <QMutexLocker>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QThread>

namespace faceTool {

MessageLog::MessageLog(QPlainTextEdit* view, QObject* parent) : QObject(parent), m_view(view)
{
    m_batchTimer.setSingleShot(true);
    connect(&m_batchTimer, &QTimer::timeout, this, &MessageLog::flushQueued);
}

void MessageLog::append(const QString& text)
{
    if (QThread::currentThread() == thread()) {
        flush();
        show({text});
        return;
    }
    QMutexLocker lock(&m_mutex);
    m_pending.append(text);
    if (!m_flushPosted) {
        m_flushPosted = true;
        QMetaObject::invokeMethod(this, &MessageLog::flushQueued, Qt::QueuedConnection);
    }
}

void MessageLog::clear()
{
    flush();
    m_view->clear();
}

void MessageLog::flush()
{
    m_batchTimer.stop();
    QStringList entries;
    {
        QMutexLocker lock(&m_mutex);
        entries.swap(m_pending);
        m_flushPosted = false;
    }
    if (!entries.isEmpty())
        show(entries);
}

void MessageLog::flushQueued()
{
    // Until the next batch is due the flush stays posted: further entries only queue up.
    const qint64 since = m_sinceShown.isValid() ? m_sinceShown.elapsed() : kBatchInterval;
    if (since < kBatchInterval) {
        if (!m_batchTimer.isActive())
            m_batchTimer.start(int(kBatchInterval - since));
        return;
    }
    flush();
}

void MessageLog::show(const QStringList& entries)
{
    m_sinceShown.start();
    // One paragraph append per batch keeps a flood cheap; each entry starts a new line.
    m_view->appendPlainText(entries.join(QLatin1Char('\n')));
    for (const QString& entry : entries)
        emit entryAdded(entry);
}

} // namespace faceTool
