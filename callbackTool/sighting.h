#pragma once

// A terminal seen through what it pushed: what a receiver's handler read from a request it
// completed, for the device list. Only requests that name their serial make one.

#include <QDateTime>
#include <QMetaMethod>
#include <QMetaType>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

namespace callbackTool {

struct Sighting {
    QString serial;  // where that path's handler reads it; never empty
    QString address; // the sender's address
    QString kind;    // the push kind's journal name: "heartbeat", "recognition", "task-request"…
    bool heartbeat = false;
    QString pushedIp;                             // the `ip` the terminal sent, when it sent one
    std::optional<qint64> personCount, faceCount; // a heartbeat's, when it sent them
    QString version;
    std::chrono::steady_clock::time_point at;
    QDateTime wallTime;
};

// How many connections a receiver's `sighted` signal has, from its connectNotify and
// disconnectNotify: sightings are made only while something takes them.
class SightingListeners {
public:
    explicit SightingListeners(QMetaMethod sighted) : m_sighted(std::move(sighted)) {}
    void connected(const QMetaMethod& signal)
    {
        if (signal == m_sighted)
            m_count.fetch_add(1, std::memory_order_relaxed);
    }
    void disconnected(const QMetaMethod& signal)
    {
        // An invalid method: every connection of the object went at once.
        if (!signal.isValid())
            m_count.store(0);
        else if (signal == m_sighted)
            m_count.store(std::max(0, m_count.load() - 1));
    }
    bool any() const { return m_count.load(std::memory_order_relaxed) > 0; }

private:
    const QMetaMethod m_sighted;
    std::atomic<int> m_count{0};
};

} // namespace callbackTool

Q_DECLARE_METATYPE(callbackTool::Sighting)
