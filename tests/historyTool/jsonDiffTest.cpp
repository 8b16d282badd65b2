// Two bodies compared as JSON: what is listed, under which path, what the ignore list leaves
// out, and what is said of a body that is not JSON.
#include "historyTool/jsonDiff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "historyTool/recorder.h"

namespace {

using namespace historyTool;

// One line per change: "kind path before -> after".
std::vector<std::string> lines(const JsonDiff& diff)
{
    std::vector<std::string> out;
    // A side that is missing leaves its text empty, so a removed member ends in "-> " with nothing
    // after it and an added one shows two spaces before the arrow. A change at the root has an
    // empty path, which gives two spaces after the kind.
    for (const JsonChange& c : diff.changes)
        out.push_back(
            (jsonChangeKindName(c.kind) + u' ' + c.path + u' ' + c.before + QStringLiteral(" -> ") + c.after)
                .toStdString());
    return out;
}

// The expected lines are compared as a whole vector, so their order and number count too: one
// change too many fails the case as surely as a wrong one.
struct Case {
    const char* name;
    const char* left;
    const char* right;
    QStringList ignore;
    std::vector<std::string> expected;
};

TEST(JsonDiff, ChangesByPath)
{
    // Passed by name, because leaving the argument out brings in the default ignore list, and
    // members such as `time` would then drop out of the comparison.
    const QStringList none;
    // Arrays are matched by index: [1,2,3] against [1,2] is one removal at l[2]. Members are
    // listed by name and not as written, so "types changed" expects n, o, s, z although the left
    // body has s before o. Text that holds an object is opened, and its members continue the path,
    // as in data.b.
    const Case cases[] = {
        {"same", R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", none, {}},
        {"nested object",
         R"({"data":{"persons":[{"id":"1","name":"A"},{"id":"2","name":"B"},{"id":"3","name":"C"}]}})",
         R"({"data":{"persons":[{"id":"1","name":"A"},{"id":"2","name":"B"},{"id":"3","name":"Z"}]}})",
         none,
         {"修改 data.persons[2].name \"C\" -> \"Z\""}},
        {"added and removed members",
         R"({"a":{"x":1,"y":2}})",
         R"({"a":{"y":2,"z":[3]}})",
         none,
         {"删除 a.x 1 -> ", "新增 a.z  -> [3]"}},
        {"array grows and shrinks",
         R"({"l":[1,2,3],"m":[1]})",
         R"({"l":[1,2],"m":[1,{"k":true}]})",
         none,
         {"删除 l[2] 3 -> ", "新增 m[1]  -> {\"k\":true}"}},
        {"types changed",
         R"({"n":1,"s":"1","o":{"a":1},"z":null})",
         R"({"n":"1","s":1,"o":[1],"z":false})",
         none,
         {"修改 n 1 -> \"1\"", "修改 o {\"a\":1} -> [1]", "修改 s \"1\" -> 1", "修改 z null -> false"}},
        {"a name that is not a plain word",
         R"({"a.b":1,"c d":{"e":1}})",
         R"({"a.b":2,"c d":{"e":2}})",
         none,
         {"修改 [\"a.b\"] 1 -> 2", "修改 [\"c d\"].e 1 -> 2"}},
        {"whole values of another kind", R"([1])", R"({"a":1})", none, {"修改  [1] -> {\"a\":1}"}},
        {"root array item", R"([{"a":1}])", R"([{"a":2}])", none, {"修改 [0].a 1 -> 2"}},
        {"time-like members ignored by default",
         R"({"time":"2024-01-01 10:00:00","data":{"Timestamp":1,"ts":5,"mode":1}})",
         R"({"time":"2024-01-01 10:00:09","data":{"Timestamp":2,"ts":6,"mode":2}})",
         defaultJsonIgnore(),
         {"修改 data.mode 1 -> 2"}},
        {"ignored by path, any index",
         R"({"data":{"persons":[{"name":"A","id":1},{"name":"B","id":2}],"extra":1}})",
         R"({"data":{"persons":[{"name":"X","id":1},{"name":"Y","id":3}],"extra":2}})",
         {QStringLiteral("data.persons[*].name"), QStringLiteral("data.extra")},
         {"修改 data.persons[1].id 2 -> 3"}},
        {"a path prefix does not ignore a longer name",
         R"({"data":{"ext":1,"extra":1}})",
         R"({"data":{"ext":2,"extra":2}})",
         {QStringLiteral("data.ext")},
         {"修改 data.extra 1 -> 2"}},
        {"object held as text compared inside",
         R"({"data":"{\"a\":1,\"b\":2}"})",
         R"({"data":"{\"a\":1,\"b\":3}"})",
         none,
         {"修改 data.b 2 -> 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JsonDiff diff = compareJson(c.left, c.right, c.ignore);
        // Checked apart from the list, since a body that is not JSON also gives no changes and
        // would let the "same" case pass for the wrong reason.
        EXPECT_TRUE(diff.bothJson());
        EXPECT_EQ(lines(diff), c.expected);
    }
}

// Two reads of the configuration around a change to the recognition distance: only that key.
TEST(JsonDiff, TwoConfigurationReadsGiveOnlyTheChangedKeys)
{
    const QByteArray before =
        R"({"success":true,"result":1,"msg":"","time":1700000000000,"data":{"identifyDistance":1,"saveIdentifyTime":3,"companyName":"A","multiplayerDetection":1}})";
    const QByteArray after =
        R"({"success":true,"result":1,"msg":"","time":1700000004000,"data":{"identifyDistance":2,"saveIdentifyTime":3,"companyName":"A","multiplayerDetection":1}})";
    // No ignore list is given, so the default one has to drop the root `time`, which differs by
    // 4000 between the two reads.
    EXPECT_EQ(lines(compareJson(before, after)),
              (std::vector<std::string>{"修改 data.identifyDistance 1 -> 2"}));
}

// Builds a raw exchange with a body on both sides; `incoming` is false for a command sent out and
// true for a push received.
httpTool::ExchangeTrace trace(bool incoming, const QByteArray& requestBody, const QByteArray& replyBody)
{
    httpTool::ExchangeTrace t;
    t.incoming = incoming;
    // The length is counted from the body given, 9 for "pass=1234", so head and body agree in
    // every exchange made here.
    t.request = "POST /x HTTP/1.1\r\nContent-Length: " + QByteArray::number(requestBody.size()) + "\r\n\r\n" +
                requestBody;
    t.reply =
        "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(replyBody.size()) + "\r\n\r\n" + replyBody;
    t.status = 200;
    return t;
}

// A command's reply, a push's request; a password shows masked, never clear.
TEST(JsonDiff, RowsCompareTheBodyThatTellsWhatTheyAreAbout)
{
    // Both requests carry the same form text, which is not JSON, so the change of `a` can only
    // come from the replies. The passwords differ as well, yet no line is expected for them,
    // because the masked values look alike.
    const auto readA =
        Recorder::toExchange(trace(false, "pass=1234", R"({"data":{"a":1,"password":"old-pw1"}})"));
    const auto readB =
        Recorder::toExchange(trace(false, "pass=1234", R"({"data":{"a":2,"password":"new-pw2"}})"));
    EXPECT_EQ(lines(compareRows(*readA, *readB)), (std::vector<std::string>{"修改 data.a 1 -> 2"}));

    // The other way round: both replies are "{}" and would show no change, so the line must come
    // from the requests. `time` also differs and is left out by default.
    const auto pushA = Recorder::toExchange(trace(true, R"({"personId":"1","time":1})", "{}"));
    const auto pushB = Recorder::toExchange(trace(true, R"({"personId":"2","time":2})", "{}"));
    EXPECT_EQ(lines(compareRows(*pushA, *pushB)), (std::vector<std::string>{"修改 personId \"1\" -> \"2\""}));
}

TEST(JsonDiff, NotJson)
{
    // An empty body and a JSON text cut off in the middle count as not JSON, just like form text
    // or markup.
    const struct {
        const char* left;
        const char* right;
        bool leftJson, rightJson;
    } cases[] = {
        {"result=1&msg=ok", R"({"a":1})", false, true},
        {R"({"a":1})", "", true, false},
        {"<html>", "not json", false, false},
        {R"({"a":)", R"({"a":1})", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        const JsonDiff diff = compareJson(c.left, c.right);
        // Each side has its own flag, so one readable body does not hide that the other is not; a
        // single bad side is enough to leave the change list empty.
        EXPECT_EQ(diff.leftIsJson, c.leftJson);
        EXPECT_EQ(diff.rightIsJson, c.rightJson);
        EXPECT_FALSE(diff.bothJson());
        EXPECT_TRUE(diff.changes.empty());
    }
}

} // namespace
