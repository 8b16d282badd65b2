// The session folder (private folders and files, the size cap over all runs, live runs left
// alone, files lost to someone else told once) and the journal (every block as one JSON line,
// times to the millisecond, trouble told once, never blocking); the journal as a saved text.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dataTool/secrets.h"
#include "sessionTool/journal.h"
#include "sessionTool/journalText.h"
#include "sessionTool/logBlock.h"
#include "sessionTool/sessionFolder.h"
#include "tests/support/files.h"

namespace {

using namespace Qt::StringLiterals;
using sessionTool::Journal;
using sessionTool::LogBlock;
using sessionTool::LogKind;
using sessionTool::SessionFolder;

mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

void writeFile(const QString& path, qint64 bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
}

std::vector<nlohmann::json> journalLines(const QStringList& files)
{
    std::vector<nlohmann::json> lines;
    for (const QString& file : files) {
        std::ifstream in(QFile::encodeName(file).toStdString());
        for (std::string line; std::getline(in, line);)
            lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

TEST(SessionFolder, PrivateFolderAndFiles)
{
    QTemporaryDir root;
    QString error;
    const auto folder = SessionFolder::open(root.path(), SessionFolder::kDefaultCap, &error);
    ASSERT_TRUE(folder) << error.toStdString();
    EXPECT_TRUE(folder->path().startsWith(root.path() + u"/sessions/"_s));
    EXPECT_EQ(modeOf(root.path() + u"/sessions"_s), 0700u);
    EXPECT_EQ(modeOf(folder->path()), 0700u);
    std::FILE* file = folder->createFile(u"a.txt"_s, &error);
    ASSERT_TRUE(file) << error.toStdString();
    std::fclose(file);
    EXPECT_EQ(modeOf(folder->path() + u"/a.txt"_s), 0600u);
    // Never through an existing name (or a link planted there).
    EXPECT_EQ(folder->createFile(u"a.txt"_s, &error), nullptr);
    EXPECT_TRUE(error.contains(u"a.txt"_s));
}

// The data folder is the tool's own: private, whatever the umask, also when an earlier version
// left it open.
TEST(SessionFolder, TheDataFolderIsPrivateWhateverTheUmask)
{
    QTemporaryDir root;
    const mode_t oldMask = ::umask(0);
    QString error;
    const QString fresh = root.path() + u"/share/DeviceTool"_s;
    const auto folder = SessionFolder::open(fresh, SessionFolder::kDefaultCap, &error);
    const QString open = root.path() + u"/open"_s;
    ASSERT_EQ(::mkdir(QFile::encodeName(open).constData(), 0777), 0);
    const auto again = SessionFolder::open(open, SessionFolder::kDefaultCap, &error);
    ::umask(oldMask);
    ASSERT_TRUE(folder && again) << error.toStdString();
    EXPECT_EQ(modeOf(fresh), 0700u);
    EXPECT_EQ(modeOf(open), 0700u);
    EXPECT_EQ(modeOf(open + u"/sessions"_s), 0700u);
}

// All runs together stay under the cap: the oldest earlier runs go first, then this run's
// oldest files, never the one in use.
TEST(SessionFolder, SizeCapRemovesOldestFirst)
{
    QTemporaryDir root;
    const QString sessions = root.path() + u"/sessions"_s;
    for (const QString& run :
         {u"2020-01-01_00-00-00-000_1"_s, u"2021-01-01_00-00-00-000_2"_s, u"2022-01-01_00-00-00-000_3"_s}) {
        ASSERT_TRUE(QDir().mkpath(sessions + u'/' + run));
        writeFile(sessions + u'/' + run + u"/journal-0001.jsonl"_s, 400);
    }
    QString error;
    const auto folder = SessionFolder::open(root.path(), 1000, &error);
    ASSERT_TRUE(folder) << error.toStdString();
    EXPECT_EQ(QDir(sessions).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
              3); // the two newest and this one
    EXPECT_FALSE(QDir(sessions + u"/2020-01-01_00-00-00-000_1"_s).exists());
    EXPECT_EQ(folder->usedBytes(), 800);

    const QString old = folder->path() + u"/old.bin"_s;
    const QString inUse = folder->path() + u"/current.bin"_s;
    writeFile(old, 300);
    folder->grew(300, inUse);
    EXPECT_FALSE(QDir(sessions + u"/2021-01-01_00-00-00-000_2"_s).exists());
    EXPECT_TRUE(QDir(sessions + u"/2022-01-01_00-00-00-000_3"_s).exists());
    writeFile(inUse, 700);
    folder->grew(700, inUse);
    EXPECT_FALSE(QDir(sessions + u"/2022-01-01_00-00-00-000_3"_s).exists());
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(inUse));
    EXPECT_LE(folder->usedBytes(), 1000);
}

TEST(Journal, EveryBlockOneLineWithItsTimes)
{
    QTemporaryDir root;
    QString error;
    const auto folder = SessionFolder::open(root.path(), SessionFolder::kDefaultCap, &error);
    ASSERT_TRUE(folder);
    QStringList trouble;
    Journal journal(folder, [&](const QString& note) { trouble << note; });

    const QString texts[] = {u"---------------有识别记录-----------------"_s,
                             u"two\nlines \"quoted\" \\ \t\x01"_s, u"\n"_s};
    constexpr int kThreads = 4;
    constexpr int kBlocks = 250;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kBlocks; ++i) {
                auto block = std::make_shared<LogBlock>();
                block->kind = LogKind::Recognition;
                block->origin = u"8888"_s;
                block->peer = u"10.0.0.%1"_s.arg(t);
                for (const QString& text : texts)
                    block->add(text);
                block->entries[0].time = 1700000000000 + i;
                journal.write(block);
            }
        });
    }
    for (auto& w : writers)
        w.join();
    journal.flush();

    ASSERT_EQ(journal.files().size(), 1);
    EXPECT_EQ(modeOf(journal.files().front()), 0600u);
    const auto lines = journalLines(journal.files());
    ASSERT_EQ(lines.size(), std::size_t(kThreads * kBlocks));
    std::vector<int> perPeer(kThreads);
    for (const auto& line : lines) {
        EXPECT_EQ(line["kind"], "recognition");
        EXPECT_EQ(line["origin"], "8888");
        ++perPeer[std::stoi(line["peer"].get<std::string>().substr(7))];
        ASSERT_EQ(line["entries"].size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(line["entries"][i][1].get<std::string>(), texts[i].toStdString());
        EXPECT_GE(line["entries"][0][0].get<qint64>(), 1700000000000);
        EXPECT_LT(line["entries"][0][0].get<qint64>(), 1700000000000 + kBlocks);
        EXPECT_GT(line["entries"][1][0].get<qint64>(), 1700000000000 + kBlocks); // made now
        EXPECT_EQ(line["time"].get<std::string>().size(), std::string("2023-11-15 06:13:20.000").size());
    }
    EXPECT_EQ(perPeer, std::vector<int>(kThreads, kBlocks));
    EXPECT_TRUE(trouble.isEmpty());
}

// A block larger than the queue's bound still goes whole; a folder that has gone is told once
// and never blocks a writer.
TEST(Journal, LargeBlocksAndTrouble)
{
    QTemporaryDir root;
    QString error;
    const auto folder = SessionFolder::open(root.path(), SessionFolder::kDefaultCap, &error);
    ASSERT_TRUE(folder);
    {
        Journal journal(folder, {});
        auto huge = std::make_shared<LogBlock>();
        huge->add(QString(24 * 1024 * 1024, u'x')); // estimated past the 64 MiB bound
        journal.write(huge);
        journal.flush();
        const auto lines = journalLines(journal.files());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["entries"][0][1].get<std::string>().size(), 24u * 1024 * 1024);
    }

    const auto gone = SessionFolder::open(root.path(), SessionFolder::kDefaultCap, &error);
    ASSERT_TRUE(gone);
    ASSERT_TRUE(QDir(gone->path()).removeRecursively());
    QStringList trouble;
    std::mutex mutex;
    Journal journal(gone, [&](const QString& note) {
        std::lock_guard lock(mutex);
        trouble << note;
    });
    for (int i = 0; i < 100; ++i) {
        auto block = std::make_shared<LogBlock>();
        block->add(u"entry"_s);
        journal.write(block);
        journal.flush();
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(trouble.size(), 1);
    EXPECT_TRUE(trouble[0].contains(u"journal-0001.jsonl"_s)) << trouble[0].toStdString();
}

// A disk that fills in the middle of a line (here the file size limit, which fails a write part
// way as a full disk does) leaves the part cut back to its last whole line, told once.
TEST(Journal, AFailedWriteIsCutBackToTheLastWholeLine)
{
    QTemporaryDir root;
    QString error;
    const auto folder = SessionFolder::open(root.path(), SessionFolder::kDefaultCap, &error);
    ASSERT_TRUE(folder);
    QStringList trouble;
    std::mutex mutex;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QString path;
    qint64 limit = 0;
    {
        Journal journal(folder, [&](const QString& note) {
            std::lock_guard lock(mutex);
            trouble << note;
        });
        const auto block = [](int i) {
            auto b = std::make_shared<LogBlock>();
            b->add(QString(3000, QChar(u'a' + i % 26)));
            return b;
        };
        journal.write(block(0));
        journal.flush();
        ASSERT_EQ(journal.files().size(), 1);
        path = journal.files()[0];
        limit = QFileInfo(path).size() + 10000;
        rlimit small = saved;
        small.rlim_cur = rlim_t(limit);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        for (int i = 1; i < 12; ++i) {
            journal.write(block(i));
            journal.flush();
        }
        EXPECT_TRUE(journal.stopped());
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_LE(bytes.size(), limit);
    ASSERT_TRUE(bytes.endsWith('\n'));
    const QList<QByteArray> lines = bytes.chopped(1).split('\n');
    EXPECT_GE(lines.size(), 2);
    for (const QByteArray& line : lines)
        EXPECT_TRUE(nlohmann::json::accept(line.toStdString())) << line.left(80).toStdString();
    std::lock_guard lock(mutex);
    ASSERT_EQ(trouble.size(), 1);
    EXPECT_TRUE(trouble[0].startsWith(u"日志文件写入失败"_s)) << trouble[0].toStdString();
}

// What the journal writes has its passwords masked (the entries keep their clear text); the
// saved log masks again, for a password the tool came to hold after the line was written.
TEST(Journal, PasswordsAreMaskedOnDiskAndInTheSavedLog)
{
    QTemporaryDir root;
    QString error;
    const auto folder = SessionFolder::open(root.path(), SessionFolder::kDefaultCap, &error);
    ASSERT_TRUE(folder);
    Journal journal(folder, {});
    auto block = std::make_shared<LogBlock>();
    block->add(uR"({"id":"7","data":[{"password":"P3rson 99"}]})"_s);
    block->add(u"GET /x?pass=a b HTTP/1.1"_s);
    block->add(u"echo Later7Pw"_s);
    journal.write(block);
    journal.flush();
    EXPECT_EQ(block->entries[0].text, uR"({"id":"7","data":[{"password":"P3rson 99"}]})"_s);
    const auto lines = journalLines(journal.files());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["entries"][0][1], R"({"id":"7","data":[{"password":"•••"}]})");
    EXPECT_EQ(lines[0]["entries"][1][1], "GET /x?pass=••• HTTP/1.1");
    EXPECT_EQ(lines[0]["entries"][2][1], "echo Later7Pw");

    dataTool::knownSecrets().set(u"test"_s, u"Later7Pw"_s);
    const QString saved = root.filePath(u"session.log"_s);
    ASSERT_TRUE(sessionTool::writeJournalText(journal.files(), saved, &error)) << error.toStdString();
    dataTool::knownSecrets().clear();
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(uR"({"id":"7","data":[{"password":"•••"}]})"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"  echo •••\n"_s)) << text.toStdString();
    EXPECT_FALSE(text.contains(u"P3rson"_s));
    EXPECT_FALSE(text.contains(u"Later7Pw"_s));
}

// A new file of `bytes` in the run's folder, counted as the journal counts its writes.
QString grow(SessionFolder& folder, const QString& name, qint64 bytes)
{
    QString error;
    std::FILE* file = folder.createFile(name, &error);
    EXPECT_TRUE(file) << error.toStdString();
    if (file) {
        const std::string data(std::size_t(bytes), 'x');
        std::fwrite(data.data(), 1, data.size(), file);
        std::fclose(file);
    }
    const QString path = folder.path() + u'/' + name;
    folder.grew(bytes, path);
    return path;
}

// Another run of the tool, in a process of its own: it opens its folder under `root`, writes
// `bytes`, tells its folder's path and lives until told to end.
class OtherProcessRun {
public:
    OtherProcessRun(const QString& root, qint64 bytes)
    {
        int toParent[2];
        int toChild[2];
        if (::pipe(toParent) != 0 || ::pipe(toChild) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toParent[0]);
            ::close(toChild[1]);
            QString error;
            auto folder = SessionFolder::open(root, SessionFolder::kDefaultCap, &error);
            QByteArray path;
            if (folder) {
                grow(*folder, u"journal-0001.jsonl"_s, bytes);
                path = QFile::encodeName(folder->path());
            }
            path += '\n';
            [[maybe_unused]] auto written = ::write(toParent[1], path.constData(), std::size_t(path.size()));
            char end;
            [[maybe_unused]] auto read = ::read(toChild[0], &end, 1); // until the parent closes
            ::_exit(0);
        }
        ::close(toParent[1]);
        ::close(toChild[0]);
        m_end = toChild[1];
        QByteArray path;
        char c;
        while (::read(toParent[0], &c, 1) == 1 && c != '\n')
            path += c;
        ::close(toParent[0]);
        m_path = QFile::decodeName(path);
    }
    ~OtherProcessRun()
    {
        if (m_end >= 0)
            ::close(m_end);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    QString path() const { return m_path; }

private:
    pid_t m_pid = -1;
    int m_end = -1;
    QString m_path;
};

// Two runs at once share one folder of runs and one cap. Past the cap, ended runs go (with or
// without a lock file), but a live run's folder, in this process or another, is never
// removed, however far past the cap; once its run ends it may go.
TEST(SessionFolder, LiveRunsAreNeverRemoved)
{
    QTemporaryDir root;
    const QString sessions = root.path() + u"/sessions"_s;
    // An ended run of an earlier version (no lock file) and one of this version (its lock free).
    const QString ended = sessions + u"/2020-01-01_00-00-00-000_1"_s;
    const QString endedLocked = sessions + u"/2020-01-02_00-00-00-000_2"_s;
    for (const QString& run : {ended, endedLocked}) {
        ASSERT_TRUE(QDir().mkpath(run));
        writeFile(run + u"/journal-0001.jsonl"_s, 300);
    }
    writeFile(endedLocked + u"/.lock"_s, 0);

    // Started first: a process forked later would share this process's open lock files.
    const OtherProcessRun other(root.path(), 500);
    ASSERT_TRUE(QDir(other.path()).exists()) << other.path().toStdString();
    QString error;
    auto first = SessionFolder::open(root.path(), SessionFolder::kDefaultCap, &error);
    ASSERT_TRUE(first) << error.toStdString();
    const QString firstPath = first->path();
    const QString firstFile = grow(*first, u"journal-0001.jsonl"_s, 600);

    std::this_thread::sleep_for(std::chrono::milliseconds(2)); // a name of its own: runs are named to the ms
    auto second = SessionFolder::open(root.path(), 1000, &error);
    ASSERT_TRUE(second) << error.toStdString();
    const QString older = grow(*second, u"history-0000001-request.bin"_s, 100);
    const QString inUse = grow(*second, u"journal-0001.jsonl"_s, 800);

    EXPECT_FALSE(QDir(ended).exists());
    EXPECT_FALSE(QDir(endedLocked).exists());
    EXPECT_TRUE(QFile::exists(firstFile));
    EXPECT_TRUE(QFile::exists(other.path() + u"/journal-0001.jsonl"_s));
    EXPECT_FALSE(QFile::exists(older)); // its own oldest file goes instead
    EXPECT_TRUE(QFile::exists(inUse));
    EXPECT_EQ(second->usedBytes(), 600 + 500 + 800);

    // However far past the cap.
    grow(*second, u"journal-0002.jsonl"_s, 5000);
    EXPECT_TRUE(QFile::exists(firstFile));
    EXPECT_TRUE(QFile::exists(other.path() + u"/journal-0001.jsonl"_s));

    // The first run ends: its folder is an ended run's now.
    first.reset();
    grow(*second, u"journal-0003.jsonl"_s, 100);
    EXPECT_FALSE(QDir(firstPath).exists());
    EXPECT_TRUE(QDir(other.path()).exists());
    EXPECT_TRUE(QDir(second->path()).exists());
}

// What other runs wrote, and runs that appeared, after this run counted them count at the next
// enforcement: the total is counted again from the disk, over all runs.
TEST(SessionFolder, TotalRecountedFromDiskOverAllRuns)
{
    QTemporaryDir root;
    QString error;
    auto first = SessionFolder::open(root.path(), 10000, &error);
    ASSERT_TRUE(first) << error.toStdString();
    std::this_thread::sleep_for(std::chrono::milliseconds(2)); // a name of its own
    auto second = SessionFolder::open(root.path(), 10000, &error);
    ASSERT_TRUE(second) << error.toStdString();

    grow(*second, u"journal-0001.jsonl"_s, 9500); // under the cap as the second run counts
    EXPECT_EQ(first->usedBytes(), 0);
    const QString firstOld = grow(*first, u"journal-0001.jsonl"_s, 1000);
    EXPECT_EQ(first->usedBytes(), 10500); // counted from the disk: the second run's bytes too
    EXPECT_TRUE(QFile::exists(firstOld)); // in use, and the second run is live
    EXPECT_TRUE(QFile::exists(second->path() + u"/journal-0001.jsonl"_s));

    // An ended run that neither counted at its start.
    const QString ended = root.path() + u"/sessions/2000-01-01_00-00-00-000_1"_s;
    ASSERT_TRUE(QDir().mkpath(ended));
    writeFile(ended + u"/journal-0001.jsonl"_s, 3000);
    grow(*first, u"journal-0002.jsonl"_s, 700);
    EXPECT_FALSE(QDir(ended).exists());
    EXPECT_FALSE(QFile::exists(firstOld)); // then its own oldest file
    EXPECT_TRUE(QFile::exists(second->path() + u"/journal-0001.jsonl"_s));
    EXPECT_EQ(first->usedBytes(), 9500 + 700);
}

// Files of a run removed by someone else (its journal part, a history body) are told once in
// the run, however many go and whenever; files the run removed itself are no news.
TEST(SessionFolder, FilesRemovedFromUnderTheRunAreToldOnce)
{
    QTemporaryDir root;
    QString error;
    const qint64 cap = 16 * 1024 * 1024;
    const auto folder = SessionFolder::open(root.path(), cap, &error);
    ASSERT_TRUE(folder) << error.toStdString();
    QStringList notes;
    std::mutex mutex;
    folder->setLostFilesNote([&](const QString& note) {
        std::lock_guard lock(mutex);
        notes << note;
    });

    const QString body = grow(*folder, u"history-0000001-request.bin"_s, 100);
    const QString forgotten = grow(*folder, u"history-0000002-reply.bin"_s, 100);
    folder->removeFile(forgotten, 100); // the run's own doing
    {
        Journal journal(folder, {});
        auto block = std::make_shared<LogBlock>();
        block->add(u"before"_s);
        journal.write(block);
        journal.flush();
        ASSERT_EQ(journal.files().size(), 1);
        ASSERT_TRUE(QFile::remove(journal.files().front()));
        ASSERT_TRUE(QFile::remove(body));
        // The journal's next writes make the folder count again.
        auto large = std::make_shared<LogBlock>();
        large->add(QString(cap / 16, u'x'));
        journal.write(large);
        journal.flush();
    }
    grow(*folder, u"history-0000003-request.bin"_s, cap / 16); // counted again: nothing new
    ASSERT_TRUE(QDir(folder->path()).removeRecursively());
    folder->grew(cap / 16); // everything gone now: still no second note

    std::lock_guard lock(mutex);
    ASSERT_EQ(notes.size(), 1) << notes.join(u'|').toStdString();
    EXPECT_TRUE(notes[0].contains(u"2 个文件"_s)) << notes[0].toStdString();
    EXPECT_TRUE(notes[0].contains(u"history-0000001-request.bin"_s)) << notes[0].toStdString();
    EXPECT_TRUE(notes[0].contains(u"journal-0001.jsonl"_s)) << notes[0].toStdString();
    EXPECT_FALSE(notes[0].contains(u"history-0000002-reply.bin"_s)) << notes[0].toStdString();
}

// The saved log: control characters but TAB written as visible escapes (a pushed ESC or BEL
// sequence never reaches a terminal that shows the file raw), the time of the last entry told,
// the file private and put in place whole.
TEST(JournalText, ControlCharactersAreWrittenVisibly)
{
    QTemporaryDir root;
    QString error;
    const auto folder = SessionFolder::open(root.path(), SessionFolder::kDefaultCap, &error);
    ASSERT_TRUE(folder);
    QStringList parts;
    {
        Journal journal(folder, {});
        auto block = std::make_shared<LogBlock>();
        block->add(u"name=\x1b[31mred\x1b[0m\x07\ttab"_s);
        block->add(u"del\x7f c1\u009b\x01|end"_s);
        block->add(u"two\r\nlines"_s);
        block->entries[0].time = 1700000000000;
        block->entries[1].time = 1700000000001;
        block->entries[2].time = 1700000000002;
        journal.write(block);
        journal.flush();
        parts = journal.files();
    }
    const QString path = root.filePath(u"saved.log"_s);
    testSupport::putFile(path, "old");
    qint64 last = -1;
    ASSERT_TRUE(sessionTool::writeJournalText(parts, path, &error, &last)) << error.toStdString();
    EXPECT_EQ(last, 1700000000002);
    EXPECT_EQ(testSupport::fileMode(path), 0600);
    const QStringList lines = QString::fromUtf8(testSupport::fileBytes(path)).split(u'\n');
    ASSERT_EQ(lines.size(), 5) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines[0].endsWith(u"  name=\\x1b[31mred\\x1b[0m\\x07\ttab"_s)) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(u"  del\\x7f c1\\u009b\\x01|end"_s)) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(u"  two"_s));
    EXPECT_EQ(lines[3], QString(25, u' ') + u"lines"_s);
    EXPECT_EQ(lines[4], QString());

    // No entry at all: 0.
    ASSERT_TRUE(sessionTool::writeJournalText({}, path, &error, &last));
    EXPECT_EQ(last, 0);
    EXPECT_EQ(testSupport::fileBytes(path), QByteArray());
}

} // namespace
