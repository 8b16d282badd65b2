// The device list without a window: terminals found from their pushes, merged and bounded, the
// online state against a clock the test moves, the sheet in and out, the kept list between
// runs, and the addresses it takes.
#include "fleetTool/deviceList.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "tests/support/files.h"

namespace {

using namespace fleetTool;
using namespace std::chrono_literals;

// Feeds a DeviceList hand-made sightings on a clock that stands still until a test moves it, then
// compares cells, states and recorded signals with exact values. A Fixture holds the list, its
// time and the record of what it announced: push builds a sighting stamped with the current time,
// sighted hands it over, and tick lets the list act on time that has passed. Several tests clear
// the record after their setup, so that only the step under test is counted. The sheet and
// settings tests go through real files in a temporary folder, and the round trips read them back
// into a second Fixture.
const TimePoint kStart = TimePoint(10h);

// Signals are kept in the order they arrive and compared as whole lists, so an extra, repeated or
// swapped one fails a test just as a missing one does.
struct Changes {
    std::vector<std::tuple<int, State, State>> states;
    std::vector<std::tuple<int, int, int>> cells; // row, first column, last column
    // Counts keptChanged, which is recorded without any arguments. Tests set it back to 0 after
    // their setup and then expect exactly how many more came.
    int kept = 0;
    QStringList removed;
};

// A list on a clock the test holds, recording what it announces.
struct Fixture {
    TimePoint now = kStart;
    DeviceList list;
    Changes seen;
    Fixture()
    {
        // The lambda reads now through this at each call, so assigning f.now is enough to move the
        // list's time. Nothing happens to a row's state from that alone: the list has to be ticked
        // or to hear a sighting.
        list.setClock([this] { return now; });
        // A connection to a lambda without a context object runs inside the emitting call, so seen
        // is up to date as soon as the list's method returns and no event loop is needed.
        QObject::connect(&list, &DeviceList::stateChanged,
                         [this](int row, State from, State to) { seen.states.emplace_back(row, from, to); });
        QObject::connect(&list, &DeviceList::dataChanged, [this](const QModelIndex& a, const QModelIndex& b) {
            // Columns come as a span, from the first to the last one named by the signal. {0, 1,
            // 5} is one signal for six cells' worth of row 0 less the first, not two signals for
            // columns 1 and 5.
            seen.cells.emplace_back(a.row(), a.column(), b.column());
        });
        QObject::connect(&list, &DeviceList::keptChanged, [this] { ++seen.kept; });
        QObject::connect(&list, &DeviceList::deviceRemoved, [this](const QString& a) { seen.removed << a; });
    }
    // Only builds the sighting; the list hears nothing until sighted is called. That leaves room
    // to set counts, version or pushedIp first. The time is taken here, so move now before calling
    // push, not after.
    Sighting push(const QString& serial, const QString& address,
                  const QString& kind = QStringLiteral("heartbeat"))
    {
        Sighting s;
        s.serial = serial;
        s.address = address;
        s.kind = kind;
        s.heartbeat = kind == QStringLiteral("heartbeat");
        s.at = now;
        // The wall time is fixed while at follows the test's clock. The last-heartbeat cell
        // therefore always reads 2026-03-04 05:06:07 after a beat and can be compared as text,
        // whatever the clock did.
        s.wallTime = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
        return s;
    }
    void beat(const QString& serial, const QString& address) { list.sighted(push(serial, address)); }
    QString cell(int row, int column) const { return list.data(list.index(row, column)).toString(); }
    QStringList row(int r) const
    {
        QStringList cells;
        for (int c = 0; c < DeviceList::ColumnCount; ++c)
            cells << cell(r, c);
        return cells;
    }
};

TEST(DeviceList, ColumnsAreTheTablesCaptions)
{
    DeviceList list;
    QStringList titles;
    for (int c = 0; c < list.columnCount(); ++c)
        titles << list.headerData(c, Qt::Horizontal).toString();
    // The exported sheet starts with the same nine captions in the same order, and Fixture::row
    // returns its cells in this order, so a moved column changes those expectations as well.
    EXPECT_EQ(titles,
              QStringList({QStringLiteral("名称"), QStringLiteral("地址"), QStringLiteral("序列号"),
                           QStringLiteral("状态"), QStringLiteral("最后心跳"), QStringLiteral("人员数"),
                           QStringLiteral("人脸数"), QStringLiteral("版本"), QStringLiteral("最近操作")}));
}

// Every push kind that names its serial finds the terminal; only a heartbeat makes it online.
TEST(DeviceList, FoundFromHeartbeatRecordAndTaskRequest)
{
    const struct {
        const char16_t* kind;
        State state;
        const char16_t* stateText;
        const char16_t* lastBeat;
    } cases[] = {
        {u"heartbeat", State::Online, u"在线", u"2026-03-04 05:06:07"},
        {u"recognition", State::Unknown, u"未知", u""},
        {u"task-request", State::Unknown, u"未知", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.kind).toStdString());
        Fixture f;
        // Starts at -1 so that the 0 expected below proves that deviceAdded was emitted, and with
        // the new row's index.
        int added = -1;
        QObject::connect(&f.list, &DeviceList::deviceAdded, [&added](int row) { added = row; });
        Sighting s = f.push(QStringLiteral("SN-1"), QStringLiteral("127.0.0.5"), QString::fromUtf16(c.kind));
        // All three kinds carry the counts and the version, but the expected row shows them for
        // the heartbeat alone. A list that took them from a record or a task request would fail
        // here.
        s.personCount = 12;
        s.faceCount = 10;
        s.version = QStringLiteral("1.2.3");
        f.list.sighted(s);
        ASSERT_EQ(f.list.count(), 1);
        EXPECT_EQ(added, 0);
        EXPECT_TRUE(f.list.device(0).found);
        EXPECT_EQ(f.list.state(0), c.state);
        const bool beat = c.state == State::Online;
        EXPECT_EQ(
            f.row(0),
            QStringList({QStringLiteral("自动发现"), QStringLiteral("127.0.0.5"), QStringLiteral("SN-1"),
                         QString::fromUtf16(c.stateText), QString::fromUtf16(c.lastBeat),
                         beat ? QStringLiteral("12") : QString(), beat ? QStringLiteral("10") : QString(),
                         beat ? QStringLiteral("1.2.3") : QString(), QString()}));
        EXPECT_EQ(f.list.data(f.list.index(0, 0), DeviceList::StateRole).toInt(), static_cast<int>(c.state));
        EXPECT_TRUE(f.list.data(f.list.index(0, 0), DeviceList::FoundRole).toBool());
        EXPECT_EQ(f.list.onlineCount(), beat ? 1 : 0);
        EXPECT_EQ(f.seen.kept, 0); // a found row is not kept until the operator keeps it
    }
}

TEST(DeviceList, PushWithoutSerialFindsNothing)
{
    Fixture f;
    // Even a heartbeat adds no row when its serial is empty: the sender's address alone is not
    // enough.
    f.beat(QString(), QStringLiteral("127.0.0.5"));
    EXPECT_EQ(f.list.count(), 0);
}

TEST(DeviceList, PushedIpShownBesideTheAddressWhenItDiffers)
{
    Fixture f;
    Sighting s = f.push(QStringLiteral("SN-1"), QStringLiteral("127.0.0.5"));
    s.pushedIp = QStringLiteral("10.0.0.5");
    f.list.sighted(s);
    EXPECT_EQ(f.cell(0, DeviceList::Address), QStringLiteral("127.0.0.5 (上报 10.0.0.5)"));
    // The same sighting again, now with the pushed address equal to the sender's. The remark in
    // brackets has to disappear, not stay from the push before.
    s.pushedIp = QStringLiteral("127.0.0.5");
    f.list.sighted(s);
    EXPECT_EQ(f.cell(0, DeviceList::Address), QStringLiteral("127.0.0.5"));
}

// A known serial updates its row, the address following the sender; a beat redraws only the
// cells it changed.
TEST(DeviceList, KnownSerialUpdatesItsRowAndOnlyTheChangedCells)
{
    Fixture f;
    f.beat(QStringLiteral("SN-1"), QStringLiteral("127.0.0.5"));
    f.seen.cells.clear();
    f.now += 1s;
    f.beat(QStringLiteral("SN-1"), QStringLiteral("127.0.0.5"));
    // The wall time is the same in both beats, so the cell's text does not change; the signal is
    // expected all the same, because the beat is a second newer.
    EXPECT_EQ(f.seen.cells, (std::vector<std::tuple<int, int, int>>{
                                {0, DeviceList::LastHeartbeat, DeviceList::LastHeartbeat}}));
    f.seen.cells.clear();
    Sighting s = f.push(QStringLiteral("SN-1"), QStringLiteral("127.0.0.6"));
    s.personCount = 3;
    f.list.sighted(s);
    ASSERT_EQ(f.list.count(), 1);
    EXPECT_EQ(f.cell(0, DeviceList::Address), QStringLiteral("127.0.0.6"));
    EXPECT_EQ(f.cell(0, DeviceList::Persons), QStringLiteral("3"));
    // Address is column 1 and Persons column 5. Both changed, and one signal covers the stretch
    // between them, including the serial and state cells that stayed as they were. The columns
    // after Persons are left out.
    EXPECT_EQ(f.seen.cells,
              (std::vector<std::tuple<int, int, int>>{{0, DeviceList::Address, DeviceList::Persons}}));
    EXPECT_TRUE(f.seen.states.size() == 1); // only the first beat's 未知 → 在线
}

// Two terminals pushing one serial from two addresses: the row follows the second sender once,
// goes back when the first is heard again, says so once, and stays there while the first is heard;
// once the first has gone quiet, the other address is a move again.
TEST(DeviceList, OneSerialFromTwoAddressesStaysWhereItWasAddedWithOneNote)
{
    Fixture f;
    QStringList notes;
    QObject::connect(&f.list, &DeviceList::serialShared, [&notes](int row, const QString& note) {
        notes << QStringLiteral("%1 %2").arg(row).arg(note);
    });
    const QString first = QStringLiteral("127.0.0.1"), second = QStringLiteral("127.0.0.2");
    const auto beat = [&f](const QString& address, qint64 persons) {
        Sighting s = f.push(QStringLiteral("SIM8090000001"), address);
        s.personCount = persons;
        f.list.sighted(s);
    };
    beat(first, 3);
    // The first round moves the row to the second address and back, which brings the note; the
    // other three must not bring it again. Within a round both beats carry the same time, so only
    // the order of the calls tells them apart.
    for (int i = 0; i < 4; ++i) {
        f.now += 5s;
        beat(second, 9);
        beat(first, 3);
    }
    ASSERT_EQ(f.list.count(), 1);
    const QString note = QStringLiteral("序列号 SIM8090000001 同时来自 127.0.0.1 和 127.0.0.2");
    EXPECT_EQ(notes, QStringList{QStringLiteral("0 ") + note});
    EXPECT_EQ(f.list.data(f.list.index(0, 0), DeviceList::NoteRole).toString(), note);
    EXPECT_EQ(f.cell(0, DeviceList::Name), QStringLiteral("自动发现 · ") + note);
    // The second sender's beats change nothing, also when they come last.
    f.now += 5s;
    beat(second, 9);
    EXPECT_EQ(f.cell(0, DeviceList::Address), first);
    EXPECT_EQ(f.cell(0, DeviceList::Persons), QStringLiteral("3"));
    EXPECT_EQ(f.list.state(0), State::Online);

    // The first one quiet for longer than it takes to go offline: the serial has moved.
    f.now += 200s;
    f.list.tick();
    beat(second, 9);
    EXPECT_EQ(f.cell(0, DeviceList::Address), second);
    EXPECT_EQ(f.cell(0, DeviceList::Persons), QStringLiteral("9"));
    EXPECT_EQ(f.list.state(0), State::Online);
    // The move to the second address is not reported as sharing: the one note is still the one
    // from the first round.
    EXPECT_EQ(notes.size(), 1);
}

TEST(DeviceList, RowTypedInTakesTheSerialPushedFromItsAddress)
{
    Fixture f;
    // add returns std::nullopt when it takes the row and the fault as text when it does not, hence
    // the comparison with std::nullopt here and in the tests below.
    ASSERT_EQ(f.list.add(QStringLiteral("门口"), QStringLiteral("127.0.0.7")), std::nullopt);
    // Whatever add announced is dropped, so the single change expected at the end comes from the
    // typed row learning its serial.
    f.seen.kept = 0;
    f.beat(QStringLiteral("SN-7"), QStringLiteral("127.0.0.7"));
    ASSERT_EQ(f.list.count(), 1);
    EXPECT_EQ(f.row(0).mid(0, 4), QStringList({QStringLiteral("门口"), QStringLiteral("127.0.0.7"),
                                               QStringLiteral("SN-7"), QStringLiteral("在线")}));
    EXPECT_FALSE(f.list.device(0).found);
    EXPECT_EQ(f.seen.kept, 1); // its serial is worth saving
}

TEST(DeviceList, TwoSerialsBehindOneAddressAreBothKeptAndMarked)
{
    Fixture f;
    f.beat(QStringLiteral("SN-1"), QStringLiteral("127.0.0.5"));
    f.beat(QStringLiteral("SN-2"), QStringLiteral("127.0.0.5"));
    ASSERT_EQ(f.list.count(), 2);
    // The row that was there first is marked too, although it was the second serial's beat that
    // made the address shared.
    EXPECT_EQ(f.cell(0, DeviceList::Name), QStringLiteral("自动发现 · 同一地址有多个序列号"));
    EXPECT_EQ(f.cell(1, DeviceList::Name), QStringLiteral("自动发现 · 同一地址有多个序列号"));
    EXPECT_EQ(f.list.data(f.list.index(1, 0), DeviceList::NoteRole).toString(),
              QStringLiteral("同一地址有多个序列号"));
    // Removing one keeps the address's password: the other terminal still has it.
    f.list.remove(0);
    EXPECT_TRUE(f.seen.removed.isEmpty());
    f.list.remove(0);
    EXPECT_EQ(f.seen.removed, QStringList{QStringLiteral("127.0.0.5")});
}

TEST(DeviceList, SerialAddedTwiceIsMergedWithANote)
{
    Fixture f;
    f.beat(QStringLiteral("SN-1"), QStringLiteral("127.0.0.5"));
    ASSERT_EQ(f.list.add(QStringLiteral("大堂"), QStringLiteral("127.0.0.8"), QStringLiteral("SN-1")),
              std::nullopt);
    ASSERT_EQ(f.list.count(), 1);
    // A serial the list already holds is no fault for add. The typed name and address win, the
    // online state comes from the found row, and the row stops counting as found.
    EXPECT_EQ(f.row(0).mid(0, 4),
              QStringList({QStringLiteral("大堂 · 序列号重复，已合并"), QStringLiteral("127.0.0.8"),
                           QStringLiteral("SN-1"), QStringLiteral("在线")}));
    EXPECT_FALSE(f.list.device(0).found);
}

// A found row and a row typed in for the same terminal become one when it pushes from the
// typed address: the typed row stays, with what the found one knew.
TEST(DeviceList, FoundRowMergesIntoTheRowTypedForItsAddress)
{
    Fixture f;
    Sighting s = f.push(QStringLiteral("SN-1"), QStringLiteral("127.0.0.5"));
    s.version = QStringLiteral("2.0");
    f.list.sighted(s);
    ASSERT_EQ(f.list.add(QStringLiteral("二楼"), QStringLiteral("127.0.0.9")), std::nullopt);
    f.now += 1s;
    // A recognition push makes nothing online and this one carries no version, so both the 在线 and
    // the 2.0 expected below can only come from the found row's heartbeat a second earlier.
    f.list.sighted(
        f.push(QStringLiteral("SN-1"), QStringLiteral("127.0.0.9"), QStringLiteral("recognition")));
    ASSERT_EQ(f.list.count(), 1);
    EXPECT_EQ(f.row(0).mid(0, 4),
              QStringList({QStringLiteral("二楼 · 序列号重复，已合并"), QStringLiteral("127.0.0.9"),
                           QStringLiteral("SN-1"), QStringLiteral("在线")}));
    EXPECT_EQ(f.cell(0, DeviceList::Version), QStringLiteral("2.0"));
    // No row uses the found row's old address after the merge, so it is announced as removed, just
    // as if the row had been taken out by hand.
    EXPECT_EQ(f.seen.removed, QStringList{QStringLiteral("127.0.0.5")});
}

// Past the bound, the least recently seen found row that is not online gives way; kept rows
// never do; when every found row is online, the newcomer is not added.
TEST(DeviceList, FoundRowsAreBounded)
{
    Fixture f;
    ASSERT_EQ(f.list.add(QStringLiteral("kept"), QStringLiteral("127.1.0.1")), std::nullopt);
    for (int i = 0; i < DeviceList::kMaxFound; ++i) {
        f.list.sighted(f.push(QStringLiteral("R%1").arg(i),
                              QStringLiteral("127.0.%1.%2").arg(i / 200).arg(i % 200 + 1),
                              QStringLiteral("recognition")));
        // A millisecond between pushes gives every row a different last-seen time, so there is
        // exactly one least recently seen row and the test can name it.
        f.now += 1ms;
    }
    ASSERT_EQ(f.list.foundCount(), DeviceList::kMaxFound);
    // R0 is the least recently seen until it pushes again; then R1 is.
    f.list.sighted(f.push(QStringLiteral("R0"), QStringLiteral("127.0.0.1"), QStringLiteral("recognition")));
    f.now += 1ms;
    f.beat(QStringLiteral("NEW-1"), QStringLiteral("127.2.0.1"));
    // One kept row plus kMaxFound found ones: the kept row does not use up a place within the
    // bound.
    EXPECT_EQ(f.list.count(), DeviceList::kMaxFound + 1);
    EXPECT_EQ(f.list.rowOfSerial(QStringLiteral("R1")), -1);
    EXPECT_GE(f.list.rowOfSerial(QStringLiteral("R0")), 0);
    EXPECT_GE(f.list.rowOfSerial(QStringLiteral("NEW-1")), 0);
    EXPECT_GE(f.list.rowOfAddress(QStringLiteral("127.1.0.1")), 0);
    EXPECT_EQ(f.seen.removed, QStringList{QStringLiteral("127.0.0.2")});

    // Every found row online: nothing gives way.
    for (int row = 0; row < f.list.count(); ++row) {
        if (f.list.device(row).found)
            f.beat(f.list.device(row).serial, f.list.device(row).address);
    }
    ASSERT_EQ(f.list.onlineCount(), DeviceList::kMaxFound);
    f.beat(QStringLiteral("NEW-2"), QStringLiteral("127.2.0.2"));
    EXPECT_EQ(f.list.rowOfSerial(QStringLiteral("NEW-2")), -1);
    EXPECT_EQ(f.list.foundCount(), DeviceList::kMaxFound);
}

// Online while less than three intervals and a second have passed since the last beat,
// offline from that moment on; the interval the tool set, else the beats' spacing, else 60 s.
TEST(DeviceList, StateChangesExactlyAtThreeIntervalsAndASecond)
{
    // The limits are three intervals plus a second: 3 × 60 + 1 = 181, 3 × 10 + 1 = 31, 3 × 5 + 1 =
    // 16. In the last case the gaps are 5, 5, 20 and 5 s; their median is 5 and gives 16 s, while
    // their mean of 8.75 would give 27.25 s.
    const struct {
        const char* name;
        std::vector<std::chrono::milliseconds> beats; // after kStart
        std::optional<std::chrono::milliseconds> set;
        std::chrono::milliseconds limit; // from the last beat
    } cases[] = {
        {"default", {0ms}, std::nullopt, 181s},
        {"set", {0ms}, 10s, 31s},
        {"set wins over spacing", {0ms, 2s, 4s}, 10s, 31s},
        {"spacing", {0ms, 5s, 10s, 15s}, std::nullopt, 16s},
        {"median spacing, one late beat", {0ms, 5s, 10s, 30s, 35s}, std::nullopt, 16s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // No tick runs between the beats. In the late-beat case the 20 s gap is longer than the 16
        // s limit, and a tick inside it could add a change to offline that the list of states
        // below does not have.
        for (const auto at : c.beats) {
            f.now = kStart + at;
            f.beat(QStringLiteral("SN-1"), QStringLiteral("127.0.0.5"));
        }
        // The interval is set after the beats, so this also checks that it moves the limit of a
        // row that is already online, still counted from its last beat.
        if (c.set)
            f.list.setInterval(0, *c.set);
        const TimePoint last = kStart + c.beats.back();
        EXPECT_EQ(f.list.nextChange(), last + c.limit);
        // One nanosecond before the limit the row is still online, and at the limit itself it is
        // offline: the limit belongs to the offline side.
        f.now = last + c.limit - 1ns;
        f.list.tick();
        EXPECT_EQ(f.list.state(0), State::Online);
        f.now = last + c.limit;
        f.list.tick();
        // The second tick at the same moment must stay silent; the states compared below hold only
        // one change to offline.
        f.list.tick();
        EXPECT_EQ(f.list.state(0), State::Offline);
        EXPECT_EQ(f.cell(0, DeviceList::StateColumn), QStringLiteral("离线"));
        EXPECT_EQ(f.seen.states,
                  (std::vector<std::tuple<int, State, State>>{{0, State::Unknown, State::Online},
                                                              {0, State::Online, State::Offline}}));
        // Once offline, the row has nothing left that time alone could change, so there is no
        // moment to wait for.
        EXPECT_EQ(f.list.nextChange(), std::nullopt);
        EXPECT_EQ(f.list.onlineCount(), 0);
        // The next beat brings it back at once.
        f.beat(QStringLiteral("SN-1"), QStringLiteral("127.0.0.5"));
        EXPECT_EQ(f.list.state(0), State::Online);
        EXPECT_EQ(f.seen.states.size(), 3u);
    }
}

TEST(DeviceList, RecordsAndTasksDoNotKeepATerminalOnline)
{
    Fixture f;
    f.list.setClock([&f] { return f.now; });
    f.beat(QStringLiteral("SN-1"), QStringLiteral("127.0.0.5"));
    f.now += 100s;
    f.list.sighted(
        f.push(QStringLiteral("SN-1"), QStringLiteral("127.0.0.5"), QStringLiteral("recognition")));
    f.list.sighted(
        f.push(QStringLiteral("SN-1"), QStringLiteral("127.0.0.5"), QStringLiteral("task-request")));
    // Counted from the one heartbeat at kStart. Had the pushes at 100 s put the limit off by as
    // much, the row would stay online until 281 s.
    f.now = kStart + 181s;
    f.list.tick();
    EXPECT_EQ(f.list.state(0), State::Offline);
}

// The timer goes off at the soonest change of every row; rows without one add nothing.
TEST(DeviceList, NextChangeIsTheSoonestOfAllRows)
{
    Fixture f;
    EXPECT_EQ(f.list.nextChange(), std::nullopt);
    // Row 0 is typed in and never heard from, so it contributes no moment. That makes A row 1 and
    // B row 2 in the setInterval calls below.
    ASSERT_EQ(f.list.add(QString(), QStringLiteral("127.0.0.1")), std::nullopt);
    f.beat(QStringLiteral("A"), QStringLiteral("127.0.0.2"));
    f.list.setInterval(1, 20s);
    f.now += 5s;
    f.beat(QStringLiteral("B"), QStringLiteral("127.0.0.3"));
    f.list.setInterval(2, 1s);
    // B is due at 5 + 3 × 1 + 1 = 9 s and A at 3 × 20 + 1 = 61 s after kStart. B beat later but
    // changes sooner, so its moment is the one returned.
    EXPECT_EQ(f.list.nextChange(), kStart + 5s + 4s);
    f.now = kStart + 9s;
    // The clock stands exactly at B's limit, so this tick takes B offline and leaves A's 61 s as
    // the next moment.
    f.list.tick();
    EXPECT_EQ(f.list.nextChange(), kStart + 61s);
    EXPECT_EQ(f.list.onlineCount(), 1);
}

TEST(DeviceList, EditAndKeep)
{
    Fixture f;
    f.beat(QStringLiteral("SN-1"), QStringLiteral("127.0.0.5"));
    // The hyphens are allowed in a host name; the exclamation mark is what brings this fault.
    EXPECT_EQ(f.list.edit(0, QStringLiteral("前台"), QStringLiteral("not-an-address!")),
              std::optional(QStringLiteral("主机名只能有字母、数字和连字符")));
    // The row's own address does not count as already listed, while add further down refuses the
    // very same address.
    EXPECT_EQ(f.list.edit(0, QStringLiteral("前台"), QStringLiteral("127.0.0.5")), std::nullopt);
    EXPECT_EQ(f.cell(0, DeviceList::Name), QStringLiteral("前台（自动发现）"));
    // Giving a found row a name does not make it a kept one: it still carries the 自动发现 remark and
    // nothing is announced until keep is called.
    EXPECT_EQ(f.seen.kept, 0);
    f.list.keep(0);
    EXPECT_EQ(f.cell(0, DeviceList::Name), QStringLiteral("前台"));
    EXPECT_EQ(f.seen.kept, 1);
    // The message counts rows from 1, so row 0 of the list is named as 第1行.
    EXPECT_EQ(f.list.add(QStringLiteral("x"), QStringLiteral("127.0.0.5")),
              std::optional(QStringLiteral("地址已在列表中（第1行）")));
    f.list.setLastAction(0, QStringLiteral("同步时间 成功"));
    EXPECT_EQ(f.cell(0, DeviceList::LastAction), QStringLiteral("同步时间 成功"));
}

TEST(Address, GoodAndBad)
{
    const struct {
        const char16_t* text;
        const char16_t* fault; // nullptr: taken
    } cases[] = {
        {u"127.0.0.1", nullptr},
        {u"192.168.1.254", nullptr},
        {u"::1", nullptr},
        {u"fe80::1%eth0", nullptr},
        {u"2001:db8:0:0:0:0:0:1", nullptr},
        {u"::ffff:127.0.0.1", nullptr},
        {u"terminal-3.local", nullptr},
        {u"localhost", nullptr},
        {u"a1", nullptr},
        {u"", u"地址是空的"},
        {u"127.0.0.1 ", u"地址里不能有空白"},
        {u"256.0.0.1", u"不是有效的IPv4地址"},
        {u"127.0.0", u"不是有效的IPv4地址"},
        {u"127.0.0.01", u"不是有效的IPv4地址"},
        {u"1.2.3.4.5", u"不是有效的IPv4地址"},
        {u"127.0.0.1:8090", u"地址不带端口"},
        {u"[::1]", u"IPv6地址不加方括号"},
        {u"1::2::3", u"不是有效的IPv6地址"},
        {u"1:2:3:4:5:6:7:8:9", u"不是有效的IPv6地址"},
        {u"12345::1", u"不是有效的IPv6地址"},
        {u"::g", u"不是有效的IPv6地址"},
        {u"-terminal", u"主机名的一段不能以连字符开头或结尾"},
        {u"a..b", u"主机名的每一段应有1到63个字符"},
        {u"host_name", u"主机名只能有字母、数字和连字符"},
        {u"门禁", u"主机名只能有字母、数字和连字符"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        const auto fault = addressFault(text);
        // If the address is wrongly taken, value_or turns the missing fault into an empty string,
        // which differs from each message in the table and so still fails.
        if (c.fault)
            EXPECT_EQ(fault.value_or(QString()), QString::fromUtf16(c.fault));
        else
            EXPECT_EQ(fault, std::nullopt) << fault.value_or(QString()).toStdString();
    }
    // 64 characters are one too many for a part of a host name, and 63 on the next line are just
    // allowed.
    EXPECT_EQ(addressFault(QString(64, u'a')), QStringLiteral("主机名的每一段应有1到63个字符"));
    EXPECT_EQ(addressFault(QString(63, u'a')), std::nullopt);
    // 64 parts of 3 characters and 63 dots make 255 characters. Each part is fine by itself, so
    // only the limit on the whole name can object.
    QStringList labels(64, QStringLiteral("abc"));
    EXPECT_EQ(addressFault(labels.join(u'.')), QStringLiteral("主机名超过253个字符"));
}

// The sheet ------------------------------------------------------------------------------

struct Files {
    // The folder and what is in it are deleted with this object, so a Files must outlive each use
    // of the paths that put returns.
    QTemporaryDir dir;
    QString put(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        testSupport::putFile(path, bytes);
        return path;
    }
};

TEST(DeviceListCsv, ImportsNamesAndAddresses)
{
    Files files;
    Fixture f;
    ASSERT_EQ(f.list.add(QStringLiteral("旧名"), QStringLiteral("127.0.0.2")), std::nullopt);
    // One sheet with much of what the import accepts: a byte order mark, a header, both CR LF and
    // bare LF, a comma inside quotes, a blank line and an empty name. The apostrophe before -1号 is
    // dropped on the way in; the export puts the same mark before a name such as =大门.
    const QString path = files.put(QStringLiteral("list.csv"), "\xEF\xBB\xBF"
                                                               "名称,地址\r\n"
                                                               "\"大门, 东\",127.0.0.1\r\n"
                                                               "\r\n"
                                                               "'-1号,127.0.0.2\n"
                                                               ",terminal.local\n");
    f.seen.kept = 0;
    EXPECT_EQ(f.list.importCsv(path), std::nullopt);
    ASSERT_EQ(f.list.count(), 3);
    EXPECT_EQ(f.list.device(0).name, QStringLiteral("-1号")); // an address listed takes the sheet's name
    EXPECT_EQ(f.list.device(1).name, QStringLiteral("大门, 东"));
    EXPECT_EQ(f.list.device(1).address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(f.list.device(2).address, QStringLiteral("terminal.local"));
    EXPECT_FALSE(f.list.device(2).found);
    // The whole sheet is announced once, although it renamed one row and added two.
    EXPECT_EQ(f.seen.kept, 1);

    // No header at all is fine too.
    Fixture g;
    EXPECT_EQ(g.list.importCsv(files.put(QStringLiteral("bare.csv"), "a,127.0.0.1\nb,::1\n")), std::nullopt);
    EXPECT_EQ(g.list.count(), 2);
}

TEST(DeviceListCsv, BadRowNamesFileAndLineAndImportsNothing)
{
    Files files;
    const struct {
        const char* name;
        QByteArray bytes;
        const char16_t* fault; // after "<path> "
    } cases[] = {
        {"bad address", "名称,地址\na,127.0.0.1\nb,999.1.1.1\n", u"第3行: 地址“999.1.1.1”不是有效的IPv4地址"},
        {"too many cells", "a,127.0.0.1\n\nb,127.0.0.2,secret\n", u"第3行: 有3列，应有2列（名称, 地址）"},
        {"too few cells", "名称,地址\na,127.0.0.1\nb\n", u"第3行: 有1列，应有2列（名称, 地址）"},
        {"password column", "名称,地址,密码\na,127.0.0.1,x\n",
         u"第1行: 表格不能有密码列：密码不写进文件，在列表里输入"},
        {"open quote", "a,127.0.0.1\n\"b,127.0.0.2\n", u"第2行: 引号没有闭合"},
        {"multi-line cell then bad", "\"a\nb\",127.0.0.1\nc,x_y\n",
         u"第3行: 地址“x_y”主机名只能有字母、数字和连字符"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const QString path = files.put(QStringLiteral("sheet.csv"), c.bytes);
        EXPECT_EQ(f.list.importCsv(path).value_or(QString()), path + u' ' + QString::fromUtf16(c.fault));
        // Five of the six sheets have a good row ahead of the bad one, and it must not be left
        // behind in the list.
        EXPECT_EQ(f.list.count(), 0);
        EXPECT_EQ(f.seen.kept, 0);
    }
    Fixture f;
    EXPECT_TRUE(f.list.importCsv(files.dir.filePath(QStringLiteral("missing.csv"))).has_value());
}

TEST(DeviceListCsv, ExportBytesAndModeAndItImportsAgain)
{
    Files files;
    Fixture f;
    ASSERT_EQ(f.list.add(QStringLiteral("=大门"), QStringLiteral("127.0.0.1")), std::nullopt);
    Sighting s = f.push(QStringLiteral("SN-2"), QStringLiteral("127.0.0.2"));
    s.pushedIp = QStringLiteral("10.0.0.2");
    s.personCount = 5;
    s.faceCount = 4;
    s.version = QStringLiteral("1.0, beta");
    f.list.sighted(s);
    f.list.setLastAction(0, QStringLiteral("重启 失败: 超时"));
    const QString path = files.dir.filePath(QStringLiteral("out.csv"));
    ASSERT_TRUE(f.list.exportCsv(path));
    // The found row's name cell is empty, without the 自动发现 the list shows in its place. Only the
    // version is quoted, because of its comma, and values not known are empty cells.
    EXPECT_EQ(testSupport::fileBytes(path),
              QByteArray("\xEF\xBB\xBF"
                         "名称,地址,序列号,状态,最后心跳,人员数,人脸数,版本,最近操作\r\n"
                         "'=大门,127.0.0.1,,未知,,,,,重启 失败: 超时\r\n"
                         ",127.0.0.2,SN-2,在线,2026-03-04 05:06:07,5,4,\"1.0, beta\",\r\n"));
    // Only the owner may read and write the exported file.
    EXPECT_EQ(testSupport::fileMode(path), 0600);
    Fixture g;
    // A nine-column export is taken although the faults above ask for two columns. The name comes
    // back without the apostrophe the export added.
    EXPECT_EQ(g.list.importCsv(path), std::nullopt);
    ASSERT_EQ(g.list.count(), 2);
    EXPECT_EQ(g.list.device(0).name, QStringLiteral("=大门"));
    EXPECT_EQ(g.list.device(1).address, QStringLiteral("127.0.0.2"));
    // The export does not create missing folders; it reports the failure through its result.
    EXPECT_FALSE(f.list.exportCsv(files.dir.filePath(QStringLiteral("no/such/folder/out.csv"))));
}

// The kept list between runs ---------------------------------------------------------------

TEST(DeviceListSettings, KeptRowsRoundTripFoundRowsDoNot)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    {
        Fixture f;
        ASSERT_EQ(f.list.add(QStringLiteral("大门, 东"), QStringLiteral("127.0.0.1")), std::nullopt);
        ASSERT_EQ(f.list.add(QString(), QStringLiteral("::1"), QStringLiteral("SN-9")), std::nullopt);
        f.beat(QStringLiteral("SN-F"), QStringLiteral("127.0.0.3"));
        // The QSettings here is destroyed at the end of the block, which writes out its pending
        // changes before the file is opened again below.
        QSettings settings(file, QSettings::IniFormat);
        f.list.save(settings);
    }
    Fixture f;
    // This found row is gone after load, which leaves two rows: loading replaces what the list
    // held and does not add to it.
    f.beat(QStringLiteral("SN-OLD"), QStringLiteral("127.0.0.4"));
    QSettings settings(file, QSettings::IniFormat);
    f.list.load(settings);
    ASSERT_EQ(f.list.count(), 2);
    // The state is not carried over from the last run. A loaded row is unknown until its terminal
    // is heard again.
    EXPECT_EQ(f.row(0).mid(0, 4), QStringList({QStringLiteral("大门, 东"), QStringLiteral("127.0.0.1"),
                                               QString(), QStringLiteral("未知")}));
    EXPECT_EQ(f.row(1).mid(0, 4), QStringList({QString(), QStringLiteral("::1"), QStringLiteral("SN-9"),
                                               QStringLiteral("未知")}));
}

TEST(DeviceListSettings, DamagedEntriesAreSkipped)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    // Only entry 1 is usable. Entry 2 has an address out of range, the unquoted comma makes
    // QSettings read the address of entry 3 as a list of strings, entry 4 repeats the serial of
    // entry 1, entry 5 has no address, and the name of entry 6 is a stored QVariant and not plain
    // text.
    testSupport::putFile(file, "[devices]\n"
                               "device\\size=6\n"
                               "device\\1\\name=good\n"
                               "device\\1\\address=127.0.0.1\n"
                               "device\\1\\serial=SN-1\n"
                               "device\\2\\name=bad address\n"
                               "device\\2\\address=127.0.0.999\n"
                               "device\\3\\name=a list\n"
                               "device\\3\\address=127.0.0.3, 127.0.0.4\n"
                               "device\\4\\name=same serial\n"
                               "device\\4\\address=127.0.0.5\n"
                               "device\\4\\serial=SN-1\n"
                               "device\\5\\name=no address\n"
                               "device\\6\\name=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)\n"
                               "device\\6\\address=127.0.0.6\n");
    Fixture f;
    QSettings settings(file, QSettings::IniFormat);
    f.list.load(settings);
    ASSERT_EQ(f.list.count(), 1);
    EXPECT_EQ(f.list.device(0).name, QStringLiteral("good"));
}

} // namespace
