// Cost of one devicePost against a bare blocking-socket exchange of the same bytes, and of one
// catalogue command (commandTool::run: the inputs checked, the request built, sent, the reply
// read) against the same bare exchange of its bytes. Each pair talks to one minimal server on a
// loopback address, port 8090, so the difference is what the request layer adds: the private
// io_context, the time limits, Beast's serializer and parser, the conversions at the QString
// edges and, for the catalogue, building the request and reading the reply.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/loopbackTerminal.h"
#include "commandTool/runner.h"
#include "httpTool/client.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCalls = 1000;
constexpr int kWarmUp = 20;
constexpr int kRounds = 5;
constexpr double kTarget = 1.3;
constexpr double kCommandTarget = 1.15;
const char* const kAddress = "127.0.0.9";         // loopback only; the client always uses port 8090
const char* const kCommandAddress = "127.0.0.19"; // the catalogue's server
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

Clock::duration runCommand(int calls, const commandTool::Values& inputs)
{
    const QString ip = QString::fromLatin1(kCommandAddress);
    const QString command = QStringLiteral("person.create");
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        const commandTool::RunResult result = commandTool::run(command, inputs, ip);
        if (result.refused || result.outcome.failure || result.reply.success != true)
            ++g_failures;
    }
    return Clock::now() - start;
}

Clock::duration runRaw(int calls, const std::string& request, const char* address = kAddress)
{
    const auto start = Clock::now();
    bench::sendBare(
        address, calls, [&request](int) -> const std::string& { return request; }, kReply, g_failures);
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

    bench::LoopbackTerminal commandServer(kCommandAddress, kReply);
    const commandTool::Values inputs{{QStringLiteral("oldPass"), QStringLiteral("12345678")},
                                     {QStringLiteral("id"), QStringLiteral("1001")},
                                     {QStringLiteral("name"), QStringLiteral("张三")}};
    runCommand(kWarmUp, inputs);
    const std::string commandRequest = commandServer.firstRequest();
    runRaw(kWarmUp, commandRequest, kCommandAddress);

    // Alternating rounds; the best of each side is the least disturbed by the machine.
    Clock::duration bestClient = Clock::duration::max();
    Clock::duration bestRaw = Clock::duration::max();
    Clock::duration bestCommand = Clock::duration::max();
    Clock::duration bestCommandRaw = Clock::duration::max();
    for (int round = 0; round < kRounds; ++round) {
        bestClient = std::min(bestClient, runClient(kCalls, lines));
        bestRaw = std::min(bestRaw, runRaw(kCalls, request));
        bestCommand = std::min(bestCommand, runCommand(kCalls, inputs));
        bestCommandRaw = std::min(bestCommandRaw, runRaw(kCalls, commandRequest, kCommandAddress));
    }

    const double client = perCallMicros(bestClient, kCalls);
    const double raw = perCallMicros(bestRaw, kCalls);
    const double ratio = client / raw;
    std::printf("devicePost:  %8.1f us per call (%d sequential calls, best of %d rounds)\n", client, kCalls,
                kRounds);
    std::printf("raw socket:  %8.1f us per call\n", raw);
    std::printf("ratio:       %8.2fx (target: within %.1fx) %s\n", ratio, kTarget,
                ratio <= kTarget ? "met" : "NOT met");
    const double command = perCallMicros(bestCommand, kCalls);
    const double commandRaw = perCallMicros(bestCommandRaw, kCalls);
    const double commandRatio = command / commandRaw;
    std::printf("person.create: %6.1f us per call (commandTool::run, the catalogue's command)\n", command);
    std::printf("raw socket:  %8.1f us per call (the same bytes)\n", commandRaw);
    std::printf("ratio:       %8.2fx (target: within %.2fx) %s\n", commandRatio, kCommandTarget,
                commandRatio <= kCommandTarget ? "met" : "NOT met");
    std::printf("failures:    %d\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
