/*
 * Turns the command line into an Options value or a message to print, and derives one terminal's
 * settings from those of a whole room. parseOptions checks each value as it meets it, and leaves
 * the checks that need two options until all arguments are read, so their order on the command
 * line doesn't matter. terminalOptions relies on those late checks: it adds to the address without
 * testing the range again. The remaining functions are helpers for the two, or describe faults and
 * test hosts for other callers.
 */
#include "simulator/options.h"

#include <QHostAddress>

#include <algorithm>

namespace simulator {

// Lists the active faults in a fixed order, joined by commas: slowMs 500, status 503 and
// afterRequests 20 give "slow 500 ms, status 503, after 20 more requests". A slowMs or status of 0
// means that fault is off.
QString Faults::describe() const
{
    QStringList parts;
    if (slowMs > 0)
        parts << QStringLiteral("slow %1 ms").arg(slowMs);
    if (status != 0)
        parts << QStringLiteral("status %1").arg(status);
    if (drop == Drop::Head)
        parts << QStringLiteral("drop head");
    if (drop == Drop::Body)
        parts << QStringLiteral("drop body");
    if (malformed)
        parts << QStringLiteral("malformed JSON");
    // Tested before the delay is added, because a delay without a fault does nothing:
    // afterRequests 20 alone still reads "none".
    if (parts.isEmpty())
        return QStringLiteral("none");
    if (afterRequests > 0)
        parts << QStringLiteral("after %1 more requests").arg(afterRequests);
    return parts.join(QStringLiteral(", "));
}

// The ranges, defaults and names here are plain text, so a change to a limit in parseOptions, to
// kMostTerminals or to addressNames() has to be repeated by hand.
QString usage()
{
    return QStringLiteral(
        "Usage: DeviceSimulator [options]\n"
        "A stand-in for the face-recognition terminal: its HTTP interface on port 8090 of a\n"
        "loopback address, its pushes to the callback addresses, and a console on standard input\n"
        "(type help there).\n"
        "\n"
        "  --address IP          loopback address to listen on (default 127.0.0.1)\n"
        "  --password TEXT       the terminal's password (default 1)\n"
        "  --device-key TEXT     the serial number it reports (default SIM8090000001)\n"
        "  --data-as-string      send the records under data as strings holding their JSON\n"
        "  --no-sample-records   start without the sample recognition records\n"
        "  --set NAME=URL        preset a callback address; NAME is one of\n"
        "                        heartbeat, identify, imgreg, event, qrcode, task, taskresult\n"
        "  --interval SECONDS    preset heartbeat interval (1-3600, default 60)\n"
        "  --poll-tasks          ask the task address for a task after every heartbeat\n"
        "  --allow-remote-push   also push to addresses outside the loopback range\n"
        "  --push LIST           console commands to run once listening, comma separated,\n"
        "                        arguments joined by ':' (e.g. identify,event:5:10086)\n"
        "  --exit-after          exit after the --push commands (status 1 if one failed)\n"
        "  --count N             play N terminals at once (1-1000, default 1), each with its own\n"
        "                        data, on consecutive addresses from --address (127.0.0.1,\n"
        "                        127.0.0.2...; IPv4 only, all within 127.0.0.0/8); terminal 1\n"
        "                        reports --device-key, the others that key with its trailing\n"
        "                        digits counted up by their number - 1 (SIM8090000002...) or, when\n"
        "                        it ends in none, their number appended (SIM, SIM2...); --set,\n"
        "                        --interval and --push apply to each; on the console, @N before a\n"
        "                        command sends it to terminal N alone (type help there)\n"
        "  --fault-on LIST       apply the fault modes below only to these terminals (numbers\n"
        "                        from 1: 3,7 or 2-5); without it they apply to all\n"
        "Fault modes (every request):\n"
        "  --slow MS             wait MS milliseconds before replying\n"
        "  --status CODE         reply with this HTTP status\n"
        "  --drop head|body      cut the connection inside the reply's headers or body\n"
        "  --malformed           send only the first half of each JSON reply\n"
        "  --fault-after N       answer N requests well before the faults above start (a fault\n"
        "                        in the middle of a bulk import)\n");
}

// The names --set accepts. parseOptions lowers the case of the given name before looking it up
// here, so an entry with a capital letter could never match.
QStringList addressNames()
{
    return {QStringLiteral("heartbeat"), QStringLiteral("identify"), QStringLiteral("imgreg"),
            QStringLiteral("event"),     QStringLiteral("qrcode"),   QStringLiteral("task"),
            QStringLiteral("taskresult")};
}

// Decides by the text alone, without a name lookup: apart from "localhost" in any case, a host
// name doesn't parse as an address and so counts as not loopback. Brackets are removed first
// because a URL writes an IPv6 host as [::1], which QHostAddress wouldn't parse.
bool isLoopbackHost(const QString& host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QString literal = host;
    if (literal.startsWith(u'[') && literal.endsWith(u']'))
        literal = literal.mid(1, literal.size() - 2);
    const QHostAddress address(literal);
    return !address.isNull() && address.isLoopback();
}

namespace {

// Both bounds are included. Text that isn't a number, is empty or doesn't fit an int fails through
// ok, so a real 0 stays distinct from a failed conversion.
std::optional<int> wholeNumber(const QString& text, int min, int max)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < min || n > max)
        return std::nullopt;
    return n;
}

// Where 127.0.0.0/8 ends.
constexpr quint32 kLastLoopback = 0x7FFFFFFF;

} // namespace

// Terminal 1 keeps the key unchanged. For the others the trailing digits are read as a number and
// number - 1 is added: SIM8090000001 with number 3 gives SIM8090000003. A key with no trailing
// digit gets the number appended, so SIM becomes SIM2 for terminal 2.
QString numberedKey(const QString& key, int number)
{
    if (number <= 1)
        return key;
    qsizetype digits = 0;
    // At most 18 digits count, so that the counter fits in 64 bits.
    while (digits < key.size() && digits < 18 && key.at(key.size() - 1 - digits).isDigit())
        ++digits;
    if (digits == 0)
        return key + QString::number(number);
    const qsizetype width = digits;
    const qint64 counted = key.right(width).toLongLong() + number - 1;
    // Padding restores the leading zeros lost in the conversion: A007 with number 3 counts to 9
    // and becomes A009. A sum with more digits than before isn't cut, so A9 with number 2 becomes
    // A10.
    return key.left(key.size() - width) + QString::number(counted).rightJustified(width, u'0');
}

// Reads a list such as "2-5,3" into sorted numbers without duplicates, here 2, 3, 4, 5. One bad
// part rejects the whole list: an empty part, a number outside 1 to count, or a range that runs
// backwards such as 5-2.
std::optional<QList<int>> terminalNumbers(const QString& text, int count)
{
    QList<int> numbers;
    for (const QString& part : text.split(u',')) {
        const qsizetype dash = part.indexOf(u'-');
        const auto first = wholeNumber(dash < 0 ? part : part.left(dash), 1, count);
        const auto last = dash < 0 ? first : wholeNumber(part.mid(dash + 1), 1, count);
        if (!first || !last || *last < *first)
            return std::nullopt;
        for (int n = *first; n <= *last; ++n) {
            if (!numbers.contains(n))
                numbers.append(n);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

Options terminalOptions(const Options& room, int number)
{
    Options o = room;
    if (number > 1)
        o.address =
            QHostAddress(QHostAddress(room.address).toIPv4Address() + static_cast<quint32>(number - 1))
                .toString();
    o.deviceKey = numberedKey(room.deviceKey, number);
    // An empty list means the faults apply to all terminals. A terminal that isn't listed gets
    // default Faults, which also drops its --fault-after count.
    if (!room.faultOn.isEmpty() && !room.faultOn.contains(number))
        o.faults = Faults{};
    o.count = 1;
    o.faultOn.clear();
    return o;
}

// Stops at the first error or --help, whichever comes first. A repeated option replaces its
// earlier value, except --set and --push, which add to their lists. Without options in the result,
// the message is either the usage text, with help true, or an error.
ParsedOptions parseOptions(const QStringList& arguments)
{
    Options o;
    std::optional<QString> faultOn; // checked once the count is known
    const auto error = [](const QString& text) { return ParsedOptions{std::nullopt, text, false}; };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        // Moves i onto the value, so the loop doesn't read it again as an option. The value is
        // taken as it is, even when it begins with dashes.
        const auto next = [&]() -> std::optional<QString> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments.at(++i);
        };
        const auto flag = [&](const char* name) { return arg == QLatin1StringView(name); };

        if (flag("--help") || flag("-h"))
            return ParsedOptions{std::nullopt, usage(), true};
        if (flag("--data-as-string")) {
            o.dataAsString = true;
        } else if (flag("--no-sample-records")) {
            o.sampleRecords = false;
        } else if (flag("--poll-tasks")) {
            o.pollTasks = true;
        } else if (flag("--allow-remote-push")) {
            o.allowRemotePush = true;
        } else if (flag("--exit-after")) {
            o.exitAfter = true;
        } else if (flag("--malformed")) {
            o.faults.malformed = true;
        } else {
            // Must match the branches below: an option missing here is refused as unknown, and one
            // listed without a branch would have its value consumed and ignored.
            static const QStringList kValueOptions = {
                QStringLiteral("--address"),     QStringLiteral("--password"), QStringLiteral("--device-key"),
                QStringLiteral("--set"),         QStringLiteral("--interval"), QStringLiteral("--push"),
                QStringLiteral("--slow"),        QStringLiteral("--status"),   QStringLiteral("--drop"),
                QStringLiteral("--fault-after"), QStringLiteral("--count"),    QStringLiteral("--fault-on")};
            if (!kValueOptions.contains(arg))
                return error(QStringLiteral("%1: unknown option (see --help)").arg(arg));
            const auto value = next();
            if (!value)
                return error(QStringLiteral("%1: a value is missing (see --help)").arg(arg));
            if (flag("--address")) {
                // Only a literal address parses here, so "localhost" is refused. The address is
                // stored as QHostAddress writes it, not as typed.
                const QHostAddress address(*value);
                if (address.isNull() || !address.isLoopback())
                    return error(QStringLiteral("--address %1: not a loopback address").arg(*value));
                o.address = address.toString();
            } else if (flag("--password")) {
                o.password = *value;
            } else if (flag("--device-key")) {
                o.deviceKey = *value;
            } else if (flag("--set")) {
                // Splits at the first equals sign, so a URL may contain more of them: event=a=b
                // sets event to a=b.
                const qsizetype equals = value->indexOf(u'=');
                const QString name = value->left(equals).toLower();
                if (equals < 0 || !addressNames().contains(name))
                    return error(QStringLiteral("--set %1: expected NAME=URL with NAME one of %2")
                                     .arg(*value, addressNames().join(QStringLiteral(", "))));
                o.addresses.append({name, value->mid(equals + 1)});
            } else if (flag("--interval")) {
                o.heartbeatInterval = wholeNumber(*value, 1, 3600);
                if (!o.heartbeatInterval)
                    return error(QStringLiteral("--interval %1: expected 1 to 3600").arg(*value));
            } else if (flag("--push")) {
                // Commas separate commands and colons become spaces, so "identify,event:5:10086"
                // yields "identify" and "event 5 10086". Empty entries are skipped.
                for (const QString& command : value->split(u',', Qt::SkipEmptyParts))
                    o.pushes.append(QString(command).replace(u':', u' ').trimmed());
            } else if (flag("--slow")) {
                const auto ms = wholeNumber(*value, 0, 600000);
                if (!ms)
                    return error(QStringLiteral("--slow %1: expected milliseconds").arg(*value));
                o.faults.slowMs = *ms;
            } else if (flag("--fault-after")) {
                const auto n = wholeNumber(*value, 0, 100000000);
                if (!n)
                    return error(
                        QStringLiteral("--fault-after %1: expected a number of requests").arg(*value));
                o.faults.afterRequests = *n;
            } else if (flag("--status")) {
                const auto code = wholeNumber(*value, 100, 599);
                if (!code)
                    return error(QStringLiteral("--status %1: expected an HTTP status").arg(*value));
                o.faults.status = *code;
            } else if (flag("--count")) {
                const auto n = wholeNumber(*value, 1, kMostTerminals);
                if (!n)
                    return error(
                        QStringLiteral("--count %1: expected 1 to %2").arg(*value).arg(kMostTerminals));
                o.count = *n;
            } else if (flag("--fault-on")) {
                faultOn = *value;
            } else if (flag("--drop")) {
                if (*value == u"head")
                    o.faults.drop = Faults::Drop::Head;
                else if (*value == u"body")
                    o.faults.drop = Faults::Drop::Body;
                else
                    return error(QStringLiteral("--drop %1: expected head or body").arg(*value));
            }
        }
    }
    if (o.count > 1) {
        const QHostAddress first(o.address);
        if (first.protocol() != QAbstractSocket::IPv4Protocol)
            return error(QStringLiteral("--count %1: several terminals need an IPv4 address, not %2")
                             .arg(o.count)
                             .arg(o.address));
        const quint64 last = quint64(first.toIPv4Address()) + quint64(o.count - 1);
        if (last > kLastLoopback)
            return error(
                QStringLiteral("--address %1 --count %2: the addresses would leave 127.0.0.0/8 (up to %3)")
                    .arg(o.address)
                    .arg(o.count)
                    .arg(QHostAddress(static_cast<quint32>(last)).toString()));
    }
    if (faultOn) {
        const auto numbers = terminalNumbers(*faultOn, o.count);
        if (!numbers)
            return error(
                QStringLiteral("--fault-on %1: expected terminal numbers from 1 to %2, such as 3,7 or 2-5")
                    .arg(*faultOn)
                    .arg(o.count));
        o.faultOn = *numbers;
    }
    return ParsedOptions{o, QString(), false};
}

} // namespace simulator
