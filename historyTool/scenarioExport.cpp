#include "historyTool/scenarioExport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <optional>

#include "dataTool/secrets.h"
#include "historyTool/render.h"

namespace historyTool {

namespace {

// A double-quoted YAML scalar; "${" not ours kept literal for the scenario's own variables.
QString quoted(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
            else
                out += c;
        }
    }
    return out + u'"';
}

// What the export puts in, and what it could not.
struct Uses {
    bool newPass = false; // ${DEVICE_NEW_PASS}
    bool masked = false;  // a mask stays
};

// The masked text (the passwords the tool holds masked again) with "${" made literal, then each
// password the export fills (passwordVariable) standing as its variable (a JSON string keeps its
// quotes); the other masks stay.
QString withVariables(const Exchange& x, const QByteArray& masked, Uses* uses)
{
    QByteArray escaped = dataTool::knownSecrets().mask(masked);
    escaped.replace("${", "$${");
    const QByteArray out = dataTool::replaceMasksByName(
        escaped, [&](const QByteArray& name, bool json) -> std::optional<QByteArray> {
            const QString variable = passwordVariable(x, name);
            if (variable.isEmpty())
                return std::nullopt;
            uses->newPass |= variable == QLatin1String("DEVICE_NEW_PASS");
            const QByteArray word = "${" + variable.toLatin1() + '}';
            return json ? '"' + word + '"' : word;
        });
    uses->masked |= out.contains(dataTool::kMask.toUtf8());
    return QString::fromUtf8(out);
}

// The reply's `success` member as a YAML value, when the recorded reply is a JSON object that
// has one (a scalar).
std::optional<QString> recordedSuccess(const Exchange& x)
{
    const Message reply = replyOf(x);
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue success = document.object().value(QStringLiteral("success"));
    if (success.isString())
        return quoted(success.toString().replace(QStringLiteral("${"), QStringLiteral("$${")));
    if (success.isBool() || success.isDouble() || success.isNull()) {
        const QByteArray list = QJsonDocument(QJsonArray{success}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(list.mid(1, list.size() - 2));
    }
    return std::nullopt;
}

// A `command` step's lines after its name: the command, its inputs but the terminal's password
// (terminal.pass gives it), the other passwords as their variables.
QString commandStep(const Exchange& x, Uses* uses)
{
    QStringList with;
    for (const auto& [name, value] : x.inputs) {
        QString text = value;
        text.replace(QStringLiteral("${"), QStringLiteral("$${"));
        if (value == dataTool::kMask) {
            const QString variable = passwordVariable(x, name.toLower().toUtf8());
            if (variable == QLatin1String("DEVICE_PASS") && name == QLatin1String("oldPass"))
                continue;
            if (variable.isEmpty())
                uses->masked = true;
            else
                text = QStringLiteral("${%1}").arg(variable);
            uses->newPass |= variable == QLatin1String("DEVICE_NEW_PASS");
        }
        uses->masked |= text.contains(dataTool::kMask);
        with << name + QStringLiteral(": ") + quoted(text);
    }
    QString out = QStringLiteral("    command: ") + x.command + u'\n';
    if (!with.isEmpty())
        out += QStringLiteral("    with: {") + with.join(QStringLiteral(", ")) + QStringLiteral("}\n");
    return out;
}

// A `request` step's line after its name: method, target and body as sent.
QString requestStep(const Exchange& x, Uses* uses)
{
    const Message request = requestOf(x, false);
    const QByteArray line = request.head.left(request.head.indexOf("\r\n"));
    const qsizetype first = line.indexOf(' ');
    const qsizetype last = line.lastIndexOf(' ');
    const QByteArray target =
        first > 0 && last > first ? line.mid(first + 1, last - first - 1) : x.target.toUtf8();
    QString out = QStringLiteral("    request: {method: ") + x.method + QStringLiteral(", path: ") +
                  quoted(withVariables(x, target, uses));
    if (!request.body.isEmpty())
        out += QStringLiteral(", body: ") + quoted(withVariables(x, request.body, uses));
    return out + QStringLiteral("}\n");
}

} // namespace

QByteArray scenarioYaml(const std::vector<ExchangePtr>& rows, bool checkReplies)
{
    QString ip;
    QString steps;
    Uses uses;
    for (const ExchangePtr& x : rows) {
        if (!isCommandRow(*x) || x->unsent)
            continue;
        if (ip.isEmpty())
            ip = x->peer;
        steps +=
            QStringLiteral("  - name: ") + quoted(QStringLiteral("#%1 %2").arg(x->id).arg(x->origin)) + u'\n';
        // No reply came: there is nothing to expect.
        const std::optional<QString> success =
            checkReplies && x->status != 0 ? recordedSuccess(*x) : std::nullopt;
        // A command step reads the reply's success, never its status; a photo is a file of its own
        // in a scenario, which the history does not keep.
        const bool command = success && !x->command.isEmpty() && !x->inputs.isEmpty() && !x->photoInput;
        steps += command ? commandStep(*x, &uses) : requestStep(*x, &uses);
        if (!checkReplies || x->status == 0)
            continue;
        QStringList expect;
        if (success)
            expect << QStringLiteral("success: ") + *success;
        // A request step fails on a status from 400 unless it expects it.
        if (!command && (!success || x->status >= 400))
            expect << QStringLiteral("status: %1").arg(x->status);
        steps += QStringLiteral("    expect: {") + expect.join(QStringLiteral(", ")) + QStringLiteral("}\n");
    }
    QString out = QStringLiteral("# Requests the tool sent, from its history: run with\n"
                                 "#   DEVICE_PASS=... devicectl run FILE --var IP=...\n");
    if (uses.newPass)
        out += QStringLiteral("# The new password a step sets is read from $DEVICE_NEW_PASS.\n");
    if (uses.masked)
        out += QStringLiteral("# ••• is a masked value the file leaves masked: only the terminal's password "
                              "and a new one it is given are variables.\n");
    if (checkReplies)
        out += QStringLiteral("# Each step expects what its recorded reply showed.\n");
    out += QStringLiteral("name: from the history\n");
    out += QStringLiteral("vars: {IP: ") + quoted(ip.isEmpty() ? QStringLiteral("127.0.0.1") : ip) +
           QStringLiteral("}\nterminal: {ip: \"${IP}\", pass: \"${DEVICE_PASS}\"}\nsteps:\n");
    return (out + steps).toUtf8();
}

} // namespace historyTool
