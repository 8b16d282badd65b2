#include "historyTool/scenarioExport.h"

#include <QStringList>

#include "dataTool/secrets.h"
#include "historyTool/render.h"

namespace historyTool {

namespace {

const QString kPass = QStringLiteral("${PASS}");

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

// The masked text with "${" made literal, then each password masked by name standing as ${PASS}
// (a JSON string keeps its quotes).
QString withVariable(const QByteArray& masked, const QStringList& secrets, qsizetype* next)
{
    QByteArray escaped = masked;
    escaped.replace("${", "$${");
    QStringList stand;
    for (qsizetype i = *next; i < secrets.size(); ++i)
        stand << (secrets.at(i).startsWith(u'"') ? u'"' + kPass + u'"' : kPass);
    qsizetype used = 0;
    const QByteArray out = dataTool::revealPasswords(dataTool::knownSecrets().mask(escaped), stand, &used);
    *next += used;
    return QString::fromUtf8(out);
}

} // namespace

QByteArray scenarioYaml(const std::vector<ExchangePtr>& rows)
{
    QString ip;
    QStringList steps;
    for (const ExchangePtr& x : rows) {
        if (!isCommandRow(*x) || x->unsent)
            continue;
        if (ip.isEmpty())
            ip = x->peer;
        const QStringList secrets = x->secrets.mid(0, x->replySecrets);
        qsizetype next = 0;
        const Message request = requestOf(*x, false);
        const QByteArray line = request.head.left(request.head.indexOf("\r\n"));
        const qsizetype first = line.indexOf(' ');
        const qsizetype last = line.lastIndexOf(' ');
        const QByteArray target =
            first > 0 && last > first ? line.mid(first + 1, last - first - 1) : x->target.toUtf8();
        const QString path = withVariable(target, secrets, &next);
        QString step = QStringLiteral("  - name: ") +
                       quoted(QStringLiteral("#%1 %2").arg(x->id).arg(x->origin)) +
                       QStringLiteral("\n    request: {method: ") + x->method + QStringLiteral(", path: ") +
                       quoted(path);
        if (!request.body.isEmpty())
            step += QStringLiteral(", body: ") + quoted(withVariable(request.body, secrets, &next));
        steps << step + QStringLiteral("}\n");
    }
    QString out = QStringLiteral("# Requests the tool sent, from its history: run with\n"
                                 "#   devicectl run FILE --var IP=... (the password from $PASS)\n"
                                 "name: from the history\n");
    out += QStringLiteral("vars: {IP: ") + quoted(ip.isEmpty() ? QStringLiteral("127.0.0.1") : ip) +
           QStringLiteral("}\nterminal: {ip: \"${IP}\", pass: \"${PASS}\"}\nsteps:\n");
    return (out + steps.join(QString())).toUtf8();
}

} // namespace historyTool
