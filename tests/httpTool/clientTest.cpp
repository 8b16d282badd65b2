/*
 * Checks the HTTP client over loopback addresses, from the exact bytes it sends to the text, raw
 * body or failure it hands back. In the tests built on the fixture, a FakeTerminal is first told
 * how to answer, then a client call runs, and its result and the request the terminal recorded are
 * compared with literals. The device calls are tried as callers use them, while perform gives
 * access to limits, interrupts and the full Outcome. The stall, hang-up and local-address tests
 * bring their own listeners. The terminal's script has to be set before the call, which blocks
 * until it has a reply or a failure.
 */
#include "httpTool/client.h"

#include <QStringList>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "httpTool/server.h"
#include "tests/support/fakeTerminal.h"
#include "tests/support/freePort.h"

using namespace Qt::Literals::StringLiterals;
using testSupport::FakeTerminal;

// Has to stand in the global namespace, beside QString, because GoogleTest finds PrintTo by
// argument-dependent lookup; moved into the unnamed namespace below it would not be found. With it
// a failed comparison shows the text in quotes.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The same address in the two types the tests need: the terminal listens on this one, the client
// calls kIp. They have to change together, along with the Host lines below.
const char* const kAddress = "127.0.0.2";
const QString kIp = u"127.0.0.2"_s;
// Ends every expected transport failure, such as a refused connection, a timeout or a malformed
// reply. A reply with an error status is reported without it. The leading line break is part of
// the text.
const QString kNetworkAdvice = u"\n连接失败,请确认设备是否在同一网络内"_s;

// The header lines after Content-Length that every POST and PUT carries.
const std::string kFormTail = "Host: 127.0.0.2:8090\r\n"
                              "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                              "Accept-Encoding: identity\r\n"
                              "User-Agent: DeviceTool/1.0\r\n"
                              "\r\n";

// A GET differs from the form requests in its Accept line and has no Content-Length before this
// block; its Content-Type line is written out in the cases.
const std::string kGetTail = "Host: 127.0.0.2:8090\r\n"
                             "Accept: text/html, */*\r\n"
                             "Accept-Encoding: identity\r\n"
                             "User-Agent: DeviceTool/1.0\r\n"
                             "\r\n";

// POST alone names a charset, in keeping with its UTF-8 body. PUT sends the bare type, so it
// cannot share this line.
const std::string kPostHead = "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n";

// Where calls that must not fail report: a failure there fails the test.
const httpTool::FailureSink kUnexpected = [](const QString& message) {
    // ADD_FAILURE records the failure and carries on, so the remaining cases of a table still run.
    ADD_FAILURE() << "unexpected failure: " << message.toStdString();
};

// GoogleTest builds a new fixture for each test, so each starts with a new terminal, no recorded
// requests and no script left from the test before. The counts of requests() rely on that.
class ClientTest : public ::testing::Test {
protected:
    FakeTerminal terminal{kAddress};
};

// The expected texts agree with one procedure: put CR LF between the lines, trim characters up to
// U+0020 from both ends of the whole, then turn each CR LF into "&". That is why {"a=1", "", ""}
// gives "a=1" while {"a=1", "", "b=2"} gives "a=1&&b=2": the outer separators are trimmed away,
// the inner ones are kept. A list of one line is the exception, as a CR LF inside it stays.
TEST(JoinParams, FollowsTheFormLineRules)
{
    struct Case {
        const char* what;
        QStringList lines;
        QString joined;
    };
    const Case cases[] = {
        {"empty list", {}, u""_s},
        {"one empty line", {u""_s}, u""_s},
        {"one line", {u"123"_s}, u"123"_s},
        {"two lines", {u"a=1"_s, u"b=2"_s}, u"a=1&b=2"_s},
        {"empty middle line", {u"a=1"_s, u""_s, u"b=2"_s}, u"a=1&&b=2"_s},
        {"outer blanks and controls trimmed", {u" \t\x01pass=1"_s, u"b=2 \x1f"_s}, u"pass=1&b=2"_s},
        {"inner blanks kept", {u"a=1 "_s, u" b=2"_s}, u"a=1 & b=2"_s},
        {"trailing empty lines vanish", {u"a=1"_s, u""_s, u""_s}, u"a=1"_s},
        {"leading empty line vanishes", {u""_s, u"b=2"_s}, u"b=2"_s},
        {"CR LF in a value splits it", {u"a=1\r\nb=2"_s, u"c=3"_s}, u"a=1&b=2&c=3"_s},
        {"CR LF in a single line stays", {u"a=1\r\nb=2"_s}, u"a=1\r\nb=2"_s},
        {"lone LF is no separator", {u"a=1\nb=2"_s, u"c=3"_s}, u"a=1\nb=2&c=3"_s},
        {"blanks above U+0020 kept", {u"\u00a0a=1"_s, u"b=\u3000"_s}, u"\u00a0a=1&b=\u3000"_s},
        {"nothing escaped", {u"a=x&y"_s, u"b=1+2 %"_s}, u"a=x&y&b=1+2 %"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(httpTool::joinParams(c.lines), c.joined);
        // The list can also be passed by pointer, which adds the null case checked after the loop.
        EXPECT_EQ(httpTool::joinParams(&c.lines), c.joined);
    }
    // A null QString equals an empty one, so this check accepts either.
    EXPECT_EQ(httpTool::joinParams(nullptr), QString());
}

// Compares whole requests byte for byte, so a changed header, header order or encoding shows up
// here. Bodies are form lines joined as in JoinParams.
TEST_F(ClientTest, SendsExactRequests)
{
    struct Case {
        const char* what;
        // A callable and not a result, because building the table must not send anything: each
        // request goes out inside the loop, where its own bytes can be compared.
        std::function<QString()> call;
        std::string raw;
    };
    const Case cases[] = {
        {"lines joined",
         [] {
             return httpTool::devicePost({u"a=1"_s, u"b=2"_s}, u"setTime"_s, kIp, kUnexpected);
         },
         "POST /setTime HTTP/1.1\r\n" + kPostHead + "Content-Length: 7\r\n" + kFormTail + "a=1&b=2"},
        {"first and last trimmed, empty middle line",
         [] {
             // Trimming comes before counting: "pass=1&&b=2" is 6 + 2 + 3 = 11 bytes, without the
             // leading blank and the trailing blank and tab.
             return httpTool::devicePost({u" pass=1"_s, u""_s, u"b=2 \t"_s}, u"person/create"_s, kIp,
                                         kUnexpected);
         },
         "POST /person/create HTTP/1.1\r\n" + kPostHead + "Content-Length: 11\r\n" + kFormTail +
             "pass=1&&b=2"},
        {"one line", [] { return httpTool::devicePost({u"123"_s}, u"getDeviceKey"_s, kIp, kUnexpected); },
         "POST /getDeviceKey HTTP/1.1\r\n" + kPostHead + "Content-Length: 3\r\n" + kFormTail + "123"},
        {"no line", [] { return httpTool::devicePost({}, u"restartDevice"_s, kIp, kUnexpected); },
         "POST /restartDevice HTTP/1.1\r\n" + kPostHead + "Content-Length: 0\r\n" + kFormTail},
        {"one empty line", [] { return httpTool::devicePost({u""_s}, u"device/reset"_s, kIp, kUnexpected); },
         "POST /device/reset HTTP/1.1\r\n" + kPostHead + "Content-Length: 0\r\n" + kFormTail},
        {"Chinese value raw in UTF-8",
         [] {
             // Content-Length counts bytes, not characters: the two Chinese characters take three
             // bytes each in UTF-8, so the body is 31 bytes long though it has 27 characters.
             return httpTool::devicePost({u"pass=1"_s, u"person={\"name\":\"张三\"}"_s}, u"person/create"_s,
                                         kIp, kUnexpected);
         },
         "POST /person/create HTTP/1.1\r\n" + kPostHead + "Content-Length: 31\r\n" + kFormTail +
             "pass=1&person={\"name\":\"\xE5\xBC\xA0\xE4\xB8\x89\"}"},
        {"percent-encoded value and specials as they stand",
         [] {
             // Nothing is escaped or unescaped on the way, so the "&" inside the second line
             // reaches the terminal looking like a separator. A caller who needs it kept as data
             // has to encode it beforehand.
             return httpTool::devicePost({u"name=%E5%BC%A0"_s, u"x=a&b=1+2 %"_s}, u"person/update"_s, kIp,
                                         kUnexpected);
         },
         "POST /person/update HTTP/1.1\r\n" + kPostHead + "Content-Length: 26\r\n" + kFormTail +
             "name=%E5%BC%A0&x=a&b=1+2 %"},
        {"GET path as passed",
         [] { return httpTool::deviceGet(u"/device/config?pass=12 3&x=%41"_s, kIp, kUnexpected); },
         "GET /device/config?pass=12 3&x=%41 HTTP/1.1\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n" +
             kGetTail},
        {"GET path non-ASCII as one ? per character",
         [] { return httpTool::deviceGet(u"/device/information?pass=密码1é😀"_s, kIp, kUnexpected); },
         "GET /device/information?pass=??1?? HTTP/1.1\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n" +
             kGetTail},
        {"PUT in Latin-1 without charset",
         [] {
             // In Latin-1 the é is the single byte E9, which makes the length 6 + 1 + 6 = 13;
             // UTF-8 would give 14.
             return httpTool::devicePut({u"pass=1"_s, u"time=é"_s}, u"device/screenSaverTime"_s, kIp,
                                        kUnexpected);
         },
         "PUT /device/screenSaverTime HTTP/1.1\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 13\r\n" +
             kFormTail + "pass=1&time=\xE9"},
    };
    // Set once, as the one scripted reply answers every request of the loop.
    terminal.replyJson("{\"result\":1}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), u"{\"result\":1}"_s);
        EXPECT_EQ(terminal.waitForRequest().raw, c.raw);
    }
    // Each call made exactly one request; an extra connection with a request of its own would
    // raise the count.
    EXPECT_EQ(terminal.requests().size(), std::size(cases));
}

// Covers how a reply's status, framing and completeness decide between text and failure. A status
// outside the 2xx range gives empty text and a failure that quotes the status line. A 200 whose
// body breaks off early still counts as a success with what had arrived.
TEST_F(ClientTest, HandlesReplies)
{
    // Expected both when no byte came and when the headers broke off, since the client has no
    // complete header block in either case.
    const QString closedEarly = u"Connection closed before the reply headers arrived"_s + kNetworkAdvice;
    struct Case {
        const char* what;
        std::string reply;
        QString text;
        // std::nullopt means success, which is not the same as an empty text: the 204 case has no
        // text and no failure.
        std::optional<QString> failure;
    };
    // Some sizes are chosen to cross a limit: the 70 KiB filler passes 64 KiB of headers, and
    // 300000000 bytes pass 256 MiB (268435456). That body is refused on its declared length, as
    // none of it is sent. In "close mid-chunk" the size 10 is hexadecimal, so 16 bytes are
    // announced and 3 come. The invalid UTF-8 text is split into two literals because "b" is a hex
    // digit and would otherwise be read as part of the \xFF escape.
    const Case cases[] = {
        {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", u""_s,
         u"接口未实现\nHTTP/1.1 404 Not Found"_s},
        {"500 with a body",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\noops!",
         u""_s, u"接口未实现\nHTTP/1.1 500 Internal Server Error"_s},
        {"redirect not followed", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n",
         u""_s, u"接口未实现\nHTTP/1.1 302 Found"_s},
        {"status line as received", "HTTP/1.0 403 Forbidden By Device\r\n\r\nclose-delimited", u""_s,
         u"接口未实现\nHTTP/1.0 403 Forbidden By Device"_s},
        {"100 Continue skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", u"ok"_s,
         std::nullopt},
        {"close before Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", u"partial"_s,
         std::nullopt},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n",
         u"hello, world"_s, std::nullopt},
        {"close mid-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n10\r\nabc",
         u"helloabc"_s, std::nullopt},
        {"close-delimited", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil close",
         u"until close"_s, std::nullopt},
        {"declared charset ignored",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=GBK\r\nContent-Length: 16\r\n\r\n"
         "{\"msg\":\"\xE6\x88\x90\xE5\x8A\x9F\"}",
         u"{\"msg\":\"成功\"}"_s, std::nullopt},
        {"invalid UTF-8",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na\xFF"
         "b",
         u"a\uFFFDb"_s, std::nullopt},
        {"no content decoding", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\nraw",
         u"raw"_s, std::nullopt},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", u""_s, std::nullopt},
        {"nothing sent", "", u""_s, closedEarly},
        {"closed inside the headers", "HTTP/1.1 200 OK\r\nContent-Le", u""_s, closedEarly},
        {"malformed status line", "HTPT/1.1 200 OK\r\n\r\n", u""_s,
         u"Malformed reply: bad version"_s + kNetworkAdvice},
        {"headers over the limit", "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(70 * 1024, 'x') + "\r\n\r\n",
         u""_s, u"Reply headers larger than 64 KiB"_s + kNetworkAdvice},
        {"body over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 300000000\r\n\r\n", u""_s,
         u"Reply body larger than 256 MiB"_s + kNetworkAdvice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases without a length, or with one that is too long, count on the terminal closing
        // the connection once these bytes are out.
        terminal.replyWith(c.reply);
        // Goes through perform because the device calls return the text alone and hand the failure
        // to a sink.
        const httpTool::Outcome outcome = httpTool::perform(httpTool::makePost({u"a=1"_s}, u"cmd"_s, kIp));
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(outcome.failure, c.failure);
    }
    // One request per call: no retry, no redirect, no second attempt after 100.
    EXPECT_EQ(terminal.requests().size(), std::size(cases));
}

// The body is far larger than one read delivers, so it has to be put together from many without
// loss.
TEST_F(ClientTest, CollectsALargeReplyWhole)
{
    std::string body;
    body.reserve(20 * 1024 * 1024);
    // The piece is 37 bytes long, so the loop ends slightly past 20 MiB, at 20971526 bytes.
    while (body.size() < 20 * 1024 * 1024)
        body += "0123456789abcdefghijklmnopqrstuvwxyz\n";
    terminal.replyJson(body);
    const httpTool::Outcome outcome = httpTool::perform(httpTool::makeGet(u"/newFindRecords?pass=1"_s, kIp));
    EXPECT_FALSE(outcome.failure);
    // Stops the test on a wrong size. The contents are then compared inside EXPECT_TRUE, since
    // EXPECT_EQ would print both 20 MiB texts on a mismatch.
    ASSERT_EQ(outcome.text.size(), qsizetype(body.size()));
    EXPECT_TRUE(outcome.text == QString::fromLatin1(body));
}

// Decoded piece by piece as the bytes arrive, the text is what decoding the whole body at once
// gives, characters split between two reads and invalid bytes included; the bytes themselves
// come back unchanged when asked for.
TEST_F(ClientTest, DecodesALargeReplyAsItArrives)
{
    // Starts with a byte order mark, which QString::fromUtf8 drops from the expected text, so
    // decoding in pieces has to drop it as well.
    std::string body = "\xEF\xBB\xBF";
    // Each round adds 18 bytes: two three-byte characters, a four-byte one, a byte that is invalid
    // anywhere, a character cut short and a stray continuation byte. As 18 does not divide a power
    // of two, reads of such a size end at varying places within the pattern.
    while (body.size() < 8 * 1024 * 1024)
        body += "\xE6\x88\x90\xE5\x8A\x9F\xF0\x9F\x98\x80 a\xFF\xE6\x88 b\x80";
    body += "\xE6\x88"; // cut short at the very end
    terminal.replyJson(body);
    const httpTool::Request get = httpTool::makeGet(u"/newFindRecords?pass=1"_s, kIp);
    const httpTool::Outcome text = httpTool::perform(get);
    EXPECT_FALSE(text.failure);
    // The size is counted in received bytes, not in characters of the decoded text.
    EXPECT_EQ(text.bodySize, qint64(body.size()));
    EXPECT_TRUE(text.text == QString::fromUtf8(body.data(), qsizetype(body.size())));
    EXPECT_TRUE(text.body.isEmpty());

    // The same Request can be performed again. The empty Limits and the null pointers take the
    // places of the arguments before the reply form; in Bytes form the body is filled and the text
    // stays empty, the reverse of the call above.
    const httpTool::Outcome bytes = httpTool::perform(get, {}, nullptr, nullptr, httpTool::ReplyForm::Bytes);
    EXPECT_FALSE(bytes.failure);
    EXPECT_EQ(bytes.status, 200);
    EXPECT_TRUE(bytes.text.isEmpty());
    EXPECT_TRUE(bytes.body == QByteArray::fromStdString(body));
}

// Whatever keeps arriving, slowly or without end, the request ends at its overall limit with
// what had come; the idle limit alone never struck, as every wait saw a byte.
TEST_F(ClientTest, EndsAtTheOverallLimit)
{
    using std::chrono::milliseconds;
    // The terminal sends head once and then piece again and again, waiting `every` in between.
    struct Case {
        const char* what;
        std::string head, piece;
        milliseconds every;
        QString failure;
    };
    // The message gives the limit in seconds, so 0.4 s has to match the 400 ms set below.
    const QString timedOut = u"Request timed out after 0.4 s"_s + kNetworkAdvice;
    // None of these replies can finish in time: 100000 bytes at one per 20 ms would need over half
    // an hour, and 400 ms lets about 20 through. The chunk size 400 is hexadecimal for the 1024
    // bytes that follow it.
    const Case cases[] = {
        {"a reply trickled a byte at a time", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "x",
         milliseconds(20), timedOut},
        {"an endless chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         "400\r\n" + std::string(1024, 'x') + "\r\n", milliseconds(2), timedOut},
        {"headers trickled", "HTTP/1.1 200 OK\r\n", "X-Slow: x\r\n", milliseconds(20), timedOut},
        // The failure names the status; draining the body ends at the limit all the same.
        {"an endless body after an error", "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n",
         "1\r\nx\r\n", milliseconds(20), u"接口未实现\nHTTP/1.1 404 Not Found"_s},
    };
    httpTool::Limits limits;
    limits.overall = milliseconds(400);
    // Switches off the extra time earned by arriving bytes; otherwise the fast chunked body would
    // push its own deadline back.
    limits.overallPerMiB = milliseconds(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        terminal.trickle(c.head, c.piece, c.every);
        const httpTool::Outcome outcome =
            httpTool::perform(httpTool::makeGet(u"/device/information?pass=1"_s, kIp), limits);
        EXPECT_EQ(outcome.failure, c.failure);
        // How much arrives depends on timing, so the check takes any length, zero included, as
        // long as each character is an x. Chunk sizes or line ends that leaked into the text would
        // fail it.
        EXPECT_EQ(outcome.text, QString(outcome.text.size(), u'x'));
    }
}

// Each MiB that arrives gives the request more time: a reply slower than the limit alone, but
// quicker than its growth, comes whole.
TEST_F(ClientTest, OverallLimitGrowsWithTheBytes)
{
    // Sixteen pieces of 64 KiB make exactly 1 MiB and, at 50 ms apart, take about 0.8 s, well over
    // the 300 ms base limit. The MiB is complete only with the last piece, so the test passes only
    // if parts of a MiB earn time too.
    const std::string piece(64 * 1024, 'y');
    terminal.trickle("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(16 * piece.size()) + "\r\n\r\n",
                     piece, std::chrono::milliseconds(50));
    httpTool::Limits limits;
    limits.overall = std::chrono::milliseconds(300);
    // At 20 s for each MiB, one piece of a sixteenth is worth 1.25 s, far more than the 50 ms
    // until the next.
    limits.overallPerMiB = std::chrono::milliseconds(20000);
    const httpTool::Outcome outcome = httpTool::perform(httpTool::makeGet(u"/x"_s, kIp), limits);
    EXPECT_EQ(outcome.failure, std::nullopt);
    EXPECT_EQ(outcome.text, QString(16 * qsizetype(piece.size()), u'y'));
}

// A body over the limit is refused and only its start kept, in either form, with its size.
TEST_F(ClientTest, RefusedBodyKeepsOnlyAnExcerpt)
{
    // 400000 is hexadecimal for 4 MiB, so 64 chunks reach the limit of 256 MiB. With no length
    // declared, the client can find the body too large only by reading it.
    terminal.trickle("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                     "400000\r\n" + std::string(4 * 1024 * 1024, 'z') + "\r\n", std::chrono::milliseconds(1));
    const QString refused = u"Reply body larger than 256 MiB"_s + kNetworkAdvice;
    const httpTool::Request get = httpTool::makeGet(u"/x"_s, kIp);
    const httpTool::Outcome text = httpTool::perform(get);
    EXPECT_EQ(text.failure, refused);
    EXPECT_EQ(text.text, QString(httpTool::kRefusedExcerpt, u'z'));
    // The size reported is the limit, not the length of the excerpt kept nor the size of the
    // endless body.
    EXPECT_EQ(text.bodySize, httpTool::kBodyLimit);

    const httpTool::Outcome bytes = httpTool::perform(get, {}, nullptr, nullptr, httpTool::ReplyForm::Bytes);
    EXPECT_EQ(bytes.failure, refused);
    EXPECT_EQ(bytes.body, QByteArray(httpTool::kRefusedExcerpt, 'z'));
    EXPECT_EQ(bytes.bodySize, httpTool::kBodyLimit);
}

// A terminal that takes the request and stays silent runs into the read limit, which has its own
// message, distinct from that of the overall limit.
TEST_F(ClientTest, GivesUpOnASilentTerminal)
{
    terminal.setBehaviour(FakeTerminal::Behaviour::NeverAnswer);
    const auto start = std::chrono::steady_clock::now();
    const httpTool::Outcome outcome =
        httpTool::perform(httpTool::makeGet(u"/device/information?pass=1"_s, kIp));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.text, u""_s);
    EXPECT_EQ(outcome.failure, u"Read timed out"_s + kNetworkAdvice);
    // The lower bound shows that the client really waited and did not fail for another reason; the
    // upper one leaves room for a busy machine.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2500));
    EXPECT_LE(elapsed, std::chrono::milliseconds(6000));
}

// The returned text is empty after a failure, which a caller could not tell from an empty reply,
// so the sink has to get each failure exactly once.
TEST_F(ClientTest, ReportsFailuresThroughTheCallersSinkOnly)
{
    std::vector<QString> shown;
    // The messages are checked right after each call returns and without a lock, so the sink has
    // to run before the call ends.
    const httpTool::FailureSink report = [&](const QString& m) { shown.push_back(m); };

    terminal.replyJson("{}");
    EXPECT_EQ(httpTool::devicePost({u"pass=1"_s}, u"setTime"_s, kIp, report), u"{}"_s);
    EXPECT_EQ(httpTool::deviceGet(u"/device/config?pass=1"_s, kIp, report), u"{}"_s);
    EXPECT_EQ(httpTool::devicePut({u"pass=1"_s}, u"device/screenSaverTime"_s, kIp, report), u"{}"_s);
    EXPECT_TRUE(shown.empty());

    terminal.replyWith("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    const QString notFound = u"接口未实现\nHTTP/1.1 404 Not Found"_s;
    EXPECT_EQ(httpTool::devicePost({u"pass=1"_s}, u"nope"_s, kIp, report), u""_s);
    EXPECT_EQ(shown, std::vector<QString>{notFound});
    EXPECT_EQ(httpTool::deviceGet(u"/nope"_s, kIp, report), u""_s);
    EXPECT_EQ(httpTool::devicePut({u"pass=1"_s}, u"nope"_s, kIp, report), u""_s);
    // One message for each of the three methods, with the same text; the successful calls before
    // added none.
    EXPECT_EQ(shown, (std::vector<QString>{notFound, notFound, notFound}));

    shown.clear();
    terminal.setBehaviour(FakeTerminal::Behaviour::CloseWithoutReply);
    EXPECT_EQ(httpTool::devicePost({u"pass=1"_s}, u"setTime"_s, kIp, report), u""_s);
    EXPECT_EQ(shown,
              std::vector<QString>{u"Connection closed before the reply headers arrived"_s + kNetworkAdvice});
    // No sink: the failure is only in the return.
    EXPECT_EQ(httpTool::devicePost({u"pass=1"_s}, u"setTime"_s, kIp, {}), u""_s);
}

// A raised Interrupt ends a wait for a silent terminal at once, also one raised before the
// request starts; the outcome says so.
TEST_F(ClientTest, InterruptEndsTheWaitAtOnce)
{
    terminal.setBehaviour(FakeTerminal::Behaviour::NeverAnswer);
    httpTool::Interrupt interrupt;
    // The 200 ms give perform time to connect, send and settle into its wait, so the interrupt
    // arrives in the middle of it.
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        interrupt.raise();
    });
    const auto start = std::chrono::steady_clock::now();
    const httpTool::Outcome outcome =
        httpTool::perform(httpTool::makeGet(u"/person/find?id=1"_s, kIp), {}, &interrupt);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    raiser.join();
    EXPECT_TRUE(outcome.interrupted);
    EXPECT_EQ(outcome.failure, u"Interrupted"_s + kNetworkAdvice);
    // Stays below the 2500 ms that GivesUpOnASilentTerminal sets as the least wait, so an ordinary
    // read timeout cannot pass for an interrupt.
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
    // The request had reached the terminal, so it was the wait for the reply that was cut short,
    // not the connecting.
    EXPECT_EQ(terminal.requests().size(), 1u);

    // An Interrupt stays raised until reset() is called, so this request ends as well though
    // nobody raises it again. Whoever reuses one has to reset it first.
    const httpTool::Outcome again = httpTool::perform(httpTool::makeGet(u"/x"_s, kIp), {}, &interrupt);
    EXPECT_TRUE(again.interrupted);
    interrupt.reset();
    // The terminal is still in NeverAnswer mode and has to be switched back before it can show
    // that a reset Interrupt lets a request through.
    terminal.setBehaviour(FakeTerminal::Behaviour::Reply);
    terminal.replyJson("{}");
    const httpTool::Outcome afterReset = httpTool::perform(httpTool::makeGet(u"/x"_s, kIp), {}, &interrupt);
    EXPECT_FALSE(afterReset.interrupted);
    EXPECT_EQ(afterReset.text, u"{}"_s);
}

// The Host header names an IPv6 literal in brackets, typed with them or not; IPv4
// addresses and names stay as typed.
TEST(ClientHost, Ipv6LiteralInBrackets)
{
    struct Case {
        QString ip, host;
    };
    const Case cases[] = {
        {u"::1"_s, u"[::1]"_s},
        {u"[::1]"_s, u"[::1]"_s},
        {u"fe80::1:2"_s, u"[fe80::1:2]"_s},
        {u"127.0.0.2"_s, u"127.0.0.2"_s},
        {u"terminal.local"_s, u"terminal.local"_s},
        {u"1.2.3.4:80"_s, u"1.2.3.4:80"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(httpTool::hostHeaderName(c.ip), c.host) << c.ip.toStdString();

    // Held by pointer because the constructor throws where ::1 cannot be bound. The test is then
    // skipped, after the name checks above, which need no network, have run.
    std::unique_ptr<FakeTerminal> terminal;
    try {
        terminal = std::make_unique<FakeTerminal>("::1");
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    terminal->replyJson("{}");
    for (const QString& typed : {u"::1"_s, u"[::1]"_s}) {
        SCOPED_TRACE(typed.toStdString());
        EXPECT_EQ(httpTool::deviceGet(u"/device/information?pass=1"_s, typed, kUnexpected), u"{}"_s);
        const testSupport::Received r = terminal->waitForRequest();
        // The search text includes the line ends on both sides, so it matches a complete Host line
        // and not a part of another header.
        EXPECT_NE(r.raw.find("\r\nHost: [::1]:8090\r\n"), std::string::npos) << r.raw;
    }
}

// Each reply echoes its own request, so a buffer or connection shared between calls would show up
// as another thread's number in the results.
TEST_F(ClientTest, ConcurrentCallsShareNothing)
{
    terminal.setResponder([](const testSupport::Received& r) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n\r\n" + r.body;
    });
    // Sized before the threads start and not resized later; each thread writes its own element, so
    // no lock is needed.
    std::vector<QString> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value, as the loop changes it while the threads run.
        threads.emplace_back([&results, i] {
            for (int round = 0; round < 5; ++round)
                results[i] += httpTool::devicePost({u"n=%1"_s.arg(i)}, u"echo"_s, kIp, kUnexpected);
        });
    }
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], u"n=%1"_s.arg(i).repeated(5));
}

TEST_F(ClientTest, SendsALargeBodyWhole)
{
    // Far more than the socket buffers hold: the request goes out in many pieces.
    QByteArray body(24 * 1024 * 1024, 'x');
    // Puts a letter at every 4099th byte: "a" at 0, "r" at 4099 (remainder 17), "i" at 8198
    // (remainder 8). In a body of x alone, pieces sent in the wrong order would go unnoticed.
    for (qsizetype i = 0; i < body.size(); i += 4099)
        body[i] = char('a' + i % 26);
    // Answers with the size it received. For 25165824 bytes the text has 8 digits, hence the
    // nested to_string for the Content-Length.
    terminal.setResponder([](const testSupport::Received& r) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(std::to_string(r.body.size()).size()) +
               "\r\n\r\n" + std::to_string(r.body.size());
    });
    httpTool::Request request = httpTool::makePost({}, u"face/create"_s, kIp);
    // Replaces the empty body that makePost built from no lines, so the Content-Length sent has to
    // follow the body as it is when the request is performed.
    request.body = body;
    const httpTool::Outcome outcome = httpTool::perform(request);
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(outcome.text, QString::number(body.size()));
    const testSupport::Received received = terminal.waitForRequest();
    // Compared inside EXPECT_TRUE so that a mismatch does not print 24 MiB twice.
    EXPECT_TRUE(received.body == body.toStdString());
}

// A peer that lets the connection in but never takes what is sent, and one whose queue
// of connections is full so that the handshake never completes: both end at the limits.
TEST(ClientStalls, GivesUpAtTheTimeLimits)
{
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    asio::io_context io;
    // Opens, binds and listens step by step to choose the length of the queue; the acceptor
    // constructor that takes an endpoint would listen with the default backlog. The port has to be
    // kDevicePort, where requests go unless told otherwise.
    const auto listenOn = [&](const char* address) {
        tcp::acceptor acceptor(io);
        const tcp::endpoint ep(asio::ip::make_address(address), httpTool::kDevicePort);
        acceptor.open(ep.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(ep);
        acceptor.listen(0); // never accepted: the kernel queues one connection
        return acceptor;
    };
    // The kernel completes the first handshake without an accept, so the client connects and sends
    // until the socket buffers are full, then gets stuck in the write.
    tcp::acceptor neverReads = listenOn("127.0.0.3");
    tcp::acceptor full = listenOn("127.0.0.4");
    // Has to live until the cases have run: closing these sockets would give up their hold on the
    // queue, and the client might connect after all.
    std::vector<tcp::socket> fillers;
    // Started, never waited for: the handshakes beyond the queue stay pending.
    for (int i = 0; i < 3; ++i) {
        fillers.emplace_back(io);
        // The connect is started by this call itself. As io is never run, the empty handler is not
        // called.
        fillers.back().async_connect(full.local_endpoint(), [](boost::system::error_code) {});
    }

    struct Case {
        const char* what;
        QString ip;
        qsizetype bodySize;
        QString failure;
        std::chrono::milliseconds atLeast;
    };
    // The 64 MiB are more than the socket buffers take, which is what makes the write stall. For
    // the full queue the size is irrelevant, since the handshake does not get through, and 10
    // bytes do.
    const Case cases[] = {
        {"write stalls", u"127.0.0.3"_s, 64 * 1024 * 1024, u"Write timed out"_s + kNetworkAdvice,
         std::chrono::milliseconds(2500)},
        {"connect stalls", u"127.0.0.4"_s, 10, u"Connect timed out"_s + kNetworkAdvice,
         std::chrono::milliseconds(1500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        httpTool::Request request = httpTool::makePost({}, u"face/create"_s, c.ip);
        request.body = QByteArray(c.bodySize, 'x');
        const auto start = std::chrono::steady_clock::now();
        const httpTool::Outcome outcome = httpTool::perform(request);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(outcome.text, u""_s);
        EXPECT_EQ(outcome.failure, c.failure);
        EXPECT_GE(elapsed, c.atLeast);
        // Allows 3.5 s above the least wait, so the write has to end between 2.5 and 6 s and the
        // connect between 1.5 and 5 s.
        EXPECT_LE(elapsed, c.atLeast + std::chrono::milliseconds(3500));
    }
}

// A peer that hangs up without reading while a large body is under way: an error for
// the caller, never a signal that ends the process.
TEST(ClientStalls, SurvivesAPeerThatHangsUpMidRequest)
{
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    asio::io_context io;
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.5"), httpTool::kDevicePort);
    // Already listening once constructed, so the client's connection is queued even if the peer
    // thread has not reached accept yet.
    tcp::acceptor acceptor(io, ep);
    std::thread peer([&] {
        tcp::socket s = acceptor.accept();
        boost::system::error_code ignored;
        // The overload with an error code does not throw; an exception leaving the thread function
        // would end the test program.
        s.close(ignored);
    });
    httpTool::Request request = httpTool::makePost({}, u"face/create"_s, u"127.0.0.5"_s);
    request.body = QByteArray(64 * 1024 * 1024, 'x');
    const httpTool::Outcome outcome = httpTool::perform(request);
    // Joined before the ASSERT below, which returns from the test on failure: destroying a thread
    // that is still joinable calls std::terminate.
    peer.join();
    EXPECT_EQ(outcome.text, u""_s);
    ASSERT_TRUE(outcome.failure);
    // Checks the beginning and the end only, because the system's error text in between depends on
    // how the hang-up is noticed.
    EXPECT_TRUE(outcome.failure->startsWith(u"Sending the request failed: "_s))
        << outcome.failure->toStdString();
    EXPECT_TRUE(outcome.failure->endsWith(kNetworkAdvice));
}

// No fixture: nothing listens on the address, so the connection is refused.
TEST(ClientFailure, ReportsConnectionFailures)
{
    struct Case {
        const char* what;
        QString ip;
        QString failure;
    };
    // Both come back as an ordinary failure with the network advice, also the empty address, for
    // which there is nothing to connect to.
    const Case cases[] = {
        {"refused", kIp, u"Connection refused"_s + kNetworkAdvice},
        {"no address", u""_s, u"No device address given"_s + kNetworkAdvice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const httpTool::Outcome outcome =
            httpTool::perform(httpTool::makePost({u"pass=1"_s}, u"setTime"_s, c.ip));
        EXPECT_EQ(outcome.text, u""_s);
        EXPECT_EQ(outcome.failure, c.failure);
    }
}

TEST(ClientLocalAddress, TheConnectionComesFromTheAddressAsked)
{
    // Guards `from`, which the server's handler writes and the test reads. Both are declared
    // before the server and so outlive it, as the handler refers to them.
    std::mutex mutex;
    QString from;
    httpTool::HttpServer server([&](const httpTool::ServerRequest& request, httpTool::ServerReply& reply) {
        std::lock_guard lock(mutex);
        from = request.peerAddress;
        reply.setText(u"ok"_s);
    });
    const auto port = testSupport::freePorts(1).at(0);
    ASSERT_TRUE(server.start(port, kIp));

    struct Case {
        QString localAddress;
        QString from;    // the sender the server saw; "" when nothing was sent
        QString failure; // "" when the exchange succeeded
    };
    // The address is accepted with or without brackets. A name is not looked up: it fails before
    // anything is sent, so the server sees no sender. The "*" is a marker for the check below,
    // where any sender in 127.x.x.x will do.
    const Case cases[] = {
        {u"127.0.0.2"_s, u"127.0.0.2"_s, {}},
        {u"[127.0.0.2]"_s, u"127.0.0.2"_s, {}},
        // Of the other family than the peer's: the system chooses.
        {u"::1"_s, u"*"_s, {}},
        {u"terminal-1"_s, {}, u"Not a local address: terminal-1"_s + kNetworkAdvice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.localAddress.toStdString());
        {
            std::lock_guard lock(mutex);
            // Without this, the sender of the previous case would still be there when terminal-1
            // sends nothing.
            from.clear();
        }
        httpTool::Request request = httpTool::makeGet(u"/x"_s, kIp);
        // The server listens on a free port, not on the device port that makeGet fills in.
        request.port = port;
        request.localAddress = c.localAddress;
        const httpTool::Outcome outcome = httpTool::perform(request);
        // A success has no failure value; value_or turns that into the empty text the table uses
        // for it.
        EXPECT_EQ(outcome.failure.value_or(QString()), c.failure);
        EXPECT_EQ(outcome.text, c.failure.isEmpty() ? u"ok"_s : QString());
        std::lock_guard lock(mutex);
        if (c.from == u"*")
            EXPECT_TRUE(from.startsWith(u"127."_s)) << from.toStdString();
        else
            EXPECT_EQ(from, c.from);
    }
}

} // namespace
