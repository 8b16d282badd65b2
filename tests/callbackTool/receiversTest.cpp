// The callback receiver (8888) and the heartbeat and task server (9999) at their own layer,
// with a settings snapshot and a recognition display and no window: raw HTTP over loopback,
// the exact reply bytes and the exact log entries of each request. The person lookup goes to
// the fake terminal on 127.0.0.47:8090.
#include <QElapsedTimer>
#include <QSize>
#include <QStringList>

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
#include "tests/support/fakeTerminal.h"
#include "tests/support/freePort.h"
#include "tests/support/pushCases.h"

namespace {

using namespace pushCases;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Ports free in this run, not the tool's own 8888 and 9999, so that the tests pass while the
// tool is open.
const std::vector<std::uint16_t> kFreePorts = testSupport::freePorts(2);
// Globals of one source file are initialised in the order they are defined, so the ports must stay
// below kFreePorts; above it they would index a vector not yet filled.
const quint16 kReceiverPort = kFreePorts[0];
const quint16 kHeartPort = kFreePorts[1];
// Serves as the fake terminal's address, as the address in the settings and as the ip of a record
// that is to be looked up. Records carrying kForeignIp must cause no lookup.
const char* const kTerminal = "127.0.0.47";

// Holds both servers with the settings and display they share, and collects what they signal. A
// test starts the server it needs, sends raw requests, calls settle() and then compares entries()
// and lookupFailures() with what it expects.
class ReceiversTest : public ::testing::Test {
protected:
    // The expected log texts hold local times: 22:13:20 UTC has to read as 06:13:20, eight hours
    // on, whatever zone the machine is set to.
    static void SetUpTestSuite() { useShanghaiTime(); }

    ReceiversTest()
    {
        // Lookups go to the fake terminal only: nothing here may point off the machine.
        callbackTool::ReceiverSettings settings;
        settings.ip = QString::fromLatin1(kTerminal);
        // Comes back as the pass parameter of the lookup request that StopCutsAHangingLookup
        // expects.
        settings.oldPass = QStringLiteral("1");
        snapshot.set(settings);
        // The ports are replaced before any start, since the start helpers ask each server for its
        // port().
        receiver.setPortForTests(kReceiverPort);
        heartServer.setPortForTests(kHeartPort);
        // Runs on whichever thread emits the block, hence the lock. Blocks of both servers go into
        // one list.
        const auto toEntries = [this](const sessionTool::LogBlockPtr& block) {
            const std::lock_guard lock(m_mutex);
            for (const sessionTool::LogEntry& entry : block->entries)
                m_entries << entry.text;
        };
        // Direct, so the entries are stored before the emit returns. A queued call would wait for
        // an event loop, which no test here starts.
        QObject::connect(&receiver, &callbackTool::CallbackReceiver::logBlock, &receiver, toEntries,
                         Qt::DirectConnection);
        QObject::connect(&heartServer, &callbackTool::HeartbeatServer::logBlock, &heartServer, toEntries,
                         Qt::DirectConnection);
        // Only collected here, so that a test can tell whether a lookup failed or was never
        // reported.
        QObject::connect(
            &receiver, &callbackTool::CallbackReceiver::lookupFailed, &receiver,
            [this](const QString& message) {
                const std::lock_guard lock(m_mutex);
                m_lookupFailures << message;
            },
            Qt::DirectConnection);
    }

    void startReceiver()
    {
        // An ASSERT in a helper ends the helper, not the test calling it: after a failed start the
        // test runs on and its requests fail as well.
        ASSERT_TRUE(receiver.server().start(receiver.port(), QStringLiteral("127.0.0.1")));
    }
    void startHeartServer()
    {
        ASSERT_TRUE(heartServer.server().start(heartServer.port(), QStringLiteral("127.0.0.1")));
    }
    void setSwitches(bool startHeartBeat, bool goOn)
    {
        // Takes a copy, changes two switches and puts the whole back, so the lookup address and
        // memos set earlier survive.
        callbackTool::ReceiverSettings settings = snapshot.get();
        settings.startHeartBeat = startHeartBeat;
        settings.goOn = goOn;
        snapshot.set(settings);
    }

    // The terminal has its reply before the handling ends: the servers are waited for, then the
    // photo's decoding.
    void settle()
    {
        // The order matters: handling a recognition can still give the display a photo, so the
        // display is idle for good only once the receiver is. Each wait ends after 10 s with a
        // failed check instead of hanging the run.
        EXPECT_TRUE(receiver.server().waitForIdle(10s));
        EXPECT_TRUE(heartServer.server().waitForIdle(10s));
        EXPECT_TRUE(display.waitUntilIdle(10s));
    }
    QStringList entries() const
    {
        // Returns a copy made under the lock, so the caller can compare it while a server is still
        // logging.
        const std::lock_guard lock(m_mutex);
        return m_entries;
    }
    void clearEntries()
    {
        // Leaves the lookup failures alone; those add up over the whole test.
        const std::lock_guard lock(m_mutex);
        m_entries.clear();
    }
    QStringList lookupFailures() const
    {
        const std::lock_guard lock(m_mutex);
        return m_lookupFailures;
    }

private:
    // Mutable so that the const readers can lock it. Declared above the servers, it and the two
    // lists outlive them, and a signal sent while a server is being destroyed still finds them.
    mutable std::mutex m_mutex;
    QStringList m_entries;        // every log block's entries, in the order the blocks came
    QStringList m_lookupFailures; // the lookup's failures, as the window would box them

protected:
    // The snapshot and display must stay above the servers, which take them by reference when
    // built; destruction runs the other way round, servers first.
    testSupport::FakeTerminal terminal{kTerminal};
    callbackTool::SettingsSnapshot snapshot;
    callbackTool::RecognitionDisplay display{QSize(150, 170)};
    callbackTool::CallbackReceiver receiver{snapshot, display};
    callbackTool::HeartbeatServer heartServer{snapshot};
};

// ---- the callback receiver

TEST_F(ReceiversTest, ReceiverRepliesAndLogs)
{
    // One request with its exact reply and the full list of entries it must log; an empty list
    // means that nothing may be logged.
    struct Case {
        const char* name;
        std::string request;
        Expect reply;
        QStringList entries;
    };
    // Sent once as an object and once as its dump() in a string: the receiver has to take both
    // forms of event and log the same.
    const json signal{{"eventType", 1}, {"signalSource", 2}};
    // In a type 5 event the case of the ID counts: "STRANGERBABY" gets the stranger reply, while
    // this one gets the reply for a known person.
    const std::string stranger = "strangerbaby";
    // Given {}, body is a JSON null, which the assignment turns into an object, so withTime({}) is
    // a body holding nothing but the time.
    const auto withTime = [](json body) {
        body["time"] = kTime;
        return body;
    };
    // The handler logs as it reads: without the model, the first seven entries are there when it
    // fails.
    auto missingModel = recognition("P-1", kForeignIp);
    missingModel.erase("model");
    // A null member is not a missing one: the reply is the normal one and the entry shows the word
    // null.
    auto nullPath = recognition("P-1", kForeignIp);
    nullPath["path"] = nullptr;
    // Starts from the normal entries and swaps the fifth, the path, so the others are still
    // checked.
    QStringList nullPathEntries = recognitionEntries("P-1", kForeignIp);
    nullPathEntries[4] = QStringLiteral("现场照路径: null");

    // What fails before the log begins leaves no entries, such as a body time of "soon"; what
    // fails later leaves those written so far. A query time of "x" still gets the normal reply, as
    // the body's time is good, but the log ends after two entries. The 199 brackets sit inside the
    // object, which makes 200 levels, and must pass; a million must be refused as bad JSON. A path
    // with a trailing slash gets the default reply and logs nothing, just like "/other".
    const Case cases[] = {
        // Heartbeat: answered first, values from the URL query; the body only has to give a time.
        {"heartbeat", kGoodHeartBeat, kDefault, kHeartBeatEntries},
        {"heartbeat, lower case path", post("/heartbeat?" + kHeartBeatQuery, json{{"time", "1700000000123"}}),
         kDefault, kHeartBeatEntries},
        {"heartbeat as HEAD", http("HEAD", "/HeartBeat?" + kHeartBeatQuery, json{{"time", kTime}}.dump()),
         kDefaultHead, kHeartBeatEntries},
        {"heartbeat as a form body",
         http("POST", "/HeartBeat", kHeartBeatQuery, "application/x-www-form-urlencoded"),
         failed("JSON"),
         {}},
        {"heartbeat with a bad query time",
         post("/HeartBeat?deviceKey=DK1&time=x", json{{"time", kTime}}),
         kDefault,
         {kHeartBeatEntries[0], kHeartBeatEntries[1]}},
        {"heartbeat without a body", http("GET", "/HeartBeat?" + kHeartBeatQuery), failed("正文"), {}},
        {"heartbeat with a member nested as deep as allowed",
         http("POST", "/HeartBeat?" + kHeartBeatQuery,
              "{\"time\":" + std::to_string(kTime) + ",\"x\":" + std::string(199, '[') +
                  std::string(199, ']') + "}"),
         kDefault, kHeartBeatEntries},
        {"heartbeat nested a million deep",
         http("POST", "/HeartBeat?" + kHeartBeatQuery, std::string(1000000, '[') + std::string(1000000, ']')),
         failed("JSON"),
         {}},
        {"heartbeat with a text time", post("/HeartBeat", json{{"time", "soon"}}), failed("soon"), {}},
        {"heartbeat with a trailing slash",
         post("/HeartBeat/?" + kHeartBeatQuery, json{{"time", kTime}}),
         kDefault,
         {}},

        {"recognition", post("/IdentifyCallBack", recognition("P-1", kForeignIp)), withText(kIdentifyReply),
         recognitionEntries("P-1", kForeignIp)},
        {"recognition, lower case path and a query",
         post("/identifycallback?a=1", recognition(stranger, kForeignIp)), withText(kIdentifyReply),
         recognitionEntries(stranger, kForeignIp)},
        {"recognition without time",
         post("/IdentifyCallBack",
              [] {
                  auto b = recognition("P-1", kForeignIp);
                  // The time is read before anything is logged, so unlike the missing model this
                  // leaves no entries at all.
                  b.erase("time");
                  return b;
              }()),
         failed("time"),
         {}},
        {"recognition without model", post("/IdentifyCallBack", missingModel), failed("model"),
         recognitionEntries("P-1", kForeignIp).mid(0, 7)},
        {"recognition with a null member", post("/IdentifyCallBack", nullPath), withText(kIdentifyReply),
         nullPathEntries},
        {"recognition body not an object", post("/IdentifyCallBack", json::array({1})), failed("time"), {}},

        {"registration photo",
         post("/ImgRegCallBack", json{{"time", kTime},
                                      {"personId", "P-2"},
                                      {"deviceKey", "DK1"},
                                      {"newImgPath", "/n.jpg"},
                                      {"faceId", 7},
                                      {"ip", "10.0.0.8"}}),
         kDefault,
         {QStringLiteral("---------------接收到采集记录-----------------"), QStringLiteral("personId: P-2"),
          QStringLiteral("设备序列号: DK1"), QStringLiteral("采集时间: ") + kTimeText,
          QStringLiteral("新注册照地址: /n.jpg"), QStringLiteral("人脸ID: 7"),
          QStringLiteral("IP地址: 10.0.0.8")}},

        {"event as object", post("/eventCallBack", event(signal)), withText(kEventReceived),
         signalEntries(2)},
        {"event as string", post("/EVENTCALLBACK", event(signal.dump())), withText(kEventReceived),
         signalEntries(2)},
        {"event type 2", post("/eventCallBack", event({{"eventType", 2}, {"signalSource", 1}})),
         withText(kEventReceived), signalEntries(1)},
        {"event type 3", post("/eventCallBack", event({{"eventType", 3}, {"signalSource", "3"}})),
         withText(kEventReceived), signalEntries(3)},
        {"event type 4", post("/eventCallBack", event({{"eventType", 4}, {"signalSource", 4}})),
         withText(kEventReceived), signalEntries(4)},
        {"event type 100", post("/eventCallBack", event({{"eventType", 100}, {"signalSource", 0}})),
         withText(kEventReceived), signalEntries(0)},
        {"event type 5, stranger", post("/eventCallBack", event(recognitionEvent("STRANGERBABY"))),
         withText(kEventStranger), recognitionEventEntries(QStringLiteral("STRANGERBABY"))},
        {"event type 5, stranger in lower case", post("/eventCallBack", event(recognitionEvent(stranger))),
         withText(kEventKnown), recognitionEventEntries(QStringLiteral("strangerbaby"))},
        {"event type 6", post("/eventCallBack", event({{"eventType", 6}})), kDefault, {}},
        {"event not an object", post("/eventCallBack", event("[1]")), failed("event"), {}},
        {"event without signal source", post("/eventCallBack", event({{"eventType", 1}})),
         failed("signalSource"), signalEntries(0).mid(0, 4)},

        {"QR code",
         post("/QRCodeCallback",
              json{{"time", kTime}, {"deviceKey", "DK1"}, {"ip", "10.0.0.9"}, {"QRdata", "码"}}),
         kDefault,
         {QStringLiteral("设备序列号: DK1"), QStringLiteral("IP: 10.0.0.9"),
          QStringLiteral("时间: ") + kTimeText, QStringLiteral("二维码内容: 码")}},

        {"other path", post("/other", withTime({})), kDefault, {}},
        {"other path without time", post("/other", json::object()), failed("time"), {}},
        {"PUT", http("PUT", "/HeartBeat?" + kHeartBeatQuery, json{{"time", kTime}}.dump()), kOtherMethod, {}},
        {"OPTIONS", http("OPTIONS", "/IdentifyCallBack", ""), kOtherMethod, {}},
    };
    // One server takes all the cases in turn, so a case that leaves it in a bad state shows in
    // those after it.
    startReceiver();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearEntries();
        expectReply(roundTrip(kReceiverPort, c.request), c.reply);
        // Must come between the reply and the comparison, or entries still being written would be
        // missed.
        settle();
        EXPECT_EQ(entries(), c.entries);
    }
    // Foreign records and strangers are never looked up.
    EXPECT_TRUE(terminal.requests().empty());
    // Checked once at the end, since failures are not cleared between cases.
    EXPECT_TRUE(lookupFailures().isEmpty());
}

// Each broken request is followed by a good heartbeat on a new connection. That shows the receiver
// still serves, and as the heartbeat's entries must be the only ones, also that the broken request
// logged nothing.
TEST_F(ReceiversTest, MalformedRequestsLogNothing)
{
    httpTool::HttpServer::Limits limits;
    // Short, so that the half request followed by silence ends after 300 ms of waiting.
    limits.idleRead = 300ms;
    // 1 MiB, half the size of the body sent below. The limits are set before the start so that
    // they hold from the first connection.
    limits.bodyLimit = 1024 * 1024;
    receiver.server().setLimits(limits);
    startReceiver();

    struct Case {
        const char* name;
        std::string request;
        std::string statusLine; // "" when the connection is just closed
        bool hangUp;            // the peer leaves after sending
    };
    // 2 MiB is twice the limit, and its Content-Length is truthful, so the size alone is what gets
    // it refused.
    const std::string body(2 * 1024 * 1024, 'b');
    const Case cases[] = {
        {"bad request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", false},
        {"Content-Length with Transfer-Encoding",
         "POST /HeartBeat HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: "
         "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n", false},
        {"bad chunk size",
         "POST /HeartBeat HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n", false},
        {"header over 64 KiB",
         "GET /HeartBeat HTTP/1.1\r\nX-Filler: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n", false},
        {"body over the limit",
         "POST /IdentifyCallBack HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
             body,
         "HTTP/1.1 413 Payload Too Large\r\n", false},
        {"half a request, then silence", "POST /HeartBeat HTTP/1.1\r\nContent-Le", "", false},
        {"peer leaves mid-body", "POST /HeartBeat HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"time\":1", "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearEntries();
        {
            // The inner scope closes the client's socket at its end. For the hangUp case that is
            // the peer leaving mid-body, before the good heartbeat is sent.
            RawClient client(kReceiverPort);
            ASSERT_TRUE(client.connected());
            client.send(c.request);
            if (!c.hangUp) {
                // Reads until the server closes the connection, so a server that kept it open
                // would show up here.
                const std::string got = client.readAll();
                EXPECT_EQ(got.substr(0, c.statusLine.size()), c.statusLine);
                // Needed beside the check above: with an empty statusLine that one compares two
                // empty strings and holds for any reply, while this one demands that nothing was
                // sent.
                EXPECT_EQ(got.empty(), c.statusLine.empty());
            }
        }
        // Compared with the exact bytes, so nothing of the broken request may leak into this
        // reply.
        EXPECT_EQ(roundTrip(kReceiverPort, kGoodHeartBeat), kDefault.exact);
        settle();
        EXPECT_EQ(entries(), kHeartBeatEntries);
    }
}

// Connections that hold the receiver without ever completing a request, silent or sending their
// head a line at a time, give way to a terminal's heartbeat at the connection limit, and a head
// trickled past its deadline is cut; neither logs anything.
TEST_F(ReceiversTest, HeldConnectionsGiveWayToAHeartbeat)
{
    httpTool::HttpServer::Limits limits;
    // The two held connections fill the limit, so the heartbeat, being the third, can be served
    // only if one of them goes.
    limits.connectionLimit = 2;
    limits.headGrace = 0ms;
    // Short enough for the trickling loop below, which lasts up to 5 s, to run well past it.
    limits.headRead = 600ms;
    receiver.server().setLimits(limits);
    startReceiver();

    // Connects before the trickling one and is therefore the oldest, the one that has to make way.
    RawClient silent(kReceiverPort);
    ASSERT_TRUE(silent.connected());
    RawClient trickling(kReceiverPort);
    // One complete line but no blank line after it, so the head stays unfinished.
    ASSERT_TRUE(trickling.send("POST /HeartBeat HTTP/1.1\r\n"));
    QElapsedTimer clock;
    clock.start();
    // Connecting says nothing about whether the server has taken the connection in. Without this
    // wait the heartbeat could arrive while a place is still free, and nothing would be evicted.
    while (receiver.server().load().withoutHead < 2 && clock.elapsed() < 10000)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(receiver.server().load().withoutHead, 2);

    EXPECT_EQ(roundTrip(kReceiverPort, kGoodHeartBeat), kDefault.exact);
    EXPECT_EQ(silent.readAll(), ""); // the oldest without its head made way
    bool cut = false;
    for (int line = 0; line < 100 && !cut; ++line) { // 5 s, far past the head's deadline
        std::this_thread::sleep_for(50ms);
        // A line every 50 ms means the connection is never quiet for long, so the deadline for the
        // whole head has to end it, not silence. The loop is needed because a send can still
        // succeed after the server has closed; a later one then fails.
        cut = !trickling.send("X-Line-" + std::to_string(line) + ": a\r\n");
    }
    EXPECT_TRUE(cut);
    // The connection is cut without an error reply.
    EXPECT_EQ(trickling.readAll(), "");
    settle();
    EXPECT_EQ(entries(), kHeartBeatEntries);
    // Counts the silent connection alone: the trickling one was cut by its deadline, not to make
    // room.
    EXPECT_EQ(receiver.server().load().evicted, 1u);
}

// Stopping the receiver while a person lookup hangs on a silent terminal: the lookup is cut off
// and the stop returns at once; what the record logged before the lookup is logged, and no
// lookup failure is told.
TEST_F(ReceiversTest, StopCutsAHangingLookup)
{
    // The fake terminal takes the lookup and keeps it waiting, so the record is still being
    // handled when the server stops.
    terminal.setBehaviour(testSupport::FakeTerminal::Behaviour::NeverAnswer);
    for (int round = 0; round < 2; ++round) { // and once more after a restart
        startReceiver();
        // Neither empty nor a possible reply, so the "" checked below proves that roundTrip()
        // returned with nothing.
        std::string reply = "unset";
        // roundTrip() blocks until the connection ends, and that happens only through the stop()
        // on this thread, so it needs a thread of its own.
        std::thread sender([&] {
            reply = roundTrip(kReceiverPort, post("/IdentifyCallBack", recognition("P-1", kTerminal)));
        });
        // Also the point of synchronisation: once the fake terminal has the request, the lookup is
        // known to be hanging. Checks before join() have to be EXPECT, since an ASSERT would
        // return and destroy a running std::thread, which ends the program.
        EXPECT_EQ(terminal.waitForRequest().target, "/person/find?pass=1&id=P-1");
        QElapsedTimer timer;
        timer.start();
        receiver.server().stop();
        // The terminal never answers, so a stop that waited for the lookup would go past this
        // second.
        EXPECT_LT(timer.elapsed(), 1000);
        EXPECT_FALSE(receiver.server().listening());
        // Has to come before reply is read, because the other thread writes it.
        sender.join();
        EXPECT_EQ(reply, "");
        settle();
        // Compares the first ten entries, those of the record itself, and leaves open what may
        // follow them.
        EXPECT_EQ(entries().mid(0, 10), recognitionEntries("P-1", kTerminal));
        EXPECT_TRUE(lookupFailures().isEmpty());
        // The second round needs an empty list, or it would compare the entries of the first.
        clearEntries();
    }
}

// ---- the heartbeat and task server

const QString kAndroidHeartBeat =
    QStringLiteral("-------------------安卓setDeviceHeartBeat---------------------------");
// First entry of a heartbeat answered without the memo; the one above belongs to the memo's
// answer. Which of the pair is logged tells the test which branch ran.
const QString kPlainHeartBeat =
    QStringLiteral("-------------------海思setDeviceHeartBeat---------------------------");
const QString kAndroidTask =
    QStringLiteral("------------------安卓 setTaskInterfaceAddress----------------------------");
const QString kPlainTask =
    QStringLiteral("------------------海思 setTaskInterfaceAddress----------------------------");
// Entries are compared whole, so the blanks count: two after the first word here, one in the task
// lines and none in the heartbeat lines.
const QString kAndroidResult =
    QStringLiteral("-----------------安卓  setTaskProcessingResultsAddress--------------------");
const QString kPlainResult =
    QStringLiteral("-----------------海思  setTaskProcessingResultsAddress--------------------");

// Runs each path with the switches in different positions. Heartbeats and task requests take the
// memo's branch as soon as startHeartBeat is on, whereas a result needs goOn as well: with either
// switch alone it is still answered plainly.
TEST_F(ReceiversTest, HeartServerBranches)
{
    // Has no body, which this server accepts and the callback receiver refuses.
    const std::string heartBeat = http("GET", "/HeartBeat?" + kHeartBeatQuery);
    // The entries follow the order of reading, so a time of "12x" leaves the first two and no
    // more, though the reply stays the normal one.
    const QStringList plainHeartBeat{kPlainHeartBeat,
                                     QStringLiteral("设备序列号: DK1"),
                                     QStringLiteral("      时间: 2023-11-15 06:13:20:456"),
                                     QStringLiteral("        IP: 10.0.0.5"),
                                     QStringLiteral("  人员数量: 3"),
                                     QStringLiteral("  人脸数量: 4"),
                                     QStringLiteral("  设备版本: 1.2+"),
                                     QStringLiteral("\n")};
    // Differs from the plain list in more than its first line: there is no time, and no blank
    // after the first two colons.
    const QStringList memoHeartBeat{kAndroidHeartBeat,
                                    QStringLiteral("设备序列号:DK1"),
                                    QStringLiteral("IP:10.0.0.5"),
                                    QStringLiteral("  人员数量: 3"),
                                    QStringLiteral("  人脸数量: 4"),
                                    QStringLiteral("  设备版本: 1.2+"),
                                    QStringLiteral("\n")};
    // Carries two serials to show which one is read: the plain branch logs DK2 from the body, the
    // memo's branch Q1 from the query.
    const std::string taskJson = post("/setTaskInterfaceAddress?deviceKey=Q1", json{{"deviceKey", "DK2"}});
    // The same path with a form body: the plain branch wants JSON and fails after its first entry,
    // while the memo's branch reads DK3 from the form.
    const std::string taskForm =
        http("POST", "/setTaskInterfaceAddress", "deviceKey=DK3", "application/x-www-form-urlencoded");
    // Again two serials, and the plain branch must log DK4, the one in the body.
    const std::string resultJson = post("/setTaskProcessingResultsAddress?deviceKey=Q1",
                                        json{{"deviceKey", "DK4"}, {"result", true}, {"taskNo", "T1"}});
    // For the memo's branch, which takes form fields; result=1 is logged as the text 1, where the
    // JSON above logs true.
    const std::string resultForm =
        http("POST", "/setTaskProcessingResultsAddress", "deviceKey=DK5&result=1&taskNo=T2",
             "application/x-www-form-urlencoded");
    const QStringList plainResult{kPlainResult, QStringLiteral("设备序列号:DK4"),
                                  QStringLiteral("  处理结果: true"), QStringLiteral("  任务编号: T1"),
                                  QStringLiteral("\n")};
    // Written without blanks or line breaks, because the server strips them from the task memo;
    // this way the reply equals the text set.
    const std::string sampleTask =
        R"({"taskNo":"TASK-001","interfaceName":"person/create","result":true,"person":{"name":"张三","idcardNum":"110101199001011234","id":""}})";

    // start and goOn are the switches to set before the request, in the order setSwitches() takes
    // them.
    struct Case {
        const char* name;
        bool start, goOn;
        std::string request;
        Expect reply;
        QStringList entries;
    };
    const Case cases[] = {
        {"plain heartbeat", false, false, heartBeat, kDefault, plainHeartBeat},
        {"plain heartbeat, lower case", false, true, http("POST", "/heartbeat?" + kHeartBeatQuery, "{}"),
         kDefault, plainHeartBeat},
        {"plain heartbeat, bad time", false, false, http("GET", "/HeartBeat?deviceKey=DK1&time=12x"),
         kDefault, plainHeartBeat.mid(0, 2)},
        {"plain task",
         false,
         false,
         taskJson,
         kNoBody,
         {kPlainTask, QStringLiteral("设备序列号: DK2"), QStringLiteral("\n")}},
        {"plain task, form body", false, true, taskForm, failed("JSON"), {kPlainTask}},
        {"plain task, no deviceKey",
         false,
         false,
         post("/setTaskInterfaceAddress", json{{"id", 1}}),
         failed("deviceKey"),
         {kPlainTask}},
        {"plain result", false, false, resultJson, kNoBody, plainResult},
        {"plain result, goOn alone", false, true, resultJson, kNoBody, plainResult},
        {"plain result, start alone", true, false, resultJson, kNoBody, plainResult},
        {"plain result without taskNo",
         false,
         false,
         post("/setTaskProcessingResultsAddress", json{{"deviceKey", nullptr}, {"result", 0}}),
         failed("taskNo"),
         {kPlainResult, QStringLiteral("设备序列号:null"), QStringLiteral("  处理结果: 0")}},
        {"memo heartbeat", true, false, heartBeat, withText("{\"result\": true}"), memoHeartBeat},
        {"memo task, JSON body",
         true,
         false,
         taskJson,
         withText(sampleTask),
         {kAndroidTask, QStringLiteral("设备序列号: Q1"), QStringLiteral("\n")}},
        {"memo task, lower case, form body",
         true,
         true,
         http("POST", "/settaskinterfaceaddress", "deviceKey=DK3", "application/x-www-form-urlencoded"),
         withText(sampleTask),
         {kAndroidTask, QStringLiteral("设备序列号: DK3"), QStringLiteral("\n")}},
        {"memo result",
         true,
         true,
         resultForm,
         withText("{\"result\": true}"),
         {kAndroidResult, QStringLiteral("设备序列号:DK5"), QStringLiteral("  处理结果: 1"),
          QStringLiteral("  任务编号: T2"), QStringLiteral("\n")}},
        {"other path",
         true,
         true,
         http("GET", "/nothing/%E7%A0%81?x=1"),
         withText("找不到这个资源，请检查地址/nothing/码", "404 Not Found"),
         {QStringLiteral("找不到这个资源，请检查地址")}},
        {"PUT", true, true, http("PUT", "/HeartBeat", "{}"), kOtherMethod, {}},
        {"OPTIONS", false, false, http("OPTIONS", "/HeartBeat"), kOtherMethod, {}},
    };
    // The memos as the window starts with them, as they go on the wire.
    callbackTool::ReceiverSettings settings = snapshot.get();
    // Set once before the cases; setSwitches() copies the whole settings, so the memos stay in
    // place while the switches change.
    settings.heartBeatMemo = QStringLiteral("{\"result\": true}");
    settings.interfaceAddressMemo = QString::fromStdString(sampleTask);
    settings.processingResultsAddressMemo = QStringLiteral("{\"result\": true}");
    snapshot.set(settings);
    startHeartServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Done while the server is running, so each case also relies on the handler reading the
        // snapshot afresh.
        setSwitches(c.start, c.goOn);
        clearEntries();
        expectReply(roundTrip(kHeartPort, c.request), c.reply);
        settle();
        EXPECT_EQ(entries(), c.entries);
        // The handling only reads the switches.
        EXPECT_EQ(snapshot.get().startHeartBeat, c.start);
        EXPECT_EQ(snapshot.get().goOn, c.goOn);
    }
}

TEST_F(ReceiversTest, HeartServerRepliesWithTheMemosAsTheyAreNow)
{
    using Memos = callbackTool::ReceiverSettings;
    struct Case {
        const char* name;
        // Points to the member of the settings that the case fills, so one loop can serve all
        // three memos.
        QString callbackTool::ReceiverSettings::*memo;
        QString text;
        std::string request;
        Expect reply;
    };
    // No serial, time or body: the memo's branch has to answer even a bare request.
    const std::string heartBeat = http("GET", "/HeartBeat");
    const std::string task = http("GET", "/setTaskInterfaceAddress");
    const std::string result = http("GET", "/setTaskProcessingResultsAddress");
    // The heartbeat and result memos go out exactly as written, line breaks included. The task
    // memo loses every blank, carriage return and line feed, even inside a string, so "x y"
    // arrives as "xy", while the tab stays. Blanks alone thus strip down to nothing, and an empty
    // memo gets the default reply.
    const Case cases[] = {
        {"heartbeat lines", &Memos::heartBeatMemo, QStringLiteral("a 1\r\nb 2\r\n"), heartBeat,
         withText("a 1\r\nb 2\r\n")},
        {"emptied heartbeat memo", &Memos::heartBeatMemo, QString(), heartBeat, kDefault},
        {"task: line breaks and blanks go, tabs stay", &Memos::interfaceAddressMemo,
         QStringLiteral("{\t\"a\": \"x y\",\r\n \"b\": 1 }"), task, withText("{\t\"a\":\"xy\",\"b\":1}")},
        {"task of blanks only", &Memos::interfaceAddressMemo, QStringLiteral("  \r\n "), task, kDefault},
        {"emptied task memo", &Memos::interfaceAddressMemo, QString(), task, kDefault},
        {"result as written", &Memos::processingResultsAddressMemo, QStringLiteral(" ok \r\n"), result,
         withText(" ok \r\n")},
        {"emptied result memo", &Memos::processingResultsAddressMemo, QString(), result, kDefault},
    };
    // Both are needed, since the result's memo is used only with the two switches on.
    setSwitches(true, true);
    startHeartServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callbackTool::ReceiverSettings settings = snapshot.get();
        // A memo stays set for the cases after it, which does no harm because each case sets the
        // one its own request reads.
        settings.*c.memo = c.text;
        snapshot.set(settings);
        expectReply(roundTrip(kHeartPort, c.request), c.reply);
    }
}

} // namespace

// ---- sightings: the terminals the device list finds

TEST_F(ReceiversTest, CompletedPushesNamingTheirSerialAreSighted)
{
    // These locals end before the fixture's servers do, yet the slot below refers to them. The
    // settle() in each case makes sure that no handling is left to call it by then.
    std::mutex mutex;
    QStringList seen;
    // Writes a sighting as one line of text, so a single comparison covers all fields. A count the
    // push did not give shows as "-", which keeps it apart from a count of 0.
    const auto record = [&](const callbackTool::Sighting& s) {
        const std::lock_guard lock(mutex);
        seen << QStringLiteral("%1 %2 %3 beat=%4 ip=%5 persons=%6 faces=%7 version=%8")
                    .arg(s.serial, s.kind, s.address, QString::number(s.heartbeat), s.pushedIp,
                         s.personCount ? QString::number(*s.personCount) : QStringLiteral("-"),
                         s.faceCount ? QString::number(*s.faceCount) : QStringLiteral("-"), s.version);
    };
    // Direct, as in the fixture: record runs on the server's thread, and has finished once
    // settle() returns.
    QObject::connect(&receiver, &callbackTool::CallbackReceiver::sighted, &receiver, record,
                     Qt::DirectConnection);
    QObject::connect(&heartServer, &callbackTool::HeartbeatServer::sighted, &heartServer, record,
                     Qt::DirectConnection);
    startReceiver();
    startHeartServer();

    const struct {
        const char* what;
        bool heartPort;
        bool memos; // the heartbeat and task switches on
        std::string request;
        QString sighting; // empty: none
    } cases[] = {
        {"a heartbeat on the callbacks' port", false, false, kGoodHeartBeat,
         u"DK1 heartbeat 127.0.0.1 beat=1 ip=10.0.0.5 persons=3 faces=4 version=1.2+"_s},
        {"a recognition", false, false, post("/IdentifyCallBack", recognition("1001", kForeignIp)),
         u"DK1 recognition 127.0.0.1 beat=0 ip=10.0.0.99 persons=- faces=- version="_s},
        {"a stranger", false, false, post("/IdentifyCallBack", recognition("STRANGERBABY", kForeignIp)),
         u"DK1 recognition 127.0.0.1 beat=0 ip=10.0.0.99 persons=- faces=- version="_s},
        {"a heartbeat answered plainly", true, false, http("GET", "/HeartBeat?" + kHeartBeatQuery),
         u"DK1 heartbeat 127.0.0.1 beat=1 ip=10.0.0.5 persons=3 faces=4 version=1.2+"_s},
        {"a heartbeat answered with the memo", true, true, http("GET", "/HeartBeat?" + kHeartBeatQuery),
         u"DK1 heartbeat 127.0.0.1 beat=1 ip=10.0.0.5 persons=3 faces=4 version=1.2+"_s},
        {"a task request", true, false, post("/setTaskInterfaceAddress", json{{"deviceKey", "DK2"}}),
         u"DK2 task 127.0.0.1 beat=0 ip= persons=- faces=- version="_s},
        {"a task request answered with the memo", true, true,
         http("POST", "/setTaskInterfaceAddress?deviceKey=DK3&ip=10.0.0.7", "", ""),
         u"DK3 task 127.0.0.1 beat=0 ip=10.0.0.7 persons=- faces=- version="_s},
        {"a task's result", true, false,
         post("/setTaskProcessingResultsAddress",
              json{{"deviceKey", "DK4"}, {"result", true}, {"taskNo", "T1"}}),
         u"DK4 task-result 127.0.0.1 beat=0 ip= persons=- faces=- version="_s},
        // Nothing to find: no serial, a handler that failed, a push of another kind, an unserved path.
        {"a heartbeat without its serial",
         false,
         false,
         post("/HeartBeat?ip=10.0.0.5", json{{"time", kTime}}),
         {}},
        {"a heartbeat without a time",
         false,
         false,
         post("/HeartBeat?" + kHeartBeatQuery, json::object()),
         {}},
        {"a recognition without its path",
         false,
         false,
         post("/IdentifyCallBack", json{{"time", kTime}, {"deviceKey", "DK1"}, {"ip", "10.0.0.5"}}),
         {}},
        {"a QR code",
         false,
         false,
         post("/QRCodeCallback",
              json{{"time", kTime}, {"deviceKey", "DK1"}, {"ip", "10.0.0.5"}, {"QRdata", "x"}}),
         {}},
        {"an unserved path", true, false, post("/elsewhere?deviceKey=DK9", json::object()), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One flag sets both switches, so a case runs either fully with the memos or fully
        // without.
        setSwitches(c.memos, c.memos);
        {
            // The block gives the lock back before the request goes out. Held any longer, it would
            // stop record on the server's thread, and settle() would wait in vain.
            const std::lock_guard lock(mutex);
            seen.clear();
        }
        // The reply is not looked at, as the tests above cover it.
        roundTrip(c.heartPort ? kHeartPort : kReceiverPort, c.request);
        settle();
        const std::lock_guard lock(mutex);
        // Compares the whole list, so a push sighted twice fails just like one that was missed.
        EXPECT_EQ(seen, c.sighting.isEmpty() ? QStringList() : QStringList{c.sighting});
    }
}
