#include "dataTool/json.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

namespace dataTool::json {

namespace {

void writeText(std::string& out, const std::string& s)
{
    out += '"';
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\0': out += "\\u0000"; break;
        default: out += c; // the terminal expects line breaks, '/' and non-ASCII raw
        }
    }
    out += '"';
}

void writeValue(std::string& out, const Value& v)
{
    switch (v.type()) {
    case Value::value_t::null: out += "null"; break;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Value::value_t::string: writeText(out, v.get_ref<const std::string&>()); break;
    case Value::value_t::array: {
        out += '[';
        bool first = true;
        for (const Value& e : v) {
            if (!first)
                out += ',';
            first = false;
            writeValue(out, e);
        }
        out += ']';
        break;
    }
    case Value::value_t::object: {
        struct Member {
            quint32 hash;
            std::u16string units;
            const std::string* key;
            const Value* value;
        };
        std::vector<Member> members;
        members.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            members.push_back({keyHash(key), key.toStdU16String(), &it.key(), &it.value()});
        }
        std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
            return a.hash != b.hash ? a.hash > b.hash : a.units < b.units;
        });
        out += '{';
        bool first = true;
        for (const Member& m : members) {
            if (!first)
                out += ',';
            first = false;
            writeText(out, *m.key);
            out += ':';
            writeValue(out, *m.value);
        }
        out += '}';
        break;
    }
    default: out += v.dump(); break; // floating numbers only occur when re-writing a received value
    }
}

// nlohmann refuses raw U+0000..U+001F inside strings, while the terminal (and our own writer)
// send them raw: escape them before parsing. Outside strings nothing changes.
std::string escapeControlsInStrings(std::string_view in)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(in.size());
    bool inString = false;
    bool escaped = false;
    for (char c : in) {
        const auto u = static_cast<unsigned char>(c);
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            } else if (u < 0x20) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0xF];
                continue;
            }
        } else if (c == '"') {
            inString = true;
        }
        out += c;
    }
    return out;
}

qint64 roundToInt(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 0x1p63)
        return std::numeric_limits<qint64>::max();
    if (d < -0x1p63)
        return std::numeric_limits<qint64>::min();
    return std::llround(d); // halves go away from zero
}

// Integer value of a JSON number; nullopt for any other value.
std::optional<qint64> numberValue(const Value& v)
{
    switch (v.type()) {
    case Value::value_t::number_integer: return v.get<std::int64_t>();
    case Value::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        return u > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    case Value::value_t::number_float: return roundToInt(v.get<double>());
    default: return std::nullopt;
    }
}

const Value* member(const Value& obj, std::string_view key)
{
    if (!obj.is_object())
        return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const Value& requireMember(const Value& obj, std::string_view key)
{
    if (!obj.is_object())
        throw Error("JSON 不是对象，无法读取成员 \"" + std::string(key) + "\"");
    if (const Value* m = member(obj, key))
        return *m;
    throw Error("JSON 缺少成员 \"" + std::string(key) + "\"");
}

} // namespace

quint32 keyHash(const QString& key)
{
    quint32 h = 0;
    for (QChar u : key)
        h = h * 129u + u.unicode() + 0x9E370001u;
    return h;
}

std::string writeUtf8(const Value& v)
{
    std::string out;
    writeValue(out, v);
    return out;
}

QString write(const Value& v)
{
    return QString::fromStdString(writeUtf8(v));
}

namespace {

// Reads a view in place, without a copy.
class ViewBuffer : public std::streambuf {
public:
    explicit ViewBuffer(std::string_view text)
    {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

// Whether arrays and objects nest deeper than kMaxDepth before the first value ends. Copying
// a value recurses once per level, so a few kilobytes of "[[[[" from a peer could otherwise
// exhaust a thread's stack; nothing the terminal sends comes near the limit.
bool nestsTooDeep(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);  // a byte order mark, which the parser skips as well
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || (text[first] != '[' && text[first] != '{'))
        return false;  // a single text, number or word nests nothing
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                return true;
        } else if (c == ']' || c == '}') {
            if (--depth <= 0)
                return false;  // the first value is complete; what follows is not read
        }
    }
    return false;
}

// Parses UTF-8 text. Stream extraction runs nlohmann's parser in non-strict mode: it stops
// after the first complete value and leaves whatever follows unread.
std::optional<Value> parseValidUtf8(std::string_view utf8)
{
    if (nestsTooDeep(utf8))
        return std::nullopt;
    const bool hasControls =
        std::any_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    std::string escaped;
    if (hasControls) {
        escaped = escapeControlsInStrings(utf8);
        utf8 = escaped;
    }
    ViewBuffer buffer(utf8);
    std::istream in(&buffer);
    Value v;
    try {
        in >> v;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return v;
}

} // namespace

std::optional<Value> parse(const QString& text)
{
    return parseValidUtf8(text.toStdString());
}

std::optional<Value> parseUtf8(std::string_view utf8)
{
    // Plain ASCII (records with Base64 photos are mostly that) is valid as it stands;
    // anything else goes through QString, which turns invalid sequences into U+FFFD.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return parseValidUtf8(utf8);
    return parse(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

qint64 readInt(const Value& obj, std::string_view key)
{
    const Value* m = member(obj, key);
    if (!m)
        return 0;
    if (const auto n = numberValue(*m))
        return *n;
    if (m->is_boolean())
        return m->get<bool>() ? 1 : 0;
    if (m->is_string()) {
        const QString s = QString::fromStdString(m->get_ref<const std::string&>());
        bool ok = false;
        // Whole numbers first so that 64-bit values stay exact.
        const qint64 n = s.toLongLong(&ok);
        if (ok)
            return n;
        const double d = s.toDouble(&ok);
        if (ok && std::isfinite(d))
            return roundToInt(d);
    }
    return 0;
}

QString asText(const Value& v)
{
    return v.is_string() ? QString::fromStdString(v.get_ref<const std::string&>()) : write(v);
}

QString readText(const Value& obj, std::string_view key)
{
    const Value* m = member(obj, key);
    return m ? asText(*m) : QString();
}

QString requireText(const Value& obj, std::string_view key)
{
    return asText(requireMember(obj, key));
}

qint64 requireInt(const Value& obj, std::string_view key)
{
    const Value& m = requireMember(obj, key);
    if (const auto n = numberValue(m))
        return *n;
    if (m.is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(m.get_ref<const std::string&>()).toLongLong(&ok);
        if (ok)
            return n;
    }
    throw Error("JSON 成员 \"" + std::string(key) + "\" 不是整数");
}

bool requireBool(const Value& obj, std::string_view key)
{
    const Value& m = requireMember(obj, key);
    if (m.is_boolean())
        return m.get<bool>();
    if (m.is_number())
        return m != 0;
    if (m.is_string())
        return !m.get_ref<const std::string&>().empty();
    if (m.is_structured())
        return !m.empty();
    return false;
}

std::optional<Value> nestedObject(const Value& reply, std::string_view key)
{
    const Value* m = member(reply, key);
    if (!m)
        return std::nullopt;
    if (m->is_object())
        return *m;
    std::optional<Value> v = parse(readText(reply, key));
    if (v && v->is_object())
        return v;
    return std::nullopt;
}

} // namespace dataTool::json
