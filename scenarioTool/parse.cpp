/*
 * Turns the bytes of a YAML scenario into a Scenario, or into an Invalid that holds the place and
 * reason of the first fault. parse() loads the document and hands it to a Parser, which settles
 * the variables first, then reads the terminal, the addresses to listen on and the steps in file
 * order. That order matters, since each step may use only what was given or captured before it.
 * Any problem is thrown as a Fault and caught in parse(), where secrets are masked out of the
 * message. Texts that depend on captured variables stay templates for the run; the rest is filled
 * in and checked here.
 */
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <string>
#include <vector>
#include <yaml-cpp/yaml.h>

#include "scenarioTool/members.h"
#include "scenarioTool/scenario.h"

namespace scenarioTool {

namespace {

// Thrown wherever the scenario is refused, and turned into an Invalid by parse(). The text may
// quote values from the file, so it has to pass through mask() before it leaves.
struct Fault {
    Position at;
    QString text;
};

// The reader counts columns in bytes; an editor counts characters, which a name in Chinese
// before the place would tell apart.
Position positionIn(const QByteArray& text, const YAML::Mark& mark)
{
    // A node without a place in the text has negative marks; it gets the default Position.
    if (mark.line < 0 || mark.column < 0)
        return {};
    // Walks back `column` bytes from the mark and counts those that do not continue a UTF-8
    // character (10xxxxxx). With a three-byte character, a colon and a space ahead, the byte
    // column is 5 and the result 4. Both ends are clamped to the text, as a mark can lie at its
    // very end.
    const qsizetype end = std::min<qsizetype>(mark.pos, text.size());
    int column = 1;
    for (qsizetype i = std::max<qsizetype>(end - mark.column, 0); i < end; ++i)
        column += (uchar(text[i]) & 0xC0) != 0x80;
    return {mark.line + 1, column};
}

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// " (did you mean "x"?)" for the closest of `names`, when one is near.
QString closest(const QString& name, const QStringList& names)
{
    // At most three edits away, and fewer than the candidate has letters, or any short word would
    // do: "xy" is two edits from "ip" and gets no hint, "iq" is one and does. The first of equally
    // near names is kept.
    int best = 4;
    QString found;
    for (const QString& n : names) {
        const int d = commandTool::editDistance(name, n);
        if (d < best && d < std::max<qsizetype>(n.size(), 2)) {
            best = d;
            found = n;
        }
    }
    return found.isEmpty() ? QString() : QStringLiteral(" (did you mean \"%1\"?)").arg(found);
}

// The same rule as scan() applies to ${NAME}, so that each name accepted under vars or capture can
// be referred to.
bool variableName(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(name).hasMatch();
}

// The unit is required and follows the number directly: "1.5s" is 1500 ms, while "10" and "10 s"
// are refused. The unit has to be spelled in lower case.
std::optional<std::chrono::milliseconds> duration(const QString& text)
{
    static const QRegularExpression re(QStringLiteral(R"(^(\d+(?:\.\d+)?)(ms|s|m|h)$)"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const double n = m.captured(1).toDouble();
    const QString unit = m.captured(2);
    const double scale = unit == QLatin1String("ms")  ? 1
                         : unit == QLatin1String("s") ? 1000
                         : unit == QLatin1String("m") ? 60000
                                                      : 3600000;
    const double ms = n * scale;
    // Refusing more than a day also keeps the conversion to qint64 below within range.
    if (ms > 24.0 * 3600000)
        return std::nullopt;
    // Rounds to the nearest millisecond: "0.6ms" gives 1 and "0.4ms" gives 0.
    return std::chrono::milliseconds(qint64(ms + 0.5));
}

// These lists decide which keys are accepted and which are suggested for a misspelt one. A new key
// needs an entry here as well as the code that reads it, or checkKey() refuses the file.
const QStringList kTopKeys{QStringLiteral("name"), QStringLiteral("terminal"), QStringLiteral("listen"),
                           QStringLiteral("vars"), QStringLiteral("steps")};
const QStringList kTerminalKeys{QStringLiteral("ip"), QStringLiteral("pass")};
const QStringList kListenKeys{QStringLiteral("callbacks"), QStringLiteral("tasks")};
const QStringList kStepKeys{
    QStringLiteral("name"),    QStringLiteral("command"),   QStringLiteral("wait_push"),
    QStringLiteral("request"), QStringLiteral("with"),      QStringLiteral("photo"),
    QStringLiteral("expect"),  QStringLiteral("capture"),   QStringLiteral("repeat"),
    QStringLiteral("delay"),   QStringLiteral("on_failure")};
const QStringList kWaitKeys{QStringLiteral("path"), QStringLiteral("kind"), QStringLiteral("match"),
                            QStringLiteral("within")};
const QStringList kRequestKeys{QStringLiteral("method"), QStringLiteral("path"), QStringLiteral("body")};
const QStringList kTests{QStringLiteral("equals"), QStringLiteral("contains"), QStringLiteral("matches")};
// Also the terminal's password when the file has no terminal.pass.
const QString kDevicePass = QStringLiteral("DEVICE_PASS");
// The name scenarios have always used for the terminal's password.
const QString kPass = QStringLiteral("PASS");

// Reads one document, once: the variable maps, the captured names and the scenario fill up as
// read() goes along, and later parts rely on what earlier ones left. The text and the environment
// are held by reference and must outlive the parser.
class Parser {
public:
    // `given` is copied because takeEnvironment() adds to it.
    Parser(const QByteArray& text, const QString& file, const Variables& given, const Variables& environment)
        : m_text(text), m_given(given), m_environment(environment)
    {
        m_scenario.file = file;
    }

    // The variables have to be settled before any other text is read, because full() and templ()
    // look them up. Secrets are collected in the same early part, as parse() masks a later fault
    // with those found up to then.
    Scenario read(const YAML::Node& top)
    {
        // An empty file loads as a null node and is reported at its first character.
        if (!top.IsMap())
            throw Fault{top.IsNull() ? Position{1, 1} : positionOf(top),
                        QStringLiteral("the file should be a mapping of terminal, listen and steps")};
        const QString where = QStringLiteral("the file");
        noDuplicates(top, where);
        for (const auto& kv : top)
            checkKey(kv.first, kTopKeys, where);
        // Reads the names under vars but not their values; readVars() needs the environment in
        // m_given by then, as it is what defaults may refer to.
        takeEnvironment(top["vars"]);
        m_known = m_given;
        if (const YAML::Node vars = top["vars"])
            readVars(vars);
        for (auto it = m_known.cbegin(); it != m_known.cend(); ++it)
            if (detail::secretName(it.key()))
                addSecret(it.value());
        // Looks ahead at all steps, because a known variable that some step captures may change
        // during the run. If vars sets ID to 1 and the third step captures ID, each template keeps
        // ${ID}, even in the first step.
        collectCaptures(top["steps"]);
        for (auto it = m_known.cbegin(); it != m_known.cend(); ++it)
            if (!m_capturedAnywhere.contains(it.key()))
                m_static.insert(it.key(), it.value());

        // Without a name, "door.night.yaml" is called "door.night": only the last suffix goes.
        if (const YAML::Node name = top["name"])
            m_scenario.name = full(name, QStringLiteral("name"));
        else
            m_scenario.name = QFileInfo(m_scenario.file).completeBaseName();
        const YAML::Node terminal = top["terminal"];
        if (!terminal)
            throw Fault{Position{1, 1}, QStringLiteral("terminal is missing (terminal: {ip: ADDRESS})")};
        readTerminal(terminal);
        if (const YAML::Node listen = top["listen"])
            readListen(listen);
        const YAML::Node steps = top["steps"];
        if (!steps)
            throw Fault{Position{1, 1}, QStringLiteral("steps is missing")};
        if (!steps.IsSequence() || steps.size() == 0)
            throw Fault{positionOf(steps), QStringLiteral("steps should be a list of one step or more")};
        // File order is part of the check: readStep() adds a step's captures for the steps after
        // it.
        for (const YAML::Node& step : steps)
            m_scenario.steps << readStep(step);
        // The defaults of captured names go along too, so a template that kept ${ID} has a value
        // until ID is captured.
        m_scenario.vars = m_known;
        return m_scenario;
    }

    // Meant to be called after read() has thrown as well; it then holds the secrets found before
    // the fault.
    QStringList secrets() const { return m_scenario.secrets; }

private:
    // --var first, then what the environment may give: a name --var gives is not read there.
    void takeEnvironment(const YAML::Node& vars)
    {
        // Only the names matter here. A vars that is no mapping is passed over, as readVars()
        // refuses it with its place.
        QStringList declared;
        if (vars && vars.IsMap())
            for (const auto& kv : vars)
                if (kv.first.IsScalar())
                    declared << qs(kv.first.Scalar());
        // HOME in the environment stays out unless the file lists it under vars; DEVICE_IP comes
        // in by its prefix. What lands in m_given wins over the file's default, and so does the
        // PASS taken from DEVICE_PASS below.
        for (auto it = m_environment.cbegin(); it != m_environment.cend(); ++it)
            if (!m_given.contains(it.key()) && fromEnvironment(it.key(), declared))
                m_given.insert(it.key(), it.value());
        // Files written before DEVICE_PASS was the password's name keep running with it.
        if (!m_given.contains(kPass) && m_given.contains(kDevicePass))
            m_given.insert(kPass, m_given.value(kDevicePass));
    }

    // Why `name` has no value, where it is used.
    QString unset(const QString& name, bool captureHint) const
    {
        // The name was there but takeEnvironment() held it back, so "never set" would send the
        // user looking in the wrong place.
        if (m_environment.contains(name))
            return QStringLiteral("variable ${%1} is not taken from the environment: a scenario reads only "
                                  "DEVICE_* names and those it declares under vars (declare it there, or "
                                  "give it with --var %1=...)")
                .arg(name);
        if (captureHint)
            return QStringLiteral("variable ${%1} is never set: give it with --var %1=... or in the "
                                  "environment, or capture it in an earlier step")
                .arg(name);
        return QStringLiteral("variable ${%1} is never set: give it with --var %1=... or in "
                              "the environment")
            .arg(name);
    }

    Position positionOf(const YAML::Node& node) const { return positionIn(m_text, node.Mark()); }

    // Empty values are left out because an empty text occurs everywhere and marks nothing to hide.
    void addSecret(const QString& value)
    {
        if (!value.isEmpty() && !m_scenario.secrets.contains(value))
            m_scenario.secrets << value;
    }

    // A key that is no scalar counts as an empty name, which is in none of the lists. Callers may
    // therefore use the key's Scalar() once this returns.
    void checkKey(const YAML::Node& key, const QStringList& known, const QString& where)
    {
        const QString name = key.IsScalar() ? qs(key.Scalar()) : QString();
        if (!known.contains(name))
            throw Fault{positionOf(key),
                        QStringLiteral("unknown key \"%1\" in %2%3").arg(name, where, closest(name, known))};
    }

    // A key with nothing after it is null, not a mapping, and is refused too; callers that allow
    // an empty section test IsNull() first. Since repeated keys are refused as well, a later
    // lookup by name has one possible answer.
    void requireMap(const YAML::Node& node, const QString& what)
    {
        if (!node.IsMap())
            throw Fault{positionOf(node), QStringLiteral("%1 should be a mapping").arg(what)};
        noDuplicates(node, what);
    }

    // YAML readers keep one of two equal keys without a word; a plan that says a thing twice is
    // refused instead.
    void noDuplicates(const YAML::Node& map, const QString& what)
    {
        QSet<QString> seen;
        for (const auto& kv : map) {
            // Other kinds of key are left to checkKey() or scalar(), which run when the entries
            // are read.
            if (!kv.first.IsScalar())
                continue;
            const QString key = qs(kv.first.Scalar());
            if (seen.contains(key))
                throw Fault{positionOf(kv.first),
                            QStringLiteral("\"%1\" is given twice in %2").arg(key, what)};
            seen.insert(key);
        }
    }

    // A scalar's text as written (null: empty).
    QString scalar(const YAML::Node& node, const QString& what)
    {
        // An empty `name:` is thus the same as an empty text, and the step falls back to its
        // default name.
        if (node.IsNull())
            return QString();
        if (!node.IsScalar())
            throw Fault{positionOf(node), QStringLiteral("%1 should be a single value").arg(what)};
        return qs(node.Scalar());
    }

    // The names the text refers to, each set by now (given, or captured by an earlier step).
    void checkReferences(const QString& text, const YAML::Node& node, bool capturedAllowed)
    {
        QString fault;
        const QStringList names = detail::referencedNames(text, &fault);
        // Looked at before the names, as the list ends at the broken reference.
        if (!fault.isEmpty())
            throw Fault{positionOf(node), fault};
        for (const QString& name : names) {
            // A name that has a value from the start passes even where captures are not allowed;
            // full() then puts in that starting value.
            if (m_known.contains(name) || (capturedAllowed && m_captured.contains(name)))
                continue;
            throw Fault{positionOf(node), unset(name, true)};
        }
    }

    // A text the run will finish: given variables put in, captured ones left for the run.
    QString templ(const YAML::Node& node, const QString& what)
    {
        // The check runs on the text as written, so a fault names the variable the author used.
        // With ROOM = 12 and ID captured earlier, "${ROOM}-${ID}" becomes "12-${ID}". The result
        // is still a template: a literal "${" is held as "$${" until substitute() has run over it
        // once.
        const QString text = scalar(node, what);
        checkReferences(text, node, true);
        return detail::substituteKeeping(text, m_static);
    }

    // A text whose every variable is known before the run.
    QString full(const YAML::Node& node, const QString& what)
    {
        // For settings the parser itself has to act on, such as the command, the address or the
        // repeat count; a name that only a capture would set is refused. The result is final text,
        // with "$${" already turned into "${", and must not be substituted again.
        const QString text = scalar(node, what);
        checkReferences(text, node, false);
        return detail::substitute(text, m_known);
    }

    // A value as JSON, its texts templates.
    Value value(const YAML::Node& node)
    {
        // Recurses through lists and mappings. Keys are taken as written: variables are put in
        // only in the values.
        if (node.IsNull())
            return nullptr;
        if (node.IsSequence()) {
            Value out = Value::array();
            for (const YAML::Node& item : node)
                out.push_back(value(item));
            return out;
        }
        if (node.IsMap()) {
            Value out = Value::object();
            for (const auto& kv : node)
                out[scalar(kv.first, QStringLiteral("a key")).toStdString()] = value(kv.second);
            return out;
        }
        const QString text = templ(node, QStringLiteral("a value"));
        // The type is settled after known variables are in: an unquoted ${N} with N = 5 becomes
        // the number 5. If N is captured, the value is not known yet and stays a string template.
        // Quotes keep "5" a string either way.
        if (quoted(node) || text.contains(QStringLiteral("${")))
            return text.toStdString();
        return detail::plainValue(detail::substitute(text, {}));
    }

    // yaml-cpp tags a quoted scalar "!", and an explicit !!str resolves to a tag ending in ":str".
    // Without this, "12" in quotes would turn into a number.
    static bool quoted(const YAML::Node& node)
    {
        const std::string& tag = node.Tag();
        return tag == "!" || (tag.size() > 4 && tag.substr(tag.size() - 4) == ":str");
    }

    // Turns the file's defaults into known variables. A default may refer to what was given from
    // outside but not to another default, so the order of the entries under vars makes no
    // difference.
    void readVars(const YAML::Node& vars)
    {
        requireMap(vars, QStringLiteral("vars"));
        for (const auto& kv : vars) {
            const QString name = scalar(kv.first, QStringLiteral("a variable's name"));
            if (!variableName(name))
                throw Fault{positionOf(kv.first),
                            QStringLiteral("\"%1\" is no variable name (letters, digits and _)").arg(name)};
            // Leaves before the default is looked at, so a reference in it that has no value does
            // not matter once the variable is given.
            if (m_given.contains(name))
                continue; // --var and the environment win over the file's default
            const QString text = scalar(kv.second, QStringLiteral("vars.") + name);
            QString fault;
            const QStringList names = detail::referencedNames(text, &fault);
            if (!fault.isEmpty())
                throw Fault{positionOf(kv.second), fault};
            // No capture hint here: defaults are settled before any step runs.
            for (const QString& n : names)
                if (!m_given.contains(n))
                    throw Fault{positionOf(kv.second), unset(n, false)};
            m_known.insert(name, detail::substitute(text, m_given));
        }
    }

    // Passes quietly over anything of the wrong shape, because read() and readStep() come to the
    // same nodes later and refuse them with a proper place.
    void collectCaptures(const YAML::Node& steps)
    {
        if (!steps || !steps.IsSequence())
            return;
        for (const YAML::Node& step : steps)
            if (step.IsMap())
                if (const YAML::Node capture = step["capture"]; capture && capture.IsMap())
                    for (const auto& kv : capture)
                        if (kv.first.IsScalar())
                            m_capturedAnywhere.insert(qs(kv.first.Scalar()));
    }

    // Needs m_known complete, since both values must be final before the run.
    void readTerminal(const YAML::Node& terminal)
    {
        requireMap(terminal, QStringLiteral("terminal"));
        for (const auto& kv : terminal)
            checkKey(kv.first, kTerminalKeys, QStringLiteral("terminal"));
        const YAML::Node ip = terminal["ip"];
        if (!ip)
            throw Fault{positionOf(terminal), QStringLiteral("terminal.ip is missing")};
        m_scenario.terminal.ip = full(ip, QStringLiteral("terminal.ip")).trimmed();
        // Tested on the filled-in text: ip may be a variable whose value is blank.
        if (m_scenario.terminal.ip.isEmpty())
            throw Fault{positionOf(ip), QStringLiteral("terminal.ip is empty")};
        // Leaving pass out falls back to DEVICE_PASS, which may be unset and then gives an empty
        // password. Writing `pass:` with nothing after it is an empty password and does not fall
        // back.
        if (const YAML::Node pass = terminal["pass"])
            m_scenario.terminal.pass = full(pass, QStringLiteral("terminal.pass"));
        else
            m_scenario.terminal.pass = m_known.value(kDevicePass);
        // A password written straight into the file has no variable name to give it away, so it is
        // added here.
        addSecret(m_scenario.terminal.pass);
    }

    void readListen(const YAML::Node& listen)
    {
        requireMap(listen, QStringLiteral("listen"));
        // An address with colons needs brackets, otherwise its last part could be read as the
        // port. Five digits at most keep toInt() from overflowing.
        static const QRegularExpression address(
            QStringLiteral(R"(^(\[[0-9A-Fa-f:.]+\]|[^:\s\[\]]+):(\d{1,5})$)"));
        for (const auto& kv : listen) {
            // Past this check the key is either callbacks or tasks, which the choice at the end of
            // the loop relies on.
            checkKey(kv.first, kListenKeys, QStringLiteral("listen"));
            const QString key = qs(kv.first.Scalar());
            const QString text = full(kv.second, QStringLiteral("listen.") + key).trimmed();
            const QRegularExpressionMatch m = address.match(text);
            // A text that does not match counts as port 0, so one range test refuses both a bad
            // form and a port such as 70000.
            const int port = m.hasMatch() ? m.captured(2).toInt() : 0;
            if (port < 1 || port > 65535)
                throw Fault{positionOf(kv.second),
                            QStringLiteral("listen.%1 should be ADDRESS:PORT (127.0.0.1:8888), not \"%2\"")
                                .arg(key, text)};
            (key == QLatin1String("callbacks") ? m_scenario.listen.callbacks : m_scenario.listen.tasks) =
                text;
        }
    }

    // Reads one entry of expect or match. A mapping with the single key equals, contains or
    // matches is a test; any other value means equality with it. A single unknown key is taken for
    // a misspelt test, so comparing with an object of one member needs the long form: {equals:
    // {id: 1}}.
    Expectation test(const QString& path, const YAML::Node& key, const YAML::Node& node)
    {
        Expectation e{
            .path = path, .test = Expectation::Test::Equals, .value = nullptr, .at = positionOf(key)};
        if (node.IsMap() && node.size() == 1 && node.begin()->first.IsScalar() &&
            kTests.contains(qs(node.begin()->first.Scalar()))) {
            const QString how = qs(node.begin()->first.Scalar());
            const YAML::Node operand = node.begin()->second;
            if (how == QLatin1String("equals")) {
                e.value = value(operand);
                // True for an unquoted text that stayed a string: ok and a captured ${N} set it,
                // "ok" in quotes and 12 do not. The Value alone could not tell the first two from
                // the third.
                e.plain = operand.IsScalar() && !quoted(operand) && e.value.is_string();
                return e;
            }
            e.test =
                how == QLatin1String("contains") ? Expectation::Test::Contains : Expectation::Test::Matches;
            e.value = templ(operand, path + QLatin1Char('.') + how).toStdString();
            // A pattern that still holds "${" may change during the run, so it is left for
            // failure() to check; any other is refused now with its place.
            if (e.test == Expectation::Test::Matches &&
                !detail::text(e.value).contains(QStringLiteral("${"))) {
                const QRegularExpression re(detail::substitute(detail::text(e.value), {}));
                if (!re.isValid())
                    throw Fault{
                        positionOf(operand),
                        QStringLiteral("%1: not a regular expression: %2").arg(path, re.errorString())};
            }
            return e;
        }
        // Reached only when the single key is no known test. Without this fault a typo such as
        // `contain` would become a comparison with an object.
        if (node.IsMap() && node.size() == 1 && node.begin()->first.IsScalar())
            throw Fault{positionOf(node.begin()->first),
                        QStringLiteral("%1: unknown test \"%2\" (equals, contains or matches)%3")
                            .arg(path, qs(node.begin()->first.Scalar()),
                                 closest(qs(node.begin()->first.Scalar()), kTests))};
        e.value = value(node);
        e.plain = node.IsScalar() && !quoted(node) && e.value.is_string();
        return e;
    }

    // Used for both expect and wait_push.match. Paths are checked but not filled in: variables
    // belong in the values.
    QList<Expectation> tests(const YAML::Node& node, const QString& what)
    {
        requireMap(node, what);
        QList<Expectation> out;
        for (const auto& kv : node) {
            const QString path = scalar(kv.first, QStringLiteral("a member's path"));
            if (!detail::validPath(path))
                throw Fault{
                    positionOf(kv.first),
                    QStringLiteral("\"%1\" is no member path (data.name, data.list[0].id)").arg(path)};
            out << test(path, kv.first, kv.second);
        }
        return out;
    }

    void readCommand(Step& s, const YAML::Node& step)
    {
        const YAML::Node name = step["command"];
        // The name must be final here, because the inputs below are looked up in that command.
        s.command = full(name, QStringLiteral("command"));
        const commandTool::Command* command = commandTool::findCommand(s.command);
        if (!command) {
            const QStringList near = commandTool::closestNames(s.command);
            throw Fault{
                positionOf(name),
                QStringLiteral("no command \"%1\"%2")
                    .arg(s.command,
                         near.isEmpty()
                             ? QString()
                             : QStringLiteral(" (did you mean %1?)").arg(near.join(QStringLiteral(", "))))};
        }
        QStringList inputNames;
        for (const commandTool::Input& in : command->inputs)
            inputNames << in.name;
        // Keeps the YAML node of each input, for the place of a later fault and for the text as
        // the file has it, which s.with no longer shows.
        QMap<QString, YAML::Node> nodes;
        if (const YAML::Node with = step["with"]) {
            // `with:` with nothing under it is allowed and means no inputs.
            if (!with.IsNull()) {
                requireMap(with, QStringLiteral("with"));
                for (const auto& kv : with) {
                    const QString input = scalar(kv.first, QStringLiteral("an input's name"));
                    const commandTool::Input* in = command->input(input);
                    if (!in)
                        throw Fault{positionOf(kv.first),
                                    QStringLiteral("command %1 takes no input \"%2\"%3 (its inputs: %4)")
                                        .arg(s.command, input, closest(input, inputNames),
                                             inputNames.isEmpty() ? QStringLiteral("none")
                                                                  : inputNames.join(QStringLiteral(", ")))};
                    QString text;
                    // A structured input travels as JSON text. Its strings are templates, so
                    // captured names are still in it as ${NAME}.
                    if (kv.second.IsMap() || kv.second.IsSequence()) {
                        text = QString::fromStdString(dataTool::json::writeUtf8(value(kv.second)));
                    } else {
                        text = templ(kv.second, input);
                    }
                    s.with.insert(input, text);
                    nodes.insert(input, kv.second);
                }
            }
        }
        if (const YAML::Node photo = step["photo"]) {
            // Found by type, as the name of the photo input may differ between commands.
            const auto photoInput =
                std::find_if(command->inputs.cbegin(), command->inputs.cend(),
                             [](const auto& in) { return in.type == commandTool::InputType::Photo; });
            if (photoInput == command->inputs.cend())
                throw Fault{positionOf(photo), QStringLiteral("command %1 carries no photo").arg(s.command)};
            s.photo = templ(photo, QStringLiteral("photo"));
            // A reference left over here is one that some step captures, so the path is not known
            // yet. Otherwise substitute() with no variables just undoes the "$${" escapes.
            if (detail::referencedNames(s.photo).isEmpty())
                checkPhoto(*command, *photoInput, photo, detail::substitute(s.photo, {}));
        }
        // Each value written without a variable, checked as the catalogue checks it; the others
        // take a value their check takes, so that only the one looked at can be refused.
        for (const commandTool::Input& in : command->inputs) {
            if (in.required && !s.with.contains(in.name))
                throw Fault{positionOf(name),
                            QStringLiteral("command %1 needs input %2").arg(s.command, in.name)};
        }
        for (auto it = s.with.cbegin(); it != s.with.cend(); ++it) {
            const commandTool::Input* in = command->input(it.key());
            if (detail::secretInput(*in)) {
                // Added only when each variable in it has a value already. A text that waits for a
                // captured name is not complete, and masking it half filled would hide nothing
                // useful.
                QStringList missing;
                const QString v = detail::substitute(it.value(), m_known, &missing);
                if (missing.isEmpty())
                    addSecret(v);
            }
            // Looks at the text in the file, not at the filled-in one: an input written as ${ROOM}
            // is skipped even if ROOM is known. Lists, mappings and empty values are skipped too.
            if (const YAML::Node node = nodes.value(it.key());
                !node.IsScalar() || !detail::referencedNames(qs(node.Scalar())).isEmpty())
                continue;
            // A trial set of inputs: the other required ones get their first listed value, or
            // their default if they list none, and the one under test gets the file's value.
            commandTool::Values probe;
            for (const commandTool::Input& other : command->inputs)
                if (other.required && other.name != it.key())
                    probe.insert(other.name,
                                 other.values.isEmpty() ? other.defaultValue : other.values.first());
            probe.insert(it.key(), detail::substitute(it.value(), {}));
            const std::optional<commandTool::Refusal> refusal =
                commandTool::check(*command, commandTool::withDefaults(*command, probe));
            // check() may name one of the other inputs instead. That value did not come from the
            // file, so the scenario is not refused for it.
            if (refusal && refusal->input == it.key())
                throw Fault{positionOf(nodes.value(it.key())),
                            QStringLiteral("%1: %2").arg(it.key(), refusal->text)};
        }
        // Only a fallback: readStep() has already stored the step's own name, if there is one.
        if (s.name.isEmpty())
            s.name = s.command;
    }

    // A photo known before the run is read and checked now, as the window checks a chosen
    // picture; one named by a captured variable is checked when its step runs.
    void checkPhoto(const commandTool::Command& command, const commandTool::Input& input,
                    const YAML::Node& node, const QString& written)
    {
        // An empty `photo:` sends no picture, so there is no file to read.
        if (written.isEmpty())
            return;
        const QString path = detail::photoPath(written, m_scenario.file);
        // Holds either the picture's bytes or the reason it could not be read.
        const std::variant<QByteArray, QString> read = readPhoto(path);
        if (const auto* fault = std::get_if<QString>(&read))
            throw Fault{positionOf(node), QStringLiteral("photo ") + *fault};
        commandTool::Values probe;
        for (const commandTool::Input& other : command.inputs)
            if (other.required && other.name != input.name)
                probe.insert(other.name, other.values.isEmpty() ? other.defaultValue : other.values.first());
        // The check takes inputs as text, so the picture goes in as base64, which is plain ASCII
        // and makes fromLatin1() exact.
        probe.insert(input.name, QString::fromLatin1(std::get<QByteArray>(read).toBase64()));
        const std::optional<commandTool::Refusal> refusal =
            commandTool::check(command, commandTool::withDefaults(command, probe));
        // As in readCommand(), only a refusal that names the photo counts.
        if (refusal && refusal->input == input.name)
            throw Fault{positionOf(node), QStringLiteral("photo %1: %2").arg(path, refusal->text)};
    }

    void readRequest(Step& s, const YAML::Node& request)
    {
        requireMap(request, QStringLiteral("request"));
        for (const auto& kv : request)
            checkKey(kv.first, kRequestKeys, QStringLiteral("request"));
        const YAML::Node method = request["method"];
        // Upper-cased before the comparison, so `post` works. Leaving the key out means GET, but
        // `method:` without a value is an empty text and is refused.
        s.request.method = method ? full(method, QStringLiteral("request.method")).trimmed().toUpper()
                                  : QStringLiteral("GET");
        static const QStringList methods{QStringLiteral("GET"), QStringLiteral("POST"),
                                         QStringLiteral("PUT")};
        // The default passes this test, so the fault is raised only when `method` exists and has a
        // place to report.
        if (!methods.contains(s.request.method))
            throw Fault{positionOf(method),
                        QStringLiteral("request.method should be GET, POST or PUT, not \"%1\"")
                            .arg(s.request.method)};
        const YAML::Node path = request["path"];
        if (!path)
            throw Fault{positionOf(request), QStringLiteral("request.path is missing")};
        s.request.path = templ(path, QStringLiteral("request.path"));
        // Known variables are already in, so a "${" at the front belongs to a captured one whose
        // value cannot be judged yet. Other paths are held to the leading "/".
        if (!s.request.path.startsWith(QLatin1Char('/')) && !s.request.path.startsWith(QStringLiteral("${")))
            throw Fault{positionOf(path), QStringLiteral("request.path should start with \"/\"")};
        if (const YAML::Node body = request["body"])
            s.request.body = body.IsMap() || body.IsSequence()
                                 ? QString::fromStdString(dataTool::json::writeUtf8(value(body)))
                                 : templ(body, QStringLiteral("request.body"));
        // The name shows the path with captured variables as written: "GET /users/${ID}".
        if (s.name.isEmpty())
            s.name = s.request.method + QLatin1Char(' ') + detail::substitute(s.request.path, {});
    }

    // All keys are optional, and `wait_push: {}` is accepted; a bare `wait_push:` is null and is
    // refused by requireMap().
    void readWait(Step& s, const YAML::Node& wait)
    {
        requireMap(wait, QStringLiteral("wait_push"));
        for (const auto& kv : wait)
            checkKey(kv.first, kWaitKeys, QStringLiteral("wait_push"));
        if (const YAML::Node path = wait["path"])
            s.wait.path = templ(path, QStringLiteral("wait_push.path"));
        if (const YAML::Node kind = wait["kind"])
            s.wait.kind = templ(kind, QStringLiteral("wait_push.kind"));
        if (const YAML::Node match = wait["match"])
            s.wait.match = tests(match, QStringLiteral("wait_push.match"));
        // If left out, the wait keeps the limit that Step starts with.
        if (const YAML::Node within = wait["within"]) {
            const std::optional<std::chrono::milliseconds> d =
                duration(full(within, QStringLiteral("within")));
            if (!d)
                throw Fault{positionOf(within),
                            QStringLiteral("wait_push.within should be a duration such as 10s, 500ms or 2m")};
            s.wait.within = *d;
        }
        // A step that names no path is listed as "wait_push (any path)".
        if (s.name.isEmpty())
            s.name =
                QStringLiteral("wait_push ") +
                (s.wait.path.isEmpty() ? QStringLiteral("(any path)") : detail::substitute(s.wait.path, {}));
    }

    // Reads the name first and the step's main part next, then what all kinds share: expect,
    // repeat, delay, on_failure and capture. The main part comes after the name because each
    // reader makes up a name only if there is none.
    Step readStep(const YAML::Node& step)
    {
        const QString where = QStringLiteral("a step");
        requireMap(step, QStringLiteral("a step"));
        Step s;
        s.at = positionOf(step);
        QString kind;
        for (const auto& kv : step) {
            checkKey(kv.first, kStepKeys, where);
            const QString key = qs(kv.first.Scalar());
            if (key == QLatin1String("command") || key == QLatin1String("wait_push") ||
                key == QLatin1String("request")) {
                // requireMap() has refused repeated keys, so a second hit here is a different
                // kind.
                if (!kind.isEmpty())
                    throw Fault{positionOf(kv.first),
                                QStringLiteral(
                                    "a step does one of command, wait_push and request, not both %1 and %2")
                                    .arg(kind, key)};
                kind = key;
            }
        }
        if (kind.isEmpty())
            throw Fault{s.at, QStringLiteral("a step needs one of command, wait_push and request")};
        if (const YAML::Node name = step["name"])
            s.name = templ(name, QStringLiteral("name"));
        // The other readers do not look at these keys, so without this fault they would be dropped
        // silently.
        if (kind != QLatin1String("command"))
            for (const char* only : {"with", "photo"})
                if (const YAML::Node n = step[only])
                    throw Fault{positionOf(n),
                                QStringLiteral("%1 belongs to command steps").arg(QLatin1String(only))};
        if (kind == QLatin1String("command")) {
            s.kind = Step::Kind::Command;
            readCommand(s, step);
        } else if (kind == QLatin1String("request")) {
            s.kind = Step::Kind::Request;
            readRequest(s, step["request"]);
        } else {
            s.kind = Step::Kind::WaitPush;
            readWait(s, step["wait_push"]);
        }
        // `expect:` with nothing under it means no tests, like an empty `with` or `capture`.
        if (const YAML::Node expect = step["expect"]; expect && !expect.IsNull())
            s.expect = tests(expect, QStringLiteral("expect"));
        // A key without a value is still defined in yaml-cpp, so `repeat:` alone gets here and
        // fails as an empty text. "2.5", 0 and anything above a million fail too.
        if (const YAML::Node repeat = step["repeat"]) {
            bool ok = false;
            s.repeat = full(repeat, QStringLiteral("repeat")).toInt(&ok);
            if (!ok || s.repeat < 1 || s.repeat > 1000000)
                throw Fault{positionOf(repeat), QStringLiteral("repeat should be a whole number from 1")};
        }
        // Follows the rules of duration(): "0s" is accepted, a bare number is not.
        if (const YAML::Node delay = step["delay"]) {
            const std::optional<std::chrono::milliseconds> d = duration(full(delay, QStringLiteral("delay")));
            if (!d)
                throw Fault{positionOf(delay),
                            QStringLiteral("delay should be a duration such as 10s, 500ms or 2m")};
            s.delay = *d;
        }
        if (const YAML::Node onFailure = step["on_failure"]) {
            const QString how = full(onFailure, QStringLiteral("on_failure"));
            if (how != QLatin1String("continue") && how != QLatin1String("stop"))
                throw Fault{positionOf(onFailure), QStringLiteral("on_failure should be continue or stop")};
            s.continueOnFailure = how == QLatin1String("continue");
        }
        if (const YAML::Node capture = step["capture"]; capture && !capture.IsNull()) {
            requireMap(capture, QStringLiteral("capture"));
            for (const auto& kv : capture) {
                const QString name = scalar(kv.first, QStringLiteral("a variable's name"));
                if (!variableName(name))
                    throw Fault{
                        positionOf(kv.first),
                        QStringLiteral("\"%1\" is no variable name (letters, digits and _)").arg(name)};
                // The path is taken literally; a variable in it would not be filled in.
                const QString path = scalar(kv.second, QStringLiteral("capture.") + name);
                if (!detail::validPath(path))
                    throw Fault{
                        positionOf(kv.second),
                        QStringLiteral("\"%1\" is no member path (data.name, data.list[0].id)").arg(path)};
                // The place is that of the variable's name, not of its path.
                s.capture << Capture{name, path, positionOf(kv.first)};
            }
        }
        // Captured only once the step has run: its own texts cannot use them.
        for (const Capture& c : s.capture)
            m_captured.insert(c.variable);
        return s;
    }

    // Needed for as long as faults can arise, since positionIn() counts characters in it.
    const QByteArray& m_text;
    Variables m_given; // --var, then what the environment may give
    const Variables& m_environment;
    Variables m_known;  // given, then the file's vars
    Variables m_static; // the known ones no step captures: put in now
    // Names captured by any step, filled before the first one is read. It decides what m_static
    // leaves out, while m_captured decides what a step may already refer to.
    QSet<QString> m_capturedAnywhere;
    QSet<QString> m_captured; // by the steps read so far
    // Built up in place; its secrets are read even when the rest is abandoned after a fault.
    Scenario m_scenario;
};

} // namespace

// Keeps unrelated variables of the user's shell out of a scenario: PATH is taken only if the file
// declares it under vars.
bool fromEnvironment(const QString& name, const QStringList& declared)
{
    return name.startsWith(QLatin1String("DEVICE_")) || declared.contains(name);
}

// Catches both the parser's faults and yaml-cpp's exceptions, and masks either message before it
// is returned.
std::variant<Scenario, Invalid> parse(const QByteArray& yaml, const QString& file, const Variables& vars,
                                      const Variables& environment)
{
    // Gathered before loading, because a syntax error ends the work before there is a Parser to
    // ask for secrets.
    QStringList secrets;
    for (auto it = vars.cbegin(); it != vars.cend(); ++it)
        if (detail::secretName(it.key()))
            secrets << it.value();
    // No declared names yet, as the file has not been read: only DEVICE_* variables count at this
    // point. The parser adds the others.
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        if (detail::secretName(it.key()) && fromEnvironment(it.key(), {}))
            secrets << it.value();
    try {
        const YAML::Node top = YAML::Load(yaml.toStdString());
        Parser parser(yaml, file, vars, environment);
        // The inner try exists because `parser` is out of scope in the outer handlers. It adds the
        // secrets found so far and throws the same fault on to the handler that builds the
        // Invalid.
        try {
            return parser.read(top);
        } catch (const Fault& fault) {
            secrets << parser.secrets();
            throw;
        }
    } catch (const Fault& fault) {
        return Invalid{file, fault.at, mask(fault.text, secrets)};
    } catch (const YAML::Exception& e) {
        // The reader's own message can quote part of the file, so it is masked like the others,
        // here with the secrets known from outside.
        return Invalid{file, positionIn(yaml, e.mark),
                       mask(QStringLiteral("not valid YAML: ") + QString::fromStdString(e.msg), secrets)};
    }
}

} // namespace scenarioTool
