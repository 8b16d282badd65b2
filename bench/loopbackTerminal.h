#pragma once

// A minimal terminal for the benchmarks on a loopback address, port 8090: it accepts one
// connection at a time, reads the request whole (framed by Content-Length), answers with
// fixed bytes and closes. It keeps the first request's bytes and the last body's size.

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
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "httpTool/client.h"

namespace bench {

class LoopbackTerminal {
public:
    LoopbackTerminal(const char* address, std::string reply) : m_reply(std::move(reply)), m_acceptor(m_io)
    {
        namespace asio = boost::asio;
        const asio::ip::tcp::endpoint ep(asio::ip::make_address(address), httpTool::kDevicePort);
        m_acceptor.open(ep.protocol());
        m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
        m_acceptor.bind(ep);
        m_acceptor.listen();
        m_thread = std::thread([this] { serve(); });
    }

    ~LoopbackTerminal()
    {
        m_stop = true;
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket wake(m_io);
        wake.connect(m_acceptor.local_endpoint(), ec); // releases the blocking accept
        m_thread.join();
    }

    std::string firstRequest()
    {
        std::lock_guard lock(m_mutex);
        return m_first;
    }
    std::size_t lastBodySize() const { return m_lastBody; }

private:
    void serve()
    {
        namespace asio = boost::asio;
        for (;;) {
            boost::system::error_code ec;
            asio::ip::tcp::socket s(m_io);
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
            std::transform(head.begin(), head.end(), head.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            std::size_t length = 0;
            if (const auto at = head.find("content-length:"); at != std::string::npos)
                length = std::stoul(head.substr(at + 15));
            if (buf.size() < headerEnd + length)
                asio::read(s, buf, asio::transfer_exactly(headerEnd + length - buf.size()), ec);
            if (ec)
                continue;
            {
                std::lock_guard lock(m_mutex);
                if (m_first.empty())
                    m_first.assign(asio::buffers_begin(buf.data()),
                                   asio::buffers_begin(buf.data()) + headerEnd + length);
            }
            m_lastBody = length;
            asio::write(s, asio::buffer(m_reply), ec);
            s.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
            s.close(ec);
        }
    }

    const std::string m_reply;
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_lastBody{0};
    std::mutex m_mutex;
    std::string m_first;
    std::thread m_thread;
};

// The bare loop the figures are held against: `count` requests to address:8090, each on a
// connection of its own, written whole, its reply read by its known size (the cheapest read
// there can be), the connection closed. `request(i)` gives the i-th request's bytes. The replies
// that differ from `reply` are counted in `failures`.
inline void sendBare(const char* address, int count, const std::function<const std::string&(int)>& request,
                     const std::string& reply, int& failures)
{
    namespace asio = boost::asio;
    asio::io_context io;
    const asio::ip::tcp::endpoint ep(asio::ip::make_address(address), httpTool::kDevicePort);
    std::string got;
    for (int i = 0; i < count; ++i) {
        boost::system::error_code ec;
        asio::ip::tcp::socket s(io);
        s.connect(ep, ec);
        if (!ec)
            asio::write(s, asio::buffer(request(i)), ec);
        got.assign(reply.size(), '\0');
        if (!ec)
            asio::read(s, asio::buffer(got), ec);
        if (got != reply)
            ++failures;
        s.close(ec);
    }
}

} // namespace bench
