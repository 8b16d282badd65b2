// devicectl beside what it is measured against, all on loopback:
//   devicectl_bench [--steps N]         N person.create steps of `devicectl run` against the
//                                       simulator (127.0.0.64) vs the same requests sent by a bare
//                                       loop of httpTool::perform in a process of its own, as
//                                       devicectl is (target: at most 1.1x)
//   devicectl_bench [--starts N]        from starting `devicectl device.info` to its request's
//                                       first bytes at a loopback terminal (127.0.0.65), median of
//                                       N (target: under 50 ms)
//   devicectl_bench [--seconds S]       heartbeats per second taken by `devicectl listen` vs the
//                                       window's receiver, 1, 8 and 64 clients, best of 3 rounds of
//                                       S seconds (target: at least as fast)
// Without options, all three. The receivers listen on 127.0.0.1:18890 and 18891, never 8888.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "callbackTool/callbackReceiver.h"
#include "commandTool/catalogue.h"
#include "commandTool/runner.h"
#include "faceTool/TForm1.h"
#include "httpTool/client.h"
#include "platformTool/platform.h"
#include "simulator/simulator.h"
#include "windowBench.h"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Requests name a terminal by address alone, with no port, so the simulator here and the one-reply
// terminal of starts() each get a loopback address of their own.
const QString kSimulatorAddress = QStringLiteral("127.0.0.64");
const char* const kTerminalAddress = "127.0.0.65";
constexpr unsigned short kWindowPort = 18890;
constexpr unsigned short kListenPort = 18891;
// devicectl listen is given a tasks address besides the callbacks one; no client in this bench
// connects to it.
constexpr unsigned short kListenTasksPort = 18892;

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

double millisSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- 1,000 person.create steps

std::vector<httpTool::Request> createRequests(int count)
{
    // The catalogue has to contain person.create, since the pointer is dereferenced for every
    // request.
    const commandTool::Command* create = commandTool::findCommand(QStringLiteral("person.create"));
    std::vector<httpTool::Request> requests;
    // The ids match those in the YAML file and in the runner's loop of steps(): 1000 requests give
    // 100000 to 100999, all six digits, so the bodies keep one length.
    for (int i = 0; i < count; ++i)
        requests.push_back(commandTool::buildRequest(
            *create,
            commandTool::withDefaults(*create, {{QStringLiteral("id"), QString::number(100000 + i)},
                                                {QStringLiteral("name"), QStringLiteral("Tom")}}),
            kSimulatorAddress));
    return requests;
}

// The bare loop in a process of its own, as devicectl is one: the requests are built before the
// clock starts; prints the milliseconds the loop took, or nothing when a request failed.
int bareLoopChild(int count)
{
    const std::vector<httpTool::Request> requests = createRequests(count);
    const auto start = Clock::now();
    for (const httpTool::Request& r : requests) {
        const httpTool::Outcome o = httpTool::perform(r);
        // The match is on exact text, so a reply with a space after the colon would count as
        // failed. The first failure ends the child with exit code 1 and empty output.
        if (o.failure || !o.text.contains(QStringLiteral("\"success\":true")))
            return 1;
    }
    // The parent turns the whole of standard output into one number, so nothing else may be
    // printed on this path.
    std::printf("%.3f\n", millisSince(start));
    return 0;
}

// Times four ways of creating the same persons in each of five rounds: devicectl on a file, a bare
// loop here, a bare loop in a child process, and commandTool::run here. Only devicectl against the
// child decides the verdict. False means either a missed target or a run that could not be
// completed.
bool steps(int count)
{
    simulator::Options options;
    options.address = kSimulatorAddress;
    options.sampleRecords = false;
    simulator::Simulator sim(options, [](const QString&) {});
    if (!sim.start()) {
        std::fprintf(stderr, "the simulator could not listen on %s\n", qPrintable(kSimulatorAddress));
        return false;
    }
    // Every phase creates the same ids, so the simulator's data is reset before each one and no
    // phase starts with the persons left by the one before. The run of the invalid file sends
    // nothing and needs no reset.
    const auto forget = [&sim] {
        sim.device().with([](simulator::Data& d) { simulator::resetData(d, true); });
    };

    // The directory and the files in it are deleted when this object goes, so it has to outlive
    // every devicectl run below.
    QTemporaryDir dir;
    QByteArray yaml = "terminal: {ip: " + kSimulatorAddress.toUtf8() + ", pass: \"1\"}\nsteps:\n";
    // Each step expects success, so devicectl checks every reply just as the bare loops do. The
    // quotes keep the id a YAML string, not a number.
    for (int i = 0; i < count; ++i)
        yaml += "  - command: person.create\n    with: {id: \"" + QByteArray::number(100000 + i) +
                "\", name: Tom}\n    expect: {success: true}\n";
    const QString file = dir.filePath(QStringLiteral("steps.yaml"));
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(yaml);
    // Closing flushes the buffered text; the child process must find the complete file on disk.
    out.close();

    // Built once, outside the rounds, so the bare loop in this process is timed for sending and
    // reading only.
    const std::vector<httpTool::Request> requests = createRequests(count);

    // The steps' own time is the whole run's less that of a run of the same file with an invalid
    // step added at its end: the process's start and the parsing of every step, nothing sent.
    QFile invalid(dir.filePath(QStringLiteral("invalid.yaml")));
    invalid.open(QIODevice::WriteOnly);
    invalid.write(yaml + "  - command: no.such\n");
    invalid.close();
    // The clock covers process creation through exit. Output goes to the null device, so the child
    // neither waits on a full pipe nor costs this process any reading. The exit code comes back
    // through the reference.
    const auto timed = [](const QString& path, int& exitCode) {
        const auto start = Clock::now();
        QProcess run;
        run.setStandardOutputFile(QProcess::nullDevice());
        run.setStandardErrorFile(QProcess::nullDevice());
        run.start(QStringLiteral(DEVICECTL_PATH), {QStringLiteral("run"), path});
        run.waitForFinished(600000);
        exitCode = run.exitCode();
        return millisSince(start);
    };
    // The start values are larger than any real time, so the first round always replaces them.
    // Each column keeps its own minimum, and the figures compared at the end may come from
    // different rounds.
    double bestWhole = 1e18, bestParse = 1e18, bestBare = 1e18, bestBareHere = 1e18, bestRunner = 1e18;
    for (int round = 0; round < 5; ++round) {
        forget();
        int exitCode = 0;
        bestWhole = std::min(bestWhole, timed(file, exitCode));
        if (exitCode != 0) {
            std::fprintf(stderr, "devicectl run: exit %d\n", exitCode);
            return false;
        }
        bestParse = std::min(bestParse, timed(invalid.fileName(), exitCode));
        // The invalid step has to be refused with exit code 2. Any other code means this run did
        // not measure start and parsing alone, and subtracting it would be meaningless.
        if (exitCode != 2)
            return false;

        forget();
        const auto bareStart = Clock::now();
        for (const httpTool::Request& r : requests) {
            const httpTool::Outcome o = httpTool::perform(r);
            if (o.failure || !o.text.contains(QStringLiteral("\"success\":true")))
                return false;
        }
        bestBareHere = std::min(bestBareHere, millisSince(bareStart));

        forget();
        QProcess bare;
        // Starts this same executable again; main() sees --bare-loop and goes straight to
        // bareLoopChild().
        bare.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--bare-loop"), QString::number(count)});
        bare.waitForFinished(600000);
        bool read = false;
        // Empty output, which is what a failed child leaves, does not convert and sets read to
        // false.
        const double bareMs = bare.readAllStandardOutput().trimmed().toDouble(&read);
        if (bare.exitCode() != 0 || !read) {
            std::fprintf(stderr, "the bare loop's process failed\n");
            return false;
        }
        bestBare = std::min(bestBare, bareMs);

        // The catalogue's runner alone (build, send, read the reply), as the host calls it.
        forget();
        // Unlike the bare loop, this one also builds each request inside the timed part, so the
        // ratio to bestBareHere includes that cost.
        const auto runnerStart = Clock::now();
        for (int i = 0; i < count; ++i) {
            const commandTool::RunResult r =
                commandTool::run(QStringLiteral("person.create"),
                                 {{QStringLiteral("id"), QString::number(100000 + i)},
                                  {QStringLiteral("name"), QStringLiteral("Tom")}},
                                 kSimulatorAddress);
            // A reply from which no success value could be read counts as a failure too.
            if (!r.reply.success.value_or(false))
                return false;
        }
        bestRunner = std::min(bestRunner, millisSince(runnerStart));
    }
    // For example, a whole run of 900 ms less 100 ms for start and parsing leaves 800 ms; against
    // a bare loop of 750 ms that is 1.07x, within the target.
    const double stepsOnly = bestWhole - bestParse;
    const double ratio = stepsOnly / bestBare;
    std::printf(
        "%d person.create steps: devicectl run %.0f ms (its whole run %.0f less start and parsing %.0f), "
        "bare loop in a process of its own %.0f ms, %.2fx  [target <= 1.10x: %s]\n",
        count, stepsOnly, bestWhole, bestParse, bestBare, ratio, verdict(ratio <= 1.10));
    std::printf(
        "  the whole run against that bare loop: %.2fx; in this process, beside the simulator: bare loop "
        "%.0f ms, commandTool::run in a loop %.0f ms (%.2fx)\n",
        bestWhole / bestBare, bestBareHere, bestRunner, bestRunner / bestBareHere);
    // The unrounded ratio decides: 1.104 prints as 1.10x and is still a miss.
    return ratio <= 1.10;
}

// ---- from process start to the first request's bytes

bool starts(int count)
{
    asio::io_context io;
    // The acceptor listens from here on, for all samples, so a connection that arrives before the
    // terminal thread reaches accept() waits in the backlog.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address(kTerminalAddress), httpTool::kDevicePort});
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        // Written by the terminal thread and read here only after join(), which orders the two
        // accesses without a lock.
        Clock::time_point arrived;
        std::thread terminal([&] {
            asio::ip::tcp::socket peer(io);
            acceptor.accept(peer);
            char byte = 0;
            boost::system::error_code ec;
            // One byte is enough: the sample ends when the request begins to arrive, not when it
            // is complete.
            asio::read(peer, asio::buffer(&byte, 1), ec);
            arrived = Clock::now();
            // The length must match the body: {"success":true} is 16 bytes.
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n{\"success\":true}";
            asio::write(peer, asio::buffer(reply), ec);
        });
        QProcess process;
        // The variable is added to a copy of the environment, so only the child sees it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DEVICE_PASS"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QProcess::nullDevice());
        // Taken before start(), so creating the process and loading the program are part of the
        // sample.
        const auto start = Clock::now();
        process.start(QStringLiteral(DEVICECTL_PATH), {QStringLiteral("device.info"), QStringLiteral("--ip"),
                                                       QString::fromLatin1(kTerminalAddress)});
        terminal.join();
        samples.push_back(std::chrono::duration<double, std::milli>(arrived - start).count());
        // Lets the child exit before the next sample, so that two of them do not compete for the
        // CPU.
        process.waitForFinished(10000);
    }
    std::sort(samples.begin(), samples.end());
    // With an even count this is the upper of the two middle values: for 20 samples index 10, the
    // 11th smallest. The count must be at least 1, which main() ensures.
    const double median = samples[samples.size() / 2];
    std::printf("process start to first request byte: median %.1f ms, best %.1f, worst %.1f of %d  "
                "[target < 50 ms: %s]\n",
                median, samples.front(), samples.back(), count, verdict(median < 50));
    return median < 50;
}

// ---- heartbeats per second: devicectl listen vs the window's receiver

const std::string kHeartbeat = [] {
    const std::string body =
        R"({"deviceKey":"DK1","time":1700000000456,"ip":"10.0.0.5","personCount":3,"faceCount":4,"version":"1.2"})";
    // Built once before main() and then only read, so all client threads can share it.
    return "POST "
           "/HeartBeat?deviceKey=DK1&time=1700000000456&ip=10.0.0.5&personCount=3&faceCount=4&version=1.2 "
           "HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}();

// Heartbeats, one per connection, from `clients` threads for `seconds` while the window's event
// loop turns; per second.
double heartbeats(unsigned short port, int clients, double seconds)
{
    // The threads hold references to these locals, so they must all be joined before the function
    // returns.
    std::atomic<bool> stop{false};
    std::atomic<long> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            // The clients stand in for terminals on other machines: below the receivers.
            platformTool::lowerThisThreadPriority(10);
            asio::io_context io;
            const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
            char buffer[4096];
            while (!stop.load()) {
                boost::system::error_code ec;
                asio::ip::tcp::socket s(io);
                s.connect(at, ec);
                if (!ec)
                    asio::write(s, asio::buffer(kHeartbeat), ec);
                std::size_t got = 0;
                // Reads until the receiver closes the connection; end of stream arrives as an
                // error code and ends the loop.
                while (!ec)
                    got += s.read_some(asio::buffer(buffer), ec);
                // Any byte of a reply counts as a heartbeat taken; its content is not checked. A
                // failed connection adds nothing and the client tries again at once.
                if (got > 0)
                    ++done;
            }
        });
    }
    const auto start = Clock::now();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    // Read before the clients are told to stop, so exchanges that finish during the joins are left
    // out. The divisor is the measured time, not the requested one: 20000 in 2.5 s gives 8000 per
    // second.
    const long count = done.load();
    const double elapsed = millisSince(start) / 1000.0;
    stop = true;
    for (auto& t : threads)
        t.join();
    return double(count) / elapsed;
}

// Runs the window's receiver in this process and devicectl listen as a child, both up for the
// whole test, and loads them in turn.
bool listenRate(double seconds)
{
    faceTool::TForm1 form(std::make_unique<bench::QuietDialogs>());
    form.topGroup().ui.ip->setText(QStringLiteral("127.0.0.250"));
    // The port has to be set before the click below, which opens the receiver.
    form.callbackReceiver().setPortForTests(kWindowPort);
    form.show();
    form.callbacksPage().ui.openCallbackListen->click();
    QProcess listen;
    listen.setStandardOutputFile(QProcess::nullDevice());
    listen.start(QStringLiteral(DEVICECTL_PATH),
                 {QStringLiteral("listen"), QStringLiteral("--callbacks"),
                  QStringLiteral("127.0.0.1:%1").arg(kListenPort), QStringLiteral("--tasks"),
                  QStringLiteral("127.0.0.1:%1").arg(kListenTasksPort)});
    listen.waitForStarted();
    QElapsedTimer wait;
    wait.start();
    // The child reports on standard error that it is listening. The wait ends after about 10 s at
    // the latest, and the check below then looks at the state of both receivers.
    while (!listen.readAllStandardError().contains("listening") && wait.elapsed() < 10000)
        listen.waitForReadyRead(100);
    if (!form.callbackReceiver().server().listening() || listen.state() != QProcess::Running) {
        std::fprintf(stderr, "a receiver could not listen\n");
        return false;
    }
    bool allMet = true;
    std::printf("heartbeats/s, one per connection, best of 3 rounds of %.1f s:\n", seconds);
    for (int clients : {1, 8, 64}) {
        // A short warm-up whose result is dropped.
        heartbeats(kListenPort, clients, 0.3);
        double window = 0, ctl = 0;
        for (int round = 0; round < 3; ++round) {
            // Empties the log so that entries from earlier rounds do not pile up and slow the
            // window in later ones.
            form.logArea().ui.ClearMsg->click();
            window = std::max(window, heartbeats(kWindowPort, clients, seconds));
            ctl = std::max(ctl, heartbeats(kListenPort, clients, seconds));
        }
        const bool met = ctl >= window;
        // One miss fails the whole test, but the remaining client counts are still measured and
        // printed.
        allMet = allMet && met;
        std::printf("  %2d clients: devicectl listen %6.0f, window %6.0f, %.2fx  [target >= 1.00x: %s]\n",
                    clients, ctl, window, ctl / window, verdict(met));
        std::fflush(stdout);
    }
    listen.terminate();
    listen.waitForFinished();
    return allMet;
}

} // namespace

int main(int argc, char** argv)
{
    // Handled before any window or QApplication exists, so the child carries nothing but the loop.
    if (argc == 3 && std::string(argv[1]) == "--bare-loop")
        return bareLoopChild(std::atoi(argv[2]));
    // Declared before the application and so destroyed after it.
    QTemporaryDir data;
    bench::prepareWindow(data);
    QApplication app(argc, argv);
    int stepCount = 0, startCount = 0;
    double seconds = 0;
    // Options come in pairs of name and value. With --steps 200 --seconds 1, the loop stops at 1
    // and 3, startCount stays 0 and that test is skipped.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--steps")
            stepCount = std::atoi(argv[i + 1]);
        else if (option == "--starts")
            startCount = std::atoi(argv[i + 1]);
        else if (option == "--seconds")
            seconds = std::atof(argv[i + 1]);
    }
    if (argc == 1) {
        stepCount = 1000;
        startCount = 20;
        seconds = 2;
    }
    bool met = true;
    // The call stands to the left of && so that each requested test runs even after an earlier one
    // missed its target.
    if (stepCount > 0)
        met = steps(stepCount) && met;
    if (startCount > 0)
        met = starts(startCount) && met;
    if (seconds > 0)
        met = listenRate(seconds) && met;
    std::printf("all targets %s\n", met ? "met" : "NOT met");
    // A missed target shows only in the printed text; the exit code is 0 either way.
    return 0;
}
