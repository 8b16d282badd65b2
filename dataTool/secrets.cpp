#include "dataTool/secrets.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace dataTool {

namespace {

// Lower case; compared without regard to case.
constexpr std::array<QByteArrayView, 4> kNames{"pass", "password", "oldpass", "newpass"};

constexpr QByteArrayView kRequestLineEnd = " HTTP/";

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool sameIgnoringCase(const char* text, QByteArrayView name)
{
    for (qsizetype i = 0; i < name.size(); ++i)
        if (lower(text[i]) != name[i])
            return false;
    return true;
}

bool isFieldStart(char c)
{
    return c == '?' || c == '&' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isJsonBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isWordCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A password field's value starting at `from` (after its "="): to the next "&", line break,
// " HTTP/" or the end.
qsizetype formValueEnd(QByteArrayView text, qsizetype from)
{
    qsizetype end = from;
    while (end < text.size()) {
        const char c = text[end];
        if (c == '&' || c == '\r' || c == '\n')
            break;
        if (c == ' ' && text.sliced(end).startsWith(kRequestLineEnd))
            break;
        ++end;
    }
    return end;
}

// The end of the JSON string whose opening quote is at `quote` (after its closing quote), or
// the end of the text when it is cut short.
qsizetype jsonStringEnd(QByteArrayView text, qsizetype quote)
{
    for (qsizetype i = quote + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return text.size();
}

// The end of the JSON value that starts at `from`: a string, an object or array (brackets
// counted outside strings), or anything else up to the next separator.
qsizetype jsonValueEnd(QByteArrayView text, qsizetype from)
{
    const char first = text[from];
    if (first == '"')
        return jsonStringEnd(text, from);
    if (first == '{' || first == '[') {
        int depth = 0;
        for (qsizetype i = from; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                i = jsonStringEnd(text, i) - 1;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return text.size();
    }
    qsizetype end = from;
    while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']' &&
           !isJsonBlank(text[end]))
        ++end;
    return end;
}

// The value of a form field or query parameter whose "=" is at `equals`; its begin equals its
// end when the field is no password or its value is empty.
std::pair<qsizetype, qsizetype> formPassword(QByteArrayView text, qsizetype equals)
{
    for (const QByteArrayView name : kNames) {
        const qsizetype start = equals - name.size();
        if (start < 0 || (start > 0 && !isFieldStart(text[start - 1])) ||
            !sameIgnoringCase(text.data() + start, name))
            continue;
        return {equals + 1, formValueEnd(text, equals + 1)};
    }
    return {equals, equals};
}

// The value of a JSON member whose name's opening quote is at `quote`; empty as above (an
// empty string counts as empty).
std::pair<qsizetype, qsizetype> jsonPassword(QByteArrayView text, qsizetype quote)
{
    // An escaped quote is inside a string.
    qsizetype slashes = 0;
    while (quote - slashes > 0 && text[quote - slashes - 1] == '\\')
        ++slashes;
    if (slashes % 2 != 0)
        return {quote, quote};
    for (const QByteArrayView name : kNames) {
        qsizetype at = quote + 1 + name.size();
        if (at >= text.size() || text[at] != '"' || !sameIgnoringCase(text.data() + quote + 1, name))
            continue;
        ++at;
        while (at < text.size() && isJsonBlank(text[at]))
            ++at;
        if (at >= text.size() || text[at] != ':')
            return {quote, quote};
        ++at;
        while (at < text.size() && isJsonBlank(text[at]))
            ++at;
        if (at >= text.size())
            return {quote, quote};
        const qsizetype end = jsonValueEnd(text, at);
        if (text.sliced(at, end - at) == QByteArrayView("\"\""))
            return {quote, quote};
        return {at, end};
    }
    return {quote, quote};
}

enum class Kind { Form, Json };

// Calls `value(begin, end, kind)` for the value of every password field and member of `text`,
// in order. Only "=" and '"' can end a name, so the scan jumps from one to the next: a
// photo's Base64 costs little more than reading it.
template <class Visit> void forEachPassword(QByteArrayView text, Visit value)
{
    const char* data = text.data();
    const auto next = [&](char c, qsizetype from) -> qsizetype {
        if (from >= text.size())
            return text.size();
        const void* at = std::memchr(data + from, c, std::size_t(text.size() - from));
        return at ? static_cast<const char*>(at) - data : text.size();
    };
    qsizetype equals = next('=', 0);
    qsizetype quote = next('"', 0);
    for (;;) {
        const qsizetype at = std::min(equals, quote);
        if (at >= text.size())
            return;
        const bool form = at == equals;
        const auto [begin, end] = form ? formPassword(text, at) : jsonPassword(text, at);
        qsizetype from = at + 1;
        if (end > begin) {
            value(begin, end, form ? Kind::Form : Kind::Json);
            from = end;
        }
        if (equals < from)
            equals = next('=', from);
        if (quote < from)
            quote = next('"', from);
    }
}

QByteArray maskOf(Kind kind)
{
    static const QByteArray form = kMask.toUtf8();
    static const QByteArray json = '"' + kMask.toUtf8() + '"';
    return kind == Kind::Form ? form : json;
}

} // namespace

QByteArray maskPasswords(const QByteArray& text, QStringList* secrets)
{
    QByteArray out;
    qsizetype copied = 0;
    forEachPassword(text, [&](qsizetype begin, qsizetype end, Kind kind) {
        if (out.isEmpty())
            out.reserve(text.size());
        out.append(text.constData() + copied, begin - copied);
        out.append(maskOf(kind));
        if (secrets)
            secrets->append(QString::fromUtf8(text.constData() + begin, end - begin));
        copied = end;
    });
    if (copied == 0)
        return text;
    out.append(text.constData() + copied, text.size() - copied);
    return out;
}

namespace {

// Each mask of `masked` in turn that `value(begin, kind, index)` gives bytes for, replaced by
// them; `index` counts the replacements from `*next` on, and `*next` is left past them.
template <class Value> QByteArray replaceMasks(const QByteArray& masked, qsizetype* next, Value value)
{
    qsizetype index = next ? *next : 0;
    QByteArray out;
    qsizetype copied = 0;
    forEachPassword(masked, [&](qsizetype begin, qsizetype end, Kind kind) {
        if (QByteArrayView(masked).sliced(begin, end - begin) != maskOf(kind))
            return;
        const std::optional<QByteArray> bytes = value(begin, kind, index);
        if (!bytes)
            return; // a mask with nothing to put there stays
        ++index;
        out.append(masked.constData() + copied, begin - copied);
        out.append(*bytes);
        copied = end;
    });
    if (next)
        *next = index;
    if (copied == 0)
        return masked;
    out.append(masked.constData() + copied, masked.size() - copied);
    return out;
}

} // namespace

QByteArray revealPasswords(const QByteArray& masked, const QStringList& secrets, qsizetype* next)
{
    return replaceMasks(masked, next,
                        [&secrets](qsizetype, Kind, qsizetype index) -> std::optional<QByteArray> {
                            if (index >= secrets.size())
                                return std::nullopt;
                            return secrets.at(index).toUtf8();
                        });
}

namespace {

// The name of the field or member whose value starts at `begin`, in lower case: it stands just
// before the value, "name=" or "name":.
QByteArray nameBefore(const QByteArray& masked, qsizetype begin, Kind kind)
{
    qsizetype nameEnd = begin - 1;
    if (kind == Kind::Json) {
        while (nameEnd > 0 && masked.at(nameEnd) != ':')
            --nameEnd;
        nameEnd = masked.lastIndexOf('"', nameEnd);
    }
    qsizetype nameBegin = nameEnd;
    while (nameBegin > 0 && QChar::isLetter(uchar(masked.at(nameBegin - 1))))
        --nameBegin;
    return masked.mid(nameBegin, nameEnd - nameBegin).toLower();
}

} // namespace

QByteArray replaceMasksByName(const QByteArray& masked, const MaskByName& value)
{
    return replaceMasks(masked, nullptr, [&](qsizetype begin, Kind kind, qsizetype) {
        return value(nameBefore(masked, begin, kind), kind == Kind::Json);
    });
}

QByteArray revealWithPassword(const QByteArray& masked, const QStringList& secrets, const QString& password,
                              qsizetype* next)
{
    return replaceMasks(
        masked, next, [&](qsizetype begin, Kind kind, qsizetype index) -> std::optional<QByteArray> {
            const QByteArray name = nameBefore(masked, begin, kind);
            if (name == "pass" || name == "password" || name == "oldpass")
                return kind == Kind::Json
                           ? QByteArray::fromStdString(nlohmann::json(password.toStdString()).dump())
                           : password.toUtf8();
            if (index < secrets.size())
                return secrets.at(index).toUtf8();
            return std::nullopt;
        });
}

void KnownSecrets::set(const QString& key, const QString& value)
{
    std::lock_guard lock(m_mutex);
    const auto held =
        std::find_if(m_byKey.begin(), m_byKey.end(), [&](const auto& kv) { return kv.first == key; });
    if (held != m_byKey.end()) {
        if (held->second == value)
            return;
        m_byKey.erase(held);
    }
    if (!value.isEmpty())
        m_byKey.emplace_back(key, value);
    auto values = std::make_shared<std::vector<QByteArray>>();
    for (const auto& [k, v] : m_byKey) {
        const QByteArray utf8 = v.toUtf8();
        // A secret that is one of the names is left to the name rule: masking it as a word
        // would take the names with it.
        const bool isName = std::any_of(kNames.begin(), kNames.end(), [&](QByteArrayView name) {
            return utf8.size() == name.size() && sameIgnoringCase(utf8.constData(), name);
        });
        if (v.size() >= kMinLength && !isName &&
            std::find(values->begin(), values->end(), utf8) == values->end())
            values->push_back(utf8);
    }
    std::stable_sort(values->begin(), values->end(),
                     [](const QByteArray& a, const QByteArray& b) { return a.size() > b.size(); });
    m_values = std::move(values);
}

void KnownSecrets::clear()
{
    std::lock_guard lock(m_mutex);
    m_byKey.clear();
    m_values = std::make_shared<std::vector<QByteArray>>();
}

std::vector<QByteArray> KnownSecrets::values() const
{
    std::lock_guard lock(m_mutex);
    return *m_values;
}

QByteArray KnownSecrets::mask(const QByteArray& text) const
{
    std::shared_ptr<const std::vector<QByteArray>> values;
    {
        std::lock_guard lock(m_mutex);
        values = m_values;
    }
    QByteArray result = text;
    const QByteArray mask = kMask.toUtf8();
    for (const QByteArray& secret : *values) {
        const bool wordStart = isWordCharacter(secret.front());
        const bool wordEnd = isWordCharacter(secret.back());
        QByteArray out;
        qsizetype copied = 0;
        for (qsizetype at = result.indexOf(secret); at >= 0; at = result.indexOf(secret, at + 1)) {
            const qsizetype end = at + secret.size();
            if (at < copied || (wordStart && at > 0 && isWordCharacter(result[at - 1])) ||
                (wordEnd && end < result.size() && isWordCharacter(result[end])))
                continue;
            out.append(result.constData() + copied, at - copied);
            out.append(mask);
            copied = end;
        }
        if (copied == 0)
            continue;
        out.append(result.constData() + copied, result.size() - copied);
        result = std::move(out);
    }
    return result;
}

KnownSecrets& knownSecrets()
{
    static KnownSecrets secrets;
    return secrets;
}

QByteArray maskForDisk(const QByteArray& text, QStringList* secrets)
{
    return knownSecrets().mask(maskPasswords(text, secrets));
}

QString maskForDisk(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const QByteArray masked = maskForDisk(utf8);
    return masked == utf8 ? text : QString::fromUtf8(masked);
}

} // namespace dataTool
