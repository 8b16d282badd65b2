// The platform layer's file calls as the tool uses them: files replaced whole (AtomicFile) and
// the lock a run holds on its folder.

#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "httpTool/atomicFile.h"
#include "platformTool/platform.h"

namespace {

using httpTool::AtomicFile;
using namespace Qt::StringLiterals;
namespace platform = platformTool;
using testSupport::fileBytes;
using testSupport::fileMode;
using testSupport::folderEntries;
using testSupport::putFile;

// The umask of the test, put back afterwards.
class Umask {
public:
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

bool save(const QString& path, const QByteArray& bytes)
{
    AtomicFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// Whatever was at the target before (nothing, a file of another mode, a link to a file, a
// dangling link), the target ends a private regular file with exactly the bytes, nothing else is
// left in the folder and a link's target is never written.
TEST(AtomicFile, ReplacesWhateverIsAtTheTarget)
{
    const Umask mask(0); // a file made 0666 & ~umask would be 0666
    struct Case {
        const char* name;
        void (*plant)(const QString& target, const QString& other);
    };
    const Case cases[] = {
        {"nothing", [](const QString&, const QString&) {}},
        {"file 0644",
         [](const QString& target, const QString&) {
             putFile(target, "old content, longer than the new");
             QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                               QFile::ReadOther);
         }},
        {"link to a file",
         [](const QString& target, const QString& other) {
             putFile(other, "kept");
             ASSERT_TRUE(QFile::link(other, target));
         }},
        {"dangling link",
         [](const QString& target, const QString& other) { ASSERT_TRUE(QFile::link(other, target)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString target = dir.filePath(u"export.csv"_s);
        const QString other = dir.filePath(u"elsewhere.txt"_s);
        c.plant(target, other);
        const bool otherExisted = QFile::exists(other);

        ASSERT_TRUE(save(target, "a,b\r\n1,2\r\n"));
        EXPECT_FALSE(testSupport::isSymLink(target));
        EXPECT_EQ(fileMode(target), 0600);
        EXPECT_EQ(fileBytes(target), QByteArray("a,b\r\n1,2\r\n"));
        EXPECT_EQ(QFile::exists(other), otherExisted); // a dangling link's target is not made
        if (otherExisted) {
            EXPECT_EQ(fileBytes(other), QByteArray("kept"));
        }
        QStringList expected{u"export.csv"_s};
        if (otherExisted)
            expected.prepend(u"elsewhere.txt"_s);
        EXPECT_EQ(folderEntries(dir.path()), expected);
    }
}

// A write that fails part way (the disk full), a file never committed, a target that cannot be
// replaced: the old target keeps its bytes, and no new file is left beside it.
TEST(AtomicFile, FailureLeavesTheOldTargetWhole)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(u"persons.csv"_s);
    const QByteArray old = "id,name\r\n1,Ann\r\n";
    putFile(target, old);

    {
        const testSupport::FileSizeLimit limit(4096);
        AtomicFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(QByteArray(3000, 'a')), 3000);
        EXPECT_EQ(file.write(QByteArray(3000, 'b')), -1);
        EXPECT_FALSE(file.commit());
        EXPECT_FALSE(file.errorString().isEmpty());
    }
    EXPECT_EQ(fileBytes(target), old);
    EXPECT_EQ(folderEntries(dir.path()), QStringList{u"persons.csv"_s});

    {
        AtomicFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("half");
    } // gone without commit
    EXPECT_EQ(fileBytes(target), old);
    EXPECT_EQ(folderEntries(dir.path()), QStringList{u"persons.csv"_s});

    // A folder in the target's place cannot be replaced by a file.
    const QString folder = dir.filePath(u"base64.txt"_s);
    ASSERT_TRUE(QDir().mkpath(folder + u"/inner"_s));
    AtomicFile file(folder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    EXPECT_FALSE(file.commit());
    EXPECT_FALSE(file.errorString().isEmpty());
    EXPECT_EQ(folderEntries(dir.path()), (QStringList{u"base64.txt"_s, u"persons.csv"_s}));

    // A folder that is not there: nothing to open.
    AtomicFile nowhere(dir.filePath(u"missing/x.csv"_s));
    EXPECT_FALSE(nowhere.open(QIODevice::WriteOnly));
    EXPECT_FALSE(nowhere.errorString().isEmpty());
    EXPECT_FALSE(nowhere.commit());
}

// The lock a run holds on its folder: a second holder is refused while the first lives, in this
// process (another open of the file) and in another process, and the lock ends with its file.
TEST(Platform, LockFileIsHeldUntilClosed)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(u".lock"_s));
    platform::NativeFile first = platform::kNoFile;
    EXPECT_TRUE(platform::lockFile(path.constData(), false, first)); // missing, and not made
    EXPECT_EQ(first, platform::kNoFile);
    ASSERT_FALSE(platform::lockFile(path.constData(), true, first)) << path.constData();
    EXPECT_EQ(fileMode(dir.filePath(u".lock"_s)), 0600);

    platform::NativeFile second = platform::kNoFile;
    EXPECT_EQ(platform::lockFile(path.constData(), false, second), boost::asio::error::would_block);
    EXPECT_EQ(second, platform::kNoFile);

    // Another process is refused too.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::NativeFile file = platform::kNoFile;
        ::_exit(platform::lockFile(path.constData(), false, file) == boost::asio::error::would_block ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_FALSE(platform::closeFile(first));
    ASSERT_FALSE(platform::lockFile(path.constData(), false, second));
    platform::closeFile(second);

    // Never through a link.
    const QByteArray link = QFile::encodeName(dir.filePath(u"link.lock"_s));
    ASSERT_TRUE(QFile::link(dir.filePath(u".lock"_s), dir.filePath(u"link.lock"_s)));
    EXPECT_TRUE(platform::lockFile(link.constData(), true, second));
}

} // namespace
