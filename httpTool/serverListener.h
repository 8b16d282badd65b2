#pragma once

// Internal to httpTool: a listening socket of the server engine and its thread, which
// accepts the connections and hands them to the engine (serverListener.cpp).

#include <QtGlobal>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <thread>

#include "platformTool/platform.h"

namespace httpTool::detail {

class Engine;

class Listener {
public:
    using error_code = boost::system::error_code;
    using tcp = boost::asio::ip::tcp;

    explicit Listener(Engine& engine) : m_engine(engine) {}
    ~Listener();

    // Opens, binds and listens; the error of the first step that failed.
    error_code open(const tcp& protocol, quint16 port) { return open(tcp::endpoint(protocol, port)); }
    error_code open(const tcp::endpoint& endpoint);

    // `niceness`: how much lower than the program this thread and the connection threads it
    // starts run.
    void launch(int niceness);

    // The listening thread ends and the socket is closed; no connection is accepted
    // after this returns.
    void shutDown();

private:
    enum class Wait { Ready, Stop };
    // Until the listening socket has a connection waiting (or `deadline` has passed) or
    // shutDown() is called.
    Wait waitForPeer(platformTool::Clock::time_point deadline);
    void acceptLoop();
    // The peer waiting, handed to the engine with the place claimed for it; false when there
    // was none after all or it could not be taken (the place is still the caller's).
    bool acceptOne();

    Engine& m_engine;
    boost::asio::io_context m_ioc{1}; // owns the listening socket; nothing runs on it
    tcp::acceptor m_acceptor{m_ioc};
    platformTool::NativeEvent m_wake = platformTool::kNoEvent; // raised by shutDown()
    int m_niceness = 0;
    std::thread m_thread;
};

} // namespace httpTool::detail
