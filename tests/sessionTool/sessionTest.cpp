// The session folder (private folders and files, the size cap over all runs) and the journal
// (every block as one JSON line, times to the millisecond, trouble told once, never blocking).

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "dataTool/secrets.h"
#include "sessionTool/journal.h"
#include "sessionTool/journalText.h"
#include "sessionTool/logBlock.h"
#include "sessionTool/sessionFolder.h"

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

} // namespace
