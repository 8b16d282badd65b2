// Throughput of the callback receiver as the window runs it, against a bare server.
//
// The real window (offscreen) starts its receiver on 8888 with its own button; its handler logs
// every record, decodes photos and posts them to the window. Beside it a bare
// thread-per-connection Beast server on 127.0.0.1:18888 reads each request and answers with
// fixed bytes, nothing else; the engine with a handler that only answers runs on 18889. All get
// the same requests, one per connection, from 1, 8 and 64 concurrent clients: heartbeats and
// 140 KB recognition records (a ~100 KiB JPEG in Base64, from another terminal's address, so no
// person lookup). While the window's receiver is under load, a 10 ms timer on the window thread
// measures how late the event loop runs.
//
// Usage: callback_bench [seconds per run, default 2] [one run only, e.g. heartbeat8]

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "faceTool/TForm1.h"
#include "faceTool/dialogs.h"
#include "httpTool/server.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned short kReceiverPort = 8888;
constexpr unsigned short kBarePort = 18888;
constexpr unsigned short kEnginePort = 18889;
constexpr double kTarget = 0.7;       // window heartbeats at 8 clients, share of the bare server
constexpr double kDelayTarget = 100;  // ms, 99th percentile of the event loop's lateness
constexpr int kRounds = 2;

class QuietDialogs : public faceTool::Dialogs {
public:
    void info(const QString&) override {}
    bool confirm(const QString&, const QString&, Icon) override { return true; }
    QString openFile(const QString&) override { return {}; }
    void error(const QString&) override {}
};

// Thread per connection, nothing but reading the request and answering it.
class BareServer {
public:
    BareServer() : m_acceptor(m_io)
    {
        const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), kBarePort);
        m_acceptor.open(ep.protocol());
        m_acceptor.set_option(tcp::acceptor::reuse_address(true));
        m_acceptor.bind(ep);
        m_acceptor.listen(15);
        m_thread = std::thread([this] { acceptLoop(); });
    }
    ~BareServer()
    {
        m_stop = true;
        boost::system::error_code ec;
        tcp::socket wake(m_io);
        wake.connect(m_acceptor.local_endpoint(), ec);
        m_thread.join();
        for (auto& c : m_connections)
            c.thread.join();
    }

private:
    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void acceptLoop()
    {
        while (!m_stop) {
            tcp::socket socket(m_io);
            boost::system::error_code ec;
            m_acceptor.accept(socket, ec);
            if (ec || m_stop)
                continue;
            // Finished threads are joined as new ones start (detached threads are not safe here).
            for (auto it = m_connections.begin(); it != m_connections.end();) {
                if (it->done) {
                    it->thread.join();
                    it = m_connections.erase(it);
                } else {
                    ++it;
                }
            }
            auto& c = m_connections.emplace_back();
            c.thread = std::thread([&c, s = std::move(socket)]() mutable {
                serve(s);
                c.done = true;
            });
        }
    }

    static void serve(tcp::socket& socket)
    {
        static const std::string reply =
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded; "
            "charset=UTF-8\r\n\r\n<HTML><BODY><B>200 OK</B></BODY></HTML>\r\n";
        boost::system::error_code ec;
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        parser.body_limit(32 * 1024 * 1024);
        http::read(socket, buffer, parser, ec);
        if (!ec)
            asio::write(socket, asio::buffer(reply), ec);
        socket.shutdown(tcp::socket::shutdown_send, ec);
        socket.close(ec);
    }

    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::list<Connection> m_connections;
};

bool exchangeOnce(unsigned short port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    std::size_t sent = 0;
    while (ok && sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        ok = n > 0;
        sent += ok ? std::size_t(n) : 0;
    }
    std::size_t received = 0;
    char buffer[16384];
    for (ssize_t n; ok && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        received += std::size_t(n);
    ::close(fd);
    return ok && received > 0;
}

struct Load {
    std::atomic<bool> stop{false};
    std::atomic<long> done{0};
    std::atomic<long> failed{0};
    std::vector<std::thread> clients;

    void start(int count, unsigned short port, const std::string& request)
    {
        for (int i = 0; i < count; ++i) {
            clients.emplace_back([this, port, &request] {
                // The clients stand in for terminals on other machines: they yield the CPU to
                // the servers and the window, so the figures are the servers' and not the
                // scheduler's.
                ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 10);
                while (!stop.load()) {
                    if (exchangeOnce(port, request))
                        ++done;
                    else
                        ++failed;
                }
            });
        }
    }
    void finish()
    {
        stop = true;
        for (auto& t : clients)
            t.join();
    }
};

std::string post(const std::string& target, const std::string& body)
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string recognitionBody()
{
    std::string photo;
    for (int side = 160; photo.size() < 136 * 1024; side += 8) {
        QImage image(side, side, QImage::Format_RGB32);
        std::mt19937 random(11);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                image.setPixel(x, y, random() & 0xFFFFFF);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 95);
        photo = buffer.data().toBase64().toStdString();
    }
    return R"({"time":1700000000123,"personId":"P-1","deviceKey":"DK1","ip":"10.0.0.99","path":"/sdcard/1.jpg",)"
           R"("idcardNum":"","model":0,"aliveType":1,"identifyType":"1","base64":")" +
           photo + "\"}";
}

double percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, std::size_t(p * double(samples.size())))];
}

struct Result {
    double perSecond = 0;
    long failed = 0;
    double delayP99 = 0;
    double delayMax = 0;
};

// The window's server: the event loop runs while the clients work, timed by a 10 ms timer.
Result runWindow(faceTool::TForm1& form, int clients, const std::string& request, double seconds)
{
    form.ui.ClearMsg->click();
    std::vector<double> lateness;
    QElapsedTimer since;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        lateness.push_back(std::max(0.0, double(since.nsecsElapsed()) / 1e6 - 10.0));
        since.restart();
    });
    Load load;
    const auto begin = Clock::now();
    load.start(clients, kReceiverPort, request);
    since.start();
    tick.start();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    tick.stop();
    const long done = load.done.load();
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    load.finish();
    QApplication::processEvents(); // the last queued entries
    return {double(done) / elapsed, load.failed.load(), percentile(lateness, 0.99), percentile(lateness, 1.0)};
}

Result runPlain(unsigned short port, int clients, const std::string& request, double seconds)
{
    Load load;
    const auto begin = Clock::now();
    load.start(clients, port, request);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long done = load.done.load();
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    load.finish();
    return {double(done) / elapsed, load.failed.load(), 0, 0};
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const std::string only = argc > 2 ? argv[2] : ""; // one run, e.g. "heartbeat8"

    faceTool::TForm1 form(std::make_unique<QuietDialogs>());
    form.ui.ip->setText(QStringLiteral("127.0.0.250")); // records come from another address: no lookup
    form.show();
    form.ui.openCallbackListen->click();
    BareServer bare;
    // The engine alone, with a handler that only answers: what the window's handler adds is the
    // difference between this column and the window's.
    httpTool::HttpServer engine([](const httpTool::ServerRequest&, httpTool::ServerReply&) {});
    engine.start(kEnginePort);

    const std::string heartBeat =
        post("/HeartBeat?deviceKey=DK1&time=1700000000456&ip=10.0.0.5&personCount=3&faceCount=4&version=1.2",
             R"({"time":1700000000123})");
    const std::string recognition = post("/IdentifyCallBack", recognitionBody());
    std::printf("callback receiver, one request per connection, %.1f s per run, best of %d rounds\n", seconds, kRounds);
    std::printf("recognition request: %zu bytes\n\n", recognition.size());
    std::printf("%-12s %7s %10s %10s %10s %7s %12s %12s\n", "request", "clients", "window/s", "engine/s", "bare/s",
                "ratio", "loop p99 ms", "loop max ms");

    double heartBeatRatioAt8 = 0;
    double worstP99 = 0;
    for (const auto& [name, request] : {std::pair<const char*, const std::string&>{"heartbeat", heartBeat},
                                        std::pair<const char*, const std::string&>{"recognition", recognition}}) {
        for (int clients : {1, 8, 64}) {
            if (!only.empty() && only != name + std::to_string(clients))
                continue;
            runWindow(form, clients, request, 0.3); // warm-up
            // Alternating rounds; the best of each column is the least disturbed by the machine
            // (the event loop's lateness is the worst seen).
            Result window, alone, plain;
            for (int round = 0; round < kRounds; ++round) {
                const Result w = runWindow(form, clients, request, seconds);
                window.perSecond = std::max(window.perSecond, w.perSecond);
                window.failed += w.failed;
                window.delayP99 = std::max(window.delayP99, w.delayP99);
                window.delayMax = std::max(window.delayMax, w.delayMax);
                const Result e = runPlain(kEnginePort, clients, request, seconds);
                alone.perSecond = std::max(alone.perSecond, e.perSecond);
                alone.failed += e.failed;
                const Result b = runPlain(kBarePort, clients, request, seconds);
                plain.perSecond = std::max(plain.perSecond, b.perSecond);
                plain.failed += b.failed;
            }
            const double ratio = plain.perSecond > 0 ? window.perSecond / plain.perSecond : 0;
            std::printf("%-12s %7d %10.0f %10.0f %10.0f %7.2f %12.1f %12.1f", name, clients, window.perSecond,
                        alone.perSecond, plain.perSecond, ratio, window.delayP99, window.delayMax);
            if (window.failed + alone.failed + plain.failed)
                std::printf("  failed: window %ld, engine %ld, bare %ld", window.failed, alone.failed, plain.failed);
            std::printf("\n");
            std::fflush(stdout);
            if (clients == 8 && std::string(name) == "heartbeat")
                heartBeatRatioAt8 = ratio;
            worstP99 = std::max(worstP99, window.delayP99);
        }
    }
    form.ui.closeCallbackListen->click();
    std::printf("\nheartbeats at 8 clients: %.2f of the bare server (target >= %.1f) %s\n", heartBeatRatioAt8, kTarget,
                heartBeatRatioAt8 >= kTarget ? "OK" : "MISSED");
    std::printf("event loop lateness, worst 99th percentile: %.1f ms (target < %.0f ms) %s\n", worstP99, kDelayTarget,
                worstP99 < kDelayTarget ? "OK" : "MISSED");
    form.close();
    return 0;
}
