#pragma once

namespace httpTool {
class HttpServer;
}

namespace faceTool {

// The callback receiver (8888) and the heartbeat and task server (9999) of the window.
class CallbackServers {
public:
    virtual ~CallbackServers() = default;
    // Stops both servers: listeners and open connections closed, threads joined.
    virtual void stopAll() = 0;
    // The two server components, started and stopped by the window's buttons; reachable so
    // that their limits can be set before they start.
    virtual httpTool::HttpServer& allCallBack() = 0;
    virtual httpTool::HttpServer& heartWebServer() = 0;
};

} // namespace faceTool
