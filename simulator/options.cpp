#include "simulator/options.h"

#include <QHostAddress>

namespace simulator {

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
    if (parts.isEmpty())
        return QStringLiteral("none");
    if (afterRequests > 0)
        parts << QStringLiteral("after %1 more requests").arg(afterRequests);
    return parts.join(QStringLiteral(", "));
}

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
        "Fault modes (every request):\n"
        "  --slow MS             wait MS milliseconds before replying\n"
        "  --status CODE         reply with this HTTP status\n"
        "  --drop head|body      cut the connection inside the reply's headers or body\n"
        "  --malformed           send only the first half of each JSON reply\n"
        "  --fault-after N       answer N requests well before the faults above start (a fault\n"
        "                        in the middle of a bulk import)\n");
}

QStringList addressNames()
{
    return {QStringLiteral("heartbeat"), QStringLiteral("identify"), QStringLiteral("imgreg"),
            QStringLiteral("event"),     QStringLiteral("qrcode"),   QStringLiteral("task"),
            QStringLiteral("taskresult")};
}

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

std::optional<int> wholeNumber(const QString& text, int min, int max)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < min || n > max)
        return std::nullopt;
    return n;
}

} // namespace

ParsedOptions parseOptions(const QStringList& arguments)
{
    Options o;
    const auto error = [](const QString& text) { return ParsedOptions{std::nullopt, text, false}; };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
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
            static const QStringList kValueOptions = {
                QStringLiteral("--address"),    QStringLiteral("--password"), QStringLiteral("--device-key"),
                QStringLiteral("--set"),        QStringLiteral("--interval"), QStringLiteral("--push"),
                QStringLiteral("--slow"),       QStringLiteral("--status"),   QStringLiteral("--drop"),
                QStringLiteral("--fault-after")};
            if (!kValueOptions.contains(arg))
                return error(QStringLiteral("%1: unknown option (see --help)").arg(arg));
            const auto value = next();
            if (!value)
                return error(QStringLiteral("%1: a value is missing (see --help)").arg(arg));
            if (flag("--address")) {
                const QHostAddress address(*value);
                if (address.isNull() || !address.isLoopback())
                    return error(QStringLiteral("--address %1: not a loopback address").arg(*value));
                o.address = address.toString();
            } else if (flag("--password")) {
                o.password = *value;
            } else if (flag("--device-key")) {
                o.deviceKey = *value;
            } else if (flag("--set")) {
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
    return ParsedOptions{o, QString(), false};
}

} // namespace simulator
