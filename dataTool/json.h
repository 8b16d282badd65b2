#pragma once

// JSON as the terminal and our two servers speak it: one compact writer whose member order
// depends only on the set of keys, and lenient reading of replies and callback bodies.

#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dataTool::json {

using Value = nlohmann::json;

// Raised by the strict readers; the message is UTF-8 text meant for the operator.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Compact text: no white space, object members in descending keyHash order (ties by ascending
// UTF-16 code units), only \" \\ and \u0000 escaped in texts, integers in plain decimal.
// Intended: other control characters stay raw in texts; the terminal reads them so.
QString write(const Value& v);
std::string writeUtf8(const Value& v);
// h := h*129 + u + 0x9E370001 (mod 2^32) over the key's UTF-16 code units, starting at 0.
quint32 keyHash(const QString& key);

// Lenient reading: leading white space and a byte order mark allowed, text after the first
// complete value ignored, raw control characters inside strings accepted, 64-bit integers kept
// exact. std::nullopt when the text does not start with a JSON value, and when arrays and
// objects in it nest deeper than kMaxDepth. Arrays and objects are read by simdjson straight
// from the bytes (a record with a photo costs microseconds, not milliseconds); whatever it
// refuses is read by nlohmann's reader, which sets every rule, with the same result.
constexpr int kMaxDepth = 200;
std::optional<Value> parse(const QString& text);
// Invalid UTF-8 is replaced (U+FFFD) before parsing, as for any decoded text.
std::optional<Value> parseUtf8(std::string_view utf8);

namespace detail {
// nlohmann's reader alone, for tests that hold parseUtf8 to it.
std::optional<Value> parseUtf8Reference(std::string_view utf8);
} // namespace detail

// Lenient member reading (terminal replies). A non-object or a missing member reads as 0 / "".
// readInt: number -> integer, fraction rounded half away from zero; text holding a decimal
// number -> that number rounded; true/false -> 1/0; anything else -> 0.
qint64 readInt(const Value& obj, std::string_view key);
// readText: a string gives its text, any other value its compact JSON text (see write).
QString readText(const Value& obj, std::string_view key);
QString asText(const Value& v);

// Strict member reading (callback and heartbeat bodies): a missing member, or an obj that is
// not an object, throws Error naming the member.
QString requireText(const Value& obj, std::string_view key);
// requireText in UTF-8, moving a string member's text out of `obj` (a photo's Base64 is
// read once, never copied or widened to UTF-16).
std::string takeText(Value& obj, std::string_view key);
// A number (fraction rounded) or a text holding a whole number; anything else throws.
qint64 requireInt(const Value& obj, std::string_view key);
// True for JSON true, a non-zero number, a non-empty string or a non-empty array/object.
bool requireBool(const Value& obj, std::string_view key);

// The member `key` as an object, whether it was sent as an object or as a string holding the
// object's JSON text. std::nullopt when neither gives an object (member missing included).
std::optional<Value> nestedObject(const Value& reply, std::string_view key);

} // namespace dataTool::json
