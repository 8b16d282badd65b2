/*
 * Checks the JSON layer from both ends: how values are written, how text is read, and how single
 * members are taken out of a parsed reply. The cases are largely tables of input and expected
 * result, walked by a loop that names the failing case. Many reader tests compare the parsed value
 * in its written form, so a change in the writer's member order shows up there as well. The member
 * readers share one constant reply, kReply: the lenient ones fall back to zero or an empty text,
 * while the strict ones throw json::Error.
 */
#include "dataTool/json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace json = dataTool::json;
using json::Value;

namespace {

// Turns a QString result into UTF-8 bytes, so that expectations can be plain narrow literals and
// gtest prints a readable text on failure.
std::string str(const QString& s)
{
    return s.toStdString();
}

// ---------------------------------------------------------------------------------------------
// Writer

TEST(JsonWrite, PersonObjectInTerminalOrder)
{
    // The members go in as name, id, idcardNum and so on, while the expected text begins with
    // idCardPermission; a writer that kept insertion order or sorted by name would fail here.
    Value person;
    person["name"] = "张三";
    person["id"] = "P001";
    person["idcardNum"] = "";
    person["iDNumber"] = "440";
    person["facePermission"] = 2;
    person["idCardPermission"] = 1;
    person["faceAndCardPermission"] = 1;
    person["iDPermission"] = 2;
    person["passwordPermission"] = 1;
    EXPECT_EQ(json::writeUtf8(person),
              R"({"idCardPermission":1,"faceAndCardPermission":1,"iDNumber":"440","facePermission":2,)"
              R"("passwordPermission":1,"id":"P001","iDPermission":2,"name":"张三","idcardNum":""})");
    // The two output forms must hold the same text, so the QString form is compared with the UTF-8
    // form instead of a second literal.
    EXPECT_EQ(json::write(person), QString::fromStdString(json::writeUtf8(person)));
}

// Key sequences as the terminal documents them for its records; the hash must reproduce them
// whatever order the members are put in.
const std::vector<std::string> kRecognitionKeys = {"regInterval",
                                                   "recModeQREnable",
                                                   "recModeCardIntf",
                                                   "recModeCardFaceIntf",
                                                   "recCardFaceValue",
                                                   "repeatRegEnable",
                                                   "recModeCardFaceHardware",
                                                   "recModeIdcardFaceEnable",
                                                   "recModeCardEnable",
                                                   "recModeCardFaceEnable",
                                                   "recModePasswordEnable",
                                                   "recDisplayImageMode",
                                                   "recModeDOBEnable",
                                                   "recModeFaceEnable",
                                                   "recModeIdcardFaceIntf",
                                                   "recDoubleValue",
                                                   "recModeIdcardFaceHardware",
                                                   "recModeCardHardware"};

// The order of this table is itself the expected result: the test below numbers the keys by
// position. Sorting or regrouping the entries for readability would break it.
const std::vector<std::string> kConfigKeys = {"relaySwitch",
                                              "serialOutMode",
                                              "failCustomize",
                                              "delayTimeForCloseDoor",
                                              "companyName",
                                              "isOpenRelay",
                                              "identifyScores",
                                              "ttsModStrangerType",
                                              "displayModType",
                                              "recSucWiegandContent",
                                              "recSucSaveSpotImage",
                                              "recRank",
                                              "recFailWiegandType",
                                              "recFailSaveSpotImage",
                                              "displayModContent",
                                              "recStrangerType",
                                              "isSimilarEnable",
                                              "recStrangerTimesThreshold",
                                              "ttsModContent",
                                              "serialOutContent",
                                              "whitelist",
                                              "displayModStrangerContent",
                                              "wgInputType",
                                              "saveIdentifyTime",
                                              "multiplayerDetection",
                                              "ttsModStrangerContent",
                                              "comModType",
                                              "displayModStrangerType",
                                              "identifyDistance",
                                              "recSucWiegandType",
                                              "ttsModType"};

// Takes the table by value, so the shared constant keeps all its keys and only the returned copy
// lacks the one named.
std::vector<std::string> without(std::vector<std::string> keys, const std::string& key)
{
    std::erase(keys, key);
    return keys;
}

TEST(JsonWrite, RecordMembersFollowKeyHashOrder)
{
    struct Case {
        const char* name;
        std::vector<std::string> keys;
    };
    // The third case shows that taking one key out leaves the relative order of the others as it
    // was: the order depends on the keys present, not on a fixed template of the record.
    const Case cases[] = {
        {"recognition mode", kRecognitionKeys},
        {"configuration", kConfigKeys},
        {"configuration without Wiegand content", without(kConfigKeys, "recSucWiegandContent")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value record = Value::object();
        std::string expected = "{";
        // Builds the expected text from the table in forward order, giving
        // {"regInterval":0,"recModeQREnable":1 and so on, while the record is filled from the last
        // key to the first. Insertion order is thus the exact opposite of the expected one.
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            record[c.keys[c.keys.size() - 1 - i]] = -1; // put in reverse, replaced below
            expected += (i ? ",\"" : "\"") + c.keys[i] + "\":" + std::to_string(i);
        }
        expected += "}";
        // The second pass replaces each -1 with the key's position. A -1 left in the output would
        // mean that an assignment did not reach the existing member, and a duplicate key that it
        // was added twice.
        for (std::size_t i = 0; i < c.keys.size(); ++i)
            record[c.keys[i]] = i;
        EXPECT_EQ(json::writeUtf8(record), expected);
    }
}

TEST(JsonWrite, KeyHash)
{
    // The empty key hashes to 0 because the constant is added once per character. For "a" the sum
    // is 0 * 129 + 0x61 + 0x9E370001 = 0x9E370062.
    EXPECT_EQ(json::keyHash(QString()), 0u);
    EXPECT_EQ(json::keyHash(QStringLiteral("a")), 0x9E370062u);
    // (0x9E370001 + 'a') * 129 + 'b' + 0x9E370001, wrapped to 32 bits.
    EXPECT_EQ(json::keyHash(QStringLiteral("ab")), 0x9E370062u * 129u + 0x62u + 0x9E370001u);
    // "Ba" and "Aâ" collide ('B'*129 + 'a' == 'A'*129 + 0xE2); the tie goes by code units.
    ASSERT_EQ(json::keyHash(QStringLiteral("Ba")), json::keyHash(QString::fromUtf8("Aâ")));
    // Both sums are 8611 (66 * 129 + 97 and 65 * 129 + 226), so the hash cannot order these keys.
    // The first code units decide: 'A' is 0x41 and 'B' is 0x42, so "Aâ" comes first although it is
    // put in second.
    Value v;
    v["Ba"] = 1;
    v["Aâ"] = 2;
    EXPECT_EQ(json::writeUtf8(v), R"({"Aâ":2,"Ba":1})");
}

TEST(JsonWrite, Values)
{
    struct Case {
        Value value;
        std::string expected;
    };
    // The writer escapes the quote, the backslash and NUL, but lets line feed, tab, carriage
    // return and 0x01 through raw, and leaves slashes and Chinese text alone. This is not strict
    // JSON, so the reader has to accept the same raw characters. The 64-bit limits guard against a
    // detour through double, and the last case shows that member order applies inside nested
    // objects and arrays too.
    const Case cases[] = {
        {"x\"y\\z", R"("x\"y\\z")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"line\nbreak\ttab\x01\r", "\"line\nbreak\ttab\x01\r\""},
        {"http://a/b", R"("http://a/b")"},
        {"人脸识别", R"("人脸识别")"},
        {0, "0"},
        {-42, "-42"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {true, "true"},
        {false, "false"},
        {nullptr, "null"},
        {12.5, "12.5"},
        {Value::array({1, "a", Value::array(), Value::object()}), R"([1,"a",[],{}])"},
        {Value::object(), "{}"},
        {Value::parse(R"({"outer":{"name":"n","id":"i"},"list":[{"name":1,"id":2}]})"),
         R"({"outer":{"id":"i","name":"n"},"list":[{"id":2,"name":1}]})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json::writeUtf8(c.value), c.expected) << c.value.dump();
}

// A repeated key must keep one member, even when the new value has another type: "first" becomes
// the number 7 and no second "id" is written.
TEST(JsonWrite, PuttingAKeyAgainReplacesItsValue)
{
    Value v;
    v["id"] = "first";
    v["name"] = "n";
    v["id"] = 7;
    EXPECT_EQ(json::writeUtf8(v), R"({"id":7,"name":"n"})");
}

// ---------------------------------------------------------------------------------------------
// Reader

TEST(JsonParse, LenientInput)
{
    struct Case {
        std::string input;
        std::string rewritten; // the parsed value written back
    };
    const Case cases[] = {
        {R"({"a":1} trailing)", R"({"a":1})"},
        {"{}{}", "{}"},
        {"[1,2]]]", "[1,2]"},
        {" \r\n\t{\"a\" : [ 1 , true ] }\n", R"({"a":[1,true]})"},
        {"{\"a\":\"x\ny\tz\x01\x1f\"}", "{\"a\":\"x\ny\tz\x01\x1f\"}"},
        // Escaped backslash and quote before a raw control character: still inside the string.
        {"{\"k\":\"a\\\\\\\"b\x01\"}", "{\"k\":\"a\\\\\\\"b\x01\"}"},
        // A string ending in an escaped backslash closes; the next string's raw LF is still inside one.
        {"{\"a\":\"x\\\\\",\"b\":\"\n\"}", "{\"b\":\"\n\",\"a\":\"x\\\\\"}"},
        {R"({"s":"\u0000\n\/\u4eba"})", "{\"s\":\"\\u0000\n/人\"}"},
        {R"({"n":9007199254740993})", R"({"n":9007199254740993})"},
        {R"([-9223372036854775808,18446744073709551615])", "[-9223372036854775808,18446744073709551615]"},
        {"\"just text\"", "\"just text\""},
        {"42", "42"},
        {"null", "null"},
    };
    for (const Case& c : cases) {
        // The result is empty when the text is refused, hence the ASSERT before it is
        // dereferenced.
        const auto v = json::parseUtf8(c.input);
        ASSERT_TRUE(v.has_value()) << c.input;
        EXPECT_EQ(json::writeUtf8(*v), c.rewritten) << c.input;
    }
}

TEST(JsonParse, NotJson)
{
    // Leniency covers what comes after a value, not before or inside it: the {} within the HTML is
    // not searched for, and a missing value, a missing colon, a trailing comma or an open string
    // refuses the whole text.
    for (const char* input : {"", "   ", "abc", "<html>{}</html>", "{\"a\":", "{\"a\" 1}", "[1,]", "\"open"})
        EXPECT_FALSE(json::parseUtf8(input).has_value()) << input;
}

// Nesting is bounded (a deep "[[[[" from a peer must not exhaust a thread's stack later);
// brackets inside texts and after the first value do not count.
TEST(JsonParse, RefusesNestingBeyondTheLimit)
{
    // Repeats the opening text and then the closing text depth times, so nested(3, "[", "]") is
    // [[[]]], three levels with nothing inside.
    const auto nested = [](int depth, const std::string& open, const std::string& close) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += open;
        for (int i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    // The limit is inclusive: exactly kMaxDepth levels pass, and one more is refused below.
    EXPECT_TRUE(json::parseUtf8(nested(json::kMaxDepth, "[", "]")).has_value());
    std::string objects;
    // The same boundary for objects. The innermost value is the number 1, which adds no level, so
    // this text is exactly kMaxDepth deep and the wrapper added two lines further on makes it one
    // too many.
    for (int i = 0; i < json::kMaxDepth; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(json::kMaxDepth, '}');
    EXPECT_TRUE(json::parseUtf8(objects).has_value());
    EXPECT_FALSE(json::parseUtf8("{\"a\":" + objects + "}").has_value());
    EXPECT_FALSE(json::parseUtf8(nested(json::kMaxDepth + 1, "[", "]")).has_value());
    // Goes through the QString form, so that both entry points are shown to keep the bound.
    EXPECT_FALSE(json::parse(QString::fromStdString(nested(100000, "[", "]"))).has_value());
    // A byte order mark followed by a blank must not hide the nesting from the depth check; the
    // next line shows that the mark alone does no harm to an acceptable text.
    EXPECT_FALSE(json::parseUtf8("\xEF\xBB\xBF " + nested(json::kMaxDepth + 1, "[", "]")).has_value());
    EXPECT_TRUE(json::parseUtf8("\xEF\xBB\xBF" + nested(3, "[", "]")).has_value());
    // The real depth here is one, since the thousand brackets are characters of a string. The two
    // lines below put them after a finished array and after a bare number, where reading has
    // already ended.
    EXPECT_TRUE(json::parseUtf8("[\"" + std::string(1000, '[') + "\"]").has_value());
    EXPECT_TRUE(json::parseUtf8("[1] " + std::string(1000, '[')).has_value());
    EXPECT_TRUE(json::parseUtf8("7 " + std::string(1000, '[')).has_value());
}

// Arrays and objects are read by simdjson; every leniency and every number form must come out
// exactly as nlohmann's reader gives it, type of each number included.
TEST(JsonParse, FastReaderAgreesWithTheReference)
{
    // Flattens a value into text that also records number types, because type_name() says "number"
    // for signed, unsigned and floating values alike. For [5] the result is
    // "array:[5];numberu:5;", whereas a signed value would carry an "i". Unsigned is asked first
    // since is_number_integer() is true for unsigned values as well. Dumping with replacement
    // keeps invalid UTF-8 from throwing.
    const auto signature = [](const Value& v) {
        std::string out;
        // A std::function, captured by reference, because the lambda has to call itself for nested
        // items.
        const std::function<void(const Value&)> walk = [&](const Value& x) {
            out += x.type_name();
            out += x.is_number_unsigned() ? "u" : x.is_number_integer() ? "i" : "";
            out += ':' + x.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ';';
            if (x.is_structured()) {
                for (const Value& item : x)
                    walk(item);
            }
        };
        walk(v);
        return out;
    };
    // 143,360 characters in one string member, so the two readers are also compared on an input
    // far longer than the other cases.
    const std::string photo(140 * 1024, 'A');
    // Valid and refused inputs stand side by side without an expected result, as only agreement is
    // tested. The number cases sit on both sides of the 64-bit limits, such as 9223372036854775807
    // and 9223372036854775808, where the chosen number type can change.
    const std::string inputs[] = {
        R"({"a":1} trailing)",
        "{}{}",
        "[1,2]]]",
        " \r\n\t{\"a\" : [ 1 , true ] }\n",
        "{\"a\":\"x\ny\tz\x01\x1f\"}",
        "{\"k\":\"a\\\\\\\"b\x01\"}",
        "{\"a\":\"x\\\\\",\"b\":\"\n\"}",
        R"({"s":"\u0000\n\/\u4eba\ud83d\ude00"})",
        R"([0,-0,5,-5,-0.0,1.5e3,1E2,0.1,-1e-400,1e400])",
        R"([9007199254740993,-9223372036854775808])",
        R"([9223372036854775807,9223372036854775808,18446744073709551615,18446744073709551616])",
        R"([-9223372036854775809,123456789012345678901234567890])",
        R"({"a":1,"a":2,"b":{"a":3}})",
        R"(["\udc00"])",
        R"(["\ud800"])",
        R"(["\ud800x"])",
        "\xEF\xBB\xBF[1]",
        "\xEF\xBB\xBF {\"a\":[]}",
        "{\"name\":\"a\xff\"}",
        "{\"name\":\"\xe5\xbc\xa0\xe4\xb8\x89\"}",
        "[\"\x7f\"]",
        "[01]",
        "[1.]",
        "[1,]",
        "{\"a\" 1}",
        "{\"a\":}",
        "[tru]",
        "[true,false,null]",
        "{\"a\":[{\"b\":[[]]}]}",
        "[\"open",
        "{\"time\":1700000000123,\"base64\":\"" + photo + "\"}",
        "[\"a\\\"]\"]",
        "[\"\\\\\"]",
        "\"text\"",
        "42",
        "null",
    };
    for (const std::string& input : inputs) {
        // Cut to 60 characters so that a failure in the photo case does not print the whole text.
        SCOPED_TRACE(input.substr(0, 60));
        const auto fast = json::parseUtf8(input);
        const auto reference = json::detail::parseUtf8Reference(input);
        // Both refusing counts as agreement. Once this holds, testing one of them below is enough
        // to dereference both.
        ASSERT_EQ(fast.has_value(), reference.has_value());
        if (fast) {
            EXPECT_EQ(signature(*fast), signature(*reference));
        }
    }
}

TEST(JsonParse, TextAndUtf8Forms)
{
    const auto v = json::parse(QString::fromUtf8("{\"name\":\"张三\"}"));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(str(json::readText(*v, "name")), "张三");
    // Invalid UTF-8 is decoded with replacement characters rather than rejected.
    const auto bad = json::parseUtf8("{\"name\":\"a\xff\"}");
    // The byte 0xFF cannot occur in UTF-8; it is read as U+FFFD, whose UTF-8 form is EF BF BD.
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(str(json::readText(*bad, "name")), "a\xef\xbf\xbd");
}

TEST(JsonParse, OwnOutputReadsBack)
{
    Value v;
    // The array holds a NUL in the middle, so the length is taken from sizeof, less the
    // terminator; building the string from the pointer alone would stop at the NUL. The backslash
    // followed by the letter n must not come back as a line feed.
    static constexpr char text[] = "q\"b\\n\0\n\t\x02/人";
    v["text"] = std::string(text, sizeof text - 1);
    v["n"] = std::numeric_limits<std::int64_t>::min();
    const auto back = json::parse(json::write(v));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, v);
}

// ---------------------------------------------------------------------------------------------
// Member reading

const Value kReply = Value::parse(R"({
    "int": 42, "neg": -7, "half": 12.5, "negHalf": -12.5, "low": 4.4,
    "text42": "42", "text46": "4.6", "textNeg": "-2.5", "textX": "x", "empty": "",
    "t": true, "f": false, "nul": null, "obj": {"name":"n","id":1}, "arr": [1,"a"],
    "big": 9223372036854775807, "huge": 18446744073709551615, "zero": 0, "zeroF": 0.0,
    "emptyObj": {}, "emptyArr": [], "text2000": "2000", "int2000": 2000
})");

// Halves round away from zero, in numbers and numeric texts alike: 12.5 gives 13, -12.5 gives -13
// and "-2.5" gives -3. An unsigned value above the signed range is clamped to the maximum instead
// of wrapping to -1. True counts as 1; null, structures and texts that are not numbers give 0.
TEST(JsonRead, ReadInt)
{
    struct Case {
        const char* key;
        qint64 expected;
    };
    const Case cases[] = {
        {"missing", 0},
        {"int", 42},
        {"neg", -7},
        {"half", 13},
        {"negHalf", -13},
        {"low", 4},
        {"text42", 42},
        {"text46", 5},
        {"textNeg", -3},
        {"textX", 0},
        {"empty", 0},
        {"t", 1},
        {"f", 0},
        {"nul", 0},
        {"obj", 0},
        {"arr", 0},
        {"big", std::numeric_limits<qint64>::max()},
        {"huge", std::numeric_limits<qint64>::max()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json::readInt(kReply, c.key), c.expected) << c.key;
    // A value that is not an object has no members, so the lenient reader answers 0 here just as
    // for a missing key.
    EXPECT_EQ(json::readInt(Value::array({1}), "int"), 0);
    EXPECT_EQ(json::readInt(Value("text"), "int"), 0);
}

TEST(JsonRead, ReadText)
{
    struct Case {
        const char* key;
        std::string expected;
    };
    // A string comes back without quotes, any other value in its written form, with obj in the
    // writer's member order. Missing and null differ: the first gives an empty text, the second
    // the word "null".
    const Case cases[] = {
        {"missing", ""},       {"text2000", "2000"},
        {"int2000", "2000"},   {"neg", "-7"},
        {"half", "12.5"},      {"empty", ""},
        {"t", "true"},         {"f", "false"},
        {"nul", "null"},       {"obj", R"({"id":1,"name":"n"})"},
        {"arr", R"([1,"a"])"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(str(json::readText(kReply, c.key)), c.expected) << c.key;
    EXPECT_EQ(str(json::readText(Value::array({1}), "x")), "");
    // A top-level string is returned as it is, inner quotes unescaped, while the array below goes
    // through the writer.
    EXPECT_EQ(str(json::asText(Value("raw \"text\""))), "raw \"text\"");
    EXPECT_EQ(str(json::asText(Value::array({Value::object({{"b", 1}, {"a", "x"}})}))),
              R"([{"b":1,"a":"x"}])");
}

TEST(JsonRead, NestedObject)
{
    struct Case {
        const char* reply;
        const char* expected; // written form, nullptr for none
    };
    // The member may be an object or a text that contains one, and such a text is read with the
    // usual leniency, so a blank before and a tail after the object are accepted. A text holding
    // an array does not count, nor does a reply that is itself an array.
    const Case cases[] = {
        {R"({"data":{"recRank":2,"companyName":"c"}})", R"({"companyName":"c","recRank":2})"},
        {R"({"data":"{\"recRank\":2,\"companyName\":\"c\"}"})", R"({"companyName":"c","recRank":2})"},
        {R"({"data":" {\"a\":1} tail"})", R"({"a":1})"},
        {R"({"data":"abc"})", nullptr},
        {R"({"data":"[1]"})", nullptr},
        {R"({"data":5})", nullptr},
        {R"({"data":null})", nullptr},
        {R"({"other":{}})", nullptr},
        {R"([{"data":{}}])", nullptr},
    };
    for (const Case& c : cases) {
        const auto v = json::nestedObject(Value::parse(c.reply), "data");
        if (c.expected) {
            ASSERT_TRUE(v.has_value()) << c.reply;
            EXPECT_EQ(json::writeUtf8(*v), c.expected) << c.reply;
        } else {
            EXPECT_FALSE(v.has_value()) << c.reply;
        }
    }
}

TEST(JsonRead, StrictReaders)
{
    EXPECT_EQ(str(json::requireText(kReply, "text2000")), "2000");
    EXPECT_EQ(str(json::requireText(kReply, "int2000")), "2000");
    EXPECT_EQ(str(json::requireText(kReply, "nul")), "null");
    EXPECT_EQ(str(json::requireText(kReply, "t")), "true");

    EXPECT_EQ(json::requireInt(kReply, "int"), 42);
    EXPECT_EQ(json::requireInt(kReply, "negHalf"), -13);
    EXPECT_EQ(json::requireInt(kReply, "text42"), 42);
    // "4.6" is refused here although readInt rounds it to 5, and so are true and null, which
    // readInt turns into 1 and 0. A caller that moves from one reader to the other has to expect
    // this.
    for (const char* key : {"text46", "textX", "empty", "t", "nul", "obj"})
        EXPECT_THROW(json::requireInt(kReply, key), json::Error) << key;

    struct BoolCase {
        const char* key;
        bool expected;
    };
    // Truth goes by emptiness, not by meaning: zero, 0.0, an empty text, null, {} and [] are false
    // and the rest of the table is true, including the text "x".
    const BoolCase bools[] = {
        {"t", true},         {"f", false},        {"int", true},    {"zero", false}, {"zeroF", false},
        {"half", true},      {"textX", true},     {"empty", false}, {"nul", false},  {"obj", true},
        {"emptyObj", false}, {"emptyArr", false}, {"huge", true},
    };
    for (const BoolCase& c : bools)
        EXPECT_EQ(json::requireBool(kReply, c.key), c.expected) << c.key;
}

TEST(JsonRead, StrictReadersNameTheMissingMember)
{
    const Value notObject = Value::array({1});
    // One object without the member and one value that is no object at all: both must produce the
    // same kind of error.
    for (const Value* obj : {&kReply, &notObject}) {
        try {
            json::requireText(*obj, "personCount");
            // Reached only when requireText returned normally, which would otherwise pass
            // unnoticed because the checks sit in the catch block.
            ADD_FAILURE() << "no error for " << obj->dump();
        } catch (const json::Error& e) {
            EXPECT_NE(std::string(e.what()).find("\"personCount\""), std::string::npos) << e.what();
        }
        EXPECT_THROW(json::requireInt(*obj, "personCount"), json::Error);
        EXPECT_THROW(json::requireBool(*obj, "personCount"), json::Error);
    }
}

} // namespace
