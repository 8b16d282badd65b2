#include "devicectl/replySuccess.h"

#include <QString>
#include <QUtf8StringView>

#include <nlohmann/json.hpp>

#include <string>

#include "dataTool/json.h"

namespace devicectl {
namespace {

namespace json = dataTool::json;

// Raw control characters inside strings, which only the lenient reader takes.
bool controlInString(const QByteArray& text)
{
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (!inString) {
            inString = c == '"';
        } else if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            inString = false;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            return true;
        }
    }
    return false;
}

// Follows the events at the top level only; deeper values are counted, not kept.
class SuccessReader : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<bool> success;
    bool isObject = false;

    bool null() override { return value(std::nullopt); }
    bool boolean(bool b) override { return value(b); }
    bool number_integer(number_integer_t) override { return value(std::nullopt); }
    bool number_unsigned(number_unsigned_t) override { return value(std::nullopt); }
    bool number_float(number_float_t, const string_t&) override { return value(std::nullopt); }
    bool string(string_t&) override { return value(std::nullopt); }
    bool binary(binary_t&) override { return value(std::nullopt); }
    bool start_object(std::size_t) override
    {
        if (m_depth == 0)
            isObject = true;
        return value(std::nullopt) && deeper();
    }
    bool key(string_t& name) override
    {
        m_isSuccess = m_depth == 1 && name == "success";
        return true;
    }
    bool end_object() override
    {
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) override { return value(std::nullopt) && deeper(); }
    bool end_array() override
    {
        --m_depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        return false;
    }

private:
    // A key given twice counts with its last value.
    bool value(std::optional<bool> v)
    {
        if (m_depth == 1 && m_isSuccess)
            success = v;
        m_isSuccess = false;
        return true;
    }
    // The lenient reader takes nothing nested deeper than this.
    bool deeper() { return ++m_depth <= json::kMaxDepth; }

    int m_depth = 0;
    bool m_isSuccess = false;
};

} // namespace

std::optional<bool> replySuccess(const QByteArray& reply)
{
    // What only the lenient reader takes goes its way, at the cost of a decoded copy.
    if (!QUtf8StringView(reply).isValidUtf8() || controlInString(reply)) {
        const std::optional<json::Value> object = json::parse(QString::fromUtf8(reply));
        if (!object || !object->is_object())
            return std::nullopt;
        const auto found = object->find("success");
        return found != object->end() && found->is_boolean() ? std::optional<bool>(found->get<bool>())
                                                             : std::nullopt;
    }
    SuccessReader reader;
    // Not strict: what follows the first value is not read, as the lenient reader does.
    if (!nlohmann::json::sax_parse(reply.constData(), reply.constData() + reply.size(), &reader,
                                   nlohmann::json::input_format_t::json, false) ||
        !reader.isObject)
        return std::nullopt;
    return reader.success;
}

} // namespace devicectl
