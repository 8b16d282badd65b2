/*
 * Runs a group of simulated terminals as one: it builds a Simulator per number, starts and stops
 * them together and passes console commands on. The terminals and the room's own log write through
 * one sink guarded by a mutex. start() is all or nothing. run() strips an @ prefix, answers a few
 * commands itself and gives the rest to the chosen terminals one after another.
 */
#include "simulator/room.h"

#include <QStringList>

#include <algorithm>
#include <mutex>

namespace simulator {

namespace {

// The terminals' logs write to one sink: one line at a time.
Log::Sink shared(Log::Sink sink)
{
    // An empty sink stays empty, since a wrapper around it would throw when called.
    if (!sink)
        return {};
    // Held by shared_ptr because std::function copies its callable and a mutex cannot be copied;
    // the copies all lock this one.
    auto mutex = std::make_shared<std::mutex>();
    return [mutex, sink = std::move(sink)](const QString& line) {
        std::lock_guard lock(*mutex);
        sink(line);
    };
}

} // namespace

Room::Room(const Options& options, Log::Sink sink) : m_sink(shared(std::move(sink))), m_log(m_sink)
{
    // A count below 1 still gives one terminal. Log lines get a [number] tag only when there are
    // several.
    const int count = std::max(options.count, 1);
    m_terminals.reserve(static_cast<std::size_t>(count));
    for (int number = 1; number <= count; ++number)
        m_terminals.push_back(
            std::make_unique<Simulator>(terminalOptions(options, number), m_sink,
                                        count > 1 ? QStringLiteral("[%1]").arg(number) : QString()));
}

Room::~Room()
{
    stop();
}

bool Room::start()
{
    for (int number = 1; number <= size(); ++number) {
        if (!terminal(number).start()) {
            if (size() > 1)
                print(QStringLiteral("terminal %1 of %2 did not start (%3): none of them listens")
                          .arg(number)
                          .arg(size())
                          .arg(terminal(number).startError()));
            // This reaches the terminals that never started as well, so Simulator::stop() has to
            // accept that.
            stop();
            return false;
        }
    }
    return true;
}

void Room::stop()
{
    for (auto& terminal : m_terminals)
        terminal->stop();
}

QString Room::help() const
{
    return Simulator::help() +
           QStringLiteral("\nWith several terminals a command goes to every one, or to those named after @:\n"
                          "  @3 identify 10086         terminal 3 alone (several: @2,5 or @2-5)\n"
                          "  @all heartbeat            every terminal, as without @\n"
                          "  terminals                 each terminal's number, address and serial number");
}

void Room::print(const QString& text)
{
    for (const QString& line : text.split(u'\n'))
        m_log.write(line);
}

Simulator::Outcome Room::run(const QString& commandLine)
{
    QString line = commandLine.trimmed();
    QList<int> numbers; // empty: every terminal
    if (line.startsWith(u'@')) {
        const qsizetype space = line.indexOf(u' ');
        // For "@2-5 heartbeat" the space is at 4, so mid(1, 3) gives "2-5" and the rest is
        // "heartbeat". Without a space, -1 takes everything after the @.
        const QString who = line.mid(1, space < 0 ? -1 : space - 1);
        line = space < 0 ? QString() : line.mid(space + 1).trimmed();
        if (who.compare(QStringLiteral("all"), Qt::CaseInsensitive) != 0) {
            const auto named = terminalNumbers(who, size());
            if (!named) {
                print(QStringLiteral("@%1: no such terminal; the terminals are 1 to %2 (or @all)")
                          .arg(who)
                          .arg(size()));
                return Simulator::Outcome::Failed;
            }
            numbers = *named;
        }
        if (line.isEmpty()) {
            print(QStringLiteral("@%1 needs a command; type help").arg(who));
            return Simulator::Outcome::Failed;
        }
    }
    const QString command = line.section(u' ', 0, 0, QString::SectionSkipEmpty).toLower();
    // Quitting ends the whole room, even behind a prefix such as @3.
    if (command == u"quit" || command == u"exit")
        return Simulator::Outcome::Quit;
    // A lone terminal gets "help" passed on like other commands.
    if (command == u"help" && size() > 1) {
        print(help());
        return Simulator::Outcome::Done;
    }
    if (command == u"terminals") {
        QStringList lines;
        for (int number = 1; number <= size(); ++number) {
            const Options& o = terminal(number).options();
            lines << QStringLiteral("  %1 %2 %3").arg(number).arg(o.address, o.deviceKey);
        }
        print(QStringLiteral("%1 terminals\n").arg(size()) + lines.join(u'\n'));
        return Simulator::Outcome::Done;
    }
    if (numbers.isEmpty()) {
        for (int number = 1; number <= size(); ++number)
            numbers.append(number);
    }
    Simulator::Outcome outcome = Simulator::Outcome::Done;
    for (const int number : numbers) {
        // A failure does not keep the remaining terminals from running the command; one outcome
        // other than Done makes the whole result Failed.
        if (terminal(number).run(line) != Simulator::Outcome::Done)
            outcome = Simulator::Outcome::Failed;
    }
    return outcome;
}

} // namespace simulator
