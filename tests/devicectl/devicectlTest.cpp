// devicectl run as a child process against the fake terminal on 127.0.0.60:8090: the listing,
// one command's request byte for byte as the catalogue (the window's buttons) sends it, the
// output forms, the exit statuses, the password's sources and its masking, the usage errors
// that send nothing, the receivers of `listen` with their lines, photos and a port taken.
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <utility>

#include "commandTool/catalogue.h"
#include "commandTool/runner.h"
#include "tests/devicectl/devicectlProcess.h"
#include "tests/support/fakeTerminal.h"
#include "tests/support/files.h"
#include "tests/support/freePort.h"
#include "tests/support/pushCases.h"

using namespace Qt::Literals::StringLiterals;

namespace devicectlTest {
namespace {

using testSupport::FakeTerminal;

// The same address as kIp below, as a plain C string for the fake terminal and the push bodies;
// the two must be changed together, or devicectl would call where nobody listens.
const char* const kAddress = "127.0.0.60";
const QString kIp = u"127.0.0.60"_s;
const QString kSecret = u"Pa55-w0rd!x"_s; // long enough for the known-secrets register

// Encodes a plain blue picture in memory. Only its pixel size and its being a real JPEG matter to
// the tests, which use it to pass or exceed the photo limit.
QByteArray jpeg(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return buffer.data();
}

// gtest builds a new fixture for each test, so the request list and the temporary folder start
// empty every time. The reply set here is a success that carries data; a test that needs another
// one replaces it before running devicectl.
class DevicectlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        terminal.replyJson(R"({"success":true,"msg":"ok","data":{"deviceKey":"DK1","n":[1,2]}})");
    }
    // Everything the run printed, and every request the terminal got.
    void expectNoSecret(const Finished& f)
    {
        // Both streams are searched, since a password could slip out through an error message as
        // easily as through the reply.
        EXPECT_FALSE(f.out.contains(kSecret.toUtf8())) << f.out.toStdString();
        EXPECT_FALSE(f.err.contains(kSecret.toUtf8())) << f.err.toStdString();
    }
    std::string onlyRequestBody()
    {
        const auto got = terminal.requests();
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? std::string() : got.back().body;
    }

    FakeTerminal terminal{kAddress};
    QTemporaryDir dir;
};

// ---- the catalogue

TEST_F(DevicectlTest, ListNamesEveryCommandWithItsInputs)
{
    const Finished all = runDevicectl({u"list"_s});
    ASSERT_EQ(all.exitCode, 0) << all.err.toStdString();
    const Finished names = runDevicectl({u"list"_s, u"--names"_s});
    QStringList expected;
    // The expectation is built from the catalogue linked into the test, so a new command needs no
    // change here. The full listing must contain each description, while --names must give exactly
    // the names in catalogue order.
    for (const commandTool::Command& c : commandTool::commands()) {
        expected << c.name;
        EXPECT_TRUE(all.out.contains(commandTool::describe(c).toUtf8())) << c.name.toStdString();
    }
    // The final line feed would leave an empty last element, which SkipEmptyParts drops.
    EXPECT_EQ(QString::fromUtf8(names.out).split(u'\n', Qt::SkipEmptyParts), expected);
    EXPECT_FALSE(all.out.contains("\"1\"")) << "the password's default shows masked";
    EXPECT_TRUE(terminal.requests().empty());
}

// ---- one command: the window's bytes

struct OneCommand {
    QString name;
    // Used twice: passed unchanged as command-line arguments, and split at the first equals sign
    // into the values for the in-process run.
    QStringList inputs; // name=value
    // The child gets the picture as a file through --photo, the catalogue as Base64 text in
    // faceImg; both must end in the same request.
    bool photo = false;
};

// Sends each command twice, first through the devicectl binary and then through commandTool::run
// in this process, and compares the raw requests. The expected bytes are thus not written down
// anywhere: what is tested is that the two ways agree.
TEST_F(DevicectlTest, RequestsAreTheCataloguesBytes)
{
    const QString photoFile = dir.filePath(u"face.jpg"_s);
    testSupport::putFile(photoFile, jpeg(QSize(64, 48)));
    // The inputs include what encoding could treat differently on the two ways: a blank and
    // Chinese characters in a name, an ampersand inside an id, a blank and colons in a time, a
    // false switch and a photo.
    const QList<OneCommand> table{
        {u"device.info"_s, {}},
        {u"person.create"_s,
         {u"id=1001"_s, u"name=张三 丰"_s, u"idcardNum=卡1"_s, u"facePermission=false"_s}},
        {u"person.delete"_s, {u"id=a&b"_s}},
        {u"device.screenSaver"_s, {u"hardWareValue=15"_s}},
        {u"device.volume"_s, {u"hardWareValue=7"_s}},
        {u"callback.setIdentify"_s, {u"IdentityBase64=false"_s}},
        {u"records.find"_s, {u"FindPersonID=1001"_s, u"recModel=3"_s, u"startTime=2024-02-29 12:00:00"_s}},
        {u"face.create"_s, {u"id=1001"_s}, true},
        {u"device.setPassword"_s, {u"newPass=Another-pass9"_s}},
    };
    for (const OneCommand& c : table) {
        SCOPED_TRACE(c.name.toStdString());
        // The computer's address is fixed with --pc and given again in options.pcAddress below, so
        // that a command whose request contains it does not depend on the machine running the
        // test.
        QStringList arguments{c.name, u"--ip"_s, kIp, u"--pc"_s, u"10.1.2.3"_s};
        arguments += c.inputs;
        if (c.photo)
            arguments += {u"--photo"_s, photoFile};
        // The password goes in through the environment here and as the value oldPass in the second
        // run.
        auto env = cleanEnvironment();
        env.insert(u"DEVICE_PASS"_s, kSecret);
        const Finished f = runDevicectl(arguments, {}, env);
        EXPECT_EQ(f.exitCode, 0) << f.err.toStdString();
        const auto sent = terminal.requests();
        // Exactly one request per command. The list is cleared before the second run and again at
        // the end of the loop, otherwise the counts would add up and index 0 would be an older
        // request.
        ASSERT_EQ(sent.size(), 1u);

        // The same command through the catalogue's runner, as the window's button sends it.
        terminal.clear();
        commandTool::Values values{{u"oldPass"_s, kSecret}};
        // section(u'=', 1) returns everything after the first equals sign, so a value that
        // contains one itself stays whole. For "id=a&b" the name is "id" and the value "a&b".
        for (const QString& pair : c.inputs)
            values.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        if (c.photo)
            values.insert(u"faceImg"_s, QString::fromLatin1(testSupport::fileBytes(photoFile).toBase64()));
        commandTool::RunOptions options;
        options.pcAddress = u"10.1.2.3"_s;
        const commandTool::RunResult window = commandTool::run(c.name, values, kIp, options);
        ASSERT_FALSE(window.refused);
        const auto expected = terminal.requests();
        ASSERT_EQ(expected.size(), 1u);
        EXPECT_EQ(sent[0].raw, expected[0].raw);
        // Proves that the password really was in the request. Without this, the check that it was
        // not printed would also pass if it had never been used.
        EXPECT_NE(sent[0].raw.find(kSecret.toStdString()), std::string::npos);
        expectNoSecret(f);
        terminal.clear();
    }
}

// Unlike the comparison above, this one spells the form out, so a change made to the catalogue and
// devicectl together is noticed as well. No password is given and standard input is no terminal,
// so the default 1 is sent. The name is percent-encoded byte by byte: T, o and m are 0x54, 0x6F
// and 0x6D.
TEST_F(DevicectlTest, PersonCreateSendsTheFormTheTerminalReads)
{
    const Finished f = runDevicectl({u"person.create"_s, u"--ip"_s, kIp, u"id=1001"_s, u"name=Tom"_s});
    EXPECT_EQ(f.exitCode, 0);
    const auto got = terminal.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/person/create");
    EXPECT_EQ(
        got[0].body,
        R"(pass=1&person={"idCardPermission":2,"faceAndCardPermission":1,"iDNumber":"","facePermission":2,)"
        R"("passwordPermission":1,"id":"1001","iDPermission":1,"name":"%54%6F%6D","idcardNum":""})");
}

// ---- output forms and exit statuses

TEST_F(DevicectlTest, ReplyIsLaidOutRawOrAsOneJsonObject)
{
    const QStringList command{u"device.info"_s, u"--ip"_s, kIp};
    // The default form indents by two spaces, keeps the members in the order received and ends
    // with a line feed.
    const Finished pretty = runDevicectl(command);
    EXPECT_EQ(pretty.exitCode, 0);
    EXPECT_EQ(pretty.out.toStdString(), "{\n"
                                        "  \"success\": true,\n"
                                        "  \"msg\": \"ok\",\n"
                                        "  \"data\": {\n"
                                        "    \"deviceKey\": \"DK1\",\n"
                                        "    \"n\": [\n"
                                        "      1,\n"
                                        "      2\n"
                                        "    ]\n"
                                        "  }\n"
                                        "}\n");
    // The raw form is the body alone, without even a line feed added, so its output can be
    // compared or piped byte for byte.
    const Finished raw = runDevicectl(command + QStringList{u"--raw"_s});
    EXPECT_EQ(raw.out.toStdString(), R"({"success":true,"msg":"ok","data":{"deviceKey":"DK1","n":[1,2]}})");

    // With --json the reply is embedded as a JSON value next to the status and the duration, so
    // its members can be reached directly. The duration varies, so only its type is checked.
    const Finished json = runDevicectl(command + QStringList{u"--json"_s});
    EXPECT_TRUE(json.out.endsWith('\n'));
    const auto object = nlohmann::json::parse(json.out.toStdString());
    EXPECT_EQ(object["status"], 200);
    EXPECT_TRUE(object["millis"].is_number_integer());
    EXPECT_EQ(object["reply"]["data"]["deviceKey"], "DK1");

    // A body that is not JSON becomes a string under --json and is printed as received, with a
    // line feed, in the default form. Content-Length 9 is the length of "not json!".
    terminal.replyWith("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nnot json!");
    const Finished text = runDevicectl(command + QStringList{u"--json"_s});
    EXPECT_EQ(nlohmann::json::parse(text.out.toStdString())["reply"], "not json!");
    const Finished asReceived = runDevicectl(command);
    EXPECT_EQ(asReceived.out.toStdString(), "not json!\n");
    EXPECT_EQ(asReceived.exitCode, 0) << "answered, without a success member";
}

// Arrays nested `depth` deep around one number, and devicectl's layout of them: the first
// kLaidOutLevels (16) levels one member a line, the deeper ones compact on the last of them.
std::pair<std::string, std::string> nested(int depth)
{
    // Builds the layout by hand. For depth 2 the reply is [[1]] and the shown text has five lines:
    // two opening brackets, the 1 indented by four, and two closing ones. At depth 17 the
    // seventeenth level no longer gets its own line: [1] stands compact behind 32 spaces.
    const int laidOut = std::min(depth, 16);
    std::string reply = std::string(std::size_t(depth), '[') + "1" + std::string(std::size_t(depth), ']');
    std::string shown;
    for (int level = 1; level <= laidOut; ++level)
        shown += "[\n" + std::string(std::size_t(level) * 2, ' ');
    shown +=
        std::string(std::size_t(depth - laidOut), '[') + "1" + std::string(std::size_t(depth - laidOut), ']');
    for (int level = laidOut - 1; level >= 0; --level)
        shown += "\n" + std::string(std::size_t(level) * 2, ' ') + "]";
    return {reply, shown + "\n"};
}

TEST_F(DevicectlTest, DeepRepliesAreLaidOutToABoundedDepth)
{
    // 16 and 17 lie on either side of the laid-out limit. From 16 levels on the layout adds a
    // constant 545 bytes to the reply, which is why an allowance of 1024 suffices even for 200,000
    // levels; indenting each level would make the size grow with the square of the depth.
    for (const int depth : {3, 16, 17, 40, 200000}) {
        SCOPED_TRACE(depth);
        const auto [reply, shown] = nested(depth);
        terminal.replyJson(reply);
        const Finished f = runDevicectl({u"device.info"_s, u"--ip"_s, kIp});
        EXPECT_EQ(f.exitCode, 0) << f.err.toStdString();
        // The output grows with the reply alone: 200,000 levels take a few hundred kilobytes.
        EXPECT_LT(f.out.size(), qsizetype(reply.size()) + 1024);
        // Compared with == inside EXPECT_TRUE so that a mismatch prints only the first 300 bytes;
        // EXPECT_EQ would print both texts in full.
        EXPECT_TRUE(f.out.toStdString() == shown) << f.out.left(300).toStdString();
    }
}

// A large reply goes out in pieces as it is laid out; a password's value is masked whole even
// where it spans more than a piece.
TEST_F(DevicectlTest, LargeReplyIsMaskedAsAWhole)
{
    // 40,000 small objects, each followed by a comma. The text is used twice, before and after the
    // large password, so that masking has to begin and end in the middle of the output.
    std::string filler;
    for (int i = 0; i < 40000; ++i)
        filler += R"({"id":")" + std::to_string(i) + R"(","note":"ok"},)";
    // Members such as "k0":"inner-0", about 900,000 bytes in all, which become the value of one
    // password member. Each contains "inner-", so a single one that escapes the mask is found by a
    // plain search.
    std::string inner;
    for (int i = 0; i < 40000; ++i)
        inner += R"("k)" + std::to_string(i) + R"(":"inner-)" + std::to_string(i) + R"(",)";
    // The trailing commas of filler and inner are closed by the "last" member and by the objects
    // that follow, which keeps the reply valid JSON.
    const std::string reply = R"({"success":true,"data":[)" + filler + R"({"password":{)" + inner +
                              R"("last":1}},)" + filler + R"({"password":"x1"}]})";
    terminal.replyJson(reply);
    const Finished f = runDevicectl({u"device.info"_s, u"--ip"_s, kIp});
    EXPECT_EQ(f.exitCode, 0);
    EXPECT_GT(f.out.size(), 4 * 1024 * 1024);
    EXPECT_FALSE(f.out.contains("inner-")) << "a value cut between two pieces";
    EXPECT_FALSE(f.out.contains("x1"));
    // Two masks for two password members: the large object counts as one value and is replaced as
    // a whole, and the short text "x1" is the other.
    EXPECT_EQ(f.out.count(u"\"password\": \"•••\""_s.toUtf8()), 2);
    // Twice 40,000 notes: nothing next to the masked values was swallowed, and the ending checked
    // below shows that the output was not cut.
    EXPECT_EQ(f.out.count("\"note\": \"ok\""), 80000);
    EXPECT_TRUE(f.out.endsWith("\n  ]\n}\n"));
}

// A body over the client's limit is printed as its first 4 KiB, with how much came.
TEST_F(DevicectlTest, RefusedReplyIsShownAsAnExcerpt)
{
    // The chunk size is hexadecimal: 400000 is 4,194,304, the number of z characters in the chunk.
    // 64 such chunks make the 268,435,456 bytes named in the error text. A chunked body announces
    // no total length, so the client can only find out by counting.
    terminal.trickle("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                     "400000\r\n" + std::string(4 * 1024 * 1024, 'z') + "\r\n", std::chrono::milliseconds(1));
    const Finished f = runDevicectl({u"device.info"_s, u"--ip"_s, kIp});
    // The excerpt goes to standard output, but the status is 2 as for a failed request, so a
    // script does not take the cut text for an answer.
    EXPECT_EQ(f.exitCode, 2);
    EXPECT_EQ(f.out, QByteArray(4096, 'z') + '\n');
    EXPECT_EQ(f.err.toStdString(), "devicectl: reply cut: 268435456 bytes received, the first 4096 shown\n"
                                   "devicectl: Reply body larger than 256 MiB\n"
                                   "连接失败,请确认设备是否在同一网络内\n");
}

struct ExitCase {
    const char* what;
    std::string reply; // raw; empty: the connection closes without one
    int exitCode;
};

TEST_F(DevicectlTest, ExitStatusFollowsTheReply)
{
    // Only a success member that is the boolean false gives status 1. A missing member, or the
    // text "false", counts as answered and gives 0.
    const std::vector<ExitCase> table{
        {"success true", R"({"success":true})", 0},
        {"success false", R"({"success":false,"msg":"no"})", 1},
        {"no success member", R"({"result":1})", 0},
        {"success not a boolean", R"({"success":"false"})", 0},
    };
    for (const ExitCase& c : table) {
        SCOPED_TRACE(c.what);
        terminal.replyJson(c.reply);
        EXPECT_EQ(runDevicectl({u"device.info"_s, u"--ip"_s, kIp}).exitCode, c.exitCode);
    }
    // A connection closed without a reply and, further down, an HTTP 500 both end in status 2,
    // which sets them apart from a terminal that answered and refused.
    terminal.setBehaviour(FakeTerminal::Behaviour::CloseWithoutReply);
    const Finished cut = runDevicectl({u"device.info"_s, u"--ip"_s, kIp});
    EXPECT_EQ(cut.exitCode, 2);
    EXPECT_TRUE(cut.err.startsWith("devicectl: ")) << cut.err.toStdString();
    // The behaviour has to be set back first, or the terminal would go on closing connections and
    // the 500 would never be sent.
    terminal.setBehaviour(FakeTerminal::Behaviour::Reply);
    terminal.replyWith("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2\r\n\r\nno");
    EXPECT_EQ(runDevicectl({u"device.info"_s, u"--ip"_s, kIp}).exitCode, 2);
}

struct UsageCase {
    const char* what;
    QStringList arguments;
    // A fragment, not the whole message: the wording may change as long as the text still names
    // what was wrong.
    const char* says; // in the error text
};

TEST_F(DevicectlTest, UsageErrorsNameTheFaultAndSendNothing)
{
    const QString notJpeg = dir.filePath(u"photo.png"_s);
    QImage(8, 8, QImage::Format_RGB32).save(notJpeg, "PNG");
    // The width is exactly 1080 and the height is harmless, so this case tests the limit by width;
    // the next test uses 1080 as the height.
    const QString large = dir.filePath(u"large.jpg"_s);
    testSupport::putFile(large, jpeg(QSize(1080, 200)));
    // Opening a FIFO waits for a writer; /dev/zero never ends: neither is opened.
    const QString fifo = dir.filePath(u"fifo.jpg"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Each case has one fault in a command line that is otherwise complete, so the message can be
    // traced to it. For the misspelt device.infx the error must mention device.info, and for the
    // volume 101 it must give the permitted range.
    const std::vector<UsageCase> table{
        {"unknown command", {u"device.infx"_s, u"--ip"_s, kIp}, "device.info"},
        {"no address", {u"device.info"_s}, "--ip"},
        {"an input the command does not take", {u"device.info"_s, u"--ip"_s, kIp, u"colour=red"_s}, "colour"},
        {"no name=value", {u"person.create"_s, u"--ip"_s, kIp, u"1001"_s}, "1001"},
        {"a badly typed input",
         {u"person.create"_s, u"--ip"_s, kIp, u"facePermission=yes"_s},
         "facePermission"},
        {"out of range", {u"device.volume"_s, u"--ip"_s, kIp, u"hardWareValue=101"_s}, "0-100"},
        {"an unreadable photo",
         {u"face.create"_s, u"--ip"_s, kIp, u"--photo"_s, dir.filePath(u"none.jpg"_s)},
         "none.jpg"},
        {"not a JPEG", {u"face.create"_s, u"--ip"_s, kIp, u"--photo"_s, notJpeg}, "Jpg"},
        {"a device", {u"face.create"_s, u"--ip"_s, kIp, u"--photo"_s, u"/dev/zero"_s}, "not a regular file"},
        {"a FIFO", {u"face.create"_s, u"--ip"_s, kIp, u"--photo"_s, fifo}, "not a regular file"},
        {"a JPEG of 1080 px", {u"face.create"_s, u"--ip"_s, kIp, u"--photo"_s, large}, "1080"},
        {"a photo for a command without one",
         {u"device.info"_s, u"--ip"_s, kIp, u"--photo"_s, large},
         "photo"},
        {"an unknown option", {u"device.info"_s, u"--ip"_s, kIp, u"--colour"_s}, "colour"},
        {"an unknown subcommand option", {u"--colour"_s}, "colour"},
        {"no subcommand", {}, "Usage"},
        {"an unreadable password file",
         {u"device.info"_s, u"--ip"_s, kIp, u"--pass-file"_s, dir.filePath(u"p"_s)},
         "--pass-file"},
    };
    for (const UsageCase& c : table) {
        SCOPED_TRACE(c.what);
        const Finished f = runDevicectl(c.arguments);
        EXPECT_EQ(f.exitCode, 2);
        EXPECT_TRUE(f.err.contains(c.says)) << f.err.toStdString();
        // Nothing may appear on standard output, not even the usage text, so that a caller reading
        // it never mistakes an error for a reply.
        EXPECT_TRUE(f.out.isEmpty()) << f.out.toStdString();
    }
    // Asked once after the whole table: no case may have sent anything, although nearly complete
    // command lines with a valid address are among them.
    EXPECT_TRUE(terminal.requests().empty());
}

TEST_F(DevicectlTest, LargePhotoIsRefusedInTheWindowsWords)
{
    const QString large = dir.filePath(u"large.jpg"_s);
    testSupport::putFile(large, jpeg(QSize(200, 1080)));
    const Finished f = runDevicectl({u"face.create"_s, u"--ip"_s, kIp, u"--photo"_s, large});
    // Puts the same picture through the catalogue's own check, with defaults filled in for the
    // inputs not given. The expected words come from there, so devicectl cannot drift into a
    // wording of its own.
    commandTool::Values values{{u"faceImg"_s, QString::fromLatin1(testSupport::fileBytes(large).toBase64())}};
    const commandTool::Command* face = commandTool::findCommand(u"face.create"_s);
    const auto refusal = commandTool::check(*face, commandTool::withDefaults(*face, values));
    ASSERT_TRUE(refusal);
    // Compared in full: the prefix with the program and command name, the catalogue's text, one
    // line feed and nothing else.
    EXPECT_EQ(f.err, "devicectl: face.create: " + refusal->text.toUtf8() + '\n');
}

// ---- the password

TEST_F(DevicectlTest, PasswordComesFromEachSourceAndNeverShows)
{
    // The terminal echoes the password back: what devicectl shows masks it.
    terminal.setResponder([](const testSupport::Received& r) {
        // The request target contains the password as a query, so it returns inside an ordinary
        // text member, while "pass" has to be masked by its name. The two values differ, which
        // shows separately that each was hidden.
        const std::string body = R"({"success":true,"msg":")" + r.target + R"(","pass":"x"})";
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    });
    const QString passFile = dir.filePath(u"pass"_s);
    // Only the first line is the password, without its CRLF. If the line end or the second line
    // were taken along, the request target compared below would differ.
    testSupport::putFile(passFile, kSecret.toUtf8() + "\r\nsecond line\n");
    auto withVariable = cleanEnvironment();
    withVariable.insert(u"DEVICE_PASS"_s, kSecret);
    // A different password in the environment, used wherever an option supplies one. If the
    // variable won over the option, "from-the-environment" would turn up in the request.
    auto otherVariable = cleanEnvironment();
    otherVariable.insert(u"DEVICE_PASS"_s, u"from-the-environment"_s);

    struct Source {
        const char* what;
        QStringList options;
        QByteArray input;
        QProcessEnvironment env;
        std::string sent;
        // True for the command line alone, because arguments can be read in the process list by
        // other users of the machine.
        bool warns = false;
    };
    const std::vector<Source> table{
        {"a file", {u"--pass-file"_s, passFile}, {}, otherVariable, kSecret.toStdString()},
        {"standard input",
         {u"--pass-file"_s, u"-"_s},
         kSecret.toUtf8() + "\nrest\n",
         otherVariable,
         kSecret.toStdString()},
        {"the environment", {}, {}, withVariable, kSecret.toStdString()},
        {"the command line", {u"--pass"_s, kSecret}, {}, otherVariable, kSecret.toStdString(), true},
        {"the catalogue's default", {}, {}, cleanEnvironment(), "1"},
    };
    for (const Source& s : table) {
        SCOPED_TRACE(s.what);
        // Each source is tried in the default, --json and --raw forms, since even the raw output
        // must be masked.
        for (const QString& form : {QString(), u"--json"_s, u"--raw"_s}) {
            QStringList arguments{u"device.info"_s, u"--ip"_s, kIp};
            arguments += s.options;
            if (!form.isEmpty())
                arguments << form;
            const Finished f = runDevicectl(arguments, s.input, s.env);
            EXPECT_EQ(f.exitCode, 0) << f.err.toStdString();
            EXPECT_EQ(terminal.waitForRequest().target, "/device/information?pass=" + s.sent);
            expectNoSecret(f);
            EXPECT_FALSE(f.out.contains("\"x\"")) << "a password member is masked: " << f.out.toStdString();
            EXPECT_EQ(f.err.contains("process list"), s.warns) << f.err.toStdString();
        }
    }
    // Refused before sending, the error text masks it too.
    terminal.clear();
    // The password is used as the new one as well, and the unknown input colour makes devicectl
    // refuse the line. The error is about an argument list that contains the secret, yet must not
    // repeat it.
    const Finished refused = runDevicectl(
        {u"device.setPassword"_s, u"--ip"_s, kIp, u"newPass="_s + kSecret, u"colour=1"_s}, {}, withVariable);
    EXPECT_EQ(refused.exitCode, 2);
    expectNoSecret(refused);
    EXPECT_TRUE(terminal.requests().empty());
}

// On a terminal, without another source, the password is asked for and typed without echo.
TEST_F(DevicectlTest, PasswordIsAskedWithoutEchoOnATerminal)
{
    const QString script = QStandardPaths::findExecutable(u"script"_s);
    if (script.isEmpty())
        GTEST_SKIP() << "no script(1) to give devicectl a terminal";
    // script gives the child a pseudo-terminal, which a plain QProcess pipe does not, and passes
    // on what appears there. The clean environment has no DEVICE_PASS, so devicectl has no other
    // source and must ask.
    QProcess process;
    process.setProcessEnvironment(cleanEnvironment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(
        script, {u"-qec"_s, QStringLiteral(DEVICECTL_PATH) + u" device.info --ip "_s + kIp, u"/dev/null"_s});
    ASSERT_TRUE(process.waitForStarted(10000));
    QByteArray shown;
    QElapsedTimer guard;
    guard.start();
    // Output may arrive in pieces, so it is collected until the prompt is complete or 20 seconds
    // have passed. Typing earlier would be wrong: the terminal could still be echoing, and the
    // password would show up in the output.
    while (!shown.contains("Password: ") && guard.elapsed() < 20000) {
        process.waitForReadyRead(200);
        shown += process.readAll();
    }
    ASSERT_TRUE(shown.contains("Password: ")) << shown.toStdString();
    process.write(kSecret.toUtf8() + "\n");
    ASSERT_TRUE(process.waitForFinished(30000));
    shown += process.readAll();
    EXPECT_EQ(terminal.waitForRequest().target, "/device/information?pass=" + kSecret.toStdString());
    // The collected text holds everything the terminal displayed, before and after the typing, so
    // an echo would be seen here.
    EXPECT_FALSE(shown.contains(kSecret.toUtf8())) << "echoed: " << shown.toStdString();
    EXPECT_TRUE(shown.contains("\"success\": true")) << shown.toStdString();
}

TEST_F(DevicectlTest, WritesNoFileOfItsOwn)
{
    QProcess process;
    // The child runs inside the empty temporary folder, so a file written under a relative name
    // would land there and be found below.
    process.setWorkingDirectory(dir.path());
    process.setProcessEnvironment(cleanEnvironment());
    process.start(QStringLiteral(DEVICECTL_PATH), {u"device.setPassword"_s, u"--ip"_s, kIp, u"--pass"_s,
                                                   kSecret, u"newPass=Another-pass9"_s});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(testSupport::folderEntries(dir.path()).isEmpty()) << "no base64.txt, no log";
}

TEST(DevicectlBinary, LinksNoWidgets)
{
    QFile binary(QStringLiteral(DEVICECTL_PATH));
    ASSERT_TRUE(binary.open(QIODevice::ReadOnly));
    const QByteArray bytes = binary.readAll();
    // A dynamically linked binary carries the names of its libraries as plain text. Finding the
    // core library shows that the search works on this file; only then does the absence of the
    // widgets library mean something.
    EXPECT_TRUE(bytes.contains("libQt6Core.so"));
    EXPECT_FALSE(bytes.contains("libQt6Widgets.so"));
}

TEST(DevicectlBinary, HelpAndVersion)
{
    const Finished version = runDevicectl({u"--version"_s});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("devicectl " DEVICETOOL_VERSION_TEXT "\n"))
        << version.out.toStdString();
    // Help must succeed at the top level, for the subcommands and for a catalogue command, the
    // last without the --ip it otherwise needs.
    for (const QStringList& help : {QStringList{u"--help"_s}, QStringList{u"list"_s, u"--help"_s},
                                    QStringList{u"listen"_s, u"--help"_s}, QStringList{u"run"_s, u"--help"_s},
                                    QStringList{u"device.info"_s, u"--help"_s}}) {
        const Finished f = runDevicectl(help);
        EXPECT_EQ(f.exitCode, 0) << help.join(u' ').toStdString();
        EXPECT_TRUE(f.out.startsWith("Usage: devicectl")) << f.out.toStdString();
    }
    EXPECT_TRUE(runDevicectl({u"device.info"_s, u"--help"_s}).out.contains("/device/information"));
}

// ---- listen

class ListenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pushCases::useShanghaiTime(); }

    // The first free port always serves the callbacks and the second the tasks; PushCase::server
    // relies on this order as an index.
    QStringList receiverOptions() const
    {
        return {u"listen"_s, u"--callbacks"_s, u"127.0.0.1:%1"_s.arg(ports[0]), u"--tasks"_s,
                u"127.0.0.1:%1"_s.arg(ports[1])};
    }
    // Throws when the line is not valid JSON, which fails the test, so each call also checks the
    // format.
    static nlohmann::json line(const QByteArray& text) { return nlohmann::json::parse(text.toStdString()); }

    std::vector<std::uint16_t> ports = testSupport::freePorts(2);
    QTemporaryDir dir;
};

// One push with the members expected in its output line. An empty serial or person means that the
// member is present but empty, not that it is absent.
struct PushCase {
    const char* what;
    int server; // 0 callbacks, 1 tasks
    std::string request;
    std::string path, kind, serial, person;
};

TEST_F(ListenTest, EachRequestAnsweredIsOneLine)
{
    using namespace pushCases;
    // The serial comes from the JSON body or, for pushes without one, from the deviceKey in the
    // query, while the reported path leaves the query out. The person id STRANGERBABY alone turns
    // a recognition into a stranger, and an unknown path still gets a line, as other-path.
    const std::vector<PushCase> table{
        {"heartbeat", 0, kGoodHeartBeat, "/HeartBeat", "heartbeat", "DK1", ""},
        {"recognition", 0, post("/IdentifyCallBack", recognition("1001", kForeignIp)), "/IdentifyCallBack",
         "recognition", "DK1", "1001"},
        {"stranger", 0, post("/IdentifyCallBack", recognition("STRANGERBABY", kForeignIp)),
         "/IdentifyCallBack", "stranger", "DK1", "STRANGERBABY"},
        {"registration photo", 0,
         post("/ImgRegCallBack", json{{"time", kTime},
                                      {"personId", "7"},
                                      {"deviceKey", "DK2"},
                                      {"newImgPath", "p"},
                                      {"faceId", "f"},
                                      {"ip", "10.0.0.7"}}),
         "/ImgRegCallBack", "registration-photo", "DK2", "7"},
        {"event", 0, post("/eventCallBack", event(recognitionEvent("1002"))), "/eventCallBack", "event",
         "DK1", "1002"},
        {"qr code", 0,
         post("/QRCodeCallback",
              json{{"time", kTime}, {"deviceKey", "DK3"}, {"ip", "10.0.0.7"}, {"QRdata", "abc"}}),
         "/QRCodeCallback", "qrcode", "DK3", ""},
        {"other path", 0, post("/Elsewhere", json{{"time", kTime}}), "/Elsewhere", "other-path", "", ""},
        {"heartbeat on 9999", 1, http("POST", "/HeartBeat?deviceKey=DK4", "", ""), "/HeartBeat", "heartbeat",
         "DK4", ""},
        {"task request", 1, http("POST", "/setTaskInterfaceAddress?deviceKey=DK5", "", ""),
         "/setTaskInterfaceAddress", "task", "DK5", ""},
        {"task result", 1,
         post("/setTaskProcessingResultsAddress", json{{"taskNo", "T1"}, {"deviceKey", "DK6"}}),
         "/setTaskProcessingResultsAddress", "task-result", "DK6", ""},
    };
    Running listen(receiverOptions());
    // Connecting before the receivers are ready would be refused, so every listen test first waits
    // for this word on standard error.
    ASSERT_TRUE(listen.waitForErr("listening"));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const PushCase& c = table[i];
        SCOPED_TRACE(c.what);
        const std::string reply = roundTrip(ports[std::size_t(c.server)], c.request);
        // The next push is sent only after this one's line has arrived. That keeps the lines in
        // table order, so line i belongs to case i, and makes the access by index below valid.
        ASSERT_TRUE(listen.waitForLines(qsizetype(i) + 1));
        const nlohmann::json got = line(listen.lines().at(qsizetype(i)));
        EXPECT_EQ(got["path"], c.path);
        EXPECT_EQ(got["kind"], c.kind);
        EXPECT_EQ(got["serial"], c.serial);
        EXPECT_EQ(got["person"], c.person);
        EXPECT_EQ(got["sender"], "127.0.0.1");
        EXPECT_EQ(got["port"], ports[std::size_t(c.server)]);
        // The status line starts with "HTTP/1.1 ", nine characters, so the three digits from
        // position 9 are the status that was really sent; the output line must report the same
        // number.
        EXPECT_EQ(got["status"], std::stoi(reply.substr(9, 3)));
        EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(got["time"]), Qt::ISODateWithMs).isValid());
    }
    EXPECT_EQ(listen.stop(), 0);
}

TEST_F(ListenTest, AnswersWithTheWindowsFirstStartRepliesOrTheGivenOnes)
{
    using namespace pushCases;
    {
        // In a block of its own, so that the first process is gone before the second one opens the
        // same two ports.
        Running listen(receiverOptions());
        ASSERT_TRUE(listen.waitForErr("listening"));
        // The memo switch is off at first start: the heartbeat server answers with no task.
        expectReply(roundTrip(ports[0], post("/IdentifyCallBack", recognition("1001", kForeignIp))),
                    withText(kIdentifyReply));
        const std::string task = roundTrip(ports[1], http("POST", "/setTaskInterfaceAddress", "", ""));
        EXPECT_EQ(task.find("TASK-001"), std::string::npos) << task;
        listen.stop();
    }
    const QString replies = dir.filePath(u"replies.yaml"_s);
    // Switches the heartbeat server on and gives a memo over two lines. The answer checked below
    // is the memo with the line break and the blanks outside its texts removed.
    testSupport::putFile(replies, "startHeartBeat: true\n"
                                  "interfaceAddressMemo: |\n"
                                  "  {\"taskNo\": \"T-9\",\n"
                                  "   \"result\": true}\n");
    Running listen(receiverOptions() + QStringList{u"--replies"_s, replies});
    ASSERT_TRUE(listen.waitForErr("listening"));
    const std::string task = roundTrip(ports[1], http("POST", "/setTaskInterfaceAddress", "", ""));
    // The blank line before the body is part of the comparison, so the memo must be the entire
    // body and not just its end.
    EXPECT_TRUE(task.ends_with("\r\n\r\n{\"taskNo\":\"T-9\",\"result\":true}")) << task;
    listen.stop();

    // A misspelt or unknown key must stop the start with status 2 and be named, instead of leaving
    // the receivers running with replies nobody asked for.
    testSupport::putFile(replies, "colour: red\n");
    const Finished bad = runDevicectl(receiverOptions() + QStringList{u"--replies"_s, replies});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("colour")) << bad.err.toStdString();
}

TEST_F(ListenTest, PhotosAreSavedUnderSafeNamesInTheFolder)
{
    using namespace pushCases;
    Running listen(receiverOptions() + QStringList{u"--photos"_s, dir.path()});
    ASSERT_TRUE(listen.waitForErr("listening"));
    const std::string photo = jpegBase64(QSize(32, 32));
    // A person id that tries to climb out of the folder. Each dot, slash and blank becomes an
    // underscore, so "../../etc/x y" yields "______etc_x_y" and the file stays in the folder.
    roundTrip(ports[0], post("/IdentifyCallBack", recognition("../../etc/x y", kForeignIp, photo)));
    roundTrip(ports[0], post("/IdentifyCallBack", recognition("1001", kForeignIp, photo)));
    // The same person without a picture: this push gets its output line but no file, hence three
    // lines and two files.
    roundTrip(ports[0], post("/IdentifyCallBack", recognition("1001", kForeignIp)));
    ASSERT_TRUE(listen.waitForLines(3));
    listen.stop();
    const QStringList files = testSupport::folderEntries(dir.path());
    ASSERT_EQ(files.size(), 2) << files.join(u' ').toStdString();
    // Date, time with milliseconds, kind and person make up the name. The group captures the
    // person, as the time cannot be predicted.
    const QRegularExpression name(u"^\\d{8}-\\d{6}\\.\\d{3}-recognition-(.*)\\.jpg$"_s);
    QStringList people;
    for (const QString& file : files) {
        const auto match = name.match(file);
        ASSERT_TRUE(match.hasMatch()) << file.toStdString();
        people << match.captured(1);
        // Readable and writable by the owner alone, since these are pictures of people.
        EXPECT_EQ(testSupport::fileMode(dir.filePath(file)), 0600);
        EXPECT_EQ(testSupport::fileBytes(dir.filePath(file)),
                  QByteArray::fromBase64(QByteArray::fromStdString(photo)));
    }
    // Both photos are identical and the folder order depends on the time of arrival, so the names
    // are sorted; '1' comes before '_'.
    people.sort();
    EXPECT_EQ(people, (QStringList{u"1001"_s, u"______etc_x_y"_s}));
}

TEST_F(ListenTest, LooksUpThePersonOnlyWithAddressAndPassword)
{
    using namespace pushCases;
    // This fixture has no terminal of its own; the one made here serves both runs below, so its
    // request count covers them together.
    FakeTerminal terminal(kAddress);
    terminal.replyJson(R"({"success":true,"data":[{"name":"Tom"}]})");
    auto env = cleanEnvironment();
    env.insert(u"DEVICE_PASS"_s, kSecret);
    {
        Running listen(receiverOptions() + QStringList{u"--ip"_s, kIp}, env);
        ASSERT_TRUE(listen.waitForErr("listening"));
        // The push names the terminal's own address as its ip, the same one that is given with
        // --ip.
        roundTrip(ports[0], post("/IdentifyCallBack", recognition("1001", kAddress)));
        ASSERT_TRUE(listen.waitForLines(1));
        EXPECT_EQ(line(listen.lines().at(0))["name"], "Tom");
        EXPECT_EQ(terminal.waitForRequest().target,
                  "/person/find?pass=" + kSecret.toStdString() + "&id=1001");
        // Stopped before the output is searched, so that everything printed up to the end is
        // included.
        listen.stop();
        EXPECT_FALSE(listen.out().contains(kSecret.toUtf8()));
        EXPECT_FALSE(listen.err().contains(kSecret.toUtf8()));
    }
    // The same address but no DEVICE_PASS: devicectl must neither ask nor fall back on the default
    // password, and the line has no name member at all.
    Running listen(receiverOptions() + QStringList{u"--ip"_s, kIp});
    ASSERT_TRUE(listen.waitForErr("listening"));
    roundTrip(ports[0], post("/IdentifyCallBack", recognition("1001", kAddress)));
    ASSERT_TRUE(listen.waitForLines(1));
    EXPECT_FALSE(line(listen.lines().at(0)).contains("name"));
    listen.stop();
    EXPECT_EQ(terminal.requests().size(), 1u) << "only the first run looked the person up";
}

TEST_F(ListenTest, PortTakenIsNamedAndEndsIt)
{
    // Occupies only the tasks port. The callbacks port is free, yet devicectl must end with status
    // 2 instead of running with one receiver, and must name the port that was taken.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress(u"127.0.0.1"_s), ports[1]));
    const Finished f = runDevicectl(receiverOptions());
    EXPECT_EQ(f.exitCode, 2);
    EXPECT_TRUE(f.err.contains(QByteArray::number(ports[1]))) << f.err.toStdString();
    EXPECT_TRUE(f.err.contains("taken")) << f.err.toStdString();
    EXPECT_TRUE(f.out.isEmpty());
}

TEST_F(ListenTest, InterruptStopsIt)
{
    Running listen(receiverOptions());
    ASSERT_TRUE(listen.waitForErr("listening"));
    ::kill(pid_t(listen.process().processId()), SIGINT);
    // Waits without sending anything, because stop() would send SIGTERM and hide an ignored
    // SIGINT. An orderly end gives 0; a process killed by the signal would give -1.
    EXPECT_EQ(listen.waitForEnd(), 0);
    // The ports are free again.
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress(u"127.0.0.1"_s), ports[0]));
}

} // namespace
} // namespace devicectlTest
