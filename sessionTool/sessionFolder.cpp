#include "sessionTool/sessionFolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace sessionTool {

namespace platform = platformTool;

namespace {

// Held by a live run for its whole life; hidden, so that it is never one of the run's files.
const QString kLockName = QStringLiteral(".lock");
// Counted again at most this often while the count says the cap is passed (live runs may hold
// more than the cap, and nothing can then be removed).
constexpr auto kOverCapInterval = std::chrono::seconds(5);
// Names shown of the files lost, before "等".
constexpr int kLostNamesShown = 3;

qint64 folderBytes(const QString& path)
{
    qint64 bytes = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

QString systemError(const QString& path, const platform::error_code& ec)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(ec.message().c_str()));
}

// A folder only the user may enter, made if missing.
bool makePrivateFolder(const QString& path, QString* error)
{
    if (const auto ec = platform::makePrivateFolder(QFile::encodeName(path).constData(), true)) {
        *error = ec == boost::system::errc::not_a_directory ? QStringLiteral("%1: not a folder").arg(path)
                                                            : systemError(path, ec);
        return false;
    }
    return true;
}

// Whether another run holds the folder's lock. A folder without a lock file (a run of an
// earlier version) counts as ended. `lock` is set while this process holds the lock itself:
// then the run cannot start again under it while it is removed.
bool isLive(const QString& folder, platform::NativeFile& lock)
{
    const auto ec =
        platform::lockFile(QFile::encodeName(QDir(folder).filePath(kLockName)).constData(), false, lock);
    if (!ec || ec == boost::system::errc::no_such_file_or_directory)
        return false;
    // Held by another run, or a lock file that cannot be opened: left alone either way.
    return true;
}

} // namespace

bool makePrivateFolderPath(const QString& path, QString* error)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        *error = QStringLiteral("%1: cannot be made").arg(parent);
        return false;
    }
    return makePrivateFolder(path, error);
}

std::shared_ptr<SessionFolder> SessionFolder::open(const QString& root, qint64 cap, QString* error)
{
    QString base = root.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : root;
    if (base.isEmpty()) {
        *error = QStringLiteral("no folder for application data");
        return nullptr;
    }
    if (!makePrivateFolderPath(base, error))
        return nullptr;
    const QString sessions = QDir(base).filePath(QStringLiteral("sessions"));
    if (!makePrivateFolder(sessions, error))
        return nullptr;

    const QString name = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss-zzz")) +
                         QStringLiteral("_%1").arg(QCoreApplication::applicationPid());
    const QString path = QDir(sessions).filePath(name);
    if (QFileInfo::exists(path)) {
        *error = QStringLiteral("%1: exists already").arg(path);
        return nullptr;
    }
    // Made under a hidden name and locked before it takes its own: another run pruning at this
    // moment never sees the folder unlocked.
    const QString making = QDir(sessions).filePath(u'.' + name);
    if (const auto ec = platform::makePrivateFolder(QFile::encodeName(making).constData(), false)) {
        *error = systemError(making, ec);
        return nullptr;
    }
    platform::NativeFile lock = platform::kNoFile;
    const QString lockPath = QDir(making).filePath(kLockName);
    if (const auto ec = platform::lockFile(QFile::encodeName(lockPath).constData(), true, lock)) {
        *error = QStringLiteral("%1: %2").arg(lockPath, QString::fromLocal8Bit(ec.message().c_str()));
        QDir(making).removeRecursively();
        return nullptr;
    }
    if (const auto ec = platform::replaceFile(QFile::encodeName(making).constData(),
                                              QFile::encodeName(path).constData())) {
        *error = systemError(path, ec);
        platform::closeFile(lock);
        QDir(making).removeRecursively();
        return nullptr;
    }
    std::shared_ptr<SessionFolder> folder(new SessionFolder(base, path, cap, lock));
    {
        std::lock_guard guard(folder->m_mutex);
        folder->recountAndEnforce(QString());
    }
    return folder;
}

SessionFolder::SessionFolder(QString dataPath, QString path, qint64 cap, platform::NativeFile lock)
    : m_dataPath(std::move(dataPath)), m_path(std::move(path)), m_cap(cap), m_lock(lock)
{
}

SessionFolder::~SessionFolder()
{
    platform::closeFile(m_lock);
}

std::FILE* SessionFolder::createFile(const QString& name, QString* error)
{
    const QByteArray native = QFile::encodeName(QDir(m_path).filePath(name));
    platform::NativeFile fd = platform::kNoFile;
    if (const auto ec = platform::createNewFile(native.constData(), 0600, fd)) {
        *error = systemError(QFile::decodeName(native), ec);
        return nullptr;
    }
    std::FILE* file = platform::streamOf(fd);
    if (!file) {
        *error = QStringLiteral("%1: cannot be written").arg(QFile::decodeName(native));
        platform::closeFile(fd);
        return nullptr;
    }
    std::lock_guard lock(m_mutex);
    m_files.insert(name);
    return file;
}

void SessionFolder::removeFile(const QString& path, qint64 bytes)
{
    const bool removed = QFile::remove(path);
    std::lock_guard lock(m_mutex);
    m_files.remove(QFileInfo(path).fileName());
    if (removed)
        m_grownSince -= bytes;
}

void SessionFolder::grew(qint64 bytes, const QString& inUse)
{
    QString note;
    std::function<void(const QString&)> tell;
    {
        std::lock_guard lock(m_mutex);
        m_grownSince += bytes;
        const auto since = std::chrono::steady_clock::now() - m_countedAt;
        const bool over = m_countedBytes + m_grownSince > m_cap;
        if (m_grownSince < m_cap / 16 && since < kRecountInterval && !(over && since >= kOverCapInterval))
            return;
        note = recountAndEnforce(inUse);
        tell = m_lostNote;
    }
    if (!note.isEmpty() && tell)
        tell(note);
}

qint64 SessionFolder::usedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_countedBytes + m_grownSince;
}

void SessionFolder::setLostFilesNote(std::function<void(const QString&)> note)
{
    std::lock_guard lock(m_mutex);
    m_lostNote = std::move(note);
}

QString SessionFolder::recountAndEnforce(const QString& inUse)
{
    struct Run {
        QString path;
        qint64 bytes = 0;
    };
    // Runs are named by their start, so their names sort oldest first; a run still being made
    // has a hidden name and is not among them.
    const QDir sessions = QFileInfo(m_path).dir();
    std::vector<Run> runs;
    qint64 total = 0;
    for (const QString& name :
         sessions.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name)) {
        Run run{sessions.filePath(name), 0};
        run.bytes = folderBytes(run.path);
        total += run.bytes;
        runs.push_back(std::move(run));
    }

    // Files this run made that are gone, though it did not remove them.
    QStringList lost;
    const QStringList present = QDir(m_path).entryList(QDir::Files | QDir::Hidden | QDir::System);
    const QSet<QString> presentSet(present.cbegin(), present.cend());
    for (auto it = m_files.begin(); it != m_files.end();) {
        if (presentSet.contains(*it)) {
            ++it;
            continue;
        }
        lost << *it;
        it = m_files.erase(it);
    }
    QString note;
    if (!lost.isEmpty() && !m_lostTold) {
        m_lostTold = true; // once in the run: a folder emptied by hand is one event
        lost.sort();
        QString names = lost.mid(0, kLostNamesShown).join(QStringLiteral("、"));
        if (lost.size() > kLostNamesShown)
            names += QStringLiteral(" 等");
        note = QStringLiteral("本次运行的会话文件夹 %1 中有 %2 "
                              "个文件被其他程序删除（%3），其中的日志和通讯记录已不在磁盘上")
                   .arg(QDir::toNativeSeparators(m_path))
                   .arg(lost.size())
                   .arg(names);
    }

    m_grownSince = 0;
    m_countedAt = std::chrono::steady_clock::now();
    if (total > m_cap) {
        // Down to nine tenths, so that a run writing steadily does not come back here at once.
        const qint64 target = m_cap - m_cap / 10;
        for (const Run& run : runs) {
            if (total <= target)
                break;
            platform::NativeFile lock = platform::kNoFile;
            if (run.path == m_path || isLive(run.path, lock))
                continue; // another run's live folder is never touched
            QDir(run.path).removeRecursively();
            if (lock != platform::kNoFile)
                platform::closeFile(lock);
            total -= run.bytes - (QFileInfo::exists(run.path) ? folderBytes(run.path) : 0);
        }
        const QString keep = QFileInfo(inUse).absoluteFilePath();
        const QFileInfoList files =
            QDir(m_path).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Time | QDir::Reversed);
        for (const QFileInfo& file : files) {
            if (total <= target)
                break;
            if (!inUse.isEmpty() && file.absoluteFilePath() == keep)
                continue;
            if (QFile::remove(file.absoluteFilePath())) {
                m_files.remove(file.fileName());
                total -= file.size();
            }
        }
    }
    m_countedBytes = std::max<qint64>(total, 0);
    return note;
}

} // namespace sessionTool
