// Cost of one devicePost against a bare blocking-socket exchange of the same bytes.
// Both talk to the same minimal server on 127.0.0.9:8090, so the difference is what the
// request layer adds: the private io_context, the time limits, Beast's serializer and
// parser, and the conversions at the QString edges.

#include "httpTool/client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCalls = 1000;
constexpr int kWarmUp = 20;
constexpr int kRounds = 5;
constexpr double kTarget = 1.3;
const char* const kAddress = "127.0.0.9";  // loopback only; the client always uses port 8090
const std::string kReply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 27\r\n\r\n"
    "{\"result\":1,\"success\":true}";

// Accepts one connection at a time, reads one request framed by Content-Length, answers
// with a fixed reply and closes. It keeps the first request's bytes so that the bare loop
// can send exactly what the request layer sent.
class Server {
public:
    Server() : m_acceptor(m_io)
    {
        const tcp::endpoint ep(asio::ip::make_address(kAddress), httpTool::kDevicePort);
        m_acceptor.open(ep.protocol());
        m_acceptor.set_option(tcp::acceptor::reuse_address(true));
        m_acceptor.bind(ep);
        m_acceptor.listen();
        m_thread = std::thread([this] { serve(); });
    }

    ~Server()
    {
        m_stop = true;
        boost::system::error_code ec;
        tcp::socket wake(m_io);
        wake.connect(m_acceptor.local_endpoint(), ec);  // releases the blocking accept
        m_thread.join();
    }

    std::string firstRequest()
    {
        std::lock_guard lock(m_mutex);
        return m_first;
    }

private:
    void serve()
    {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket s(m_io);
            m_acceptor.accept(s, ec);
            if (m_stop)
                return;
            if (ec)
                continue;
            asio::streambuf buf;
            const std::size_t headerEnd = asio::read_until(s, buf, "\r\n\r\n", ec);
            if (ec)
                continue;
            std::string head(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + headerEnd);
            std::string lower = head;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            std::size_t length = 0;
            if (const auto at = lower.find("content-length:"); at != std::string::npos)
                length = std::stoul(lower.substr(at + 15));
            if (buf.size() < headerEnd + length)
                asio::read(s, buf, asio::transfer_exactly(headerEnd + length - buf.size()), ec);
            if (ec)
                continue;
            {
                std::lock_guard lock(m_mutex);
                if (m_first.empty())
                    m_first.assign(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + headerEnd + length);
            }
            asio::write(s, asio::buffer(kReply), ec);
            s.shutdown(tcp::socket::shutdown_send, ec);
            s.close(ec);
        }
    }

    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::string m_first;
    std::thread m_thread;
};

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
        if (httpTool::devicePost(lines, QStringLiteral("person/create"), ip).isEmpty())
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

}  // namespace

int main()
{
    httpTool::setFailureSink([](const QString&) { ++g_failures; });
    Server server;
    const QStringList lines{QStringLiteral("pass=12345678"),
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
    std::printf("devicePost:  %8.1f us per call (%d sequential calls, best of %d rounds)\n", client, kCalls, kRounds);
    std::printf("raw socket:  %8.1f us per call\n", raw);
    std::printf("ratio:       %8.2fx (target: within %.1fx) %s\n", ratio, kTarget, ratio <= kTarget ? "met" : "NOT met");
    std::printf("failures:    %d\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
