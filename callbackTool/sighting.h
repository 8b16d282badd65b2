#pragma once

// A terminal seen through what it pushed: what a receiver's handler read from a request it
// completed, for the device list. Only requests that name their serial make one.

#include <QDateTime>
#include <QMetaType>
#include <QString>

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

} // namespace callbackTool

Q_DECLARE_METATYPE(callbackTool::Sighting)
