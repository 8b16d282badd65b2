// Several simulated terminals in one process, seen as the tool sees them: requests through
// httpTool::perform to each terminal's own address in 127.0.0.81-.89, pushes caught by a
// receiver on 127.0.0.80 (a free port) with the address each came from, and the console's
// addressing of one terminal or all.

#include "simulator/room.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "dataTool/json.h"
#include "httpTool/client.h"
#include "httpTool/server.h"
#include "simulator/options.h"
#include "tests/support/freePort.h"

// Readable failure messages for texts.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace json = dataTool::json;
using Outcome = simulator::Simulator::Outcome;

namespace {

const QString kReceiverAddress = u"127.0.0.80"_s;
const QString kFirst = u"127.0.0.81"_s;

QString terminalAddress(int number)
{
    return u"127.0.0.%1"_s.arg(80 + number);
}

// The text and the failure are kept side by side because a refusal by a terminal, such as a wrong
// password, arrives as ordinary text with no failure. The failure is set when the request itself
// did not succeed.
struct Reply {
    QString text;
    std::optional<QString> failure;
};

// The default limits serve nearly every test; the slow-reply test passes shorter ones so that it
// need not wait for the held reply.
Reply post(const QString& address, const QStringList& lines, const QString& command,
           const httpTool::Limits& limits = {})
{
    const httpTool::Outcome outcome = httpTool::perform(httpTool::makePost(lines, command, address), limits);
    return Reply{outcome.text, outcome.failure};
}

Reply get(const QString& address, const QString& path)
{
    const httpTool::Outcome outcome = httpTool::perform(httpTool::makeGet(path, address));
    return Reply{outcome.text, outcome.failure};
}

// What the tool's receivers get: each push with the address it came from.
class Receiver {
public:
    // `from` is the peer address of the connection and `ip` is what the terminal claims in its
    // JSON. Keeping both lets a test show that a push really left from the address it reports.
    struct Push {
        QString path;
        QString from;
        QString deviceKey; // of the body
        QString ip;        // of the body
    };

    // Members are initialised in declaration order, so the port is chosen before the server needs
    // it, and the mutex, condition and list exist before a handler can touch them.
    Receiver()
        : m_port(testSupport::freePorts(1).at(0)),
          m_server([this](const httpTool::ServerRequest& request, httpTool::ServerReply&) {
              // A body that does not parse is replaced by an empty object, so the push is still
              // recorded with its path and sender and still counts towards next(). Parsing happens
              // before the lock is taken, which keeps the locked part short.
              const auto body = json::parse(request.bodyText()).value_or(json::Value::object());
              std::lock_guard lock(m_mutex);
              m_pushes.push_back(Push{request.path, request.peerAddress, json::readText(body, "deviceKey"),
                                      json::readText(body, "ip")});
              m_arrived.notify_all();
          })
    {
        // A fatal ASSERT returns from its function and cannot be used in a constructor, hence the
        // non-fatal check.
        EXPECT_TRUE(m_server.start(m_port, kReceiverAddress));
    }

    // The path must bring its own leading slash, since none is put between port and path.
    QString url(const QString& path) const
    {
        return u"http://%1:%2%3"_s.arg(kReceiverAddress).arg(m_port).arg(path);
    }

    // The next `count` pushes not yet taken; a test failure when they do not come.
    std::vector<Push> next(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        // The wait is on the total ever received, not on new arrivals: with 3 already taken and 2
        // wanted it waits for 5 entries. Pushes that came in before the call therefore count, and
        // no wake-up can be missed. The lock is released while waiting, so the handler can append.
        if (!m_arrived.wait_for(lock, 10s, [&] { return m_pushes.size() >= m_taken + count; })) {
            ADD_FAILURE() << "expected " << count << " more pushes, got " << m_pushes.size() - m_taken;
            // After a timeout the count shrinks to what is there, which keeps the range below
            // inside the vector. The caller then gets fewer entries than it asked for.
            count = m_pushes.size() - m_taken;
        }
        std::vector<Push> out(m_pushes.begin() + static_cast<std::ptrdiff_t>(m_taken),
                              m_pushes.begin() + static_cast<std::ptrdiff_t>(m_taken + count));
        // Taken entries stay in the vector; only the index moves on, so successive calls hand out
        // successive stretches in order of arrival.
        m_taken += count;
        return out;
    }

    // This does not wait. The number is meaningful only once the pushes in question are known to
    // have been answered.
    std::size_t untaken()
    {
        std::lock_guard lock(m_mutex);
        return m_pushes.size() - m_taken;
    }

private:
    std::uint16_t m_port;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Push> m_pushes;
    // Index of the first push not yet handed out; it does not exceed the size of m_pushes, so the
    // subtractions above cannot wrap round.
    std::size_t m_taken = 0;
    // Declared last so that it is destroyed first: its handler captures `this` and uses the
    // members above, which must outlive it.
    httpTool::HttpServer m_server;
};

class RoomTest : public ::testing::Test {
protected:
    // The options as given on the command line, then the room started.
    void start(QStringList arguments)
    {
        arguments << u"--no-sample-records"_s;
        const auto parsed = simulator::parseOptions(arguments);
        ASSERT_TRUE(parsed.options) << parsed.message.toStdString();
        // The room may log from several terminals' threads, so the list is filled under a mutex.
        // The time prefix is cut by its fixed width of 13 characters; a change of that width would
        // break the exact line comparisons in the tests.
        m_room = std::make_unique<simulator::Room>(*parsed.options, [this](const QString& line) {
            std::lock_guard lock(m_logMutex);
            m_log << line.mid(13); // without the time of day
        });
        ASSERT_TRUE(m_room->start());
    }

    // The room must go before the log it writes to. Left to the destructor, m_log and m_logMutex
    // would be destroyed first, being declared after m_room, while the room could still log a
    // line.
    void TearDown() override { m_room.reset(); }

    // Returns a copy made under the lock, so a test can search or index it while terminals go on
    // logging.
    QStringList log()
    {
        std::lock_guard lock(m_logMutex);
        return m_log;
    }

    // `from` is the log's size noted before an action, so the result holds what was logged from
    // then on.
    QStringList logSince(qsizetype from) { return log().mid(from); }

    std::unique_ptr<simulator::Room> m_room;
    std::mutex m_logMutex;
    QStringList m_log;
};

TEST_F(RoomTest, EachTerminalAnswersOnItsOwnAddressWithItsOwnSerialAndData)
{
    start({u"--count"_s, u"4"_s, u"--address"_s, kFirst, u"--device-key"_s, u"SIM8090000001"_s});
    ASSERT_EQ(m_room->size(), 4);
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        // The expected serial puts n in place of the last digit, which works for numbers up to 9.
        EXPECT_EQ(post(terminalAddress(n), {u"123"_s}, u"getDeviceKey"_s).text,
                  uR"({"msg":"ok","success":true,"data":"SIM809000000%1"})"_s.arg(n));
        const auto info = json::parse(get(terminalAddress(n), u"/device/information?pass=1"_s).text);
        // Fatal, because the next lines read `data` and would have nothing to read if the reply
        // were not the expected JSON.
        ASSERT_TRUE(info && info->contains("data"));
        EXPECT_EQ(json::readText(info->at("data"), "ip"), terminalAddress(n));
        EXPECT_EQ(json::readText(info->at("data"), "deviceKey"), u"SIM809000000%1"_s.arg(n));
    }
    // Nothing answers past the last one.
    EXPECT_TRUE(post(terminalAddress(5), {u"123"_s}, u"getDeviceKey"_s).failure);

    // A person and a password on one terminal are that terminal's alone.
    const QString person = u"person={\"id\":\"7\",\"name\":\"x\",\"idcardNum\":\"\",\"iDNumber\":\"\"}"_s;
    // An absent failure shows only that the request got through. The find that follows proves the
    // person was stored, and the same query to terminal 3 proves it was stored nowhere else it was
    // asked.
    EXPECT_EQ(post(terminalAddress(2), {u"pass=1"_s, person}, u"person/create"_s).failure, std::nullopt);
    EXPECT_TRUE(get(terminalAddress(2), u"/person/find?pass=1&id=7"_s).text.contains(u"\"success\":true"_s));
    EXPECT_EQ(get(terminalAddress(3), u"/person/find?pass=1&id=7"_s).text,
              uR"({"msg":"no person with ID 7","success":false,"data":""})"_s);
    // The password is changed on terminal 1 after its information was read with the old one. The
    // old password must then be refused there and still be accepted by terminal 4.
    EXPECT_TRUE(post(terminalAddress(1), {u"oldPass=1"_s, u"newPass=abc"_s}, u"setPassWord"_s)
                    .text.contains(u"\"success\":true"_s));
    EXPECT_TRUE(get(terminalAddress(1), u"/device/information?pass=1"_s).text.contains(u"wrong password"_s));
    EXPECT_TRUE(
        get(terminalAddress(4), u"/device/information?pass=1"_s).text.contains(u"\"success\":true"_s));

    // Each terminal's lines carry its number.
    const QStringList lines = log();
    // QString::arg replaces every occurrence of the lowest marker at once, so the first call fills
    // both the `[%1]` prefix and the end of the serial. For n = 2 that gives `[2]` and
    // SIM8090000002, and the second call fills in the address. The lines are looked up by content,
    // not by position.
    for (int n = 1; n <= 4; ++n) {
        EXPECT_TRUE(lines.contains(
            u"[%1] terminal simulator listening on http://%2:8090, password \"•••\", device key SIM809000000%1"_s
                .arg(n)
                .arg(terminalAddress(n))))
            << lines.join(u'\n').toStdString();
    }
}

TEST_F(RoomTest, HeartbeatsComeFromEachTerminalsOwnAddressToThePresetReceiver)
{
    // The receiver has to listen before the room starts, both to supply the port for the URL and
    // because the first heartbeats leave straight away.
    Receiver receiver;
    // The key T-07 also checks the numbering of serials that do not start at 1: terminals 2 and 3
    // become T-08 and T-09, with the leading zero kept.
    start({u"--count"_s, u"3"_s, u"--address"_s, kFirst, u"--device-key"_s, u"T-07"_s, u"--set"_s,
           u"heartbeat="_s + receiver.url(u"/HeartBeat"_s), u"--interval"_s, u"3600"_s});
    // The first heartbeat goes out at once, each from its terminal's own thread.
    std::set<std::tuple<QString, QString, QString, QString>> seen;
    // The three threads may deliver in any order, so the pushes are compared as a set. Two pushes
    // from one terminal would collapse into one entry and fail the comparison.
    for (const auto& push : receiver.next(3))
        seen.insert({push.path, push.from, push.deviceKey, push.ip});
    const std::set<std::tuple<QString, QString, QString, QString>> expected = {
        {u"/HeartBeat"_s, terminalAddress(1), u"T-07"_s, terminalAddress(1)},
        {u"/HeartBeat"_s, terminalAddress(2), u"T-08"_s, terminalAddress(2)},
        {u"/HeartBeat"_s, terminalAddress(3), u"T-09"_s, terminalAddress(3)},
    };
    EXPECT_EQ(seen, expected);
    // The preset interval holds for every terminal.
    for (int n = 1; n <= 3; ++n) {
        const auto callbacks = json::parse(get(terminalAddress(n), u"/device/callback?pass=1"_s).text);
        ASSERT_TRUE(callbacks && callbacks->contains("data"));
        EXPECT_EQ(json::readInt(callbacks->at("data"), "heartBeatInterval"), 3600) << n;
    }
}

TEST_F(RoomTest, TheConsoleAddressesOneTerminalSeveralOrAll)
{
    Receiver receiver;
    start({u"--count"_s, u"4"_s, u"--address"_s, kFirst, u"--set"_s, u"qrcode="_s + receiver.url(u"/QR"_s)});

    struct Case {
        QString command;
        std::vector<int> from; // the terminals that push, in order
    };
    // Lists, ranges and `@all` are each covered, and a command without a prefix must reach the
    // same terminals as `@all`.
    const Case cases[] = {
        {u"@3 qrcode hello"_s, {3}},       {u"@2,4 qrcode hello"_s, {2, 4}},
        {u"@1-2 qrcode hello"_s, {1, 2}},  {u"@all qrcode hello"_s, {1, 2, 3, 4}},
        {u"qrcode hello"_s, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        ASSERT_EQ(m_room->run(c.command), Outcome::Done);
        // run() returns once its pushes are answered: all of them are in.
        EXPECT_EQ(receiver.untaken(), c.from.size());
        // Taking the pushes also brings untaken() back to zero, so the next case counts only its
        // own.
        const auto pushes = receiver.next(c.from.size());
        // Compared by position, so the order of terminals matters as well as the selection. The
        // loop is bounded by what arrived, so a shortfall that was already reported does not index
        // past the end.
        for (std::size_t i = 0; i < pushes.size(); ++i) {
            EXPECT_EQ(pushes[i].from, terminalAddress(c.from[i]));
            EXPECT_EQ(pushes[i].deviceKey, simulator::numberedKey(u"SIM8090000001"_s, c.from[i]));
        }
    }

    struct Refused {
        QString command;
        Outcome outcome;
        QString logged; // the last line logged, "" when not checked
    };
    // Selector errors are logged by the room without a terminal number, while errors in the
    // command itself carry the number of the terminal that refused it. For `@all fly` the last
    // line is from terminal 4, so a failure on the earlier ones does not stop the round. Quit is
    // only reported to the caller, even when addressed to one terminal: the room goes on taking
    // commands afterwards.
    const Refused refused[] = {
        {u"@5 qrcode"_s, Outcome::Failed, u"@5: no such terminal; the terminals are 1 to 4 (or @all)"_s},
        {u"@0 qrcode"_s, Outcome::Failed, u"@0: no such terminal; the terminals are 1 to 4 (or @all)"_s},
        {u"@x qrcode"_s, Outcome::Failed, u"@x: no such terminal; the terminals are 1 to 4 (or @all)"_s},
        {u"@2"_s, Outcome::Failed, u"@2 needs a command; type help"_s},
        {u"@2 fly"_s, Outcome::Failed, u"[2] unknown command \"fly\"; type help"_s},
        {u"@all fly"_s, Outcome::Failed, u"[4] unknown command \"fly\"; type help"_s},
        {u"@3 imgreg 404"_s, Outcome::Failed, u"[3] -> imgreg not sent: no person with ID 404"_s},
        {u"@3 quit"_s, Outcome::Quit, QString()},
        {u"quit"_s, Outcome::Quit, QString()},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.command.toStdString());
        EXPECT_EQ(m_room->run(r.command), r.outcome);
        if (!r.logged.isEmpty()) {
            EXPECT_EQ(log().constLast(), r.logged);
        }
    }
    // None of the refused commands may have pushed anything on the way.
    EXPECT_EQ(receiver.untaken(), 0u);

    // A fault set through the console is that terminal's alone.
    ASSERT_EQ(m_room->run(u"@2 fault status 503"_s), Outcome::Done);
    EXPECT_EQ(log().constLast(), u"[2] faults: status 503"_s);
    // The 503 surfaces as a failure of the request, whereas terminal 1 must go on answering
    // normally.
    EXPECT_TRUE(post(terminalAddress(2), {u"123"_s}, u"getDeviceKey"_s).failure);
    EXPECT_FALSE(post(terminalAddress(1), {u"123"_s}, u"getDeviceKey"_s).failure);

    // Noting the size first lets the listing be compared as a whole, so an extra or missing line
    // fails too.
    const qsizetype before = log().size();
    ASSERT_EQ(m_room->run(u"terminals"_s), Outcome::Done);
    EXPECT_EQ(
        logSince(before),
        (QStringList{u"4 terminals"_s, u"  1 127.0.0.81 SIM8090000001"_s, u"  2 127.0.0.82 SIM8090000002"_s,
                     u"  3 127.0.0.83 SIM8090000003"_s, u"  4 127.0.0.84 SIM8090000004"_s}));

    const qsizetype helpFrom = log().size();
    ASSERT_EQ(m_room->run(u"help"_s), Outcome::Done);
    const QStringList help = logSince(helpFrom);
    // With several terminals the room has its own help text, which includes the @ forms; a room of
    // one is expected to show the plain simulator help.
    EXPECT_EQ(help, m_room->help().split(u'\n'));
    EXPECT_TRUE(help.contains(u"  @3 identify 10086         terminal 3 alone (several: @2,5 or @2-5)"_s));
}

TEST_F(RoomTest, FaultsApplyOnlyToTheTerminalsFaultOnNames)
{
    // A reply held back a minute: a reader that gives up after a second sees it as a timeout;
    // the others answer at once. Stopping releases the held replies.
    start({u"--count"_s, u"4"_s, u"--address"_s, kFirst, u"--slow"_s, u"60000"_s, u"--fault-on"_s, u"2,4"_s});
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const bool slowed = n == 2 || n == 4;
        // The reader's limit of one second lies far below the 60000 ms hold, so terminals 2 and 4
        // time out while the test itself spends only about two seconds waiting.
        const Reply r = post(terminalAddress(n), {u"123"_s}, u"getDeviceKey"_s, {2000ms, 1000ms});
        // Turning an absent failure into an empty string lets the slowed and the prompt terminals
        // share one comparison.
        EXPECT_EQ(r.failure.value_or(QString()),
                  slowed ? u"Read timed out\n连接失败,请确认设备是否在同一网络内"_s : QString());
        EXPECT_EQ(r.text,
                  slowed ? QString() : uR"({"msg":"ok","success":true,"data":"SIM809000000%1"})"_s.arg(n));
    }
    // The list is searched for whole lines, so the entry for terminal 3 matches only if no fault
    // suffix follows its serial.
    const QStringList lines = log();
    EXPECT_TRUE(lines.contains(
        u"[2] terminal simulator listening on http://127.0.0.82:8090, password \"•••\", device key SIM8090000002, faults: slow 60000 ms"_s));
    EXPECT_TRUE(lines.contains(
        u"[3] terminal simulator listening on http://127.0.0.83:8090, password \"•••\", device key SIM8090000003"_s));
}

TEST_F(RoomTest, OneTerminalKeepsItsLinesAndConsoleAndPushesFromItsAddress)
{
    Receiver receiver;
    // Without `--count` the room has a single terminal.
    start({u"--address"_s, u"127.0.0.85"_s, u"--set"_s, u"qrcode="_s + receiver.url(u"/QR"_s)});
    ASSERT_EQ(m_room->size(), 1);
    ASSERT_EQ(m_room->run(u"qrcode hi"_s), Outcome::Done);
    const auto pushes = receiver.next(1);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].from, u"127.0.0.85"_s);
    EXPECT_EQ(pushes[0].deviceKey, u"SIM8090000001"_s);

    const qsizetype helpFrom = log().size();
    ASSERT_EQ(m_room->run(u"help"_s), Outcome::Done);
    EXPECT_EQ(logSince(helpFrom), simulator::Simulator::help().split(u'\n'));
    // The very first line has no `[1]` prefix: terminal numbers are left out when there is only
    // one.
    EXPECT_EQ(
        log().constFirst(),
        u"terminal simulator listening on http://127.0.0.85:8090, password \"•••\", device key SIM8090000001"_s);
}

TEST(RoomStart, OneTerminalThatCannotListenLeavesNoneListening)
{
    httpTool::HttpServer squatter([](const httpTool::ServerRequest&, httpTool::ServerReply&) {});
    ASSERT_TRUE(squatter.start(8090, terminalAddress(8)));
    simulator::Options options;
    options.address = terminalAddress(7);
    options.count = 3;
    // The mutex and the list are declared before the room so that they outlive it, since its log
    // callback refers to both.
    std::mutex mutex;
    QStringList lines;
    simulator::Room room(options, [&](const QString& line) {
        std::lock_guard lock(mutex);
        lines << line.mid(13);
    });
    EXPECT_FALSE(room.start());
    {
        std::lock_guard lock(mutex);
        // Everything after the first line is compared exactly: the failure of terminal 2, then the
        // summary. No line from terminal 3 may appear, so starting stops at the first terminal
        // that fails.
        EXPECT_EQ(
            lines.mid(1),
            (QStringList{
                u"[2] cannot listen on http://127.0.0.88:8090 (address not here, or the port is taken)"_s,
                u"terminal 2 of 3 did not start (Address already in use): none of them listens"_s,
            }));
    }
    // A refused connection on terminal 1's address shows that nothing is left listening there
    // after the failed start.
    EXPECT_EQ(post(terminalAddress(7), {u"123"_s}, u"getDeviceKey"_s).failure,
              u"Connection refused\n连接失败,请确认设备是否在同一网络内"_s);
}

// ---------------------------------------------------------------- options

TEST(RoomOptions, CountAndFaultOnRules)
{
    struct Case {
        QStringList args;
        QString error; // "" when accepted
    };
    const Case cases[] = {
        {{u"--count"_s, u"200"_s}, {}},
        {{u"--count"_s, u"1000"_s, u"--address"_s, u"127.0.0.1"_s}, {}},
        {{u"--count"_s, u"0"_s}, u"--count 0: expected 1 to 1000"_s},
        {{u"--count"_s, u"1001"_s}, u"--count 1001: expected 1 to 1000"_s},
        {{u"--count"_s, u"many"_s}, u"--count many: expected 1 to 1000"_s},
        {{u"--count"_s}, u"--count: a value is missing (see --help)"_s},
        {{u"--address"_s, u"::1"_s, u"--count"_s, u"2"_s},
         u"--count 2: several terminals need an IPv4 address, not ::1"_s},
        {{u"--address"_s, u"::1"_s, u"--count"_s, u"1"_s}, {}},
        {{u"--address"_s, u"127.255.255.250"_s, u"--count"_s, u"6"_s}, {}},
        {{u"--address"_s, u"127.255.255.250"_s, u"--count"_s, u"7"_s},
         u"--address 127.255.255.250 --count 7: the addresses would leave 127.0.0.0/8 (up to 128.0.0.0)"_s},
        {{u"--fault-on"_s, u"3,7"_s, u"--count"_s, u"8"_s}, {}},
        {{u"--count"_s, u"8"_s, u"--fault-on"_s, u"2-4,8"_s}, {}},
        {{u"--count"_s, u"8"_s, u"--fault-on"_s, u"9"_s},
         u"--fault-on 9: expected terminal numbers from 1 to 8, such as 3,7 or 2-5"_s},
        {{u"--fault-on"_s, u"2"_s},
         u"--fault-on 2: expected terminal numbers from 1 to 1, such as 3,7 or 2-5"_s},
        {{u"--count"_s, u"8"_s, u"--fault-on"_s, u"0"_s},
         u"--fault-on 0: expected terminal numbers from 1 to 8, such as 3,7 or 2-5"_s},
        {{u"--count"_s, u"8"_s, u"--fault-on"_s, u"5-3"_s},
         u"--fault-on 5-3: expected terminal numbers from 1 to 8, such as 3,7 or 2-5"_s},
        {{u"--count"_s, u"8"_s, u"--fault-on"_s, u"3,,4"_s},
         u"--fault-on 3,,4: expected terminal numbers from 1 to 8, such as 3,7 or 2-5"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const auto parsed = simulator::parseOptions(c.args);
        EXPECT_EQ(parsed.message, c.error);
        // Options and message exclude each other: a refused command line yields no options, an
        // accepted one no message.
        EXPECT_EQ(parsed.options.has_value(), c.error.isEmpty());
    }
    // The numbers come out sorted and without duplicates: 5, then 2 to 3, then 3 again gives 2, 3,
    // 5.
    const auto parsed = simulator::parseOptions({u"--fault-on"_s, u"5,2-3,3"_s, u"--count"_s, u"6"_s});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->faultOn, (QList<int>{2, 3, 5}));
    EXPECT_EQ(parsed.options->count, 6);
}

TEST(RoomOptions, EachTerminalsAddressSerialAndFaults)
{
    struct Key {
        QString key;
        int number;
        QString serial;
    };
    // The trailing digits are raised by number - 1 and keep their width: 0099 for terminal 2
    // becomes 0100. The width grows when it must, as K9 for terminal 3 becomes K11. A key without
    // trailing digits stays as it is for terminal 1 and gets the number appended for the others,
    // so SIM becomes SIM2.
    const Key keys[] = {
        {u"SIM8090000001"_s, 1, u"SIM8090000001"_s},
        {u"SIM8090000001"_s, 2, u"SIM8090000002"_s},
        {u"SIM8090000001"_s, 200, u"SIM8090000200"_s},
        {u"DOOR-0099"_s, 2, u"DOOR-0100"_s},
        {u"K9"_s, 3, u"K11"_s},
        {u"SIM"_s, 1, u"SIM"_s},
        {u"SIM"_s, 2, u"SIM2"_s},
        {u""_s, 3, u"3"_s},
    };
    for (const Key& k : keys)
        EXPECT_EQ(simulator::numberedKey(k.key, k.number), k.serial)
            << k.key.toStdString() << ' ' << k.number;

    // Starting at .254 makes the addresses carry into the next octet: terminal 3 is 254 + 2 = 256,
    // which is 127.0.1.0. The fault status of 500 must reach terminal 3 alone, the others getting
    // 0.
    simulator::Options room;
    room.address = u"127.0.0.254"_s;
    room.count = 4;
    room.faults.status = 500;
    room.faultOn = {3};
    const struct {
        int number;
        QString address;
        int status;
    } terminals[] = {
        {1, u"127.0.0.254"_s, 0}, {2, u"127.0.0.255"_s, 0}, {3, u"127.0.1.0"_s, 500}, {4, u"127.0.1.1"_s, 0}};
    for (const auto& t : terminals) {
        const simulator::Options o = simulator::terminalOptions(room, t.number);
        EXPECT_EQ(o.address, t.address);
        EXPECT_EQ(o.faults.status, t.status);
        // Options derived for one terminal describe a room of one, whatever the count of the
        // whole.
        EXPECT_EQ(o.count, 1);
    }
    // An empty list means the faults apply to every terminal, not to none.
    room.faultOn.clear();
    EXPECT_EQ(simulator::terminalOptions(room, 2).faults.status, 500);
}

} // namespace
