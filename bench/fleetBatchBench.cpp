// 同步时间 on 50 simulated terminals (in this process, on 127.0.2.1 onwards) through the batch,
// 4 at once, against the same requests sent bare with the same parallelism: 4 threads taking the
// next prebuilt request and sending it through httpTool::perform, nothing else. The batch's time
// runs from start() to its finished signal on the calling thread's event loop. Each side runs
// several rounds, alternating; the median and best of each count.
//
//   fleet_batch_bench [--terminals N] [--parallel P] [--rounds R]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "commandTool/catalogue.h"
#include "fleetTool/batch.h"
#include "httpTool/client.h"
#include "simulator/simulator.h"

namespace {

constexpr double kRatioTarget = 1.2; // batch time over bare

QString address(int i)
{
    return QStringLiteral("127.0.2.%1").arg(i + 1);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int terminals = 50;
    int parallel = fleetTool::Batch::kDefaultParallel;
    int rounds = 15;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--terminals")
            terminals = std::clamp(args[i + 1].toInt(), 1, 250);
        if (args[i] == u"--parallel")
            parallel = std::max(1, args[i + 1].toInt());
        if (args[i] == u"--rounds")
            rounds = std::max(1, args[i + 1].toInt());
    }

    std::vector<std::unique_ptr<simulator::Simulator>> sims;
    QList<fleetTool::Target> targets;
    for (int i = 0; i < terminals; ++i) {
        simulator::Options options;
        options.address = address(i);
        options.password = QStringLiteral("pw%1").arg(i);
        options.deviceKey = QStringLiteral("BENCH%1").arg(i);
        options.sampleRecords = false;
        sims.push_back(std::make_unique<simulator::Simulator>(options, [](const QString&) {}));
        if (!sims.back()->start()) {
            std::fprintf(stderr, "cannot start a simulator on %s:8090\n", qPrintable(address(i)));
            return 1;
        }
        targets << fleetTool::Target{QStringLiteral("门禁%1").arg(i), address(i), options.deviceKey,
                                     options.password};
    }

    const commandTool::Command& setTime = *commandTool::findCommand(QStringLiteral("device.setTime"));
    const auto bare = [&] {
        // Built at the moment of sending, as the batch does: the time is the PC's clock then.
        std::atomic<int> next{0};
        std::vector<std::thread> threads;
        int failures = 0;
        std::atomic<int> failed{0};
        for (int t = 0; t < std::min(parallel, terminals); ++t)
            threads.emplace_back([&] {
                for (int i = next++; i < terminals; i = next++) {
                    const commandTool::Values values = commandTool::withDefaults(
                        setTime, {{QStringLiteral("oldPass"), targets[i].password}});
                    const httpTool::Outcome outcome =
                        httpTool::perform(commandTool::buildRequest(setTime, values, targets[i].address));
                    if (outcome.failure || !outcome.text.contains(QStringLiteral("\"success\":true")))
                        ++failed;
                }
            });
        for (std::thread& t : threads)
            t.join();
        failures = failed;
        return failures;
    };

    fleetTool::Batch batch;
    batch.setParallel(parallel);
    const auto batched = [&] {
        QEventLoop loop;
        QObject::connect(&batch, &fleetTool::Batch::finished, &loop, &QEventLoop::quit);
        batch.start(targets, fleetTool::syncTime());
        loop.exec();
        int failures = 0;
        for (int row = 0; row < batch.count(); ++row)
            if (batch.status(row) != fleetTool::Status::Succeeded)
                ++failures;
        return failures;
    };

    // One round each first, unmeasured: connections, caches and the simulators' threads warm.
    bare();
    batched();
    std::vector<double> bareMs, batchMs;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        if (const int failed = bare()) {
            std::fprintf(stderr, "bare: %d requests failed\n", failed);
            return 1;
        }
        bareMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        if (const int failed = batched()) {
            std::fprintf(stderr, "batch: %d terminals failed\n", failed);
            return 1;
        }
        batchMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const double ratio = median(batchMs) / median(bareMs);
    const double bestRatio =
        *std::min_element(batchMs.begin(), batchMs.end()) / *std::min_element(bareMs.begin(), bareMs.end());
    std::printf("同步时间 on %d simulated terminals, %d at once, %d rounds:\n", terminals, parallel, rounds);
    std::printf("  bare:  median %.2f ms, best %.2f ms\n", median(bareMs),
                *std::min_element(bareMs.begin(), bareMs.end()));
    std::printf("  batch: median %.2f ms, best %.2f ms\n", median(batchMs),
                *std::min_element(batchMs.begin(), batchMs.end()));
    std::printf("  batch / bare: medians %.2fx, bests %.2fx  [target <= %.2fx: %s]\n", ratio, bestRatio,
                kRatioTarget, ratio <= kRatioTarget ? "met" : "NOT met");
    for (auto& sim : sims)
        sim->stop();
    return 0;
}
