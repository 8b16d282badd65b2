/*
 * Writes land in a temporary file beside the target, which takes the target's place only when
 * commit() succeeds. open() creates that file, writeData() fills it, and commit() syncs, closes
 * and then replaces. A failed step sets m_failed, after which writes are refused and commit() ends
 * in discard(), which removes the temporary file, as the destructor does without a commit. m_file
 * and m_temporary hold what is still to be closed and removed, so each is emptied once dealt with.
 */
#include "httpTool/atomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <utility>

namespace httpTool {

namespace {

constexpr unsigned kPrivateMode = 0600;
constexpr int kNameTries = 100;

// "<folder>/.<name>.<six letters>": hidden beside the target, so that a new file a crash
// left behind neither stands among the user's files nor takes the target's name.
QString temporaryName(const QString& target)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const QFileInfo info(target);
    QString suffix;
    // The bound is exclusive and sizeof counts the closing NUL: 37 - 1 = 36, so the index runs
    // from 0 to 35.
    for (int i = 0; i < 6; ++i)
        suffix += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)]);
    return QDir(info.absolutePath()).filePath(u'.' + info.fileName() + u'.' + suffix);
}

} // namespace

AtomicFile::AtomicFile(QString target) : m_target(std::move(target)) {}

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::open(OpenMode mode)
{
    if (mode != WriteOnly || m_file != platformTool::kNoFile || m_target.isEmpty()) {
        setErrorString(QStringLiteral("only a new file for writing can be opened"));
        return false;
    }
    platformTool::error_code ec;
    for (int tries = 0; tries < kNameTries; ++tries) {
        m_temporary = temporaryName(m_target);
        ec = platformTool::createNewFile(QFile::encodeName(m_temporary).constData(), kPrivateMode, m_file);
        // Only a taken name is worth another draw; after kNameTries of them the last file_exists
        // error stands.
        if (!ec || ec != boost::system::errc::file_exists)
            break;
    }
    if (ec) {
        fail(ec);
        // The name may be another's file, so it is forgotten before discard() could remove it.
        m_temporary.clear();
        return false;
    }
    m_failed = false;
    // Unbuffered: every write reaches the file at once, and its failure the writer.
    return QIODevice::open(WriteOnly | Unbuffered);
}

bool AtomicFile::commit()
{
    if (m_file == platformTool::kNoFile) {
        if (!m_failed)
            setErrorString(QStringLiteral("not open"));
        return false;
    }
    if (!m_failed) {
        if (const auto ec = platformTool::syncFile(m_file))
            fail(ec);
    }
    // Closed even after a failure, and m_file is emptied first so that discard() below cannot
    // close the handle twice.
    const auto closed = platformTool::closeFile(std::exchange(m_file, platformTool::kNoFile));
    QIODevice::close();
    if (!m_failed && closed)
        fail(closed);
    if (!m_failed) {
        const auto ec = platformTool::replaceFile(QFile::encodeName(m_temporary).constData(),
                                                  QFile::encodeName(m_target).constData());
        if (!ec) {
            // The file now bears the target's name; the destructor has nothing left to remove.
            m_temporary.clear();
            return true;
        }
        fail(ec);
    }
    discard();
    return false;
}

qint64 AtomicFile::readData(char*, qint64)
{
    return -1;
}

qint64 AtomicFile::writeData(const char* data, qint64 size)
{
    if (m_failed || m_file == platformTool::kNoFile)
        return -1;
    if (const auto ec = platformTool::writeFile(m_file, data, std::size_t(size))) {
        fail(ec);
        return -1;
    }
    return size;
}

void AtomicFile::fail(const platformTool::error_code& ec)
{
    // The first failure is the one worth telling.
    if (!m_failed)
        setErrorString(QString::fromLocal8Bit(ec.message().c_str()));
    m_failed = true;
}

void AtomicFile::discard()
{
    if (m_file != platformTool::kNoFile) {
        platformTool::closeFile(std::exchange(m_file, platformTool::kNoFile));
        QIODevice::close();
    }
    if (!m_temporary.isEmpty())
        platformTool::removeFile(QFile::encodeName(std::exchange(m_temporary, QString())).constData());
}

} // namespace httpTool
