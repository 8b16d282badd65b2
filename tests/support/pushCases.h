/*
 * Builds requests and the replies and log entries expected for them. http() and post() give the
 * raw request, roundTrip() sends it on a connection of its own and normalises the answer, and
 * expectReply() compares that with an Expect. The body builders and the entry lists come in pairs
 * that share fixed values such as DK1 and kTime, so a change to one side needs the same change on
 * the other. The time texts hold only in UTC+8, so useShanghaiTime() has to run before times are
 * converted.
 */
#pragma once

// What the terminal pushes to the two servers and what they answer and log, for the tests that
// drive the servers with raw HTTP over loopback: the requests, the exact reply bytes (Date
// normalised) and the log entries each record gives (TZ=Asia/Shanghai).
#include <QBuffer>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <random>
#include <regex>
#include <string>
#include <string_view>

#include "tests/support/rawClient.h"

namespace pushCases {

using json = nlohmann::json;

inline const std::string kForeignIp = "10.0.0.99"; // a record from another terminal: never looked up

// The expected time texts are those of UTC+8, also when run outside ctest.
inline void useShanghaiTime()
{
    qputenv("TZ", "Asia/Shanghai");
    // Makes the C library take up the changed TZ for later conversions.
    tzset();
}

// ---- raw HTTP over loopback

// Silence past the guard ends the reply: some cases wait for the server's own limits.
class RawClient : public testSupport::RawClient {
public:
    explicit RawClient(quint16 port)
        : testSupport::RawClient(port, false, std::chrono::seconds(20), Silence::Ends)
    {
    }
};

// The reply with its Date value replaced by "*" (after checking its form).
inline std::string normalised(std::string reply)
{
    // A date in any other form is left as it is, so the comparison with the "Date: *" of kTail
    // fails and shows it.
    static const std::regex date(
        "\r\nDate: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n");
    return std::regex_replace(reply, date, "\r\nDate: *\r\n", std::regex_constants::format_first_only);
}

inline std::string roundTrip(quint16 port, std::string_view request)
{
    RawClient client(port);
    // EXPECT rather than ASSERT, because ASSERT can only return from a void function and this one
    // returns the reply.
    EXPECT_TRUE(client.connected());
    client.send(request);
    return normalised(client.readAll());
}

// An empty contentType leaves that header out. Content-Length is sent even for an empty body, as
// 0, and counts bytes.
inline std::string http(const std::string& method, const std::string& target, const std::string& body = {},
                        const std::string& contentType = "application/json")
{
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!contentType.empty())
        r += "Content-Type: " + contentType + "\r\n";
    return r + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string post(const std::string& target, const json& body)
{
    return http("POST", target, body.dump());
}

// ---- expected replies

inline const std::string kHeaders = "Connection: close\r\nContent-Encoding: utf-8\r\n"
                                    "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n";
// Ends with the blank line that closes the header block, so a body can be appended directly.
inline const std::string kTail = "Date: *\r\nServer: httpServer\r\n\r\n";

// One field is filled and the other left empty; an empty failure makes expectReply() compare with
// exact.
struct Expect {
    std::string exact;   // the whole normalised reply, or
    std::string failure; // status 500 whose one-line text mentions this
};

inline Expect withText(const std::string& body, const std::string& status = "200 OK")
{
    return {"HTTP/1.1 " + status + "\r\n" + kHeaders + "Content-Length: " + std::to_string(body.size()) +
                "\r\n" + kTail + body,
            {}};
}
// Carries no Content-Length, unlike the replies of withText(). Built at startup from kHeaders and
// kTail, so it has to stay below them.
inline const Expect kDefault{
    "HTTP/1.1 200 OK\r\n" + kHeaders + kTail + "<HTML><BODY><B>200 OK</B></BODY></HTML>\r\n", {}};
inline const Expect kDefaultHead{"HTTP/1.1 200 OK\r\n" + kHeaders + kTail, {}};
inline const Expect kNoBody{"HTTP/1.1 200 OK\r\n" + kHeaders + kTail, {}};
// Has neither the common headers nor a Date or Server line, so it is written out in full.
inline const Expect kOtherMethod{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", {}};
inline Expect failed(const std::string& mentions)
{
    return {{}, mentions};
}

// For a failure, the header block must still match exactly, while the text only has to contain the
// expected words and stay on one line. It returns void because ASSERT_NE needs that.
inline void expectReply(const std::string& got, const Expect& e)
{
    if (e.failure.empty()) {
        EXPECT_EQ(got, e.exact);
        return;
    }
    const auto split = got.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos) << got;
    const std::string body = got.substr(split + 4);
    // The length is taken from the body received, so the wording may vary but the header must
    // agree with it.
    EXPECT_EQ(got.substr(0, split + 4), "HTTP/1.1 500 Internal Server Error\r\n" + kHeaders +
                                            "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                                            kTail);
    EXPECT_NE(body.find(e.failure), std::string::npos) << body;
    EXPECT_EQ(body.find('\n'), std::string::npos) << body;
}

inline const std::string kIdentifyReply = R"({"success":true,"result":1})";
inline const std::string kEventReceived =
    R"({"ttsModContent":"已收到","displayModContent":"已收到回调","isOpenRelay":0})";
inline const std::string kEventStranger =
    R"({"ttsModContent":"接收成功","displayModContent":"接收成功","isOpenRelay":0})";
inline const std::string kEventKnown =
    R"({"ttsModContent":"接收成功","displayModContent":"接收成功","isOpenRelay":1})";

// ---- bodies and the entries they log (TZ=Asia/Shanghai)

inline constexpr qint64 kTime = 1700000000123;
// kTime in UTC+8: 1700000000 seconds is 22:13:20 UTC on 14 November, eight hours later is 06:13:20
// on the 15th, and the last 123 are the milliseconds.
inline const QString kTimeText = QStringLiteral("2023-11-15 06:13:20:123");

// A recognition whose time is `minutes` after kTime, so that each step shows its own time.
inline json recognition(const std::string& personId, const std::string& ip, const std::string& base64 = {},
                        int minutes = 0)
{
    // One minute is 60000 ms, so minutes = 2 gives 1700000120123, which timeText(2) shows as
    // 06:15:20:123.
    return {{"time", kTime + minutes * 60000},
            {"personId", personId},
            {"deviceKey", "DK1"},
            {"ip", ip},
            {"path", "/sdcard/1.jpg"},
            {"idcardNum", "C1"},
            {"model", 0},
            {"aliveType", 1},
            {"identifyType", "1"},
            {"base64", base64}};
}

// Only the minute field changes, padded to two digits. The hour is fixed, so minutes must lie
// between -13 and 46 for the text to be a real time; 46 gives 06:59.
inline QString timeText(int minutes)
{
    return QStringLiteral("2023-11-15 06:%1:20:123").arg(13 + minutes, 2, 10, QLatin1Char('0'));
}

// The entries for recognition() called with the same personId, ip and minutes. The photo's Base64
// text has no entry.
inline QStringList recognitionEntries(const std::string& personId, const std::string& ip, int minutes = 0)
{
    return {QStringLiteral("---------------有识别记录-----------------"),
            QStringLiteral("设备序列号: DK1"),
            QStringLiteral("识别时间: ") + timeText(minutes),
            QStringLiteral("IP: ") + QString::fromStdString(ip),
            QStringLiteral("现场照路径: /sdcard/1.jpg"),
            QStringLiteral("personId: ") + QString::fromStdString(personId),
            QStringLiteral("卡号: C1"),
            QStringLiteral("识别模式: 0"),
            QStringLiteral("活体: 1"),
            QStringLiteral("比对结果: 1")};
}

// The version ends in an escaped plus sign, which the entries below expect decoded: "1.2%2B"
// becomes "1.2+".
inline const std::string kHeartBeatQuery =
    "deviceKey=DK1&time=1700000000456&ip=10.0.0.5&personCount=3&faceCount=4&version=1.2%2B";
inline const QStringList kHeartBeatEntries{QStringLiteral("---------------接收设备心跳-----------------"),
                                           QStringLiteral("设备序列号: DK1"),
                                           QStringLiteral("时间: 2023-11-15 06:13:20:456"),
                                           QStringLiteral("IP: 10.0.0.5"),
                                           QStringLiteral("人员数量: 3"),
                                           QStringLiteral("人脸数量: 4"),
                                           QStringLiteral("设备版本: 1.2+"),
                                           QStringLiteral("\n")};
// The query's time ends in 456 and the body's in 123. kHeartBeatEntries expects 456, so a server
// that logged the body's time would be noticed.
inline const std::string kGoodHeartBeat = post("/HeartBeat?" + kHeartBeatQuery, json{{"time", kTime}});

// Wraps inner in the fields common to the events; their device, address and time are the ones
// signalEntries() and recognitionEventEntries() expect.
inline json event(const json& inner)
{
    return {{"time", kTime}, {"deviceKey", "DK1"}, {"ip", "10.0.0.7"}, {"event", inner}};
}

inline const QString kEventHeader =
    QStringLiteral("-----------------事件回调：1、火警2、门磁3、门磁闭合4、防拆100、自定义----------------");
// source is the number at the end of the last entry: 2 gives "信号输入2".
inline QStringList signalEntries(int source)
{
    return {kEventHeader, QStringLiteral("设备序列号: DK1"), QStringLiteral("事件时间: ") + kTimeText,
            QStringLiteral("设备IP: 10.0.0.7"), QStringLiteral("输入事件 : 信号输入%1").arg(source)};
}
// The entries for event(recognitionEvent(personId)). The time is listed twice, and both come from
// the outer object, since recognitionEvent() carries none.
inline QStringList recognitionEventEntries(const QString& personId)
{
    return {QStringLiteral("-----------------5识别事件回调----------------"),
            QStringLiteral("ID: ") + personId,
            QStringLiteral("卡号: C9"),
            QStringLiteral("事件时间: ") + kTimeText,
            QStringLiteral("识别结果: 1"),
            QStringLiteral("设备序列号: DK1"),
            QStringLiteral("事件时间: ") + kTimeText,
            QStringLiteral("设备IP: 10.0.0.7")};
}
inline json recognitionEvent(const std::string& personId)
{
    return {{"eventType", 5}, {"personId", personId}, {"idcardNum", "C9"}, {"result", 1}};
}

// A plain red image compresses to very little; noise hardly compresses, so it gives a much larger
// body for the same size.
inline std::string jpegBase64(QSize size, bool noise = false)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    if (noise) {
        // The fixed seed gives the same pixels on every run.
        std::mt19937 random(7);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y, random() & 0xFFFFFF);
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return buffer.data().toBase64().toStdString();
}

} // namespace pushCases
