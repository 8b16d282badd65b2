#pragma once

// One block of the message log: the entries that one request to the servers, or one
// operation of the window, produced. A block is shown and written whole, so entries of
// concurrent requests never interleave, and it says what it is about and where it came from,
// so that log tools and the history can use it without reading its texts.

#include <QMetaType>
#include <QString>

#include <memory>
#include <vector>

#include "sessionTool/kindTable.h"

namespace sessionTool {

struct LogEntry {
    qint64 time = 0; // milliseconds since 1970, when the entry was made
    QString text;
};

struct LogBlock {
    LogKind kind = LogKind::Command;
    // The server's port ("8888", "9999") for what the servers received, the operation (the
    // control's name, e.g. "deviceInfo") for the window's own entries.
    QString origin;
    QString peer; // the sender's address, for what the servers received
    std::vector<LogEntry> entries;

    // Adds an entry made now.
    void add(QString text);
    bool empty() const { return entries.empty(); }
};

using LogBlockPtr = std::shared_ptr<const LogBlock>;

} // namespace sessionTool

Q_DECLARE_METATYPE(sessionTool::LogBlockPtr)
