#pragma once

// The folder of one run of the tool, where it keeps what it writes during the run (the
// journal of the message log, later the bodies of the history). All runs live side by side
// under <data>/sessions; together they stay under a size cap, the oldest runs removed first.
// The folders are private to the user (0700), their files too (0600).

#include <QString>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace sessionTool {

class SessionFolder {
public:
    static constexpr qint64 kDefaultCap = 1024LL * 1024 * 1024; // 1 GiB for all runs together

    // Creates this run's folder <root>/sessions/<yyyy-MM-dd_HH-mm-ss-zzz>_<pid>, removing the
    // oldest earlier runs while all together exceed `cap`. `root` empty: the user's application
    // data folder. Null, with the reason in `error`, when the folder cannot be made.
    static std::shared_ptr<SessionFolder> open(const QString& root, qint64 cap, QString* error);

    QString path() const { return m_path; }
    qint64 cap() const { return m_cap; }

    // A new file of this run, private to the user, opened for writing; null with the reason
    // in `error` when it cannot be made.
    std::FILE* createFile(const QString& name, QString* error);

    // Any thread: this run's files have grown by `bytes`. While all runs together exceed the
    // cap, the oldest earlier runs are removed, then this run's oldest files but `inUse`,
    // down to nine tenths of the cap.
    void grew(qint64 bytes, const QString& inUse = QString());

    // What this run's files and the earlier runs hold now, as counted.
    qint64 usedBytes() const;

private:
    struct Run {
        QString path;
        qint64 bytes = 0;
    };

    SessionFolder(QString path, qint64 cap, std::vector<Run> earlier);
    void enforceCap(const QString& inUse); // under the lock

    const QString m_path;
    const qint64 m_cap;
    mutable std::mutex m_mutex;
    std::vector<Run> m_earlier; // oldest first
    qint64 m_earlierBytes = 0;
    qint64 m_ownBytes = 0;
};

} // namespace sessionTool
