// 1,000 pushes of the history redelivered to a loopback server (the run on its own thread, a row
// made of every reply) against the same request bytes sent by a bare socket loop, and against
// the same requests through httpTool::perform with nothing recorded.
#include <QByteArray>
#include <QString>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/loopbackTerminal.h"
#include "historyTool/recorder.h"
#include "historyTool/redeliver.h"
#include "httpTool/client.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 1000;
constexpr int kRounds = 9;
constexpr double kTarget = 1.2;
const char* const kAddress = "127.0.0.125"; // loopback only, port 8090
const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 27\r\n\r\n"
                           "{\"result\":1,\"success\":true}";

int g_failures = 0;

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
    std::vector<historyTool::ExchangePtr> made;
    made.reserve(rows.size());
    const auto start = Clock::now();
    historyTool::Redelivery run(target, rows, false,
                                [&](historyTool::ExchangePtr x) { made.push_back(std::move(x)); });
    run.start();
    run.join();
    const auto spent = Clock::now() - start;
    for (const auto& x : made)
        if (x->status != 200)
            ++g_failures;
    if (made.size() != rows.size())
        ++g_failures;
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

Clock::duration runRaw(const std::vector<std::string>& requests)
{
    asio::io_context io;
    const tcp::endpoint ep(asio::ip::make_address(kAddress), httpTool::kDevicePort);
    std::string reply;
    const auto start = Clock::now();
    for (const std::string& request : requests) {
        boost::system::error_code ec;
        tcp::socket s(io);
        s.connect(ep, ec);
        if (!ec)
            asio::write(s, asio::buffer(request), ec);
        reply.assign(kReply.size(), '\0');
        if (!ec)
            asio::read(s, asio::buffer(reply), ec);
        if (reply != kReply)
            ++g_failures;
        s.close(ec);
    }
    return Clock::now() - start;
}

double perRowMicros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count() / kRows;
}

} // namespace

int main()
{
    bench::LoopbackTerminal server(kAddress, kReply);
    const historyTool::RedeliveryTarget target{QString::fromLatin1(kAddress), httpTool::kDevicePort,
                                               QString()};
    const auto rows = pushRows();
    std::vector<httpTool::Request> requests;
    std::vector<std::string> raw;
    for (const auto& row : rows) {
        requests.push_back(*historyTool::redeliveryRequest(*row.original, target));
        raw.push_back(wireBytes(requests.back()));
    }

    runRedelivery(target, rows);
    if (server.firstRequest() != raw.front()) {
        std::printf("the redelivered bytes differ from the bare ones\n");
        ++g_failures;
    }
    runRaw(raw);
    Clock::duration best = Clock::duration::max();
    Clock::duration bestPerform = Clock::duration::max();
    Clock::duration bestRaw = Clock::duration::max();
    for (int round = 0; round < kRounds; ++round) {
        best = std::min(best, runRedelivery(target, rows));
        bestPerform = std::min(bestPerform, runPerform(requests));
        bestRaw = std::min(bestRaw, runRaw(raw));
    }
    const double redelivered = perRowMicros(best);
    const double bare = perRowMicros(bestRaw);
    std::printf("redelivery:  %8.1f us per row (%d rows, one by one, best of %d rounds)\n", redelivered,
                kRows, kRounds);
    std::printf("perform:     %8.1f us per request (the same requests, nothing recorded)\n",
                perRowMicros(bestPerform));
    std::printf("raw socket:  %8.1f us per request (the same bytes)\n", bare);
    const double viaClient = redelivered / perRowMicros(bestPerform);
    std::printf("ratio:       %8.2fx vs perform (target: at most %.1fx) %s\n", viaClient, kTarget,
                viaClient <= kTarget ? "ok" : "MISSED");
    std::printf("ratio:       %8.2fx vs raw (target: at most %.1fx) %s\n", redelivered / bare, kTarget,
                redelivered / bare <= kTarget ? "ok" : "MISSED");
    std::printf("failures:    %d\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
