// The window's callback receiver (8888) against a bare server, in one run.
//
// The real window starts its receiver with its own button and runs it as it always does: every
// request logged (view and journal), the labels set, the newest photo decoded. Beside it, on
// 127.0.0.1:18888, a bare thread-per-connection Beast server reads each whole request and
// answers fixed bytes, nothing else. Both get the same requests, one per connection, from 1, 8
// and 64 concurrent clients, alternating in rounds: heartbeats with a JSON body, and recognition
// records carrying a ~100 KiB camera-like JPEG from another terminal's address (no person
// lookup). Meanwhile a 10 ms timer on the window thread measures how late the event loop runs.
//
//   callback_bench [--seconds S] [--rounds N] [--only heartbeat8]   throughput, latency, lateness
//   callback_bench --memory N                                       resident memory over N heartbeats
//   callback_bench --serve S                                        the window's receiver for S
//                                                                   seconds, for an outside load
//   callback_bench --flood S                                        64 clients send recognitions
//                                                                   for S seconds: resident memory
//                                                                   and the history's rows, dropped
//   callback_bench --large N                                        64 senders each post N 30 MiB
//                                                                   recognitions while a heartbeat
//                                                                   goes every 100 ms: resident
//                                                                   memory, the heartbeats' wait
//   --history on|off (any of the above)   the page "通讯记录" shown (default), or the history not
//                                         fed at all (the receiver as it was before the history)
//
// Run it under xvfb-run so that the window is shown as an operator sees it. Its session folder
// goes to a temporary data folder, removed at the end.

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <pthread.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/windowBench.h"
#include "bench/windowLateness.h"
#include "callbackTool/callbackReceiver.h"
#include "faceTool/TForm1.h"
#include "faceTool/dialogs.h"
#include "faceTool/messageLog.h"
#include "historyTool/historyModel.h"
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

// The targets the figures are held to.
constexpr double kRecognitionShare = 0.5;    // of the bare server's rate, at 1 and 8 clients
constexpr double kHeartbeatShare = 0.8;      // at 1 and 8 clients
constexpr double kHeartbeatShare64 = 0.7;    // at 64 clients
constexpr double kLatencyFactor64 = 3.0;     // p99 at 64 clients, at most this times the bare server's
constexpr double kLatenessTarget = 50.0;     // ms, p99 of the window's lateness, 64-client recognitions
constexpr double kMemoryTarget = 250.0;      // MB resident after the heartbeats
constexpr double kFlatness = 0.10;           // growth from the 200,000th to the last heartbeat
constexpr double kFloodMemoryTarget = 400.0; // MB resident under a recognition flood, history page shown
constexpr int kLargeSenders = 64;
constexpr std::size_t kLargeBody = 30 * 1024 * 1024;
constexpr double kLargeMemoryTarget = 600.0;  // MB resident while 64 senders post 30 MiB bodies
constexpr double kLargeHeartbeatTarget = 2.0; // s, longest wait for a heartbeat's reply meanwhile
constexpr double kLargeGiveUp = 3000.0;       // MB: past it the run ends, the target long missed

// The bare design: thread per connection, read the whole request, answer fixed bytes, close.
class BareServer {
public:
    BareServer() : m_acceptor(m_io, {asio::ip::make_address("127.0.0.1"), kBarePort})
    {
        pthread_attr_init(&m_detached);
        pthread_attr_setdetachstate(&m_detached, PTHREAD_CREATE_DETACHED);
        m_thread = std::thread([this] { acceptLoop(); });
    }
    ~BareServer()
    {
        m_stop = true;
        boost::system::error_code ec;
        tcp::socket wake(m_io);
        wake.connect(m_acceptor.local_endpoint(), ec);
        m_thread.join();
        while (m_running.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    struct Session {
        BareServer* server;
        tcp::socket socket;
    };

    void acceptLoop()
    {
        while (!m_stop) {
            tcp::socket socket(m_io);
            boost::system::error_code ec;
            m_acceptor.accept(socket, ec);
            if (ec || m_stop)
                continue;
            auto* session = new Session{this, std::move(socket)};
            ++m_running;
            pthread_t thread;
            if (pthread_create(&thread, &m_detached, &BareServer::run, session) != 0) {
                --m_running;
                delete session;
            }
        }
    }

    static void* run(void* argument)
    {
        std::unique_ptr<Session> session(static_cast<Session*>(argument));
        static const std::string reply =
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\n"
            "Content-Length: 27\r\n\r\n{\"success\":true,\"result\":1}";
        boost::system::error_code ec;
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        parser.body_limit(32 * 1024 * 1024);
        http::read(session->socket, buffer, parser, ec);
        if (!ec)
            asio::write(session->socket, asio::buffer(reply), ec);
        session->socket.shutdown(tcp::socket::shutdown_send, ec);
        session->socket.close(ec);
        --session->server->m_running;
        return nullptr;
    }

    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    pthread_attr_t m_detached;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_running{0};
};

// One request over one connection: true when a reply came. Its time goes to `micros`.
// A loopback connection to `port` with the whole of `request` sent; -1 when either failed (the
// socket closed). A reply waited for longer than `silence` seconds (0: no limit) ends the read.
int sendWhole(unsigned short port, const std::string& request, long silence = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (silence > 0) {
        const timeval guard{silence, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    }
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
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool exchangeOnce(unsigned short port, const std::string& request, double& micros)
{
    const auto start = Clock::now();
    const int fd = sendWhole(port, request);
    std::size_t received = 0;
    char buffer[16384];
    for (ssize_t n; fd >= 0 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        received += std::size_t(n);
    if (fd >= 0)
        ::close(fd);
    micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return received > 0;
}

struct Load {
    bool keepLatencies = true; // off where the benchmark's own memory must not grow
    std::atomic<bool> stop{false};
    std::atomic<long> done{0};
    std::atomic<long> failed{0};
    std::mutex mutex;
    std::vector<double> latencies; // microseconds
    std::vector<std::thread> clients;

    void start(int count, unsigned short port, const std::string& request)
    {
        for (int i = 0; i < count; ++i) {
            clients.emplace_back([this, port, &request] {
                // The clients stand in for terminals on other machines: they yield the CPU to
                // the servers and the window, so the figures are the servers' and not the
                // scheduler's.
                ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 10);
                std::vector<double> mine;
                while (!stop.load()) {
                    double micros = 0;
                    if (exchangeOnce(port, request, micros)) {
                        ++done;
                        if (keepLatencies)
                            mine.push_back(micros);
                    } else {
                        ++failed;
                    }
                }
                std::lock_guard lock(mutex);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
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
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A photo as a camera takes it: a lit background, a face-like shape with shading, edges, and
// sensor noise; compressed until it is about 100 KiB (random pixels would not be a photo).
QByteArray cameraLikeJpeg()
{
    QImage image(640, 480, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient wall(0, 0, 640, 480);
    wall.setColorAt(0, QColor(196, 188, 170));
    wall.setColorAt(1, QColor(120, 126, 140));
    painter.fillRect(image.rect(), wall);
    painter.fillRect(QRect(0, 380, 640, 100), QColor(70, 62, 58)); // a counter
    painter.setPen(QPen(QColor(40, 40, 48), 6));
    painter.drawLine(40, 0, 40, 380); // a door frame
    QRadialGradient skin(QPointF(320, 210), 130, QPointF(290, 170));
    skin.setColorAt(0, QColor(236, 200, 176));
    skin.setColorAt(1, QColor(150, 108, 90));
    painter.setPen(Qt::NoPen);
    painter.setBrush(skin);
    painter.drawEllipse(QPointF(320, 220), 105, 140);
    painter.setBrush(QColor(30, 24, 22));
    painter.drawEllipse(QPointF(285, 195), 14, 8);
    painter.drawEllipse(QPointF(355, 195), 14, 8);
    painter.drawChord(QRectF(215, 60, 210, 120), 0, 180 * 16); // hair
    painter.setBrush(QColor(150, 70, 70));
    painter.drawEllipse(QPointF(320, 290), 30, 10);
    painter.setBrush(QColor(40, 60, 110));
    painter.drawRect(QRect(200, 360, 240, 120)); // shoulders
    painter.end();
    std::mt19937 random(2024);
    std::normal_distribution<double> noise(0.0, 10.0);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const auto grain = [&](int c) { return std::clamp(int(c + noise(random)), 0, 255); };
            line[x] = qRgb(grain(qRed(line[x])), grain(qGreen(line[x])), grain(qBlue(line[x])));
        }
    }
    // The highest quality that stays within about 100 KiB.
    QByteArray best;
    for (int quality = 98; quality >= 40; quality -= 2) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", quality);
        best = buffer.data();
        if (best.size() <= 104 * 1024)
            break;
    }
    return best;
}

std::string recognitionRequest(const QByteArray& jpeg)
{
    const std::string body =
        R"({"time":1700000000123,"personId":"P-1","deviceKey":"DK1","ip":"10.0.0.99",)"
        R"("path":"/sdcard/1.jpg","idcardNum":"","model":0,"aliveType":1,"identifyType":"1",)"
        R"("base64":")" +
        jpeg.toBase64().toStdString() + "\"}";
    return post("/IdentifyCallBack", body);
}

const std::string kHeartbeat = post(
    "/HeartBeat?deviceKey=DK1&time=1700000000456&ip=10.0.0.5&personCount=3&faceCount=4&version=1.2",
    R"({"deviceKey":"DK1","time":1700000000456,"ip":"10.0.0.5","personCount":3,"faceCount":4,"version":"1.2"})");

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
    double p99 = 0;           // ms
    double lateness = 0;      // ms, p99 of the window's 10 ms timer
    double windowBusy = 0;    // share of one core the window thread used
    double cpuPerRequest = 0; // microseconds of the whole process's CPU per request
};

double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs `clients` for `seconds` while the window's event loop turns, timed by a 10 ms timer.
Result run(unsigned short port, int clients, const std::string& request, double seconds)
{
    bench::WindowLateness lateness;
    Load load;
    const auto begin = Clock::now();
    const double busyBefore = threadSeconds();
    const double cpuBefore = processSeconds();
    load.start(clients, port, request);
    lateness.start();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    lateness.stop();
    const long done = load.done.load();
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    const double busy = (threadSeconds() - busyBefore) / elapsed;
    const double cpu = (processSeconds() - cpuBefore) / double(std::max(1L, done)) * 1e6;
    load.finish();
    QApplication::processEvents();
    return {double(done) / elapsed,
            load.failed.load(),
            percentile(load.latencies, 0.99) / 1000.0,
            lateness.percentile(0.99),
            busy,
            cpu};
}

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

int throughput(faceTool::TForm1& form, double seconds, int rounds, const std::string& only)
{
    const QByteArray jpeg = cameraLikeJpeg();
    const std::string recognition = recognitionRequest(jpeg);
    BareServer bare;
    // The window's server engine with a handler that only answers: what the window's handling
    // adds is the difference between this column and the window's.
    httpTool::HttpServer engine([](const httpTool::ServerRequest&, httpTool::ServerReply& reply) {
        reply.setText(QStringLiteral(R"({"success":true,"result":1})"));
    });
    engine.start(kEnginePort, QStringLiteral("127.0.0.1"));
    std::printf(
        "callback receiver vs bare server, one request per connection, %.1f s per run, best of %d rounds\n",
        seconds, rounds);
    std::printf("recognition: %lld-byte JPEG, %zu-byte request; heartbeat: %zu-byte request\n\n",
                static_cast<long long>(jpeg.size()), recognition.size(), kHeartbeat.size());
    std::printf("%-12s %7s %9s %9s %9s %6s %9s %9s %6s %11s %6s\n", "request", "clients", "window/s",
                "engine/s", "bare/s", "share", "p99 ms", "bare p99", "x", "late p99 ms", "busy");

    bool allMet = true;
    for (const auto& [name, request] :
         {std::pair<std::string, const std::string&>{"heartbeat", kHeartbeat},
          std::pair<std::string, const std::string&>{"recognition", recognition}}) {
        for (int clients : {1, 8, 64}) {
            if (!only.empty() && only != name + std::to_string(clients))
                continue;
            run(kReceiverPort, clients, request, 0.3); // warm-up
            Result window, alone, plain;
            window.p99 = plain.p99 = 1e9;
            for (int round = 0; round < rounds; ++round) {
                form.logArea().ui.ClearMsg->click();
                const Result w = run(kReceiverPort, clients, request, seconds);
                const Result e = run(kEnginePort, clients, request, seconds);
                alone.perSecond = std::max(alone.perSecond, e.perSecond);
                alone.cpuPerRequest = e.cpuPerRequest;
                const Result b = run(kBarePort, clients, request, seconds);
                // The best of each column is the least disturbed by the machine; the window's
                // lateness is the worst seen.
                window.perSecond = std::max(window.perSecond, w.perSecond);
                window.p99 = std::min(window.p99, w.p99);
                window.failed += w.failed;
                window.lateness = std::max(window.lateness, w.lateness);
                window.windowBusy = std::max(window.windowBusy, w.windowBusy);
                window.cpuPerRequest = w.cpuPerRequest;
                plain.perSecond = std::max(plain.perSecond, b.perSecond);
                plain.p99 = std::min(plain.p99, b.p99);
                plain.cpuPerRequest = b.cpuPerRequest;
                plain.failed += b.failed;
            }
            const double share = plain.perSecond > 0 ? window.perSecond / plain.perSecond : 0;
            const double factor = plain.p99 > 0 ? window.p99 / plain.p99 : 0;
            std::printf("%-12s %7d %9.0f %9.0f %9.0f %6.2f %9.1f %9.1f %6.2f %11.1f", name.c_str(), clients,
                        window.perSecond, alone.perSecond, plain.perSecond, share, window.p99, plain.p99,
                        factor, window.lateness);
            std::printf(" %5.0f%%", window.windowBusy * 100);
            if (qEnvironmentVariableIsSet("BENCH_CPU"))
                std::printf("  cpu us/req: window %.0f engine %.0f bare %.0f", window.cpuPerRequest,
                            alone.cpuPerRequest, plain.cpuPerRequest);
            if (window.failed + plain.failed)
                std::printf("  failed: window %ld, bare %ld", window.failed, plain.failed);
            const bool heartbeat = name == "heartbeat";
            std::string targets;
            bool met = true;
            if (clients <= 8) {
                const double want = heartbeat ? kHeartbeatShare : kRecognitionShare;
                targets += "share >= " + std::to_string(want).substr(0, 3);
                met = met && share >= want;
            } else {
                if (heartbeat) {
                    targets += "share >= " + std::to_string(kHeartbeatShare64).substr(0, 3) + ", ";
                    met = met && share >= kHeartbeatShare64;
                }
                targets += "p99 x <= " + std::to_string(kLatencyFactor64).substr(0, 3);
                met = met && factor <= kLatencyFactor64;
                if (!heartbeat) {
                    targets += ", late < " + std::to_string(int(kLatenessTarget)) + " ms";
                    met = met && window.lateness < kLatenessTarget;
                }
            }
            std::printf("  [%s: %s]\n", targets.c_str(), verdict(met));
            std::fflush(stdout);
            allMet = allMet && met;
        }
    }
    std::printf("\nall targets %s\n", allMet ? "met" : "NOT met");
    return 0;
}

// Heartbeats as fast as 8 clients send them, resident memory read as they go.
int memory(long total)
{
    std::printf("resident memory while %ld heartbeats are received and logged (8 clients)\n", total);
    std::printf("%10s %10s\n", "heartbeats", "RSS MB");
    Load load;
    load.keepLatencies = false;
    const long step = std::max(1L, total / 10);
    long next = step;
    double at200k = 0;
    double last = 0;
    std::atomic<long>& done = load.done;
    load.start(8, kReceiverPort, kHeartbeat);
    while (done.load() < total) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (done.load() >= next) {
            QApplication::processEvents();
            last = bench::residentMegabytes();
            std::printf("%10ld %10.1f\n", done.load(), last);
            std::fflush(stdout);
            if (at200k == 0 && done.load() >= 200000)
                at200k = last;
            next += step;
        }
    }
    load.finish();
    QApplication::processEvents();
    last = bench::residentMegabytes();
    std::printf("%10ld %10.1f  (failed %ld)\n", done.load(), last, load.failed.load());
    std::printf("\nafter %ld heartbeats: %.1f MB (target < %.0f MB): %s\n", done.load(), last, kMemoryTarget,
                verdict(last < kMemoryTarget));
    if (at200k > 0) {
        const double growth = (last - at200k) / at200k;
        std::printf("from the 200,000th: %+.1f%% (target within %.0f%%): %s\n", growth * 100, kFlatness * 100,
                    verdict(std::abs(growth) <= kFlatness));
    }
    return 0;
}

// 64 clients send recognitions with their photos for `seconds`, the history page shown: the
// resident memory stays under its bound whatever the history holds or drops.
int flood(faceTool::TForm1& form, double seconds)
{
    const std::string recognition = recognitionRequest(cameraLikeJpeg());
    std::printf("64 clients send %zu-byte recognitions for %.0f s\n", recognition.size(), seconds);
    std::printf("%8s %10s %10s %10s %10s\n", "seconds", "requests", "RSS MB", "rows", "dropped");
    Load load;
    load.keepLatencies = false;
    load.start(64, kReceiverPort, recognition);
    QElapsedTimer clock;
    clock.start();
    double peak = 0;
    double nextReport = 1.0;
    while (clock.elapsed() < seconds * 1000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        const double now = clock.elapsed() / 1000.0;
        peak = std::max(peak, bench::residentMegabytes());
        if (now >= nextReport) {
            std::printf("%8.0f %10ld %10.1f %10d %10llu\n", now, load.done.load(), bench::residentMegabytes(),
                        form.history().rowCount(), static_cast<unsigned long long>(form.history().dropped()));
            std::fflush(stdout);
            nextReport += std::max(1.0, seconds / 10);
        }
    }
    load.finish();
    QApplication::processEvents();
    form.history().flush();
    peak = std::max(peak, bench::residentMegabytes());
    std::printf("%ld recognitions (failed %ld), %d rows kept, %llu dropped\n", load.done.load(),
                load.failed.load(), form.history().rowCount(),
                static_cast<unsigned long long>(form.history().dropped()));
    std::printf("peak resident memory %.1f MB (target < %.0f MB): %s\n", peak, kFloodMemoryTarget,
                verdict(peak < kFloodMemoryTarget));
    return 0;
}

// One request over one connection, sent whole before the reply is read: the reply's status line,
// or "" when none came (within two minutes of silence).
std::string statusOf(unsigned short port, const std::string& request)
{
    const int fd = sendWhole(port, request, 120);
    std::string reply;
    char buffer[16384];
    for (ssize_t n; fd >= 0 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, std::size_t(n));
    if (fd >= 0)
        ::close(fd);
    return reply.substr(0, reply.find("\r\n"));
}

// A recognition of about kLargeBody bytes: the camera-like photo, padded to size after its end
// (as a decoder reads it, still the same photo).
std::string largeRecognition()
{
    QByteArray photo = cameraLikeJpeg();
    photo.append(QByteArray(qsizetype(kLargeBody / 4 * 3) - photo.size() - 1024, '\0'));
    return recognitionRequest(photo);
}

// kLargeSenders senders each post `rounds` large recognitions to the receiver, at once, while
// one more sends a heartbeat to the same receiver every 100 ms; the window runs meanwhile.
int largeBodies(faceTool::TForm1& form, int rounds)
{
    const std::string request = largeRecognition();
    std::printf("%d senders each post %d recognitions of %zu bytes; a heartbeat every 100 ms\n",
                kLargeSenders, rounds, request.size());
    std::printf("%8s %10s %10s %12s %10s %12s\n", "seconds", "answered", "RSS MB", "connections", "held MB",
                "waiting");
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::atomic<int> sendersLeft{kLargeSenders};
    std::vector<std::thread> senders;
    for (int i = 0; i < kLargeSenders; ++i) {
        senders.emplace_back([&] {
            ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 10); // as terminals elsewhere
            for (int round = 0; round < rounds; ++round) {
                if (statusOf(kReceiverPort, request) == "HTTP/1.1 200 OK")
                    ++answered;
                else
                    ++failed;
            }
            --sendersLeft;
        });
    }
    std::mutex mutex;
    std::vector<double> waits; // seconds per heartbeat
    int heartbeatsFailed = 0;
    std::thread heartbeats([&] {
        while (sendersLeft.load() > 0) {
            const auto start = Clock::now();
            const bool ok = statusOf(kReceiverPort, kHeartbeat) == "HTTP/1.1 200 OK";
            std::lock_guard lock(mutex);
            waits.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            heartbeatsFailed += ok ? 0 : 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    QElapsedTimer clock;
    clock.start();
    double peak = 0;
    double nextReport = 1.0;
    while (sendersLeft.load() > 0) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        const double rss = bench::residentMegabytes();
        peak = std::max(peak, rss);
        if (peak > kLargeGiveUp) {
            std::printf("resident memory passed %.0f MB: the run ends here\n", kLargeGiveUp);
            std::printf("peak resident memory > %.0f MB (target < %.0f MB): MISSED\n", kLargeGiveUp,
                        kLargeMemoryTarget);
            std::fflush(stdout);
            std::_Exit(1);
        }
        const double now = clock.elapsed() / 1000.0;
        if (now >= nextReport) {
            const httpTool::HttpServer::Load load = form.callbackReceiver().server().load();
            std::printf("%8.0f %10d %10.1f %12d %10.1f %12d\n", now, answered.load(), rss, load.connections,
                        double(load.bodyBytes) / 1048576.0, load.waitingForRoom);
            std::fflush(stdout);
            nextReport += 1.0;
        }
    }
    for (auto& sender : senders)
        sender.join();
    heartbeats.join();
    QApplication::processEvents();
    const double seconds = clock.elapsed() / 1000.0;
    std::printf("%d of %d bodies answered 200 in %.1f s (%d failed)\n", answered.load(),
                kLargeSenders * rounds, seconds, failed.load());
    std::printf("%zu heartbeats, %d failed, longest wait %.3f s, p99 %.3f s (target < %.1f s): %s\n",
                waits.size(), heartbeatsFailed,
                waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end()), percentile(waits, 0.99),
                kLargeHeartbeatTarget,
                verdict(heartbeatsFailed == 0 && !waits.empty() &&
                        *std::max_element(waits.begin(), waits.end()) < kLargeHeartbeatTarget));
    std::printf("peak resident memory %.1f MB (target < %.0f MB): %s\n", peak, kLargeMemoryTarget,
                verdict(peak < kLargeMemoryTarget));
    std::printf("every body answered: %s\n", verdict(answered.load() == kLargeSenders * rounds));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir data; // the window's session folder, not the user's
    bench::prepareWindow(data);
    QApplication app(argc, argv);
    double seconds = 2.0;
    int rounds = 3;
    std::string only;
    long heartbeats = 0;
    double serve = 0;
    double floodSeconds = 0;
    int largeRounds = 0;
    bool history = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (option == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (option == "--only")
            only = argv[i + 1];
        else if (option == "--memory")
            heartbeats = std::atol(argv[i + 1]);
        else if (option == "--serve")
            serve = std::atof(argv[i + 1]);
        else if (option == "--flood")
            floodSeconds = std::atof(argv[i + 1]);
        else if (option == "--large")
            largeRounds = std::atoi(argv[i + 1]);
        else if (option == "--history")
            history = std::string(argv[i + 1]) != "off";
    }

    faceTool::TForm1 form(std::make_unique<bench::QuietDialogs>());
    form.topGroup().ui.ip->setText(
        QStringLiteral("127.0.0.250")); // records come from another address: no lookup
    if (history)
        form.ui.deviceCfg->setCurrentWidget(form.ui.historyPage);
    else
        form.callbackReceiver().setObserver(nullptr);
    std::printf("history: %s\n", history ? "page shown, every exchange recorded" : "off");
    form.show();
    form.callbacksPage().ui.openCallbackListen->click();
    if (!form.callbackReceiver().server().listening()) {
        std::fprintf(stderr, "the receiver could not listen on %u\n", kReceiverPort);
        return 1;
    }
    int status = 0;
    if (serve > 0) {
        // Beside it the engine alone, answering with the default body as the heartbeat does.
        httpTool::HttpServer engine([](const httpTool::ServerRequest&, httpTool::ServerReply&) {});
        engine.start(kEnginePort, QStringLiteral("127.0.0.1"));
        std::printf("the window's receiver listens on 127.0.0.1:%u for %.0f s, the engine alone on %u\n",
                    kReceiverPort, serve, kEnginePort);
        std::fflush(stdout);
        QTimer::singleShot(int(serve * 1000), &app, &QApplication::quit);
        QApplication::exec();
    } else if (heartbeats > 0) {
        status = memory(heartbeats);
    } else if (floodSeconds > 0) {
        status = flood(form, floodSeconds);
    } else if (largeRounds > 0) {
        status = largeBodies(form, largeRounds);
    } else {
        status = throughput(form, seconds, rounds, only);
    }
    form.callbacksPage().ui.closeCallbackListen->click();
    form.close();
    return status;
}
