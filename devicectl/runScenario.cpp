/*
 * Turns a command line into a parsed scenario, a host that talks to its terminal, and an exit
 * status. runScenario reads the file and its variables, holds the secrets for masking, starts the
 * receivers if the scenario names some, and lets scenarioTool::run drive the steps through
 * TerminalHost. The host sends the requests and hands out the queue the receivers feed. One stop
 * flag is shared: the step runner gets it directly, and a watcher thread passes it on to the
 * interrupt given to the exchanges. Nothing is sent before parsing has succeeded, and the watcher
 * is joined before the receivers stop.
 */
#include "devicectl/runScenario.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <atomic>
#include <chrono>
#include <thread>

#include "callbackTool/defaultReplies.h"
#include "commandTool/runner.h"
#include "devicectl/console.h"
#include "devicectl/listeners.h"
#include "devicectl/password.h"
#include "devicectl/sendCommand.h"
#include "httpTool/atomicFile.h"
#include "httpTool/interrupt.h"
#include "platformTool/platform.h"
#include "scenarioTool/scenario.h"

namespace devicectl {
namespace {

const QString kHelp = QStringLiteral(
    "Usage: devicectl run FILE [--junit FILE] [--var NAME=VALUE ...]\n"
    "Runs the steps of a scenario file (YAML) against the terminal it names and prints one line\n"
    "per step as it ends (✓ or ✗, its name and time; a failed step with its request and reply).\n"
    "The receivers it asks for (listen: {callbacks: ADDRESS:PORT, tasks: ADDRESS:PORT}) answer as\n"
    "a freshly started window does and keep the pushes for the steps that await one.\n"
    "Exit status: 0 when every step passed, 1 when one failed, 2 when the file is invalid (its\n"
    "line and column named; nothing is sent) or a receiver cannot listen. Ctrl+C stops the run.\n"
    "  --junit FILE        also write the results as JUnit XML, one test case per step\n"
    "  --var NAME=VALUE    a variable for ${NAME} in the file (before the environment's); the\n"
    "                      terminal's password given so is masked wherever it would show\n"
    "  --pc ADDRESS        this computer's address in the callback addresses' defaults\n"
    "The environment gives only DEVICE_* names and those the file declares under vars;\n"
    "terminal.pass not given is ${DEVICE_PASS}, and ${PASS} not given stands for it too.\n"
    "Pushes are kept only while a later step may await them, 64 MiB at most: past that the\n"
    "oldest is dropped with a note.\n");

// What the scenario runner calls to act on the terminal. It keeps references to the scenario and
// the interrupt and a plain pointer to the queue, so all three must outlive it, as they do in
// runScenario, where they are declared earlier.
class TerminalHost : public scenarioTool::Host {
public:
    TerminalHost(const scenarioTool::Scenario& scenario, scenarioTool::PushQueue* queue,
                 const httpTool::Interrupt& interrupt, QString pcAddress)
        : m_scenario(scenario), m_queue(queue), m_interrupt(interrupt), m_pcAddress(std::move(pcAddress))
    {
    }

    commandTool::RunResult command(const QString& name, const commandTool::Values& given,
                                   const QString& photoFile) override
    {
        // A copy, because the password and the photo are added to what the step gave.
        commandTool::Values inputs = given;
        const commandTool::Command* command = commandTool::findCommand(name);
        // The scenario's password fills in only where the command has an oldPass input and the
        // step gave none. A step that gives an empty oldPass still counts as giving one. An
        // unknown name skips this block and the next and is left to commandTool::run to refuse.
        if (command && command->input(QStringLiteral("oldPass")) &&
            !inputs.contains(QStringLiteral("oldPass")) && !m_scenario.terminal.pass.isEmpty())
            inputs.insert(QStringLiteral("oldPass"), m_scenario.terminal.pass);
        if (command && !photoFile.isEmpty()) {
            const commandTool::Input* photo = nullptr;
            for (const commandTool::Input& in : command->inputs) {
                if (in.type == commandTool::InputType::Photo)
                    photo = &in;
            }
            commandTool::RunResult refused;
            // The photo has to land in an input of type Photo. Without one the step is refused
            // here and nothing is sent; the refusal names no input, since none is at fault.
            if (!photo) {
                refused.refused =
                    commandTool::Refusal{QString(), QStringLiteral("%1 takes no photo").arg(name)};
                return refused;
            }
            // Checked again as it is sent: a path made of a captured variable was not known before.
            const std::variant<QByteArray, QString> read = scenarioTool::readPhoto(photoFile);
            if (const auto* fault = std::get_if<QString>(&read)) {
                refused.refused = commandTool::Refusal{photo->name, *fault};
                return refused;
            }
            // The input carries the file's bytes as base64 text, the same form sendCommand gives
            // its --photo.
            inputs.insert(photo->name, QString::fromLatin1(std::get<QByteArray>(read).toBase64()));
        }
        commandTool::RunOptions options;
        options.interrupt = &m_interrupt;
        options.pcAddress = m_pcAddress;
        return commandTool::run(name, inputs, m_scenario.terminal.ip, options);
    }

    scenarioTool::Exchange request(const QString& method, const QString& path,
                                   const QByteArray& body) override
    {
        scenarioTool::Exchange exchange;
        httpTool::Request& r = exchange.request;
        const QString verb = method.toUpper();
        // The verb is matched in any case, so "get" is Get; whatever is neither GET nor PUT goes
        // out as Post.
        r.method = verb == u"GET"   ? httpTool::Method::Get
                   : verb == u"PUT" ? httpTool::Method::Put
                                    : httpTool::Method::Post;
        r.ip = m_scenario.terminal.ip;
        // A path without its leading slash gets one: "a/b" becomes "/a/b", while "/a/b" stays.
        r.target = path.startsWith(u'/') ? path : u'/' + path;
        r.body = r.method == httpTool::Method::Get ? QByteArray() : body;
        // The status reaches us only through the observer, so it stays 0 when no trace is
        // reported. The observer writes to this local, so it must not be called once request has
        // returned.
        int status = 0;
        const httpTool::TraceObserver observer = [&status](httpTool::ExchangeTrace&& trace) {
            status = trace.status;
        };
        QElapsedTimer clock;
        clock.start();
        exchange.outcome = httpTool::perform(r, httpTool::Limits{}, &m_interrupt, &observer);
        exchange.millis = clock.elapsed();
        exchange.status = status;
        return exchange;
    }

    // Null when the scenario asks for no receiver: runScenario passes the queue only while
    // listening.
    scenarioTool::PushQueue* pushes() override { return m_queue; }

private:
    const scenarioTool::Scenario& m_scenario;
    scenarioTool::PushQueue* m_queue;
    const httpTool::Interrupt& m_interrupt;
    const QString m_pcAddress;
};

} // namespace

int runScenario(const QStringList& arguments)
{
    QCommandLineParser parser;
    // Makes "-junit" mean the same as "--junit" instead of a cluster of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption junitOption(QStringLiteral("junit"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption var(QStringLiteral("var"), QString(), QStringLiteral("NAME=VALUE"));
    const QCommandLineOption pc(QStringLiteral("pc"), QString(), QStringLiteral("ADDRESS"));
    const QCommandLineOption help(QStringList{QStringLiteral("help"), QStringLiteral("h")});
    parser.addOptions({junitOption, var, pc, help});
    // parse, unlike process, leaves printing and exiting to us, so the exit status stays ours. It
    // takes the first element for the program's name, hence the one put in front.
    if (!parser.parse(QStringList{QStringLiteral("devicectl")} + arguments)) {
        complain(parser.errorText());
        return kUsage;
    }
    // Asked before the file argument is counted, so that --help works alone.
    if (parser.isSet(help)) {
        out(kHelp);
        return kPassed;
    }
    if (parser.positionalArguments().size() != 1) {
        complain(QStringLiteral("run: give one scenario file (devicectl run --help)"));
        return kUsage;
    }
    const QString path = parser.positionalArguments().constFirst();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        complain(QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString()));
        return kUsage;
    }

    scenarioTool::Variables vars;
    for (const QString& pair : parser.values(var)) {
        const qsizetype equals = pair.indexOf(u'=');
        // Refuses both a missing "=" (-1) and an empty name (0). Only the first "=" splits:
        // "A=B=C" gives A the value "B=C", and "A=" gives it an empty one.
        if (equals <= 0) {
            complain(QStringLiteral("--var %1: give NAME=VALUE").arg(pair));
            return kUsage;
        }
        vars.insert(pair.left(equals), pair.mid(equals + 1));
    }
    scenarioTool::Variables environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    // The whole environment is handed over; the limit on names that the help states is not applied
    // in this loop.
    for (const QString& name : system.keys())
        environment.insert(name, system.value(name));

    const auto parsed = scenarioTool::parse(file.readAll(), path, vars, environment);
    // A file that does not parse ends the run here, before any receiver listens or any request is
    // sent.
    if (const auto* invalid = std::get_if<scenarioTool::Invalid>(&parsed)) {
        err(QStringLiteral("%1:%2:%3: %4\n")
                .arg(invalid->file)
                .arg(invalid->at.line)
                .arg(invalid->at.column)
                .arg(invalid->text));
        return kUsage;
    }
    const scenarioTool::Scenario& scenario = std::get<scenarioTool::Scenario>(parsed);
    // Held before the first step line or push note is printed, since masking can only hide what it
    // already knows. Each secret has its own key: scenario0, scenario1 and so on.
    for (qsizetype i = 0; i < scenario.secrets.size(); ++i)
        holdSecret(QStringLiteral("scenario%1").arg(i), scenario.secrets[i]);
    if (!scenario.terminal.pass.isEmpty())
        holdSecret(QStringLiteral("oldPass"), scenario.terminal.pass);

    ListenOptions listen;
    QString error;
    // Each pair joins the text from the file with the option it fills, so the assignment below
    // writes straight into listen. An empty text leaves its endpoint unset, which means no such
    // receiver.
    for (const auto& [text, endpoint] : {std::pair{scenario.listen.callbacks, &listen.callbacks},
                                         std::pair{scenario.listen.tasks, &listen.tasks}}) {
        if (text.isEmpty())
            continue;
        *endpoint = parseEndpoint(text, &error);
        if (!*endpoint) {
            complain(QStringLiteral("%1: listen: %2").arg(path, error));
            return kUsage;
        }
    }
    // Declared before the listeners that point to it, so it is destroyed after them.
    scenarioTool::PushQueue queue;
    queue.setNote([](const QString& note) { out(note + u'\n'); });
    const bool listening = listen.callbacks || listen.tasks;
    listen.replies = callbackTool::defaultReplies();
    listen.queue = &queue;
    Listeners listeners(listen);
    if (listening) {
        if (!listeners.start(&error)) {
            complain(error);
            return kUsage;
        }
        // Told only after start has succeeded, so the line means that pushes can be received.
        for (const auto& endpoint : {listen.callbacks, listen.tasks}) {
            if (endpoint)
                complain(QStringLiteral("listening on %1").arg(endpoint->text()));
        }
    }

    // Ctrl+C: the run stops at the next step, and an exchange under way ends at once.
    const std::atomic<bool>& stop = platformTool::catchStopSignals();
    httpTool::Interrupt interrupt;
    std::atomic<bool> finished{false};
    // The stop flag does not end an exchange by itself; the interrupt does. This thread looks at
    // the flag every 20 ms and raises the interrupt once it is set. The loop also ends when the
    // run is finished, hence the second look at stop before raising.
    std::thread watcher([&] {
        while (!finished.load() && !stop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (stop.load())
            interrupt.raise();
    });

    TerminalHost host(scenario, listening ? &queue : nullptr, interrupt,
                      parser.isSet(pc) ? parser.value(pc) : thisComputerAddress());
    const scenarioTool::Report report = scenarioTool::run(
        scenario, host,
        [](const scenarioTool::StepResult& step) { out(scenarioTool::stepLine(step) + u'\n'); }, &stop);
    // Must come before the join: without a Ctrl+C the watcher ends only on this flag, and the join
    // would wait for ever.
    finished.store(true);
    watcher.join();
    listeners.stop();

    // The report is written before the stop flag is looked at, so an interrupted run still leaves
    // its results. Opening, a short write and the commit are checked together, and a failure in
    // any of them gives kUsage even when the steps passed.
    if (parser.isSet(junitOption)) {
        httpTool::AtomicFile junit(parser.value(junitOption));
        const QByteArray xml = scenarioTool::junit(report, scenario.name);
        if (!junit.open(QIODevice::WriteOnly) || junit.write(xml) != xml.size() || !junit.commit()) {
            complain(QStringLiteral("--junit %1: %2").arg(junit.target(), junit.errorString()));
            return kUsage;
        }
    }
    // A stopped run counts as failed, even if the steps it reached had passed.
    if (stop.load()) {
        complain(QStringLiteral("stopped"));
        return kFailed;
    }
    return report.passed() ? kPassed : kFailed;
}

} // namespace devicectl
