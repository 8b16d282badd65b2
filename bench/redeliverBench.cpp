// 1,000 pushes of the history redelivered to a loopback server (the run on its own thread, a row
// made of every reply) against the same request bytes sent by a bare socket loop, and against
// the same requests through httpTool::perform with nothing recorded.
#include <QByteArray>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/loopbackTerminal.h"
#include "historyTool/recorder.h"
#include "historyTool/redeliver.h"
#include "httpTool/client.h"
#include "httpTool/interrupt.h"

namespace {

using Clock = std::chrono::steady_clock;

// perRowMicros divides by this constant, so a timed loop has to send exactly this many requests
// for its figure to be per request.
constexpr int kRows = 1000;
// Odd, so the median of the rounds is one measured value: index 11 / 2 = 5, with five values on
// either side.
constexpr int kRounds = 11;
// Held against the median ratios. Missing it prints MISSED but does not touch the exit code, which
// depends on g_failures alone.
constexpr double kTarget = 1.2;
const char* const kAddress = "127.0.0.125"; // loopback only, port 8090
// The 27 is the length of the JSON body and has to change with it. The bare loop would not notice
// a mismatch, as it reads kReply.size() bytes without looking at the header.
const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 27\r\n\r\n"
                           "{\"result\":1,\"success\":true}";

// A plain int is enough although the loops run on other threads: onThread joins before it returns,
// so no two threads count at once.
int g_failures = 0;

// Builds the recorded pushes that all the measurements start from. The personId runs from 1000 to
// 1999, four digits throughout, so every body has the same length and no row costs more to send
// than another.
std::vector<historyTool::RedeliveryRow> pushRows()
{
    std::vector<historyTool::RedeliveryRow> rows;
    for (int i = 0; i < kRows; ++i) {
        QByteArray body = R"({"deviceKey":"84E0F42F1A2B","personId":")" + QByteArray::number(1000 + i) +
                          R"(","time":"1650000000000","type":"face_0","ip":"127.0.0.5","path":")";
        body += QByteArray(1200, 'p');
        body += R"("})";
        httpTool::ExchangeTrace t;
        t.incoming = true;
        t.startedAt = 1'650'000'000'000 + i;
        t.peer = QStringLiteral("127.0.0.5");
        t.port = 8888;
        // Content-Length is computed from the finished body, so the padding or the JSON can change
        // without an edit here.
        t.request =
            "POST /Subscribe/Verify HTTP/1.1\r\nHost: 127.0.0.1:8888\r\nContent-Type: application/json\r\n"
            "Connection: keep-alive\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body;
        t.reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        t.status = 200;
        historyTool::ExchangePtr x = historyTool::Recorder::toExchange(std::move(t));
        x->id = quint64(i + 1);
        rows.push_back({std::move(x)});
    }
    return rows;
}

// Adds no header of its own: Content-Length has to be in r.headers already, or the terminal would
// take the body as empty. main compares the outcome for row 0 with what the terminal received.
std::string wireBytes(const httpTool::Request& r)
{
    std::string out = r.methodName.toStdString() + ' ' + r.target.toStdString() + " HTTP/1.1\r\n";
    for (const auto& [name, value] : r.headers)
        out += name.toStdString() + ": " + value.toStdString() + "\r\n";
    return out + "\r\n" + r.body.toStdString();
}

Clock::duration runRedelivery(const historyTool::RedeliveryTarget& target,
                              const std::vector<historyTool::RedeliveryRow>& rows)
{
    // Reserved before the clock starts, so growing the vector is not timed, and read only after
    // join().
    std::vector<historyTool::ExchangePtr> made;
    made.reserve(rows.size());
    // The clock covers building the run, starting it, every callback and the join; the status
    // checks come after it has been read.
    const auto start = Clock::now();
    historyTool::Redelivery run(target, rows, false,
                                [&](historyTool::ExchangePtr x) { made.push_back(std::move(x)); });
    run.start();
    run.join();
    const auto spent = Clock::now() - start;
    // Each reply with another status counts once, but a wrong number of rows adds a single
    // failure: 990 good rows out of 1000 add 1, not 10.
    for (const auto& x : made)
        if (x->status != 200)
            ++g_failures;
    if (made.size() != rows.size())
        ++g_failures;
    return spent;
}

// The bare loops run on a thread of their own as the redelivery does, so that none of the three
// gains or loses by where the scheduler puts the thread that sends.
template <class Loop> Clock::duration onThread(Loop loop)
{
    // The loop reads the clock itself, so creating and joining this thread stay out of the result.
    // The join also makes the write to spent visible here.
    Clock::duration spent{};
    std::thread([&] { spent = loop(); }).join();
    return spent;
}

Clock::duration runPerform(const std::vector<httpTool::Request>& requests)
{
    const auto start = Clock::now();
    for (const httpTool::Request& r : requests)
        if (httpTool::perform(r).failure)
            ++g_failures;
    return Clock::now() - start;
}

// What the redelivery adds to perform, piece by piece: the interrupt its cancel watches, the
// trace its row is made from, the request built from the row.
enum class Extra { Interrupt, Trace, Build };
// Repeats runPerform with one extra at a time, so the gap to the plain perform figure estimates
// what that piece costs. Needs rows and requests in the same order, with a row for each request.
Clock::duration runPerformWith(Extra extra, const std::vector<httpTool::Request>& requests,
                               const std::vector<historyTool::RedeliveryRow>& rows,
                               const historyTool::RedeliveryTarget& target)
{
    httpTool::Interrupt interrupt;
    std::vector<historyTool::ExchangePtr> made;
    made.reserve(requests.size());
    // perform gets a pointer to this observer, so it is declared outside the loop and outlives
    // each call. The conversion to a row happens inside it and is therefore timed.
    const httpTool::TraceObserver keep = [&](httpTool::ExchangeTrace&& t) {
        made.push_back(historyTool::Recorder::toExchange(std::move(t)));
    };
    const auto start = Clock::now();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        httpTool::Outcome outcome;
        switch (extra) {
        case Extra::Interrupt:
            outcome = httpTool::perform(requests[i], {}, &interrupt);
            break;
        case Extra::Trace:
            outcome = httpTool::perform(requests[i], {}, nullptr, &keep);
            break;
        case Extra::Build:
            // Builds the request again from the row instead of using requests[i], which puts the
            // building inside the timed part.
            outcome = httpTool::perform(*historyTool::redeliveryRequest(*rows[i].original, target));
            break;
        }
        if (outcome.failure)
            ++g_failures;
    }
    return Clock::now() - start;
}

Clock::duration runRaw(const std::vector<std::string>& requests)
{
    const auto start = Clock::now();
    // The lambda spells out its reference return type. Without it the string would be returned by
    // value, and sendBare would be handed a reference to a dead temporary.
    bench::sendBare(
        kAddress, int(requests.size()),
        [&requests](int i) -> const std::string& { return requests[std::size_t(i)]; }, kReply, g_failures);
    return Clock::now() - start;
}

// For example, 250 ms for a whole loop is 250,000 us, and divided by 1000 rows gives 250 us.
double perRowMicros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count() / kRows;
}

} // namespace

int main()
{
    // Declared first, so it listens before the first request and is destroyed after everything
    // that sends to it.
    bench::LoopbackTerminal server(kAddress, kReply);
    const historyTool::RedeliveryTarget target{QString::fromLatin1(kAddress), httpTool::kDevicePort,
                                               QString()};
    const auto rows = pushRows();
    std::vector<httpTool::Request> requests;
    std::vector<std::string> raw;
    // Fills both vectors in row order, so index i means the same push in rows, requests and raw.
    for (const auto& row : rows) {
        requests.push_back(*historyTool::redeliveryRequest(*row.original, target));
        raw.push_back(wireBytes(requests.back()));
    }

    // Its time is discarded, so it also serves as a warm-up. It has to stay the first traffic: the
    // terminal keeps only the first request it reads, and the check below is meant for a
    // redelivered one.
    runRedelivery(target, rows);
    if (server.firstRequest() != raw.front()) {
        std::printf("the redelivered bytes differ from the bare ones\n");
        ++g_failures;
    }
    // Rounds alternate the order of the three; each round's ratios are taken within the round.
    std::vector<double> toRaw, toPerform;
    Clock::duration best = Clock::duration::max();
    Clock::duration bestPerform = Clock::duration::max();
    Clock::duration bestRaw = Clock::duration::max();
    for (int round = 0; round < kRounds; ++round) {
        Clock::duration redelivered{}, performed{}, bare{};
        const auto redeliver = [&] { redelivered = runRedelivery(target, rows); };
        const auto perform = [&] { performed = onThread([&] { return runPerform(requests); }); };
        const auto socket = [&] { bare = onThread([&] { return runRaw(raw); }); };
        // Redelivery goes first in the six even rounds and last in the five odd ones; perform
        // stays in the middle.
        if (round % 2 == 0) {
            redeliver();
            perform();
            socket();
        } else {
            socket();
            perform();
            redeliver();
        }
        // The three minima may come from different rounds, so the "best" ratios printed below can
        // differ from the medians.
        best = std::min(best, redelivered);
        bestPerform = std::min(bestPerform, performed);
        bestRaw = std::min(bestRaw, bare);
        // Above 1 means redelivery was slower: 240 ms against 200 ms gives 1.2, which just meets
        // the target.
        toRaw.push_back(double(redelivered.count()) / double(bare.count()));
        toPerform.push_back(double(redelivered.count()) / double(performed.count()));
    }
    for (const auto& [extra, name] :
         {std::pair{Extra::Interrupt, "perform + interrupt"}, std::pair{Extra::Trace, "perform + row made"},
          std::pair{Extra::Build, "perform + request built"}}) {
        Clock::duration bestWith = Clock::duration::max();
        // The lambda copies extra by init-capture because C++17 does not let a lambda capture a
        // structured binding.
        for (int round = 0; round < 5; ++round)
            bestWith = std::min(bestWith, onThread([&, extra = extra] {
                                    return runPerformWith(extra, requests, rows, target);
                                }));
        std::printf("%-21s %8.1f us per request (best of 5)\n", name, perRowMicros(bestWith));
    }
    {
        // The row alone, from a trace of the same bytes (no socket).
        std::vector<httpTool::ExchangeTrace> traces(requests.size());
        // The traces are filled before the clock starts, and each is used once, since toExchange
        // is given it by move.
        for (std::size_t i = 0; i < traces.size(); ++i) {
            traces[i].peer = target.host;
            traces[i].request = QByteArray::fromStdString(raw[i]);
            traces[i].reply = QByteArray::fromStdString(kReply);
            traces[i].status = 200;
        }
        // Each returned pointer is dropped within the loop, so letting go of it is timed too,
        // unlike in runPerformWith, which keeps its rows until the clock has been read.
        const auto start = Clock::now();
        for (httpTool::ExchangeTrace& t : traces)
            if (!historyTool::Recorder::toExchange(std::move(t)))
                ++g_failures;
        std::printf("%-21s %8.1f us per row (no socket)\n", "row made alone",
                    perRowMicros(Clock::now() - start));
    }
    // Takes a copy, so sorting leaves the caller's rounds in order. The vector must not be empty.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double redelivered = perRowMicros(best);
    const double bare = perRowMicros(bestRaw);
    std::printf("redelivery:  %8.1f us per row (%d rows, one by one, best of %d rounds)\n", redelivered,
                kRows, kRounds);
    std::printf("perform:     %8.1f us per request (the same requests, nothing recorded)\n",
                perRowMicros(bestPerform));
    std::printf("raw socket:  %8.1f us per request (the same bytes)\n", bare);
    const double viaClient = median(toPerform);
    const double viaSocket = median(toRaw);
    std::printf(
        "ratio:       %8.2fx vs perform, median of the rounds (best %.2fx; target: at most %.1fx) %s\n",
        viaClient, redelivered / perRowMicros(bestPerform), kTarget, viaClient <= kTarget ? "ok" : "MISSED");
    std::printf("ratio:       %8.2fx vs raw, median of the rounds (best %.2fx; target: at most %.1fx) %s\n",
                viaSocket, redelivered / bare, kTarget, viaSocket <= kTarget ? "ok" : "MISSED");
    std::printf("failures:    %d\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
