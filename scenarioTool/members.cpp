/*
 * Finds and replaces ${NAME} references in texts, walks JSON values by path, and decides whether a
 * value meets an expectation. One scanner reads the reference syntax, and its callers differ only
 * in the callbacks they pass, so finding names and putting values in cannot disagree about what a
 * reference is. Path checking and path walking likewise share one pattern. The functions keep no
 * state between calls apart from compiled patterns and a constant name list.
 */
#include "scenarioTool/members.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "dataTool/secrets.h"

namespace scenarioTool::detail {

namespace {

// ASCII ranges only, so a letter such as é cannot be part of a name. variableName() in the parser
// accepts the same set; the two have to agree, or a declared name could not be referred to.
bool nameStart(QChar c)
{
    return c == QLatin1Char('_') || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

bool nameChar(QChar c)
{
    return nameStart(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// Calls `literal(from, to)` for the text between references and `reference(name)` for each
// ${NAME}; "$${" is handed to `escaped()`. False (with `fault`) on a broken reference.
template <class Literal, class Reference, class Escaped>
bool scan(const QString& text, Literal literal, Reference reference, Escaped escaped, QString* fault)
{
    // Everything before `copied` has been handed out; the text from there up to `at` is still owed
    // to literal().
    qsizetype copied = 0;
    for (qsizetype at = text.indexOf(QLatin1Char('$')); at >= 0; at = text.indexOf(QLatin1Char('$'), at)) {
        // Tested before "${", because "$${" holds "${" from its second character on and would be
        // taken for a reference one step later. In "a$${B}" the match at 1 gives literal "a", then
        // escaped(), and scanning resumes at 4 with "B}" as plain text.
        if (text.mid(at, 3) == QLatin1String("$${")) {
            literal(copied, at);
            escaped();
            at += 3;
            copied = at;
            continue;
        }
        // A lone "$" is ordinary text. `copied` stays where it is, so the sign goes out with the
        // next literal.
        if (text.mid(at, 2) != QLatin1String("${")) {
            ++at;
            continue;
        }
        const qsizetype close = text.indexOf(QLatin1Char('}'), at + 2);
        if (close < 0) {
            if (fault)
                *fault = QStringLiteral("\"${\" without its \"}\" (write \"$${\" for a literal \"${\")");
            return false;
        }
        const QString name = text.mid(at + 2, close - at - 2);
        bool valid = !name.isEmpty() && nameStart(name.front());
        for (QChar c : name)
            valid = valid && nameChar(c);
        if (!valid) {
            if (fault)
                *fault = QStringLiteral("\"${%1}\" is no variable name (letters, digits and _)").arg(name);
            return false;
        }
        literal(copied, at);
        reference(name);
        at = close + 1;
        copied = at;
    }
    literal(copied, text.size());
    return true;
}

} // namespace

QStringList referencedNames(const QString& text, QString* fault)
{
    // Names found ahead of a broken reference are still returned, so a caller that passes `fault`
    // has to look at it before using the list.
    QStringList names;
    scan(
        text, [](qsizetype, qsizetype) {}, [&](const QString& name) { names << name; }, [] {}, fault);
    return names;
}

QString substitute(const QString& text, const Variables& vars, QStringList* missing)
{
    // Expects well-formed references: scan() stops at a broken one and its fault is not asked for
    // here. The parser runs referencedNames() on a text first.
    QString out;
    scan(
        text, [&](qsizetype from, qsizetype to) { out += QStringView(text).mid(from, to - from); },
        [&](const QString& name) {
            if (vars.contains(name)) {
                out += vars.value(name);
            } else {
                if (missing)
                    missing->append(name);
                out += QStringLiteral("${") + name + QLatin1Char('}');
            }
        },
        [&] { out += QStringLiteral("${"); }, nullptr);
    return out;
}

QString substituteKeeping(const QString& text, const Variables& vars)
{
    QString out;
    scan(
        text, [&](qsizetype from, qsizetype to) { out += QStringView(text).mid(from, to - from); },
        [&](const QString& name) {
            // With A = "x${y", the text "${A}" becomes "x$${y", which a later substitute() turns
            // back into "x${y" instead of looking for a variable y.
            if (vars.contains(name))
                out += QString(vars.value(name)).replace(QStringLiteral("${"), QStringLiteral("$${"));
            else
                out += QStringLiteral("${") + name + QLatin1Char('}');
        },
        [&] { out += QStringLiteral("$${"); }, nullptr);
    return out;
}

namespace {

// Group 1 is the member's name, group 2 all its indexes: "list[0][2]" gives "list" and "[0][2]".
// The name may not be empty, so a path cannot begin with an index.
const QRegularExpression& pathStep()
{
    static const QRegularExpression step(QStringLiteral(R"(^([^.\[\]]+)((?:\[\d+\])*)$)"));
    return step;
}

// A string holding a JSON object or array, read as that value.
const Value* through(const Value* v, std::optional<Value>& held)
{
    if (v->is_string()) {
        const QString s = QString::fromStdString(v->get_ref<const std::string&>()).trimmed();
        // Only a text that opens like an object or array is parsed, so strings such as "12" or
        // "true" stay strings.
        if (s.startsWith(QLatin1Char('{')) || s.startsWith(QLatin1Char('['))) {
            held = dataTool::json::parse(s);
            if (held && (held->is_object() || held->is_array()))
                return &*held;
        }
    }
    return v;
}

} // namespace

bool validPath(const QString& path)
{
    if (path.isEmpty())
        return false;
    for (const QString& part : path.split(QLatin1Char('.')))
        if (!pathStep().match(part).hasMatch())
            return false;
    return true;
}

std::optional<Value> member(const Value& root, const QString& path, QString* missingAt)
{
    const Value* at = &root;
    std::optional<Value> held;
    QString walked;
    const auto missing = [&]() -> std::optional<Value> {
        if (missingAt)
            *missingAt = walked;
        return std::nullopt;
    };
    for (const QString& part : path.split(QLatin1Char('.'))) {
        const QRegularExpressionMatch m = pathStep().match(part);
        if (!m.hasMatch())
            return missing();
        // Strings are opened just before a step down, not after the last one: a path that ends at
        // a string holding JSON returns that string.
        at = through(at, held);
        // Extended before the lookup, so that it names the piece that was not found:
        // "data.list[2].id" on a list of two elements reports "data.list[2]".
        walked += (walked.isEmpty() ? QString() : QStringLiteral(".")) + m.captured(1);
        if (!at->is_object())
            return missing();
        const auto found = at->find(m.captured(1).toStdString());
        if (found == at->end())
            return missing();
        at = &*found;
        static const QRegularExpression index(QStringLiteral(R"(\[(\d+)\])"));
        for (auto it = index.globalMatch(m.captured(2)); it.hasNext();) {
            const QString i = it.next().captured(1);
            walked += QLatin1Char('[') + i + QLatin1Char(']');
            at = through(at, held);
            const qulonglong n = i.toULongLong();
            if (!at->is_array() || n >= at->size())
                return missing();
            at = &(*at)[std::size_t(n)];
        }
    }
    // A copy: `held` may own what `at` points into.
    return *at;
}

// A plain scalar read as the JSON value it stands for (YAML's core schema).
Value plainValue(const QString& s)
{
    static const QRegularExpression integer(QStringLiteral(R"(^[-+]?[0-9]+$)"));
    static const QRegularExpression real(
        QStringLiteral(R"(^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$)"));
    if (s == QLatin1String("null") || s == QLatin1String("Null") || s == QLatin1String("NULL") ||
        s == QLatin1String("~"))
        return nullptr;
    if (s == QLatin1String("true") || s == QLatin1String("True") || s == QLatin1String("TRUE"))
        return true;
    if (s == QLatin1String("false") || s == QLatin1String("False") || s == QLatin1String("FALSE"))
        return false;
    // An integer too big for qint64 also matches the pattern for reals and so becomes a double:
    // 9223372036854775808 takes that way, while 12 returns here.
    if (integer.match(s).hasMatch()) {
        bool ok = false;
        const qint64 n = s.toLongLong(&ok);
        if (ok)
            return n;
    }
    if (real.match(s).hasMatch())
        return s.toDouble();
    return s.toStdString();
}

QString text(const Value& v)
{
    return dataTool::json::asText(v);
}

std::optional<QString> failure(const Expectation& e, const std::optional<Value>& actual,
                               const QString& missingAt, bool lenient)
{
    // The walk may stop before the end of the path. "data.user.id" without a user reports that
    // data.user is missing, which is more use than the full path alone.
    if (!actual)
        return missingAt == e.path ? QStringLiteral("%1: missing").arg(e.path)
                                   : QStringLiteral("%1: missing (no member %2)").arg(e.path, missingAt);
    const QString shown = dataTool::json::write(*actual);
    switch (e.test) {
    case Expectation::Test::Equals:
        // Strictly, the number 5 and the string "5" differ; leniently both read "5" and are equal.
        if (lenient ? text(*actual) == text(e.value) : *actual == e.value)
            return std::nullopt;
        return QStringLiteral("%1: expected %2, got %3").arg(e.path, dataTool::json::write(e.value), shown);
    case Expectation::Test::Contains:
        if (text(*actual).contains(text(e.value)))
            return std::nullopt;
        return QStringLiteral("%1: expected to contain %2, got %3")
            .arg(e.path, dataTool::json::write(Value(text(e.value).toStdString())), shown);
    case Expectation::Test::Matches: {
        // The pattern may hold variables filled in during the run, so it can turn out invalid only
        // now. The match is unanchored: "20" matches 1205 unless the pattern has ^ and $.
        const QRegularExpression re(text(e.value));
        if (!re.isValid())
            return QStringLiteral("%1: %2 is no regular expression (%3)")
                .arg(e.path, text(e.value), re.errorString());
        if (re.match(text(*actual)).hasMatch())
            return std::nullopt;
        return QStringLiteral("%1: expected to match /%2/, got %3").arg(e.path, text(e.value), shown);
    }
    }
    return std::nullopt;
}

QString photoPath(const QString& photo, const QString& scenarioFile)
{
    // "face.jpg" for the scenario /runs/a.yaml becomes /runs/face.jpg. An absolute path, or one
    // with no scenario file to stand beside, is returned as it came.
    if (photo.isEmpty() || !QFileInfo(photo).isRelative() || scenarioFile.isEmpty())
        return photo;
    return QFileInfo(scenarioFile).absoluteDir().filePath(photo);
}

bool secretName(const QString& name)
{
    // A match anywhere in the name counts, so BYPASS is masked too.
    return name.contains(QStringLiteral("pass"), Qt::CaseInsensitive);
}

bool secretInput(const commandTool::Input& in)
{
    // Whole names here, unlike secretName(): an input called passCount is not taken for a
    // password.
    static const QStringList names{QStringLiteral("pass"), QStringLiteral("password"),
                                   QStringLiteral("oldPass"), QStringLiteral("newPass")};
    return in.secret || names.contains(in.name, Qt::CaseInsensitive);
}

} // namespace scenarioTool::detail
