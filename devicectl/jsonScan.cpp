/*
 * Checks one JSON value in a single forward pass and picks up the top-level `success` on the way.
 * run() is a state machine: `expect` says what may come next, `open` holds one bracket per
 * unclosed level, and the scan methods move m_at past what they accept. Where one of them refuses,
 * m_at may stand in the middle of a token, so run() gives up at once with `valid` still false.
 * Such a result may nevertheless carry the isObject and `success` found before that point.
 */
#include "devicectl/jsonScan.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "dataTool/json.h"
#include "httpTool/params.h"

namespace devicectl {
namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// m_at only moves forward, so one object serves for one run().
class Scanner {
public:
    Scanner(QByteArrayView text, JsonRules rules) : m_text(text), m_rules(rules) {}

    JsonScan run()
    {
        JsonScan result;
        if (m_text.startsWith("\xEF\xBB\xBF"))
            m_at = 3;
        // The decoding drops one byte order mark and the reader the next.
        if (m_rules == JsonRules::Lenient && m_text.sliced(m_at).startsWith("\xEF\xBB\xBF"))
            m_at += 3;
        // The two OrClose states for values and keys hold only right after an opening bracket.
        // After a comma plain Value or Key is due, so "[]" passes while "[1,]" is refused at the
        // bracket.
        enum class Expect { Value, ValueOrClose, Key, KeyOrClose, Colon, CommaOrClose };
        Expect expect = Expect::Value;
        std::vector<char> open; // '{' or '[' per level
        bool successNext = false;
        for (;;) {
            skipBlanks();
            // Text that is blank, or ends before its value is complete, leaves here as not valid.
            if (m_at >= m_text.size())
                return result;
            const char c = m_text[m_at];
            bool valueDone = false;
            std::optional<bool> value;
            switch (expect) {
            case Expect::ValueOrClose:
                if (c == ']') {
                    ++m_at;
                    open.pop_back();
                    valueDone = true;
                    break;
                }
                [[fallthrough]];
            case Expect::Value:
                if (c == '{' || c == '[') {
                    if (open.empty())
                        result.isObject = c == '{';
                    // The last `success` counts whatever its type: in
                    // {"success":true,"success":[]} the array wipes the earlier true. The test
                    // comes before the push, while the size is still that of the enclosing level.
                    if (open.size() == 1 && successNext)
                        result.success.reset();
                    successNext = false;
                    open.push_back(c);
                    // The new bracket is already counted: kMaxDepth open levels pass, one more is
                    // refused.
                    if (m_rules == JsonRules::Lenient && open.size() > std::size_t(dataTool::json::kMaxDepth))
                        return result;
                    ++m_at;
                    expect = c == '{' ? Expect::KeyOrClose : Expect::ValueOrClose;
                    continue;
                }
                if (!scanScalar(value))
                    return result;
                // `value` is empty for a string, a number or null, so a later "success":1 also
                // wipes an earlier true.
                if (open.size() == 1 && successNext)
                    result.success = value;
                successNext = false;
                valueDone = true;
                break;
            case Expect::KeyOrClose:
                if (c == '}') {
                    ++m_at;
                    open.pop_back();
                    valueDone = true;
                    break;
                }
                [[fallthrough]];
            case Expect::Key: {
                const qsizetype start = m_at;
                if (c != '"' || !scanString())
                    return result;
                // m_at is past the closing quote, so this slice is the key without its quotes. In
                // {"success":true} start is 1 and m_at is 10, which gives 7 bytes from index 2.
                successNext = open.size() == 1 && isSuccess(m_text.sliced(start + 1, m_at - start - 2));
                expect = Expect::Colon;
                continue;
            }
            case Expect::Colon:
                if (c != ':')
                    return result;
                ++m_at;
                expect = Expect::Value;
                continue;
            case Expect::CommaOrClose:
                ++m_at;
                if (c == ',') {
                    // `open` has at least one level in this state, since a value that closes the
                    // last one ends the scan below.
                    expect = open.back() == '{' ? Expect::Key : Expect::Value;
                    continue;
                }
                if (c != (open.back() == '{' ? '}' : ']'))
                    return result;
                open.pop_back();
                valueDone = true;
                break;
            }
            if (!valueDone)
                continue;
            if (!open.empty()) {
                expect = Expect::CommaOrClose;
                continue;
            }
            // Only Strict looks at what follows: "1 2" is refused by it and valid under Lenient.
            if (m_rules == JsonRules::Strict) {
                skipBlanks();
                if (m_at < m_text.size())
                    return result;
            }
            result.valid = true;
            return result;
        }
    }

private:
    void skipBlanks()
    {
        while (m_at < m_text.size() && isBlank(m_text[m_at]))
            ++m_at;
    }

    // A key spelled with escapes is read as the reader reads it.
    static bool isSuccess(QByteArrayView key)
    {
        if (!key.contains('\\'))
            return key == "success";
        // Even with each letter written as a six-byte escape, "success" takes 7 * 6 = 42 bytes, so
        // a longer key than this cannot be it and is not worth decoding.
        if (key.size() > 64)
            return false;
        const std::string quoted = '"' + std::string(key.data(), std::size_t(key.size())) + '"';
        // With exceptions off a failed parse gives a discarded value, which is no string. That
        // covers keys Lenient lets through but nlohmann does not, such as one with a raw control
        // character.
        const nlohmann::json decoded = nlohmann::json::parse(quoted, nullptr, false);
        return decoded.is_string() && decoded.get_ref<const std::string&>() == "success";
    }

    bool literal(QByteArrayView word)
    {
        // Only the beginning is compared: in "[truex]" the word is taken and the x is refused
        // afterwards, where a comma or bracket is due.
        if (!m_text.sliced(m_at).startsWith(word))
            return false;
        m_at += word.size();
        return true;
    }

    bool scanScalar(std::optional<bool>& value)
    {
        const char c = m_text[m_at];
        if (c == '"')
            return scanString();
        if (c == 't' && literal("true")) {
            value = true;
            return true;
        }
        if (c == 'f' && literal("false")) {
            value = false;
            return true;
        }
        if (c == 'n')
            return literal("null");
        // Whatever starts no other scalar ends up here too, a misspelled "tru" or a stray bracket
        // included, and is refused for want of a digit.
        return scanNumber();
    }

    bool digits()
    {
        const qsizetype start = m_at;
        while (m_at < m_text.size() && isDigit(m_text[m_at]))
            ++m_at;
        return m_at > start;
    }

    // A number beyond what a double holds is refused, as the reader refuses it; nlohmann itself
    // says which, for the few numbers that are no plain integer.
    bool scanNumber()
    {
        const qsizetype start = m_at;
        if (!scanNumberSyntax())
            return false;
        const QByteArrayView number = m_text.sliced(start, m_at - start);
        // At most 18 characters without fraction or exponent always fit a 64-bit integer, so they
        // need no second reading. "1e400" goes on to nlohmann and is refused there as out of
        // range.
        if (number.size() <= 18 && !number.contains('.') && !number.contains('e') && !number.contains('E'))
            return true;
        return nlohmann::json::accept(number.begin(), number.end());
    }

    bool scanNumberSyntax()
    {
        if (m_text[m_at] == '-')
            ++m_at;
        if (m_at >= m_text.size() || !isDigit(m_text[m_at]))
            return false;
        // A leading zero stands alone: of "[01]" only the 0 is taken, and the 1 then fails as
        // neither comma nor bracket.
        if (m_text[m_at] == '0')
            ++m_at;
        else
            digits();
        if (m_at < m_text.size() && m_text[m_at] == '.') {
            ++m_at;
            if (!digits())
                return false;
        }
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-'))
                ++m_at;
            if (!digits())
                return false;
        }
        return true;
    }

    // Four hex digits after "\u"; -1 when they are not.
    int codeUnit()
    {
        if (m_at + 4 > m_text.size())
            return -1;
        int unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = httpTool::hexValue(m_text[m_at + i]);
            if (digit < 0)
                return -1;
            // "00e9" runs through 0, 0, 14 and 14 * 16 + 9 = 233. m_at moves only once all four
            // digits have proved good.
            unit = unit * 16 + digit;
        }
        m_at += 4;
        return unit;
    }

    bool scanEscape()
    {
        if (m_at >= m_text.size())
            return false;
        const char c = m_text[m_at++];
        if (c != 'u')
            return QByteArrayView("\"\\/bfnrt").contains(c);
        const int unit = codeUnit();
        // A low surrogate may only come second, so one met here has no partner and is refused.
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
            return false;
        if (unit < 0xD800 || unit > 0xDBFF)
            return true;
        // A high surrogate takes a low one at once.
        if (!m_text.sliced(m_at).startsWith("\\u"))
            return false;
        m_at += 2;
        const int low = codeUnit();
        return low >= 0xDC00 && low <= 0xDFFF;
    }

    // One UTF-8 sequence whose lead byte is at m_at (not ASCII), by the ranges of RFC 3629.
    bool scanSequence()
    {
        // char may be signed, and a byte such as 0xC3 would then compare as negative.
        const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(m_text[i]); };
        const unsigned char lead = byte(m_at);
        int length = 0;
        // Narrowed below for four lead bytes: the raised lower bounds shut out overlong forms (E0
        // 80 80), the lowered upper ones surrogates (after ED) and code points above U+10FFFF
        // (after F4).
        unsigned char low = 0x80, high = 0xBF; // of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // Has to come before the following bytes are read, as the text may end inside a sequence.
        if (m_at + length > m_text.size())
            return false;
        if (byte(m_at + 1) < low || byte(m_at + 1) > high)
            return false;
        for (int i = 2; i < length; ++i) {
            if (byte(m_at + i) < 0x80 || byte(m_at + i) > 0xBF)
                return false;
        }
        m_at += length;
        return true;
    }

    // From the opening quote at m_at to after the closing one.
    bool scanString()
    {
        const bool strict = m_rules == JsonRules::Strict;
        ++m_at;
        while (m_at < m_text.size()) {
            const auto c = static_cast<unsigned char>(m_text[m_at]);
            if (c == '"') {
                ++m_at;
                return true;
            }
            // Escapes are checked under both rules; Lenient relaxes only raw control characters
            // and the encoding.
            if (c == '\\') {
                ++m_at;
                if (!scanEscape())
                    return false;
            } else if (c < 0x20) {
                if (strict)
                    return false;
                ++m_at;
            } else if (c >= 0x80 && strict) {
                if (!scanSequence())
                    return false;
            } else {
                // Single steps suffice for Lenient: the bytes of a multibyte UTF-8 sequence are
                // all 0x80 or more, so none is taken for a quote or backslash.
                ++m_at;
            }
        }
        return false;
    }

    const QByteArrayView m_text;
    const JsonRules m_rules;
    qsizetype m_at = 0;
};

} // namespace

// The scanner keeps only a view, so `text` has to stay alive during the call; the result refers to
// nothing in it.
JsonScan scanJson(QByteArrayView text, JsonRules rules)
{
    return Scanner(text, rules).run();
}

} // namespace devicectl
