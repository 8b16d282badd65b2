// The rows as an HTTP archive: every object with the members the archive's format requires, of
// their JSON types; passwords masked as in the CSV; a body that is not text in Base64.
#include "historyTool/har.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "dataTool/secrets.h"
#include "historyTool/recorder.h"

namespace {

using namespace historyTool;
using T = QJsonValue::Type;

// Per object the members it must have and their types.
const std::map<std::string, std::map<QString, T>> kRequired{
    {"log", {{u"version"_qs, T::String}, {u"creator"_qs, T::Object}, {u"entries"_qs, T::Array}}},
    {"creator", {{u"name"_qs, T::String}, {u"version"_qs, T::String}}},
    {"entry",
     {{u"startedDateTime"_qs, T::String},
      {u"time"_qs, T::Double},
      {u"request"_qs, T::Object},
      {u"response"_qs, T::Object},
      {u"cache"_qs, T::Object},
      {u"timings"_qs, T::Object}}},
    {"request",
     {{u"method"_qs, T::String},
      {u"url"_qs, T::String},
      {u"httpVersion"_qs, T::String},
      {u"cookies"_qs, T::Array},
      {u"headers"_qs, T::Array},
      {u"queryString"_qs, T::Array},
      {u"headersSize"_qs, T::Double},
      {u"bodySize"_qs, T::Double}}},
    {"response",
     {{u"status"_qs, T::Double},
      {u"statusText"_qs, T::String},
      {u"httpVersion"_qs, T::String},
      {u"cookies"_qs, T::Array},
      {u"headers"_qs, T::Array},
      {u"content"_qs, T::Object},
      {u"redirectURL"_qs, T::String},
      {u"headersSize"_qs, T::Double},
      {u"bodySize"_qs, T::Double}}},
    {"content", {{u"size"_qs, T::Double}, {u"mimeType"_qs, T::String}}},
    {"postData", {{u"mimeType"_qs, T::String}, {u"text"_qs, T::String}}},
    {"timings", {{u"send"_qs, T::Double}, {u"wait"_qs, T::Double}, {u"receive"_qs, T::Double}}},
    {"pair", {{u"name"_qs, T::String}, {u"value"_qs, T::String}}},
};

// Checks one object against its entry in kRequired. Members beyond the required ones are accepted,
// and a kind missing from the table makes at() throw.
void expectShape(const QJsonValue& value, const std::string& kind)
{
    SCOPED_TRACE(kind);
    // An ASSERT leaves only this function: the test that called it goes on with its next check. A
    // member of the wrong type does not even stop the loop, so one run reports them all.
    ASSERT_TRUE(value.isObject());
    const QJsonObject object = value.toObject();
    for (const auto& [name, type] : kRequired.at(kind)) {
        ASSERT_TRUE(object.contains(name)) << name.toStdString();
        EXPECT_EQ(object.value(name).type(), type) << name.toStdString();
    }
}

// Builds a row as the recorder would, from a fixed start and duration so that the exported times
// can be compared. An empty reply stands for a peer that never answered and gets status 0.
ExchangePtr row(const QByteArray& request, const QByteArray& reply)
{
    httpTool::ExchangeTrace t;
    t.startedAt = 1'700'000'000'123;
    t.durationUs = 2500;
    t.peer = QStringLiteral("127.0.0.7");
    t.request = request;
    t.reply = reply;
    t.status = reply.isEmpty() ? 0 : 200;
    t.tags = {{QStringLiteral("caption"), QStringLiteral("设备信息")}};
    return Recorder::toExchange(std::move(t));
}

TEST(Har, EveryObjectHasItsRequiredMembersAndPasswordsAreMasked)
{
    // The four rows are a password in a query, passwords in the JSON of a request and its reply,
    // bodies that are not text in both directions, and a request without a reply.
    const std::vector<ExchangePtr> rows{
        row("GET /device/information?pass=Hidden42&x=1 HTTP/1.1\r\nHost: 127.0.0.7:8090\r\n\r\n",
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"success\":true}"),
        row("POST /person/create HTTP/1.1\r\nHost: 127.0.0.7:8090\r\nContent-Type: application/json\r\n\r\n"
            "{\"pass\":\"Hidden42\",\"id\":\"1\"}",
            "HTTP/1.1 200 OK\r\n\r\n{\"password\":\"Other777\"}"),
        row("POST /upload HTTP/1.1\r\nContent-Type: image/jpeg\r\n\r\n" + QByteArray::fromHex("ffd8ff00"),
            "HTTP/1.1 200 OK\r\n\r\n" + QByteArray::fromHex("0001")),
        row("GET /nobody HTTP/1.1\r\n\r\n", QByteArray()),
    };
    const QByteArray document = harDocument(rows);
    // Searched in the raw document before it is parsed, so a password left in any member at all
    // would be found.
    EXPECT_FALSE(document.contains("Hidden42"));
    EXPECT_FALSE(document.contains("Other777"));
    QJsonParseError error{};
    const QJsonDocument har = QJsonDocument::fromJson(document, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    ASSERT_TRUE(har.isObject());
    expectShape(har[u"log"_qs], "log");
    const QJsonObject log = har[u"log"_qs].toObject();
    EXPECT_EQ(log[u"version"_qs].toString(), u"1.2"_qs);
    expectShape(log[u"creator"_qs], "creator");
    EXPECT_EQ(log[u"creator"_qs][u"name"_qs].toString(), u"Device Tool"_qs);
    const QJsonArray entries = log[u"entries"_qs].toArray();
    // The entries are read by index below, so a wrong count has to end the test here.
    ASSERT_EQ(entries.size(), qsizetype(rows.size()));
    for (const QJsonValue& entry : entries) {
        expectShape(entry, "entry");
        expectShape(entry[u"request"_qs], "request");
        expectShape(entry[u"response"_qs], "response");
        expectShape(entry[u"response"_qs][u"content"_qs], "content");
        expectShape(entry[u"timings"_qs], "timings");
        // postData is not among the members a request must have, so its shape is checked only
        // where it is present.
        if (entry[u"request"_qs].toObject().contains(u"postData"_qs))
            expectShape(entry[u"request"_qs][u"postData"_qs], "postData");
        // Headers and query parameters are both lists of objects with a name and a value, so one
        // shape serves for the two.
        for (const char* list : {"headers", "queryString"}) {
            for (const QJsonValue& pair : entry[u"request"_qs][QString::fromLatin1(list)].toArray())
                expectShape(pair, "pair");
        }
        // The start, 1,700,000,000 s, is 22:13 UTC on 14 November 2023. The day is cut after its
        // first digit because in local time it may already be the 15th.
        EXPECT_TRUE(entry[u"startedDateTime"_qs].toString().startsWith(u"2023-11-1"_qs));
    }
    const QJsonObject first = entries[0][u"request"_qs].toObject();
    // The URL is put together from the Host header and the target. The mask replaces just the
    // password's value, and the parameter after it is kept.
    EXPECT_EQ(first[u"url"_qs].toString(), u"http://127.0.0.7:8090/device/information?pass=•••&x=1"_qs);
    // The query is exported a second time as a list, which has to be masked as well.
    EXPECT_EQ(first[u"queryString"_qs][0][u"value"_qs].toString(), dataTool::kMask);
    // The recorder counts microseconds and the archive milliseconds: 2500 becomes 2.5.
    EXPECT_EQ(entries[0][u"timings"_qs][u"wait"_qs].toDouble(), 2.5);
    EXPECT_EQ(entries[1][u"request"_qs][u"postData"_qs][u"text"_qs].toString(),
              u"{\"pass\":\"•••\",\"id\":\"1\"}"_qs);
    EXPECT_EQ(entries[1][u"response"_qs][u"content"_qs][u"text"_qs].toString(), u"{\"password\":\"•••\"}"_qs);
    // The bytes ff d8 ff make "/9j/" and the single 00 after them makes "AA==".
    EXPECT_EQ(entries[2][u"request"_qs][u"postData"_qs][u"text"_qs].toString(), u"/9j/AA=="_qs);
    // A reply's content says in a member of its own that its text is Base64. Without it a reader
    // would take "AAE=", the bytes 00 01, for the text itself.
    EXPECT_EQ(entries[2][u"response"_qs][u"content"_qs][u"encoding"_qs].toString(), u"base64"_qs);
    EXPECT_EQ(entries[2][u"response"_qs][u"content"_qs][u"text"_qs].toString(), u"AAE="_qs);
    // No reply came, so the size is given as -1, unknown, rather than 0, which would mean an empty
    // body.
    EXPECT_EQ(entries[3][u"response"_qs][u"bodySize"_qs].toInt(), -1);
}

} // namespace
