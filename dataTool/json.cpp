#include "dataTool/json.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <simdjson.h>
#include <string>
#include <vector>

namespace dataTool::json {

namespace {

void writeText(std::string& out, const std::string& s)
{
    out += '"';
    for (char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\0':
            out += "\\u0000";
            break;
        default:
            out += c; // the terminal expects line breaks, '/' and non-ASCII raw
        }
    }
    out += '"';
}

void writeValue(std::string& out, const Value& v)
{
    switch (v.type()) {
    case Value::value_t::null:
        out += "null";
        break;
    case Value::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
    case Value::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        break;
    case Value::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        break;
    case Value::value_t::string:
        writeText(out, v.get_ref<const std::string&>());
        break;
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
    default:
        out += v.dump();
        break; // floating numbers only occur when re-writing a received value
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
    case Value::value_t::number_integer:
        return v.get<std::int64_t>();
    case Value::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        return u > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                               : qint64(u);
    }
    case Value::value_t::number_float:
        return roundToInt(v.get<double>());
    default:
        return std::nullopt;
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

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view withoutByteOrderMark(std::string_view text)
{
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size()); // the parsers skip it as well
    return text;
}

// Where the first value ends, when it is an array or an object (the size of the text up to
// its closing bracket; npos when it is something else or is not closed), and whether arrays
// and objects in it nest deeper than kMaxDepth. Copying a value recurses once per level, so a
// few kilobytes of "[[[[" from a peer could otherwise exhaust a thread's stack; nothing the
// terminal sends comes near the limit. Texts are skipped with memchr: a record's Base64
// photo is one long text.
struct Extent {
    std::size_t end = std::string_view::npos;
    bool tooDeep = false;
};

Extent firstValueExtent(std::string_view text)
{
    Extent extent;
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || (text[first] != '[' && text[first] != '{'))
        return extent; // a single text, number or word nests nothing
    int depth = 0;
    for (std::size_t i = first; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // To the closing quote: the next one not escaped by an odd run of backslashes.
            for (;;) {
                const void* quote = std::memchr(text.data() + i + 1, '"', text.size() - i - 1);
                if (!quote)
                    return extent; // the text never closes
                i = std::size_t(static_cast<const char*>(quote) - text.data());
                std::size_t backslashes = 0;
                while (text[i - 1 - backslashes] == '\\')
                    ++backslashes;
                if (backslashes % 2 == 0)
                    break;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) {
                extent.tooDeep = true;
                return extent;
            }
        } else if (c == ']' || c == '}') {
            if (--depth <= 0) {
                extent.end = i + 1; // the first value is complete; what follows is not read
                return extent;
            }
        }
    }
    return extent;
}

// A scalar as nlohmann holds it when it reads the same text: non-negative integers unsigned,
// negative ones signed, the rest as it comes; arrays and objects come out empty.
Value scalarValue(simdjson::dom::element element)
{
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
    case Type::ARRAY:
        return Value::array();
    case Type::OBJECT:
        return Value::object();
    case Type::INT64: {
        const std::int64_t n = element.get_int64().value_unsafe();
        return n >= 0 ? Value(std::uint64_t(n)) : Value(n);
    }
    case Type::UINT64:
        return Value(element.get_uint64().value_unsafe());
    case Type::DOUBLE:
        return Value(element.get_double().value_unsafe());
    case Type::STRING:
        return Value(std::string(element.get_string().value_unsafe()));
    case Type::BOOL:
        return Value(element.get_bool().value_unsafe());
    case Type::NULL_VALUE:
        break;
    }
    return Value();
}

// The whole document, level by level on a stack of its own rather than by recursion: the
// connection threads that read records have small stacks.
Value toValue(simdjson::dom::element root)
{
    struct Level {
        Value* target;
        simdjson::dom::array::iterator item, itemsEnd;
        simdjson::dom::object::iterator member, membersEnd;
        bool isArray;
    };
    const auto open = [](Value* target, simdjson::dom::element element) {
        Level level{target, {}, {}, {}, {}, element.type() == simdjson::dom::element_type::ARRAY};
        if (level.isArray) {
            const simdjson::dom::array items = element.get_array().value_unsafe();
            level.item = items.begin();
            level.itemsEnd = items.end();
        } else {
            const simdjson::dom::object members = element.get_object().value_unsafe();
            level.member = members.begin();
            level.membersEnd = members.end();
        }
        return level;
    };
    const auto isContainer = [](simdjson::dom::element element) {
        return element.type() == simdjson::dom::element_type::ARRAY ||
               element.type() == simdjson::dom::element_type::OBJECT;
    };

    Value result = scalarValue(root);
    if (!isContainer(root))
        return result;
    std::vector<Level> levels;
    levels.push_back(open(&result, root));
    while (!levels.empty()) {
        Level& level = levels.back();
        simdjson::dom::element element;
        Value* slot = nullptr;
        if (level.isArray) {
            if (level.item == level.itemsEnd) {
                levels.pop_back();
                continue;
            }
            element = *level.item;
            ++level.item;
            level.target->push_back(scalarValue(element));
            slot = &level.target->back();
        } else {
            if (level.member == level.membersEnd) {
                levels.pop_back();
                continue;
            }
            const simdjson::dom::key_value_pair member = *level.member;
            ++level.member;
            element = member.value;
            // A key given twice keeps its last value, as nlohmann's reader does.
            slot = &((*level.target)[std::string(member.key)] = scalarValue(element));
        }
        // The new level is done before its parent takes its next element, so `slot` stays valid.
        if (isContainer(element))
            levels.push_back(open(slot, element));
    }
    return result;
}

// simdjson parsers with a padded input buffer each, reused across calls and threads: the
// servers start a thread per connection, and a parser's buffers cost as much to set up as
// a small record costs to parse.
class ParserPool {
public:
    struct Entry {
        simdjson::dom::parser parser;
        std::vector<char> padded;
    };

    std::unique_ptr<Entry> take()
    {
        std::lock_guard lock(m_mutex);
        if (m_idle.empty())
            return std::make_unique<Entry>();
        auto entry = std::move(m_idle.back());
        m_idle.pop_back();
        return entry;
    }

    void give(std::unique_ptr<Entry> entry)
    {
        // Parsers grown for an unusually large body give their memory back.
        if (entry->padded.capacity() > kKeepCapacity)
            return;
        std::lock_guard lock(m_mutex);
        if (m_idle.size() < kKeepIdle)
            m_idle.push_back(std::move(entry));
    }

private:
    static constexpr std::size_t kKeepIdle = 8;
    static constexpr std::size_t kKeepCapacity = 4 * 1024 * 1024;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Entry>> m_idle;
};

ParserPool& parserPool()
{
    static ParserPool pool;
    return pool;
}

// The first value of the text by simdjson, when it is an array or object that simdjson reads
// as it stands; nullopt for anything it refuses (raw control characters in texts, invalid
// UTF-8, integers beyond 64 bits...), which then goes the reference way.
std::optional<Value> parseFast(std::string_view value)
{
    ParserPool& pool = parserPool();
    auto entry = pool.take();
    entry->padded.resize(value.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(entry->padded.data(), value.data(), value.size());
    std::memset(entry->padded.data() + value.size(), ' ', simdjson::SIMDJSON_PADDING);
    std::optional<Value> result;
    const auto parsed = entry->parser.parse(entry->padded.data(), value.size(), false);
    if (!parsed.error())
        result = toValue(parsed.value_unsafe());
    pool.give(std::move(entry));
    return result;
}

// nlohmann's reader, one value deep at most kMaxDepth: the reference for every leniency.
class BoundedDomReader : public nlohmann::detail::json_sax_dom_parser<Value> {
public:
    explicit BoundedDomReader(Value& result) : json_sax_dom_parser(result, false) {}

    bool start_object(std::size_t size) { return deeper() && json_sax_dom_parser::start_object(size); }
    bool end_object() { return shallower() && json_sax_dom_parser::end_object(); }
    bool start_array(std::size_t size) { return deeper() && json_sax_dom_parser::start_array(size); }
    bool end_array() { return shallower() && json_sax_dom_parser::end_array(); }

private:
    bool deeper() { return ++m_depth <= kMaxDepth; }
    bool shallower()
    {
        --m_depth;
        return true;
    }
    int m_depth = 0;
};

// Parses valid UTF-8 the reference way: nlohmann's reader in non-strict mode stops after
// the first complete value and leaves whatever follows unread.
std::optional<Value> parseReference(std::string_view utf8)
{
    const bool hasControls =
        std::any_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    std::string escaped;
    if (hasControls) {
        escaped = escapeControlsInStrings(utf8);
        utf8 = escaped;
    }
    Value v;
    BoundedDomReader reader(v);
    if (!Value::sax_parse(utf8.begin(), utf8.end(), &reader, nlohmann::json::input_format_t::json, false) ||
        reader.is_errored())
        return std::nullopt;
    return v;
}

} // namespace

std::optional<Value> parse(const QString& text)
{
    return parseUtf8(text.toStdString());
}

std::optional<Value> parseUtf8(std::string_view utf8)
{
    const Extent extent = firstValueExtent(withoutByteOrderMark(utf8));
    if (extent.tooDeep)
        return std::nullopt;
    if (extent.end != std::string_view::npos) {
        if (auto fast = parseFast(withoutByteOrderMark(utf8).substr(0, extent.end)))
            return fast;
    }
    return detail::parseUtf8Reference(utf8);
}

namespace detail {

std::optional<Value> parseUtf8Reference(std::string_view utf8)
{
    if (firstValueExtent(withoutByteOrderMark(utf8)).tooDeep)
        return std::nullopt;
    // Plain ASCII is valid as it stands; anything else goes through QString, which turns
    // invalid sequences into U+FFFD.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return parseReference(utf8);
    return parseReference(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toStdString());
}

} // namespace detail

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

std::string takeText(Value& obj, std::string_view key)
{
    requireMember(obj, key);
    Value& m = *obj.find(key);
    return m.is_string() ? std::move(m.get_ref<std::string&>()) : writeUtf8(m);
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
