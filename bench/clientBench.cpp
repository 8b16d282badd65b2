// Cost of one devicePost against a bare blocking-socket exchange of the same bytes.
// Both talk to the same minimal server on 127.0.0.9:8090, so the difference is what the
// request layer adds: the private io_context, the time limits, Beast's serializer and
// parser, and the conversions at the QString edges.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/loopbackTerminal.h"
#include "httpTool/client.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCalls = 1000;
constexpr int kWarmUp = 20;
constexpr int kRounds = 5;
constexpr double kTarget = 1.3;
const char* const kAddress = "127.0.0.9"; // loopback only; the client always uses port 8090
const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 27\r\n\r\n"
                           "{\"result\":1,\"success\":true}";

double perCallMicros(Clock::duration d, int calls)
{
    return std::chrono::duration<double, std::micro>(d).count() / calls;
}

int g_failures = 0;

Clock::duration runClient(int calls, const QStringList& lines)
{
    const QString ip = QString::fromLatin1(kAddress);
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        if (httpTool::devicePost(lines, QStringLiteral("person/create"), ip, {}).isEmpty())
            ++g_failures;
    }
    return Clock::now() - start;
}

Clock::duration runRaw(int calls, const std::string& request)
{
    asio::io_context io;
    const tcp::endpoint ep(asio::ip::make_address(kAddress), httpTool::kDevicePort);
    std::string reply;
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        boost::system::error_code ec;
        tcp::socket s(io);
        s.connect(ep, ec);
        if (!ec)
            asio::write(s, asio::buffer(request), ec);
        reply.assign(kReply.size(), '\0');
        // Knows the reply's size in advance: the cheapest read there can be.
        if (!ec)
            asio::read(s, asio::buffer(reply), ec);
        if (reply != kReply)
            ++g_failures;
        s.close(ec);
    }
    return Clock::now() - start;
}

} // namespace

int main()
{
    bench::LoopbackTerminal server(kAddress, kReply);
    const QStringList lines{
        QStringLiteral("pass=12345678"),
        QStringLiteral("person={\"id\":\"1001\",\"name\":\"%E5%BC%A0%E4%B8%89\",\"idcardNum\":\"\"}")};

    runClient(kWarmUp, lines);
    const std::string request = server.firstRequest();
    runRaw(kWarmUp, request);

    // Alternating rounds; the best of each side is the least disturbed by the machine.
    Clock::duration bestClient = Clock::duration::max();
    Clock::duration bestRaw = Clock::duration::max();
    for (int round = 0; round < kRounds; ++round) {
        bestClient = std::min(bestClient, runClient(kCalls, lines));
        bestRaw = std::min(bestRaw, runRaw(kCalls, request));
    }

    const double client = perCallMicros(bestClient, kCalls);
    const double raw = perCallMicros(bestRaw, kCalls);
    const double ratio = client / raw;
    std::printf("devicePost:  %8.1f us per call (%d sequential calls, best of %d rounds)\n", client, kCalls,
                kRounds);
    std::printf("raw socket:  %8.1f us per call\n", raw);
    std::printf("ratio:       %8.2fx (target: within %.1fx) %s\n", ratio, kTarget,
                ratio <= kTarget ? "met" : "NOT met");
    std::printf("failures:    %d\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
