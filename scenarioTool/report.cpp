/*
 * Turns the results of a run into text: a short line for each step, or a JUnit XML document for
 * the whole report. Both writers put in the steps' names, failures and exchanges as they stand, so
 * these must be masked before they get here. mask does that for the runner, and junit calls it
 * itself only for the suite name.
 */
#include "dataTool/secrets.h"
#include "scenarioTool/scenario.h"

namespace scenarioTool {

QString mask(const QString& text, const QStringList& secrets)
{
    dataTool::KnownSecrets held;
    // The index serves as the key, so that no two secrets share one.
    for (qsizetype i = 0; i < secrets.size(); ++i)
        held.set(QString::number(i), secrets[i]);
    return QString::fromUtf8(
        dataTool::knownSecrets().mask(held.mask(dataTool::maskPasswords(text.toUtf8()))));
}

// True for a report without steps. Only passed is looked at, not skipped.
bool Report::passed() const
{
    for (const StepResult& s : steps)
        if (!s.passed)
            return false;
    return true;
}

QString stepLine(const StepResult& result)
{
    if (result.skipped)
        return QStringLiteral("- %1 (skipped)").arg(result.name);
    // One arg call fills in the three texts together, so a %3 within a step's name is not taken
    // for a placeholder.
    const QString head = QStringLiteral("%1 %2 (%3 ms)")
                             .arg(result.passed ? QStringLiteral("✓") : QStringLiteral("✗"), result.name,
                                  QString::number(result.millis));
    if (result.passed)
        return head;
    QString out = head + QStringLiteral(": ") + result.failure;
    if (!result.exchange.isEmpty())
        for (const QString& line : result.exchange.split(QLatin1Char('\n')))
            out += QStringLiteral("\n    ") + line;
    return out;
}

namespace {

// Text as XML 1.0 allows it: the characters it has no place for dropped, markup escaped.
QString xml(const QString& text, bool attribute)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        // A whole pair is copied before the next test, which would drop its halves; only a lone
        // surrogate gets that far.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF ||
            (u < 0x20 && u != '\t' && u != '\n' && u != '\r'))
            continue;
        switch (u) {
        case '&':
            out += QStringLiteral("&amp;");
            break;
        case '<':
            out += QStringLiteral("&lt;");
            break;
        case '>':
            out += QStringLiteral("&gt;");
            break;
        case '"':
            out += attribute ? QStringLiteral("&quot;") : QStringLiteral("\"");
            break;
        case '\n':
            // A parser turns a bare line break or tab in an attribute into a space, so there they
            // are written as character references. A carriage return needs one in element text
            // too, where it would be read as a line feed.
            out += attribute ? QStringLiteral("&#10;") : QStringLiteral("\n");
            break;
        case '\r':
            out += QStringLiteral("&#13;");
            break;
        case '\t':
            out += attribute ? QStringLiteral("&#9;") : QStringLiteral("\t");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString seconds(qint64 millis)
{
    return QString::number(double(millis) / 1000.0, 'f', 3);
}

} // namespace

// The suite name is masked before it is escaped: a secret such as a&b would no longer be found
// once its ampersand is written out. There is one suite, so the outer and the inner element carry
// the same counts.
QByteArray junit(const Report& report, const QString& suiteName)
{
    int failures = 0, skipped = 0;
    qint64 millis = 0;
    for (const StepResult& s : report.steps) {
        // A skipped step is not counted as a failure, whatever its passed says; the branches below
        // test skipped first for the same result.
        failures += !s.passed && !s.skipped;
        skipped += s.skipped;
        millis += s.millis;
    }
    // The name may hold a variable's value, a password among them.
    const QString suite = xml(mask(suiteName, report.secrets), true);
    const QString counts =
        QStringLiteral("tests=\"%1\" failures=\"%2\" errors=\"0\" skipped=\"%3\" time=\"%4\"")
            .arg(report.steps.size())
            .arg(failures)
            .arg(skipped)
            .arg(seconds(millis));
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    out += QStringLiteral("<testsuites name=\"%1\" %2>\n").arg(suite, counts);
    out += QStringLiteral("  <testsuite name=\"%1\" %2>\n").arg(suite, counts);
    for (const StepResult& s : report.steps) {
        const QString head = QStringLiteral("    <testcase name=\"%1\" classname=\"%2\" time=\"%3\"")
                                 .arg(xml(s.name, true), suite, seconds(s.millis));
        if (s.skipped) {
            out += head + QStringLiteral(">\n      <skipped/>\n    </testcase>\n");
        } else if (!s.passed) {
            // The message attribute gets the failure alone, the element's text the failure and the
            // exchange.
            QString text = s.failure;
            if (!s.exchange.isEmpty())
                text += QStringLiteral("\n\n") + s.exchange;
            out += head +
                   QStringLiteral(
                       ">\n      <failure message=\"%1\" type=\"failure\">%2</failure>\n    </testcase>\n")
                       .arg(xml(s.failure, true), xml(text, false));
        } else {
            out += head + QStringLiteral("/>\n");
        }
    }
    out += QStringLiteral("  </testsuite>\n</testsuites>\n");
    return out.toUtf8();
}

} // namespace scenarioTool
