// HttpServer's public face; the engine behind it is in serverEngine.cpp, one connection in
// serverConnection.cpp, the listening sockets in serverListener.cpp and the reply's form in
// serverReply.cpp.

#include "httpTool/server.h"

#include <utility>

#include "httpTool/serverEngine.h"

namespace httpTool {

class HttpServer::Impl : public detail::Engine {
public:
    using Engine::Engine;
};

HttpServer::HttpServer(Handler handler) : m_impl(std::make_unique<Impl>(std::move(handler))) {}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::start(quint16 port)
{
    return m_impl->start(port);
}

bool HttpServer::start(quint16 port, const QString& address)
{
    return m_impl->start(port, address);
}

HttpServer::StartError HttpServer::startError() const
{
    return m_impl->startError();
}

QString HttpServer::startErrorText() const
{
    return m_impl->startErrorText();
}

void HttpServer::setHandledMethods(QStringList methods)
{
    m_impl->setHandledMethods(std::move(methods));
}

void HttpServer::setObserver(TraceObserver observer)
{
    m_impl->setObserver(std::move(observer));
}

void HttpServer::stop()
{
    m_impl->stop();
}

bool HttpServer::listening() const
{
    return m_impl->listening();
}

bool HttpServer::waitForIdle(std::chrono::milliseconds limit)
{
    return m_impl->waitForIdle(limit);
}

void HttpServer::setLimits(Limits limits)
{
    m_impl->setLimits(limits);
}

HttpServer::Load HttpServer::load() const
{
    return m_impl->load();
}

} // namespace httpTool
