// The operator's reply rules in front of the two receivers: raw HTTP over loopback, the exact
// reply bytes, the log blocks and the history's tags of each request, and the rule set itself
// (counting, seeded shares, saving and loading).
#include "callbackTool/replyRules.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "callbackTool/callbackReceiver.h"
#include "callbackTool/heartbeatServer.h"
#include "callbackTool/receiverSettings.h"
#include "callbackTool/recognitionDisplay.h"
#include "httpTool/server.h"
#include "sessionTool/kindTable.h"
#include "tests/support/fakeTerminal.h"
#include "tests/support/freePort.h"
#include "tests/support/pushCases.h"

namespace {

using namespace pushCases;
using namespace std::chrono_literals;
using callbackTool::ReplyRule;
using callbackTool::ReplyRules;
using sessionTool::LogKind;

// Declared ahead of the two ports read from it: globals in one source file are initialised from
// top to bottom, so moving it below them would index a vector not yet built.
const std::vector<std::uint16_t> kFreePorts = testSupport::freePorts(2);
const quint16 kReceiverPort = kFreePorts[0];
const quint16 kHeartPort = kFreePorts[1];
// The settings point lookups at this loopback address and knownRecognition() claims to come from
// it, so both must stay the same for a lookup to reach the fake terminal.
const char* const kTerminal = "127.0.0.47";

const QString kPlainHeartBeat =
    QStringLiteral("-------------------海思setDeviceHeartBeat---------------------------");

// What the tests keep of a log block: its kind, its origin and the text of its entries, copied so
// that it can be compared after the request is over.
struct Block {
    LogKind kind;
    QString origin;
    QStringList entries;
};

// What the tests keep of one exchange. The rule is empty when no rule took the request, and the
// status is 0 when the connection was cut without a reply.
struct Row {
    quint16 port;
    int status;
    QString kind;
    QString rule;
    QByteArray request;
    QString serial; // 设备序列号
};

// Gives an active rule that takes the next `count` requests on a path. Cut and delay rules start
// from it too: the caller passes status 0 and then overwrites the action.
ReplyRule statusRule(quint16 port, const char* path, int status, const char* body = "", int count = 1)
{
    ReplyRule rule;
    rule.port = port;
    rule.path = QString::fromUtf8(path);
    rule.action = ReplyRule::Action::Status;
    rule.status = status;
    rule.body = QString::fromUtf8(body);
    rule.count = count;
    rule.active = true;
    return rule;
}

// Runs both receivers on loopback with one shared rule set and gathers what they report: log
// blocks, sightings and exchange rows. A test sends a request with exchange(), which returns once
// the handling is over, then empties the gathered lists with the take functions and compares them.
class ReplyRulesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { useShanghaiTime(); }

    // Settings, rules and listeners are all in place before the servers start at the end, so the
    // first request already meets them.
    ReplyRulesTest()
    {
        // Lookups go to the fake terminal only: nothing here may point off the machine.
        callbackTool::ReceiverSettings settings;
        settings.ip = QString::fromLatin1(kTerminal);
        settings.oldPass = QStringLiteral("1");
        snapshot.set(settings);
        // Only the listening ports change. Rules, log origins and the rule's tag go on naming 8888
        // and 9999, while a row's port is the one really listened on; portFor() translates between
        // the two.
        receiver.setPortForTests(kReceiverPort);
        heartServer.setPortForTests(kHeartPort);
        receiver.setReplyRules(&rules);
        heartServer.setReplyRules(&rules);
        // Copies the entries before taking the lock, which is then held only for the append.
        const auto toBlocks = [this](const sessionTool::LogBlockPtr& block) {
            Block b{block->kind, block->origin, {}};
            for (const sessionTool::LogEntry& entry : block->entries)
                b.entries << entry.text;
            const std::lock_guard lock(m_mutex);
            m_blocks.push_back(b);
        };
        // A direct connection runs in whichever thread emits, so the block is stored before the
        // emit returns. A queued one would wait for an event loop, and no test here runs one.
        QObject::connect(&receiver, &callbackTool::CallbackReceiver::logBlock, &receiver, toBlocks,
                         Qt::DirectConnection);
        QObject::connect(&heartServer, &callbackTool::HeartbeatServer::logBlock, &heartServer, toBlocks,
                         Qt::DirectConnection);
        // Flattens a sighting into one line, so that a test compares a single string. A count that
        // was not pushed becomes "-", which keeps it apart from a pushed 0.
        const auto toSightings = [this](const callbackTool::Sighting& s) {
            const std::lock_guard lock(m_mutex);
            ++m_sightings;
            m_sighted << QStringLiteral("%1 %2 %3 beat=%4 ip=%5 persons=%6 faces=%7 version=%8")
                             .arg(s.serial, s.kind, s.address, QString::number(s.heartbeat), s.pushedIp,
                                  s.personCount ? QString::number(*s.personCount) : QStringLiteral("-"),
                                  s.faceCount ? QString::number(*s.faceCount) : QStringLiteral("-"),
                                  s.version);
        };
        QObject::connect(&receiver, &callbackTool::CallbackReceiver::sighted, &receiver, toSightings,
                         Qt::DirectConnection);
        QObject::connect(&heartServer, &callbackTool::HeartbeatServer::sighted, &heartServer, toSightings,
                         Qt::DirectConnection);
        const auto toRows = [this](httpTool::ExchangeTrace&& trace) {
            const std::lock_guard lock(m_mutex);
            m_rows.push_back(Row{trace.port, trace.status, trace.tag(QStringLiteral("kind")),
                                 trace.tag(QStringLiteral("rule")), trace.request,
                                 trace.tag(QStringLiteral("deviceKey"))});
        };
        // Both servers append to the same m_rows; the row's port tells which one answered.
        receiver.setObserver(toRows);
        heartServer.setObserver(toRows);
        // EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
        // constructor. A failed start is therefore recorded and the test body still runs.
        EXPECT_TRUE(receiver.server().start(receiver.port(), QStringLiteral("127.0.0.1")));
        EXPECT_TRUE(heartServer.server().start(heartServer.port(), QStringLiteral("127.0.0.1")));
    }

    // The servers are waited for before the display: a handler may still hand over a photo, so a
    // display found idle first could be busy again by the time the servers are done. Each wait
    // gives up after ten seconds and fails the test.
    void settle()
    {
        EXPECT_TRUE(receiver.server().waitForIdle(10s));
        EXPECT_TRUE(heartServer.server().waitForIdle(10s));
        EXPECT_TRUE(display.waitUntilIdle(10s));
    }
    // Turns the port a rule names into the one listened on. Any number but kCallbackPort goes to
    // the heartbeat server.
    quint16 portFor(quint16 server) const
    {
        return server == sessionTool::kCallbackPort ? kReceiverPort : kHeartPort;
    }
    // One request, answered and handled whole.
    std::string exchange(quint16 server, const std::string& request)
    {
        std::string reply = roundTrip(portFor(server), request);
        // The reply can arrive before the handler has logged (a heartbeat on 8888 is answered
        // first), so without this wait the take functions could miss part of the request.
        settle();
        return reply;
    }
    // Hands over the blocks and leaves an empty list under the same lock, so each block is
    // returned once and the next check counts from zero.
    std::vector<Block> takeBlocks()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_blocks, {});
    }
    std::vector<Row> takeRows()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_rows, {});
    }
    // Empties the count and the texts together, as takeSighted() does, so the two always cover the
    // same requests.
    int takeSightings()
    {
        const std::lock_guard lock(m_mutex);
        m_sighted.clear();
        return std::exchange(m_sightings, 0);
    }
    // The sightings since the last take, each as "serial kind sender beat= ip= persons= faces= version=".
    QStringList takeSighted()
    {
        const std::lock_guard lock(m_mutex);
        m_sightings = 0;
        return std::exchange(m_sighted, {});
    }

private:
    // Guards the four fields below, which the servers' callbacks write and the tests read. They
    // are declared before the receivers and so are destroyed after them, when no callback can
    // reach them any more.
    mutable std::mutex m_mutex;
    std::vector<Block> m_blocks;
    std::vector<Row> m_rows;
    int m_sightings = 0;
    QStringList m_sighted;

protected:
    // The order of these members matters: they are destroyed from the bottom up, so the receivers
    // go first, and the rules, display, settings and terminal they work with go after them.
    testSupport::FakeTerminal terminal{kTerminal};
    callbackTool::SettingsSnapshot snapshot;
    callbackTool::RecognitionDisplay display{QSize(150, 170)};
    ReplyRules rules;
    callbackTool::CallbackReceiver receiver{snapshot, display};
    callbackTool::HeartbeatServer heartServer{snapshot};
};

// A recognition of a known person from the terminal the window works with: unruled, it logs,
// looks the person up, shows a photo and labels, and is sighted.
std::string knownRecognition()
{
    return post("/IdentifyCallBack", recognition("P-1", kTerminal, jpegBase64(QSize(40, 40))));
}
const std::string kHeartBeat = http("GET", "/HeartBeat?" + kHeartBeatQuery);

// ---- rules that answer or cut instead of the handler

TEST_F(ReplyRulesTest, StatusAndCutReplaceTheHandlingOnceThenTheHandlerAnswers)
{
    // Answers the lookup made in the second half of the recognition cases, when the handler has
    // the request again.
    terminal.replyJson(R"({"success":true,"data":[{"name":"张三"}]})");
    struct Case {
        const char* name;
        ReplyRule rule;
        std::string request;
        std::string reply;
        QString entry;
        QString tag;
        LogKind kind;
    };
    // Lower case on purpose: the rule still takes POST /IdentifyCallBack, since paths match
    // whatever their case. The log note shows the path as the request spelled it, the row's tag as
    // the rule did.
    ReplyRule cut8888 = statusRule(8888, "/identifycallback", 0);
    cut8888.action = ReplyRule::Action::Cut;
    ReplyRule cut9999 = statusRule(9999, "/HeartBeat", 0);
    cut9999.action = ReplyRule::Action::Cut;
    // The numbers #1 to #4 in the expected texts follow the order of the cases, because
    // rules.clear() does not restart the numbering. A case put in the middle shifts those after
    // it. An empty reply marks a cut.
    const Case cases[] = {
        {"8888 answers 503 with a body", statusRule(8888, "/IdentifyCallBack", 503, "busy"),
         knownRecognition(),
         "HTTP/1.1 503 Service Unavailable\r\n" + kHeaders + "Content-Length: 4\r\n" + kTail + "busy",
         QStringLiteral("规则 #1：POST /IdentifyCallBack 应答 503"),
         QStringLiteral("#1 8888 /IdentifyCallBack：应答 503（带正文），接下来 1 个请求"),
         LogKind::Recognition},
        {"8888 cuts", cut8888, knownRecognition(), "",
         QStringLiteral("规则 #2：POST /IdentifyCallBack 断开连接"),
         QStringLiteral("#2 8888 /identifycallback：断开连接，接下来 1 个请求"), LogKind::Recognition},
        {"9999 answers 500 without a body", statusRule(9999, "/HeartBeat", 500), kHeartBeat,
         "HTTP/1.1 500 Internal Server Error\r\n" + kHeaders + kTail,
         QStringLiteral("规则 #3：GET /HeartBeat 应答 500"),
         QStringLiteral("#3 9999 /HeartBeat：应答 500，接下来 1 个请求"), LogKind::Heartbeat},
        {"9999 cuts", cut9999, kHeartBeat, "", QStringLiteral("规则 #4：GET /HeartBeat 断开连接"),
         QStringLiteral("#4 9999 /HeartBeat：断开连接，接下来 1 个请求"), LogKind::Heartbeat},
    };
    // Sends the same request twice in each case: the first is the rule's, the second the
    // handler's.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = rules.add(c.rule);
        // add() returns the number of the new rule, or 0 when it refuses it.
        ASSERT_NE(id, 0);
        EXPECT_EQ(rules.summary(), QStringLiteral("应答规则：1 条生效"));
        const quint16 server = c.rule.port;

        EXPECT_EQ(exchange(server, c.request), c.reply);
        const std::vector<Block> blocks = takeBlocks();
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].kind, LogKind::Note);
        EXPECT_EQ(blocks[0].origin, QString::number(server));
        EXPECT_EQ(blocks[0].entries, QStringList{c.entry});
        std::vector<Row> rows = takeRows();
        // Exactly one row also shows that there was no lookup, which would add a row of its own.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].port, portFor(server));
        EXPECT_EQ(rows[0].rule, c.tag);
        EXPECT_EQ(rows[0].status, c.reply.empty() ? 0 : c.rule.status);
        if (c.reply.empty()) {
            // A cut connection's row is the receiver's: the request line and the body.
            const std::size_t head = c.request.find("\r\n");
            // Steps over the blank line's four characters to the body. The expected text is thus
            // the request line, an empty line and the body, with the headers left out. Without a
            // body this equals the request's size, where substr still gives an empty string.
            const std::size_t body = c.request.find("\r\n\r\n") + 4;
            EXPECT_EQ(rows[0].request.toStdString(),
                      c.request.substr(0, head + 2) + "\r\n" + c.request.substr(body));
        } else {
            EXPECT_EQ(rows[0].request.toStdString(), c.request);
        }
        // The row keeps the kind of the request itself, although the log block is only a note.
        EXPECT_EQ(rows[0].kind, sessionTool::kindName(c.kind));
        // The request is still the terminal's: its serial on the row, and it is sighted.
        EXPECT_EQ(rows[0].serial, QStringLiteral("DK1"));
        EXPECT_EQ(takeSightings(), 1);
        // Nothing of the handling: no lookup, no photo or labels.
        EXPECT_TRUE(terminal.requests().empty());
        const callbackTool::RecognitionDisplay::View view = display.take();
        EXPECT_FALSE(view.photo || view.id || view.name || view.time);

        // The rule took its one request: the next is the handler's again.
        EXPECT_FALSE(rules.rule(id)->active);
        // A spent rule stays in the set, inactive and with a count of 0, so it can still be looked
        // up by its number.
        EXPECT_EQ(rules.rule(id)->count, 0);
        EXPECT_EQ(rules.summary(), QString());
        // 17 characters are the whole status line with its line break; the rest of the handler's
        // reply is not compared here.
        EXPECT_EQ(exchange(server, c.request).substr(0, 17), "HTTP/1.1 200 OK\r\n");
        const std::vector<Block> handled = takeBlocks();
        ASSERT_EQ(handled.size(), 1u);
        EXPECT_EQ(handled[0].kind, c.kind);
        rows = takeRows();
        // No fixed number of rows: a recognition adds one for its lookup, ahead of its own, hence
        // back() below.
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back().rule, QString());
        EXPECT_EQ(takeSightings(), 1);
        // Forgets the lookup and the labels of the handled request; otherwise the next case would
        // find them where it expects none.
        terminal.clear();
        display.take();
        rules.clear();
    }
}

// A request a rule answers is still a sighting of its terminal, the same the handler would make,
// and its row names the serial; the handler's record entries stay away.
TEST_F(ReplyRulesTest, ARuleAnsweredPushIsSightedAsTheHandlerWouldWithItsSerialOnTheRow)
{
    ReplyRule cutRecognition = statusRule(8888, "/IdentifyCallBack", 0);
    cutRecognition.action = ReplyRule::Action::Cut;
    const struct {
        const char* what;
        ReplyRule rule;
        std::string request;
        QString sighting;
    } cases[] = {
        {"a heartbeat on 9999 answered 503", statusRule(9999, "/HeartBeat", 503), kHeartBeat,
         QStringLiteral("DK1 heartbeat 127.0.0.1 beat=1 ip=10.0.0.5 persons=3 faces=4 version=1.2+")},
        {"a heartbeat on 8888 answered 503", statusRule(8888, "/HeartBeat", 503), kGoodHeartBeat,
         QStringLiteral("DK1 heartbeat 127.0.0.1 beat=1 ip=10.0.0.5 persons=3 faces=4 version=1.2+")},
        {"a recognition cut", cutRecognition, post("/IdentifyCallBack", recognition("1001", kForeignIp)),
         QStringLiteral("DK1 recognition 127.0.0.1 beat=0 ip=10.0.0.99 persons=- faces=- version=")},
        {"a task's result answered 503", statusRule(9999, "/setTaskProcessingResultsAddress", 503),
         post("/setTaskProcessingResultsAddress",
              json{{"deviceKey", "DK4"}, {"result", true}, {"taskNo", "T1"}}),
         QStringLiteral("DK4 task-result 127.0.0.1 beat=0 ip= persons=- faces=- version=")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The handler's own sighting of the same request, unruled.
        exchange(c.rule.port, c.request);
        EXPECT_EQ(takeSighted(), QStringList{c.sighting});
        // Drops what the unruled run left, so that the single row and block expected below are the
        // ruled request's.
        takeBlocks();
        takeRows();

        rules.add(c.rule);
        exchange(c.rule.port, c.request);
        EXPECT_EQ(takeSighted(), QStringList{c.sighting});
        const std::vector<Row> rows = takeRows();
        ASSERT_EQ(rows.size(), 1u);
        // The sighting starts with the serial, so its first field is what the row must name: "DK4
        // task-result ..." gives DK4.
        EXPECT_EQ(rows[0].serial, c.sighting.section(u' ', 0, 0));
        EXPECT_FALSE(rows[0].rule.isEmpty());
        // Only the rule's note: none of the handler's entries.
        const std::vector<Block> blocks = takeBlocks();
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].kind, LogKind::Note);
        rules.clear();
    }
}

// Follows a count of 2 down to 0 and up again: two requests that do not match, two refused, one
// handled, and one refused after the rule is refilled.
TEST_F(ReplyRulesTest, NextNTakesThatManyOnItsPathOnly)
{
    QStringList summaries;
    QObject::connect(
        &rules, &ReplyRules::summaryChanged, &rules, [&summaries](const QString& text) { summaries << text; },
        Qt::DirectConnection);
    const int id = rules.add(statusRule(9999, "/heartbeat", 429, "", 2));
    const std::string refused = "HTTP/1.1 429 Too Many Requests\r\n" + kHeaders + kTail;
    // The same path on the other server, and another path on this one, are not the rule's.
    EXPECT_EQ(exchange(8888, post("/HeartBeat?" + kHeartBeatQuery, json{{"time", kTime}})), kDefault.exact);
    EXPECT_EQ(exchange(9999, post("/setTaskInterfaceAddress", json{{"deviceKey", "DK2"}})), kNoBody.exact);
    // Requests that did not match used up none of the count.
    EXPECT_EQ(rules.rule(id)->count, 2);
    EXPECT_EQ(exchange(9999, kHeartBeat), refused);
    EXPECT_EQ(rules.rule(id)->count, 1);
    EXPECT_TRUE(rules.rule(id)->active);
    EXPECT_EQ(exchange(9999, kHeartBeat), refused);
    EXPECT_EQ(exchange(9999, kHeartBeat), kDefault.exact);
    // Two signals only: one when the rule was added and one when it ran out. Going from 2 to 1
    // leaves one rule active, so the summary did not change.
    EXPECT_EQ(summaries, (QStringList{QStringLiteral("应答规则：1 条生效"), QString()}));
    // Spent, it cannot be turned on again until it is given requests to take.
    EXPECT_FALSE(rules.setActive(id, true));
    // Count and active flag are set in one update, as setActive() alone refuses a rule with
    // nothing left. The rule keeps its number, so the last note is again #1.
    ReplyRule again = *rules.rule(id);
    again.count = 1;
    again.active = true;
    EXPECT_TRUE(rules.update(id, again));
    EXPECT_EQ(exchange(9999, kHeartBeat), refused);

    // Takes the first entry of each block, in the order of the six requests; value(0) gives an
    // empty text rather than failing on a block without entries.
    QStringList entries;
    for (const Block& block : takeBlocks())
        entries << block.entries.value(0);
    EXPECT_EQ(entries,
              (QStringList{kHeartBeatEntries[0],
                           QStringLiteral(
                               "------------------海思 setTaskInterfaceAddress----------------------------"),
                           QStringLiteral("规则 #1：GET /HeartBeat 应答 429"),
                           QStringLiteral("规则 #1：GET /HeartBeat 应答 429"), kPlainHeartBeat,
                           QStringLiteral("规则 #1：GET /HeartBeat 应答 429")}))
        << qPrintable(entries.join(u'|'));
}

// Repeats 24 requests from the same seed and compares which of them the rule took, then tries both
// ends of the share's range.
TEST_F(ReplyRulesTest, AShareDrawnFromItsSeedPicksTheSameRequestsAgain)
{
    // The count stays at 1 from statusRule(), but a share does not use it: the rule is still
    // active after 48 requests.
    ReplyRule rule = statusRule(8888, "/HeartBeat", 503);
    rule.scope = ReplyRule::Scope::Share;
    rule.share = 50;
    rule.seed = 20240917;
    const int id = rules.add(rule);
    EXPECT_EQ(rules.rule(id)->text(),
              QStringLiteral("8888 /HeartBeat：应答 503，50% 的请求（种子 20240917）"));
    const std::string heartBeat = post("/HeartBeat?" + kHeartBeatQuery, json{{"time", kTime}});
    // Writes one character per request: x for the rule's reply, a dot for the handler's, ? for
    // anything else. A failure then shows the whole pattern.
    const auto run = [&] {
        std::string picks;
        for (int i = 0; i < 24; ++i) {
            const std::string reply = exchange(8888, heartBeat);
            if (reply == "HTTP/1.1 503 Service Unavailable\r\n" + kHeaders + kTail)
                picks += 'x';
            else if (reply == kDefault.exact)
                picks += '.';
            else
                picks += '?';
        }
        return picks;
    };
    const std::string first = run();
    // Switching the rule off and on starts its draws over from the seed, which is why the second
    // run must give the same string.
    ASSERT_TRUE(rules.setActive(id, false));
    ASSERT_TRUE(rules.setActive(id, true));
    EXPECT_EQ(run(), first);
    EXPECT_EQ(first.find('?'), std::string::npos) << first;
    // With this and the next check the share must have split the requests. At 50 %, 24 fair draws
    // all alike would come up about once in eight million seeds.
    EXPECT_NE(first.find('x'), std::string::npos) << first;
    EXPECT_NE(first.find('.'), std::string::npos) << first;
    // A share rule never runs out.
    EXPECT_TRUE(rules.rule(id)->active);

    // 0 % takes none, 100 % takes every one.
    for (const int share : {0, 100}) {
        SCOPED_TRACE(share);
        rule.share = share;
        // The local copy is still active, so each update leaves the rule switched on with its new
        // share.
        ASSERT_TRUE(rules.update(id, rule));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(exchange(8888, heartBeat),
                      share == 0 ? kDefault.exact
                                 : "HTTP/1.1 503 Service Unavailable\r\n" + kHeaders + kTail);
    }
}

// ---- a delay lets the handler run and holds its reply

TEST_F(ReplyRulesTest, ADelayHoldsTheHandlersOwnReply)
{
    terminal.replyJson(R"({"success":true,"data":[{"name":"张三"}]})");
    struct Case {
        const char* name;
        quint16 server;
        const char* path;
        std::string request;
        LogKind kind;
    };
    // The cases differ in when and how the handler replies. Rules go by port and path, not by
    // method, so the HEAD request is held too, and a path no handler knows, such as /nothing, can
    // have a rule as well.
    const Case cases[] = {
        {"8888 heartbeat (answered before it logs)", 8888, "/HeartBeat",
         post("/HeartBeat?" + kHeartBeatQuery, json{{"time", kTime}}), LogKind::Heartbeat},
        {"8888 recognition (looked up)", 8888, "/IdentifyCallBack", knownRecognition(), LogKind::Recognition},
        {"8888 recognition as HEAD", 8888, "/IdentifyCallBack",
         http("HEAD", "/IdentifyCallBack", recognition("P-1", kForeignIp).dump()), LogKind::Recognition},
        {"8888 failing record", 8888, "/IdentifyCallBack", post("/IdentifyCallBack", json{{"x", 1}}),
         LogKind::Recognition},
        {"9999 heartbeat", 9999, "/HeartBeat", kHeartBeat, LogKind::Heartbeat},
        {"9999 unknown path", 9999, "/nothing", post("/nothing", json::object()), LogKind::OtherPath},
    };
    // In milliseconds, and spent once in each of the six cases, so this test takes at least 1.8
    // seconds.
    constexpr int kDelay = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The unruled run is the measure: reply, blocks, rows and sightings must come out the same
        // once the delay is added.
        const std::string unruled = exchange(c.server, c.request);
        const std::vector<Block> unruledBlocks = takeBlocks();
        const std::vector<Row> unruledRows = takeRows();
        const int unruledSightings = takeSightings();
        display.take();

        ReplyRule rule = statusRule(c.server, c.path, 0);
        rule.action = ReplyRule::Action::Delay;
        rule.delayMs = kDelay;
        const int id = rules.add(rule);
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(exchange(c.server, c.request), unruled);
        // Only a lower bound, since the time also covers connecting and settling and may run
        // longer on a busy machine.
        EXPECT_GE(timer.elapsed(), kDelay);

        const std::vector<Block> blocks = takeBlocks();
        // The same number of blocks means the delay writes no note of its own, unlike a status or
        // cut rule. It has to hold before the loop indexes both lists.
        ASSERT_EQ(blocks.size(), unruledBlocks.size());
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].kind, unruledBlocks[i].kind);
            EXPECT_EQ(blocks[i].entries, unruledBlocks[i].entries);
        }
        const std::vector<Row> rows = takeRows();
        ASSERT_EQ(rows.size(), unruledRows.size());
        ASSERT_FALSE(rows.empty());
        // The exchange's own row is the last (a lookup's comes before it).
        EXPECT_EQ(rows.back().kind, unruledRows.back().kind);
        EXPECT_EQ(rows.back().status, unruledRows.back().status);
        // The tag describes the rule as it was before it took this request: the local copy still
        // says one request to come, while the one in the set is down to 0.
        EXPECT_EQ(rows.back().rule, u'#' + QString::number(id) + u' ' + rule.text());
        EXPECT_EQ(takeSightings(), unruledSightings);
        terminal.clear();
        display.take();
        rules.clear();
    }
}

TEST_F(ReplyRulesTest, AHeldReplyKeepsItsConnectionOpenUntilTheServerStops)
{
    ReplyRule rule = statusRule(9999, "/HeartBeat", 0);
    rule.action = ReplyRule::Action::Delay;
    // One hour, far longer than the test, so that only stopping the server can end the hold.
    rule.delayMs = 3600 * 1000;
    rules.add(rule);
    // A raw client, because exchange() would wait for a reply that does not come. The sending does
    // not wait for the server either, hence the polling below, at most 1000 times 10 ms.
    RawClient client(kHeartPort);
    ASSERT_TRUE(client.connected());
    client.send(kHeartBeat);
    // The held connection is one of the server's open ones, as any other.
    for (int i = 0; i < 1000 && heartServer.server().load().connections == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(heartServer.server().load().connections, 1);
    // A timeout of zero just asks for the present state: a held reply counts as work in progress.
    EXPECT_FALSE(heartServer.server().waitForIdle(0ms));
    // Stopping ends the hold: nothing is sent.
    heartServer.server().stop();
    EXPECT_EQ(client.readAll(), "");
    EXPECT_EQ(heartServer.server().load().connections, 0);
}

// ---- no rule active: the receivers as they are

TEST_F(ReplyRulesTest, WithNoRuleActiveRepliesAndEntriesAreUnchanged)
{
    // Rules that are there but off, or on another server's path, change nothing.
    ReplyRule off = statusRule(8888, "/HeartBeat", 503);
    off.active = false;
    rules.add(off);
    rules.add(statusRule(9999, "/IdentifyCallBack", 503));
    // Counts the 9999 rule alone. It is active, but its path is only asked for on 8888 here.
    EXPECT_EQ(rules.activeCount(), 1);
    EXPECT_EQ(exchange(8888, post("/HeartBeat?" + kHeartBeatQuery, json{{"time", kTime}})), kDefault.exact);
    EXPECT_EQ(exchange(8888, post("/IdentifyCallBack", recognition("P-1", kForeignIp))),
              withText(kIdentifyReply).exact);
    const std::vector<Block> blocks = takeBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].entries, kHeartBeatEntries);
    EXPECT_EQ(blocks[1].entries, recognitionEntries("P-1", kForeignIp));
    for (const Row& row : takeRows())
        EXPECT_EQ(row.rule, QString());
}

// ---- the rule set

TEST(ReplyRuleSet, SavedRulesLoadInactive)
{
    // Declared first so that it is removed last, after the QSettings below have finished with the
    // file inside it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("rules.ini"));
    // One rule of each action, with a body outside ASCII, a share with its seed and a rule already
    // off, so that each kind of field goes through the file.
    ReplyRule share = statusRule(8888, "/IdentifyCallBack", 503, "稍后再试");
    share.scope = ReplyRule::Scope::Share;
    share.share = 30;
    share.seed = 4242;
    ReplyRule delay = statusRule(9999, "/HeartBeat", 0, "", 5);
    delay.action = ReplyRule::Action::Delay;
    delay.delayMs = 2500;
    delay.active = false;
    ReplyRule cut = statusRule(9999, "/setTaskInterfaceAddress", 0, "", 3);
    cut.action = ReplyRule::Action::Cut;
    {
        // The inner scope ends before the loading: QSettings writes its pending changes when
        // destroyed, at the latest.
        ReplyRules saved;
        saved.add(share);
        saved.add(delay);
        saved.add(cut);
        // Two of the three, since the delay was switched off before it was added.
        EXPECT_EQ(saved.summary(), QStringLiteral("应答规则：2 条生效"));
        QSettings settings(file, QSettings::IniFormat);
        saved.save(settings);
    }
    ReplyRules loaded;
    // Loading must replace this rule. It holds number 1 already, yet the loaded ones are numbered
    // from 1 again, so load() restarts the numbering where clear() does not.
    loaded.add(statusRule(8888, "/gone", 500));
    QStringList summaries;
    QObject::connect(&loaded, &ReplyRules::summaryChanged, &loaded,
                     [&summaries](const QString& text) { summaries << text; });
    QSettings settings(file, QSettings::IniFormat);
    loaded.load(settings);
    const QList<ReplyRules::Numbered> list = loaded.rules();
    ASSERT_EQ(list.size(), 3);
    const ReplyRule expected[] = {share, delay, cut};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].id, i + 1);
        EXPECT_FALSE(list[i].rule.active);
        // Compares the whole rule, with the active flag as the one permitted difference.
        ReplyRule off = expected[i];
        off.active = false;
        EXPECT_EQ(list[i].rule, off);
    }
    EXPECT_EQ(loaded.activeCount(), 0);
    EXPECT_EQ(loaded.summary(), QString());
    // One signal for the whole load, not one for each rule dropped or added.
    EXPECT_EQ(summaries, QStringList{QString()});
    // The first rule was saved active on just this port and path, and still takes nothing until it
    // is switched on.
    EXPECT_FALSE(loaded.decide(8888, QStringLiteral("/IdentifyCallBack")));
}

// Breaks one condition at a time and mends it before the next, so each refusal has a single cause:
// first the port, then the path, then the share.
TEST(ReplyRuleSet, RulesTheReceiversCannotApplyAreRefused)
{
    ReplyRules set;
    ReplyRule rule = statusRule(8090, "/HeartBeat", 503);
    EXPECT_EQ(set.add(rule), 0);
    rule.port = 9999;
    // A path has to start with a slash.
    rule.path = QStringLiteral("HeartBeat");
    EXPECT_EQ(set.add(rule), 0);
    rule.path = QStringLiteral("/HeartBeat");
    // Shares run from 0 to 100, both included, so 101 is the first one refused and 100 is taken
    // below.
    rule.share = 101;
    rule.scope = ReplyRule::Scope::Share;
    EXPECT_EQ(set.add(rule), 0);
    rule.share = 100;
    // Number 1, although three rules were refused before it: a refusal uses up no number.
    EXPECT_EQ(set.add(rule), 1);
    EXPECT_EQ(set.rules().size(), 1);
    EXPECT_TRUE(set.remove(1));
    EXPECT_FALSE(set.remove(1));
    EXPECT_EQ(set.activeCount(), 0);
}

} // namespace
