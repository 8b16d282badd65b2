// A room of simulated terminals in this process (200 by default, from 127.0.4.1): what it holds
// once listening and idle (threads, resident memory, open descriptors, each per terminal), then
// while every terminal heartbeats each second to one receiver on 127.0.5.1, and the time one
// console command takes on all of them. Every heartbeat must come from its terminal's address.
//
//   simulator_room_bench [--count N] [--seconds S]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "dataTool/json.h"
#include "httpTool/server.h"
#include "platformTool/platform.h"
#include "simulator/room.h"

namespace {

constexpr double kThreadsTarget = 2.5;     // threads per idle terminal
constexpr double kDescriptorsTarget = 8.0; // open descriptors per idle terminal
constexpr double kMegabytesTarget = 0.5;   // resident MiB per idle terminal
constexpr double kCommandTarget = 2.0;     // ms per terminal for "@all qrcode" to a receiver
const QString kFirst = QStringLiteral("127.0.4.1");
const QString kReceiver = QStringLiteral("127.0.5.1");
constexpr quint16 kReceiverPort = 18890;

struct Holding {
    double threads = 0;
    double megabytes = 0;
    double virtualMegabytes = 0; // thread stacks mostly, reserved rather than used
    double descriptors = 0;
};

// What this process holds now (Linux).
Holding holding()
{
    // A field that is not found in the status file stays 0.
    Holding h;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The kernel gives this in kB. atof skips the blanks and stops at the unit, so "VmRSS:
        // 51200 kB" becomes 50.0 MiB; the 6 is the length of the prefix.
        if (line.rfind("VmRSS:", 0) == 0)
            h.megabytes = std::atof(line.c_str() + 6) / 1024.0;
        if (line.rfind("VmSize:", 0) == 0)
            h.virtualMegabytes = std::atof(line.c_str() + 7) / 1024.0;
        if (line.rfind("Threads:", 0) == 0)
            h.threads = std::atof(line.c_str() + 8);
    }
    // System is needed because the links of sockets lead to no file on disk, and Files alone would
    // leave them out. The count includes the status file still open above, which cancels out when
    // two samples are subtracted.
    h.descriptors =
        double(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
    return h;
}

// Prints a verdict and nothing more; the exit code is worked out separately at the end of main.
// With atMost false both the comparison and the printed sign turn round. Meeting the target
// exactly is ok.
void report(const char* what, double value, double target, bool atMost = true)
{
    std::printf("%-44s %10.2f   target %s %.2f  %s\n", what, value, atMost ? "<=" : ">=", target,
                (atMost ? value <= target : value >= target) ? "ok" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int count = 200;
    int seconds = 5;
    const QStringList args = app.arguments();
    // Reads the arguments in pairs. An unknown name is skipped with its value, and a last name
    // without a value is ignored.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == u"--count")
            count = args.at(i + 1).toInt();
        else if (args.at(i) == u"--seconds")
            seconds = args.at(i + 1).toInt();
    }
    // Has to come before the sockets are opened. 200 terminals ask for 64 + 16 * 200 = 3264
    // descriptors, 16 for each terminal where the target allows 8.
    platformTool::raiseOpenFileLimit(64 + 16 * std::uint64_t(count));

    // Guards heartbeats, which the receiver's handler writes; the two counters beside it are
    // atomic and need no lock.
    std::mutex mutex;
    std::map<QString, int> heartbeats; // per sender address
    std::atomic<int> mismatched{0};    // a body's ip not its sender's
    std::atomic<int> qrcodes{0};
    // The handler holds references to the variables above, so the receiver is declared after them
    // and destroyed before them.
    httpTool::HttpServer receiver([&](const httpTool::ServerRequest& request, httpTool::ServerReply&) {
        // Returns early so that a QR push is not counted as a heartbeat.
        if (request.path == u"/QR") {
            ++qrcodes;
            return;
        }
        // A body that does not parse counts as mismatched as well, and the heartbeat is still
        // credited to the address it came from.
        const auto body = dataTool::json::parse(request.bodyText());
        if (!body || dataTool::json::readText(*body, "ip") != request.peerAddress)
            ++mismatched;
        std::lock_guard lock(mutex);
        ++heartbeats[request.peerAddress];
    });
    if (!receiver.start(kReceiverPort, kReceiver)) {
        std::fprintf(stderr, "cannot listen on %s:%d\n", qPrintable(kReceiver), kReceiverPort);
        return 1;
    }

    // Sampled once the receiver is listening, so what the receiver holds by then is subtracted
    // from the per-terminal figures.
    const Holding before = holding();
    simulator::Options options;
    options.address = kFirst;
    options.count = count;
    options.sampleRecords = false;
    options.heartbeatInterval = 1; // from the "set heartbeat" below on
    // Only the QR address is given here; the heartbeat address follows later, so the idle sample
    // is taken without heartbeats.
    options.addresses = {
        {QStringLiteral("qrcode"), QStringLiteral("http://%1:%2/QR").arg(kReceiver).arg(kReceiverPort)}};
    simulator::Room room(options, [](const QString&) {});
    QElapsedTimer clock;
    clock.start();
    if (!room.start()) {
        std::fprintf(stderr, "the room did not start\n");
        return 1;
    }
    // Read before holding(), so going through /proc is not part of the start time.
    const double startMs = double(clock.nsecsElapsed()) / 1e6;
    const Holding idle = holding();

    std::printf("%d terminals from %s\n", count, qPrintable(kFirst));
    std::printf("%-44s %10.1f ms\n", "all listening after", startMs);
    std::printf("%-44s %10.0f (before: %.0f)\n", "threads idle", idle.threads, before.threads);
    std::printf("%-44s %10.1f (before: %.1f)\n", "resident MiB idle", idle.megabytes, before.megabytes);
    std::printf("%-44s %10.1f (before: %.1f)\n", "virtual MiB idle", idle.virtualMegabytes,
                before.virtualMegabytes);
    std::printf("%-44s %10.0f (before: %.0f)\n", "open descriptors idle", idle.descriptors,
                before.descriptors);
    // For example, 520 threads now and 20 before make 500 / 200 = 2.5 per terminal, just within
    // the target.
    report("threads per idle terminal", (idle.threads - before.threads) / count, kThreadsTarget);
    report("descriptors per idle terminal", (idle.descriptors - before.descriptors) / count,
           kDescriptorsTarget);
    report("resident MiB per idle terminal", (idle.megabytes - before.megabytes) / count, kMegabytesTarget);

    clock.restart();
    room.run(QStringLiteral("qrcode bench"));
    const double commandMs = double(clock.nsecsElapsed()) / 1e6;
    report("ms per terminal, \"qrcode\" to all", commandMs / count, kCommandTarget);
    // Checked as soon as run returns, so a push still on its way is reported as missed here. The
    // exit code reads the counter again at the end.
    if (qrcodes.load() != count)
        std::printf("MISSED: %d of %d QR codes arrived\n", qrcodes.load(), count);

    // Every terminal heartbeats each second from now on.
    room.run(QStringLiteral("set heartbeat http://%1:%2/HeartBeat").arg(kReceiver).arg(kReceiverPort));
    Holding peak = idle;
    // Ten samples a second, 50 for the default 5 s. A peak that falls between two samples is not
    // seen.
    for (int i = 0; i < seconds * 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Holding now = holding();
        peak.threads = std::max(peak.threads, now.threads);
        peak.megabytes = std::max(peak.megabytes, now.megabytes);
        peak.descriptors = std::max(peak.descriptors, now.descriptors);
    }
    room.run(QStringLiteral("set heartbeat"));
    // The room stops before the receiver, so that its last heartbeats still find someone
    // listening.
    room.stop();
    receiver.stop();

    int senders = 0;
    int total = 0;
    // A start value above any real count; if nobody sent, 0 is printed in its place.
    int fewest = 1 << 30;
    {
        std::lock_guard lock(mutex);
        for (const auto& [from, n] : heartbeats) {
            ++senders;
            total += n;
            fewest = std::min(fewest, n);
        }
    }
    std::printf("%-44s %10.0f\n", "threads at most while heartbeating", peak.threads);
    std::printf("%-44s %10.1f\n", "resident MiB at most while heartbeating", peak.megabytes);
    std::printf("%-44s %10.0f\n", "descriptors at most while heartbeating", peak.descriptors);
    std::printf("%-44s %10d in %d s, fewest from one terminal %d\n", "heartbeats", total, seconds,
                senders ? fewest : 0);
    // The map is keyed by sender address, so terminals sending from a shared address would merge
    // into one entry and fall short of count.
    report("distinct senders", senders, count, false);
    report("heartbeats whose ip is not their sender", mismatched.load(), 0);
    // Only delivery and addresses decide the exit code; a missed thread, memory, descriptor or
    // time target is just printed.
    return senders == count && mismatched.load() == 0 && qrcodes.load() == count ? 0 : 1;
}
