#pragma once

// The journal of the message log: every block, with the time of each entry to the
// millisecond, appended to files in the run's session folder by a thread of its own. Writing
// never blocks the caller: blocks are queued, and past a bound (a disk slower than a flood)
// further blocks are dropped and counted. A disk that fails is reported once, and the journal
// stops writing for the rest of the run.
//
// File form: journal-0001.jsonl, journal-0002.jsonl, ... (a new part every kPartBytes), one
// JSON object per block and line:
//   {"time":"2026-12-15 10:33:21.123","kind":"heartbeat","origin":"8888","peer":"10.0.0.5",
//    "entries":[[1765795999123,"---------------接收设备心跳-----------------"],...]}
// "time" is the local time of the block's first entry; each entry is [ms since 1970, text],
// the text with its passwords masked (dataTool/secrets.h).

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "sessionTool/logBlock.h"

namespace sessionTool {

class SessionFolder;

class Journal {
public:
    static constexpr qint64 kPartBytes = 64LL * 1024 * 1024;
    static constexpr qint64 kQueueBytes = 64LL * 1024 * 1024; // queued, not yet written

    // `trouble` is called, on the journal's thread, with a note for the operator when the
    // disk fails and when blocks had to be dropped.
    Journal(std::shared_ptr<SessionFolder> folder, std::function<void(const QString& note)> trouble);
    ~Journal(); // writes what is queued and closes
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Any thread; returns at once.
    void write(LogBlockPtr block);
    // Until everything written before this call is on disk (or dropped after a failure).
    void flush();

    QString folderPath() const;
    // Whether the journal has stopped writing for the rest of the run (the disk failed): its
    // files then end before the log does.
    bool stopped() const;
    // The parts written so far, oldest first (some may have gone to the size cap).
    QStringList files() const;

    // One block as one line of the journal, without the line break.
    static std::string line(const LogBlock& block);

private:
    void run();
    bool writeBatch(std::deque<LogBlockPtr>& batch); // false once the disk has failed
    bool openPart();
    void cutBackToWholeLine();

    const std::shared_ptr<SessionFolder> m_folder;
    const std::function<void(const QString&)> m_trouble;

    mutable std::mutex m_mutex; // guards the queue and the counters below
    std::condition_variable m_wake;
    std::condition_variable m_written; // a batch is done, a flush too
    std::deque<LogBlockPtr> m_queue;
    qint64 m_queuedBytes = 0;
    quint64 m_dropped = 0; // dropped since the last note
    quint64 m_flushRequests = 0;
    quint64 m_flushesDone = 0;
    bool m_stopping = false;
    bool m_failed = false;
    QStringList m_files;

    // The writer thread's own.
    std::FILE* m_file = nullptr;
    QString m_filePath;
    qint64 m_partBytes = 0;
    int m_part = 0;
    std::thread m_thread;
};

} // namespace sessionTool
