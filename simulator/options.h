#pragma once

// The simulator's command line.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace simulator {

// Ways to misbehave, for trying the tool's failure paths. They apply to every request (of the
// terminals --fault-on names, or of all).
struct Faults {
    enum class Drop { None, Head, Body };

    int slowMs = 0;         // wait this long before replying
    int status = 0;         // reply with this HTTP status instead of 200 (0: normal)
    Drop drop = Drop::None; // cut the connection inside the headers or inside the body
    bool malformed = false; // send only the first half of the JSON text
    int afterRequests = 0;  // the faults start once this many more requests are answered well

    bool any() const { return slowMs > 0 || status != 0 || drop != Drop::None || malformed; }
    QString describe() const;
};

struct Options {
    QString address = QStringLiteral("127.0.0.1");
    quint16 port = 8090;
    QString password = QStringLiteral("1");
    QString deviceKey = QStringLiteral("SIM8090000001");
    bool dataAsString = false;
    bool allowRemotePush = false;
    bool sampleRecords = true;
    bool pollTasks = false;
    Faults faults;
    QList<QPair<QString, QString>> addresses; // --set NAME=URL, in order
    std::optional<int> heartbeatInterval;
    QStringList pushes; // console commands to run once listening
    bool exitAfter = false;
    int count = 1;      // terminals, on consecutive addresses from `address`
    QList<int> faultOn; // the terminals (from 1) the faults apply to; empty: every one
};

// The most terminals one process plays.
inline constexpr int kMostTerminals = 1000;

struct ParsedOptions {
    std::optional<Options> options; // empty on an error or --help
    QString message;                // the error, or the usage text for --help
    bool help = false;
};

ParsedOptions parseOptions(const QStringList& arguments); // without the program name
QString usage();

// Terminal `number` (from 1) of those `room` describes: its own address and serial, and the
// faults only when --fault-on names it; one terminal.
Options terminalOptions(const Options& room, int number);
// The serial of terminal `number`: the key itself for the first; for the others, its trailing
// digits counted up by number - 1 at their width (SIM8090000001, SIM8090000002...), or, when it
// ends in none, the number appended (SIM, SIM2, SIM3...).
QString numberedKey(const QString& key, int number);
// Terminal numbers written as "3,7" or "2-5" (ranges and single numbers, comma separated),
// each from 1 to `count`, in order and without repeats; std::nullopt when one is not.
std::optional<QList<int>> terminalNumbers(const QString& text, int count);

// The names accepted by --set and the console's "set": heartbeat, identify, imgreg, event,
// qrcode, task, taskresult.
QStringList addressNames();

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackHost(const QString& host);

} // namespace simulator
