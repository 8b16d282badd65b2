/*
 * Compares two JSON bodies and lists what was added, removed or changed, with the path of each
 * difference. compareRows picks the body of each row and compareJson parses both; a Walker then
 * descends through the two values together, asking Ignore before it enters a member or element and
 * collecting changes in the order it meets them. Skipping a path therefore leaves out everything
 * below it.
 */
#include "historyTool/jsonDiff.h"

#include <QRegularExpression>

#include <optional>
#include <string_view>

#include "dataTool/json.h"
#include "historyTool/render.h"

namespace historyTool {

namespace {

using dataTool::json::Value;

// Two sorts of entry: a bare name matches a member at any depth, in any case, while one with a dot
// or bracket is a path from the root and is matched with its case.
struct Ignore {
    QStringList names; // lower case
    std::vector<QRegularExpression> paths;

    explicit Ignore(const QStringList& entries)
    {
        for (const QString& raw : entries) {
            const QString e = raw.trimmed();
            if (e.isEmpty())
                continue;
            if (!e.contains(u'.') && !e.contains(u'[')) {
                names.append(e.toLower());
                continue;
            }
            QString pattern = QRegularExpression::escape(e);
            // Runs on the escaped text, so the wildcard is searched for in its escaped form:
            // "items[*].id" then matches "items[0].id" and "items[12].id".
            pattern.replace(QStringLiteral("\\[\\*\\]"), QStringLiteral("\\[\\d+\\]"));
            // The lookahead lets a path end only at a boundary: "a.b" covers "a.b", "a.b.c" and
            // "a.b[0]" but not "a.bc".
            paths.emplace_back(QStringLiteral("^") + pattern + QStringLiteral("(?=$|[.\\[])"));
        }
    }

    bool skips(const QString& name, const QString& path) const
    {
        // Array elements come with an empty name, so only path entries can match them.
        if (!name.isEmpty() && names.contains(name.toLower()))
            return true;
        for (const QRegularExpression& re : paths)
            if (re.match(path).hasMatch())
                return true;
        return false;
    }
};

QString memberPath(const QString& parent, const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_]+$"));
    if (plain.match(name).hasMatch())
        return parent.isEmpty() ? name : parent + u'.' + name;
    // Other names go in brackets as JSON text, such as data["x-y"], so that a dot inside a name
    // does not read as a step in the path.
    return parent + QStringLiteral("[") + dataTool::json::write(Value(name.toStdString())) + u']';
}

QString text(const Value& v)
{
    return dataTool::json::write(v);
}

// A text that holds an object's or array's JSON.
std::optional<Value> embedded(const Value& v)
{
    if (!v.is_string())
        return std::nullopt;
    const std::string& s = v.get_ref<const std::string&>();
    const auto first = s.find_first_not_of(" \t\r\n");
    // A look at the first character that is not blank spares ordinary text a parse. Texts like
    // "12" stay plain text, though they are JSON too.
    if (first == std::string::npos || (s[first] != '{' && s[first] != '['))
        return std::nullopt;
    auto parsed = dataTool::json::parseUtf8(s);
    if (!parsed || !(parsed->is_object() || parsed->is_array()))
        return std::nullopt;
    return parsed;
}

class Walker {
public:
    explicit Walker(const QStringList& ignore) : m_ignore(ignore) {}

    // The caller has already checked `path` against the ignore list; the root, with its empty
    // path, is not checked.
    void compare(const Value& a, const Value& b, const QString& path)
    {
        if (a.is_object() && b.is_object()) {
            for (auto it = a.begin(); it != a.end(); ++it) {
                const QString name = QString::fromStdString(it.key());
                const QString p = memberPath(path, name);
                if (m_ignore.skips(name, p))
                    continue;
                const auto other = b.find(it.key());
                if (other == b.end())
                    m_changes.push_back({JsonChange::Kind::Removed, p, text(*it), QString()});
                else
                    compare(*it, *other, p);
            }
            // The first loop dealt with shared and removed members, so only those missing from `a`
            // are left to report.
            for (auto it = b.begin(); it != b.end(); ++it) {
                const QString name = QString::fromStdString(it.key());
                const QString p = memberPath(path, name);
                if (!a.contains(it.key()) && !m_ignore.skips(name, p))
                    m_changes.push_back({JsonChange::Kind::Added, p, QString(), text(*it)});
            }
            return;
        }
        if (a.is_array() && b.is_array()) {
            // Elements are matched by position, not by content: [1,2] against [0,1,2] gives
            // changes at [0] and [1] and an addition at [2].
            const std::size_t common = std::min(a.size(), b.size());
            for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
                const QString p = path + u'[' + QString::number(i) + u']';
                if (m_ignore.skips(QString(), p))
                    continue;
                if (i < common)
                    compare(a[i], b[i], p);
                else if (i < a.size())
                    m_changes.push_back({JsonChange::Kind::Removed, p, text(a[i]), QString()});
                else
                    m_changes.push_back({JsonChange::Kind::Added, p, QString(), text(b[i])});
            }
            return;
        }
        if (a == b)
            return;
        const auto ea = embedded(a);
        const auto eb = embedded(b);
        // Both texts must hold JSON to be compared inside; their members continue the same path,
        // so "data" holding {"a":1} yields "data.a". Texts that differ only in spacing report
        // nothing.
        if (ea && eb) {
            compare(*ea, *eb, path);
            return;
        }
        // Values of different types end here as well, such as an object against an array, and are
        // reported whole.
        m_changes.push_back({JsonChange::Kind::Changed, path, text(a), text(b)});
    }

    // Moves the list out, so it is called once, after compare.
    std::vector<JsonChange> take() { return std::move(m_changes); }

private:
    Ignore m_ignore;
    std::vector<JsonChange> m_changes;
};

std::optional<Value> read(const QByteArray& body)
{
    return dataTool::json::parseUtf8(std::string_view(body.constData(), std::size_t(body.size())));
}

} // namespace

QStringList defaultJsonIgnore()
{
    // Bare names, so they are ignored at any depth; Ignore lowers their case.
    return {QStringLiteral("time"),       QStringLiteral("timestamp"),  QStringLiteral("ts"),
            QStringLiteral("date"),       QStringLiteral("datetime"),   QStringLiteral("createTime"),
            QStringLiteral("updateTime"), QStringLiteral("serverTime"), QStringLiteral("deviceTime"),
            QStringLiteral("now")};
}

JsonDiff compareJson(const QByteArray& left, const QByteArray& right, const QStringList& ignore)
{
    JsonDiff diff;
    const auto a = read(left);
    const auto b = read(right);
    diff.leftIsJson = a.has_value();
    diff.rightIsJson = b.has_value();
    // Without two parsed sides there are no changes, so an empty list means "equal" only when both
    // flags are set.
    if (!a || !b)
        return diff;
    Walker walker(ignore);
    walker.compare(*a, *b, QString());
    diff.changes = walker.take();
    return diff;
}

QByteArray comparedBody(const Exchange& x)
{
    // The side that came from the other end: the request of a received row, the reply to a sent
    // one.
    return x.direction == Direction::Received ? requestOf(x, false).body : replyOf(x, false).body;
}

JsonDiff compareRows(const Exchange& left, const Exchange& right, const QStringList& ignore)
{
    return compareJson(comparedBody(left), comparedBody(right), ignore);
}

QString jsonChangeKindName(JsonChange::Kind kind)
{
    switch (kind) {
    case JsonChange::Kind::Added:
        return QStringLiteral(u"新增");
    case JsonChange::Kind::Removed:
        return QStringLiteral(u"删除");
    case JsonChange::Kind::Changed:
        // Changed shares the return after the switch, which also serves a value outside the enum.
        break;
    }
    return QStringLiteral(u"修改");
}

} // namespace historyTool
