#pragma once

// What the tests check of the files the tool writes: their mode, whether a name is a link,
// the leftovers in a folder, and a disk that fails part way through a write.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testSupport {

// The permission bits of `path` itself (a link's own, not its target's); -1 when missing.
int fileMode(const QString& path);
bool isSymLink(const QString& path);
// Everything in `folder`, hidden names included, sorted.
QStringList folderEntries(const QString& folder);
QByteArray fileBytes(const QString& path);
void putFile(const QString& path, const QByteArray& bytes);

// While it lives, files of this process cannot grow past `bytes`: a write beyond fails as on
// a full disk (EFBIG; the signal that would end the process is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long long m_soft;
    void (*m_handler)(int);
};

} // namespace testSupport
