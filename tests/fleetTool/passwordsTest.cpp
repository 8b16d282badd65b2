// The passwords held for terminals: in memory, and in the keyring when ticked, through a
// keyring the test holds (never the desktop's); never in the settings file nor an export.
#include "fleetTool/passwords.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#include "fleetTool/deviceList.h"
#include "fleetTool/keyring.h"
#include "tests/support/files.h"

namespace {

using namespace fleetTool;

// Runs a PasswordBook against a MemoryKeyring that can hold its answers back, refuse with a given
// reason and show its entries. The book finds passwords by terminal address and answers from
// memory; the tick decides whether the keyring has a copy as well. What the keyring answers comes
// back as signals, which Book records so that ticks and failures can be compared in order. Two
// tests add a DeviceList, one to pass on removed addresses and one to search its files for the
// password.
const QString kAddress = QStringLiteral("127.0.0.5");
const QString kPassword = QStringLiteral("Sec.ret-91");

struct Book {
    // Declared before the book, so it exists when the book is built on it and is destroyed after
    // it.
    MemoryKeyring keyring;
    PasswordBook book{keyring};
    std::vector<std::pair<QString, bool>> ticks;
    QStringList failures;
    Book()
    {
        QObject::connect(&book, &PasswordBook::rememberedChanged,
                         [this](const QString& a, bool on) { ticks.emplace_back(a, on); });
        QObject::connect(&book, &PasswordBook::keyringFailed,
                         [this](const QString& a, const QString& why) { failures << a + u' ' + why; });
    }
    QString key() const { return PasswordBook::keyOf(kAddress); }
};

TEST(PasswordBook, HeldInMemoryOnlyUntilTicked)
{
    Book b;
    EXPECT_EQ(b.book.password(kAddress), std::nullopt);
    b.book.setPassword(kAddress, kPassword);
    EXPECT_EQ(b.book.password(kAddress), kPassword);
    EXPECT_FALSE(b.book.remembered(kAddress));
    EXPECT_TRUE(b.keyring.entries().isEmpty());
}

TEST(PasswordBook, TickStoresUntickDeletes)
{
    Book b;
    b.book.setPassword(kAddress, kPassword);
    // With nothing held back, the keyring has answered by the time this returns, so its entries
    // can be checked on the next lines without an event loop.
    b.book.setRemembered(kAddress, true);
    EXPECT_TRUE(b.book.remembered(kAddress));
    EXPECT_EQ(b.keyring.entries(),
              (QMap<QString, QString>{{QStringLiteral("terminal:127.0.0.5"), kPassword}}));
    // A new password of a remembered terminal replaces the stored one.
    b.book.setPassword(kAddress, QStringLiteral("other"));
    EXPECT_EQ(b.keyring.entries().value(b.key()), QStringLiteral("other"));
    b.book.setRemembered(kAddress, false);
    EXPECT_TRUE(b.keyring.entries().isEmpty());
    EXPECT_EQ(b.book.password(kAddress), QStringLiteral("other")); // still held for this run
    // Replacing the stored password in between announces no tick of its own; only the two calls of
    // setRemembered do.
    EXPECT_EQ(b.ticks, (std::vector<std::pair<QString, bool>>{{kAddress, true}, {kAddress, false}}));
    EXPECT_TRUE(b.failures.isEmpty());
}

// The keyring answers later; the window does not wait for it, and the answers come in order.
TEST(PasswordBook, KeyringAnswersLater)
{
    Book b;
    b.keyring.setHeld(true);
    b.book.setPassword(kAddress, kPassword);
    b.book.setRemembered(kAddress, true);
    // Unticked while the store is still waiting. Both requests stay queued, and nothing has
    // reached the entries yet.
    b.book.setRemembered(kAddress, false);
    EXPECT_EQ(b.keyring.pending(), 2);
    EXPECT_TRUE(b.keyring.entries().isEmpty());
    // Answers the store first and the delete second. The other way round, the delete would find
    // nothing and the password would stay in the keyring.
    b.keyring.release();
    EXPECT_TRUE(b.keyring.entries().isEmpty());
    EXPECT_TRUE(b.failures.isEmpty());
}

TEST(PasswordBook, RemovingTheTerminalDeletesItsEntry)
{
    Book b;
    DeviceList list;
    // The signal carries the removed address, which is all forget needs to drop the password from
    // memory and from the keyring together.
    QObject::connect(&list, &DeviceList::deviceRemoved, &b.book, &PasswordBook::forget);
    ASSERT_EQ(list.add(QStringLiteral("门"), kAddress), std::nullopt);
    b.book.setPassword(kAddress, kPassword);
    b.book.setRemembered(kAddress, true);
    ASSERT_TRUE(b.keyring.entries().contains(b.key()));
    list.remove(0);
    EXPECT_TRUE(b.keyring.entries().isEmpty());
    EXPECT_EQ(b.book.password(kAddress), std::nullopt);
    EXPECT_FALSE(b.book.remembered(kAddress));
}

TEST(PasswordBook, NoKeyringGivesTheReasonAndTheTickDoesNotStay)
{
    Book b;
    std::vector<std::pair<bool, QString>> known;
    QObject::connect(&b.book, &PasswordBook::availabilityKnown,
                     [&known](bool available, const QString& why) { known.emplace_back(available, why); });
    // Before a probe the answer is not known, which is neither yes nor no; hence std::nullopt here
    // and false only after the probe.
    EXPECT_EQ(b.book.keyringAvailable(), std::nullopt);
    b.keyring.setUnavailable(QStringLiteral("没有可用的密钥环"));
    b.book.probe();
    EXPECT_EQ(known, (std::vector<std::pair<bool, QString>>{{false, QStringLiteral("没有可用的密钥环")}}));
    EXPECT_EQ(b.book.keyringAvailable(), false);
    EXPECT_EQ(b.book.unavailableReason(), QStringLiteral("没有可用的密钥环"));
    b.book.setPassword(kAddress, kPassword);
    b.book.setRemembered(kAddress, true);
    EXPECT_FALSE(b.book.remembered(kAddress));
    EXPECT_EQ(b.failures, QStringList{QStringLiteral("127.0.0.5 没有可用的密钥环")});
    // Losing the tick does not lose the password: it can still be used for this run.
    EXPECT_EQ(b.book.password(kAddress), kPassword);
}

TEST(PasswordBook, AvailableKeyringHasNoReason)
{
    Book b;
    b.book.probe();
    EXPECT_EQ(b.book.keyringAvailable(), true);
    EXPECT_EQ(b.book.unavailableReason(), QString());
}

// A keyring that fails a write after the probe said yes: the tick is undone, with the reason.
TEST(PasswordBook, FailedStoreUndoesTheTick)
{
    Book b;
    b.book.probe();
    // Comes after the probe on purpose of the case: the book has already heard yes, so the refusal
    // can only show up when the store is tried.
    b.keyring.setUnavailable(QStringLiteral("密钥环拒绝了访问"));
    b.book.setPassword(kAddress, kPassword);
    b.book.setRemembered(kAddress, true);
    EXPECT_FALSE(b.book.remembered(kAddress));
    // The tick is announced as set before the keyring has refused, then as cleared, so a listener
    // has to follow both changes.
    EXPECT_EQ(b.ticks, (std::vector<std::pair<QString, bool>>{{kAddress, true}, {kAddress, false}}));
    EXPECT_EQ(b.failures, QStringList{QStringLiteral("127.0.0.5 密钥环拒绝了访问")});
}

TEST(PasswordBook, RecallAtStartRemembersWhatTheKeyringHolds)
{
    Book b;
    // Put into the keyring directly, past the book, as an entry left by an earlier run would be.
    b.keyring.entries().insert(b.key(), kPassword);
    QStringList recalled;
    QObject::connect(&b.book, &PasswordBook::recalled, [&recalled](const QString& a) { recalled << a; });
    // The second address has no entry, so it is neither announced as recalled nor ticked.
    b.book.recall({kAddress, QStringLiteral("127.0.0.6")});
    EXPECT_EQ(recalled, QStringList{kAddress});
    EXPECT_TRUE(b.book.remembered(kAddress));
    EXPECT_EQ(b.book.password(kAddress), kPassword);
    EXPECT_FALSE(b.book.remembered(QStringLiteral("127.0.0.6")));
}

TEST(PasswordBook, MovedTerminalTakesItsEntryAlong)
{
    Book b;
    b.book.setPassword(kAddress, kPassword);
    b.book.setRemembered(kAddress, true);
    b.book.moved(kAddress, QStringLiteral("127.0.0.9"));
    // Comparing the whole map checks both halves of the move: the entry under the new address is
    // there and the one under the old address is gone.
    EXPECT_EQ(b.keyring.entries(),
              (QMap<QString, QString>{{QStringLiteral("terminal:127.0.0.9"), kPassword}}));
    EXPECT_EQ(b.book.password(QStringLiteral("127.0.0.9")), kPassword);
    EXPECT_EQ(b.book.password(kAddress), std::nullopt);
}

// A keyring answering after the book is gone reaches nothing.
TEST(PasswordBook, AnswersAfterTheBookWentAreDropped)
{
    MemoryKeyring keyring;
    keyring.setHeld(true);
    // Gives recall something to find, so the silence expected below is not merely due to an empty
    // keyring.
    keyring.entries().insert(PasswordBook::keyOf(kAddress), kPassword);
    int heard = 0;
    {
        PasswordBook book(keyring);
        QObject::connect(&book, &PasswordBook::availabilityKnown, [&heard] { ++heard; });
        QObject::connect(&book, &PasswordBook::recalled, [&heard] { ++heard; });
        book.probe();
        book.recall({kAddress});
    }
    // The book was destroyed at the end of the block with both requests unanswered. Answering them
    // now must reach no listener and leave nothing pending.
    keyring.release();
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(keyring.pending(), 0);
}

// Whatever the book holds, the list's files carry none of it.
TEST(PasswordBook, NoPasswordInTheSettingsFileNorTheExport)
{
    QTemporaryDir dir;
    Book b;
    DeviceList list;
    ASSERT_EQ(list.add(QStringLiteral("门"), kAddress, QStringLiteral("SN-1")), std::nullopt);
    ASSERT_EQ(list.add(QStringLiteral("窗"), QStringLiteral("127.0.0.6")), std::nullopt);
    // The first password is held in memory and in the keyring, the second in memory only, so both
    // ways of holding one are covered.
    b.book.setPassword(kAddress, kPassword);
    b.book.setRemembered(kAddress, true);
    b.book.setPassword(QStringLiteral("127.0.0.6"), kPassword + u'2');
    const QString ini = dir.filePath(QStringLiteral("settings.ini"));
    {
        QSettings settings(ini, QSettings::IniFormat);
        list.save(settings);
    }
    const QString csv = dir.filePath(QStringLiteral("list.csv"));
    ASSERT_TRUE(list.exportCsv(csv));
    for (const QString& path : {ini, csv}) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray bytes = testSupport::fileBytes(path);
        // Shows that the file was really written with its rows; without this, an empty file would
        // pass the two checks below.
        ASSERT_TRUE(bytes.contains("127.0.0.5"));
        EXPECT_FALSE(bytes.contains(kPassword.toUtf8()));
        // The first letters alone are searched too, which also catches a password whose later
        // characters were escaped or cut off in the file.
        EXPECT_FALSE(bytes.contains("Sec"));
    }
}

} // namespace
