// Scenarios read, checked and run over a test double of the host (nothing is sent): the places
// and texts of invalid files, the tests on replies, variables and captures, secrets masked in
// lines and JUnit, the push queue, the course of a run and the JUnit bytes.
#include "scenarioTool/scenario.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <sys/stat.h>
#include <thread>

#include "tests/support/files.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// Declared inside Qt's namespace, if Qt was built with one, so that argument-dependent lookup
// finds it from GoogleTest. A failed comparison then prints the string as quoted text.
QT_BEGIN_NAMESPACE
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using scenarioTool::Push;
using scenarioTool::PushQueue;
using scenarioTool::Scenario;
using scenarioTool::StepResult;

// The host: commands checked and built as the runner would, replies taken from a script.
class FakeHost : public scenarioTool::Host {
public:
    // One command as the runner handed it over. The inputs are kept before the catalogue's
    // defaults are added, so tests see just what the step and the terminal settings supplied.
    struct Call {
        QString name;
        commandTool::Values inputs;
        QString photo;
    };
    // Taken from the front by commands and raw requests alike, so the list must follow the order
    // of the exchanges. Once it is empty, further exchanges get a plain success reply.
    QStringList replies; // in order; "!text": the exchange failed with that text
    int status = 200;    // of raw requests
    QList<Call> calls;
    QStringList requests;
    // Set to false, pushes() returns null, which is how a host says that no listener runs.
    bool listening = true;
    PushQueue queue;

    commandTool::RunResult command(const QString& name, const commandTool::Values& inputs,
                                   const QString& photoFile) override
    {
        // Recorded before the check, so a refused command counts as a call too. Tests that compare
        // calls.size() rely on this.
        calls << Call{name, inputs, photoFile};
        commandTool::RunResult r;
        const commandTool::Command* c = commandTool::findCommand(name);
        const commandTool::Values values = commandTool::withDefaults(*c, inputs);
        // A refusal returns before answer(), so it uses up no scripted reply: the next entry of
        // `replies` stays for the next command that passes the check.
        if (const auto refusal = commandTool::check(*c, values)) {
            r.refused = *refusal;
            return r;
        }
        // Built by the real catalogue code, so the request lines in the expected reports come from
        // it and not from the double. The address is the one in kHead.
        r.request = commandTool::buildRequest(*c, values, u"127.0.0.2"_s);
        answer(r.outcome);
        return r;
    }
    scenarioTool::Exchange request(const QString& method, const QString& path,
                                   const QByteArray& body) override
    {
        // Kept as method, path and body with single spaces between. An empty body leaves the
        // trailing space, as in "GET /missing ", and the expected lists must have it too.
        requests << method + u' ' + path + u' ' + QString::fromUtf8(body);
        scenarioTool::Exchange x;
        // The comparison is exact and whatever is not "GET" counts as POST. A step may write
        // `post`; the recorded "POST" shows that the runner has put it in upper case before it
        // calls the host.
        x.request.method = method == u"GET"_s ? httpTool::Method::Get : httpTool::Method::Post;
        x.request.target = path;
        x.request.body = body;
        answer(x.outcome);
        x.status = status;
        return x;
    }
    PushQueue* pushes() override { return listening ? &queue : nullptr; }

private:
    // Turns one script entry into an outcome: "!timed out" sets the failure to "timed out" and
    // leaves the text empty, while other entries become the reply's text as they are, valid JSON
    // or not.
    void answer(httpTool::Outcome& outcome)
    {
        const QString reply = replies.isEmpty() ? u"{\"success\":true}"_s : replies.takeFirst();
        if (reply.startsWith(u'!'))
            outcome.failure = reply.mid(1);
        else
            outcome.text = reply;
    }
};

const QString kHead = u"terminal: {ip: 127.0.0.2}\nsteps:\n"_s;

// Parses text as if it had been read from the given path. No such file has to exist: the name
// comes back in Invalid, and it is the place from which a relative photo path is resolved. `vars`
// stands for what --var would give.
std::variant<Scenario, scenarioTool::Invalid> parseText(const QString& yaml,
                                                        const scenarioTool::Variables& vars = {})
{
    return scenarioTool::parse(yaml.toUtf8(), u"/work/plans/bench.yaml"_s, vars);
}

// For files that ought to be valid. GoogleTest's fatal assertions need a function returning void,
// so a fault is recorded with ADD_FAILURE and an empty Scenario returned; the test then goes on
// and may report further failures that follow from the first.
Scenario parsed(const QString& yaml, const scenarioTool::Variables& vars = {})
{
    auto result = parseText(yaml, vars);
    if (const auto* invalid = std::get_if<scenarioTool::Invalid>(&result)) {
        ADD_FAILURE() << invalid->at.line << ':' << invalid->at.column << ' ' << invalid->text.toStdString();
        return {};
    }
    return std::get<Scenario>(result);
}

QStringList lines(const scenarioTool::Report& report)
{
    QStringList out;
    for (const StepResult& r : report.steps)
        out << scenarioTool::stepLine(r);
    return out;
}

// A step line without its time, which no test can know.
QString untimed(QString line)
{
    // Built once and shared by the calls. "(12 ms)" becomes "(t)", while a skipped step's line has
    // no time and passes through unchanged.
    static const QRegularExpression ms(u"\\(\\d+ ms\\)"_s);
    return line.replace(ms, u"(t)"_s);
}

QStringList untimed(const QStringList& in)
{
    QStringList out;
    for (const QString& l : in)
        out << untimed(l);
    return out;
}

// Parses and runs in one go, without a callback per step. Script the host's replies and pushes
// before the call, because the run is over when it returns.
scenarioTool::Report runText(const QString& yaml, FakeHost& host, const scenarioTool::Variables& vars = {})
{
    return scenarioTool::run(parsed(yaml, vars), host, nullptr);
}

// ---- invalid files ----

struct Bad {
    const char* yaml;
    // Both count from 1, and columns count characters, not bytes. In the row with 张三 the key
    // `comand` stands at column 16; counted in UTF-8 bytes it would be at 20.
    int line, column;
    const char* text;
};

class ParseErrors : public testing::TestWithParam<Bad> {};

// Checks the file name, the text and the exact place of the fault. The fatal check on the pointer
// comes first because the lines after it read through it.
TEST_P(ParseErrors, NamePlaceAndFault)
{
    const Bad& b = GetParam();
    const auto result = parseText(QString::fromUtf8(b.yaml), {{u"GIVEN"_s, u"x"_s}});
    const auto* invalid = std::get_if<scenarioTool::Invalid>(&result);
    ASSERT_NE(invalid, nullptr) << b.yaml;
    EXPECT_EQ(invalid->file, u"/work/plans/bench.yaml"_s);
    EXPECT_EQ(invalid->text, QString::fromUtf8(b.text));
    EXPECT_EQ(invalid->at.line, b.line) << b.yaml;
    EXPECT_EQ(invalid->at.column, b.column) << b.yaml;
}

// The place is that of the part at fault: a wrong key points at the key, a wrong value at the
// value, and something missing at the mapping or command that lacks it. So `pas` in the terminal
// mapping is reported at column 27, where the key begins, but a missing terminal.ip at column 11,
// where the mapping opens. A key given twice is reported at its second occurrence, and a variable
// captured only by a later step counts as not set.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseErrors,
    testing::Values(
        Bad{"terminal: {ip: 127.0.0.2\nsteps: []\n", 2, 6, "not valid YAML: end of map flow not found"},
        Bad{"- one\n- two\n", 1, 1, "the file should be a mapping of terminal, listen and steps"},
        Bad{"", 1, 1, "the file should be a mapping of terminal, listen and steps"},
        Bad{"terminal: {ip: 127.0.0.2}\nstpes: []\n", 2, 1,
            "unknown key \"stpes\" in the file (did you mean \"steps\"?)"},
        Bad{"terminal: {pass: \"1\"}\nsteps: [{command: device.info}]\n", 1, 11, "terminal.ip is missing"},
        Bad{"terminal: {ip: 127.0.0.2, pas: x}\nsteps: [{command: device.info}]\n", 1, 27,
            "unknown key \"pas\" in terminal (did you mean \"pass\"?)"},
        Bad{"terminal: {ip: 127.0.0.2}\nlisten: {callbacks: 8888}\nsteps: [{command: device.info}]\n", 2, 21,
            "listen.callbacks should be ADDRESS:PORT (127.0.0.1:8888), not \"8888\""},
        Bad{"terminal: {ip: 127.0.0.2}\nsteps:\n  - name: two\n    command: device.info\n    request: {path: "
            "/x}\n",
            5, 5, "a step does one of command, wait_push and request, not both command and request"},
        Bad{"terminal: {ip: 127.0.0.2}\nsteps:\n  - name: none\n", 3, 5,
            "a step needs one of command, wait_push and request"},
        Bad{"terminal: {ip: 127.0.0.2}\nsteps:\n  - command: person.creat\n", 3, 14,
            "no command \"person.creat\" (did you mean person.create?)"},
        Bad{"terminal: {ip: 127.0.0.2}\nsteps:\n  - command: person.delete\n    with: {id: \"1\", nmae: x}\n",
            4, 21, "command person.delete takes no input \"nmae\" (its inputs: oldPass, id)"},
        Bad{"terminal: {ip: 127.0.0.2}\nsteps:\n  - command: device.volume\n    with: {hardWareValue: 101}\n",
            4, 27, "hardWareValue: 请输入0-100整数"},
        Bad{"terminal: {ip: 127.0.0.2}\nsteps:\n  - command: screen.widgets\n", 3, 14,
            "command screen.widgets needs input widgets"},
        Bad{"terminal: {ip: 127.0.0.2}\nsteps:\n  - command: device.info\n    photo: a.jpg\n", 4, 12,
            "command device.info carries no photo"},
        Bad{"terminal: {ip: 127.0.0.2}\nsteps:\n  - wait_push: {path: /a, within: 10 sec}\n", 3, 35,
            "wait_push.within should be a duration such as 10s, 500ms or 2m"},
        Bad{"terminal: {ip: 127.0.0.2}\nsteps:\n  - command: device.info\n    delay: 5\n", 4, 12,
            "delay should be a duration such as 10s, 500ms or 2m"},
        Bad{"terminal: {ip: \"${NOPE}\"}\nsteps: [{command: device.info}]\n", 1, 16,
            "variable ${NOPE} is never set: give it with --var NOPE=... or in the environment, or capture it "
            "in "
            "an earlier step"},
        Bad{"terminal: {ip: 127.0.0.2}\nsteps:\n  - command: person.delete\n    with: {id: \"${pid}\"}\n"
            "  - command: person.find\n    capture: {pid: data.id}\n",
            4, 16,
            "variable ${pid} is never set: give it with --var pid=... or in the environment, or capture it "
            "in "
            "an earlier step"},
        Bad{"terminal: {ip: 127.0.0.2}\nsteps:\n  - command: device.info\n    expect: {msg: {equal: ok}}\n",
            4, 20, "msg: unknown test \"equal\" (equals, contains or matches) (did you mean \"equals\"?)"},
        Bad{"terminal: {ip: 127.0.0.2}\nsteps:\n  - command: device.info\n    expect: {msg: {matches: "
            "\"(\"}}\n",
            4, 29, "msg: not a regular expression: missing closing parenthesis"},
        Bad{"terminal: {ip: 127.0.0.2}\nsteps:\n  - command: device.info\n    on_failure: go on\n", 4, 17,
            "on_failure should be continue or stop"},
        Bad{"terminal: {ip: 127.0.0.2}\nsteps:\n  - command: device.info\n    expect: {msg: a}\n    expect: "
            "{msg: b}\n",
            5, 5, "\"expect\" is given twice in a step"},
        Bad{"terminal: {ip: 127.0.0.2}\nsteps:\n  - {name: 张三, comand: x}\n", 3, 16,
            "unknown key \"comand\" in a step (did you mean \"command\"?)"},
        Bad{"terminal: {ip: 127.0.0.2}\nsteps: [张三, {x: 1]\n", 2, 18, "not valid YAML: illegal flow end"},
        Bad{"terminal: {ip: 127.0.0.2}\nsteps:\n  - command: device.info\n    wiht: {}\n", 4, 5,
            "unknown key \"wiht\" in a step (did you mean \"with\"?)"}));

// ---- tests on replies ----

struct Check {
    // An empty string leaves the `expect` key out altogether, which puts the runner's own test of
    // `success` to work.
    const char* expect; // the step's `expect` mapping
    const char* reply;
    const char* failure; // "" when the step passes
};

class Expectations : public testing::TestWithParam<Check> {};

// Runs a single device.info step against the scripted reply. The failure text is compared even for
// rows that pass, where it must be empty.
TEST_P(Expectations, PassOrNameTheMember)
{
    const Check& c = GetParam();
    FakeHost host;
    host.replies << QString::fromUtf8(c.reply);
    // The `expect` line has four spaces, so that YAML reads it as a key of the same step as
    // `command`. The row's text follows on that line in flow style.
    const QString yaml = kHead + u"  - name: look\n    command: device.info\n"_s +
                         (*c.expect ? u"    expect: "_s + QString::fromUtf8(c.expect) + u'\n' : QString());
    const scenarioTool::Report report = runText(yaml, host);
    ASSERT_EQ(report.steps.size(), 1);
    EXPECT_EQ(report.steps[0].passed, !*c.failure) << c.expect;
    EXPECT_EQ(report.steps[0].failure, QString::fromUtf8(c.failure)) << c.expect;
}

// Comparison goes by type: the quoted "3" does not equal the number 3, while the bare 3 equals
// 3.0. List indexes start at 0, so data.list[1] is the second entry and data.list[2] of two
// entries is missing. A member that is present and null differs from an absent one. Where `data`
// is a string that itself holds JSON, a path may lead on into it. Several faults in one step are
// joined with "; ".
INSTANTIATE_TEST_SUITE_P(
    Table, Expectations,
    testing::Values(
        Check{"", R"({"success":true})", ""},
        Check{"", R"({"success":false,"msg":"busy"})", "success is false: busy"},
        Check{"", R"({"msg":"ok"})", "the reply has no success"},
        Check{"", "<html>", "the reply is no JSON object"},
        Check{"{success: false}", R"({"success":false})", ""},
        Check{"{success: true, msg: ok}", R"({"success":true,"msg":"ok"})", ""},
        Check{"{data.deviceName: F1}", R"({"success":true,"data":{"deviceName":"F1"}})", ""},
        Check{"{data.count: \"3\"}", R"({"success":true,"data":{"count":3}})",
              R"(data.count: expected "3", got 3)"},
        Check{"{data.count: 3}", R"({"success":true,"data":{"count":3.0}})", ""},
        Check{"{data.flag: \"true\"}", R"({"success":true,"data":{"flag":true}})",
              R"(data.flag: expected "true", got true)"},
        Check{"{data.flag: true}", R"({"success":true,"data":{"flag":true}})", ""},
        Check{"{data.gone: null}", R"({"success":true,"data":{"gone":null}})", ""},
        Check{"{\"data.list[1].id\": b}", R"({"success":true,"data":{"list":[{"id":"a"},{"id":"b"}]}})", ""},
        Check{"{\"data.list[2].id\": b}", R"({"success":true,"data":{"list":[{"id":"a"},{"id":"b"}]}})",
              "data.list[2].id: missing (no member data.list[2])"},
        Check{"{data.absent: 1}", R"({"success":true,"data":{}})", "data.absent: missing"},
        Check{"{data.inner.a: 1}", R"({"success":true,"data":"{\"inner\":{\"a\":1}}"})", ""},
        Check{"{msg: {contains: Lobby}}", R"({"success":true,"msg":"North Lobby"})", ""},
        Check{"{msg: {contains: Hall}}", R"({"success":true,"msg":"North Lobby"})",
              R"(msg: expected to contain "Hall", got "North Lobby")"},
        Check{"{data: {matches: \"^F[0-9]+$\"}}", R"({"success":true,"data":"F120"})", ""},
        Check{"{data: {matches: \"^F[0-9]+$\"}}", R"({"success":true,"data":"X120"})",
              R"(data: expected to match /^F[0-9]+$/, got "X120")"},
        Check{"{data: {equals: {a: 1}}}", R"({"success":true,"data":{"a":1}})", ""},
        Check{"{msg: a, data.n: 2}", R"({"success":true,"msg":"b","data":{"n":1}})",
              R"(msg: expected "a", got "b"; data.n: expected 2, got 1)"}));

// ---- variables and captures ----

TEST(Variables, CapturedGivenAndLiteral)
{
    // Three sources of values meet here. WHO is declared in the file with a default but also
    // given, and the given value wins; SITE keeps its default; pid and pname come from the first
    // reply. The doubled dollar in `$${id}` is an escape, so the host receives the plain text
    // ${id}.
    FakeHost host;
    host.replies << uR"({"success":true,"data":{"id":77,"name":"Li"}})"_s << uR"({"success":true})"_s;
    const QString yaml =
        u"vars: {WHO: default, SITE: north}\n"_s + kHead +
        u"  - name: find ${WHO} at ${SITE}\n    command: person.find\n    with: {id: \"$${id}\"}\n"
        "    capture: {pid: data.id, pname: data.name}\n"
        "  - command: person.update\n    with: {id: \"${pid}\", name: \"${pname}-${WHO}\"}\n"_s;
    const scenarioTool::Report report = runText(yaml, host, {{u"WHO"_s, u"given"_s}});
    ASSERT_TRUE(report.passed()) << lines(report).join(u'\n').toStdString();
    ASSERT_EQ(host.calls.size(), 2);
    EXPECT_EQ(host.calls[0].inputs.value(u"id"_s), u"${id}"_s);
    // The reply holds 77 as a number; as a command input the captured value arrives as text.
    EXPECT_EQ(host.calls[1].inputs.value(u"id"_s), u"77"_s);
    EXPECT_EQ(host.calls[1].inputs.value(u"name"_s), u"Li-given"_s);
    EXPECT_EQ(report.steps[0].name, u"find given at north"_s);
}

// Quoting decides the type after substitution. The bare ${pid} turns into the number 77 and equals
// the reply's number, whereas the quoted one stays the string "77" and fails, with quotes around
// the expected value to show the difference.
TEST(Variables, AnUnquotedValueIsTypedOnceItsVariableIsIn)
{
    FakeHost host;
    const QString reply = uR"({"success":true,"data":{"id":77}})"_s;
    host.replies << reply << reply << reply;
    const QString yaml =
        kHead + u"  - command: person.find\n    capture: {pid: data.id}\n"
                "  - command: person.find\n    expect:\n      data.id: ${pid}\n    on_failure: continue\n"
                "  - command: person.find\n    expect: {data.id: \"${pid}\"}\n"_s;
    const scenarioTool::Report report = runText(yaml, host);
    ASSERT_EQ(report.steps.size(), 3);
    EXPECT_TRUE(report.steps[1].passed) << report.steps[1].failure.toStdString();
    EXPECT_EQ(report.steps[2].failure, u"data.id: expected \"77\", got 77"_s);
}

// The first reply reports success but has no data.id, so the capture alone makes the step fail.
// Its `on_failure: continue` lets the run reach the second step, which fails over the unset ${pid}
// before the host is asked; hence one call, and no exchange under the second line. The first step
// gives no inputs, so its request line shows the catalogue's defaults.
TEST(Variables, CaptureOfAFailedStepLeavesTheLaterStepUnrun)
{
    FakeHost host;
    host.replies << uR"({"success":true,"data":{}})"_s;
    const QString yaml = kHead +
                         u"  - command: person.find\n    capture: {pid: data.id}\n    on_failure: continue\n"
                         "  - command: person.delete\n    with: {id: \"${pid}\"}\n"_s;
    const scenarioTool::Report report = runText(yaml, host);
    EXPECT_EQ(
        untimed(lines(report)),
        QStringList(
            {u"✗ person.find (t): capture pid: data.id missing\n"
             "    > GET /person/find?pass=•••&id=10086\n"
             "    < {\"success\":true,\"data\":{}}"_s,
             u"✗ person.delete (t): variable ${pid} is not set: the step that captures it did not pass"_s}));
    EXPECT_EQ(host.calls.size(), 1);
}

// The terminal's password reaches a command as the input oldPass, though the step does not mention
// it. A step that gives oldPass under `with` keeps its own value.
TEST(Variables, TerminalPasswordGoesToCommandsThatTakeIt)
{
    FakeHost host;
    const Scenario s =
        parsed(u"terminal: {ip: \"${IP}\", pass: \"${PASS}\"}\nsteps:\n"
               "  - command: device.info\n  - command: device.info\n    with: {oldPass: other}\n"_s,
               {{u"IP"_s, u"127.0.0.9"_s}, {u"PASS"_s, u"k9#long"_s}});
    // Checked before the run: given variables are already put into the terminal settings when
    // parse returns.
    EXPECT_EQ(s.terminal.ip, u"127.0.0.9"_s);
    EXPECT_EQ(s.terminal.pass, u"k9#long"_s);
    scenarioTool::run(s, host, nullptr);
    ASSERT_EQ(host.calls.size(), 2);
    EXPECT_EQ(host.calls[0].inputs.value(u"oldPass"_s), u"k9#long"_s);
    EXPECT_EQ(host.calls[1].inputs.value(u"oldPass"_s), u"other"_s);
}

// A JPEG of the given size at `path` (its folder made).
void putJpeg(const QString& path, QSize size)
{
    // QImage::save creates no folders, so a path such as faces/a.jpg needs its folder first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // A fatal failure here ends this helper, not the test that called it, which goes on without
    // the picture.
    ASSERT_TRUE(image.save(path, "JPEG"));
}

// A relative photo path is resolved against the folder of the scenario file, not the working
// directory; an absolute one is passed on as it is. The two temporary folders keep these cases
// apart.
TEST(Variables, PhotoBesideTheFile)
{
    QTemporaryDir plans, elsewhere;
    putJpeg(plans.filePath(u"faces/a.jpg"_s), {64, 64});
    putJpeg(elsewhere.filePath(u"b.jpg"_s), {64, 64});
    FakeHost host;
    // Calls parse directly because the scenario's name has to lie in the temporary folder. The
    // pictures must exist by now, as parse reads and checks them; a file found invalid would make
    // std::get throw and fail the test.
    const Scenario s = std::get<Scenario>(scenarioTool::parse(
        (kHead +
         u"  - command: face.create\n    photo: faces/a.jpg\n  - command: face.create\n    photo: "_s +
         elsewhere.filePath(u"b.jpg"_s) + u'\n')
            .toUtf8(),
        plans.filePath(u"bench.yaml"_s), {}));
    scenarioTool::run(s, host, nullptr);
    ASSERT_EQ(host.calls.size(), 2);
    EXPECT_EQ(host.calls[0].photo, plans.filePath(u"faces/a.jpg"_s));
    EXPECT_EQ(host.calls[1].photo, elsewhere.filePath(u"b.jpg"_s));
}

// ---- photos: read and checked as the window checks a chosen picture, before anything is sent ----

TEST(Photos, RefusedWithTheirPlaceBeforeAnyStepRuns)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(u"pipe.jpg"_s);
    // Opening a pipe for reading normally blocks until someone opens it for writing. The kind of
    // file has to be settled without such a wait, or this test would hang instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString big = dir.filePath(u"big.jpg"_s);
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte past the limit of 10485760 bytes (10 MiB), which gives the 10485761 in the
        // expected text.
        ASSERT_TRUE(file.resize(scenarioTool::kPhotoFileLimit + 1)); // sparse: nothing written
    }
    testSupport::putFile(dir.filePath(u"note.jpg"_s), "not a picture\n");
    // The two widths sit on either side of the limit: 1080 pixels is refused, 1079 accepted.
    putJpeg(dir.filePath(u"wide.jpg"_s), {1080, 16});
    putJpeg(dir.filePath(u"ok.jpg"_s), {1079, 16});
    struct Case {
        QString photo, text;
    };
    // The texts carry the full path even where the step gives a bare name, so the reader sees
    // which file was looked at. note.jpg has the right suffix and is refused for its content.
    // /dev/zero would yield bytes without end, so it has to be turned down by its kind and not by
    // reading it up to the limit.
    const QList<Case> cases{
        {u"/dev/zero"_s, u"photo /dev/zero: not a regular file"_s},
        {fifo, u"photo %1: not a regular file"_s.arg(fifo)},
        {u"big.jpg"_s, u"photo %1: 10485761 bytes, more than 10 MiB"_s.arg(big)},
        {u"note.jpg"_s, u"photo %1: 请使用Jpg格式图片"_s.arg(dir.filePath(u"note.jpg"_s))},
        {u"wide.jpg"_s, u"photo %1: 图片分辨率过大，需小于1080px"_s.arg(dir.filePath(u"wide.jpg"_s))},
        {u"gone.jpg"_s, u"photo %1: no such file"_s.arg(dir.filePath(u"gone.jpg"_s))},
        {dir.path(), u"photo %1: not a regular file"_s.arg(dir.path())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo.toStdString());
        // The first step is valid and the fault lies in the second. Since parse refuses the file
        // as a whole, the first step is not sent either.
        const QString yaml =
            kHead + u"  - command: device.info\n  - command: face.create\n    with: {id: \"1\"}\n"
                    "    photo: \"%1\"\n"_s.arg(c.photo);
        const auto result = scenarioTool::parse(yaml.toUtf8(), dir.filePath(u"plan.yaml"_s), {});
        const auto* invalid = std::get_if<scenarioTool::Invalid>(&result);
        ASSERT_NE(invalid, nullptr);
        EXPECT_EQ(invalid->text, c.text);
        EXPECT_EQ(invalid->at, (scenarioTool::Position{6, 12}));
    }
    const QString yaml = kHead + u"  - command: face.create\n    with: {id: \"1\"}\n    photo: ok.jpg\n"_s;
    EXPECT_TRUE(std::holds_alternative<Scenario>(
        scenarioTool::parse(yaml.toUtf8(), dir.filePath(u"plan.yaml"_s), {})));
}

// On success readPhoto returns the file's bytes unchanged, otherwise a text that begins with the
// path. In a step's fault the same text stands after the word "photo".
TEST(Photos, ReadPhotoTakesARegularFileOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"a.jpg"_s);
    putJpeg(path, {32, 32});
    const auto read = scenarioTool::readPhoto(path);
    ASSERT_TRUE(std::holds_alternative<QByteArray>(read));
    EXPECT_EQ(std::get<QByteArray>(read), testSupport::fileBytes(path));
    const QString fifo = dir.filePath(u"pipe"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(std::get<QString>(scenarioTool::readPhoto(fifo)), fifo + u": not a regular file"_s);
}

// ---- variables from the environment ----

const scenarioTool::Variables kEnvironment{{u"HOME_TOKEN"_s, u"t0ken-from-home"_s},
                                           {u"DEVICE_SITE"_s, u"north"_s},
                                           {u"DEVICE_PASS"_s, u"env#Pass1"_s},
                                           {u"OPERATOR"_s, u"li"_s}};

// The environment is handed in as a map, so the outcome doesn't hang on the machine's own
// variables. DEVICE_SITE may be used undeclared because of its prefix, and OPERATOR because the
// file lists it under vars.
TEST(Environment, OnlyDeviceNamesAndDeclaredOnesAreRead)
{
    FakeHost host;
    const Scenario s =
        std::get<Scenario>(scenarioTool::parse(u"vars: {OPERATOR: nobody}\n"
                                               "terminal: {ip: 127.0.0.2}\nsteps:\n"
                                               "  - request: {method: POST, path: /x, body: \"${DEVICE_SITE} "
                                               "${OPERATOR} ${PASS}\"}\n"_s.toUtf8(),
                                               u"/work/plans/bench.yaml"_s, {}, kEnvironment));
    scenarioTool::run(s, host, nullptr);
    // The declared name takes the environment's value over the file's default; ${PASS} not
    // given stands for ${DEVICE_PASS}.
    EXPECT_EQ(host.requests, QStringList{u"POST /x north li env#Pass1"_s});

    struct Case {
        const char* yaml;
        int line, column;
        const char* text;
    };
    // HOME_TOKEN is present in kEnvironment but neither declared nor given, so the text says how
    // to open it up instead of calling it unset. In the second case it stands inside the default
    // of T: declaring T does not declare the names its value refers to. The place is the start of
    // the string that holds the reference.
    for (const Case& c : {
             Case{
                 "terminal: {ip: 127.0.0.2}\nsteps:\n  - request: {path: \"/x?t=${HOME_TOKEN}\"}\n", 3, 21,
                 "variable ${HOME_TOKEN} is not taken from the environment: a scenario reads only DEVICE_* "
                 "names "
                 "and those it declares under vars (declare it there, or give it with --var HOME_TOKEN=...)"},
             Case{
                 "vars: {T: \"${HOME_TOKEN}\"}\nterminal: {ip: 127.0.0.2}\nsteps: [{command: device.info}]\n",
                 1, 11,
                 "variable ${HOME_TOKEN} is not taken from the environment: a scenario reads only DEVICE_* "
                 "names "
                 "and those it declares under vars (declare it there, or give it with --var HOME_TOKEN=...)"},
         }) {
        SCOPED_TRACE(c.yaml);
        const auto result =
            scenarioTool::parse(QByteArray(c.yaml), u"/work/plans/bench.yaml"_s, {}, kEnvironment);
        const auto* invalid = std::get_if<scenarioTool::Invalid>(&result);
        ASSERT_NE(invalid, nullptr);
        EXPECT_EQ(invalid->text, QString::fromUtf8(c.text));
        EXPECT_EQ(invalid->at, (scenarioTool::Position{c.line, c.column}));
    }
    // Declared, or given with --var, it is read.
    for (const auto& [yaml, vars] :
         {std::pair{"vars: {HOME_TOKEN: \"\"}\nterminal: {ip: 127.0.0.2}\nsteps:\n  - request: {path: "
                    "\"/x?t=${HOME_TOKEN}\"}\n",
                    scenarioTool::Variables{}},
          std::pair{"terminal: {ip: 127.0.0.2}\nsteps:\n  - request: {path: \"/x?t=${HOME_TOKEN}\"}\n",
                    scenarioTool::Variables{{u"HOME_TOKEN"_s, u"t0ken-from-home"_s}}}}) {
        // A fresh host for each pass, since `requests` keeps growing and the comparison is with
        // the whole list.
        FakeHost given;
        const auto result =
            scenarioTool::parse(QByteArray(yaml), u"/work/plans/bench.yaml"_s, vars, kEnvironment);
        ASSERT_TRUE(std::holds_alternative<Scenario>(result)) << yaml;
        scenarioTool::run(std::get<Scenario>(result), given, nullptr);
        EXPECT_EQ(given.requests, QStringList{u"GET /x?t=t0ken-from-home "_s});
    }
}

TEST(Environment, TerminalPasswordDefaultsToDevicePass)
{
    FakeHost host;
    const Scenario s = std::get<Scenario>(scenarioTool::parse(
        (kHead + u"  - command: device.info\n"_s).toUtf8(), u"/work/plans/bench.yaml"_s, {}, kEnvironment));
    EXPECT_EQ(s.terminal.pass, u"env#Pass1"_s);
    // The file does not name the password at all, yet it is listed as a secret, so that it can be
    // masked where a reply echoes it.
    EXPECT_TRUE(s.secrets.contains(u"env#Pass1"_s));
    scenarioTool::run(s, host, nullptr);
    ASSERT_EQ(host.calls.size(), 1);
    EXPECT_EQ(host.calls[0].inputs.value(u"oldPass"_s), u"env#Pass1"_s);
    // Given, ${PASS} is itself; a terminal.pass given wins over DEVICE_PASS.
    const Scenario given = std::get<Scenario>(scenarioTool::parse(
        u"terminal: {ip: 127.0.0.2, pass: \"${PASS}\"}\nsteps: [{command: device.info}]\n"_s.toUtf8(),
        u"/work/plans/bench.yaml"_s, {{u"PASS"_s, u"var#Pass2"_s}}, kEnvironment));
    EXPECT_EQ(given.terminal.pass, u"var#Pass2"_s);
    // Without DEVICE_PASS, the catalogue's default stays.
    const Scenario none = parsed(kHead + u"  - command: device.info\n"_s);
    EXPECT_TRUE(none.terminal.pass.isEmpty());
}

// ---- secrets ----

TEST(Secrets, MaskedInLinesAndJUnit)
{
    // Passwords come in by several ways: the terminal's password, a step's name, the newPass input
    // and a literal field in a raw body. NEWONE has nothing of a password in its name, but it
    // fills newPass, and its value is hidden in the second step's `note` field as well.
    FakeHost host;
    // The terminal echoes what it was sent, passwords and all.
    host.replies << uR"({"success":false,"msg":"old k9#long new N3wSecret9 admin adminPW77"})"_s
                 << u"!connection to k9#long refused"_s;
    const QString yaml =
        u"terminal: {ip: 127.0.0.2, pass: \"${PASS}\"}\nsteps:\n"
        "  - name: set as ${ADMIN_PASSWORD}\n    command: device.setPassword\n    with: {newPass: "
        "\"${NEWONE}\"}\n"
        "    on_failure: continue\n"
        "  - request: {method: POST, path: /setPassWord, body: \"pass=abc&note=${NEWONE}\"}\n"_s;
    const scenarioTool::Report report = runText(
        yaml, host,
        {{u"PASS"_s, u"k9#long"_s}, {u"NEWONE"_s, u"N3wSecret9"_s}, {u"ADMIN_PASSWORD"_s, u"adminPW77"_s}});
    const QString shown = lines(report).join(u'\n');
    const QString xml = QString::fromUtf8(scenarioTool::junit(report, u"bench"_s));
    // Searches the finished texts for the clear values, so a leak is caught in the JUnit output
    // too, for which this test has no exact text. pass=abc is searched with its key because the
    // value is written straight into the body, not through a variable.
    for (const QString& secret : {u"k9#long"_s, u"N3wSecret9"_s, u"adminPW77"_s, u"pass=abc"_s}) {
        EXPECT_FALSE(shown.contains(secret)) << secret.toStdString() << '\n' << shown.toStdString();
        EXPECT_FALSE(xml.contains(secret)) << secret.toStdString();
    }
    EXPECT_EQ(untimed(lines(report)),
              QStringList({u"✗ set as ••• (t): success is false: old ••• new ••• admin •••\n"
                           "    > POST /setPassWord\n"
                           "    > oldPass=•••&newPass=•••\n"
                           "    < {\"success\":false,\"msg\":\"old ••• new ••• admin •••\"}"_s,
                           u"✗ POST /setPassWord (t): connection to ••• refused\n"
                           "    > POST /setPassWord\n"
                           "    > pass=•••&note=•••\n"
                           "    < (connection to ••• refused)"_s}));
    // What was sent is the clear value.
    EXPECT_EQ(host.calls[0].inputs.value(u"newPass"_s), u"N3wSecret9"_s);
}

// The value is a secret because of the field it fills, once in a form body and once in a JSON one.
// It must then be hidden wherever it turns up, here under the unrelated member `echo`. Both steps
// expect a wrong value on purpose, so that there is a failure text and an exchange to look at.
TEST(Secrets, APasswordFieldInARawRequestIsSecretEverywhere)
{
    FakeHost host;
    host.replies << uR"({"echo":"Tr0ub4dor"})"_s << uR"({"echo":"Tr0ub4dor"})"_s;
    const QString yaml = kHead +
                         u"  - request: {method: POST, path: /setPassWord, body: \"oldPass=${OLD}\"}\n"
                         "    expect: {echo: x}\n    on_failure: continue\n"
                         "  - request: {method: POST, path: /x, body: {password: \"${OLD}\"}}\n"
                         "    expect: {echo: x}\n"_s;
    const scenarioTool::Report report = runText(yaml, host, {{u"OLD"_s, u"Tr0ub4dor"_s}});
    ASSERT_EQ(report.steps.size(), 2);
    EXPECT_EQ(report.steps[0].failure, u"echo: expected \"x\", got \"•••\""_s);
    EXPECT_EQ(report.steps[1].exchange, u"> POST /x\n> {\"password\":\"•••\"}\n< {\"echo\":\"•••\"}"_s);
    // A body written as a YAML mapping is sent as compact JSON, with the clear value in it.
    EXPECT_EQ(host.requests[1], uR"(POST /x {"password":"Tr0ub4dor"})"_s);
}

// JUnit repeats the scenario's name in the outer suite, the inner suite and the classname of a
// test case, so the checks below cover the three places as well as the step's own name.
TEST(Secrets, ScenarioNameMaskedInJUnit)
{
    FakeHost host;
    const Scenario s =
        parsed(u"name: x ${PASS}\n"_s + kHead + u"  - name: look ${PASS}\n    command: device.info\n"_s,
               {{u"PASS"_s, u"k9#long"_s}});
    const scenarioTool::Report report = scenarioTool::run(s, host, nullptr);
    const QString xml = QString::fromUtf8(scenarioTool::junit(report, s.name));
    EXPECT_FALSE(xml.contains(u"k9#long"_s)) << xml.toStdString();
    EXPECT_TRUE(xml.contains(u"<testsuites name=\"x •••\""_s)) << xml.toStdString();
    EXPECT_TRUE(xml.contains(u"<testsuite name=\"x •••\""_s)) << xml.toStdString();
    EXPECT_TRUE(xml.contains(u"<testcase name=\"look •••\" classname=\"x •••\""_s)) << xml.toStdString();
}

// A given variable is put in while the file is parsed, so the texts of invalid files can quote its
// value. They have to be masked as the reports are.
TEST(Secrets, MaskedInAnInvalidFilesText)
{
    const auto result = parseText(u"terminal: {ip: 127.0.0.2}\nsteps:\n  - command: \"${DB_PASS}\"\n"_s,
                                  {{u"DB_PASS"_s, u"hunter22"_s}});
    const auto* invalid = std::get_if<scenarioTool::Invalid>(&result);
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->text, u"no command \"•••\""_s);
}

// ---- the push queue ----

Push pushOn(const QString& path, const QString& person, const QByteArray& body = {})
{
    Push p;
    p.path = path;
    p.person = person;
    // The person is stored as a request parameter as well, so a `match` on personId can succeed
    // for a push without a body.
    p.params.insert(u"personId"_s, person);
    p.body = body;
    return p;
}

// Accepts whatever is in the queue, so take() returns the oldest push.
const auto kAny = [](const Push&) { return true; };

// The filter passes over /b without removing it: the two takes on /a give 1 and 3 in order of
// arrival, the next finds none, and 2 is still there for a later take. A wait of 0ms looks at what
// has already come and returns.
TEST(PushQueue, OldestFirstAndEachTakenOnce)
{
    PushQueue q;
    q.add(pushOn(u"/a"_s, u"1"_s));
    q.add(pushOn(u"/b"_s, u"2"_s));
    q.add(pushOn(u"/a"_s, u"3"_s));
    const auto onA = [](const Push& p) { return p.path == u"/a"_s; };
    EXPECT_EQ(q.take(onA, 0ms)->person, u"1"_s);
    EXPECT_EQ(q.take(onA, 0ms)->person, u"3"_s);
    EXPECT_FALSE(q.take(onA, 0ms));
    EXPECT_EQ(q.untakenOn(u"/b"_s), 1);
    EXPECT_EQ(q.take(kAny, 0ms)->person, u"2"_s);
    // An empty path counts the untaken pushes of all paths together.
    EXPECT_EQ(q.untakenOn(QString()), 0);
}

// The adder may run before or during the wait, and the result has to be the same. The push "no" is
// looked at and passed over, which must neither end the wait nor remove it, so one push on /a is
// left at the end.
TEST(PushQueue, APushThatComesDuringTheWaitIsTaken)
{
    PushQueue q;
    std::thread adder([&] {
        q.add(pushOn(u"/a"_s, u"no"_s));
        q.add(pushOn(u"/a"_s, u"yes"_s));
    });
    // take() returns as soon as a push fits, so the ten minutes are merely an upper bound, long
    // enough that a slow machine can't bring on a timeout.
    const std::optional<Push> p = q.take([](const Push& p) { return p.person == u"yes"_s; }, 10min);
    // Joined before the first fatal assertion: leaving the test with a thread still joinable would
    // end the whole program through std::terminate.
    adder.join();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->person, u"yes"_s);
    EXPECT_EQ(q.untakenOn(u"/a"_s), 1);
}

TEST(PushQueue, StopEndsTheWait)
{
    PushQueue q;
    std::atomic<bool> stop{false};
    // The thread just sets the flag and does not touch the queue, so nothing wakes the waiting
    // take(). It must look at the flag from time to time by itself, or the call below would last
    // its full ten minutes.
    std::thread stopper([&] { stop = true; });
    EXPECT_FALSE(q.take(kAny, 10min, &stop));
    stopper.join();
    q.add(pushOn(u"/a"_s, u"1"_s));
    // Raised: nothing is taken, not even what is there.
    EXPECT_FALSE(q.take(kAny, 10min, &stop));
    EXPECT_EQ(q.untakenOn(QString()), 1);
}

TEST(WaitPush, MatchesBodyAndParametersAndKeepsEarlierPushes)
{
    // The first step wants 1002 and passes over the older 1001, which has to stay for the second
    // step. That one finds it by its score, where the number 91 is tested as text against ^9.
    FakeHost host;
    // Both came before the wait began (while a command was answered): neither is lost.
    host.queue.add(pushOn(u"/IdentifyCallBack"_s, u"1001"_s, R"({"personId":"1001","score":91})"));
    host.queue.add(pushOn(u"/IdentifyCallBack"_s, u"1002"_s, R"({"personId":1002,"score":40})"));
    const QString yaml =
        kHead + u"  - wait_push: {path: /IdentifyCallBack, match: {personId: 1002}}\n"
                "    capture: {score: score}\n"
                "  - wait_push: {path: /IdentifyCallBack, match: {score: {matches: \"^9\"}}, within: 0ms}\n"
                "    expect: {personId: \"1001\"}\n"
                "  - name: none left\n    wait_push: {path: /IdentifyCallBack, within: 0ms}\n"
                "    capture: {who: personId}\n    on_failure: continue\n"
                "  - wait_push: {path: /IdentifyCallBack, kind: recognition, match: {score: \"${score}\", "
                "personId: \"${who}\"}, within: 0ms}\n"_s;
    // This body has no personId, so the third step captures `who` from the push's parameter,
    // giving 1003. With the score of 40 from the first step, the last step's failure text shows
    // that values captured from pushes can be used in a later `match`. By then the queue is empty,
    // hence the 0 other pushes.
    host.queue.add(pushOn(u"/IdentifyCallBack"_s, u"1003"_s, R"({"score":7})"));
    const scenarioTool::Report report = runText(yaml, host);
    EXPECT_EQ(
        untimed(lines(report)),
        QStringList(
            {u"✓ wait_push /IdentifyCallBack (t)"_s, u"✓ wait_push /IdentifyCallBack (t)"_s,
             u"✓ none left (t)"_s,
             u"✗ wait_push /IdentifyCallBack (t): no push on /IdentifyCallBack of kind recognition "
             "matching score=40, personId=1003 within 0ms; 0 other pushes came on /IdentifyCallBack"_s}));
    // The push taken is shown only where a step fails; the capture above tells which one it was.
    EXPECT_TRUE(report.steps[0].exchange.isEmpty());
}

// The count covers the step's own path: the two pushes of persons 7 and 8 are counted, the one on
// /Heartbeat is not. It tells a wrong `match` from a terminal that sent nothing.
TEST(WaitPush, TimeoutCountsThePushesPassedOver)
{
    FakeHost host;
    host.queue.add(pushOn(u"/IdentifyCallBack"_s, u"7"_s));
    host.queue.add(pushOn(u"/IdentifyCallBack"_s, u"8"_s));
    host.queue.add(pushOn(u"/Heartbeat"_s, u""_s));
    const scenarioTool::Report report = runText(
        kHead + u"  - wait_push: {path: /IdentifyCallBack, match: {personId: \"1001\"}, within: 0ms}\n"_s,
        host);
    EXPECT_EQ(report.steps[0].failure,
              u"no push on /IdentifyCallBack matching personId=1001 within 0ms; 2 other "
              "pushes came on /IdentifyCallBack"_s);
    // Now pushes() returns null. The failure must say that nothing listens, rather than report a
    // timeout that would send the reader looking at the terminal.
    host.listening = false;
    const scenarioTool::Report deaf = runText(kHead + u"  - wait_push: {path: /x}\n"_s, host);
    EXPECT_EQ(deaf.steps[0].failure, u"nothing listens for pushes (listen: callbacks or tasks)"_s);
}

TEST(PushQueue, PastTheBudgetTheOldestIsDroppedWithANote)
{
    constexpr qint64 kMiB = 1024 * 1024;
    PushQueue q(3 * kMiB);
    QStringList notes;
    q.setNote([&](const QString& note) { notes << note; });
    // One and a quarter MiB, shown as 1.3 in the notes. Two such pushes make 2.5 MiB and fit in
    // the budget of 3; the third brings the sum to 3.75, so the first is dropped, and the fourth
    // drops the second in the same way. Two notes appear, and 3 and 4 are left.
    const QByteArray body(kMiB + kMiB / 4, 'x');
    for (const char* who : {"1", "2", "3", "4"}) {
        Push p = pushOn(u"/IdentifyCallBack"_s, QString::fromLatin1(who), body);
        p.sender = u"127.0.0.1"_s;
        // A fixed time, so that the note's text can be compared exactly.
        p.time = QDateTime(QDate(2024, 5, 1), QTime(12, 0, 1, 123));
        p.params.clear();
        q.add(p);
    }
    EXPECT_EQ(notes,
              QStringList({u"note: the push on /IdentifyCallBack from 127.0.0.1 at 12:00:01.123 (1.3 MiB) "
                           "was dropped: the pushes kept for wait_push passed 3.0 MiB"_s,
                           u"note: the push on /IdentifyCallBack from 127.0.0.1 at 12:00:01.123 (1.3 MiB) "
                           "was dropped: the pushes kept for wait_push passed 3.0 MiB"_s}));
    // A bound and not an exact sum, because the queue may count more for a push than its body.
    EXPECT_LE(q.keptBytes(), 3 * kMiB);
    EXPECT_EQ(q.take(kAny, 0ms)->person, u"3"_s);
    EXPECT_EQ(q.take(kAny, 0ms)->person, u"4"_s);
    EXPECT_FALSE(q.take(kAny, 0ms));
    EXPECT_EQ(q.keptBytes(), 0);
    // The dropped ones came and were never taken.
    EXPECT_EQ(q.untakenOn(u"/IdentifyCallBack"_s), 2);
}

TEST(PushQueue, KeepsOnlyWhatALaterStepMayAwait)
{
    // Three pushes of equal size wait on three paths, and the scenario awaits two of them. The
    // callback below reads the kept bytes after each step, which makes visible when the runner
    // lets a push go.
    FakeHost host;
    const QByteArray body(4096, 'x');
    host.queue.add(pushOn(u"/a"_s, u"1"_s, body));
    host.queue.add(pushOn(u"/b"_s, u"2"_s, body));
    host.queue.add(pushOn(u"/c"_s, u"3"_s, body));
    QList<qint64> kept;
    const Scenario s = parsed(kHead + u"  - wait_push: {path: /a, within: 0ms}\n"
                                      "  - command: device.info\n"
                                      "  - wait_push: {path: /b, within: 0ms}\n"_s);
    const scenarioTool::Report report =
        scenarioTool::run(s, host, [&](const StepResult&) { kept << host.queue.keptBytes(); });
    EXPECT_TRUE(report.passed()) << lines(report).join(u'\n').toStdString();
    // /c is let go at once, /a once its step took it; /b is kept until the step that awaits it.
    ASSERT_EQ(kept.size(), 3);
    // After the first step just the push on /b is kept: at least its 4096 bytes of body, and less
    // than two bodies, which leaves room for what else is counted. The command in between changes
    // nothing.
    EXPECT_EQ(kept[0], kept[1]);
    EXPECT_GE(kept[0], body.size());
    EXPECT_LT(kept[0], 2 * body.size());
    EXPECT_EQ(kept[2], 0);
    // Letting a push go frees its bytes but not its place in the count, so a timeout text can
    // still tell that it came.
    EXPECT_EQ(host.queue.untakenOn(u"/c"_s), 1);
    // After the run nothing is kept.
    host.queue.add(pushOn(u"/b"_s, u"4"_s, body));
    EXPECT_EQ(host.queue.keptBytes(), 0);
}

// ---- the course of a run ----

TEST(Run, StopContinueRepeatAndSkip)
{
    FakeHost host;
    // The first three replies go to the repeats of `tick`. `bad value` is refused before an
    // exchange and takes none, so "!timed out" falls to `down`. The last reply is not reached,
    // since the run stops there.
    host.replies << uR"({"success":true})"_s << uR"({"success":false,"msg":"1"})"_s
                 << uR"({"success":true})"_s << u"!timed out"_s << uR"({"success":true})"_s;
    const QString yaml =
        kHead + u"  - name: tick\n    command: device.info\n    repeat: 3\n    on_failure: continue\n"
                "  - name: bad value\n    command: device.volume\n    with: {hardWareValue: \"${V}\"}\n"
                "    on_failure: continue\n"
                "  - name: down\n    command: device.info\n"
                "  - name: never\n    command: device.info\n"
                "  - name: nor this\n    request: {path: /x}\n"_s;
    // A literal value out of range makes the file invalid, but here it arrives through a variable:
    // the file is accepted and the step fails when it runs. No request was built, so its line has
    // no exchange beneath it.
    const scenarioTool::Report report = runText(yaml, host, {{u"V"_s, u"500"_s}});
    EXPECT_EQ(untimed(lines(report)),
              QStringList({u"✓ tick (1/3) (t)"_s,
                           u"✗ tick (2/3) (t): success is false: 1\n"
                           "    > GET /device/information?pass=•••\n"
                           "    < {\"success\":false,\"msg\":\"1\"}"_s,
                           u"✓ tick (3/3) (t)"_s, u"✗ bad value (t): 请输入0-100整数"_s,
                           u"✗ down (t): timed out\n"
                           "    > GET /device/information?pass=•••\n"
                           "    < (timed out)"_s,
                           u"- never (skipped)"_s, u"- nor this (skipped)"_s}));
    // Three repeats, the refused command and `down`. The second repeat's failure doesn't end the
    // repeats because the step says continue; `down` says nothing, which means stop, and the two
    // steps after it are reported as skipped.
    EXPECT_EQ(host.calls.size(), 5);
    EXPECT_TRUE(host.requests.isEmpty());
    EXPECT_FALSE(report.passed());
}

TEST(Run, StopFlagSkipsWhatIsLeft)
{
    FakeHost host;
    std::atomic<bool> stop{false};
    const Scenario s = parsed(kHead + u"  - name: one\n    command: device.info\n"
                                      "  - name: two\n    command: device.info\n    repeat: 2\n"_s);
    QStringList seen;
    const scenarioTool::Report report = scenarioTool::run(
        s, host,
        [&](const StepResult& r) {
            seen << untimed(scenarioTool::stepLine(r));
            // Raised from the callback of the first step, as an interrupt between two steps would
            // be. The callback still comes for the skipped step, and that step is reported once,
            // without a repeat number, although it has `repeat: 2`.
            stop = true;
        },
        &stop);
    EXPECT_EQ(seen, QStringList({u"✓ one (t)"_s, u"- two (skipped)"_s}));
    EXPECT_EQ(host.calls.size(), 1);
}

TEST(Run, RawRequestsAndTheirStatus)
{
    FakeHost host;
    // Raw requests have no test of `success`: the first reply lacks that member and passes. In
    // `expect`, `status` means the HTTP status, while `result` is looked up in the reply. "nope"
    // is not JSON, which does no harm as long as no member of the reply is asked for.
    host.replies << uR"({"result":1})"_s << u"nope"_s << u"nope"_s;
    const QString yaml =
        kHead + u"  - request: {method: post, path: /setConfig, body: \"a=1\"}\n"
                "    expect: {status: 200, result: 1}\n    on_failure: continue\n"
                "  - request: {path: /missing}\n    expect: {status: 404}\n    on_failure: continue\n"
                "  - request: {path: /missing}\n"_s;
    host.status = 200;
    scenarioTool::Report report = runText(yaml, host);
    EXPECT_TRUE(report.steps[0].passed) << report.steps[0].failure.toStdString();
    EXPECT_EQ(report.steps[1].failure, u"status: expected 404, got 200"_s);
    EXPECT_TRUE(report.steps[2].passed);
    EXPECT_EQ(host.requests, QStringList({u"POST /setConfig a=1"_s, u"GET /missing "_s, u"GET /missing "_s}));
    host.status = 404;
    // The three scripted replies are used up, so this exchange gets the default success text. It
    // fails all the same: without an `expect`, a status of 404 is enough.
    report = runText(kHead + u"  - request: {path: /missing}\n"_s, host);
    EXPECT_EQ(report.steps[0].failure, u"HTTP status 404"_s);
}

// ---- JUnit ----

TEST(JUnit, Bytes)
{
    // The report is filled in by hand, so the times are fixed and the output can be compared byte
    // for byte.
    scenarioTool::Report report;
    report.steps << StepResult{.name = u"create \"A&B\""_s, .passed = true, .millis = 12};
    // The text ends with a control character that XML 1.0 does not allow even as a reference; the
    // output must leave it out, or a reader would reject the whole document.
    report.steps << StepResult{.name = u"look"_s,
                               .passed = false,
                               .millis = 1500,
                               .failure = u"msg: expected \"a\", got <b>\x01"_s,
                               .exchange = u"> GET /x\n< {\"msg\":\"<b>\"}"_s};
    // `passed` stays false in a skipped step, yet it has to be counted under skipped and not under
    // failures.
    report.steps << StepResult{.name = u"later"_s, .skipped = true};
    // The suite's time is the sum of the steps, 12 + 1500 ms, written as 1.512 seconds. Quotes are
    // escaped in attributes but stay as they are in element text. The failure appears twice, as
    // the `message` attribute and again in the element's text, followed by an empty line and the
    // exchange.
    EXPECT_EQ(
        scenarioTool::junit(report, u"bench <1>"_s),
        QByteArray(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites name=\"bench &lt;1&gt;\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\" "
            "time=\"1.512\">\n"
            "  <testsuite name=\"bench &lt;1&gt;\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\" "
            "time=\"1.512\">\n"
            "    <testcase name=\"create &quot;A&amp;B&quot;\" classname=\"bench &lt;1&gt;\" "
            "time=\"0.012\"/>\n"
            "    <testcase name=\"look\" classname=\"bench &lt;1&gt;\" time=\"1.500\">\n"
            "      <failure message=\"msg: expected &quot;a&quot;, got &lt;b&gt;\" type=\"failure\">"
            "msg: expected \"a\", got &lt;b&gt;\n\n&gt; GET /x\n&lt; {\"msg\":\"&lt;b&gt;\"}</failure>\n"
            "    </testcase>\n"
            "    <testcase name=\"later\" classname=\"bench &lt;1&gt;\" time=\"0.000\">\n"
            "      <skipped/>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "</testsuites>\n"));
    EXPECT_FALSE(report.passed());
}

} // namespace
