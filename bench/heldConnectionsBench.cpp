// The servers held by connections alone: a heartbeat every second while 600 connections stay
// silent and 520 send their request's head one line every 20 s, each reconnecting as soon as the
// server closes it (as a peer bent on holding the server does). Measured on the heartbeat and
// task server (9999's handling), the callback receiver (8888's) and `devicectl listen`, each on
// a free loopback port: how long each heartbeat waits for its reply, p99 against 2 s.
//
//   held_connections_bench [--seconds S] [--only 9999|8888|listen] [--before]
//                          [--devicectl PATH]
//
//   --seconds S      heartbeats for S seconds per server (default 60), after the held
//                    connections are in place
//   --before         the two in-process servers with the bounds they had before the head's
//                    deadline and the eviction (neither), for comparison; `devicectl listen`
//                    is whichever binary --devicectl names
//   --devicectl PATH the devicectl binary to run (default: the one built beside this)
//
// Every socket is on 127.0.0.1. A heartbeat unanswered when its server's run ends counts as
// waiting the whole time it was out.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSize>
#include <QString>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "callbackTool/callbackReceiver.h"
#include "callbackTool/defaultReplies.h"
#include "callbackTool/heartbeatServer.h"
#include "callbackTool/receiverSettings.h"
#include "callbackTool/recognitionDisplay.h"
#include "callbackTool/requestHelpers.h"
#include "httpTool/server.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kIdle = 600;
constexpr int kSlow = 520;
constexpr auto kLineEvery = 20s;
constexpr double kTarget = 2.0; // s, p99 of a heartbeat's wait

const std::string kHeartbeat = [] {
    const std::string body =
        R"({"deviceKey":"DK1","time":1700000000456,"ip":"10.0.0.5","personCount":3,"faceCount":4,"version":"1.2"})";
    return "POST "
           "/HeartBeat?deviceKey=DK1&time=1700000000456&ip=10.0.0.5&personCount=3&faceCount=4&version=1.2 "
           "HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}();

void lowerPriority()
{
    // The peers stand in for hosts elsewhere: below the servers' window, as in the other benches.
    ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 10);
}

sockaddr_in loopback(unsigned short port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A port on 127.0.0.1 that nothing listens on now.
unsigned short freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t size = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(fd);
    return ntohs(a.sin_port);
}

int connectTo(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The connections that hold the server: kIdle silent ones and kSlow that send their head a line
// at a time, every one reopened as soon as the server closes it. One thread, one epoll set.
class Holders {
public:
    explicit Holders(unsigned short port) : m_port(port)
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_held.resize(kIdle + kSlow);
        m_thread = std::thread([this] { run(); });
    }
    ~Holders()
    {
        m_stop = true;
        m_thread.join();
        for (Held& h : m_held) {
            if (h.fd >= 0)
                ::close(h.fd);
        }
        ::close(m_epoll);
    }
    long reopened() const { return m_reopened.load(); }
    bool inPlace() const { return m_inPlace.load(); }

private:
    struct Held {
        int fd = -1;
        bool slow = false;
        Clock::time_point nextLine;
        int lines = 0;
    };

    void open(std::size_t index, Clock::time_point now)
    {
        Held& h = m_held[index];
        h.slow = index >= std::size_t(kIdle);
        h.lines = 0;
        h.fd = connectTo(m_port);
        if (h.fd < 0)
            return; // tried again on the next round
        ::fcntl(h.fd, F_SETFL, ::fcntl(h.fd, F_GETFL) | O_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = index;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, h.fd, &event);
        if (h.slow) {
            send(h, "POST /HeartBeat HTTP/1.1\r\n");
            // Spread over the interval, so that lines go out evenly.
            h.nextLine = now + std::chrono::milliseconds(m_random() % 20000);
        }
    }
    void reopen(std::size_t index, Clock::time_point now)
    {
        Held& h = m_held[index];
        if (h.fd >= 0) {
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, h.fd, nullptr);
            ::close(h.fd);
            h.fd = -1;
        }
        ++m_reopened;
        open(index, now);
    }
    static bool send(Held& h, const std::string& line)
    {
        return ::send(h.fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size());
    }

    void run()
    {
        lowerPriority();
        auto now = Clock::now();
        for (std::size_t i = 0; i < m_held.size() && !m_stop; ++i)
            open(i, now);
        m_inPlace = true;
        std::vector<epoll_event> events(256);
        char sink[4096];
        while (!m_stop) {
            const int n = ::epoll_wait(m_epoll, events.data(), int(events.size()), 100);
            now = Clock::now();
            for (int e = 0; e < n; ++e) {
                const std::size_t index = events[std::size_t(e)].data.u64;
                Held& h = m_held[index];
                ssize_t got;
                while ((got = ::recv(h.fd, sink, sizeof sink, 0)) > 0) {
                }
                if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    reopen(index, now); // closed by the server: taken again at once
            }
            for (std::size_t i = 0; i < m_held.size(); ++i) {
                Held& h = m_held[i];
                if (h.fd < 0) {
                    reopen(i, now);
                } else if (h.slow && now >= h.nextLine) {
                    h.nextLine += kLineEvery;
                    if (!send(h, "X-Line-" + std::to_string(h.lines++) + ": held\r\n"))
                        reopen(i, now);
                }
            }
        }
    }

    const unsigned short m_port;
    int m_epoll = -1;
    std::vector<Held> m_held;
    std::mt19937 m_random{2024};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_inPlace{false};
    std::atomic<long> m_reopened{0};
    std::thread m_thread;
};

// One heartbeat over its own connection: seconds until its reply had come whole (the server
// closes after it), or nothing when none came before `until`; `cut` when the server closed the
// connection without a reply.
std::optional<double> heartbeat(unsigned short port, Clock::time_point until, bool& cut)
{
    const auto start = Clock::now();
    const int fd = connectTo(port);
    if (fd < 0)
        return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - start).count();
    const timeval guard{time_t(std::max<long long>(left, 1000) / 1000000),
                        suseconds_t(std::max<long long>(left, 1000) % 1000000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    bool ok = ::send(fd, kHeartbeat.data(), kHeartbeat.size(), MSG_NOSIGNAL) == ssize_t(kHeartbeat.size());
    std::string reply;
    char buffer[4096];
    ssize_t n = 0;
    while (ok && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, std::size_t(n));
    ::close(fd);
    cut = ok && n >= 0 && reply.empty();
    if (!ok || n < 0 || !reply.starts_with("HTTP/1.1 200 OK\r\n"))
        return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Figures {
    int sent = 0;
    int answered = 0;
    int withinTarget = 0;
    int cut = 0;    // closed by the server without a reply
    double p99 = 0; // s; infinity when more than 1 % went unanswered
    double longest = 0;
    long reopened = 0;
};

// The held connections on `port`, then a heartbeat every second for `seconds`; `describe` prints
// what the server holds (empty for a server in another process).
Figures measure(unsigned short port, double seconds, const std::function<std::string()>& describe)
{
    Holders holders(port);
    while (!holders.inPlace())
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(3s); // the server full, the listen queue holding the rest
    std::printf("    held in place%s\n", describe().c_str());
    std::fflush(stdout);

    const auto begin = Clock::now();
    const auto end = begin + std::chrono::milliseconds(long(seconds * 1000));
    const auto guard = end + 5s; // heartbeats still out after this count as never answered
    std::mutex mutex;
    std::vector<std::optional<double>> waits;
    int cut = 0;
    std::vector<std::thread> beats;
    auto next = begin;
    int reported = 0;
    while (next < end) {
        std::this_thread::sleep_until(next);
        beats.emplace_back([&] {
            lowerPriority();
            bool wasCut = false;
            const std::optional<double> wait = heartbeat(port, guard, wasCut);
            std::lock_guard lock(mutex);
            waits.push_back(wait);
            cut += wasCut ? 1 : 0;
        });
        next += 1s;
        const int elapsed = int(std::chrono::duration<double>(Clock::now() - begin).count());
        if (elapsed / 15 > reported) {
            reported = elapsed / 15;
            std::lock_guard lock(mutex);
            int answered = 0;
            for (const auto& w : waits)
                answered += w ? 1 : 0;
            std::printf("    %3d s: %zu heartbeats back, %d answered, %ld connections reopened%s\n", elapsed,
                        waits.size(), answered, holders.reopened(), describe().c_str());
            std::fflush(stdout);
        }
    }
    for (auto& beat : beats)
        beat.join();

    Figures f;
    f.sent = int(beats.size());
    f.reopened = holders.reopened();
    f.cut = cut;
    std::vector<double> sorted;
    for (const auto& w : waits) {
        const double wait = w ? *w : std::numeric_limits<double>::infinity();
        sorted.push_back(wait);
        f.answered += w ? 1 : 0;
        f.withinTarget += wait < kTarget ? 1 : 0;
    }
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty()) {
        f.p99 = sorted[std::min(sorted.size() - 1, std::size_t(0.99 * double(sorted.size())))];
        f.longest = sorted.back();
    }
    return f;
}

void print(const char* name, const Figures& f)
{
    const auto seconds = [](double s) {
        return std::isinf(s) ? std::string("unanswered") : std::to_string(s).substr(0, 5) + " s";
    };
    std::printf("%-16s %d heartbeats, %d answered (%d cut), %d within %.0f s; p99 %s, longest %s; "
                "%ld held connections reopened  [p99 < %.0f s: %s]\n",
                name, f.sent, f.answered, f.cut, f.withinTarget, kTarget, seconds(f.p99).c_str(),
                seconds(f.longest).c_str(), f.reopened, kTarget, f.p99 < kTarget ? "met" : "MISSED");
    std::fflush(stdout);
}

std::function<std::string()> describeServer(httpTool::HttpServer& server)
{
    return [&server] {
        const httpTool::HttpServer::Load load = server.load();
        return ": " + std::to_string(load.connections) + " connections, " + std::to_string(load.withoutHead) +
               " without their head, " + std::to_string(load.evicted) + " cut to make room";
    };
}

void applyBounds(httpTool::HttpServer& server, bool before)
{
    httpTool::HttpServer::Limits limits = callbackTool::receiverLimits();
    if (before) {
        // Neither a deadline for the head nor a place given up to a newcomer within the run.
        limits.headRead = std::chrono::hours(24);
        limits.headGrace = std::chrono::hours(24);
    }
    server.setLimits(limits);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 60;
    std::string only;
    bool before = false;
    QString devicectl = QStringLiteral(DEVICECTL_PATH);
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--before")
            before = true;
        else if (option == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (option == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (option == "--devicectl" && i + 1 < argc)
            devicectl = QString::fromLocal8Bit(argv[++i]);
    }
    // Two descriptors for each held connection in this process (both ends), and room to spare.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    std::printf("%d silent connections and %d sending a header line every %lld s, reopened when closed; "
                "a heartbeat every second for %.0f s per server%s\n",
                kIdle, kSlow, static_cast<long long>(kLineEvery.count()), seconds,
                before ? " (in-process servers with the bounds of before)" : "");
    std::fflush(stdout);

    callbackTool::SettingsSnapshot settings;
    settings.set(callbackTool::defaultReplies());
    bool allMet = true;
    if (only.empty() || only == "9999") {
        callbackTool::HeartbeatServer server(settings);
        applyBounds(server.server(), before);
        const unsigned short port = freePort();
        if (!server.server().start(port, QStringLiteral("127.0.0.1"))) {
            std::fprintf(stderr, "the heartbeat server could not listen on %u\n", port);
            return 1;
        }
        std::printf("heartbeat server (9999's handling) on 127.0.0.1:%u\n", port);
        const Figures f = measure(port, seconds, describeServer(server.server()));
        print("heartbeat server", f);
        allMet = allMet && f.p99 < kTarget;
    }
    if (only.empty() || only == "8888") {
        callbackTool::RecognitionDisplay display(QSize(320, 240));
        callbackTool::CallbackReceiver receiver(settings, display);
        applyBounds(receiver.server(), before);
        const unsigned short port = freePort();
        if (!receiver.server().start(port, QStringLiteral("127.0.0.1"))) {
            std::fprintf(stderr, "the receiver could not listen on %u\n", port);
            return 1;
        }
        std::printf("callback receiver (8888's handling) on 127.0.0.1:%u\n", port);
        const Figures f = measure(port, seconds, describeServer(receiver.server()));
        print("callback receiver", f);
        allMet = allMet && f.p99 < kTarget;
    }
    if (only.empty() || only == "listen") {
        const unsigned short callbacks = freePort();
        const unsigned short tasks = freePort();
        QProcess listen;
        listen.setStandardOutputFile(QProcess::nullDevice());
        listen.start(devicectl, {QStringLiteral("listen"), QStringLiteral("--callbacks"),
                                 QStringLiteral("127.0.0.1:%1").arg(callbacks), QStringLiteral("--tasks"),
                                 QStringLiteral("127.0.0.1:%1").arg(tasks)});
        listen.waitForStarted();
        QElapsedTimer wait;
        wait.start();
        QByteArray said;
        while (!said.contains("listening") && listen.state() == QProcess::Running && wait.elapsed() < 10000) {
            listen.waitForReadyRead(100);
            said += listen.readAllStandardError();
        }
        if (!said.contains("listening")) {
            std::fprintf(stderr, "devicectl listen did not start: %s\n", said.constData());
            return 1;
        }
        std::printf("devicectl listen (%s), its tasks server on 127.0.0.1:%u\n", qPrintable(devicectl),
                    tasks);
        const Figures f = measure(tasks, seconds, [] { return std::string(); });
        print("devicectl listen", f);
        allMet = allMet && f.p99 < kTarget;
        listen.terminate();
        listen.waitForFinished();
    }
    std::printf("\nall targets %s\n", allMet ? "met" : "NOT met");
    return 0;
}
