// The server engine seen from the wire: raw requests over loopback, exact reply bytes.

#include "httpTool/server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <iomanip>
#include <locale>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "httpTool/client.h"
#include "httpTool/params.h"
#include "tests/support/freePort.h"
#include "tests/support/rawClient.h"

using httpTool::HttpServer;
using httpTool::ServerReply;
using httpTool::ServerRequest;
using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace Qt::StringLiterals;

namespace {

// A port free in this run: the tests pass while the tool holds its own 8888.
const quint16 kPort = testSupport::freePorts(1)[0];

// A loopback client on the engine's port, IPv4 or IPv6.
class RawClient : public testSupport::RawClient {
public:
    explicit RawClient(bool ipv6 = false) : testSupport::RawClient(kPort, ipv6) {}
};

std::string exchange(std::string_view request, bool ipv6 = false)
{
    RawClient client(ipv6);
    EXPECT_TRUE(client.connected());
    client.send(request);
    return client.readAll();
}

// Checks the Date header (one, RFC 1123, GMT, now) and puts a placeholder in its place.
std::string withoutDate(std::string reply)
{
    static const std::regex date(
        "\r\nDate: ((Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT)\r\n");
    std::smatch m;
    if (!std::regex_search(reply, m, date)) {
        ADD_FAILURE() << "no well-formed Date header in: " << reply;
        return reply;
    }
    std::tm parsed{};
    std::istringstream in(m[1].str());
    in.imbue(std::locale::classic());
    in >> std::get_time(&parsed, "%a, %d %b %Y %H:%M:%S GMT");
    EXPECT_FALSE(in.fail()) << m[1];
    const double offset = std::difftime(timegm(&parsed), std::time(nullptr));
    EXPECT_LT(std::abs(offset), 60.0) << "Date is not the current GMT time: " << m[1];
    return m.prefix().str() + "\r\nDate: <date>\r\n" + m.suffix().str();
}

// A copy that shares no data with the engine's request. Qt's reference counts are
// sound across threads, but Debian's Qt is not built for ThreadSanitizer, which then
// takes a string freed inside Qt after a count dropped elsewhere for a race.
QString detached(const QString& s)
{
    return QString(s.constData(), s.size());
}

ServerRequest detached(const ServerRequest& r)
{
    ServerRequest copy;
    copy.method = detached(r.method);
    copy.path = detached(r.path);
    copy.query = detached(r.query);
    for (const auto& [name, value] : r.params)
        copy.params.append({detached(name), detached(value)});
    copy.body = QByteArray(r.body.constData(), r.body.size());
    copy.peerAddress = detached(r.peerAddress);
    return copy;
}

const std::string kHead = "Connection: close\r\n"
                          "Content-Encoding: utf-8\r\n"
                          "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n";
const std::string kTail = "Date: <date>\r\nServer: httpServer\r\n\r\n";

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HttpServer::Limits limits;
        limits.idleRead = 2s;
        server.setLimits(limits);
        ASSERT_TRUE(server.start(kPort));
    }

    void setAction(httpTool::Handler a)
    {
        std::lock_guard lock(m_mutex);
        m_action = std::move(a);
    }
    int calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    ServerRequest lastRequest() const
    {
        std::lock_guard lock(m_mutex);
        return m_last;
    }

    HttpServer server{[this](const ServerRequest& request, ServerReply& reply) {
        httpTool::Handler action;
        {
            std::lock_guard lock(m_mutex);
            ++m_calls;
            m_last = detached(request);
            action = m_action;
        }
        if (action)
            action(request, reply);
    }};

private:
    mutable std::mutex m_mutex;
    httpTool::Handler m_action;
    int m_calls = 0;
    ServerRequest m_last;
};

TEST_F(HttpServerTest, ReplyBytes)
{
    struct Case {
        const char* name;
        std::string request;
        httpTool::Handler action;
        std::string expected;
    };
    const std::string get = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string head = "HEAD /x HTTP/1.1\r\n\r\n";
    const Case cases[] = {
        {"default body", get, nullptr,
         "HTTP/1.1 200 OK\r\n" + kHead + kTail + "<HTML><BODY><B>200 OK</B></BODY></HTML>\r\n"},
        {"default body follows the status", get,
         [](auto&, ServerReply& r) { r.setStatus(404, QStringLiteral("Not Found")); },
         "HTTP/1.1 404 Not Found\r\n" + kHead + kTail + "<HTML><BODY><B>404 Not Found</B></BODY></HTML>\r\n"},
        {"text counts UTF-8 bytes", get,
         [](auto&, ServerReply& r) {
             r.setStatus(404, QStringLiteral("Not Found"));
             r.setText(QStringLiteral(u"找不到/x"));
         },
         "HTTP/1.1 404 Not Found\r\n" + kHead + "Content-Length: 11\r\n" + kTail + "找不到/x"},
        {"no body", get, [](auto&, ServerReply& r) { r.setNoBody(); }, "HTTP/1.1 200 OK\r\n" + kHead + kTail},
        {"text after no body wins", get,
         [](auto&, ServerReply& r) {
             r.setNoBody();
             r.setText(QStringLiteral("{}"));
         },
         "HTTP/1.1 200 OK\r\n" + kHead + "Content-Length: 2\r\n" + kTail + "{}"},
        {"changes after sendNow are ignored", get,
         [](auto&, ServerReply& r) {
             r.sendNow();
             r.setStatus(500, QStringLiteral("Late"));
             r.setText(QStringLiteral("late"));
             r.sendNow();
         },
         "HTTP/1.1 200 OK\r\n" + kHead + kTail + "<HTML><BODY><B>200 OK</B></BODY></HTML>\r\n"},
        {"throw after sendNow just closes", get,
         [](auto&, ServerReply& r) {
             r.setText(QStringLiteral("{\"result\": true}"));
             r.sendNow();
             throw std::runtime_error("after the reply");
         },
         "HTTP/1.1 200 OK\r\n" + kHead + "Content-Length: 16\r\n" + kTail + "{\"result\": true}"},
        {"std::exception becomes 500 with one line", get,
         [](auto&, ServerReply& r) {
             r.setNoBody();
             throw std::runtime_error("member time\r\nis missing");
         },
         "HTTP/1.1 500 Internal Server Error\r\n" + kHead + "Content-Length: 23\r\n" + kTail +
             "member time  is missing"},
        {"any other throw becomes 500", get, [](auto&, ServerReply&) { throw 42; },
         "HTTP/1.1 500 Internal Server Error\r\n" + kHead + "Content-Length: 17\r\n" + kTail +
             "unknown exception"},
        {"HEAD keeps Content-Length, drops the body", head,
         [](auto&, ServerReply& r) { r.setText(QStringLiteral("abc")); },
         "HTTP/1.1 200 OK\r\n" + kHead + "Content-Length: 3\r\n" + kTail},
        {"HEAD with the default body", head, nullptr, "HTTP/1.1 200 OK\r\n" + kHead + kTail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setAction(c.action);
        EXPECT_EQ(withoutDate(exchange(c.request)), c.expected);
    }
}

TEST_F(HttpServerTest, OtherMethodsAreAnsweredByTheEngine)
{
    for (const char* request :
         {"PUT /HeartBeat HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "OPTIONS * HTTP/1.1\r\n\r\n",
          "DELETE /x HTTP/1.1\r\n\r\n", "BREW /pot HTTP/1.1\r\n\r\n"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(exchange(request), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    }
    EXPECT_EQ(calls(), 0);
}

TEST_F(HttpServerTest, RequestAsTheHandlerSeesIt)
{
    struct Case {
        std::string request;
        QString method, path, query;
        QByteArray body;
    };
    const Case cases[] = {
        {"GET /a%20b/%E5%BC%A0+c?x=1&y=%41 HTTP/1.1\r\n\r\n", u"GET"_s, u"/a b/张+c"_s, u"x=1&y=%41"_s, ""},
        {"get /HeartBeat HTTP/1.0\r\n\r\n", u"GET"_s, u"/HeartBeat"_s, u""_s, ""},
        {"GET /100%zz%4 HTTP/1.1\r\n\r\n", u"GET"_s, u"/100%zz%4"_s, u""_s, ""},
        {"POST http://127.0.0.1:8888/IdentifyCallBack?q HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", u"POST"_s,
         u"/IdentifyCallBack"_s, u"q"_s, "{}"},
        {"POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n world\r\n0\r\n\r\n",
         u"POST"_s, u"/c"_s, u""_s, "hello world"},
        {"POST /u HTTP/1.1\r\nContent-Length: 6\r\n\r\n\xE5\xBC\xA0\x00\xFFz"s, u"POST"_s, u"/u"_s, u""_s,
         QByteArray("\xE5\xBC\xA0\x00\xFFz", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const int before = calls();
        exchange(c.request);
        ASSERT_EQ(calls(), before + 1);
        const ServerRequest r = lastRequest();
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.query, c.query);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.bodyText(), QString::fromUtf8(c.body));
        EXPECT_EQ(r.peerAddress, u"127.0.0.1"_s);
    }
}

TEST_F(HttpServerTest, ParamsComeFromFormBodyThenQuery)
{
    using Pairs = QList<QPair<QString, QString>>;
    struct Case {
        const char* contentType; // nullptr: no header
        std::string body;
        Pairs expected;
        QString firstA; // the first "a" of either source, looked up as "A"
    };
    const Pairs query{{u"c"_s, u"3"_s}, {u"a"_s, u"4"_s}};
    const Case cases[] = {
        {"application/x-www-form-urlencoded",
         "a=1&b=%E5",
         {{u"a"_s, u"1"_s}, {u"b"_s, u"å"_s}, {u"c"_s, u"3"_s}, {u"a"_s, u"4"_s}},
         u"1"_s},
        {"Application/X-WWW-Form-Urlencoded ; charset=UTF-8",
         "a=1",
         {{u"a"_s, u"1"_s}, {u"c"_s, u"3"_s}, {u"a"_s, u"4"_s}},
         u"1"_s},
        {"application/json", "a=1", query, u"4"_s},
        {"text/plain; x=application/x-www-form-urlencoded", "a=1", query, u"4"_s},
        {nullptr, "a=1", query, u"4"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentType ? c.contentType : "(none)");
        std::string request = "POST /p?c=3&a=4 HTTP/1.1\r\n";
        if (c.contentType)
            request += std::string("Content-Type: ") + c.contentType + "\r\n";
        request += "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
        exchange(request);
        const ServerRequest r = lastRequest();
        EXPECT_EQ(r.params, c.expected);
        EXPECT_EQ(r.param(u"A"_s), c.firstA);
    }
}

TEST(HttpDecodeParams, Entries)
{
    using Pairs = QList<QPair<QString, QString>>;
    struct Case {
        QByteArray text;
        Pairs expected;
    };
    const Case cases[] = {
        {"a=1&b=2", {{u"a"_s, u"1"_s}, {u"b"_s, u"2"_s}}},
        {"name=John+Smith&x=a%2Bb", {{u"name"_s, u"John Smith"_s}, {u"x"_s, u"a+b"_s}}},
        {"v=%41%e5%E5", {{u"v"_s, u"Aåå"_s}}}, // one character per escape, no UTF-8 joining
        {"v=%E5%BC%A0", {{u"v"_s, QString(QChar(0xE5)) + QChar(0xBC) + QChar(0xA0)}}},
        {"v=%u5F20%uD83D%uDE00", {{u"v"_s, u"张😀"_s}}},
        {"v=张三", {{u"v"_s, u"张三"_s}}},
        {"v=%&w=%4&x=%zz&y=%u12&z=%u12G4&q=100%",
         {{u"v"_s, u"%"_s},
          {u"w"_s, u"%4"_s},
          {u"x"_s, u"%zz"_s},
          {u"y"_s, u"%u12"_s},
          {u"z"_s, u"%u12G4"_s},
          {u"q"_s, u"100%"_s}}},
        {"url=http://h/p?a=b&c", {{u"url"_s, u"http://h/p?a=b"_s}, {u"c"_s, u""_s}}},
        {"k%3Dv=w", {{u"k"_s, u"v=w"_s}}}, // split at the first "=" after decoding
        {"&&a=&=b&", {{u"a"_s, u""_s}, {u""_s, u"b"_s}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(httpTool::decodeParams(c.text), c.expected);
    }
}

TEST(HttpServerRequest, ParamLookupByName)
{
    ServerRequest r;
    r.params = {{u"deviceKey"_s, u"first"_s}, {u"DEVICEKEY"_s, u"second"_s}, {u"empty"_s, u""_s}};
    EXPECT_EQ(r.param(u"devicekey"_s), u"first"_s);
    EXPECT_EQ(r.param(u"empty"_s), u""_s);
    EXPECT_EQ(r.param(u"missing"_s), u""_s);
    EXPECT_TRUE(r.param(u"missing"_s).isEmpty());
}

TEST_F(HttpServerTest, MalformedRequestsNeverReachTheHandler)
{
    HttpServer::Limits limits;
    limits.idleRead = 300ms;
    limits.headerLimit = 4096;
    limits.bodyLimit = 1024;
    limits.refusedLingerIdle = 300ms; // a chunked body has no length to wait for
    server.setLimits(limits);

    const auto plain = [](const char* status) {
        const std::string reason = std::string(status).substr(4);
        return "HTTP/1.1 " + std::string(status) +
               "\r\nConnection: close\r\nContent-Length: " + std::to_string(reason.size()) + "\r\n\r\n" +
               reason;
    };
    struct Case {
        const char* name;
        std::string request;
        bool closeWrite; // the peer stops sending after the request
        std::string expected;
    };
    const Case cases[] = {
        {"bad request line", "GARBAGE\r\n\r\n", false, plain("400 Bad Request")},
        {"request line without version", "GET /x\r\n\r\n", false, plain("400 Bad Request")},
        {"Content-Length and Transfer-Encoding",
         "POST /x HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         false, plain("400 Bad Request")},
        {"bad chunk size", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
         false, plain("400 Bad Request")},
        {"header over the limit", "GET /x HTTP/1.1\r\nX-Filler: " + std::string(8000, 'a') + "\r\n\r\n",
         false, plain("431 Request Header Fields Too Large")},
        {"Content-Length over the limit",
         "POST /x HTTP/1.1\r\nContent-Length: 2048\r\n\r\n" + std::string(2048, 'b'), false,
         plain("413 Payload Too Large")},
        {"chunks over the limit",
         "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(2048, 'c') +
             "\r\n0\r\n\r\n",
         false, plain("413 Payload Too Large")},
        {"half a request, then silence", "POST /x HTTP/1.1\r\nContent-Le", false, ""},
        {"peer closes mid-body", "POST /x HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789", true, ""},
        {"peer closes mid-header", "GET /x HTTP/1.1\r\nHost: a", true, ""},
        {"peer closes at once", "", true, ""},
    };
    setAction([](auto&, ServerReply& r) { r.setText(QStringLiteral("fine")); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = calls();
        {
            RawClient client;
            ASSERT_TRUE(client.connected());
            client.send(c.request);
            if (c.closeWrite)
                client.shutdownWrite();
            EXPECT_EQ(client.readAll(), c.expected);
        }
        EXPECT_EQ(calls(), before);
        const std::string good = exchange("GET /ok HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(good.starts_with("HTTP/1.1 200 OK\r\n") && good.ends_with("\r\n\r\nfine")) << good;
        EXPECT_EQ(calls(), before + 1);
    }
}

TEST_F(HttpServerTest, ExpectContinueGetsTheGoAhead)
{
    setAction([](const ServerRequest& q, ServerReply& r) { r.setText(q.bodyText()); });
    RawClient client;
    client.send("POST /up HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    ASSERT_EQ(client.read(interim.size()), interim);
    client.send("hello");
    EXPECT_EQ(withoutDate(client.readAll()),
              "HTTP/1.1 200 OK\r\n" + kHead + "Content-Length: 5\r\n" + kTail + "hello");
}

TEST_F(HttpServerTest, ListensOnIpv4AndIpv6)
{
    setAction([](const ServerRequest& q, ServerReply& r) { r.setText(q.peerAddress); });
    EXPECT_TRUE(exchange("GET / HTTP/1.1\r\n\r\n").ends_with("\r\n\r\n127.0.0.1"));
    RawClient v6(true);
    if (!v6.connected())
        GTEST_SKIP() << "no IPv6 loopback here";
    v6.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(v6.readAll().ends_with("\r\n\r\n::1"));
}

TEST_F(HttpServerTest, StartAndStop)
{
    EXPECT_TRUE(server.listening());
    EXPECT_FALSE(server.start(kPort)); // already listening: refused, nothing changes
    EXPECT_TRUE(server.listening());

    {
        HttpServer other([](auto&, auto&) {});
        EXPECT_FALSE(other.start(kPort)); // the port is taken
        EXPECT_FALSE(other.listening());
    }
    EXPECT_TRUE(exchange("GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));

    server.stop();
    EXPECT_FALSE(server.listening());
    EXPECT_FALSE(RawClient().connected());
    server.stop(); // stopping a stopped server is harmless
    EXPECT_FALSE(server.listening());

    ASSERT_TRUE(server.start(kPort)); // and it starts again
    EXPECT_TRUE(server.listening());
    EXPECT_TRUE(exchange("GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST_F(HttpServerTest, StopCutsConnectionsAndWaitsForRunningHandlers)
{
    HttpServer::Limits limits;
    limits.idleRead = std::chrono::hours(1); // only stop can end the silent connection
    server.setLimits(limits);

    // Connected first, so it is accepted before the request below reaches the handler.
    auto silent = std::make_unique<RawClient>();
    ASSERT_TRUE(silent->connected());
    silent->send("POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\n01");

    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> handlerDone{false};
    setAction([&](auto&, ServerReply& r) {
        entered.set_value();
        released.wait();
        r.setText(QStringLiteral("late"));
        handlerDone = true;
    });
    std::thread client([] { exchange("GET /block HTTP/1.1\r\n\r\n"); });
    entered.get_future().wait();

    auto stopped = std::async(std::launch::async, [&] { server.stop(); });
    EXPECT_EQ(silent->readAll(), "");                             // cut by stop, not by the idle limit
    EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout); // the handler is still running
    release.set_value();
    EXPECT_EQ(stopped.wait_for(30s), std::future_status::ready) << "stop waits for the silent peer";
    silent.reset(); // lets a stop that waits for the peer end after all
    stopped.get();
    client.join();
    EXPECT_TRUE(handlerDone);
    EXPECT_FALSE(server.listening());
}

// A connection thread that has ended its connection takes the next one instead of a new
// thread starting; one left waiting does not hold stop().
TEST_F(HttpServerTest, ConnectionThreadsServeOneConnectionAfterAnother)
{
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    setAction([&](const ServerRequest&, ServerReply& r) {
        std::lock_guard lock(mutex);
        threads.push_back(std::this_thread::get_id());
        r.setText(QStringLiteral("ok"));
    });
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(exchange("GET / HTTP/1.1\r\n\r\n").ends_with("\r\n\r\nok"));
        ASSERT_TRUE(server.waitForIdle(5s));
    }
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[1], threads[0]);
    EXPECT_EQ(threads[2], threads[0]);
    EXPECT_NE(threads[0], std::this_thread::get_id());

    const auto start = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_TRUE(server.start(kPort));
    EXPECT_TRUE(exchange("GET / HTTP/1.1\r\n\r\n").ends_with("\r\n\r\nok"));
}

TEST_F(HttpServerTest, ManyConcurrentConnectionsAreAllAnswered)
{
    constexpr int kThreads = 16;
    constexpr int kPerThread = 13;
    constexpr int kTotal = kThreads * kPerThread;

    // Every handler waits until all requests are in, so all connections are open and
    // served at the same time. Each client thread opens its next connection only once
    // its previous request has arrived: a burst of connects beyond the listen queue
    // would only test the kernel's SYN retries.
    std::mutex mutex;
    std::condition_variable changed;
    std::set<QString> arrived;
    setAction([&](const ServerRequest& q, ServerReply& r) {
        std::unique_lock lock(mutex);
        arrived.insert(q.path);
        changed.notify_all();
        changed.wait_for(lock, 30s, [&] { return arrived.size() == kTotal; });
        r.setText(q.path);
    });
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::unique_ptr<RawClient>> clients;
            std::vector<std::string> paths;
            for (int i = 0; i < kPerThread; ++i) {
                paths.push_back("/t" + std::to_string(t) + "-" + std::to_string(i));
                clients.push_back(std::make_unique<RawClient>());
                clients.back()->send("GET " + paths.back() + " HTTP/1.1\r\n\r\n");
                std::unique_lock lock(mutex);
                changed.wait_for(lock, 30s,
                                 [&] { return arrived.contains(QString::fromStdString(paths.back())); });
            }
            for (int i = 0; i < kPerThread; ++i) {
                if (clients[i]->readAll().ends_with("\r\n\r\n" + paths[i]))
                    ++answered;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(answered.load(), kTotal);
    EXPECT_EQ(calls(), kTotal);
}

// A body over the limit is refused at its header; the peer, still sending the rest, sends it
// whole and reads the 413 instead of a reset, because the server takes the rest off its hands
// first. (A peer whose send fails on a reset reports the failure and never reads the 413.)
TEST_F(HttpServerTest, RefusedBodyIsReadBySenderThatKeepsSending)
{
    server.setLimits(HttpServer::Limits{}); // 32 MiB
    const std::string body(33 * 1024 * 1024, 'x');
    RawClient client;
    ASSERT_TRUE(client.connected());
    client.send("POST /IdentifyCallBack HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n");
    EXPECT_TRUE(client.send(body)) << "the connection was reset while the body was still being sent";
    EXPECT_EQ(client.readAll(),
              "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Length: 17\r\n\r\n"
              "Payload Too Large");
    EXPECT_EQ(calls(), 0);
}

// Work handed to afterReply runs once the peer has its whole reply, end of stream included
// (here it holds the connection until the peer confirms), and also after a failure reply.
TEST_F(HttpServerTest, AfterReplyWorkRunsOnceTheReplyIsOut)
{
    std::promise<void> peerHasReply;
    std::shared_future<void> confirmed = peerHasReply.get_future().share();
    std::atomic<int> ran{0};
    setAction([&](const ServerRequest& q, ServerReply& r) {
        r.afterReply([&] {
            if (confirmed.wait_for(10s) == std::future_status::ready)
                ++ran;
        });
        if (q.path == u"/fail")
            throw std::runtime_error("broken");
        r.setText(QStringLiteral("done"));
    });
    {
        RawClient client;
        client.send("GET /ok HTTP/1.1\r\n\r\n");
        EXPECT_EQ(withoutDate(client.readAll()),
                  "HTTP/1.1 200 OK\r\n" + kHead + "Content-Length: 4\r\n" + kTail + "done");
        EXPECT_EQ(ran.load(), 0);
        peerHasReply.set_value();
    }
    ASSERT_TRUE(server.waitForIdle(10s));
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(exchange("GET /fail HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 500 Internal Server Error\r\n"));
    ASSERT_TRUE(server.waitForIdle(10s));
    EXPECT_EQ(ran.load(), 2);
}

// A handler waiting on a silent peer of its own (the receiver's person lookup) does not hold
// stop() for its time limits: the request's Interrupt cuts the wait.
TEST_F(HttpServerTest, StopInterruptsAHandlersOwnRequest)
{
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0}); // never answers
    const auto port = silent.local_endpoint().port();
    std::promise<void> entered;
    std::atomic<bool> interrupted{false};
    setAction([&](const ServerRequest& q, ServerReply&) {
        httpTool::Request lookup =
            httpTool::makeGet(QStringLiteral("/person/find?id=1"), QStringLiteral("127.0.0.1"));
        lookup.port = port;
        entered.set_value();
        interrupted = httpTool::perform(lookup, {}, q.interrupt).interrupted;
    });
    std::thread client([] { exchange("GET /IdentifyCallBack HTTP/1.1\r\n\r\n"); });
    entered.get_future().wait();
    std::this_thread::sleep_for(100ms); // the lookup is waiting for its reply now
    const auto start = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    client.join();
    EXPECT_TRUE(interrupted.load());
}

TEST_F(HttpServerTest, TenMebibyteBodyPasses)
{
    std::string body(10 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('A' + i % 61);
    const QByteArray expected(body.data(), static_cast<qsizetype>(body.size()));
    setAction([&expected](const ServerRequest& q, ServerReply& r) {
        r.setText(q.body == expected ? QStringLiteral("same") : QStringLiteral("different"));
    });
    const std::string reply = exchange("POST /IdentifyCallBack HTTP/1.1\r\nContent-Type: application/json\r\n"
                                       "Content-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(withoutDate(reply), "HTTP/1.1 200 OK\r\n" + kHead + "Content-Length: 4\r\n" + kTail + "same");
}

// Bytes that show where they came from: the body the handler sees is compared with them.
std::string patterned(std::size_t size)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('A' + i % 61);
    return body;
}

std::string postHead(const std::string& path, std::size_t length)
{
    return "POST " + path +
           " HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
}

std::string chunk(const std::string& data)
{
    std::ostringstream size;
    size << std::hex << data.size();
    return size.str() + "\r\n" + data + "\r\n";
}

// The connections waiting in the IPv4 listen queue of `port`, not yet accepted, as the system
// reports them; -1 when it reports no such listener.
int listenQueue(quint16 port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (state != "0A" || std::stoul(local.substr(local.find(':') + 1), nullptr, 16) != port)
            continue;
        return static_cast<int>(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
    }
    return -1;
}

// Until `done` holds, checked every few milliseconds; false after the guard time (a fault: the
// tests wait for states the server reaches at once).
bool eventually(const std::function<bool()>& done)
{
    const auto guard = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > guard)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Handlers of the paths starting "/held" wait until the test lets one go.
class HeldHandlers {
public:
    void operator()(const ServerRequest& q, ServerReply& r)
    {
        if (q.path.startsWith(u"/held")) {
            std::unique_lock lock(m_mutex);
            ++m_entered;
            m_changed.notify_all();
            m_changed.wait_for(lock, 30s, [this] { return m_letGo > 0; });
            --m_letGo;
        }
        const std::string expected = patterned(static_cast<std::size_t>(q.body.size()));
        const bool same = q.body == QByteArray(expected.data(), static_cast<qsizetype>(expected.size()));
        r.setText(q.path + (same ? u" same "_s : u" different "_s) + QString::number(q.body.size()));
    }
    bool waitEntered(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_entered >= count; });
    }
    void letOneGo()
    {
        std::lock_guard lock(m_mutex);
        ++m_letGo;
        m_changed.notify_all();
    }
    void letAllGo()
    {
        std::lock_guard lock(m_mutex);
        m_letGo += 1000;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_entered = 0;
    int m_letGo = 0;
};

// The reply the held handlers give, exact.
std::string heldReply(const std::string& path, std::size_t size)
{
    const std::string text = path + " same " + std::to_string(size);
    return "HTTP/1.1 200 OK\r\n" + kHead + "Content-Length: " + std::to_string(text.size()) + "\r\n" + kTail +
           text;
}

// At the connection limit the server accepts no more: the next peer waits in the listen queue,
// its request unread, until a connection ends; then it is answered as any other.
TEST_F(HttpServerTest, PeerPastTheConnectionLimitWaitsInTheListenQueue)
{
    HttpServer::Limits limits;
    limits.idleRead = 10s;
    limits.connectionLimit = 3;
    server.setLimits(limits);
    HeldHandlers held;
    setAction(std::ref(held));

    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        clients.back()->send("GET /held" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
    }
    ASSERT_TRUE(held.waitEntered(3));
    RawClient next;
    ASSERT_TRUE(next.connected()); // the system completes the handshake; the server has not accepted
    next.send("GET /next HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(eventually([] { return listenQueue(kPort) == 1; }));
    std::this_thread::sleep_for(200ms); // time enough for a server that accepts past the limit
    EXPECT_EQ(listenQueue(kPort), 1);
    EXPECT_EQ(calls(), 3);
    EXPECT_EQ(server.load().connections, 3);

    held.letOneGo(); // one of the three ends
    EXPECT_EQ(withoutDate(next.readAll()), heldReply("/next", 0));
    EXPECT_EQ(listenQueue(kPort), 0);
    EXPECT_EQ(calls(), 4);
    held.letAllGo();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(withoutDate(clients[i]->readAll()), heldReply("/held" + std::to_string(i), 0));
}

// stop() ends a listener waiting at the connection limit, and the peer waiting in its queue
// is let go; the server starts again with its limit as before.
TEST_F(HttpServerTest, StopWhileAtTheConnectionLimit)
{
    HttpServer::Limits limits;
    limits.idleRead = std::chrono::hours(1); // only stop can end the silent connection
    limits.connectionLimit = 1;
    server.setLimits(limits);
    RawClient silent;
    silent.send("POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\n01");
    ASSERT_TRUE(eventually([&] { return server.load().connections == 1; }));
    RawClient waiting;
    waiting.send("GET /waiting HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(eventually([] { return listenQueue(kPort) == 1; }));

    auto stopped = std::async(std::launch::async, [&] { server.stop(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "stop waits for room that never comes";
    EXPECT_EQ(silent.readAll(), "");
    EXPECT_EQ(waiting.readAll(), "");
    EXPECT_EQ(calls(), 0);

    ASSERT_TRUE(server.start(kPort));
    EXPECT_TRUE(exchange("GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));
}

// While large bodies hold the body budget, the next large body waits unread, and a small
// request (a heartbeat, a record) is answered meanwhile; once room frees every body completes,
// as sent.
TEST_F(HttpServerTest, SmallRequestPassesWhileLargeBodiesHoldTheBudget)
{
    constexpr std::size_t kLarge = 768 * 1024;
    HttpServer::Limits limits;
    limits.idleRead = 10s;
    limits.bodyBudget = 1024 * 1024; // room for one large body
    server.setLimits(limits);
    HeldHandlers held;
    setAction(std::ref(held));

    RawClient first;
    first.send(postHead("/held", kLarge) + patterned(kLarge));
    ASSERT_TRUE(held.waitEntered(1));
    EXPECT_EQ(server.load().bodyBytes, kLarge); // what its header announced

    RawClient second;
    second.send(postHead("/second", kLarge) + patterned(kLarge));
    ASSERT_TRUE(eventually([&] { return server.load().waitingForRoom == 1; }));

    // Just under the bound, with its length and in chunks: never held back.
    const std::string small = patterned(HttpServer::kSmallBody - 1);
    EXPECT_EQ(withoutDate(exchange(postHead("/small", small.size()) + small)),
              heldReply("/small", small.size()));
    EXPECT_EQ(withoutDate(exchange("POST /chunked HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                   chunk(small.substr(0, 1000)) + chunk(small.substr(1000)) + "0\r\n\r\n")),
              heldReply("/chunked", small.size()));
    // At the bound it waits as well.
    RawClient third;
    third.send(postHead("/third", HttpServer::kSmallBody) + patterned(HttpServer::kSmallBody));
    ASSERT_TRUE(eventually([&] { return server.load().waitingForRoom == 2; }));
    EXPECT_EQ(calls(), 3);

    held.letOneGo();
    EXPECT_EQ(withoutDate(first.readAll()), heldReply("/held", kLarge));
    EXPECT_EQ(withoutDate(second.readAll()), heldReply("/second", kLarge));
    EXPECT_EQ(withoutDate(third.readAll()), heldReply("/third", HttpServer::kSmallBody));
    ASSERT_TRUE(server.waitForIdle(10s));
    EXPECT_EQ(server.load().bodyBytes, 0u);
}

// A body larger than the whole budget passes once it is alone, and two bodies sent in chunks,
// each holding part of the budget and both needing more, do not wait for each other for ever.
TEST_F(HttpServerTest, BodiesLargerThanTheBudgetStillComplete)
{
    constexpr std::size_t kMiB = 1024 * 1024;
    HttpServer::Limits limits;
    limits.idleRead = 10s;
    limits.bodyBudget = 2 * kMiB;
    server.setLimits(limits);
    HeldHandlers held;
    setAction(std::ref(held));

    const std::string large = patterned(5 * kMiB);
    EXPECT_EQ(withoutDate(exchange(postHead("/alone", large.size()) + large)),
              heldReply("/alone", large.size()));

    const std::string body = patterned(3 * kMiB / 2);
    const std::size_t part = 900 * 1024;
    const std::string head = "POST /chunked HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    RawClient a;
    a.send(head + chunk(body.substr(0, part)));
    ASSERT_TRUE(eventually([&] { return server.load().bodyBytes == kMiB; }));
    RawClient b;
    b.send(head + chunk(body.substr(0, part)));
    ASSERT_TRUE(eventually([&] { return server.load().bodyBytes == 2 * kMiB; })); // the budget is full
    a.send(chunk(body.substr(part)) + "0\r\n\r\n");
    b.send(chunk(body.substr(part)) + "0\r\n\r\n");
    EXPECT_EQ(withoutDate(a.readAll()), heldReply("/chunked", body.size()));
    EXPECT_EQ(withoutDate(b.readAll()), heldReply("/chunked", body.size()));
}

// stop() ends a connection waiting for room in the body budget at once, and the one holding
// the room; nothing reaches the handler.
TEST_F(HttpServerTest, StopWhileABodyWaitsForRoom)
{
    constexpr std::size_t kLarge = 768 * 1024;
    HttpServer::Limits limits;
    limits.idleRead = std::chrono::hours(1);
    limits.bodyBudget = 1024 * 1024;
    server.setLimits(limits);
    RawClient holding; // its body half sent, then silent
    holding.send(postHead("/holding", kLarge) + patterned(kLarge / 2));
    ASSERT_TRUE(eventually([&] { return server.load().bodyBytes == kLarge; }));
    RawClient waiting;
    waiting.send(postHead("/waiting", kLarge) + patterned(kLarge));
    ASSERT_TRUE(eventually([&] { return server.load().waitingForRoom == 1; }));

    auto stopped = std::async(std::launch::async, [&] { server.stop(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "stop waits for room that never comes";
    EXPECT_EQ(holding.readAll(), "");
    EXPECT_EQ(waiting.readAll(), "");
    EXPECT_EQ(calls(), 0);
    EXPECT_EQ(server.load().bodyBytes, 0u);
    EXPECT_EQ(server.load().waitingForRoom, 0);
}

// The request's head has a deadline of its own from the moment the connection is accepted: a
// peer sending a header line now and then, each well within the idle limit, is cut at it
// without a reply, and nothing reaches the handler. A head that is whole in time is not hurried
// along with its body: a body trickled past the head's deadline is read to its end.
TEST_F(HttpServerTest, TrickledHeadIsCutAtItsDeadline)
{
    HttpServer::Limits limits;
    limits.idleRead = std::chrono::hours(1); // only the head's deadline can end these
    limits.headRead = 500ms;
    server.setLimits(limits);
    HeldHandlers handlers;
    setAction(std::ref(handlers));

    RawClient trickling;
    bool cut = !trickling.send("GET /trickled HTTP/1.1\r\n");
    // Far longer than the deadline, in case the server let it through.
    for (int line = 0; line < 200 && !cut; ++line) {
        std::this_thread::sleep_for(50ms);
        cut = !trickling.send("X-Line-" + std::to_string(line) + ": a\r\n");
    }
    EXPECT_TRUE(cut) << "a head trickled for 10 s was never cut";
    EXPECT_EQ(trickling.readAll(), "");
    ASSERT_TRUE(server.waitForIdle(10s));
    EXPECT_EQ(calls(), 0);
    EXPECT_EQ(server.load().evicted, 0u);

    const std::string body = patterned(1000);
    RawClient slowBody;
    slowBody.send(postHead("/slowBody", body.size()));
    for (std::size_t sent = 0; sent < body.size(); sent += 100) {
        std::this_thread::sleep_for(100ms); // 1 s in all: twice the head's deadline
        ASSERT_TRUE(slowBody.send(body.substr(sent, 100)));
    }
    EXPECT_EQ(withoutDate(slowBody.readAll()), heldReply("/slowBody", body.size()));
    EXPECT_EQ(calls(), 1);
}

// A peer past the connection limit takes the place of the connection that has waited longest
// without its request's head, silent or sending it a line at a time; the others keep theirs.
TEST_F(HttpServerTest, AtTheLimitANewPeerTakesThePlaceOfTheOldestWithoutAHead)
{
    HttpServer::Limits limits;
    limits.idleRead = std::chrono::hours(1); // only a newcomer can end these
    limits.headRead = std::chrono::hours(1);
    limits.headGrace = 0ms;
    limits.connectionLimit = 3;
    server.setLimits(limits);
    HeldHandlers handlers;
    setAction(std::ref(handlers));

    // Accepted one after another, so that their order is known; the places are all taken
    // again before each newcomer.
    std::vector<std::unique_ptr<RawClient>> holders;
    const auto hold = [&](const std::string& start, int held) {
        holders.push_back(std::make_unique<RawClient>());
        holders.back()->send(start);
        return eventually([&] { return server.load().withoutHead == held; });
    };
    ASSERT_TRUE(hold("", 1));
    ASSERT_TRUE(hold("POST /partial HTTP/1.1\r\nContent-Le", 2));

    const std::string body = patterned(100);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(hold("", 3));
        const std::string path = "/HeartBeat" + std::to_string(i);
        EXPECT_EQ(withoutDate(exchange(postHead(path, body.size()) + body)), heldReply(path, body.size()));
        EXPECT_EQ(holders[i]->readAll(), ""); // cut, the oldest of those left first
        EXPECT_EQ(server.load().evicted, static_cast<std::uint64_t>(i + 1));
        // The exchange's own connection ends after its reply: until it has, the next holder
        // would find the places taken and make room itself.
        ASSERT_TRUE(eventually([&] { return server.load().connections == 2; }));
    }
    EXPECT_EQ(calls(), 2);
    // The younger ones kept their places and are answered as usual.
    for (std::size_t i = 2; i < holders.size(); ++i) {
        const std::string path = "/younger" + std::to_string(i);
        holders[i]->send(postHead(path, body.size()) + body);
        EXPECT_EQ(withoutDate(holders[i]->readAll()), heldReply(path, body.size()));
    }
    EXPECT_EQ(server.load().evicted, 2u);
}

// A connection whose head has come is never cut to make room, its body still being read or its
// handler running; nor is one still within its grace to send its head. A peer past the limit
// then waits in the listen queue as before, and is answered once a place frees.
TEST_F(HttpServerTest, ConnectionsWithTheirHeadAreNeverCutToMakeRoom)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds grace;
        std::string held;   // what the connection holding the place has sent
        std::string rest;   // what it sends once the newcomer has waited
        std::string path;   // of its request
        std::size_t length; // of its body
    };
    const std::string body = patterned(10);
    const Case cases[] = {
        {"body being read", 0ms, postHead("/body", 10) + body.substr(0, 4), body.substr(4), "/body", 10},
        {"handler running", 0ms, postHead("/held", 10) + body, "", "/held", 10},
        {"head within its grace", std::chrono::hours(1), "GET /late HTTP/1.1\r\n", "\r\n", "/late", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer::Limits limits;
        limits.idleRead = std::chrono::hours(1);
        limits.headRead = std::chrono::hours(1);
        limits.headGrace = c.grace;
        limits.connectionLimit = 1;
        server.setLimits(limits);
        HeldHandlers handlers;
        setAction(std::ref(handlers));
        const int before = calls();

        RawClient holding;
        holding.send(c.held);
        if (c.path == "/held")
            ASSERT_TRUE(handlers.waitEntered(1));
        else
            ASSERT_TRUE(eventually([&] { return server.load().connections == 1; }));
        RawClient next;
        next.send("GET /next HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(eventually([] { return listenQueue(kPort) == 1; }));
        std::this_thread::sleep_for(200ms); // time enough for a server that cuts it
        EXPECT_EQ(listenQueue(kPort), 1);
        EXPECT_EQ(server.load().connections, 1);
        EXPECT_EQ(server.load().evicted, 0u);

        holding.send(c.rest);
        handlers.letAllGo();
        EXPECT_EQ(withoutDate(holding.readAll()), heldReply(c.path, c.length));
        EXPECT_EQ(withoutDate(next.readAll()), heldReply("/next", 0));
        EXPECT_EQ(calls(), before + 2);
        ASSERT_TRUE(server.waitForIdle(10s));
    }
}

} // namespace
