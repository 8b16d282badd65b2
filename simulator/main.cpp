// The terminal simulator's program: options, the console on standard input, and a clean stop
// on end of input ("quit"), SIGINT or SIGTERM. Standard input that ends at once (a background
// start) leaves the simulator running until a signal.

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

#include "platformTool/platform.h"
#include "simulator/options.h"
#include "simulator/room.h"
#include "simulator/simulator.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void requestStop(int)
{
    g_stop = 1;
}

// Reads standard input without blocking the signal check: poll with a short timeout.
class Console {
public:
    // A complete line, when one is there; false at the end of input.
    bool next(QString& line, bool& got)
    {
        got = false;
        if (m_ended)
            return false;
        const qsizetype newline = m_buffer.indexOf('\n');
        if (newline >= 0) {
            line = QString::fromUtf8(m_buffer.left(newline)).trimmed();
            m_buffer.remove(0, newline + 1);
            got = true;
            return true;
        }
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (poll(&fd, 1, 200) <= 0)
            return true;
        char chunk[4096];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            m_ended = true;
            if (!m_buffer.trimmed().isEmpty()) {
                line = QString::fromUtf8(m_buffer).trimmed();
                got = true;
            }
            return true;
        }
        m_buffer.append(chunk, n);
        return true;
    }

private:
    QByteArray m_buffer;
    bool m_ended = false;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv); // image format plug-ins for the JPEG pictures
    const auto parsed = simulator::parseOptions(app.arguments().mid(1));
    if (!parsed.options) {
        const bool help = parsed.help;
        std::fputs(parsed.message.toUtf8().constData(), help ? stdout : stderr);
        std::fputc('\n', help ? stdout : stderr);
        return help ? 0 : 2;
    }

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    std::signal(SIGPIPE, SIG_IGN);

    // Each terminal keeps a few descriptors open while idle (its listener and the events that
    // wake it) and one a connection while busy: more than a common default of 1024 for a few
    // hundred terminals.
    const std::uint64_t wanted = 64 + 16 * static_cast<std::uint64_t>(parsed.options->count);
    const std::uint64_t allowed = platformTool::raiseOpenFileLimit(wanted);

    simulator::Room sim(*parsed.options);
    if (allowed < wanted)
        sim.log().write(
            QStringLiteral("at most %1 open files allowed here, %2 terminals may want %3 (ulimit -n)")
                .arg(allowed)
                .arg(parsed.options->count)
                .arg(wanted));
    if (!sim.start())
        return 1;

    bool allPushed = true;
    for (const QString& command : parsed.options->pushes) {
        if (sim.run(command) != simulator::Simulator::Outcome::Done)
            allPushed = false;
    }
    if (parsed.options->exitAfter) {
        sim.stop();
        return allPushed ? 0 : 1;
    }

    sim.log().write(QStringLiteral("type help for the console commands"));
    Console console;
    QString line;
    bool got = false;
    while (!g_stop) {
        if (!console.next(line, got)) {
            poll(nullptr, 0, 200); // input has ended: serve until a signal
            continue;
        }
        if (got && sim.run(line) == simulator::Simulator::Outcome::Quit)
            break;
    }
    sim.log().write(QStringLiteral("stopping"));
    sim.stop();
    return 0;
}
