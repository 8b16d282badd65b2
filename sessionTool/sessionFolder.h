#pragma once

// The folder of one run of the tool, where it keeps what it writes during the run (the
// journal of the message log, later the bodies of the history). All runs live side by side
// under <data>/sessions; together they stay under a size cap, the oldest runs removed first.
// The folders are private to the user (0700), their files too (0600).
//
// Several runs may be live at once: each holds a lock on its folder (the file ".lock" in it)
// for its whole life, and no run removes a folder whose lock is held. The total is counted
// again from the disk, over all runs, whenever the cap is enforced and now and then besides,
// so that what the other live runs wrote (or removed) counts too.

#include <QSet>
#include <QString>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

#include "platformTool/platform.h"

namespace sessionTool {

// `path` made if missing (its parents as usual), the folder itself private to the user (0700),
// also when it was there already: the tool's own folders hold its settings and sessions.
// False, with the reason in `error`, when it cannot be made or is not a folder.
bool makePrivateFolderPath(const QString& path, QString* error);

class SessionFolder {
public:
    static constexpr qint64 kDefaultCap = 1024LL * 1024 * 1024; // 1 GiB for all runs together
    static constexpr auto kRecountInterval = std::chrono::seconds(30);

    // Creates this run's folder <root>/sessions/<yyyy-MM-dd_HH-mm-ss-zzz>_<pid>, locked, removing
    // the oldest earlier runs that are no longer live while all together exceed `cap`. `root`
    // empty: the user's application data folder. Null, with the reason in `error`, when the
    // folder cannot be made.
    static std::shared_ptr<SessionFolder> open(const QString& root, qint64 cap, QString* error);
    ~SessionFolder(); // the lock ends: later runs may remove the folder
    SessionFolder(const SessionFolder&) = delete;
    SessionFolder& operator=(const SessionFolder&) = delete;

    QString path() const { return m_path; }
    // The folder that holds sessions/ (the application data folder unless `root` was given):
    // what goes there is not removed with the runs.
    QString dataPath() const { return m_dataPath; }
    qint64 cap() const { return m_cap; }

    // A new file of this run, private to the user, opened for writing; null with the reason
    // in `error` when it cannot be made.
    std::FILE* createFile(const QString& name, QString* error);
    // Removes a file createFile() made, of `bytes`; that it is gone is then no news.
    void removeFile(const QString& path, qint64 bytes);

    // Any thread: this run's files have grown by `bytes`. While all runs together exceed the
    // cap, the oldest earlier runs no longer live are removed, then this run's oldest files
    // but `inUse`, down to nine tenths of the cap.
    void grew(qint64 bytes, const QString& inUse = QString());

    // What all runs hold, as last counted from the disk plus what this run wrote since.
    qint64 usedBytes() const;

    // Called once in the run, on the thread that noticed it, when files this run made have been
    // removed by someone else (another program, a hand in the folder).
    void setLostFilesNote(std::function<void(const QString& note)> note);

private:
    SessionFolder(QString dataPath, QString path, qint64 cap, platformTool::NativeFile lock);
    // Under m_mutex: the total counted from the disk, the cap enforced; a note for lost files.
    QString recountAndEnforce(const QString& inUse);

    const QString m_dataPath;
    const QString m_path;
    const qint64 m_cap;
    const platformTool::NativeFile m_lock;
    mutable std::mutex m_mutex;
    qint64 m_countedBytes = 0; // all runs, at the last count
    qint64 m_grownSince = 0;   // this run, since that count
    std::chrono::steady_clock::time_point m_countedAt;
    QSet<QString> m_files; // names made by createFile and not removed by this run
    bool m_lostTold = false;
    std::function<void(const QString&)> m_lostNote;
};

} // namespace sessionTool
