// Pushes passed on to the operator's own server: the bytes that server sees (the body as the
// terminal sent it, passwords clear; the headers but Host and the connection's own; the length
// only when the body was edited), the rows the redeliveries make, the spacing kept by the rows'
// times (through the run's wait, never a clock), and a cancel that cuts off a held request.
#include "historyTool/redeliver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "historyTool/recorder.h"
#include "tests/support/fakeTerminal.h"
#include "tests/support/freePort.h"

namespace {

using namespace historyTool;
using namespace std::chrono_literals;

const std::string kAddress = "127.0.0.124";

ExchangePtr push(const QByteArray& head, const QByteArray& body, qint64 time = 1'650'000'000'000,
                 quint64 id = 7)
{
    httpTool::ExchangeTrace t;
    t.incoming = true;
    t.startedAt = time;
    t.peer = QStringLiteral("127.0.0.5");
    t.port = 8888;
    t.request = head + body;
    t.reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    t.status = 200;
    t.tags.append({QStringLiteral("kind"), QStringLiteral("verify")});
    ExchangePtr x = Recorder::toExchange(std::move(t));
    x->id = id;
    return x;
}

class RedeliverTest : public ::testing::Test {
protected:
    RedeliverTest() : port(testSupport::freePorts(1).front()), server(kAddress, port) {}

    RedeliveryTarget target(const QString& base = QString()) const
    {
        return {QString::fromStdString(kAddress), port, base};
    }
    std::string host() const { return kAddress + ':' + std::to_string(port); }

    std::uint16_t port;
    testSupport::FakeTerminal server;
};

struct HeaderCase {
    const char* name;
    QByteArray headers;   // between the request line and the blank line, as the terminal sent them
    std::string expected; // the same on the operator's server, {host} standing for its Host
};

// The body carries a password member: the clear bytes go out, not the mask the row shows.
TEST_F(RedeliverTest, BodyAndHeadersAsTheyCameButHostAndTheConnectionsOwn)
{
    const QByteArray body = R"({"deviceKey":"K1","pass":"s3cr et","info":{"personId":"p1"}})";
    const std::string length = std::to_string(body.size());
    const HeaderCase cases[] = {
        {"connection headers dropped, order and spelling kept",
         "Host: 192.168.1.20:8888\r\ncontent-type: application/json\r\nConnection: keep-alive\r\nKeep-Alive: "
         "timeout=5\r\nX-Trace: a b\r\nContent-Length: " +
             QByteArray::fromStdString(length) + "\r\n",
         "Host: {host}\r\ncontent-type: application/json\r\nX-Trace: a b\r\nContent-Length: " + length +
             "\r\n"},
        {"headers that Connection names dropped too",
         "Content-Length: " + QByteArray::fromStdString(length) +
             "\r\nConnection: close, X-Hop\r\nX-Hop: 1\r\nProxy-Connection: x\r\nTE: trailers\r\nUpgrade: "
             "h2c\r\n"
             "HOST: 10.0.0.1\r\n",
         "Content-Length: " + length + "\r\nHOST: {host}\r\n"},
        {"no Host: one put first",
         "Content-Type: application/json\r\nContent-Length: " + QByteArray::fromStdString(length) + "\r\n",
         "Host: {host}\r\nContent-Type: application/json\r\nContent-Length: " + length + "\r\n"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ExchangePtr x = push("POST /Subscribe/Verify?a=1 HTTP/1.1\r\n" + c.headers + "\r\n", body);
        ASSERT_FALSE(x->requestBody.bytes.contains("s3cr et")); // the row holds it masked
        const ExchangePtr row = redeliverOne(*x, target(QStringLiteral("/hook")));
        const testSupport::Received got = server.waitForRequest();
        std::string expected = c.expected;
        expected.replace(expected.find("{host}"), 6, host());
        EXPECT_EQ(got.raw,
                  "POST /hook/Subscribe/Verify?a=1 HTTP/1.1\r\n" + expected + "\r\n" + body.toStdString());
        EXPECT_EQ(row->direction, Direction::Sent);
        EXPECT_EQ(row->origin, QStringLiteral(u"重新投递"));
        EXPECT_EQ(row->related, 7u);
        EXPECT_EQ(row->relation, QStringLiteral(u"重新投递自 #7"));
        EXPECT_EQ(row->status, 200);
        EXPECT_EQ(row->replyBody.bytes, "{}");
        EXPECT_EQ(row->peer, QString::fromStdString(kAddress));
        EXPECT_TRUE(row->failure.isEmpty()) << row->failure.toStdString();
    }
}

// A photo-like body (NUL, high bytes, CR LF inside) goes byte for byte; an edited one with its
// own length, the other headers untouched.
TEST_F(RedeliverTest, BinaryBodyIdenticalAndEditedBodyWithItsNewLength)
{
    QByteArray photo("\xFF\xD8\xFF\xE0\0\x01\r\n\r\nJFIF\x80\xFE", 16);
    photo += QByteArray(3000, '\x7F');
    const QByteArray head = "POST /face HTTP/1.1\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                            QByteArray::number(photo.size()) + "\r\nX-Seq: 9\r\n\r\n";
    const ExchangePtr x = push(head, photo);
    redeliverOne(*x, target());
    EXPECT_EQ(server.waitForRequest().raw,
              "POST /face HTTP/1.1\r\nHost: " + host() + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                  std::to_string(photo.size()) + "\r\nX-Seq: 9\r\n\r\n" + photo.toStdString());

    const QByteArray edited = R"({"edited":true})";
    redeliverOne(*x, target(), edited);
    EXPECT_EQ(server.waitForRequest().raw,
              "POST /face HTTP/1.1\r\nHost: " + host() +
                  "\r\nContent-Type: image/jpeg\r\nContent-Length: 15\r\nX-Seq: 9\r\n\r\n" +
                  edited.toStdString());
}

// A password in the query goes out clear too, the head's and the body's each from its own place.
TEST_F(RedeliverTest, PasswordsOfTheQueryAndTheBodyClear)
{
    const QByteArray body = R"({"password":"b0dy-pw","id":1})";
    const ExchangePtr x =
        push("PUT /set?pass=qu3ry-pw&n=1 HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n",
             body);
    ASSERT_EQ(x->target, QStringLiteral("/set?pass=•••&n=1"));
    redeliverOne(*x, target(QStringLiteral("/a/b")));
    EXPECT_EQ(server.waitForRequest().raw, "PUT /a/b/set?pass=qu3ry-pw&n=1 HTTP/1.1\r\nHost: " + host() +
                                               "\r\nContent-Length: " + std::to_string(body.size()) +
                                               "\r\n\r\n" + body.toStdString());
}

TEST(RedeliveryTargets, OnlyAPlainHttpUrl)
{
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        quint16 port;
        const char* base;
    };
    const Case cases[] = {
        {"http://127.0.0.1:9000/base/", true, "127.0.0.1", 9000, "/base"},
        {"http://[::1]:81", true, "::1", 81, ""},
        {" http://localhost/a/b ", true, "localhost", 80, "/a/b"},
        {"https://127.0.0.1/", false, "", 0, ""},
        {"http://127.0.0.1/p?q=1", false, "", 0, ""},
        {"http://u:p@127.0.0.1/", false, "", 0, ""},
        {"127.0.0.1:80", false, "", 0, ""},
        {"", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        QString error;
        const auto t = parseRedeliveryTarget(QString::fromUtf8(c.url), &error);
        ASSERT_EQ(t.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        EXPECT_EQ(t->host, QString::fromUtf8(c.host));
        EXPECT_EQ(t->port, c.port);
        EXPECT_EQ(t->base, QString::fromUtf8(c.base));
    }
}

std::vector<RedeliveryRow> rowsAt(const std::vector<qint64>& times)
{
    std::vector<RedeliveryRow> rows;
    quint64 id = 1;
    for (const qint64 time : times)
        rows.push_back({push("POST /heartbeat HTTP/1.1\r\nContent-Length: 2\r\n\r\n", "{}", time, id++)});
    return rows;
}

TEST(RedeliverySpacing, OffsetsFromTheRowsTimes)
{
    const qint64 t = 1'650'000'000'000;
    const auto rows = rowsAt({t, t + 1500, t + 1200, t + 4000});
    using ms = std::chrono::milliseconds;
    EXPECT_EQ(redeliveryOffsets(rows, true), (std::vector<ms>{0ms, 1500ms, 1500ms, 4000ms}));
    EXPECT_EQ(redeliveryOffsets(rows, false), (std::vector<ms>{0ms, 0ms, 0ms, 0ms}));
}

// The run waits exactly as the rows were spaced, and sends each in order after its wait.
TEST_F(RedeliverTest, RunKeepsTheSpacingThroughItsWait)
{
    const qint64 t = 1'650'000'000'000;
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::size_t> seenBeforeWait;
    std::vector<ExchangePtr> made;
    Redelivery run(target(), rowsAt({t, t + 2000, t + 2500}), true, [&](ExchangePtr x) {
        std::lock_guard lock(mutex);
        made.push_back(std::move(x));
    });
    run.setWait([&](std::chrono::milliseconds offset) {
        std::lock_guard lock(mutex);
        waits.push_back(offset);
        seenBeforeWait.push_back(made.size());
        return true;
    });
    run.start();
    run.join();
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2000ms, 2500ms}));
    EXPECT_EQ(seenBeforeWait, (std::vector<std::size_t>{1, 2}));
    ASSERT_EQ(made.size(), 3u);
    for (std::size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(made[i]->related, i + 1);
    EXPECT_EQ(server.requests().size(), 3u);
}

// Cancel cuts off a request the server holds (the limits alone would wait a minute) and sends
// nothing more.
TEST_F(RedeliverTest, CancelCutsOffTheHeldRequest)
{
    server.setBehaviour(testSupport::FakeTerminal::Behaviour::NeverAnswer);
    std::mutex mutex;
    std::vector<ExchangePtr> made;
    bool finished = false;
    Redelivery run(
        target(), rowsAt({1, 2, 3}), false,
        [&](ExchangePtr x) {
            std::lock_guard lock(mutex);
            made.push_back(std::move(x));
        },
        [&] { finished = true; });
    run.setLimits({60s, 60s});
    run.start();
    server.waitForRequest();
    run.cancel();
    run.join();
    EXPECT_TRUE(finished);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0]->failure.contains(QStringLiteral("Interrupted"))) << made[0]->failure.toStdString();
    EXPECT_EQ(made[0]->status, 0);
    EXPECT_EQ(server.requests().size(), 1u);
}

// Cancel also ends the wait for a row an hour later at once (the run's own wait).
TEST_F(RedeliverTest, CancelEndsTheSpacingWait)
{
    std::vector<ExchangePtr> made;
    std::mutex mutex;
    Redelivery run(target(), rowsAt({0, 3'600'000}), true, [&](ExchangePtr x) {
        std::lock_guard lock(mutex);
        made.push_back(std::move(x));
    });
    run.start();
    server.waitForRequest();
    run.cancel();
    run.join();
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(server.requests().size(), 1u);
}

// A row whose body the session folder dropped is not sent: its row says why.
TEST_F(RedeliverTest, RowWithoutItsBodyIsNotSent)
{
    ExchangePtr x = push("POST /p HTTP/1.1\r\nContent-Length: 2\r\n\r\n", "{}");
    x->requestBody.bytes.clear();
    x->requestBody.file = QStringLiteral("/nonexistent/history-0000001-request.bin");
    const ExchangePtr row = redeliverOne(*x, target());
    EXPECT_TRUE(row->unsent);
    EXPECT_FALSE(row->failure.isEmpty());
    EXPECT_EQ(row->related, 7u);
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
