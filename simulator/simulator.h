#pragma once

// The simulated terminal as a whole: its state, its HTTP interface on port 8090 of one
// loopback address, its pushes, and the console commands an operator (or a script through
// --push) gives it.

#include <QString>

#include <memory>

#include "httpTool/server.h"
#include "simulator/device.h"
#include "simulator/interface.h"
#include "simulator/log.h"
#include "simulator/options.h"
#include "simulator/pusher.h"

namespace simulator {

class Simulator {
public:
    // `tag`: see Log; one terminal of several, each in its own Simulator.
    explicit Simulator(const Options& options, Log::Sink sink = {}, const QString& tag = {});
    ~Simulator(); // stop()

    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Applies the preset addresses, listens and starts the heartbeat clock. False (and
    // logged) when the address and port cannot be taken.
    bool start();
    void stop();
    QString startError() const
    {
        return m_server.startErrorText();
    } // the system's words, after start() failed

    enum class Outcome { Done, Failed, Quit };
    // One console line, e.g. "identify 10086" or "fault status 500".
    Outcome run(const QString& commandLine);
    static QString help();

    Device& device() { return m_device; }
    Log& log() { return m_log; }
    const Options& options() const { return m_options; }

private:
    Outcome setAddress(const QString& name, const QString& url);
    Outcome fault(const QStringList& words);
    void print(const QString& text);

    const Options m_options;
    Log m_log;
    Device m_device;
    Pusher m_pusher;
    Interface m_interface;
    httpTool::HttpServer m_server;
};

} // namespace simulator
