/*
 * Holds the table of commands a terminal accepts and turns one command plus named text values into
 * an HTTP request. A caller finds a row, completes the values with withDefaults and passes them to
 * buildRequest, which runs check, makes the form lines and hands them to httpTool by the row's
 * method. The same row then tells read how to interpret the reply. withDefaults has to come first,
 * because check refuses an input that is absent even when the table has a default for it. The
 * table is built once and not changed afterwards, so pointers to its rows stay valid.
 */
#include "commandTool/catalogue.h"

#include <QBuffer>
#include <QDateTime>
#include <QImageReader>

#include <algorithm>
#include <utility>
#include <vector>

#include "dataTool/encoders.h"
#include "dataTool/json.h"
#include "dataTool/personForm.h"

namespace commandTool {

namespace {

namespace json = dataTool::json;
using httpTool::Method;

// Has no milliseconds, so formatting with it cuts a fraction off instead of rounding it.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString kNotJpeg = QStringLiteral("请使用Jpg格式图片");
const QString kTooLarge = QStringLiteral("图片分辨率过大，需小于1080px");
// Exclusive limit in pixels for both width and height: 1079 passes, 1080 is refused.
constexpr int kPhotoLimit = 1080;

// The pages as they stand untouched: what 配置 sends before anything is changed or read, group
// by group as the page shows them.
QString defaultConfig()
{
    // This text becomes the default of config.set's `config` input, so a caller who gives no
    // record sends exactly these settings. The company name is percent-encoded here already,
    // because values are not escaped later on the way to the request.
    const json::Value record = {
        {"companyName", dataTool::percentEncodeUtf8(QStringLiteral("人脸识别系统")).toStdString()},
        {"identifyScores", 80},
        {"multiplayerDetection", 1},
        {"recRank", 2},
        {"whitelist", 1},
        {"isSimilarEnable", 2},
        {"identifyDistance", 2},
        {"delayTimeForCloseDoor", 500},
        {"saveIdentifyTime", 0},
        {"wgInputType", 1},

        {"ttsModType", 2},
        {"ttsModContent", ""},
        {"displayModType", 1},
        {"displayModContent", ""},
        {"comModType", 1},
        {"recSucSaveSpotImage", 2},
        {"isOpenRelay", 1},
        {"recSucWiegandType", 2},
        {"recSucWiegandContent", "{id}"},

        {"recStrangerType", 2},
        {"relaySwitch", 2},
        {"recStrangerTimesThreshold", 3},
        {"recFailSaveSpotImage", 2},
        {"ttsModStrangerType", 3},
        {"ttsModStrangerContent", ""},
        {"displayModStrangerType", 1},
        {"displayModStrangerContent", ""},
        {"serialOutMode", 3},
        {"serialOutContent", ""},
        {"recFailWiegandType", 1},
        {"failCustomize", ""},
    };
    return json::write(record);
}

// Default text of mode.set's `config` input. configLine parses and rewrites the record, which
// keeps each member's JSON type: "2000" stays a string and 2 stays a number, so the quotes here
// decide what the terminal receives.
QString defaultMode()
{
    // The threshold and interval boxes go out as texts.
    const json::Value record = {
        {"recModeFaceEnable", 2},       {"repeatRegEnable", 2},           {"regInterval", "2000"},
        {"recModeCardEnable", 2},       {"recModeCardIntf", 1},           {"recModeCardHardware", 1},
        {"recModeCardFaceEnable", 1},   {"recDoubleValue", "60"},         {"recModeCardFaceIntf", 1},
        {"recModeCardFaceHardware", 1}, {"recModeIdcardFaceEnable", 1},   {"recCardFaceValue", "50"},
        {"recModeIdcardFaceIntf", 1},   {"recModeIdcardFaceHardware", 1}, {"recModeDOBEnable", 1},
        {"recModePasswordEnable", 2},   {"recModeQREnable", 1},           {"recDisplayImageMode", 1},
    };
    return json::write(record);
}

// ---- inputs ----------------------------------------------------------------------------------

Input text(const QString& name, const QString& defaultValue, const QString& help)
{
    return {.name = name, .type = InputType::Text, .help = help, .defaultValue = defaultValue};
}

// Carries no default, and withDefaults skips it, so check reports it as missing unless the caller
// names a value. `values` is the list a Choice is tested against.
Input required(const QString& name, InputType type, const QStringList& values, const QString& help)
{
    return {.name = name, .type = type, .help = help, .required = true, .values = values};
}

// Both limits are inclusive and are enforced only under Range::Checked; that the text is a whole
// number is tested regardless. `rangeText` is the refusal shown for a number outside the limits,
// and an empty one makes valueFault compose a message from the name and the limits.
Input integer(const QString& name, const QString& defaultValue, qint64 minimum, qint64 maximum,
              const QString& rangeText, const QString& help)
{
    return {.name = name,
            .type = InputType::Integer,
            .help = help,
            .defaultValue = defaultValue,
            .minimum = minimum,
            .maximum = maximum,
            .rangeText = rangeText};
}

// The value travels as text, and valueFault compares it exactly with these two entries, so "True"
// or "1" is refused.
Input boolean(const QString& name, bool defaultValue, const QString& help)
{
    return {.name = name,
            .type = InputType::Boolean,
            .help = help,
            .defaultValue = defaultValue ? QStringLiteral("true") : QStringLiteral("false"),
            .values = {QStringLiteral("true"), QStringLiteral("false")}};
}

Input typed(const QString& name, InputType type, const QString& defaultValue, const QString& help)
{
    return {.name = name, .type = type, .help = help, .defaultValue = defaultValue};
}

// The flag makes describe print *** in place of the default. withDefaults still fills the real
// default in, so leaving the input out works as it does for other optional inputs.
Input secret(const QString& name, const QString& help)
{
    return {.name = name,
            .type = InputType::Text,
            .help = help,
            .defaultValue = QStringLiteral("1"),
            .secret = true};
}

// These constants are built during static initialisation and copied into the table by
// makeCommands. commands() must therefore not be called from the initialiser of a static object in
// another source file, where they may not exist yet.
const Input kOldPass = secret(QStringLiteral("oldPass"), QStringLiteral("设备密码"));
const Input kId = text(QStringLiteral("id"), QStringLiteral("10086"), QStringLiteral("人员ID"));
const Input kHardwareValue = integer(QStringLiteral("hardWareValue"), QStringLiteral("50"), 0, 100,
                                     QStringLiteral("请输入0-100整数"), QStringLiteral("亮度/音量 (0-100)"));

// The range check works on the parsed number, but the rows that use this input place the typed
// text into the line template, so the text itself is what gets sent.
Input interval(const QString& name)
{
    return integer(name, QStringLiteral("60"), 1, 3600, QStringLiteral("心跳间隔时间错误,请输入1-3600整数"),
                   QStringLiteral("心跳间隔 (秒, 1-3600)，按原样发送"));
}

Input address(const QString& name, const QString& port, const QString& path, const QString& help)
{
    return text(name, QStringLiteral("http://") + kPcAddress + QLatin1Char(':') + port + path, help);
}

// Shared by person.create and person.update. personLines reads the values back by these same
// names, so renaming an input here without renaming it there would send an empty text or a
// switched-off permission.
QList<Input> personInputs()
{
    return {kOldPass,
            kId,
            text(QStringLiteral("name"), QStringLiteral("张三"), QStringLiteral("姓名 (发送时百分号编码)")),
            text(QStringLiteral("idcardNum"), QString(), QStringLiteral("IC卡号")),
            text(QStringLiteral("iDNumber"), QString(), QStringLiteral("身份证号")),
            boolean(QStringLiteral("facePermission"), true, QStringLiteral("刷脸权限")),
            boolean(QStringLiteral("idCardPermission"), true, QStringLiteral("刷卡权限")),
            boolean(QStringLiteral("faceAndCardPermission"), false, QStringLiteral("人卡合一权限")),
            boolean(QStringLiteral("iDPermission"), false, QStringLiteral("人证比对权限")),
            boolean(QStringLiteral("passwordPermission"), false, QStringLiteral("密码权限"))};
}

// ---- builders ----------------------------------------------------------------------------------

QString passLine(const Values& v)
{
    // For rows with a build function; it gives the same text as the "pass={oldPass}" template of
    // the other rows.
    return QStringLiteral("pass=") + v.value(QStringLiteral("oldPass"));
}

// Anything but the exact text "true" counts as false, including a missing value. check has already
// limited a Boolean input to "true" or "false" by the time a builder asks.
bool isTrue(const Values& v, const QString& name)
{
    return v.value(name) == QStringLiteral("true");
}

// The callbacks' Base64 switch in the terminal's on/off coding: 2 on, 1 off.
QString onOff(const Values& v, const QString& name)
{
    return isTrue(v, name) ? QStringLiteral("2") : QStringLiteral("1");
}

// Returns an empty array when the text is not valid Base64, which photoFault then reports as a
// picture that is not a JPEG. Blanks and line breaks are removed first because the strict decoding
// option would abort on them, and Base64 is commonly pasted or stored in broken lines. A character
// outside Latin-1 becomes '?', which also stops the decoder.
QByteArray photoBytes(const QString& base64)
{
    QByteArray text = base64.toLatin1();
    text.removeIf([](char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; });
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

// The picture as the window sends a chosen file: line-broken Base64, escaped for a form.
QString formPhoto(const QString& base64)
{
    // Decoding and encoding again gives the same line layout whatever breaks the input had. An
    // empty text stays empty, so a request without a picture still has its image line, with
    // nothing after the '='.
    return base64.isEmpty() ? QString()
                            : dataTool::encodeFormValue(dataTool::base64Lines(photoBytes(base64)));
}

// A wall-clock reading, kept in UTC where every date has every time of day (no DST gap); invalid
// when the text is no "yyyy-MM-dd HH:mm:ss", with or without ".zzz".
QDateTime wallClock(const QString& text)
{
    // The text is cut by position: characters 0 to 9 are the date, 10 is the blank and the rest is
    // the clock. "2022-06-01 23:59:59" gives "2022-06-01" and "23:59:59".
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QString clock = text.mid(11);
    QTime time = QTime::fromString(clock, QStringLiteral("HH:mm:ss.zzz"));
    if (!time.isValid())
        time = QTime::fromString(clock, QStringLiteral("HH:mm:ss"));
    // The size test has to stand before text[10], as the index is out of range for a shorter text.
    // A date without a clock, ten characters long, is refused here.
    if (text.size() < 11 || text[10] != u' ' || !date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

// The terminal takes the operator's wall-clock reading as if it were UTC (no zone offset), in whole
// seconds, an exact half going to the even second.
QString wallClockMillis(const QString& text)
{
    // Taking the local date and time apart and labelling them UTC keeps the digits on the clock:
    // 14:30 on a PC in UTC+8 is sent as 14:30 UTC, not 06:30. A non-empty text is expected to have
    // passed check, so wallClock returns a valid time for it.
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 millis = text.isEmpty() ? QDateTime(now.date(), now.time(), Qt::UTC).toMSecsSinceEpoch()
                                         : wallClock(text).toMSecsSinceEpoch();
    // Rounds down for times before 1970 too, where plain integer division would round towards
    // zero. For -1500 it gives -((1500 + 999) / 1000) = -2, which leaves a rest of 500; the rest
    // is thus in 0 to 999 for either sign.
    const qint64 seconds = millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
    const qint64 rest = millis - seconds * 1000;
    // 2500 ms has 2 seconds and a rest of 500, and since 2 is even it becomes 2000; 3500 ms goes
    // up to 4000. The parity test is written as != 0 because the remainder of a negative odd
    // number is -1.
    const bool up = rest > 500 || (rest == 500 && seconds % 2 != 0);
    return QString::number((seconds + (up ? 1 : 0)) * 1000);
}

// Puts the value into the JSON as a number, not as the typed text. requireWholeNumber throws on a
// text that is no whole number; valueFault makes the same call beforehand, so a checked value
// passes.
QString hardwareLine(const char* key, const Values& v)
{
    json::Value config = json::Value::object();
    config[key] = dataTool::requireWholeNumber(v.value(QStringLiteral("hardWareValue")));
    return QStringLiteral("config=") + json::write(config);
}

// Dereferences the parse result without testing it, which relies on check having accepted the
// value as a JSON object. The builders that use this must therefore run on checked values only, as
// buildRequest does.
QString configLine(const Values& v)
{
    return QStringLiteral("config=") + json::write(*json::parse(v.value(QStringLiteral("config"))));
}

// Used as the build function of both person rows. Permissions are coded as in onOff, so "true"
// becomes 2 and "false" becomes 1. The pass line comes first and dataTool::personLine makes the
// second line from the remaining inputs.
QStringList personLines(const Values& v)
{
    const auto permission = [&v](const char* name) { return isTrue(v, QString::fromLatin1(name)) ? 2 : 1; };
    return {passLine(v), dataTool::personLine({
                             .id = v.value(QStringLiteral("id")),
                             .name = v.value(QStringLiteral("name")),
                             .idcardNum = v.value(QStringLiteral("idcardNum")),
                             .iDNumber = v.value(QStringLiteral("iDNumber")),
                             .facePermission = permission("facePermission"),
                             .idCardPermission = permission("idCardPermission"),
                             .faceAndCardPermission = permission("faceAndCardPermission"),
                             .iDPermission = permission("iDPermission"),
                             .passwordPermission = permission("passwordPermission"),
                         })};
}

// The record query's times: the blank percent-encoded, nothing else.
QString queryTime(const Values& v, const QString& name)
{
    // Parsing and formatting again drops an optional fraction: "2022-06-01 23:59:59.500" becomes
    // "2022-06-01%2023:59:59". The text must already have passed check, since an invalid time
    // would format to an empty string.
    return wallClock(v.value(name)).toString(kTimeFormat).replace(QLatin1Char(' '), QStringLiteral("%20"));
}

// Each "隐藏" button also hides the widgets of the "隐藏" buttons to its left.
const std::pair<QString, QStringList> kWidgetLines[] = {
    {QStringLiteral("holdSn"),
     {QStringLiteral("showIp=0"), QStringLiteral("showDeviceKey=1"), QStringLiteral("showPeopleNum=0")}},
    {QStringLiteral("holdIp"),
     {QStringLiteral("showIp=1"), QStringLiteral("showDeviceKey=1"), QStringLiteral("showPeopleNum=0")}},
    {QStringLiteral("holdPersonNum"),
     {QStringLiteral("showIp=1"), QStringLiteral("showDeviceKey=1"), QStringLiteral("showPeopleNum=1")}},
    {QStringLiteral("showSn"),
     {QStringLiteral("showIp=0"), QStringLiteral("showDeviceKey=0"), QStringLiteral("showPeopleNum=0")}},
};

// Takes the choices from kWidgetLines itself, so the names valueFault accepts are the same ones
// the screen.widgets builder looks for. A button added to that table needs no second entry
// elsewhere.
QStringList widgetNames()
{
    QStringList names;
    for (const auto& [name, lines] : kWidgetLines)
        names << name;
    return names;
}

// "{name}" in a line template becomes the value of that input, in one pass (a value is never read
// again); braces that name no input stay as they are.
QString fill(const QString& line, const Command& command, const Values& v)
{
    // Values are appended to `out` while the scan goes on in `line`, so a password that contains
    // "{id}" is copied literally. "id={id}" with the value 7 copies "id=", adds "7" and ends with
    // `at` past the closing brace.
    QString out;
    qsizetype at = 0;
    while (at < line.size()) {
        const qsizetype open = line.indexOf(QLatin1Char('{'), at);
        const qsizetype close = open < 0 ? -1 : line.indexOf(QLatin1Char('}'), open);
        // True when there is no opening brace left, or one that is not closed; the remainder is
        // then copied as it stands.
        if (close < 0) {
            out += line.mid(at);
            break;
        }
        const QString name = line.mid(open + 1, close - open - 1);
        out += line.mid(at, open - at);
        // Asks whether the command declares the input, not whether a value was given: a declared
        // input without a value is replaced by an empty text.
        if (command.input(name)) {
            out += v.value(name);
            at = close + 1;
        } else {
            // Moves on by the brace alone and not past the closing one, so a placeholder further
            // inside is still found. In "{a{id}" with id 7 the name "a{id" is unknown, the first
            // brace is copied, and the next round gives "{a7".
            out += QLatin1Char('{');
            at = open + 1;
        }
    }
    return out;
}

// ---- the table ---------------------------------------------------------------------------------

QList<Command> makeCommands()
{
    // A row supplies its form lines either as templates or as a build function, the latter where a
    // value needs converting or the lines depend on a choice. Names used in either must match the
    // row's inputs: an unknown name in a template is sent with its braces, and one read by a
    // builder comes back empty.
    const QString pass = QStringLiteral("pass={oldPass}");
    // This input and the next share the name `config` because configLine reads that name for both
    // pages. They belong to different rows and differ in default and help text.
    const Input config = typed(QStringLiteral("config"), InputType::Json, defaultConfig(),
                               QStringLiteral("设备配置记录 (JSON 对象)，按终端的成员顺序发送"));
    const Input mode = typed(QStringLiteral("config"), InputType::Json, defaultMode(),
                             QStringLiteral("识别模式记录 (JSON 对象)，按终端的成员顺序发送"));
    // A picture has two inputs, raw Base64 here and a form-ready text in the next one. The
    // builders prefer the form-ready text when it is not empty, yet check still examines the raw
    // one, so a bad raw picture refuses the command even when it would not be sent.
    const Input photo = typed(QStringLiteral("faceImg"), InputType::Photo, QString(),
                              QStringLiteral("人像照片: JPEG 文件的 Base64，小于1080px；空: 不带照片"));
    const Input photoForm = typed(
        QStringLiteral("faceImgForm"), InputType::PhotoForm, QString(),
        QStringLiteral("人像照片: 已按表单编码的 Base64 (窗口所存的所选文件)，原样发送；非空时代替 faceImg"));
    const Input logo = typed(QStringLiteral("logoImg"), InputType::Photo, QString(),
                             QStringLiteral("Logo: JPEG 文件的 Base64，小于1080px；空: 不带图片"));
    const Input logoForm = typed(
        QStringLiteral("logoImgForm"), InputType::PhotoForm, QString(),
        QStringLiteral("Logo: 已按表单编码的 Base64 (窗口所存的所选文件)，原样发送；非空时代替 logoImg"));
    // The order of the rows decides the order of equally close suggestions in closestNames. Paths
    // of GET rows begin with a slash and those of the other rows do not; buildRequest passes them
    // to httpTool without adding or removing one.
    return {
        // ---- the top group: connection, information, maintenance
        {.name = QStringLiteral("device.connect"),
         .help = QStringLiteral("连接设备: 读取设备序列号"),
         .path = QStringLiteral("getDeviceKey"),
         .lines = {QStringLiteral("123")},
         .reading = Reading::Serial},
        {.name = QStringLiteral("device.info"),
         .help = QStringLiteral("设备信息"),
         .method = Method::Get,
         .path = QStringLiteral("/device/information"),
         .inputs = {kOldPass},
         .lines = {pass}},
        {.name = QStringLiteral("device.sdkVersion"),
         .help = QStringLiteral("算法版本"),
         .method = Method::Get,
         .path = QStringLiteral("/getSDKVersion"),
         .inputs = {kOldPass},
         .lines = {pass},
         .query = Query::Joined},
        {.name = QStringLiteral("device.signalInput"),
         .help = QStringLiteral("信号输入配置"),
         .method = Method::Get,
         .path = QStringLiteral("/device/getSignalInput"),
         .inputs = {kOldPass},
         .lines = {pass}},
        {.name = QStringLiteral("device.setTime"),
         .help = QStringLiteral("设备校时: 本机时钟读数当作 UTC，整秒"),
         .path = QStringLiteral("setTime"),
         .inputs = {kOldPass, typed(QStringLiteral("time"), InputType::DateTime, QString(),
                                    QStringLiteral("时间 yyyy-MM-dd HH:mm:ss[.zzz]；空: 本机当前时间"))},
         .build = [](const Values& v) -> QStringList {
             // An empty time is resolved here, while the lines are being made, and not when
             // defaults are filled in. The clock reading is therefore taken as late as this code
             // can take it.
             return {passLine(v),
                     QStringLiteral("timestamp=") + wallClockMillis(v.value(QStringLiteral("time")))};
         }},
        {.name = QStringLiteral("device.restart"),
         .help = QStringLiteral("重启"),
         .path = QStringLiteral("restartDevice"),
         .inputs = {kOldPass},
         .lines = {pass}},
        {.name = QStringLiteral("device.reset"),
         .help = QStringLiteral("重置 (不再确认)"),
         .path = QStringLiteral("device/reset"),
         .inputs = {kOldPass},
         .lines = {pass, QStringLiteral("delete=true")}},
        {.name = QStringLiteral("device.openDoor"),
         .help = QStringLiteral("远程开门"),
         .path = QStringLiteral("device/openDoorControl"),
         .inputs = {kOldPass},
         .lines = {pass, QStringLiteral("type=1")}},
        {.name = QStringLiteral("device.antiTamper"),
         .help = QStringLiteral("打开防拆 (open) / 关闭防拆 (close)"),
         .path = QStringLiteral("device/setHardWareInterface"),
         .inputs = {kOldPass, required(QStringLiteral("antiTamper"), InputType::Choice,
                                       {QStringLiteral("open"), QStringLiteral("close")},
                                       QStringLiteral("open: 打开防拆, close: 关闭防拆"))},
         // The terminal's on/off coding: 2 on, 1 off.
         .build = [](const Values& v) -> QStringList {
             // check has limited the value to "open" or "close", so everything that is not "open"
             // can be treated as "close".
             const bool open = v.value(QStringLiteral("antiTamper")) == QStringLiteral("open");
             return {passLine(v), open ? QStringLiteral(R"(config={"antiTamper":2})")
                                       : QStringLiteral(R"(config={"antiTamper":1})")};
         }},
        {.name = QStringLiteral("device.screenSaver"),
         .help = QStringLiteral("屏保时间 (PUT，值按原样发送)"),
         .method = Method::Put,
         .path = QStringLiteral("device/screenSaverTime"),
         .inputs = {kOldPass, text(QStringLiteral("hardWareValue"), QStringLiteral("50"),
                                   QStringLiteral("屏保时间，按原样发送 (空也发送)"))},
         .lines = {pass, QStringLiteral("time={hardWareValue}")}},
        {.name = QStringLiteral("device.volume"),
         .help = QStringLiteral("设置音量"),
         .path = QStringLiteral("device/setHardWareInterface"),
         .inputs = {kOldPass, kHardwareValue},
         .build = [](const Values& v) -> QStringList {
             // Volume and brightness post to the same path with the same input, and only the JSON
             // member name separates them. Mixing up the two names would change the other setting.
             return {passLine(v), hardwareLine("audioVolume", v)};
         }},
        {.name = QStringLiteral("device.brightness"),
         .help = QStringLiteral("设置补光灯亮度"),
         .path = QStringLiteral("device/setHardWareInterface"),
         .inputs = {kOldPass, kHardwareValue},
         .build = [](const Values& v) -> QStringList {
             return {passLine(v), hardwareLine("lightBrightness", v)};
         }},
        {.name = QStringLiteral("device.setNetwork"),
         .help = QStringLiteral("修改网络: 自动 (DHCP) 或 手动 (固定地址)"),
         .path = QStringLiteral("setNetInfo"),
         .inputs =
             {kOldPass,
              {.name = QStringLiteral("NetModel"),
               .type = InputType::Choice,
               .help = QStringLiteral("IP获取"),
               .defaultValue = QStringLiteral("自动"),
               .values = {QStringLiteral("自动"), QStringLiteral("手动")}},
              text(QStringLiteral("newIP"), QStringLiteral("192.168.1.100"), QStringLiteral("新IP (手动)")),
              text(QStringLiteral("mask"), QStringLiteral("255.255.255.0"), QStringLiteral("掩码 (手动)")),
              text(QStringLiteral("gateway"), QStringLiteral("192.168.1.1"), QStringLiteral("网关 (手动)")),
              text(QStringLiteral("dns1"), QStringLiteral("8.8.8.8"), QStringLiteral("DNS1 (手动)"))},
         .build = [](const Values& v) -> QStringList {
             // The DHCP switch runs opposite to the on/off coding used elsewhere in this table: 1
             // is automatic and 2 is a fixed address. In automatic mode the four address inputs
             // are ignored, even when the caller filled them in.
             if (v.value(QStringLiteral("NetModel")) == QStringLiteral("自动"))
                 return {passLine(v), QStringLiteral("isDHCPMod=1")};
             // The sent keys differ from the input names: newIP goes out as `ip`, mask as
             // `subnetMask` and dns1 as `DNS`. These are Text inputs, which check accepts in any
             // form, so the addresses are sent just as typed.
             return {passLine(v),
                     QStringLiteral("isDHCPMod=2"),
                     QStringLiteral("ip=") + v.value(QStringLiteral("newIP")),
                     QStringLiteral("subnetMask=") + v.value(QStringLiteral("mask")),
                     QStringLiteral("gateway=") + v.value(QStringLiteral("gateway")),
                     QStringLiteral("DNS=") + v.value(QStringLiteral("dns1"))};
         }},
        {.name = QStringLiteral("device.setPassword"),
         .help = QStringLiteral("设置密码 (当前密码作 oldPass 发送)"),
         .path = QStringLiteral("setPassWord"),
         .inputs = {kOldPass, secret(QStringLiteral("newPass"), QStringLiteral("新密码"))},
         .lines = {QStringLiteral("oldPass={oldPass}"), QStringLiteral("newPass={newPass}")}},
        {.name = QStringLiteral("screen.widgets"),
         .help = QStringLiteral("屏幕显示: 隐藏SN / 隐藏IP / 隐藏人数 / 显示SN/IP/人数"),
         .path = QStringLiteral("widgetConfig"),
         .inputs = {kOldPass, required(QStringLiteral("widgets"), InputType::Choice, widgetNames(),
                                       QStringLiteral("按钮: holdSn 隐藏SN, holdIp 隐藏IP, holdPersonNum "
                                                      "隐藏人数, showSn 显示SN/IP/人数"))},
         .build = [](const Values& v) -> QStringList {
             // Each button sends the complete state of the three widgets, not just the one it is
             // named after. holdIp, for example, sends showIp=1, showDeviceKey=1 and
             // showPeopleNum=0 after the pass line.
             for (const auto& [name, lines] : kWidgetLines)
                 if (name == v.value(QStringLiteral("widgets")))
                     return QStringList{passLine(v)} + lines;
             // Reached only by a name that is not in kWidgetLines, which check refuses earlier
             // because the choices come from that table.
             return {};
         }},
        {.name = QStringLiteral("screen.setLogo"),
         .help = QStringLiteral("修改logo"),
         .path = QStringLiteral("changeLogo"),
         .inputs = {kOldPass, logo, logoForm},
         .build = [](const Values& v) -> QStringList {
             // The form-ready text is used unchanged, since escaping it a second time would alter
             // it; otherwise the raw Base64 goes through formPhoto. With both empty, the line ends
             // at the '='.
             const QString form = v.value(QStringLiteral("logoImgForm"));
             return {passLine(v),
                     QStringLiteral("imgBase64=") +
                         (form.isEmpty() ? formPhoto(v.value(QStringLiteral("logoImg"))) : form)};
         }},
        {.name = QStringLiteral("screen.clearLogo"),
         .help = QStringLiteral("清除logo"),
         .path = QStringLiteral("changeLogo"),
         .inputs = {kOldPass},
         .lines = {pass, QStringLiteral("imgbase64=-1")}},

        // ---- 设备配置 and 识别模式
        {.name = QStringLiteral("config.get"),
         .help = QStringLiteral("查询设备配置"),
         .method = Method::Get,
         .path = QStringLiteral("/device/config"),
         .inputs = {kOldPass},
         .lines = {pass},
         .reading = Reading::Record,
         .needs = {.record = true}},
        {.name = QStringLiteral("config.set"),
         .help = QStringLiteral("配置设备 (整页记录)"),
         .path = QStringLiteral("setConfig"),
         .inputs = {kOldPass, config},
         .build = [](const Values& v) -> QStringList {
             // A given record replaces the default as a whole. Members the caller leaves out are
             // not filled in from defaultConfig, so they are missing from what is sent.
             return {passLine(v), configLine(v)};
         }},
        {.name = QStringLiteral("mode.get"),
         .help = QStringLiteral("查询识别模式"),
         .method = Method::Get,
         .path = QStringLiteral("/device/getIdentifyModel"),
         .inputs = {kOldPass},
         .lines = {pass},
         .reading = Reading::Record,
         .needs = {.record = true}},
        {.name = QStringLiteral("mode.set"),
         .help = QStringLiteral("配置识别模式 (整页记录)"),
         .path = QStringLiteral("device/setIdentifyModel"),
         .inputs = {kOldPass, mode},
         .build = [](const Values& v) -> QStringList {
             return {passLine(v), configLine(v)};
         }},

        // ---- 人员管理
        {.name = QStringLiteral("person.create"),
         .help = QStringLiteral("创建人员"),
         .path = QStringLiteral("person/create"),
         .inputs = personInputs(),
         .build = personLines},
        {.name = QStringLiteral("person.update"),
         .help = QStringLiteral("更新人员"),
         .path = QStringLiteral("person/update"),
         .inputs = personInputs(),
         .build = personLines},
        {.name = QStringLiteral("person.delete"),
         .help = QStringLiteral("删除人员"),
         .path = QStringLiteral("person/delete"),
         .inputs = {kOldPass, kId},
         .lines = {pass, QStringLiteral("id={id}")}},
        {.name = QStringLiteral("person.deleteAll"),
         .help = QStringLiteral("清空所有人员 (不再确认)"),
         .path = QStringLiteral("person/delete"),
         .inputs = {kOldPass},
         .lines = {pass, QStringLiteral("id=-1")}},
        {.name = QStringLiteral("person.find"),
         .help = QStringLiteral("人员查询"),
         .method = Method::Get,
         .path = QStringLiteral("/person/find"),
         .inputs = {kOldPass, kId},
         .lines = {pass, QStringLiteral("id={id}")},
         .query = Query::Joined,
         .reading = Reading::Persons,
         .needs = {.success = true}},
        {.name = QStringLiteral("card.register"),
         .help = QStringLiteral("卡号注册"),
         .path = QStringLiteral("face/icCardRegist"),
         .inputs = {kOldPass, kId},
         .lines = {pass, QStringLiteral("personId={id}")}},
        {.name = QStringLiteral("face.create"),
         .help = QStringLiteral("创建人脸"),
         .path = QStringLiteral("face"),
         .inputs = {kOldPass, kId, boolean(QStringLiteral("isEasyWay"), false, QStringLiteral("宽松注册")),
                    photo, photoForm},
         .build = [](const Values& v) -> QStringList {
             // A picture already made ready for the form goes out as it is.
             const QString form = v.value(QStringLiteral("faceImgForm"));
             // Like the logo, the picture may be empty, and faceLines then receives an empty text
             // for it. formPhoto is called only when no form-ready text was given.
             return dataTool::faceLines(
                 passLine(v), v.value(QStringLiteral("id")), isTrue(v, QStringLiteral("isEasyWay")),
                 form.isEmpty() ? formPhoto(v.value(QStringLiteral("faceImg"))) : form);
         }},
        {.name = QStringLiteral("face.takePhoto"),
         .help = QStringLiteral("设备拍照"),
         .path = QStringLiteral("face/takeImg"),
         .inputs = {kOldPass, kId},
         .lines = {pass, QStringLiteral("personId={id}")}},
        {.name = QStringLiteral("face.deletePerson"),
         .help = QStringLiteral("清空人脸"),
         .path = QStringLiteral("face/deletePerson"),
         .inputs = {kOldPass, kId},
         .lines = {pass, QStringLiteral("personId={id}")}},
        {.name = QStringLiteral("records.find"),
         .help = QStringLiteral("查询记录"),
         .method = Method::Get,
         .path = QStringLiteral("/newFindRecords"),
         .inputs = {kOldPass,
                    text(QStringLiteral("FindPersonID"), QStringLiteral("10086"), QStringLiteral("人员ID")),
                    integer(QStringLiteral("recModel"), QStringLiteral("-1"), -1, 8, QString(),
                            QStringLiteral("记录类型: 0 刷脸识别 ... 8 口罩检测, -1 所有类型")),
                    typed(QStringLiteral("startTime"), InputType::DateTime,
                          QStringLiteral("2019-01-01 00:00:00"),
                          QStringLiteral("开始时间 yyyy-MM-dd HH:mm:ss")),
                    typed(QStringLiteral("endTime"), InputType::DateTime,
                          QStringLiteral("2022-06-01 23:59:59"),
                          QStringLiteral("结束时间 yyyy-MM-dd HH:mm:ss"))},
         .build = [](const Values& v) -> QStringList {
             // These lines become the query string of a GET, which is why queryTime has already
             // replaced the blank in both times. Person ID and record type go in as typed. The
             // type's input has no range text of its own, so 9 is refused with the message
             // composed in valueFault.
             return {passLine(v), QStringLiteral("personId=") + v.value(QStringLiteral("FindPersonID")),
                     QStringLiteral("model=") + v.value(QStringLiteral("recModel")),
                     QStringLiteral("startTime=") + queryTime(v, QStringLiteral("startTime")),
                     QStringLiteral("endTime=") + queryTime(v, QStringLiteral("endTime"))};
         },
         .query = Query::Joined,
         .reading = Reading::Records,
         .needs = {.success = true}},

        // ---- the callback receiver's own lookup of a recognised person
        {.name = QStringLiteral("person.lookup"),
         .help = QStringLiteral("识别回调的人员查询 (ID 百分号编码)"),
         .method = Method::Get,
         .path = QStringLiteral("/person/find"),
         .inputs = {kOldPass, text(QStringLiteral("personId"), QString(), QStringLiteral("回调中的人员ID"))},
         .build = [](const Values& v) -> QStringList {
             // The ID comes from a callback and may hold characters that would break the query:
             // "a&b" becomes "a%26b" and "张" becomes "%E5%BC%A0". person.find differs in sending
             // its ID as typed. The encoded bytes are plain ASCII, so the Latin-1 conversion loses
             // nothing.
             return {passLine(v), QStringLiteral("id=") +
                                      QString::fromLatin1(
                                          v.value(QStringLiteral("personId")).toUtf8().toPercentEncoding())};
         },
         .reading = Reading::Persons},

        // ---- 各种回调
        {.name = QStringLiteral("callback.setHeartbeat"),
         .help = QStringLiteral("设置心跳回调"),
         .path = QStringLiteral("setDeviceHeartBeat"),
         .inputs = {kOldPass,
                    address(QStringLiteral("heartBeat"), QStringLiteral("8888"), QStringLiteral("/HeartBeat"),
                            QStringLiteral("心跳回调地址")),
                    interval(QStringLiteral("callBackInterval"))},
         .lines = {pass, QStringLiteral("url={heartBeat}"), QStringLiteral("interval={callBackInterval}")}},
        {.name = QStringLiteral("callback.setIdentify"),
         .help = QStringLiteral("设置识别回调"),
         .path = QStringLiteral("setIdentifyCallBack"),
         .inputs = {kOldPass,
                    address(QStringLiteral("IdentifyCallBack"), QStringLiteral("8888"),
                            QStringLiteral("/IdentifyCallBack"), QStringLiteral("识别回调地址")),
                    boolean(QStringLiteral("IdentityBase64"), true, QStringLiteral("开启Base64"))},
         .build = [](const Values& v) -> QStringList {
             // With the default of "true" the last line is base64Enable=2. The address goes out as
             // `callbackUrl` here, while the other callback rows use `url`.
             return {passLine(v),
                     QStringLiteral("callbackUrl=") + v.value(QStringLiteral("IdentifyCallBack")),
                     QStringLiteral("base64Enable=") + onOff(v, QStringLiteral("IdentityBase64"))};
         }},
        {.name = QStringLiteral("callback.setImgReg"),
         .help = QStringLiteral("设置注册照片回调"),
         .path = QStringLiteral("setImgRegCallBack"),
         .inputs = {kOldPass,
                    address(QStringLiteral("ImgRegCallBack"), QStringLiteral("8888"),
                            QStringLiteral("/ImgRegCallBack"), QStringLiteral("注册照片回调地址")),
                    boolean(QStringLiteral("faceRegBase64"), true, QStringLiteral("开启Base64"))},
         .build = [](const Values& v) -> QStringList {
             return {passLine(v), QStringLiteral("url=") + v.value(QStringLiteral("ImgRegCallBack")),
                     QStringLiteral("base64Enable=") + onOff(v, QStringLiteral("faceRegBase64"))};
         }},
        {.name = QStringLiteral("callback.setEvent"),
         .help = QStringLiteral("设置事件回调"),
         .path = QStringLiteral("device/eventCallBack"),
         .inputs = {kOldPass, address(QStringLiteral("eventCallBack"), QStringLiteral("8888"),
                                      QStringLiteral("/eventCallBack"), QStringLiteral("事件回调地址"))},
         .lines = {pass, QStringLiteral("url={eventCallBack}")}},
        {.name = QStringLiteral("callback.setQRCode"),
         .help = QStringLiteral("设置二维码回调"),
         .path = QStringLiteral("device/setQRCodeCallback"),
         .inputs = {kOldPass, address(QStringLiteral("QRCodeCallback"), QStringLiteral("8888"),
                                      QStringLiteral("/QRCodeCallback"), QStringLiteral("二维码回调地址"))},
         .lines = {pass, QStringLiteral("url={QRCodeCallback}")}},
        {.name = QStringLiteral("callback.get"),
         .help = QStringLiteral("回调地址查询"),
         .method = Method::Get,
         .path = QStringLiteral("/device/callback"),
         .inputs = {kOldPass},
         .lines = {pass},
         .reading = Reading::Addresses},

        // ---- 心跳模式
        {.name = QStringLiteral("task.setHeartbeat"),
         .help = QStringLiteral("设置心跳模式的心跳回调"),
         .path = QStringLiteral("setDeviceHeartBeat"),
         .inputs = {kOldPass,
                    address(QStringLiteral("deviceHeartBeat"), QStringLiteral("9999"),
                            QStringLiteral("/HeartBeat"), QStringLiteral("心跳回调地址")),
                    interval(QStringLiteral("intervalTwo"))},
         .lines = {pass, QStringLiteral("url={deviceHeartBeat}"), QStringLiteral("interval={intervalTwo}")}},
        {.name = QStringLiteral("task.setTaskAddress"),
         .help = QStringLiteral("设置任务回调"),
         .path = QStringLiteral("setTaskInterfaceAddress"),
         .inputs = {kOldPass,
                    address(QStringLiteral("TaskInterfaceAddress"), QStringLiteral("9999"),
                            QStringLiteral("/setTaskInterfaceAddress"), QStringLiteral("任务回调地址"))},
         .lines = {pass, QStringLiteral("url={TaskInterfaceAddress}")}},
        {.name = QStringLiteral("task.setResultAddress"),
         .help = QStringLiteral("设置结果回调"),
         .path = QStringLiteral("setTaskProcessingResultsAddress"),
         .inputs = {kOldPass, address(QStringLiteral("taskProcessingResultsAddress"), QStringLiteral("9999"),
                                      QStringLiteral("/setTaskProcessingResultsAddress"),
                                      QStringLiteral("结果回调地址"))},
         .lines = {pass, QStringLiteral("url={taskProcessingResultsAddress}")}},
    };
}

// ---- checks ------------------------------------------------------------------------------------

std::optional<QString> photoFault(const QString& base64)
{
    // An empty text means that no picture is sent, which is allowed, so it must return before the
    // decoder sees it and reports a bad JPEG.
    if (base64.isEmpty())
        return std::nullopt;
    // QBuffer keeps a pointer to this array instead of a copy, so the array has to outlive both
    // the buffer and the reader.
    QByteArray bytes = photoBytes(base64);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "JPEG");
    // Without this the reader would also try to recognise the format from the content, and a PNG
    // could pass as the JPEG the terminal is meant to get.
    reader.setAutoDetectImageFormat(false);
    const QImage picture = reader.read();
    // Text that is not Base64 ends here as well, because photoBytes gives an empty array for it.
    if (picture.isNull())
        return kNotJpeg;
    // Either side is enough to refuse: 1079 x 1079 passes, while 1080 x 200 does not.
    if (picture.width() >= kPhotoLimit || picture.height() >= kPhotoLimit)
        return kTooLarge;
    return std::nullopt;
}

// What is wrong with a value, and whether the window shows it as an error (a failed conversion).
struct Fault {
    QString text;
    // Set only for an integer text that cannot be converted; an out-of-range number or a bad
    // choice leaves it false. check copies it into the Refusal.
    bool error = false;
};

// Returns nullopt for an acceptable value. `range` affects integers alone; the other types are
// tested the same way whichever Range is passed.
std::optional<Fault> valueFault(const Input& in, const QString& value, Range range)
{
    switch (in.type) {
    // Any text is accepted, the empty one included. A form-ready picture is therefore not decoded
    // or measured as a raw one is.
    case InputType::Text:
    case InputType::PhotoForm:
        return std::nullopt;
    case InputType::Integer: {
        int number = 0;
        try {
            // Conversion is tested even when limits are not enforced, because hardwareLine
            // converts the same text again while building the line.
            number = dataTool::requireWholeNumber(value);
        } catch (const dataTool::Error& e) {
            return Fault{QString::fromUtf8(e.what()), true};
        }
        // With Range::Checked a volume of 101 is refused and 0 or 100 passes; with another Range
        // the 101 goes through to the terminal.
        if (range == Range::Checked && (number < in.minimum || number > in.maximum))
            return Fault{
                // For recModel, which has no range text, the value 9 gives "recModel 应为 -1 到 8
                // 的整数".
                in.rangeText.isEmpty()
                    ? QStringLiteral("%1 应为 %2 到 %3 的整数").arg(in.name).arg(in.minimum).arg(in.maximum)
                    : in.rangeText};
        return std::nullopt;
    }
    case InputType::Boolean:
    case InputType::Choice:
        if (in.values.contains(value))
            return std::nullopt;
        return Fault{
            QStringLiteral("%1 应为以下之一: %2").arg(in.name, in.values.join(QStringLiteral(", ")))};
    case InputType::DateTime:
        // Empty is valid only where the default is empty too, as with device.setTime, where it
        // means the current time. records.find has default times, so a time explicitly given as
        // empty is refused there.
        if ((value.isEmpty() && in.defaultValue.isEmpty()) || wallClock(value).isValid())
            return std::nullopt;
        return Fault{QStringLiteral("%1 应为 yyyy-MM-dd HH:mm:ss 形式的时间").arg(in.name)};
    case InputType::Photo:
        if (const std::optional<QString> fault = photoFault(value))
            return Fault{*fault};
        return std::nullopt;
    case InputType::Json: {
        const std::optional<json::Value> parsed = json::parse(value);
        // Valid JSON is not enough: an array, a number or a text is refused, because configLine
        // has to send a record.
        if (parsed && parsed->is_object())
            return std::nullopt;
        return Fault{QStringLiteral("%1 应为一个 JSON 对象").arg(in.name)};
    }
    }
    // Each enumerator handled above returns on its own, so this serves only a value outside them.
    return std::nullopt;
}

} // namespace

// Exact, case-sensitive lookup that gives nullptr for an unknown name; fill and check use it as a
// membership test. The pointer refers into this command's own list and must not outlive the
// command or a change to that list.
const Input* Command::input(const QString& inputName) const
{
    for (const Input& in : inputs)
        if (in.name == inputName)
            return &in;
    return nullptr;
}

// The static is built on the first call, and the language makes that safe when several threads
// call at once. The list is const afterwards, so rows can be held by pointer until the program
// ends.
const QList<Command>& commands()
{
    static const QList<Command> all = makeCommands();
    return all;
}

// The match is exact, unlike closestNames, which ignores case. "Device.Info" gives nullptr here
// but is suggested there as device.info with distance 0.
const Command* findCommand(const QString& name)
{
    for (const Command& c : commands())
        if (c.name == name)
            return &c;
    return nullptr;
}

QString methodName(Method method)
{
    switch (method) {
    case Method::Get:
        return QStringLiteral("GET");
    case Method::Post:
        return QStringLiteral("POST");
    case Method::Put:
        return QStringLiteral("PUT");
    }
    // The switch has no default branch, so compilers can warn when an enumerator is added without
    // a name. An unnamed value gives an empty text.
    return QString();
}

QString typeName(InputType type)
{
    switch (type) {
    case InputType::Text:
        return QStringLiteral("text");
    case InputType::Integer:
        return QStringLiteral("integer");
    case InputType::Boolean:
        return QStringLiteral("boolean");
    case InputType::Choice:
        return QStringLiteral("choice");
    case InputType::DateTime:
        return QStringLiteral("date-time");
    case InputType::Photo:
        return QStringLiteral("photo (Base64 JPEG)");
    case InputType::Json:
        return QStringLiteral("JSON object");
    case InputType::PhotoForm:
        return QStringLiteral("photo (form-ready Base64)");
    }
    return QString();
}

// Gives one line for the command and an indented one per input, such as `  id: text, default
// "10086" - 人员ID`. Default addresses are shown with the kPcAddress placeholder, as only
// withDefaults replaces it.
QString describe(const Command& command)
{
    QString out = command.name + QStringLiteral("  ") + methodName(command.method) + QLatin1Char(' ') +
                  command.path + QStringLiteral("  ") + command.help + QLatin1Char('\n');
    for (const Input& in : command.inputs) {
        QString type = typeName(in.type);
        if (in.type == InputType::Integer)
            type += QStringLiteral(" %1..%2").arg(in.minimum).arg(in.maximum);
        else if (in.type == InputType::Choice || in.type == InputType::Boolean)
            type += QLatin1Char(' ') + in.values.join(QLatin1Char('|'));
        // Quotes make an empty default visible as "". A secret shows *** whatever its default, so
        // the listing can be displayed without revealing it.
        const QString shown =
            in.secret ? QStringLiteral("***") : QLatin1Char('"') + in.defaultValue + QLatin1Char('"');
        out += QStringLiteral("  ") + in.name + QStringLiteral(": ") + type +
               (in.required ? QStringLiteral(", required") : QStringLiteral(", default ") + shown) +
               (in.secret ? QStringLiteral(", secret") : QString()) + QStringLiteral(" - ") + in.help +
               QLatin1Char('\n');
    }
    return out;
}

// Counts the single-character insertions, deletions and replacements that turn one name into the
// other, ignoring case. One row of the usual table is enough: after round i, row[j] is the
// distance between the first i characters of `a` and the first j of `b`. It starts as 0, 1, 2 and
// so on, the cost of building `b` from nothing.
int editDistance(const QString& a, const QString& b)
{
    std::vector<int> row(std::size_t(b.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // Keeps the previous round's value one column to the left, which is overwritten before the
        // next column needs it. Saving `above` before the assignment below serves the same purpose
        // for the following step.
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int above = row[std::size_t(j)];
            const int cost = a[i - 1].toLower() == b[j - 1].toLower() ? 0 : 1;
            // The three candidates are dropping a character of `a`, inserting one of `b`, and
            // matching or replacing. "face.creat" against "face.create" ends at 1, for the one
            // missing letter.
            row[std::size_t(j)] = std::min({above + 1, row[std::size_t(j - 1)] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row.back();
}

QStringList closestNames(const QString& name)
{
    constexpr int kMostEdits = 3;
    std::vector<std::pair<int, QString>> near;
    for (const Command& c : commands()) {
        // Swapped letters count as two edits. "mode.gte" is 2 away from mode.get and 3 from
        // mode.set, so both are suggested, the first one ahead.
        const int d = editDistance(name, c.name);
        if (d <= kMostEdits)
            near.emplace_back(d, c.name);
    }
    // Compares distances only, so the stable sort is what keeps equally close names in table
    // order.
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList names;
    for (const auto& [distance, n] : near)
        names << n;
    return names;
}

Values withDefaults(const Command& command, const Values& given, const QString& pcAddress)
{
    // Starts from everything given, unknown names included, so that check can refuse them instead
    // of their being lost here.
    Values out = given;
    // A value given as empty counts as given and is kept. Required inputs stay absent on purpose,
    // which lets check name them as missing. The default is copied first because replace changes
    // its string in place; addresses supplied by the caller are left untouched.
    for (const Input& in : command.inputs)
        if (!in.required && !out.contains(in.name))
            out.insert(in.name, QString(in.defaultValue).replace(kPcAddress, pcAddress));
    return out;
}

std::optional<Refusal> check(const Command& command, const Values& values, Range range)
{
    // Unknown names are refused before the values are looked at. Otherwise a misspelt optional
    // input would go unnoticed, and the command would be sent with the default instead.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (!command.input(it.key()))
            return Refusal{it.key(), QStringLiteral("命令 %1 没有输入 %2").arg(command.name, it.key())};
    // Goes through the inputs in table order and returns at the first problem, so a caller learns
    // of one fault per call. Optional inputs must be present too, hence the need for withDefaults
    // beforehand.
    for (const Input& in : command.inputs) {
        if (!values.contains(in.name))
            return Refusal{in.name, QStringLiteral("缺少输入 %1").arg(in.name)};
        if (const std::optional<Fault> fault = valueFault(in, values.value(in.name), range))
            return Refusal{in.name, fault->text, fault->error};
    }
    return std::nullopt;
}

// The base class is initialised before the member, so the text is copied out of `r` before `r` is
// moved from.
Refused::Refused(Refusal r) : std::runtime_error(r.text.toStdString()), refusal(std::move(r)) {}

// A build function takes precedence over templates. Nothing is validated here, and some builders
// depend on checked values, so a direct caller has to run check first.
QStringList formLines(const Command& command, const Values& values)
{
    if (command.build)
        return command.build(values);
    QStringList lines;
    for (const QString& line : command.lines)
        lines << fill(line, command, values);
    return lines;
}

httpTool::Request buildRequest(const Command& command, const Values& values, const QString& ip, Range range)
{
    // Refuses by exception before any line is made, so the builders below see only values that
    // passed. The Refusal inside the exception names the input at fault.
    if (const std::optional<Refusal> refusal = check(command, values, range))
        throw Refused(*refusal);
    // Intended: the lines go out as typed, values not escaped; the terminal reads its form lines that way.
    const QStringList lines = formLines(command, values);
    switch (command.method) {
    case Method::Get:
        // The lines become the query string after the '?'. Rows marked Query::Joined leave the
        // joining to httpTool::joinParams; for the others the lines are put together here with a
        // plain '&'.
        return httpTool::makeGet(
            command.path + QLatin1Char('?') +
                (command.query == Query::Joined ? httpTool::joinParams(lines) : lines.join(QLatin1Char('&'))),
            ip);
    case Method::Post:
        return httpTool::makePost(lines, command.path, ip);
    case Method::Put:
        return httpTool::makePut(lines, command.path, ip);
    }
    // An empty request, reached only by a method outside the three handled above.
    return {};
}

// `command` should be the row the request was built from, since its `reading` and `needs` tell
// readReply how to treat the text.
Reply read(const Command& command, const QString& text)
{
    return readReply(text, command.reading, command.needs);
}

} // namespace commandTool
