#pragma once

// Several simulated terminals in one process (--count): each a Simulator of its own, with its
// own address, serial and data, and one console whose commands go to every terminal, or after
// "@N" to terminal N alone ("@3 identify", "@2-5 heartbeat", "@all status").

#include <QString>

#include <memory>
#include <vector>

#include "simulator/log.h"
#include "simulator/options.h"
#include "simulator/simulator.h"

namespace simulator {

class Room {
public:
    // `sink`: as for Log, shared by the terminals (called by one of them at a time).
    explicit Room(const Options& options, Log::Sink sink = {});
    ~Room(); // stop()

    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

    // Every terminal listening; false (and logged) when one cannot, and then none is.
    bool start();
    void stop();

    // One console line, e.g. "@3 identify 10086"; with one terminal, its own commands
    // unchanged. Failed when the command failed on any terminal it went to.
    Simulator::Outcome run(const QString& commandLine);
    QString help() const;

    int size() const { return static_cast<int>(m_terminals.size()); }
    Simulator& terminal(int number)
    {
        return *m_terminals.at(static_cast<std::size_t>(number - 1));
    }                            // from 1
    Log& log() { return m_log; } // the console's own lines

private:
    void print(const QString& text);

    const Log::Sink m_sink; // the one given, shared by the terminals
    Log m_log;
    std::vector<std::unique_ptr<Simulator>> m_terminals;
};

} // namespace simulator
