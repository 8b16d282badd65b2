// The terminal simulator seen as the tool sees it: requests through httpTool::perform to the
// simulator running in-process on 127.0.0.20:8090, exact reply members and log lines; pushes
// caught by a receiver on 127.0.0.20:18888.

#include "simulator/simulator.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "dataTool/encoders.h"
#include "dataTool/json.h"
#include "httpTool/client.h"
#include "httpTool/params.h"
#include "httpTool/server.h"
#include "simulator/options.h"
#include "simulator/pictures.h"

// Readable failure messages for texts.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace json = dataTool::json;

namespace {

// A loopback address other than 127.0.0.1. start() forces it on the simulator and the receiver
// binds to it too, so the two share the address and differ by port. It also shows up as the "ip"
// member of the expected push bodies.
const QString kAddress = u"127.0.0.20"_s;
constexpr quint16 kReceiverPort = 18888;
// Must spell out kAddress and kReceiverPort again: the tests hand this text to the simulator as
// the push target, while Receiver listens on the two constants above.
const QString kReceiver = u"http://127.0.0.20:18888"_s;

// One answered or failed request, with the text as it came and its parsed form side by side, so a
// test can compare the exact bytes or single members.
struct Reply {
    QString text;
    // Set when the exchange itself went wrong: an HTTP error status, a closed connection or a
    // timeout. A command the simulator refuses still leaves it empty and shows up as success() ==
    // false with a msg().
    std::optional<QString> failure;
    json::Value value; // the parsed text, null when it is not JSON

    // The object check has to come first: a reply that is not JSON leaves a null value, and
    // looking up a member with a default is only possible on an object.
    bool success() const { return value.is_object() && value.value("success", false); }
    QString msg() const { return json::readText(value, "msg"); }
    // at() throws when there is no "data" member, for example after a failed exchange, so tests
    // whose later steps depend on the data assert success() beforehand.
    const json::Value& data() const { return value.at("data"); }
};

// Never asserts anything itself. Failures and unparsable texts are returned in the Reply, because
// several tests expect exactly those, such as the cut-off replies of the fault modes.
Reply exchange(const httpTool::Request& request, const httpTool::Limits& limits = {})
{
    const httpTool::Outcome outcome = httpTool::perform(request, limits);
    Reply r{outcome.text, outcome.failure, json::Value()};
    if (auto v = json::parse(outcome.text))
        r.value = *v;
    return r;
}

// For the expected bodies written in the tests. Unlike json::parse, which exchange() uses and
// which returns an optional, this throws on bad text, so a typing error in an expectation cannot
// pass as a null value.
json::Value parsed(const char* text)
{
    return json::Value::parse(text);
}

// The command is written without a leading slash ("person/create"), while get() takes the full
// path with its query ("/person/find?pass=1&id=7"). Each entry of lines is one name=value field.
Reply post(const QStringList& lines, const QString& command)
{
    return exchange(httpTool::makePost(lines, command, kAddress));
}

Reply get(const QString& path)
{
    return exchange(httpTool::makeGet(path, kAddress));
}

// Builds the whole "person=" field. The name is percent-encoded before it goes into the JSON, as
// the simulator decodes it on arrival, but the ID is written as plain text. The permissions are
// valid values (1 or 2) chosen to differ, so that a mixed-up member shows in the find reply.
QString personJson(const QString& id, const QString& name)
{
    return u"person="_s + json::write(json::Value{{"id", id.toStdString()},
                                                  {"name", dataTool::percentEncodeUtf8(name).toStdString()},
                                                  {"idcardNum", ""},
                                                  {"iDNumber", ""},
                                                  {"facePermission", 2},
                                                  {"idCardPermission", 2},
                                                  {"faceAndCardPermission", 1},
                                                  {"iDPermission", 1},
                                                  {"passwordPermission", 1}});
}

// What the tool's receivers get: the simulator's pushes, answered with a text per path.
class Receiver {
public:
    // One received request. The body is null when the text was not JSON; params holds the fields
    // as the server parsed them, which lets a test check the query copy of the values separately
    // from the body.
    struct Push {
        QString path;
        QString query;
        json::Value body;
        QList<QPair<QString, QString>> params;
    };

    // The handler is called by the server while the test goes on in its own thread, so the push
    // list and the answers are touched only under the mutex. A path without a prepared answer
    // keeps the reply as the server made it.
    Receiver()
        : m_server([this](const httpTool::ServerRequest& request, httpTool::ServerReply& reply) {
              std::lock_guard lock(m_mutex);
              m_pushes.push_back(Push{request.path, request.query,
                                      json::parse(request.bodyText()).value_or(json::Value()),
                                      request.params});
              if (const auto it = m_answers.find(request.path); it != m_answers.end())
                  reply.setText(it->second);
              // Wakes next(). The push is already in the list at this point, so the waiting side
              // finds it when it checks its condition.
              m_arrived.notify_all();
          })
    {
        EXPECT_TRUE(m_server.start(kReceiverPort, kAddress));
    }

    // Call this before the simulator can push to the path: the answer is looked up when the push
    // arrives, and a later call affects only later pushes. A second call for the same path
    // replaces the first text.
    void answer(const QString& path, const QString& text)
    {
        std::lock_guard lock(m_mutex);
        m_answers[path] = text;
    }

    // The next push not yet taken; a test failure and an empty push when none comes.
    Push next()
    {
        std::unique_lock lock(m_mutex);
        // The condition is checked before waiting too, so a push that arrived before next() was
        // called is returned at once. Five seconds is the upper limit, not a delay that a passing
        // test has to sit through.
        if (!m_arrived.wait_for(lock, 5s, [this] { return m_pushes.size() > m_taken; })) {
            ADD_FAILURE() << "no push arrived";
            return Push{};
        }
        // Returned as a copy, because m_pushes may grow and move its elements as soon as the lock
        // is released. m_taken advances by one, so pushes come out in order of arrival and each is
        // handed out once.
        return m_pushes[m_taken++];
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Push> m_pushes;
    std::size_t m_taken = 0;
    std::map<QString, QString> m_answers;
    // Must stay the last member. It is built after the mutex, the condition and the lists that its
    // handler uses, and destroyed before them, so a push arriving during teardown cannot reach
    // members that are already gone.
    httpTool::HttpServer m_server;
};

// Gives each test its own simulator, started with default options in SetUp, and collects its log
// lines. Tests that need other options call restart() first.
class SimulatorTest : public ::testing::Test {
protected:
    void start(simulator::Options options = {})
    {
        // Overrides whatever address the caller's options hold, since post(), get() and the
        // requests built by hand all go to kAddress.
        options.address = kAddress;
        // Log lines may come from the simulator's own threads, hence the lock. The first 13
        // characters are cut off because the time of day changes from run to run and the tests
        // compare whole lines.
        m_sim = std::make_unique<simulator::Simulator>(options, [this](const QString& line) {
            std::lock_guard lock(m_logMutex);
            m_log << line.mid(13); // without the time of day
        });
        // A failed assertion here leaves only start(). After SetUp the framework then skips the
        // test body, but a test that called restart() carries on with its next statement.
        ASSERT_TRUE(m_sim->start());
    }

    void SetUp() override { start(); }
    // Before the log it writes to: a reply held back by a fault still logs while stopping.
    void TearDown() override { m_sim.reset(); }

    // Returns a copy taken under the lock, so the caller can go through it while the simulator
    // keeps logging.
    QStringList log()
    {
        std::lock_guard lock(m_logMutex);
        return m_log;
    }

    // With an empty log the index is -1, for which value() returns an empty string instead of
    // failing, so a comparison reports a plain mismatch.
    QString lastLogLine() { return log().value(log().size() - 1); }

    // The old simulator is destroyed before the new one is made, because both listen on the same
    // address and port. m_log is not emptied: lines of the earlier simulator stay in front of the
    // new ones.
    void restart(const simulator::Options& options)
    {
        m_sim.reset();
        start(options);
    }

    // Declared before the mutex and the log, so member destruction alone would remove those two
    // first while the simulator might still write to them. The reset() in TearDown is what keeps
    // the order right.
    std::unique_ptr<simulator::Simulator> m_sim;
    std::mutex m_logMutex;
    QStringList m_log;
};

// ---------------------------------------------------------------- password

TEST_F(SimulatorTest, EveryCommandThatCarriesAPasswordRefusesAWrongOne)
{
    struct Case {
        const char* method;
        QString target; // GET: path with query; POST/PUT: command
        QStringList lines;
    };
    // The wrong values differ in kind: another digit, an empty text, "11" which begins with the
    // right password, " 1" with a leading space, and for setDeviceHeartBeat no pass field at all.
    // setPassWord is checked on oldPass. An exact comparison is the only rule that refuses them
    // all.
    const Case cases[] = {
        {"GET", u"/device/information?pass=2"_s, {}},
        {"GET", u"/getSDKVersion?pass=2"_s, {}},
        {"GET", u"/device/config?pass="_s, {}},
        {"GET", u"/person/find?pass=2&id=-1"_s, {}},
        {"GET", u"/newFindRecords?pass=2&personId=10086&model=-1"_s, {}},
        {"GET", u"/device/callback?pass=2"_s, {}},
        {"POST", u"setConfig"_s, {u"pass=2"_s, u"config={}"_s}},
        {"POST", u"person/delete"_s, {u"pass=2"_s, u"id=-1"_s}},
        {"POST", u"person/create"_s, {u"pass=11"_s, personJson(u"7"_s, u"x"_s)}},
        {"POST", u"setDeviceHeartBeat"_s, {u"url=http://127.0.0.20:18888/HeartBeat"_s, u"interval=60"_s}},
        {"PUT", u"device/screenSaverTime"_s, {u"pass= 1"_s, u"time=50"_s}},
        {"POST", u"setPassWord"_s, {u"oldPass=2"_s, u"newPass=3"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        // Comparing with a string_view compares the characters; two const char* would compare
        // addresses. Anything that is neither GET nor PUT is sent as POST.
        const Reply r = c.method == std::string_view("GET") ? get(c.target)
                        : c.method == std::string_view("PUT")
                            ? exchange(httpTool::makePut(c.lines, c.target, kAddress))
                            : post(c.lines, c.target);
        // A wrong password is an ordinary reply whose JSON says no, not an HTTP error, so the
        // failure text must be empty.
        EXPECT_FALSE(r.failure);
        EXPECT_FALSE(r.success());
        EXPECT_EQ(r.msg(), u"wrong password"_s);
    }
    // Nothing was changed by the refused commands.
    EXPECT_EQ(get(u"/person/find?pass=1&id=7"_s).text,
              uR"({"msg":"no person with ID 7","success":false,"data":""})"_s);
    // Shows that the refused setPassWord above left the password at 1.
    EXPECT_TRUE(get(u"/device/information?pass=1"_s).success());
}

TEST_F(SimulatorTest, TheProbeNeedsNoPasswordAndAPasswordChangeTakesEffect)
{
    // The request carries a bare "123" with no pass field and still gets the device key.
    const Reply probe = post({u"123"_s}, u"getDeviceKey"_s);
    EXPECT_EQ(probe.text, uR"({"msg":"ok","success":true,"data":"SIM8090000001"})"_s);

    // The old password is right here, so the refusal can only come from the empty new one. The
    // next call uses the same old password, which shows that the refused attempt changed nothing.
    EXPECT_EQ(post({u"oldPass=1"_s, u"newPass="_s}, u"setPassWord"_s).msg(), u"the new password is empty"_s);
    const Reply change = post({u"oldPass=1"_s, u"newPass=abc"_s}, u"setPassWord"_s);
    EXPECT_TRUE(change.success()) << change.text.toStdString();
    EXPECT_EQ(get(u"/device/information?pass=1"_s).msg(), u"wrong password"_s);
    EXPECT_TRUE(get(u"/device/information?pass=abc"_s).success());
    EXPECT_EQ(post({u"oldPass=1"_s, u"newPass=x"_s}, u"setPassWord"_s).msg(), u"wrong password"_s);
}

// The banner and the request log never show a password: the output is often kept or shared.
TEST_F(SimulatorTest, ThePasswordIsNeverLogged)
{
    simulator::Options options;
    options.password = u"Sim-Secret-7"_s;
    restart(options);
    EXPECT_TRUE(get(u"/device/information?pass=Sim-Secret-7"_s).success());
    EXPECT_TRUE(post({u"oldPass=Sim-Secret-7"_s, u"newPass=Next-Secret-8"_s}, u"setPassWord"_s).success());
    const QStringList lines = log();
    // Stops the test before lines[0] is read from a log that is too short.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains(u"password \"•••\""_s)) << lines[0].toStdString();
    EXPECT_EQ(lines.filter(u"<- GET /device/information?pass=••• -> success"_s).size(), 1)
        << lines.join(u'\n').toStdString();
    // Goes over the complete log, so it covers the banner, the query of the GET and both fields of
    // the password change, the new password included.
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(u"Sim-Secret-7"_s)) << line.toStdString();
        EXPECT_FALSE(line.contains(u"Next-Secret-8"_s)) << line.toStdString();
    }
}

// ---------------------------------------------------------------- persons and names

TEST_F(SimulatorTest, PercentEncodedNamesAreStoredAsTheirText)
{
    // Each name tests a different step: multi-byte characters, a space, a percent sign that a
    // second decoding would damage, and a quote and backslash that JSON has to escape as well.
    const QString names[] = {u"张三"_s, u"Ab c"_s, u"100%"_s, u"O\"Neil\\"_s, u"李四-Ⅱ"_s};
    int id = 1;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString personId = QString::number(id++);
        const Reply created = post({u"pass=1"_s, personJson(personId, name)}, u"person/create"_s);
        ASSERT_TRUE(created.success()) << created.text.toStdString();
        const Reply found = get(u"/person/find?pass=1&id="_s + personId);
        ASSERT_TRUE(found.success());
        EXPECT_EQ(json::readText(found.data().at(0), "name"), name);
    }

    // The company name of the configuration record is encoded the same way.
    const QString config =
        u"config="_s + json::write(json::Value{
                           {"companyName", dataTool::percentEncodeUtf8(u"测试公司 A&B"_s).toStdString()}});
    ASSERT_TRUE(post({u"pass=1"_s, config}, u"setConfig"_s).success());
    const Reply read = get(u"/device/config?pass=1"_s);
    EXPECT_EQ(json::readText(read.data(), "companyName"), u"测试公司 A&B"_s);
    EXPECT_EQ(json::readInt(read.data(), "identifyScores"), 80); // the members not sent stay
}

TEST_F(SimulatorTest, PersonsAreCreatedUpdatedFoundAndDeleted)
{
    // An empty expected text means that only success is checked, for steps whose reply is not
    // fixed here.
    struct Step {
        const char* what;
        QStringList lines;
        QString command;  // "" for a find of `lines[0]`
        QString expected; // the whole reply
    };
    const QString update = u"person="_s + json::write(json::Value{{"id", "10086"},
                                                                  {"name", "%E7%8E%8B%E4%BA%94"},
                                                                  {"idcardNum", "123"},
                                                                  {"passwordPermission", 2}});
    // The steps build on each other and must stay in this order. The first creates 10086, which
    // the second needs to be refused as a duplicate. The update sets the name and card number 123,
    // and the card step then replaces 123 with 3000000001, which is what the find below has to
    // return.
    const Step steps[] = {
        {"create", {u"pass=1"_s, personJson(u"10086"_s, u"张三"_s)}, u"person/create"_s, {}},
        {"create twice",
         {u"pass=1"_s, personJson(u"10086"_s, u"张三"_s)},
         u"person/create"_s,
         uR"({"msg":"person 10086 already exists","success":false,"data":""})"_s},
        {"bad permission",
         {u"pass=1"_s, u"person={\"id\":\"9\",\"facePermission\":0}"_s},
         u"person/create"_s,
         uR"({"msg":"facePermission must be 1 or 2","success":false,"data":""})"_s},
        {"not JSON",
         {u"pass=1"_s, u"person=10086"_s},
         u"person/create"_s,
         uR"({"msg":"person must be a JSON object","success":false,"data":""})"_s},
        {"update", {u"pass=1"_s, update}, u"person/update"_s, {}},
        {"card",
         {u"pass=1"_s, u"personId=10086"_s},
         u"face/icCardRegist"_s,
         uR"({"msg":"card 3000000001 registered to person 10086","success":true,"data":{"personId":"10086","idcardNum":"3000000001"}})"_s},
        {"update unknown",
         {u"pass=1"_s, personJson(u"1"_s, u"x"_s)},
         u"person/update"_s,
         uR"({"msg":"no person with ID 1","success":false,"data":""})"_s},
        {"delete unknown",
         {u"pass=1"_s, u"id=1"_s},
         u"person/delete"_s,
         uR"({"msg":"no person with ID 1","success":false,"data":""})"_s},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const Reply r = post(s.lines, s.command);
        if (s.expected.isEmpty())
            EXPECT_TRUE(r.success()) << r.text.toStdString();
        else
            EXPECT_EQ(r.text, s.expected);
    }

    const Reply found = get(u"/person/find?pass=1&id=10086"_s);
    ASSERT_TRUE(found.success());
    json::Value person = found.data().at(0);
    // Depends on the clock, so it is taken out before the whole record is compared.
    person.erase("createTime");
    EXPECT_EQ(person,
              parsed(R"({"idCardPermission":2,"faceAndCardPermission":1,"iDNumber":"","facePermission":2,
                                 "passwordPermission":2,"id":"10086","faceCount":0,"iDPermission":1,"name":"王五",
                                 "idcardNum":"3000000001"})"));

    // The callback receiver's lookup percent-encodes the ID.
    ASSERT_TRUE(post({u"pass=1"_s, personJson(u"a b/张"_s, u"x"_s)}, u"person/create"_s).success());
    // The encoded slash must reach the simulator as part of the ID: a%20b%2F%E5%BC%A0 decodes to
    // "a b/张", the ID created just above in plain text.
    EXPECT_TRUE(get(u"/person/find?pass=1&id=a%20b%2F%E5%BC%A0"_s).success());

    // After this, only "a b/张" is left, since the person with the bad permission was never stored.
    // That is why deleting with -1, which stands for everyone, reports 1, and why the last find
    // succeeds with an empty list.
    EXPECT_EQ(post({u"pass=1"_s, u"id=10086"_s}, u"person/delete"_s).msg(), u"person 10086 deleted"_s);
    EXPECT_EQ(post({u"pass=1"_s, u"id=-1"_s}, u"person/delete"_s).msg(), u"1 persons deleted"_s);
    EXPECT_EQ(get(u"/person/find?pass=1&id=-1"_s).text, uR"({"msg":"0 persons","success":true,"data":[]})"_s);
}

TEST_F(SimulatorTest, FaceUploadsMustBeJpegPicturesOfAKnownPerson)
{
    ASSERT_TRUE(post({u"pass=1"_s, personJson(u"10086"_s, u"张三"_s)}, u"person/create"_s).success());
    QTemporaryDir dir;
    // The encoder takes a file name, so the bytes go through a file in the temporary directory,
    // overwritten on each call. It is closed before encoding so that all bytes are on disk.
    const auto formBase64 = [&](const QByteArray& bytes) {
        QFile file(dir.filePath(u"picture"_s));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        return dataTool::fileToFormBase64(file.fileName());
    };
    // A perfectly valid picture in the wrong format: the refusal has to come from looking at the
    // bytes, not from failing to decode the Base64.
    QImage png(8, 8, QImage::Format_RGB32);
    png.fill(Qt::red);
    QByteArray pngBytes;
    QBuffer buffer(&pngBytes);
    buffer.open(QIODevice::WriteOnly);
    png.save(&buffer, "PNG");

    // A JPEG of more than 57 bytes: its form-escaped Base64 has line breaks, %2B, %2F, %3D.
    const QByteArray jpeg = simulator::makeFacePicture(u"10086"_s);
    const QString upload = formBase64(jpeg);
    // Makes sure the picture is long enough to be wrapped. Without a line break in the text, the
    // comparison of the stored bytes below would no longer cover that part of the decoding.
    ASSERT_TRUE(upload.contains(u"%0D%0A"_s));
    struct Case {
        QString personId;
        QString base64;
        QString faceId;
        QString msg;
    };
    // Only f1 may be stored. Each of the others has a single thing wrong: the format, the missing
    // picture, or the person.
    const Case cases[] = {
        {u"10086"_s, upload, u"f1"_s, u"face f1 registered to person 10086"_s},
        {u"10086"_s, formBase64(pngBytes), u"f2"_s, u"base64 is not a JPEG picture"_s},
        {u"10086"_s, QString(), u"f3"_s, u"no picture in base64"_s},
        {u"10087"_s, upload, u"f4"_s, u"no person with ID 10087"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faceId.toStdString());
        const Reply r = post({u"pass=1"_s, u"personId="_s + c.personId, u"isEasyWay=false"_s,
                              u"base64="_s + c.base64, u"faceId="_s + c.faceId},
                             u"face"_s);
        EXPECT_EQ(r.msg(), c.msg);
    }
    // Reads the device's data directly, inside with(). value() returns an empty element when the
    // person or face is missing, so that case ends as a failed comparison. Equal bytes prove that
    // the escaping and line breaks were undone without loss.
    const QByteArray stored = m_sim->device().with(
        [](simulator::Data& d) { return d.persons.value(u"10086"_s).faces.value(0).jpeg; });
    EXPECT_EQ(stored, jpeg);

    // Adds a second face by taking a picture. With f1 from the upload, that makes the 2 faces
    // reported as deleted; a refused upload that had been stored would raise the number.
    EXPECT_EQ(post({u"pass=1"_s, u"personId=10086"_s}, u"face/takeImg"_s).success(), true);
    EXPECT_EQ(post({u"pass=1"_s, u"personId=10086"_s}, u"face/deletePerson"_s).msg(),
              u"2 faces of person 10086 deleted"_s);
}

// ---------------------------------------------------------------- records

TEST_F(SimulatorTest, RecordsAreFoundByPersonModelAndTimeSpan)
{
    // The sample records: 10086 at 2021-03-05 09:15:02 (face) and 18:02:41 (card),
    // STRANGERBABY at 2021-03-06 08:47:10, 10086 at 2022-05-31 12:00:00 (face).
    struct Case {
        QString query;
        QStringList expected; // personId and local time of each record found, or the msg
    };
    const QString span = u"&startTime=2019-01-01%2000:00:00&endTime=2022-06-01%2023:59:59"_s;
    // The bounds are tested to the second. A start of 09:15:02 still includes the record of that
    // second, and an end of 08:47:09 leaves out the one at 08:47:10. Narrowing to 09:15:03 and
    // 18:02:40 drops both records of that day. An unknown person gives an empty list, not an
    // error, whereas a month 13 or a model of x is refused.
    const Case cases[] = {
        {u"personId=10086&model=-1"_s + span,
         {u"10086 2021-03-05 09:15:02"_s, u"10086 2021-03-05 18:02:41"_s, u"10086 2022-05-31 12:00:00"_s}},
        {u"personId=10086&model=3"_s + span, {u"10086 2021-03-05 18:02:41"_s}},
        {u"personId=-1&model=0"_s + span,
         {u"10086 2021-03-05 09:15:02"_s, u"STRANGERBABY 2021-03-06 08:47:10"_s,
          u"10086 2022-05-31 12:00:00"_s}},
        {u"personId=STRANGERBABY&model=-1"_s + span, {u"STRANGERBABY 2021-03-06 08:47:10"_s}},
        {u"personId=&model=-1&startTime=2021-03-05%2009:15:02&endTime=2021-03-06%2008:47:09"_s,
         {u"10086 2021-03-05 09:15:02"_s, u"10086 2021-03-05 18:02:41"_s}},
        {u"personId=10086&model=-1&startTime=2021-03-05%2009:15:03&endTime=2021-03-05%2018:02:40"_s, {}},
        {u"personId=10087&model=-1"_s + span, {}},
        {u"personId=10086&model=-1&startTime=2021-13-01%2000:00:00&endTime=2022-06-01%2023:59:59"_s,
         {u"msg: startTime must read yyyy-MM-dd HH:mm:ss: 2021-13-01 00:00:00"_s}},
        {u"personId=10086&model=x"_s + span, {u"msg: model must be a whole number (-1 for every type)"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const Reply r = get(u"/newFindRecords?pass=1&"_s + c.query);
        QStringList found;
        // A refusal is turned into a list entry starting with "msg: ", so that found records and
        // error texts can be compared through the same expected list.
        if (!r.success()) {
            found << u"msg: "_s + r.msg();
        } else {
            for (const json::Value& record : r.data().at("records")) {
                found << json::readText(record, "personId") + u' ' +
                             QDateTime::fromMSecsSinceEpoch(json::readInt(record, "time"))
                                 .toString(u"yyyy-MM-dd HH:mm:ss"_s);
            }
        }
        EXPECT_EQ(found, c.expected);
    }
}

// ---------------------------------------------------------------- paths and methods

TEST_F(SimulatorTest, UnknownPathsGet404AndWrongMethods405)
{
    struct Case {
        httpTool::Request request;
        QString failure;
    };
    // /Device/Config differs from a known path only in case and gets 404, so paths are matched
    // exactly. The last two use known paths with the wrong method and get 405.
    const Case cases[] = {
        {httpTool::makePost({u"pass=1"_s}, u"device/nothing"_s, kAddress),
         u"接口未实现\nHTTP/1.1 404 Not Found"_s},
        {httpTool::makeGet(u"/Device/Config?pass=1"_s, kAddress), u"接口未实现\nHTTP/1.1 404 Not Found"_s},
        {httpTool::makeGet(u"/setConfig?pass=1"_s, kAddress),
         u"接口未实现\nHTTP/1.1 405 Method Not Allowed"_s},
        {httpTool::makePost({u"pass=1"_s, u"time=5"_s}, u"device/screenSaverTime"_s, kAddress),
         u"接口未实现\nHTTP/1.1 405 Method Not Allowed"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.target.toStdString());
        EXPECT_EQ(exchange(c.request).failure.value_or(QString()), c.failure);
    }
    // Belongs to the last case of the table, so a case added at the end changes the line expected
    // here.
    EXPECT_EQ(lastLogLine(),
              u"<- POST /device/screenSaverTime -> 405 POST not allowed on /device/screenSaverTime"_s);
}

TEST_F(SimulatorTest, TheScreenSaverTimeIsAPut)
{
    struct Case {
        QString line;
        QString msg;
    };
    // The accepted value comes first, followed by two bad ones, so the 50 read back after the loop
    // also shows that a refused value does not overwrite the stored one.
    const Case cases[] = {
        {u"time=50"_s, u"screen saver after 50 s"_s},
        {u"time="_s, u"time must be a whole number of seconds from 0 to 86400"_s},
        {u"time=abc"_s, u"time must be a whole number of seconds from 0 to 86400"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const Reply r =
            exchange(httpTool::makePut({u"pass=1"_s, c.line}, u"device/screenSaverTime"_s, kAddress));
        // Bad values are refused inside a normal reply. The message reads the failure only when
        // the assertion fails, which is when it holds a text.
        ASSERT_FALSE(r.failure) << r.failure->toStdString();
        EXPECT_EQ(r.msg(), c.msg);
    }
    EXPECT_EQ(json::readInt(get(u"/device/information?pass=1"_s).data(), "screenSaverTime"), 50);
    // The password stays out of the log, as the tool keeps it out of its own.
    EXPECT_EQ(lastLogLine(), u"<- GET /device/information?pass=••• -> success: ok"_s);
}

// ---------------------------------------------------------------- records as strings

TEST_F(SimulatorTest, RecordsReadBackAsObjectsOrAsStrings)
{
    const QString model =
        u"config="_s + json::write(json::Value{{"regInterval", "1500"}, {"recModeQREnable", 2}});
    ASSERT_TRUE(post({u"pass=1"_s, model}, u"device/setIdentifyModel"_s).success());
    json::Value expected = simulator::defaultIdentifyModel();
    // Sent as a string and expected back as a string: the value is kept in the type it came in,
    // while recModeQREnable is a number both ways. All other members must still have their
    // defaults.
    expected["regInterval"] = "1500";
    expected["recModeQREnable"] = 2;
    EXPECT_EQ(get(u"/device/getIdentifyModel?pass=1"_s).data(), expected);
    // The recognition model and the configuration are separate records, so setting one must leave
    // the other at its defaults.
    EXPECT_EQ(get(u"/device/config?pass=1"_s).data(), simulator::defaultConfig());

    simulator::Options options;
    options.dataAsString = true;
    restart(options);
    const QString paths[] = {u"/device/config?pass=1"_s, u"/device/getIdentifyModel?pass=1"_s,
                             u"/device/callback?pass=1"_s};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        const Reply r = get(path);
        // In this mode "data" is a JSON string that itself contains JSON, so it is parsed a second
        // time to reach the record.
        ASSERT_TRUE(r.data().is_string());
        const auto record = json::parse(json::asText(r.data()));
        EXPECT_TRUE(record && record->is_object());
    }
    EXPECT_EQ(*json::parse(json::asText(get(u"/device/config?pass=1"_s).data())), simulator::defaultConfig());
}

// ---------------------------------------------------------------- pushes

TEST_F(SimulatorTest, CallbackSettingsAreReportedAndCheckedWithTheirSwitches)
{
    struct Step {
        QStringList lines;
        QString command;
        QString msg;
    };
    // The two heartbeat steps and the first setIdentifyCallBack are refused, so the settings read
    // afterwards still show an empty heartbeat address and interval 60, and base64Enable 1 from
    // the accepted step. An address outside loopback is stored all the same, with a note in the
    // reply.
    const Step steps[] = {
        {{u"pass=1"_s, u"url=http://127.0.0.1:8888/HeartBeat"_s, u"interval=0"_s},
         u"setDeviceHeartBeat"_s,
         u"interval must be a whole number of seconds from 1 to 3600"_s},
        {{u"pass=1"_s, u"url=ftp://127.0.0.1/x"_s, u"interval=5"_s},
         u"setDeviceHeartBeat"_s,
         u"url must be an http:// address: ftp://127.0.0.1/x"_s},
        {{u"pass=1"_s, u"callbackUrl=http://127.0.0.1:8888/IdentifyCallBack"_s, u"base64Enable=3"_s},
         u"setIdentifyCallBack"_s,
         u"base64Enable must be 1 (off) or 2 (on)"_s},
        {{u"pass=1"_s, u"callbackUrl=http://127.0.0.1:8888/IdentifyCallBack"_s, u"base64Enable=1"_s},
         u"setIdentifyCallBack"_s,
         u"recognition records to http://127.0.0.1:8888/IdentifyCallBack, photo off"_s},
        {{u"pass=1"_s, u"url=http://192.168.1.5:8888/ImgRegCallBack"_s, u"base64Enable=2"_s},
         u"setImgRegCallBack"_s,
         u"registration photos to http://192.168.1.5:8888/ImgRegCallBack, photo on (the simulator pushes "
         u"only to "
         u"loopback addresses)"_s},
        {{u"pass=1"_s, u"url=http://127.0.0.1:8888/eventCallBack"_s},
         u"device/eventCallBack"_s,
         u"events to http://127.0.0.1:8888/eventCallBack"_s},
        {{u"pass=1"_s, u"url=http://127.0.0.1:8888/QRCodeCallback"_s},
         u"device/setQRCodeCallback"_s,
         u"QR codes to http://127.0.0.1:8888/QRCodeCallback"_s},
        {{u"pass=1"_s, u"url=http://127.0.0.1:9999/setTaskInterfaceAddress"_s},
         u"setTaskInterfaceAddress"_s,
         u"task requests to http://127.0.0.1:9999/setTaskInterfaceAddress"_s},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command.toStdString());
        EXPECT_EQ(post(s.lines, s.command).msg(), s.msg);
    }
    EXPECT_EQ(get(u"/device/callback?pass=1"_s).data(), parsed(R"({
        "heartBeatCallback":"", "heartBeatInterval":60,
        "identifyCallback":"http://127.0.0.1:8888/IdentifyCallBack", "identifyBase64Enable":1,
        "imgRegCallback":"http://192.168.1.5:8888/ImgRegCallBack", "imgRegBase64Enable":2,
        "eventCallback":"http://127.0.0.1:8888/eventCallBack", "QRCodeCallback":"http://127.0.0.1:8888/QRCodeCallback",
        "taskInterfaceAddress":"http://127.0.0.1:9999/setTaskInterfaceAddress", "taskProcessingResultsAddress":""})"));
}

TEST_F(SimulatorTest, PushesCarryTheirValuesInTheBodyAndTheQuery)
{
    simulator::Options withoutSamples;
    // Without the sample records, the record query further down can count exactly one entry, the
    // recognition made here.
    withoutSamples.sampleRecords = false;
    restart(withoutSamples);
    Receiver receiver;
    receiver.answer(u"/IdentifyCallBack"_s, uR"({"success":true,"result":1})"_s);
    // The person and the card have to exist before "identify" runs, because the expected body
    // names person 10086 with card 3000000001.
    ASSERT_TRUE(post({u"pass=1"_s, personJson(u"10086"_s, u"张三"_s)}, u"person/create"_s).success());
    ASSERT_TRUE(post({u"pass=1"_s, u"personId=10086"_s}, u"face/icCardRegist"_s).success());
    ASSERT_TRUE(
        post({u"pass=1"_s, u"callbackUrl="_s + kReceiver + u"/IdentifyCallBack?x=1"_s, u"base64Enable=2"_s},
             u"setIdentifyCallBack"_s)
            .success());
    ASSERT_TRUE(post({u"pass=1"_s, u"url="_s + kReceiver + u"/eventCallBack"_s}, u"device/eventCallBack"_s)
                    .success());
    ASSERT_TRUE(
        post({u"pass=1"_s, u"url="_s + kReceiver + u"/QRCodeCallback"_s}, u"device/setQRCodeCallback"_s)
            .success());
    ASSERT_TRUE(post({u"pass=1"_s, u"url="_s + kReceiver + u"/ImgRegCallBack"_s, u"base64Enable=1"_s},
                     u"setImgRegCallBack"_s)
                    .success());
    // Taken before the push is triggered, so it is a lower bound for the time the push carries.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();

    ASSERT_EQ(m_sim->run(u"identify"_s), simulator::Simulator::Outcome::Done);
    Receiver::Push p = receiver.next();
    EXPECT_EQ(p.path, u"/IdentifyCallBack"_s);
    // A copy, because members are erased from it while p.body is still needed below to compare its
    // time with the one in the query.
    json::Value body = p.body;
    const QByteArray photo = QByteArray::fromBase64(json::readText(body, "base64").toLatin1());
    EXPECT_TRUE(simulator::isJpeg(photo));
    EXPECT_GE(json::readInt(body, "time"), before);
    body.erase("base64");
    body.erase("time");
    body.erase("path");
    EXPECT_EQ(body, parsed(R"({"model":0,"deviceKey":"SIM8090000001","aliveType":1,"personId":"10086",
                               "identifyType":1,"idcardNum":"3000000001","ip":"127.0.0.20"})"));
    // The query keeps the address's own fields first and leaves the photo out.
    EXPECT_TRUE(p.query.startsWith(u"x=1&"_s)) << p.query.toStdString();
    EXPECT_FALSE(p.query.contains(u"base64"_s));
    // Wraps the received fields in a request object only to use its param() lookup, the way a
    // receiver would read them.
    const httpTool::ServerRequest asParams{u"POST"_s, p.path, p.query, p.params, {}, {}};
    EXPECT_EQ(asParams.param(u"personId"_s), u"10086"_s);
    EXPECT_EQ(asParams.param(u"ip"_s), u"127.0.0.20"_s);
    EXPECT_EQ(asParams.param(u"time"_s), QString::number(json::readInt(p.body, "time")));
    // The recognition is a record of the record query.
    EXPECT_EQ(get(u"/newFindRecords?pass=1&personId=10086&model=0"_s).data().at("total"), 1);

    struct Case {
        QString command;
        QString path;
        const char* expected; // the body without time; nullptr: not checked
    };
    // The words after the command mean different things. In "event 2 3" the second number is the
    // signal source, in "event 5 10086" it is a person, and "qrcode" keeps everything after it,
    // spaces included.
    const Case cases[] = {
        {u"identify stranger"_s, u"/IdentifyCallBack"_s, nullptr},
        {u"event 2 3"_s, u"/eventCallBack"_s,
         R"({"deviceKey":"SIM8090000001","event":{"eventType":2,"signalSource":3},"ip":"127.0.0.20"})"},
        {u"event 5 10086"_s, u"/eventCallBack"_s,
         R"({"deviceKey":"SIM8090000001","ip":"127.0.0.20",
             "event":{"personId":"10086","result":1,"eventType":5,"idcardNum":"3000000001"}})"},
        {u"qrcode hello world"_s, u"/QRCodeCallback"_s,
         R"({"deviceKey":"SIM8090000001","QRdata":"hello world","ip":"127.0.0.20"})"},
        {u"imgreg 10086"_s, u"/ImgRegCallBack"_s, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        EXPECT_EQ(m_sim->run(c.command), simulator::Simulator::Outcome::Done);
        // One push is taken per command. A command that sent two would shift the following ones
        // and fail on the path of the next case.
        p = receiver.next();
        EXPECT_EQ(p.path, c.path);
        p.body.erase("time");
        if (c.expected) {
            EXPECT_EQ(p.body, parsed(c.expected));
        }
    }
}

TEST_F(SimulatorTest, HeartbeatsStartWhenTheAddressIsSetAndTasksMakeARoundTrip)
{
    Receiver receiver;
    // The answer must be in place before "task" runs, as the simulator reads its task from the
    // reply to its request. The empty id makes it generate one.
    receiver.answer(
        u"/setTaskInterfaceAddress"_s,
        uR"({"taskNo":"TASK-001","interfaceName":"person/create","result":true,"person":{"name":"赵六","idcardNum":"440101199001011234","id":""}})"_s);
    // The first heartbeat is sent as soon as the address is set. With the longest permitted
    // interval the second is an hour away, so it cannot slip in between the task pushes taken
    // below.
    const Reply set = post({u"pass=1"_s, u"url="_s + kReceiver + u"/HeartBeat"_s, u"interval=3600"_s},
                           u"setDeviceHeartBeat"_s);
    ASSERT_TRUE(set.success());
    Receiver::Push heartbeat = receiver.next();
    EXPECT_EQ(heartbeat.path, u"/HeartBeat"_s);
    heartbeat.body.erase("time");
    EXPECT_EQ(heartbeat.body, parsed(R"({"deviceKey":"SIM8090000001","faceCount":0,"personCount":0,
                                         "version":"SIM-1.0","ip":"127.0.0.20"})"));

    ASSERT_TRUE(post({u"pass=1"_s, u"url="_s + kReceiver + u"/setTaskInterfaceAddress"_s},
                     u"setTaskInterfaceAddress"_s)
                    .success());
    ASSERT_TRUE(post({u"pass=1"_s, u"url="_s + kReceiver + u"/setTaskProcessingResultsAddress"_s},
                     u"setTaskProcessingResultsAddress"_s)
                    .success());
    // One command leads to two pushes: the request that fetches the task, then the result once it
    // has been carried out.
    ASSERT_EQ(m_sim->run(u"task"_s), simulator::Simulator::Outcome::Done);
    EXPECT_EQ(receiver.next().path, u"/setTaskInterfaceAddress"_s);
    Receiver::Push result = receiver.next();
    EXPECT_EQ(result.path, u"/setTaskProcessingResultsAddress"_s);
    const QString personId = json::readText(result.body, "personId");
    // The ID differs on every run, so only its length is checked. It is then taken out of the body
    // and used to build the expected msg.
    EXPECT_EQ(personId.size(), 32);
    result.body.erase("time");
    result.body.erase("personId");
    json::Value expected = parsed(R"({"deviceKey":"SIM8090000001","interfaceName":"person/create",
                                      "taskNo":"TASK-001","result":true,"ip":"127.0.0.20"})");
    expected["msg"] = (u"person "_s + personId + u" created"_s).toStdString();
    EXPECT_EQ(result.body, expected);
    // Confirms that the reported result is real: the person can be found under the generated ID
    // with the name from the task.
    const Reply found = get(u"/person/find?pass=1&id="_s + personId);
    EXPECT_EQ(json::readText(found.data().at(0), "name"), u"赵六"_s);
}

TEST_F(SimulatorTest, PushesGoOnlyToLoopbackAddresses)
{
    ASSERT_TRUE(
        post({u"pass=1"_s, u"url=http://10.1.2.3:8888/QRCodeCallback"_s}, u"device/setQRCodeCallback"_s)
            .success());
    // Setting the address succeeded; the refusal comes only when something is to be sent. The
    // second case, with no address at all, fails with a log line of its own.
    EXPECT_EQ(m_sim->run(u"qrcode x"_s), simulator::Simulator::Outcome::Failed);
    EXPECT_EQ(
        lastLogLine(),
        u"-> qrcode http://10.1.2.3:8888/QRCodeCallback: not sent: not a loopback address (see --allow-remote-push)"_s);
    EXPECT_EQ(m_sim->run(u"heartbeat"_s), simulator::Simulator::Outcome::Failed);
    EXPECT_EQ(lastLogLine(), u"-> heartbeat not sent: no address set"_s);
}

// ---------------------------------------------------------------- faults

TEST_F(SimulatorTest, FaultModesBreakTheRepliesAsAsked)
{
    const QString whole = uR"({"msg":"ok","success":true,"data":"SIM8090000001"})"_s;
    struct Case {
        QString command;
        QString text;
        QString failure;
        QString logged; // the faults noted on the request's log line
    };
    // Faults add up until "fault off". That is why "drop body" after "malformed" logs both: the 50
    // characters are first cut to 25, then to 12, the same as 50 / 4 in whole numbers. A cut body
    // alone is not reported as a failure, unlike a missing head.
    const Case cases[] = {
        {u"fault status 500"_s, QString(), u"接口未实现\nHTTP/1.1 500 Internal Server Error"_s,
         u" [fault: status 500]"_s},
        {u"fault off"_s, whole, QString(), QString()},
        {u"fault malformed"_s, whole.left(whole.size() / 2), QString(), u" [fault: malformed JSON]"_s},
        // Half of the malformed half.
        {u"fault drop body"_s, whole.left(whole.size() / 4), QString(),
         u" [fault: drop body, malformed JSON]"_s},
        {u"fault off"_s, whole, QString(), QString()},
        {u"fault drop head"_s, QString(),
         u"Connection closed before the reply headers arrived\n连接失败,请确认设备是否在同一网络内"_s,
         u" [fault: drop head]"_s},
        {u"fault off"_s, whole, QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        ASSERT_EQ(m_sim->run(c.command), simulator::Simulator::Outcome::Done);
        const Reply r = post({u"123"_s}, u"getDeviceKey"_s);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.failure.value_or(QString()), c.failure);
        // The log shows the command's own result, which is success even when the fault spoils the
        // reply, followed by the faults applied.
        EXPECT_EQ(lastLogLine(), u"<- POST /getDeviceKey -> success: ok"_s + c.logged);
    }

    // A fault that starts in the middle of a run: two good replies first, then the fault.
    ASSERT_EQ(m_sim->run(u"fault after 2 status 500"_s), simulator::Simulator::Outcome::Done);
    // The refused command must leave the waiting fault as it is: the loop below still sees exactly
    // two good replies before the errors.
    EXPECT_EQ(m_sim->run(u"fault after x status 500"_s), simulator::Simulator::Outcome::Failed);
    for (const bool good : {true, true, false, false}) {
        const Reply r = post({u"123"_s}, u"getDeviceKey"_s);
        EXPECT_EQ(r.text, good ? whole : QString());
        EXPECT_EQ(r.failure.has_value(), !good);
    }
    ASSERT_EQ(m_sim->run(u"fault off"_s), simulator::Simulator::Outcome::Done);

    // A reply held back past the reader's limit.
    ASSERT_EQ(m_sim->run(u"fault slow 1500"_s), simulator::Simulator::Outcome::Done);
    // The reply comes after 1500 ms, so of the two limits the 300 ms one runs out, which is the
    // limit for reading. The reply is still held back when the test ends, the case TearDown is
    // prepared for.
    const Reply late = exchange(httpTool::makePost({u"123"_s}, u"getDeviceKey"_s, kAddress), {2000ms, 300ms});
    EXPECT_EQ(late.failure.value_or(QString()), u"Read timed out\n连接失败,请确认设备是否在同一网络内"_s);
}

// ---------------------------------------------------------------- options

TEST(SimulatorOptions, CommandLineRules)
{
    struct Case {
        QStringList args;
        QString error; // "" when accepted
    };
    // Each refused line has one mistake, and the message repeats the option with its value.
    // "--slow" is the last argument, so its value is missing; "photo" is not among the names that
    // --set accepts.
    const Case cases[] = {
        {{u"--address"_s, u"127.0.0.9"_s, u"--password"_s, u"abc"_s, u"--data-as-string"_s}, {}},
        {{u"--address"_s, u"192.168.1.10"_s}, u"--address 192.168.1.10: not a loopback address"_s},
        {{u"--set"_s, u"identify=http://127.0.0.1:8888/IdentifyCallBack"_s}, {}},
        {{u"--set"_s, u"photo=http://127.0.0.1:8888/x"_s},
         u"--set photo=http://127.0.0.1:8888/x: expected NAME=URL with NAME one of heartbeat, identify, "
         u"imgreg, event, "
         u"qrcode, task, taskresult"_s},
        {{u"--status"_s, u"5000"_s}, u"--status 5000: expected an HTTP status"_s},
        {{u"--drop"_s, u"middle"_s}, u"--drop middle: expected head or body"_s},
        {{u"--interval"_s, u"0"_s}, u"--interval 0: expected 1 to 3600"_s},
        {{u"--slow"_s}, u"--slow: a value is missing (see --help)"_s},
        {{u"--status"_s, u"500"_s, u"--fault-after"_s, u"20"_s}, {}},
        {{u"--fault-after"_s, u"-1"_s}, u"--fault-after -1: expected a number of requests"_s},
        {{u"--fast"_s}, u"--fast: unknown option (see --help)"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const auto parsed = simulator::parseOptions(c.args);
        EXPECT_EQ(parsed.message, c.error);
        // Options are returned exactly when there is no message, so a caller can tell from either
        // one whether the command line was accepted.
        EXPECT_EQ(parsed.options.has_value(), c.error.isEmpty());
    }
    const auto scripted =
        simulator::parseOptions({u"--push"_s, u"identify,event:5:10086,qrcode"_s, u"--exit-after"_s});
    ASSERT_TRUE(scripted.options);
    // Commas separate the commands, and the colons within one become spaces: "event:5:10086" turns
    // into "event 5 10086", the form that Simulator::run takes.
    EXPECT_EQ(scripted.options->pushes, (QStringList{u"identify"_s, u"event 5 10086"_s, u"qrcode"_s}));
    EXPECT_TRUE(scripted.options->exitAfter);
}

} // namespace
