// The command catalogue against a fake terminal on 127.0.0.40:8090: every command's request as
// the window's buttons send it, the checks that refuse inputs before anything is sent, the
// readings of replies, the listing and the closest names of a mistyped one.
#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commandTool/runner.h"
#include "dataTool/encoders.h"
#include "tests/support/fakeTerminal.h"

using namespace Qt::Literals::StringLiterals;

// GoogleTest finds PrintTo by argument-dependent lookup, so this overload has to sit in the
// namespace QString itself lives in. That is the global one unless Qt was configured with its own,
// and the macros cover both. Moved into the unnamed namespace below, it would no longer be found
// and failed comparisons would lose their quoted text.
QT_BEGIN_NAMESPACE
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using commandTool::Values;
using testSupport::FakeTerminal;

// An address in the loopback range, so no request leaves the computer. The fake terminal gets this
// form and the commands are sent to kIp; the two must name the same address or no run reaches the
// terminal.
const char* const kAddress = "127.0.0.40";
const QString kIp = u"127.0.0.40"_s;

// The window's defaults and its buttons' bodies, as its own tests expect them.
const std::string kDefaultConfigBody =
    R"(pass=1&config={"relaySwitch":2,"serialOutMode":3,"failCustomize":"","delayTimeForCloseDoor":500,)"
    R"("companyName":"%E4%BA%BA%E8%84%B8%E8%AF%86%E5%88%AB%E7%B3%BB%E7%BB%9F","isOpenRelay":1,)"
    R"("identifyScores":80,"ttsModStrangerType":3,"displayModType":1,"recSucWiegandContent":"{id}",)"
    R"("recSucSaveSpotImage":2,"recRank":2,"recFailWiegandType":1,"recFailSaveSpotImage":2,)"
    R"("displayModContent":"","recStrangerType":2,"isSimilarEnable":2,"recStrangerTimesThreshold":3,)"
    R"("ttsModContent":"","serialOutContent":"","whitelist":1,"displayModStrangerContent":"","wgInputType":1,)"
    R"("saveIdentifyTime":0,"multiplayerDetection":1,"ttsModStrangerContent":"","comModType":1,)"
    R"("displayModStrangerType":1,"identifyDistance":2,"recSucWiegandType":2,"ttsModType":2})";

// Compared byte for byte, so quoting counts as well as member order: regInterval, recCardFaceValue
// and recDoubleValue go out as strings, while the switches beside them go out as bare numbers.
const std::string kDefaultModeBody =
    R"(pass=1&config={"regInterval":"2000","recModeQREnable":1,"recModeCardIntf":1,"recModeCardFaceIntf":1,)"
    R"("recCardFaceValue":"50","repeatRegEnable":2,"recModeCardFaceHardware":1,"recModeIdcardFaceEnable":1,)"
    R"("recModeCardEnable":2,"recModeCardFaceEnable":1,"recModePasswordEnable":2,"recDisplayImageMode":1,)"
    R"("recModeDOBEnable":1,"recModeFaceEnable":2,"recModeIdcardFaceIntf":1,"recDoubleValue":"60",)"
    R"("recModeIdcardFaceHardware":1,"recModeCardHardware":1})";

// What kOtherPersonInputs must turn into. A permission of true becomes 2 and false becomes 1. The
// name is percent-encoded byte by byte, plain letters included, so Tom gives %54%6F%6D, while the
// card number stays raw. In the id, the quote and the backslash get JSON escapes and the slash
// does not.
const std::string kOtherPerson =
    R"(pass=1&person={"idCardPermission":1,"faceAndCardPermission":2,"iDNumber":"X 1","facePermission":1,)"
    R"("passwordPermission":2,"id":"a\"b\\c/d","iDPermission":2,"name":"%54%6F%6D","idcardNum":"卡1"})";

// Each value differs from the default that the "create person" case shows; facePermission, for
// example, goes from 2 to 1. An input that was ignored in favour of its default would therefore
// change the body. Create and update share these inputs because both must produce the same text.
const Values kOtherPersonInputs{
    {u"id"_s, uR"(a"b\c/d)"_s},
    {u"name"_s, u"Tom"_s},
    {u"idcardNum"_s, u"卡1"_s},
    {u"iDNumber"_s, u"X 1"_s},
    {u"facePermission"_s, u"false"_s},
    {u"idCardPermission"_s, u"false"_s},
    {u"faceAndCardPermission"_s, u"true"_s},
    {u"iDPermission"_s, u"true"_s},
    {u"passwordPermission"_s, u"true"_s},
};

// The arguments go in as they are, so a caller passes times whose blank is already %20. An empty
// personId leaves "personId=&" in the target, which is how the records of anyone are asked for.
std::string recordTarget(const std::string& personId, int model, const std::string& start,
                         const std::string& end)
{
    return "/newFindRecords?pass=1&personId=" + personId + "&model=" + std::to_string(model) +
           "&startTime=" + start + "&endTime=" + end;
}

// The default start and end time of records.find in the form the target carries them: the blank is
// encoded, the colons are not. A change of those defaults has to be made here and in the describe
// test too.
const std::string kStart = "2019-01-01%2000:00:00";
const std::string kEnd = "2022-06-01%2023:59:59";

// Despite the name, the format can be another one: the refusal cases pass "PNG" to get a picture
// that is valid but not a JPEG. The save is checked with EXPECT_TRUE because the ASSERT macros
// return without a value and can't be used in a function that returns one.
QByteArray jpegBytes(int width, int height, const char* format = "JPEG")
{
    QImage image(width, height, QImage::Format_RGB32);
    // A QImage made from a size alone has uninitialised pixels, so it is filled to give the
    // encoder the same picture on each run.
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    // The buffer writes straight into bytes through the pointer, so bytes has to be declared first
    // and outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

// Gives the Base64 as one unbroken line. The form broken into lines comes from
// dataTool::base64Lines and has its own case among the boundary values.
QString jpegBase64(int width, int height, const char* format = "JPEG")
{
    return QString::fromLatin1(jpegBytes(width, height, format).toBase64());
}

// GoogleTest builds a new fixture object for each test, so each starts with a terminal that has
// recorded no request, and the tests that expect requests() to be empty depend on that. The old
// terminal is destroyed with its fixture before the next SetUp creates one on the same address.
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override { terminal = std::make_unique<FakeTerminal>(kAddress); }

    // Runs the command against the fake terminal with the window's defaults for what is not given.
    commandTool::RunResult run(const QString& command, const Values& inputs)
    {
        commandTool::RunOptions options;
        options.pcAddress = u"127.0.0.1"_s;
        // The qualification is needed: inside the class a plain run would name this method and not
        // the runner's function.
        return commandTool::run(command, inputs, kIp, options);
    }

    std::unique_ptr<FakeTerminal> terminal;
};

// ---- every command's request -------------------------------------------------------------------

struct RequestCase {
    // Also becomes the test's name, with each character that is not a letter or digit turned into
    // an underscore. Two cases must therefore differ in more than punctuation, because GoogleTest
    // rejects duplicate parameter names.
    const char* what;
    const char* command;
    // Holds only what differs from the window's defaults. An empty map means the command is run
    // entirely on them, and an input given as an empty QString counts as given and does not fall
    // back to its default.
    Values inputs;
    const char* method;
    // For a GET this holds path and query together and the body stays empty. For a POST or PUT it
    // is the path alone, and the fields are in the body.
    std::string target;
    // Compared as exact bytes, so member order, quoting and encoding all matter. Switches follow
    // the terminal's convention of 2 for on and 1 for off: antiTamper "open" gives 2, and
    // IdentityBase64 "false" gives base64Enable=1. A fixed network is isDHCPMod=2 and an automatic
    // one is 1.
    std::string body;
};

// Keeps failure messages to the case's short name; without it GoogleTest would print the struct as
// raw bytes. It is found through the namespace of RequestCase, so it has to stay in the same one.
void PrintTo(const RequestCase& c, std::ostream* os)
{
    *os << c.what;
}

// The bodies, kOtherPersonInputs, kStart and kEnd are read while this array is initialised.
// Objects in one source file are initialised in the order they are defined, so those must stay
// above it. A new command needs at least one entry here or EveryCommandHasARequestCase fails.
const RequestCase kRequestCases[] = {
    {"connect", "device.connect", {}, "POST", "/getDeviceKey", "123"},
    // The password keeps its trailing blank except where joinParams trims it.
    {"information", "device.info", {{u"oldPass"_s, u"1 "_s}}, "GET", "/device/information?pass=1 ", ""},
    {"algorithm version", "device.sdkVersion", {{u"oldPass"_s, u"1 "_s}}, "GET", "/getSDKVersion?pass=1", ""},
    {"signal input",
     "device.signalInput",
     {{u"oldPass"_s, u"1 "_s}},
     "GET",
     "/device/getSignalInput?pass=1 ",
     ""},
    // 2024-01-01 08:00:00 read as UTC, whatever the zone; an exact half goes to the even second.
    {"time",
     "device.setTime",
     {{u"time"_s, u"2024-01-01 08:00:00.400"_s}},
     "POST",
     "/setTime",
     "pass=1&timestamp=1704096000000"},
    {"time rounded up",
     "device.setTime",
     {{u"time"_s, u"2024-01-01 08:00:00.600"_s}},
     "POST",
     "/setTime",
     "pass=1&timestamp=1704096001000"},
    {"time half to even",
     "device.setTime",
     {{u"time"_s, u"2024-01-01 08:00:00.500"_s}},
     "POST",
     "/setTime",
     "pass=1&timestamp=1704096000000"},
    {"time half to even up",
     "device.setTime",
     {{u"time"_s, u"2024-01-01 08:00:01.500"_s}},
     "POST",
     "/setTime",
     "pass=1&timestamp=1704096002000"},
    {"time just over half",
     "device.setTime",
     {{u"time"_s, u"2024-01-01 08:00:02.501"_s}},
     "POST",
     "/setTime",
     "pass=1&timestamp=1704096003000"},
    {"time whole seconds",
     "device.setTime",
     {{u"time"_s, u"2024-01-01 08:00:00"_s}},
     "POST",
     "/setTime",
     "pass=1&timestamp=1704096000000"},
    {"restart", "device.restart", {}, "POST", "/restartDevice", "pass=1"},
    {"reset", "device.reset", {}, "POST", "/device/reset", "pass=1&delete=true"},
    {"open door", "device.openDoor", {}, "POST", "/device/openDoorControl", "pass=1&type=1"},
    {"anti-tamper on",
     "device.antiTamper",
     {{u"antiTamper"_s, u"open"_s}},
     "POST",
     "/device/setHardWareInterface",
     R"(pass=1&config={"antiTamper":2})"},
    {"anti-tamper off",
     "device.antiTamper",
     {{u"antiTamper"_s, u"close"_s}},
     "POST",
     "/device/setHardWareInterface",
     R"(pass=1&config={"antiTamper":1})"},
    {"screen saver", "device.screenSaver", {}, "PUT", "/device/screenSaverTime", "pass=1&time=50"},
    {"screen saver empty",
     "device.screenSaver",
     {{u"hardWareValue"_s, QString()}},
     "PUT",
     "/device/screenSaverTime",
     "pass=1&time="},
    {"screen saver as typed",
     "device.screenSaver",
     {{u"hardWareValue"_s, u"0x7&a"_s}},
     "PUT",
     "/device/screenSaverTime",
     "pass=1&time=0x7&a"},
    {"volume",
     "device.volume",
     {},
     "POST",
     "/device/setHardWareInterface",
     R"(pass=1&config={"audioVolume":50})"},
    {"volume zero",
     "device.volume",
     {{u"hardWareValue"_s, u"0"_s}},
     "POST",
     "/device/setHardWareInterface",
     R"(pass=1&config={"audioVolume":0})"},
    {"volume as a number",
     "device.volume",
     {{u"hardWareValue"_s, u"+007"_s}},
     "POST",
     "/device/setHardWareInterface",
     R"(pass=1&config={"audioVolume":7})"},
    {"brightness",
     "device.brightness",
     {{u"hardWareValue"_s, u"100"_s}},
     "POST",
     "/device/setHardWareInterface",
     R"(pass=1&config={"lightBrightness":100})"},
    {"network automatic", "device.setNetwork", {}, "POST", "/setNetInfo", "pass=1&isDHCPMod=1"},
    {"network fixed",
     "device.setNetwork",
     {{u"NetModel"_s, u"手动"_s}},
     "POST",
     "/setNetInfo",
     "pass=1&isDHCPMod=2&ip=192.168.1.100&subnetMask=255.255.255.0&gateway=192.168.1.1&DNS=8.8.8.8"},
    {"network fixed, typed",
     "device.setNetwork",
     {{u"NetModel"_s, u"手动"_s}, {u"newIP"_s, u"10.0.0.7"_s}, {u"dns1"_s, u"9.9.9.9"_s}},
     "POST",
     "/setNetInfo",
     "pass=1&isDHCPMod=2&ip=10.0.0.7&subnetMask=255.255.255.0&gateway=192.168.1.1&DNS=9.9.9.9"},
    {"password",
     "device.setPassword",
     {{u"newPass"_s, u"8"_s}},
     "POST",
     "/setPassWord",
     "oldPass=1&newPass=8"},
    {"password empty",
     "device.setPassword",
     {{u"newPass"_s, QString()}},
     "POST",
     "/setPassWord",
     "oldPass=1&newPass="},
    {"hide serial",
     "screen.widgets",
     {{u"widgets"_s, u"holdSn"_s}},
     "POST",
     "/widgetConfig",
     "pass=1&showIp=0&showDeviceKey=1&showPeopleNum=0"},
    {"hide address",
     "screen.widgets",
     {{u"widgets"_s, u"holdIp"_s}},
     "POST",
     "/widgetConfig",
     "pass=1&showIp=1&showDeviceKey=1&showPeopleNum=0"},
    {"hide person count",
     "screen.widgets",
     {{u"widgets"_s, u"holdPersonNum"_s}},
     "POST",
     "/widgetConfig",
     "pass=1&showIp=1&showDeviceKey=1&showPeopleNum=1"},
    {"show all",
     "screen.widgets",
     {{u"widgets"_s, u"showSn"_s}},
     "POST",
     "/widgetConfig",
     "pass=1&showIp=0&showDeviceKey=0&showPeopleNum=0"},
    {"logo without picture", "screen.setLogo", {}, "POST", "/changeLogo", "pass=1&imgBase64="},
    // The window's copy of a chosen file is already the form's text: it goes out as it is.
    {"logo as the window keeps it",
     "screen.setLogo",
     {{u"logoImgForm"_s, u"%2F9j%2F4AAQ%0D%0AAQ%3D%3D"_s}},
     "POST",
     "/changeLogo",
     "pass=1&imgBase64=%2F9j%2F4AAQ%0D%0AAQ%3D%3D"},
    {"clear logo", "screen.clearLogo", {}, "POST", "/changeLogo", "pass=1&imgbase64=-1"},
    {"read configuration", "config.get", {{u"oldPass"_s, u"a%b&"_s}}, "GET", "/device/config?pass=a%b&", ""},
    {"write configuration", "config.set", {}, "POST", "/setConfig", kDefaultConfigBody},
    // Any JSON object goes out compact, its members in the terminal's order.
    {"write configuration, own record",
     "config.set",
     {{u"oldPass"_s, u"a%b"_s}, {u"config"_s, u"{ \"a\" : \"x\",\n \"b\": 1 }"_s}},
     "POST",
     "/setConfig",
     R"(pass=a%b&config={"b":1,"a":"x"})"},
    {"read mode", "mode.get", {{u"oldPass"_s, u"a%b&"_s}}, "GET", "/device/getIdentifyModel?pass=a%b&", ""},
    {"write mode", "mode.set", {}, "POST", "/device/setIdentifyModel", kDefaultModeBody},
    {"create person",
     "person.create",
     {},
     "POST",
     "/person/create",
     R"(pass=1&person={"idCardPermission":2,"faceAndCardPermission":1,"iDNumber":"","facePermission":2,)"
     R"("passwordPermission":1,"id":"10086","iDPermission":1,"name":"%E5%BC%A0%E4%B8%89","idcardNum":""})"},
    {"create other person", "person.create", kOtherPersonInputs, "POST", "/person/create", kOtherPerson},
    {"update person", "person.update", kOtherPersonInputs, "POST", "/person/update", kOtherPerson},
    {"delete person", "person.delete", {{u"id"_s, u"42"_s}}, "POST", "/person/delete", "pass=1&id=42"},
    {"delete empty id", "person.delete", {{u"id"_s, QString()}}, "POST", "/person/delete", "pass=1&id="},
    {"delete everyone", "person.deleteAll", {}, "POST", "/person/delete", "pass=1&id=-1"},
    {"find person", "person.find", {}, "GET", "/person/find?pass=1&id=10086", ""},
    // Only the ends of the whole query are trimmed.
    {"find person, trimmed",
     "person.find",
     {{u"oldPass"_s, u" 1"_s}, {u"id"_s, u"7 "_s}},
     "GET",
     "/person/find?pass= 1&id=7",
     ""},
    {"card", "card.register", {}, "POST", "/face/icCardRegist", "pass=1&personId=10086"},
    {"face without picture",
     "face.create",
     {},
     "POST",
     "/face",
     "pass=1&personId=10086&isEasyWay=false&base64=&faceId="},
    // The window's pending picture is already the form's text: it goes out untouched.
    {"face with a picture ready for the form",
     "face.create",
     {{u"id"_s, u"7"_s}, {u"faceImgForm"_s, u"/9j/AB%2BC%0D%0ADE=="_s}},
     "POST",
     "/face",
     "pass=1&personId=7&isEasyWay=false&base64=/9j/AB%2BC%0D%0ADE==&faceId="},
    {"terminal takes photo", "face.takePhoto", {}, "POST", "/face/takeImg", "pass=1&personId=10086"},
    {"delete faces",
     "face.deletePerson",
     {{u"id"_s, u"7"_s}},
     "POST",
     "/face/deletePerson",
     "pass=1&personId=7"},
    {"records", "records.find", {}, "GET", recordTarget("10086", -1, kStart, kEnd), ""},
    {"records of days",
     "records.find",
     {{u"startTime"_s, u"2021-03-05 00:00:00"_s}, {u"endTime"_s, u"2021-03-09 23:59:59"_s}},
     "GET",
     recordTarget("10086", -1, "2021-03-05%2000:00:00", "2021-03-09%2023:59:59"),
     ""},
    {"records of anyone",
     "records.find",
     {{u"FindPersonID"_s, QString()}},
     "GET",
     recordTarget("", -1, kStart, kEnd),
     ""},
    {"records of a type",
     "records.find",
     {{u"recModel"_s, u"8"_s}},
     "GET",
     recordTarget("10086", 8, kStart, kEnd),
     ""},
    {"receiver's lookup",
     "person.lookup",
     {{u"personId"_s, u"张 a/b~"_s}},
     "GET",
     "/person/find?pass=1&id=%E5%BC%A0%20a%2Fb~",
     ""},
    {"receiver's lookup, password as typed",
     "person.lookup",
     {{u"oldPass"_s, u" 1 "_s}, {u"personId"_s, u"P-2"_s}},
     "GET",
     "/person/find?pass= 1 &id=P-2",
     ""},
    {"heartbeat",
     "callback.setHeartbeat",
     {},
     "POST",
     "/setDeviceHeartBeat",
     "pass=1&url=http://127.0.0.1:8888/HeartBeat&interval=60"},
    {"heartbeat, interval as typed",
     "callback.setHeartbeat",
     {{u"callBackInterval"_s, u"0030"_s}},
     "POST",
     "/setDeviceHeartBeat",
     "pass=1&url=http://127.0.0.1:8888/HeartBeat&interval=0030"},
    {"recognition, Base64 on",
     "callback.setIdentify",
     {},
     "POST",
     "/setIdentifyCallBack",
     "pass=1&callbackUrl=http://127.0.0.1:8888/IdentifyCallBack&base64Enable=2"},
    {"recognition, Base64 off",
     "callback.setIdentify",
     {{u"IdentityBase64"_s, u"false"_s}},
     "POST",
     "/setIdentifyCallBack",
     "pass=1&callbackUrl=http://127.0.0.1:8888/IdentifyCallBack&base64Enable=1"},
    {"registration photo",
     "callback.setImgReg",
     {},
     "POST",
     "/setImgRegCallBack",
     "pass=1&url=http://127.0.0.1:8888/ImgRegCallBack&base64Enable=2"},
    {"registration photo, Base64 off",
     "callback.setImgReg",
     {{u"faceRegBase64"_s, u"false"_s}},
     "POST",
     "/setImgRegCallBack",
     "pass=1&url=http://127.0.0.1:8888/ImgRegCallBack&base64Enable=1"},
    {"event",
     "callback.setEvent",
     {},
     "POST",
     "/device/eventCallBack",
     "pass=1&url=http://127.0.0.1:8888/eventCallBack"},
    {"QR code",
     "callback.setQRCode",
     {},
     "POST",
     "/device/setQRCodeCallback",
     "pass=1&url=http://127.0.0.1:8888/QRCodeCallback"},
    {"addresses", "callback.get", {{u"oldPass"_s, u"a b"_s}}, "GET", "/device/callback?pass=a b", ""},
    {"second heartbeat",
     "task.setHeartbeat",
     {{u"intervalTwo"_s, u"3600"_s}},
     "POST",
     "/setDeviceHeartBeat",
     "pass=1&url=http://127.0.0.1:9999/HeartBeat&interval=3600"},
    {"task address",
     "task.setTaskAddress",
     {},
     "POST",
     "/setTaskInterfaceAddress",
     "pass=1&url=http://127.0.0.1:9999/setTaskInterfaceAddress"},
    {"result address",
     "task.setResultAddress",
     {},
     "POST",
     "/setTaskProcessingResultsAddress",
     "pass=1&url=http://127.0.0.1:9999/setTaskProcessingResultsAddress"},
    // Values go as typed, even one holding another input's placeholder.
    {"address as typed",
     "callback.setEvent",
     {{u"eventCallBack"_s, u"http://h/{oldPass}?a=1&b"_s}},
     "POST",
     "/device/eventCallBack",
     "pass=1&url=http://h/{oldPass}?a=1&b"},
};

// Joins the fixture with the parameter, so each case is a test of its own with its own terminal,
// and a failure in one does not stop the others.
class RequestTest : public CatalogueTest, public ::testing::WithParamInterface<RequestCase> {};

// Runs the command by name, as a user would, and then compares what the terminal received with the
// case. Inputs, defaults, checks, encoding and the sending itself are covered in one go.
TEST_P(RequestTest, SendsWhatTheButtonSends)
{
    const RequestCase& c = GetParam();
    // The reply has to be in place before the run, because run returns only once the exchange is
    // over.
    terminal->replyJson(R"({"success":true})");
    const commandTool::RunResult result = run(QString::fromUtf8(c.command), c.inputs);
    // An ASSERT, since a refused command sends nothing and there would be no request to wait for.
    // The refusal is dereferenced in the message, which GoogleTest evaluates only when the check
    // fails, so the empty optional is not touched otherwise.
    ASSERT_FALSE(result.refused) << result.refused->text.toStdString();
    const testSupport::Received request = terminal->waitForRequest();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.body, c.body);
    EXPECT_FALSE(result.outcome.failure);
    // The member is an optional, so this comparison fails both for false and for a reply in which
    // no boolean success was found.
    EXPECT_EQ(result.reply.success, true);
}

// GoogleTest wants parameter names made of letters, digits and underscores. "recognition, Base64
// on" becomes "recognition__Base64_on": the comma and the blank after it give one underscore each.
INSTANTIATE_TEST_SUITE_P(Commands, RequestTest, ::testing::ValuesIn(kRequestCases), [](const auto& info) {
    std::string name;
    // The cast to unsigned char in the body is needed because std::isalnum is undefined for
    // negative values, and char may be signed.
    for (const char ch : std::string(info.param.what))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

// Guards the table against a command added to the catalogue without a case. The opposite mistake,
// a case for a command that does not exist, shows up in RequestTest, where the run is refused.
TEST(Catalogue, EveryCommandHasARequestCase)
{
    QSet<QString> covered;
    for (const RequestCase& c : kRequestCases)
        covered.insert(QString::fromUtf8(c.command));
    for (const commandTool::Command& c : commandTool::commands())
        EXPECT_TRUE(covered.contains(c.name)) << c.name.toStdString();
}

// The chosen file's own bytes go out, as the window sends them.
TEST_F(CatalogueTest, PhotosGoOutAsTheWindowSendsTheFile)
{
    // A directory of its own for this run, removed with its contents at the end of the test, so
    // parallel runs do not overwrite each other's picture.
    QTemporaryDir dir;
    const QString file = dir.filePath(u"a.jpg"_s);
    const QByteArray bytes = jpegBytes(120, 90);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // Must come before the file is read by its path below: until the close, written bytes may
    // still sit in QFile's buffer and the encoder would see a shorter file.
    f.close();
    const QString base64 = QString::fromLatin1(bytes.toBase64());
    // The expected text comes from the encoder applied to the file on disk. The test thus shows
    // that Base64 handed to a command ends up the same as the file read directly, whatever line
    // breaks and escapes that encoding uses.
    const std::string encoded = dataTool::fileToFormBase64(file).toStdString();

    terminal->replyJson(R"({"success":true})");
    // The same picture is sent twice. Here faceImg is plain Base64 that the command has to bring
    // into the form's encoding; the next run passes the encoded text as faceImgForm, which must go
    // out unchanged. Both have to give the same body.
    run(u"face.create"_s, {{u"faceImg"_s, base64}, {u"isEasyWay"_s, u"true"_s}});
    EXPECT_EQ(terminal->waitForRequest().body,
              "pass=1&personId=10086&isEasyWay=true&base64=" + encoded + "&faceId=");
    run(u"face.create"_s, {{u"faceImgForm"_s, QString::fromStdString(encoded)}, {u"isEasyWay"_s, u"true"_s}});
    EXPECT_EQ(terminal->waitForRequest().body,
              "pass=1&personId=10086&isEasyWay=true&base64=" + encoded + "&faceId=");
    run(u"screen.setLogo"_s, {{u"logoImg"_s, base64}});
    EXPECT_EQ(terminal->waitForRequest().body, "pass=1&imgBase64=" + encoded);
}

TEST_F(CatalogueTest, TimeNowIsTheWallClockInWholeSeconds)
{
    // Takes the local date and time and labels them as UTC without converting, the same reading
    // the command gives to a typed time. At 08:00 local time on 2024-01-01 it yields 1704096000000
    // in any time zone.
    const auto wallClock = [] {
        const QDateTime now = QDateTime::currentDateTime();
        return QDateTime(now.date(), now.time(), Qt::UTC).toMSecsSinceEpoch();
    };
    // Read before the run, with a second reading after the request has arrived. The moment the
    // command looked at the clock lies between the two, however slow the computer is.
    const qint64 before = wallClock();
    terminal->replyJson("{}");
    // No time is given, and the command then takes the current one.
    run(u"device.setTime"_s, {});
    const std::string body = terminal->waitForRequest().body;
    const qint64 after = wallClock();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It is an ASSERT because the number is cut out and converted next, and std::stoll throws on
    // text that is no number.
    ASSERT_EQ(body.rfind("pass=1&timestamp=", 0), 0u) << body;
    // 17 is the length of "pass=1&timestamp=", so what remains is the number alone.
    const qint64 sent = std::stoll(body.substr(17));
    EXPECT_EQ(sent % 1000, 0);
    // Rounding to a whole second moves the time by at most half a second either way. A clock at
    // 10.400 s is sent as 10.000, which is 400 ms before the first reading, hence the margin of
    // 500 on both sides.
    EXPECT_GE(sent, before - 500);
    EXPECT_LE(sent, after + 500);
}

// ---- checks ----------------------------------------------------------------------------------

struct RefusalCase {
    const char* command;
    Values inputs;
    // The input the refusal must point at, so that a caller can tell which value to correct. It
    // may also be a name the command does not have, as in the last case.
    const char* input;
    QString text;
};

// Refusal texts used by several cases. They are compared in full, so a change of wording in the
// catalogue has to be repeated here.
const QString kRange100 = u"请输入0-100整数"_s;
const QString kIntervalRange = u"心跳间隔时间错误,请输入1-3600整数"_s;
const QString kNotJpeg = u"请使用Jpg格式图片"_s;
// The limit itself is refused: a side of 1080 gives this text, while 1079 by 1079 passes in
// BoundaryValuesPass.
const QString kTooLarge = u"图片分辨率过大，需小于1080px"_s;

// As a function it builds its pictures while the test is running, so a failed save inside
// jpegBytes is reported against that test. A static table would encode them before main.
std::vector<RefusalCase> refusalCases()
{
    // Several cases stand just outside a limit: 101 and -1 for 0-100, 0 and 3601 for the interval,
    // 9 for a record type that ends at 8. Width and height are each tried alone at 1080, since
    // either is enough to refuse a picture. "5 " is refused for its trailing blank, although
    // "+007" is accepted as 7 among the request cases.
    return {
        {"device.volume",
         {{u"hardWareValue"_s, QString()}},
         "hardWareValue",
         u"'' is not a valid integer value"_s},
        {"device.volume",
         {{u"hardWareValue"_s, u"a5"_s}},
         "hardWareValue",
         u"'a5' is not a valid integer value"_s},
        {"device.volume",
         {{u"hardWareValue"_s, u"5 "_s}},
         "hardWareValue",
         u"'5 ' is not a valid integer value"_s},
        {"device.volume", {{u"hardWareValue"_s, u"101"_s}}, "hardWareValue", kRange100},
        {"device.brightness", {{u"hardWareValue"_s, u"-1"_s}}, "hardWareValue", kRange100},
        {"callback.setHeartbeat", {{u"callBackInterval"_s, u"0"_s}}, "callBackInterval", kIntervalRange},
        {"callback.setHeartbeat", {{u"callBackInterval"_s, u"3601"_s}}, "callBackInterval", kIntervalRange},
        {"callback.setHeartbeat",
         {{u"callBackInterval"_s, u"6o"_s}},
         "callBackInterval",
         u"'6o' is not a valid integer value"_s},
        {"task.setHeartbeat", {{u"intervalTwo"_s, u"-5"_s}}, "intervalTwo", kIntervalRange},
        {"face.create", {{u"faceImg"_s, jpegBase64(64, 64, "PNG")}}, "faceImg", kNotJpeg},
        {"face.create", {{u"faceImg"_s, u"not Base64 at all!"_s}}, "faceImg", kNotJpeg},
        {"face.create", {{u"faceImg"_s, jpegBase64(1080, 16)}}, "faceImg", kTooLarge},
        {"screen.setLogo", {{u"logoImg"_s, jpegBase64(16, 1080)}}, "logoImg", kTooLarge},
        {"screen.setLogo", {{u"logoImg"_s, jpegBase64(2000, 2000)}}, "logoImg", kTooLarge},
        {"device.antiTamper", {}, "antiTamper", u"缺少输入 antiTamper"_s},
        {"device.antiTamper",
         {{u"antiTamper"_s, u"on"_s}},
         "antiTamper",
         u"antiTamper 应为以下之一: open, close"_s},
        {"screen.widgets", {}, "widgets", u"缺少输入 widgets"_s},
        {"device.setNetwork",
         {{u"NetModel"_s, u"静态"_s}},
         "NetModel",
         u"NetModel 应为以下之一: 自动, 手动"_s},
        {"person.create",
         {{u"facePermission"_s, u"yes"_s}},
         "facePermission",
         u"facePermission 应为以下之一: true, false"_s},
        {"config.set", {{u"config"_s, u"[1]"_s}}, "config", u"config 应为一个 JSON 对象"_s},
        {"mode.set", {{u"config"_s, u"recModeFaceEnable=2"_s}}, "config", u"config 应为一个 JSON 对象"_s},
        {"records.find",
         {{u"startTime"_s, u"2021-13-01 00:00:00"_s}},
         "startTime",
         u"startTime 应为 yyyy-MM-dd HH:mm:ss 形式的时间"_s},
        {"records.find",
         {{u"endTime"_s, QString()}},
         "endTime",
         u"endTime 应为 yyyy-MM-dd HH:mm:ss 形式的时间"_s},
        {"records.find", {{u"recModel"_s, u"9"_s}}, "recModel", u"recModel 应为 -1 到 8 的整数"_s},
        {"device.setTime",
         {{u"time"_s, u"2024-01-01"_s}},
         "time",
         u"time 应为 yyyy-MM-dd HH:mm:ss 形式的时间"_s},
        {"device.restart", {{u"pass"_s, u"1"_s}}, "pass", u"命令 device.restart 没有输入 pass"_s},
    };
}

// Checks two ways in for each case: the runner, which returns the refusal, and buildRequest, which
// throws it. All cases share one terminal, so the check for requests at the end covers every one
// of them.
TEST_F(CatalogueTest, RefusedInputsSendNothing)
{
    for (const RefusalCase& c : refusalCases()) {
        // Names the case in a failure message, because all cases pass through the same lines of
        // one test.
        SCOPED_TRACE(std::string(c.command) + " " + c.input);
        const commandTool::RunResult result = run(QString::fromUtf8(c.command), c.inputs);
        ASSERT_TRUE(result.refused);
        EXPECT_EQ(result.refused->input, QString::fromUtf8(c.input));
        EXPECT_EQ(result.refused->text, c.text);
        // Only a failed number conversion is an error box; the rest are information.
        EXPECT_EQ(result.refused->error, c.text.endsWith(u"is not a valid integer value"_s));
        // buildRequest refuses the same way.
        const commandTool::Command* command = commandTool::findCommand(QString::fromUtf8(c.command));
        // Only Refused is caught, so another kind of exception still fails the test. If nothing is
        // thrown, ADD_FAILURE reports that a request was built from bad inputs.
        try {
            // withDefaults has to keep an input the command does not know, or buildRequest could
            // not refuse "pass" for device.restart with the same text as the runner.
            commandTool::buildRequest(*command, commandTool::withDefaults(*command, c.inputs), kIp);
            ADD_FAILURE() << "built";
        } catch (const commandTool::Refused& r) {
            // Compares the whole refusal and not just its text, so the two ways can't drift apart
            // in the input they name or in the error flag.
            EXPECT_EQ(r.refusal, *result.refused);
        }
    }
    EXPECT_TRUE(terminal->requests().empty());
}

// The counterpart of the refusal cases: values on the inner side of the limits, such as 100, 0, 1,
// 3600, 1079 and -1. Together the two tests pin where a limit lies. Only the check is run, so no
// terminal is needed.
TEST(Catalogue, BoundaryValuesPass)
{
    struct Case {
        const char* command;
        Values inputs;
    };
    const Case cases[] = {
        {"device.volume", {{u"hardWareValue"_s, u"100"_s}}},
        {"device.brightness", {{u"hardWareValue"_s, u"0"_s}}},
        {"callback.setHeartbeat", {{u"callBackInterval"_s, u"1"_s}}},
        {"task.setHeartbeat", {{u"intervalTwo"_s, u"3600"_s}}},
        {"face.create", {{u"faceImg"_s, jpegBase64(1079, 1079)}}},
        // Base64 as the window's copy keeps it, broken into lines.
        {"screen.setLogo",
         {{u"logoImg"_s, dataTool::base64Lines(QByteArray::fromBase64(jpegBase64(8, 8).toLatin1()))}}},
        {"records.find", {{u"recModel"_s, u"-1"_s}, {u"startTime"_s, u"2014-01-01 00:00:00"_s}}},
    };
    for (const Case& c : cases) {
        const commandTool::Command* command = commandTool::findCommand(QString::fromUtf8(c.command));
        // Stops the test on a mistyped command name, since the pointer is dereferenced on the next
        // line.
        ASSERT_NE(command, nullptr) << c.command;
        const auto refusal = commandTool::check(*command, commandTool::withDefaults(*command, c.inputs));
        EXPECT_FALSE(refusal) << c.command << ": " << refusal->text.toStdString();
    }
}

// The window's value box keeps its own upper bound as it is typed and sends any whole number it
// holds; a text that is no whole number is still refused, as an error.
TEST(Catalogue, UncheckedRangeTakesAnyWholeNumber)
{
    struct Case {
        const char* command;
        QString value;
        std::string body;
    };
    // Values just outside 0 to 100, and the smallest 32-bit integer, which must come through with
    // its sign and without overflow.
    const Case cases[] = {
        {"device.volume", u"-1"_s, R"(pass=1&config={"audioVolume":-1})"},
        {"device.volume", u"101"_s, R"(pass=1&config={"audioVolume":101})"},
        {"device.brightness", u"-2147483648"_s, R"(pass=1&config={"lightBrightness":-2147483648})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        const commandTool::Command& command = *commandTool::findCommand(QString::fromUtf8(c.command));
        const Values values = commandTool::withDefaults(command, {{u"hardWareValue"_s, c.value}});
        // The same values are refused with the normal range and pass with Range::Unchecked, so it
        // is the mode that lets them through. buildRequest takes the mode as well, because it runs
        // its own check and would throw without it.
        EXPECT_TRUE(commandTool::check(command, values));
        EXPECT_FALSE(commandTool::check(command, values, commandTool::Range::Unchecked));
        const httpTool::Request request =
            commandTool::buildRequest(command, values, kIp, commandTool::Range::Unchecked);
        EXPECT_EQ(request.body.toStdString(), c.body);
    }
    const commandTool::Command& volume = *commandTool::findCommand(u"device.volume"_s);
    // An empty text, letters before a digit and a sign without digits. None of them is a number,
    // so lifting the range must not let them pass: there would be nothing to put into the body.
    for (const QString& value : {QString(), u"a5"_s, u"-"_s}) {
        const auto refusal =
            commandTool::check(volume, commandTool::withDefaults(volume, {{u"hardWareValue"_s, value}}),
                               commandTool::Range::Unchecked);
        ASSERT_TRUE(refusal) << value.toStdString();
        EXPECT_TRUE(refusal->error);
        EXPECT_EQ(refusal->text, u"'%1' is not a valid integer value"_s.arg(value));
    }
}

// The lines are the request's own: a POST's body and a GET's query are made of them.
TEST(Catalogue, FormLinesAreTheRequestsLines)
{
    const commandTool::Command& logo = *commandTool::findCommand(u"screen.setLogo"_s);
    // The value is already encoded, so its line break is the text %0D%0A and not a real one. It
    // stays within one form line and is not encoded a second time.
    const Values logoValues = commandTool::withDefaults(logo, {{u"logoImgForm"_s, u"AB%2B%0D%0ACD"_s}});
    EXPECT_EQ(commandTool::formLines(logo, logoValues),
              (QStringList{u"pass=1"_s, u"imgBase64=AB%2B%0D%0ACD"_s}));
    EXPECT_EQ(commandTool::buildRequest(logo, logoValues, kIp).body,
              QByteArray("pass=1&imgBase64=AB%2B%0D%0ACD"));

    const commandTool::Command& mode = *commandTool::findCommand(u"mode.get"_s);
    // An ampersand and a leading blank inside the password. The value must stay one line and reach
    // the target as typed, which shows that lines are made per field and not by splitting the
    // finished query at each "&".
    const Values modeValues = commandTool::withDefaults(mode, {{u"oldPass"_s, u" 7&"_s}});
    EXPECT_EQ(commandTool::formLines(mode, modeValues), QStringList{u"pass= 7&"_s});
    EXPECT_EQ(commandTool::buildRequest(mode, modeValues, kIp).target,
              u"/device/getIdentifyModel?pass= 7&"_s);
}

// ---- replies ---------------------------------------------------------------------------------

TEST(Reply, CommonMembers)
{
    // The optionals keep "not there" apart from a value: a reply without success must read as
    // empty and not as false. For data only its presence is checked.
    struct Case {
        const char* text;
        commandTool::ReplyFault fault;
        std::optional<bool> success;
        std::optional<QString> msg;
        bool data;
    };
    using commandTool::ReplyFault;
    // A number in msg is read as its text, so 5 gives "5". A success that is the string "true" is
    // not a boolean and counts as absent, without being a fault. The last three separate an empty
    // reply, one that is no JSON, and JSON that is no object.
    const Case cases[] = {
        {R"({"success":true,"msg":"ok","data":1})", ReplyFault::None, true, u"ok"_s, true},
        {R"({"success":false,"msg":"密码错误"})", ReplyFault::None, false, u"密码错误"_s, false},
        {R"({"msg":5})", ReplyFault::None, std::nullopt, u"5"_s, false},
        {R"({"success":"true"})", ReplyFault::None, std::nullopt, std::nullopt, false},
        {"", ReplyFault::Empty, std::nullopt, std::nullopt, false},
        {"hello", ReplyFault::NotJson, std::nullopt, std::nullopt, false},
        {"[1]", ReplyFault::NotObject, std::nullopt, std::nullopt, false},
    };
    // The restart command reads just the common members and does not insist on success, so
    // {"msg":5} passes here without a fault. person.find would report NoSuccess for it.
    const commandTool::Command* restart = commandTool::findCommand(u"device.restart"_s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const commandTool::Reply r = commandTool::read(*restart, QString::fromUtf8(c.text));
        EXPECT_EQ(r.fault, c.fault);
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.msg, c.msg);
        EXPECT_EQ(r.data.has_value(), c.data);
        // The raw reply is kept even when it could not be read, so it can still be shown.
        EXPECT_EQ(r.text, QString::fromUtf8(c.text));
    }
}

TEST(Reply, ConnectReadsTheSerial)
{
    const commandTool::Command* connect = commandTool::findCommand(u"device.connect"_s);
    struct Case {
        const char* text;
        std::optional<QString> serial;
    };
    // Whatever the kind of data, the serial is text: a string as it stands, a number as its
    // digits, an object as compact JSON with its members in the terminal's order, here b before a.
    // Without data, or without JSON, there is no serial at all.
    const Case cases[] = {
        {R"({"success":true,"data":"84E0F420","msg":"ok"})", u"84E0F420"_s},
        {R"({"data":12345})", u"12345"_s},
        {R"({"data":{"b":1,"a":"x"}})", uR"({"b":1,"a":"x"})"_s},
        {R"({"success":true})", std::nullopt},
        {"hello", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(commandTool::read(*connect, QString::fromUtf8(c.text)).serial, c.serial) << c.text;
}

TEST(Reply, RecordsOfConfigurationAndMode)
{
    // Both commands answer with a record in data, so the same expectations are run for each.
    for (const char* name : {"config.get", "mode.get"}) {
        SCOPED_TRACE(name);
        const commandTool::Command* command = commandTool::findCommand(QString::fromUtf8(name));
        const commandTool::Reply nested = commandTool::read(
            *command, uR"({"success":true,"data":{"identifyScores":80,"companyName":"abc"}})"_s);
        ASSERT_TRUE(nested.record);
        EXPECT_EQ(nested.recordInt("identifyScores"), 80);
        EXPECT_EQ(nested.recordText("companyName"), u"abc"_s);
        // Here data is a string that itself holds JSON, and it has to be parsed a second time. The
        // score inside is also a string, and recordInt still gives 70.
        const commandTool::Reply asString =
            commandTool::read(*command, uR"({"data":"{\"identifyScores\":\"70\"}"})"_s);
        EXPECT_EQ(asString.recordInt("identifyScores"), 70);
        // Asking for a member the record does not have gives an empty text and is no fault.
        EXPECT_EQ(asString.recordText("missing"), QString());
        // The reply is good JSON, but its data is neither an object nor a string holding one,
        // which is NoRecord. NotJson is kept for a reply that can't be parsed itself.
        const commandTool::Reply none = commandTool::read(*command, uR"({"success":true,"data":5})"_s);
        EXPECT_EQ(none.fault, commandTool::ReplyFault::NoRecord);
        EXPECT_FALSE(none.record);
        EXPECT_EQ(commandTool::read(*command, u"x"_s).fault, commandTool::ReplyFault::NotJson);
    }
}

TEST(Reply, PersonsFound)
{
    const commandTool::Command* find = commandTool::findCommand(u"person.find"_s);
    const commandTool::Reply found = commandTool::read(
        *find,
        uR"({"success":true,"data":[{"id":"1","name":"%E5%BC%A0","idcardNum":"c1"},{"id":2}],"msg":"ok"})"_s);
    ASSERT_TRUE(found.persons);
    ASSERT_EQ(found.persons->size(), 2);
    EXPECT_EQ(found.persons->at(0).id, u"1"_s);
    // The name stays percent-encoded as the terminal sent it; reading a reply does not decode it.
    EXPECT_EQ(found.persons->at(0).name, u"%E5%BC%A0"_s);
    EXPECT_EQ(found.persons->at(0).idcardNum, u"c1"_s);
    EXPECT_EQ(found.persons->at(1).id, u"2"_s);
    // The id is turned into the text "2" for the person, while whole keeps the terminal's own
    // member with the number 2 in it.
    EXPECT_EQ(found.persons->at(1).whole, dataTool::json::Value({{"id", 2}}));
    // An object where the list of persons should be gives no list, which differs from the empty
    // list that an empty array gives.
    EXPECT_FALSE(commandTool::read(*find, uR"({"success":true,"data":{}})"_s).persons);
    // The window's query needs a boolean success; the receiver's lookup does not ask.
    const QString withoutSuccess = uR"({"data":[{"id":"1","name":"n"}]})"_s;
    const commandTool::Reply refused = commandTool::read(*find, withoutSuccess);
    EXPECT_EQ(refused.fault, commandTool::ReplyFault::NoSuccess);
    EXPECT_FALSE(refused.persons);
    const commandTool::Reply looked =
        commandTool::read(*commandTool::findCommand(u"person.lookup"_s), withoutSuccess);
    EXPECT_EQ(looked.fault, commandTool::ReplyFault::None);
    ASSERT_TRUE(looked.persons);
    EXPECT_EQ(looked.persons->at(0).name, u"n"_s);
}

TEST(Reply, RecognitionRecords)
{
    const commandTool::Command* find = commandTool::findCommand(u"records.find"_s);
    // The time is a string of milliseconds in the reply and stays text in the record, while model,
    // type and state are read as numbers.
    const QString record =
        uR"({"personId":"10086","time":"1622505909007","model":0,"type":1,"state":2,"path":"/img/1.jpg"})"_s;
    // Runs the same expectations over both shapes of data: an object, and a string holding that
    // object as JSON. For the string, each quote of the inner text gets a backslash, or the outer
    // JSON would end at the first one.
    for (const QString& text :
         {uR"({"success":true,"data":{"records":[)"_s + record + u"]}}"_s,
          uR"({"success":true,"data":")"_s +
              QString(u"{\"records\":["_s + record + u"]}"_s).replace(u"\""_s, u"\\\""_s) + u"\"}"_s}) {
        SCOPED_TRACE(text.toStdString());
        const commandTool::Reply r = commandTool::read(*find, text);
        ASSERT_TRUE(r.records);
        ASSERT_EQ(r.records->size(), 1);
        const commandTool::RecognitionRecord& got = r.records->front();
        EXPECT_EQ(got.personId, u"10086"_s);
        EXPECT_EQ(got.time, u"1622505909007"_s);
        EXPECT_EQ(got.model, 0);
        EXPECT_EQ(got.type, 1);
        EXPECT_EQ(got.state, 2);
        EXPECT_EQ(got.path, u"/img/1.jpg"_s);
        EXPECT_EQ(got.whole, *dataTool::json::parse(record));
    }
    // Nothing found is a list with no entries. It must stay distinct from the reply in the next
    // check, whose records member is an object and which yields no list.
    const commandTool::Reply empty = commandTool::read(*find, uR"({"success":true,"data":{"records":[]}})"_s);
    ASSERT_TRUE(empty.records);
    EXPECT_TRUE(empty.records->isEmpty());
    EXPECT_FALSE(commandTool::read(*find, uR"({"success":true,"data":{"records":{}}})"_s).records);
    EXPECT_EQ(commandTool::read(*find, uR"({"msg":"x"})"_s).fault, commandTool::ReplyFault::NoSuccess);
}

TEST(Reply, CallbackAddresses)
{
    const commandTool::Command* get = commandTool::findCommand(u"callback.get"_s);
    const QString all =
        uR"({"heartBeatCallback":"a","identifyCallback":"b","imgRegCallback":"c","eventCallback":"d","QRCodeCallback":"e"})"_s;
    // The addresses are a list of pairs, so their order is part of the expectation.
    const QList<QPair<QString, QString>> expected{{u"heartBeatCallback"_s, u"a"_s},
                                                  {u"identifyCallback"_s, u"b"_s},
                                                  {u"imgRegCallback"_s, u"c"_s},
                                                  {u"eventCallback"_s, u"d"_s},
                                                  {u"QRCodeCallback"_s, u"e"_s}};
    const commandTool::Reply nested = commandTool::read(*get, u"{\"data\":"_s + all + u"}"_s);
    EXPECT_EQ(nested.addresses, expected);
    EXPECT_TRUE(nested.addressFault.isEmpty());
    const commandTool::Reply asString =
        commandTool::read(*get, u"{\"data\":\""_s + QString(all).replace(u"\""_s, u"\\\""_s) + u"\"}"_s);
    EXPECT_EQ(asString.addresses, expected);

    // Reading stops at the first address that is not there: the three before it are kept, and the
    // fault names eventCallback even though QRCodeCallback is absent too.
    const commandTool::Reply missing = commandTool::read(
        *get, uR"({"data":{"heartBeatCallback":"a","identifyCallback":"b","imgRegCallback":"c"}})"_s);
    EXPECT_EQ(missing.addresses, expected.mid(0, 3));
    EXPECT_TRUE(missing.addressFault.contains(u"eventCallback"_s)) << missing.addressFault.toStdString();
    // With a reply that is no JSON the very first address can't be read, so the list is empty and
    // the fault names heartBeatCallback.
    const commandTool::Reply notJson = commandTool::read(*get, u"nope"_s);
    EXPECT_TRUE(notJson.addresses.isEmpty());
    EXPECT_TRUE(notJson.addressFault.contains(u"heartBeatCallback"_s));
}

// ---- listing -----------------------------------------------------------------------------------

TEST(Catalogue, ListingNamesEveryCommandAndInput)
{
    // A group in small letters, a dot, and a name that starts small and may contain capitals:
    // person.deleteAll fits, Device.info does not.
    const QRegularExpression form(u"^[a-z]+\\.[a-z][A-Za-z]*$"_s);
    // Checked in both directions below: an input with one of these names has to be marked secret,
    // and no other input may be. The mark matters because describe prints *** in place of a
    // secret's default.
    const QSet<QString> secrets{u"oldPass"_s, u"newPass"_s, u"password"_s};
    QSet<QString> names;
    for (const commandTool::Command& c : commandTool::commands()) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_TRUE(form.match(c.name).hasMatch());
        EXPECT_FALSE(names.contains(c.name));
        names.insert(c.name);
        EXPECT_FALSE(c.help.isEmpty());
        // Compares addresses and not contents. findCommand must return the catalogue's own entry,
        // which also requires commands() to hand out the same stored list on each call.
        EXPECT_EQ(commandTool::findCommand(c.name), &c);
        // GET paths stand from the root; POST and PUT commands as makePost takes them.
        EXPECT_EQ(c.path.startsWith(u'/'), c.method == httpTool::Method::Get);
        QSet<QString> inputs;
        // Collects a valid value for each input without a default, so the check at the end of the
        // loop can pass. For device.antiTamper that is "open", the first of its choices.
        Values required;
        for (const commandTool::Input& in : c.inputs) {
            SCOPED_TRACE(in.name.toStdString());
            EXPECT_FALSE(in.name.isEmpty());
            EXPECT_FALSE(in.help.isEmpty());
            EXPECT_FALSE(inputs.contains(in.name));
            inputs.insert(in.name);
            EXPECT_EQ(in.secret, secrets.contains(in.name));
            if (in.required) {
                EXPECT_TRUE(in.defaultValue.isEmpty());
                // An ASSERT because front() on an empty list is undefined. It also sets a rule for
                // the catalogue: a required input has to be a choice with listed values.
                ASSERT_FALSE(in.values.isEmpty());
                required.insert(in.name, in.values.front());
            }
        }
        // Every command that sends a password takes it as oldPass.
        EXPECT_EQ(inputs.contains(u"oldPass"_s), c.name != u"device.connect"_s);
        // The window's defaults (and the first value of what has none) are accepted.
        const auto refusal = commandTool::check(c, commandTool::withDefaults(c, required));
        EXPECT_FALSE(refusal) << refusal->text.toStdString();
    }
    // A lower bound, so new commands do not disturb it, while a catalogue that has lost a good
    // part of its entries fails.
    EXPECT_GE(names.size(), 40);
}

TEST(Catalogue, DescribeListsInputsWithTypesDefaultsAndSecrets)
{
    // The whole text is compared, down to the blanks. A plain default stands in quotes, a secret
    // one is shown as ***, and an input that must be given says "required" in place of a default,
    // as the next check shows.
    EXPECT_EQ(commandTool::describe(*commandTool::findCommand(u"device.volume"_s)),
              u"device.volume  POST device/setHardWareInterface  设置音量\n"
              "  oldPass: text, default ***, secret - 设备密码\n"
              "  hardWareValue: integer 0..100, default \"50\" - 亮度/音量 (0-100)\n"_s);
    EXPECT_EQ(commandTool::describe(*commandTool::findCommand(u"device.antiTamper"_s)),
              u"device.antiTamper  POST device/setHardWareInterface  打开防拆 (open) / 关闭防拆 (close)\n"
              "  oldPass: text, default ***, secret - 设备密码\n"
              "  antiTamper: choice open|close, required - open: 打开防拆, close: 关闭防拆\n"_s);
    EXPECT_EQ(commandTool::describe(*commandTool::findCommand(u"records.find"_s)),
              u"records.find  GET /newFindRecords  查询记录\n"
              "  oldPass: text, default ***, secret - 设备密码\n"
              "  FindPersonID: text, default \"10086\" - 人员ID\n"
              "  recModel: integer -1..8, default \"-1\" - 记录类型: 0 刷脸识别 ... 8 口罩检测, -1 所有类型\n"
              "  startTime: date-time, default \"2019-01-01 00:00:00\" - 开始时间 yyyy-MM-dd HH:mm:ss\n"
              "  endTime: date-time, default \"2022-06-01 23:59:59\" - 结束时间 yyyy-MM-dd HH:mm:ss\n"_s);
}

TEST(Catalogue, DefaultsPutInThisComputersAddress)
{
    const commandTool::Command* heartbeat = commandTool::findCommand(u"callback.setHeartbeat"_s);
    ASSERT_NE(heartbeat, nullptr);
    // The catalogue itself keeps the placeholder {pc}; only withDefaults replaces it, from its
    // third argument. The stored default must not change, or a later call with another address
    // would have nothing left to replace.
    EXPECT_EQ(heartbeat->input(u"heartBeat"_s)->defaultValue, u"http://{pc}:8888/HeartBeat"_s);
    const Values v = commandTool::withDefaults(*heartbeat, {{u"oldPass"_s, u"x"_s}}, u"10.1.2.3"_s);
    // Compares the complete map: the password that was given stays, the address is filled in, and
    // the interval gets its default of 60.
    EXPECT_EQ(v, (Values{{u"oldPass"_s, u"x"_s},
                         {u"heartBeat"_s, u"http://10.1.2.3:8888/HeartBeat"_s},
                         {u"callBackInterval"_s, u"60"_s}}));
}

TEST(Catalogue, ClosestNames)
{
    struct Case {
        const char* typed;
        QStringList first; // the leading names, in order
    };
    // Covers a letter left out, a wrong letter and wrong capitals. The last name resembles no
    // command, and then nothing may be suggested.
    const Case cases[] = {
        {"device.restar", {u"device.restart"_s}},
        {"devise.info", {u"device.info"_s}},
        {"Device.Info", {u"device.info"_s}},
        {"person.delet", {u"person.delete"_s}},
        {"task.setHeartBeat", {u"task.setHeartbeat"_s}},
        {"face.creat", {u"face.create"_s}},
        {"nothing.like.this", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const QStringList near = commandTool::closestNames(QString::fromUtf8(c.typed));
        // Only the leading names are compared, so further suggestions after them are allowed.
        EXPECT_EQ(near.mid(0, c.first.size()), c.first);
        // Needed because cutting a list to zero names leaves it empty whatever it held, so the
        // comparison above can't fail for a case that expects no suggestions.
        if (c.first.isEmpty()) {
            EXPECT_TRUE(near.isEmpty());
        }
    }
    EXPECT_FALSE(commandTool::closestNames(u"person.delet"_s).contains(u"device.info"_s));
}

// ---- the runner --------------------------------------------------------------------------------

TEST_F(CatalogueTest, UnknownCommandIsRefusedWithTheClosestNames)
{
    // The refusal lists the suggestions closest first, so device.restart, one letter away, stands
    // before device.reset. The name is looked up before anything is sent, and the terminal sees no
    // request.
    const commandTool::RunResult result = run(u"device.restar"_s, {});
    ASSERT_TRUE(result.refused);
    EXPECT_EQ(result.refused->text, u"没有命令 device.restar，是否要用: device.restart, device.reset"_s);
    EXPECT_TRUE(terminal->requests().empty());
}

TEST_F(CatalogueTest, RunHandsTheExchangeToTheObserverAndReportsFailures)
{
    std::vector<httpTool::ExchangeTrace> traces;
    // The observer keeps a reference to traces, and the options keep only a pointer to the
    // observer, so both have to outlive the run.
    const httpTool::TraceObserver observer = [&traces](httpTool::ExchangeTrace&& t) { traces.push_back(t); };
    commandTool::RunOptions options;
    options.observer = &observer;
    // A complete raw reply: the Content-Length of 0 tells the client that no body follows, so it
    // need not wait for one.
    terminal->replyWith("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    const commandTool::RunResult result = commandTool::run(u"device.restart"_s, {}, kIp, options);
    const testSupport::Received request = terminal->waitForRequest();
    ASSERT_TRUE(result.outcome.failure);
    EXPECT_EQ(*result.outcome.failure, u"接口未实现\nHTTP/1.1 404 Not Found"_s);
    // The reply is read even after a failure. With no body in the 404 answer, that reading gives
    // Empty.
    EXPECT_EQ(result.reply.fault, commandTool::ReplyFault::Empty);
    ASSERT_EQ(traces.size(), 1u);
    // The trace has to hold exactly the bytes the terminal received, headers included, and not a
    // reconstruction of them.
    EXPECT_EQ(traces[0].request.toStdString(), request.raw);
    EXPECT_EQ(traces[0].status, 404);
    // The runner labels the exchange with the command's name, so an observer can tell which
    // command a trace belongs to.
    EXPECT_EQ(traces[0].tag(u"command"_s), u"device.restart"_s);
}

// Nothing is shared between runs: several at once each send their own request.
TEST_F(CatalogueTest, RunsOnSeveralThreadsAtOnce)
{
    // One reply serves all four runs, so it is set once before any thread starts.
    terminal->replyJson(R"({"success":true,"data":[]})");
    std::vector<std::thread> threads;
    // Sized before the threads start and not changed afterwards. Each thread writes only its own
    // element, so no lock is needed and no element moves while another thread holds a reference to
    // it.
    std::vector<commandTool::RunResult> results(4);
    // The index is captured by value because the loop goes on changing i while the threads run.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([this, i, &results] {
            results[std::size_t(i)] = run(u"person.find"_s, {{u"id"_s, QString::number(i)}});
        });
    // Both results and the terminal's requests are read only after all threads have been joined.
    // Leaving a thread unjoined would also end the program when the vector is destroyed.
    for (std::thread& t : threads)
        t.join();
    // The requests may arrive in any order, so they are compared as a set. A run that sent another
    // run's id would leave one of the four targets out.
    std::set<std::string> targets;
    for (const testSupport::Received& r : terminal->requests())
        targets.insert(r.target);
    EXPECT_EQ(targets, (std::set<std::string>{"/person/find?pass=1&id=0", "/person/find?pass=1&id=1",
                                              "/person/find?pass=1&id=2", "/person/find?pass=1&id=3"}));
    for (const commandTool::RunResult& r : results) {
        // The empty array in data must read as a list that is there but has no entries.
        ASSERT_TRUE(r.reply.persons);
        EXPECT_TRUE(r.reply.persons->isEmpty());
    }
}

TEST_F(CatalogueTest, RaisedInterruptEndsTheWait)
{
    httpTool::Interrupt interrupt;
    // Raised before the run starts, so the wait has to notice an interrupt that is already set and
    // not only one that arrives during it.
    interrupt.raise();
    // The terminal takes the request and stays silent, so no reply can end the wait in place of
    // the interrupt.
    terminal->setBehaviour(FakeTerminal::Behaviour::NeverAnswer);
    commandTool::RunOptions options;
    options.interrupt = &interrupt;
    const commandTool::RunResult result = commandTool::run(u"device.info"_s, {}, kIp, options);
    // An interrupted run counts as a failure as well, so a caller that looks only at failure does
    // not take it for a success; the extra flag tells the two apart.
    EXPECT_TRUE(result.outcome.interrupted);
    EXPECT_TRUE(result.outcome.failure);
}

} // namespace
