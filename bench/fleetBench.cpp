// The device list under a room of terminals, all on loopback:
//   fleet_bench [--terminals N] [--seconds S]
// N terminals (default 200) heartbeat every second to the window's heartbeat server, each from an
// address of its own (127.0.1.x, 127.0.2.x …), sent by a child process so that the window's
// process does only the window's work. A tenth of them fall silent at a third of the run and
// resume at two thirds. The run goes twice, S seconds each (default 300):
//   1. with the device list: every row's state changes within one second of the true change (a
//      heartbeat's arrival; the last one's plus three intervals and one second), the window's
//      lateness (target: p99 under 16 ms);
//   2. the same load with no one taking sightings (the device list closed).
// The device list's cost: the process's CPU in 1 less that in 2 (target: under 5% of one core).

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "callbackTool/heartbeatServer.h"
#include "faceTool/TForm1.h"
#include "fleetTool/deviceList.h"
#include "windowBench.h"
#include "windowLateness.h"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kLatenessTarget = 16; // ms, p99
constexpr double kCpuTarget = 0.05;    // of one core
constexpr double kStateTarget = 1.0;   // s

std::string terminalAddress(int i) // 1-based
{
    return "127.0." + std::to_string(1 + (i - 1) / 250) + "." + std::to_string(1 + (i - 1) % 250);
}

std::string serialOf(int i)
{
    char text[32];
    std::snprintf(text, sizeof text, "SIM%09d", i);
    return text;
}

// ---- the child: N terminals' heartbeats, one a second each, spread over the second

int senders(int count, int seconds, unsigned short port)
{
    asio::io_context io;
    const auto start = Clock::now();
    const auto silentFrom = start + std::chrono::seconds(seconds) / 3;
    const auto silentTo = start + std::chrono::seconds(seconds) * 2 / 3;
    const int silent = std::max(1, count / 10);
    for (int second = 0; second < seconds; ++second) {
        for (int i = 1; i <= count; ++i) {
            const auto at =
                start + std::chrono::seconds(second) + std::chrono::microseconds(1000000LL * (i - 1) / count);
            std::this_thread::sleep_until(at);
            if (i <= silent && at >= silentFrom && at < silentTo)
                continue;
            const std::string query = "deviceKey=" + serialOf(i) +
                                      "&time=1700000000456&ip=" + terminalAddress(i) +
                                      "&personCount=3&faceCount=4&version=1.2";
            const std::string request = "GET /HeartBeat?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            boost::system::error_code ec;
            asio::ip::tcp::socket socket(io);
            socket.open(asio::ip::tcp::v4(), ec);
            socket.bind({asio::ip::make_address(terminalAddress(i)), 0}, ec);
            socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
            if (ec)
                continue;
            asio::write(socket, asio::buffer(request), ec);
            std::string reply;
            asio::read(socket, asio::dynamic_buffer(reply), ec);
        }
    }
    return 0;
}

// ---- the window's side

unsigned short freePort()
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Half {
    double cpuShare = 0; // of one core
    double p99 = 0, worst = 0;
    double worstStateDelay = 0; // s
    int changes = 0, missed = 0;
    int rows = 0, online = 0;
};

Half run(faceTool::TForm1& form, unsigned short port, int count, int seconds, bool withList)
{
    Half half;
    auto& heart = form.heartbeatServer();
    // The true arrivals, per serial, and the list's changes, as they happened.
    std::map<QString, std::vector<Clock::time_point>> arrivals;
    std::map<QString, std::vector<std::pair<Clock::time_point, fleetTool::State>>> changes;
    std::mutex mutex;
    QMetaObject::Connection arrivalsSeen, changesSeen;
    if (withList) {
        arrivalsSeen = QObject::connect(
            &heart, &callbackTool::HeartbeatServer::sighted, &heart,
            [&](const callbackTool::Sighting& s) {
                const std::lock_guard lock(mutex);
                arrivals[s.serial].push_back(s.at);
            },
            Qt::DirectConnection);
        fleetTool::DeviceList& list = form.devicesPage().devices();
        changesSeen = QObject::connect(&list, &fleetTool::DeviceList::stateChanged, &list,
                                       [&](int row, fleetTool::State, fleetTool::State to) {
                                           changes[list.device(row).serial].push_back({Clock::now(), to});
                                       });
    } else {
        // The device list closed: no one takes what the servers see.
        QObject::disconnect(&heart, &callbackTool::HeartbeatServer::sighted, nullptr, nullptr);
    }

    bench::WindowLateness lateness;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    lateness.start();
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--senders"), QString::number(count),
                                                          QString::number(seconds), QString::number(port)});
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // The last changes (those who fell silent at the end go offline a few seconds later) are not
    // part of the load: the run ends with the child.
    lateness.stop();
    half.cpuShare = (cpuSeconds() - cpuBefore) / (double(wall.nsecsElapsed()) / 1e9);
    half.p99 = lateness.percentile(0.99);
    half.worst = lateness.worst();
    const auto end = Clock::now();
    QObject::disconnect(arrivalsSeen);
    QObject::disconnect(changesSeen);
    if (!withList)
        return half;

    // Each serial's true changes from its arrivals: online at the first one after a silence,
    // offline three intervals and a second after the last one before it.
    fleetTool::DeviceList& list = form.devicesPage().devices();
    half.rows = list.count();
    half.online = list.onlineCount();
    const std::lock_guard lock(mutex);
    for (const auto& [serial, times] : arrivals) {
        const int row = list.rowOfSerial(serial);
        const auto interval = row >= 0 ? list.interval(row) : 60000ms;
        const auto grace = 3 * interval + 1s;
        std::vector<std::pair<Clock::time_point, fleetTool::State>> truth;
        for (std::size_t k = 0; k < times.size(); ++k) {
            if (k == 0 || times[k] - times[k - 1] > grace)
                truth.push_back({times[k], fleetTool::State::Online});
            const auto offAt = times[k] + grace;
            if ((k + 1 == times.size() || times[k + 1] - times[k] > grace) && offAt < end - 1s)
                truth.push_back({offAt, fleetTool::State::Offline});
        }
        // The first online from Unknown belongs to the earlier half when the list already knew it.
        const auto& seen = changes[serial];
        for (const auto& [at, state] : truth) {
            ++half.changes;
            double best = 1e9;
            for (const auto& [changedAt, to] : seen) {
                if (to == state)
                    best = std::min(best, std::abs(std::chrono::duration<double>(changedAt - at).count()));
            }
            if (best > kStateTarget)
                ++half.missed;
            half.worstStateDelay = std::max(half.worstStateDelay, best);
        }
    }
    return half;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--senders")
        return senders(std::atoi(argv[2]), std::atoi(argv[3]),
                       static_cast<unsigned short>(std::atoi(argv[4])));

    QTemporaryDir data;
    bench::prepareWindow(data);
    QApplication app(argc, argv);
    int count = 200, seconds = 300;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--terminals")
            count = std::atoi(argv[i + 1]);
        else if (option == "--seconds")
            seconds = std::atoi(argv[i + 1]);
    }

    faceTool::TForm1 form(std::make_unique<bench::QuietDialogs>());
    form.topGroup().ui.ip->setText(QStringLiteral("127.0.0.250"));
    form.resize(1280, 800);
    form.show();
    const unsigned short port = freePort();
    form.heartbeatServer().setPortForTests(port);
    if (!form.heartbeatServer().server().start(port, QStringLiteral("127.0.0.1"))) {
        std::fprintf(stderr, "the heartbeat server could not listen on %u\n", port);
        return 1;
    }
    std::printf(
        "%d terminals heartbeating every second for %d s, a tenth silent from a third to two thirds\n", count,
        seconds);
    const Half with = run(form, port, count, seconds, true);
    const Half without = run(form, port, count, seconds, false);
    const double cost = with.cpuShare - without.cpuShare;
    const bool stateMet = with.missed == 0;
    std::printf("rows %d, online at the end %d; state changes %d, later than %.1f s: %d, worst %.3f s  "
                "[target: every change within %.1f s: %s]\n",
                with.rows, with.online, with.changes, kStateTarget, with.missed, with.worstStateDelay,
                kStateTarget, stateMet ? "met" : "MISSED");
    std::printf("window late: p99 %.2f ms, worst %.2f ms  [target p99 < %.0f ms: %s]\n", with.p99, with.worst,
                kLatenessTarget, with.p99 < kLatenessTarget ? "met" : "MISSED");
    std::printf("tool's CPU: %.2f%% of one core with the device list, %.2f%% without; the list adds %.2f%%  "
                "[target < %.0f%%: %s]\n",
                100 * with.cpuShare, 100 * without.cpuShare, 100 * cost, 100 * kCpuTarget,
                cost < kCpuTarget ? "met" : "MISSED");
    form.heartbeatServer().server().stop();
    form.close();
    return 0;
}
