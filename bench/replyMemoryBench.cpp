// The client's peak memory for a large reply, all on loopback (a terminal on 127.0.0.66:8090):
//   reply_memory_bench [--mib N] [--devicectl PATH]
//     devicectl device.info, pretty, --raw and --json, for a reply of N MiB (100 unless given)
//     against the same for a reply of a few bytes (the idle process), each in a process of its
//     own, read as its peak resident size (getrusage of the child); target: the large reply's
//     peak at most the idle one plus 2.5x the reply. Two shapes: one long string (a photo's
//     Base64) and many small records. --devicectl measures another build of it.
//     Then httpTool::perform as the window calls it (the reply decoded to text, the exchange's
//     bytes handed to an observer that keeps them, as the history does), in a process of its own.

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <utility>

#include "bench/loopbackTerminal.h"
#include "httpTool/client.h"

namespace {

const char* const kAddress = "127.0.0.66";
constexpr double kTargetFactor = 2.5;

std::string httpReply(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One string of `bytes` Base64 characters, as a record's photo comes.
std::string photoReply(std::size_t bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string body = R"({"success":true,"msg":"ok","data":")";
    body.reserve(bytes + 64);
    for (std::size_t i = 0; body.size() < bytes; ++i)
        body += alphabet[(i * 7 + i / 64) % 64];
    return body + "\"}";
}

// Records of a record query, up to `bytes`.
std::string recordsReply(std::size_t bytes)
{
    std::string body = R"({"success":true,"msg":"ok","data":{"records":[)";
    body.reserve(bytes + 256);
    for (int i = 0; body.size() < bytes; ++i) {
        if (i > 0)
            body += ',';
        body += R"({"personId":")" + std::to_string(100000 + i) +
                R"(","time":"1700000000000","model":0,"type":1,"state":0,"path":"/records/)" +
                std::to_string(i) + R"(.jpg"})";
    }
    return body + "]}}";
}

// Kilobytes: the peak resident size of the children waited for so far.
long childrenPeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

// --peak-of PROGRAM ARGS...: runs it, its output discarded; prints its peak in KiB.
int peakOfChild(const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(arguments.at(0), arguments.mid(1));
    if (!process.waitForFinished(600000))
        return 1;
    std::printf("%ld %d\n", childrenPeakKb(), process.exitCode());
    return 0;
}

long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::char_traits<char>::length(field));
    }
    return 0;
}

// --perform-child: the window's way; prints the peak before and after in KiB, and the text's size.
int performChild()
{
    httpTool::ExchangeTrace kept;
    const httpTool::TraceObserver observer = [&kept](httpTool::ExchangeTrace&& trace) {
        kept = std::move(trace);
    };
    const long before = statusKb("VmHWM:");
    const httpTool::Outcome outcome = httpTool::perform(
        httpTool::makeGet(QStringLiteral("/newFindRecords?pass=1"), QString::fromLatin1(kAddress)), {},
        nullptr, &observer);
    std::printf("%ld %ld %lld\n", before, statusKb("VmHWM:"), static_cast<long long>(outcome.text.size()));
    return outcome.failure ? 1 : 0;
}

struct Peak {
    long kb = 0;
    int exitCode = -1;
};

Peak measure(const QStringList& command)
{
    QProcess helper;
    helper.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--peak-of")} + command);
    helper.waitForFinished(600000);
    Peak peak;
    const QList<QByteArray> fields = helper.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() == 2) {
        peak.kb = fields.at(0).toLong();
        peak.exitCode = fields.at(1).toInt();
    }
    return peak;
}

double mib(long kb)
{
    return double(kb) / 1024.0;
}

bool devicectlFigures(const QString& devicectl, int replyMib)
{
    const QStringList base{devicectl, QStringLiteral("device.info"), QStringLiteral("--ip"),
                           QString::fromLatin1(kAddress)};
    const std::pair<const char*, QStringList> forms[] = {
        {"pretty", {}}, {"--raw", {QStringLiteral("--raw")}}, {"--json", {QStringLiteral("--json")}}};
    bool met = true;
    Peak idle[3];
    {
        bench::LoopbackTerminal terminal(kAddress, httpReply(R"({"success":true,"data":"x"})"));
        for (int i = 0; i < 3; ++i)
            idle[i] = measure(base + forms[i].second);
    }
    const std::size_t bytes = std::size_t(replyMib) * 1024 * 1024;
    const std::pair<const char*, std::string> shapes[] = {{"one long string", photoReply(bytes)},
                                                          {"small records", recordsReply(bytes)}};
    for (const auto& [shape, body] : shapes) {
        bench::LoopbackTerminal terminal(kAddress, httpReply(body));
        const double replyMb = double(body.size()) / (1024.0 * 1024.0);
        for (int i = 0; i < 3; ++i) {
            const Peak peak = measure(base + forms[i].second);
            const double extra = mib(peak.kb - idle[i].kb);
            const bool ok = peak.exitCode == 0 && extra <= kTargetFactor * replyMb;
            met = met && ok;
            std::printf(
                "devicectl %-6s %-15s reply %.0f MiB: peak %.0f MiB, idle %.0f MiB, extra %.0f MiB = %.2fx "
                "the reply (exit %d)  [target <= %.1fx: %s]\n",
                forms[i].first, shape, replyMb, mib(peak.kb), mib(idle[i].kb), extra, extra / replyMb,
                peak.exitCode, kTargetFactor, ok ? "met" : "MISSED");
        }
    }
    return met;
}

void windowFigures(int replyMib)
{
    const std::string body = photoReply(std::size_t(replyMib) * 1024 * 1024);
    bench::LoopbackTerminal terminal(kAddress, httpReply(body));
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--perform-child")});
    child.waitForFinished(600000);
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 3 || child.exitCode() != 0) {
        std::printf("the window's way: the child failed\n");
        return;
    }
    const double replyMb = double(body.size()) / (1024.0 * 1024.0);
    const double extra = mib(fields.at(1).toLong() - fields.at(0).toLong());
    std::printf(
        "perform as the window calls it (text, trace kept), reply %.0f MiB: extra %.0f MiB = %.2fx the "
        "reply (its text alone is 2x)\n",
        replyMb, extra, extra / replyMb);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == u"--peak-of")
        return peakOfChild(arguments.mid(1));
    if (arguments.value(0) == u"--perform-child")
        return performChild();
    int replyMib = 100;
    QString devicectl = QStringLiteral(DEVICECTL_PATH);
    for (qsizetype i = 0; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == u"--mib")
            replyMib = arguments.at(i + 1).toInt();
        else if (arguments.at(i) == u"--devicectl")
            devicectl = arguments.at(i + 1);
    }
    const bool met = devicectlFigures(devicectl, replyMib);
    windowFigures(replyMib);
    return met ? 0 : 1;
}
