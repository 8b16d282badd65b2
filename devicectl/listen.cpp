/*
 * Turns the arguments of `listen` into ListenOptions, runs the receivers until a stop signal and
 * then stops them. Arguments, endpoints, replies file, photo folder and password are checked in
 * that order, and the first problem is told on standard error and ends the command with kUsage
 * before any Listeners object exists. readReplies() lays a YAML mapping over the default replies,
 * so a file needs to name only what it changes.
 */
#include "devicectl/listen.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>

#include <chrono>
#include <thread>
#include <yaml-cpp/yaml.h>

#include "callbackTool/defaultReplies.h"
#include "devicectl/console.h"
#include "devicectl/listeners.h"
#include "devicectl/password.h"
#include "platformTool/platform.h"
#include "sessionTool/kindTable.h"

namespace devicectl {
namespace {

// The port numbers are spelled out here while listen() takes them from sessionTool's constants, so
// a change has to be made in both places.
const QString kHelp = QStringLiteral(
    "Usage: devicectl listen [--callbacks [ADDRESS:]PORT] [--tasks [ADDRESS:]PORT] [--replies FILE]\n"
    "                        [--photos DIR] [--ip ADDRESS]\n"
    "Runs the window's two receivers without the window until Ctrl+C, and prints one JSON line\n"
    "per request answered: time, sender, port, path, kind, serial, person (name: the person\n"
    "lookup's), status.\n"
    "  --callbacks [ADDRESS:]PORT   the callback receiver (default: port 8888 on every address,\n"
    "                               as the window listens)\n"
    "  --tasks [ADDRESS:]PORT       the heartbeat and task server (default: port 9999 likewise)\n"
    "  --replies FILE   the replies, as YAML; what it leaves out keeps the window's first-start\n"
    "                   value:\n"
    "                     heartBeatMemo: '{\"result\": true}'\n"
    "                     interfaceAddressMemo: |-\n"
    "                       {\"taskNo\": \"TASK-001\", \"interfaceName\": \"person/create\", ...}\n"
    "                     processingResultsAddressMemo: '{\"result\": true}'\n"
    "                     startHeartBeat: false   # answer 9999 with the memos\n"
    "                     goOn: false             # hand out the task again after its result\n"
    "                   a memo's lines go on the wire separated by CR LF, as the window sends them\n"
    "  --photos DIR     save each photo received as <yyyyMMdd-hhmmss.zzz>-<kind>-<person>.jpg\n"
    "  --ip ADDRESS     the terminal whose recognitions get their person looked up (by name),\n"
    "                   when a password is given too (--pass-file, --pass, DEVICE_PASS, asked)\n"
    "  --pass-file FILE, --pass VALUE   the password, as for a command\n"
    "A port already taken ends it at once with exit status 2.\n");

} // namespace

// Stops at the first entry it cannot take, with the reason in `error`, which must not be null;
// what was read until then is dropped with it, so the caller gets all of the file or nothing.
std::optional<callbackTool::ReceiverSettings> readReplies(const QByteArray& yaml, QString* error)
{
    callbackTool::ReceiverSettings replies = callbackTool::defaultReplies();
    // Besides syntax errors, a key that is itself a list or mapping throws at its conversion to a
    // string; the handler below turns either into `error`.
    try {
        const YAML::Node root = YAML::Load(yaml.toStdString());
        // An empty file, or one of comments only, loads as null and means the defaults unchanged.
        if (root.IsNull())
            return replies;
        if (!root.IsMap()) {
            *error = QStringLiteral("the replies are no mapping of names to values");
            return std::nullopt;
        }
        for (const auto& entry : root) {
            const QString key = QString::fromStdString(entry.first.as<std::string>());
            const YAML::Node& value = entry.second;
            // Mark() counts lines from 0.
            const QString where = QStringLiteral("line %1: %2").arg(entry.first.Mark().line + 1).arg(key);
            // A name with nothing after its colon is null, not a scalar, so it is refused too
            // rather than read as an empty memo.
            if (!value.IsScalar()) {
                *error = where + QStringLiteral(": give a text or true/false");
                return std::nullopt;
            }
            QString text = QString::fromStdString(value.as<std::string>());
            if (key == u"startHeartBeat" || key == u"goOn") {
                // Compared as text, so YAML's other spellings such as "yes" or "True" are refused.
                if (text != u"true" && text != u"false") {
                    *error = where + QStringLiteral(": give true or false");
                    return std::nullopt;
                }
                (key == u"goOn" ? replies.goOn : replies.startHeartBeat) = text == u"true";
                continue;
            }
            // A block written with "|" instead of "|-" ends in a line feed that would otherwise go
            // out as part of the memo.
            if (text.endsWith(u'\n'))
                text.chop(1);
            // Pairs are first reduced to single line feeds, or the next step would turn an
            // existing CR LF into CR CR LF. A memo mixing both kinds comes out with CR LF
            // throughout.
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            text.replace(u'\n', QStringLiteral("\r\n"));
            if (key == u"heartBeatMemo") {
                replies.heartBeatMemo = text;
            } else if (key == u"interfaceAddressMemo") {
                replies.interfaceAddressMemo = text;
            } else if (key == u"processingResultsAddressMemo") {
                replies.processingResultsAddressMemo = text;
            } else {
                *error =
                    where + QStringLiteral(": unknown; the replies are heartBeatMemo, interfaceAddressMemo, "
                                           "processingResultsAddressMemo, startHeartBeat and goOn");
                // A misspelled name therefore ends the reading instead of quietly leaving a
                // default in place.
                return std::nullopt;
            }
        }
    } catch (const YAML::Exception& e) {
        *error = QString::fromStdString(e.what());
        return std::nullopt;
    }
    return replies;
}

int listen(const QStringList& arguments)
{
    QCommandLineParser parser;
    // Lets "-ip" stand for "--ip"; by default Qt would read it as the two short options i and p.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption callbacks(QStringLiteral("callbacks"), QString(),
                                       QStringLiteral("ADDRESS:PORT"));
    const QCommandLineOption tasks(QStringLiteral("tasks"), QString(), QStringLiteral("ADDRESS:PORT"));
    const QCommandLineOption repliesOption(QStringLiteral("replies"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption photos(QStringLiteral("photos"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption ip(QStringLiteral("ip"), QString(), QStringLiteral("ADDRESS"));
    const QCommandLineOption passFile(QStringLiteral("pass-file"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption pass(QStringLiteral("pass"), QString(), QStringLiteral("VALUE"));
    // The only option without a value name, hence a plain flag; the others make parse() fail when
    // their value is missing.
    const QCommandLineOption help(QStringList{QStringLiteral("help"), QStringLiteral("h")});
    parser.addOptions({callbacks, tasks, repliesOption, photos, ip, passFile, pass, help});
    // parse() skips the first entry as the program's name, so one is put in front. Unlike
    // process() it only reports failure, which leaves the message and exit code to this function.
    if (!parser.parse(QStringList{QStringLiteral("devicectl")} + arguments)) {
        complain(parser.errorText());
        return kUsage;
    }
    if (parser.isSet(help)) {
        out(kHelp);
        return kPassed;
    }
    if (!parser.positionalArguments().isEmpty()) {
        complain(
            QStringLiteral("listen: unknown argument %1").arg(parser.positionalArguments().constFirst()));
        return kUsage;
    }

    ListenOptions options;
    options.printLines = true;
    QString error;
    // The default port goes through the same parser as a given value, as a text with no address.
    options.callbacks = parseEndpoint(parser.isSet(callbacks) ? parser.value(callbacks)
                                                              : QString::number(sessionTool::kCallbackPort),
                                      &error);
    // Parsed only after the first succeeded, so that `error` still holds the first one's reason
    // when it is printed.
    if (options.callbacks)
        options.tasks = parseEndpoint(
            parser.isSet(tasks) ? parser.value(tasks) : QString::number(sessionTool::kHeartbeatPort), &error);
    if (!options.callbacks || !options.tasks) {
        complain(error);
        return kUsage;
    }
    options.replies = callbackTool::defaultReplies();
    if (parser.isSet(repliesOption)) {
        QFile file(parser.value(repliesOption));
        if (!file.open(QIODevice::ReadOnly)) {
            complain(
                QStringLiteral("--replies %1: cannot be read (%2)").arg(file.fileName(), file.errorString()));
            return kUsage;
        }
        const auto read = readReplies(file.readAll(), &error);
        if (!read) {
            complain(QStringLiteral("--replies %1: %2").arg(file.fileName(), error));
            return kUsage;
        }
        // readReplies() started from the same defaults, so replacing the whole loses none of them.
        options.replies = *read;
    }
    if (parser.isSet(photos)) {
        options.photoFolder = parser.value(photos);
        // The folder has to exist beforehand; it is not created here.
        if (!QDir(options.photoFolder).exists()) {
            complain(QStringLiteral("--photos %1: no such folder").arg(options.photoFolder));
            return kUsage;
        }
    }
    // The password is looked for only with --ip; without it the password options are accepted but
    // not used.
    if (parser.isSet(ip)) {
        const PasswordResult found = findPassword(passwordOptions(parser, passFile, pass));
        // No error and no password is a valid outcome: the receivers then run with the `ip` and
        // `oldPass` of the replies untouched. Both are set together or not at all.
        if (!found.error.isEmpty()) {
            complain(found.error);
            return kUsage;
        }
        // The lookup asks the terminal only with a password given for it.
        if (found.password) {
            options.replies.ip = parser.value(ip);
            options.replies.oldPass = *found.password;
        }
    }

    Listeners listeners(options);
    if (!listeners.start(&error)) {
        complain(error);
        return kUsage;
    }
    // Goes to standard error, which keeps this notice out of the request lines on standard output.
    complain(QStringLiteral("listening: callbacks on %1, tasks on %2 (Ctrl+C stops)")
                 .arg(options.callbacks->text(), options.tasks->text()));
    const std::atomic<bool>& stop = platformTool::catchStopSignals();
    // This thread only waits, and looks at the flag every 20 ms, so a stop signal is acted on
    // after about that long at most.
    while (!stop.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    listeners.stop();
    return kPassed;
}

} // namespace devicectl
