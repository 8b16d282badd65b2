#include "sessionTool/sessionFolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sessionTool {

namespace {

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

// A folder only the user may enter, made if missing.
bool makePrivateFolder(const QString& path, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = QStringLiteral("%1: not a folder").arg(path);
        return false;
    }
    ::chmod(native.constData(), 0700);
    return true;
}

} // namespace

std::shared_ptr<SessionFolder> SessionFolder::open(const QString& root, qint64 cap, QString* error)
{
    QString base = root.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : root;
    if (base.isEmpty()) {
        *error = QStringLiteral("no folder for application data");
        return nullptr;
    }
    if (!QDir().mkpath(base)) {
        *error = QStringLiteral("%1: cannot be made").arg(base);
        return nullptr;
    }
    const QString sessions = QDir(base).filePath(QStringLiteral("sessions"));
    if (!makePrivateFolder(sessions, error))
        return nullptr;

    // Runs are named by their start, so their names sort oldest first.
    std::vector<Run> earlier;
    const QStringList names =
        QDir(sessions).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QString& name : names) {
        const QString path = QDir(sessions).filePath(name);
        earlier.push_back({path, folderBytes(path)});
    }
    const QString name = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss-zzz")) +
                         QStringLiteral("_%1").arg(QCoreApplication::applicationPid());
    const QString path = QDir(sessions).filePath(name);
    if (QFileInfo::exists(path)) {
        *error = QStringLiteral("%1: exists already").arg(path);
        return nullptr;
    }
    if (!makePrivateFolder(path, error))
        return nullptr;
    std::shared_ptr<SessionFolder> folder(new SessionFolder(path, cap, std::move(earlier)));
    {
        std::lock_guard lock(folder->m_mutex);
        folder->enforceCap(QString());
    }
    return folder;
}

SessionFolder::SessionFolder(QString path, qint64 cap, std::vector<Run> earlier)
    : m_path(std::move(path)), m_cap(cap), m_earlier(std::move(earlier))
{
    for (const Run& run : m_earlier)
        m_earlierBytes += run.bytes;
}

std::FILE* SessionFolder::createFile(const QString& name, QString* error)
{
    const QByteArray native = QFile::encodeName(QDir(m_path).filePath(name));
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (!file) {
        *error = QStringLiteral("%1: %2").arg(QFile::decodeName(native),
                                              QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
    }
    return file;
}

void SessionFolder::grew(qint64 bytes, const QString& inUse)
{
    std::lock_guard lock(m_mutex);
    m_ownBytes += bytes;
    if (m_earlierBytes + m_ownBytes > m_cap)
        enforceCap(inUse);
}

qint64 SessionFolder::usedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_earlierBytes + m_ownBytes;
}

void SessionFolder::enforceCap(const QString& inUse)
{
    if (m_earlierBytes + m_ownBytes <= m_cap)
        return;
    // Down to nine tenths, so that a run writing steadily does not come back here at once.
    const qint64 target = m_cap - m_cap / 10;
    while (!m_earlier.empty() && m_earlierBytes + m_ownBytes > target) {
        QDir(m_earlier.front().path).removeRecursively();
        m_earlierBytes -= m_earlier.front().bytes;
        m_earlier.erase(m_earlier.begin());
    }
    if (m_earlierBytes + m_ownBytes <= target)
        return;
    QFileInfoList files =
        QDir(m_path).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Time | QDir::Reversed);
    for (const QFileInfo& file : std::as_const(files)) {
        if (m_earlierBytes + m_ownBytes <= target)
            break;
        if (file.absoluteFilePath() == QFileInfo(inUse).absoluteFilePath())
            continue;
        if (QFile::remove(file.absoluteFilePath()))
            m_ownBytes -= file.size();
    }
    m_ownBytes = std::max<qint64>(m_ownBytes, 0);
}

} // namespace sessionTool
