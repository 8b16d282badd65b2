// `devicectl run` as a child process against the terminal simulator running in-process on
// 127.0.0.61:8090, its receivers on free ports there: the sample scenarios, expectations and
// captures, a push awaited and one that never comes, on_failure, the JUnit file, the password
// kept out of everything shown or written, an invalid file that sends nothing (a photo that is
// no regular file, too large or no picture; a variable the environment may not give), Ctrl+C.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "commandTool/catalogue.h"
#include "commandTool/runner.h"
#include "historyTool/recorder.h"
#include "historyTool/scenarioExport.h"
#include "httpTool/client.h"
#include "simulator/simulator.h"
#include "tests/devicectl/devicectlProcess.h"
#include "tests/support/files.h"
#include "tests/support/freePort.h"

using namespace Qt::Literals::StringLiterals;

namespace devicectlTest {
namespace {

// The simulator answers on this address, and the receivers in the scenarios written below listen
// on it too; the port alone tells them apart.
const QString kAddress = u"127.0.0.61"_s;
// The password the simulator is started with, and the text expectNoSecret searches for.
const QString kSecret = u"Sim-Pa55word"_s;
const QString kSamples = QStringLiteral(DT_SAMPLES_DIR) + u"/scenarios/"_s;

// gtest builds a new fixture for each test, so the simulator's persons, the folder, the port and
// the count of requests start afresh. The test body drives devicectl as a child process, while the
// simulator lives in this process and its data can be read or changed directly.
class ScenarioRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        simulator::Options options;
        options.address = kAddress;
        options.password = kSecret;
        // The callback sees the simulator's log lines; those that begin with "<- " are counted,
        // which is how a test can show that nothing was sent at all.
        sim = std::make_unique<simulator::Simulator>(options, [this](const QString& line) {
            if (line.startsWith(u"<- "_s))
                ++received;
        });
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // simulator that did not start.
        ASSERT_TRUE(sim->start());
        // terminal.pass not given, and ${PASS}, stand for it.
        env.insert(u"DEVICE_PASS"_s, kSecret);
    }

    // Gives back the full path, because devicectl begins its error messages with it and the tests
    // compare them. The photo test writes the same name in each round and so relies on the new
    // text replacing the old.
    QString file(const QString& name, const QByteArray& yaml)
    {
        const QString path = dir.filePath(name);
        testSupport::putFile(path, yaml);
        return path;
    }
    // Builds the arguments and starts nothing. Callers append further options to the list; the
    // password is not among them, as it comes from the environment.
    QStringList run(const QString& scenario) const
    {
        return {u"run"_s, scenario, u"--var"_s, u"IP="_s + kAddress};
    }
    // Asks the simulator's own data and not its HTTP interface, so the answer does not depend on
    // the tool under test and adds nothing to received.
    bool hasPerson(const QString& id)
    {
        return sim->device().with([&](simulator::Data& d) { return d.persons.contains(id); });
    }
    // The password is made of letters, digits and a hyphen, which URL, XML and YAML escaping leave
    // as they are, so a plain search of the bytes finds it in output, scenario and JUnit file
    // alike.
    void expectNoSecret(const QByteArray& bytes)
    {
        EXPECT_FALSE(bytes.contains(kSecret.toUtf8())) << bytes.toStdString();
    }

    std::atomic<int> received{0}; // requests the simulator answered
    // Declared after received and so destroyed before it: the callback given to the simulator
    // captures this and must not count into a member that is gone.
    std::unique_ptr<simulator::Simulator> sim;
    // SetUp adds DEVICE_PASS to this one. A test that needs another password, or none, starts from
    // cleanEnvironment() again.
    QProcessEnvironment env = cleanEnvironment();
    QTemporaryDir dir;
    // Picked when the fixture is built; the child process binds it later, when its scenario
    // listens.
    const quint16 port = testSupport::freePorts(1)[0];
};

// Commands the tool sent, taken from its history as a scenario: devicectl sends them again to the
// rows' own address (the default), the password from $DEVICE_PASS, and none is written into the file.
TEST_F(ScenarioRunTest, HistoryExportedAsAScenarioSendsTheSameCommands)
{
    std::vector<historyTool::ExchangePtr> rows;
    // Called with the trace of a finished exchange, which it turns into a history row. The id is
    // set after the push, so the rows are numbered 1, 2 and so on in the order they were sent.
    const httpTool::TraceObserver keep = [&rows](httpTool::ExchangeTrace&& trace) {
        rows.push_back(historyTool::Recorder::toExchange(std::move(trace)));
        rows.back()->id = rows.size();
    };
    // An ASSERT in a lambda leaves the lambda only, not the test. The check of rows.size() after
    // the calls is what stops the test when a command was not recorded.
    const auto send = [&](const char* name, commandTool::Values values) {
        const commandTool::Command* command = commandTool::findCommand(QString::fromLatin1(name));
        ASSERT_NE(command, nullptr);
        values.insert(u"oldPass"_s, kSecret);
        const httpTool::Outcome outcome = httpTool::perform(
            commandTool::buildRequest(*command, commandTool::withDefaults(*command, values), kAddress), {},
            nullptr, &keep);
        ASSERT_FALSE(outcome.failure) << outcome.failure->toStdString();
        // A refused command is a completed exchange too and would be recorded, so the reply itself
        // has to say yes before the row is worth replaying.
        ASSERT_TRUE(outcome.text.contains(u"\"success\":true"_s)) << outcome.text.toStdString();
    };
    send("person.create", {{u"id"_s, u"3001"_s}, {u"name"_s, u"王五"_s}});
    send("person.update", {{u"id"_s, u"3001"_s}, {u"name"_s, u"赵六"_s}});
    ASSERT_EQ(rows.size(), 2u);
    // The replay begins by creating 3001 again, so the person must be gone first. Removing it in
    // the data adds no third row, and whatever is found under 3001 afterwards can only come from
    // devicectl.
    sim->device().with([](simulator::Data& d) { d.persons.remove(u"3001"_s); });

    const QByteArray yaml = historyTool::scenarioYaml(rows);
    expectNoSecret(yaml);
    QProcessEnvironment devicePass = cleanEnvironment();
    devicePass.insert(u"DEVICE_PASS"_s, kSecret);
    // No --var here: the address has to come from the exported file, and the environment supplies
    // just the password.
    const Finished f = runDevicectl({u"run"_s, file(u"history.yaml"_s, yaml)}, {}, devicePass);
    EXPECT_EQ(f.exitCode, 0) << yaml.toStdString() << f.out.toStdString() << f.err.toStdString();
    expectNoSecret(f.out + f.err);
    const QString name =
        sim->device().with([](simulator::Data& d) { return d.persons.value(u"3001"_s).name; });
    // The create gives 王五 and the update 赵六, so this name shows that both steps ran, in order. A
    // missing person would give an empty name and fail here as well.
    EXPECT_EQ(name, u"赵六"_s);
}

// The window's rows (each knowing its catalogue command) and raw requests, exported as a scenario
// whose steps expect the replies they had: devicectl passes with the right password in
// $DEVICE_PASS, and fails at the first step with a wrong one, sending nothing more.
TEST_F(ScenarioRunTest, ExportedScenarioFailsOnAWrongPassword)
{
    std::vector<historyTool::ExchangePtr> rows;
    const httpTool::TraceObserver keep = [&rows](httpTool::ExchangeTrace&& trace) {
        rows.push_back(historyTool::Recorder::toExchange(std::move(trace)));
        rows.back()->id = rows.size();
    };
    commandTool::RunOptions options;
    // The options hold a pointer to keep, which therefore has to live as long as the calls that
    // use them.
    options.observer = &keep;
    const auto send = [&](const char* name, commandTool::Values values) {
        values.insert(u"oldPass"_s, kSecret);
        const commandTool::RunResult r =
            commandTool::run(QString::fromLatin1(name), values, kAddress, options);
        // Only a failed exchange stops here. A reply with success false is let through, because
        // the last person.find below is meant to get one.
        ASSERT_FALSE(r.outcome.failure) << r.outcome.failure->toStdString();
    };
    send("device.info", {});
    // The sequence creates 3002 and deletes it again, so the terminal ends as it began and the
    // exported steps can be replayed with the same replies.
    send("person.create", {{u"id"_s, u"3002"_s}, {u"name"_s, u"王五"_s}});
    send("person.find", {{u"id"_s, u"3002"_s}});
    send("person.delete", {{u"id"_s, u"3002"_s}});
    send("person.find", {{u"id"_s, u"3002"_s}}); // a reply that says no: expected as it was
    // A raw request as the window's resend makes it, no command behind it.
    httpTool::Request request;
    request.method = httpTool::Method::Get;
    request.ip = kAddress;
    // Here the password is part of the target text and not a value handed to a command, so the
    // export has to find it in the query for the check on the YAML to hold.
    request.target = u"/device/information?pass="_s + kSecret;
    const httpTool::Outcome raw = httpTool::perform(request, {}, nullptr, &keep);
    ASSERT_FALSE(raw.failure);
    // Five commands and the raw request.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_FALSE(hasPerson(u"3002"_s));

    const QByteArray yaml = historyTool::scenarioYaml(rows);
    expectNoSecret(yaml);
    // The raw request has no command, which leaves 5 of the 6 steps with one. Success is expected
    // of device.info, create, the first find, delete and the raw request, 5 in all, and refusal of
    // the second find.
    EXPECT_EQ(yaml.count("    command: "), 5) << yaml.toStdString();
    EXPECT_EQ(yaml.count("    expect: {success: true}\n"), 5) << yaml.toStdString();
    EXPECT_EQ(yaml.count("    expect: {success: false}\n"), 1) << yaml.toStdString();
    const QString scenario = file(u"history.yaml"_s, yaml);
    const auto runWith = [&](const QString& pass) {
        QProcessEnvironment environment = cleanEnvironment();
        environment.insert(u"DEVICE_PASS"_s, pass);
        return runDevicectl({u"run"_s, scenario}, {}, environment);
    };

    // The wrong password begins with the right one, so expectNoSecret further down would also
    // notice if this one were printed.
    const Finished wrong = runWith(u"Sim-Pa55word-not"_s);
    // Exit code 1 stands for a run that started and failed; a file refused before the run gives 2,
    // as the tests of invalid files check.
    EXPECT_EQ(wrong.exitCode, 1) << wrong.out.toStdString() << wrong.err.toStdString();
    EXPECT_TRUE(wrong.out.startsWith("✗ #1 ")) << wrong.out.toStdString();
    // The first of the six steps fails and the other five are skipped, the create among them.
    EXPECT_EQ(wrong.out.count("(skipped)"), 5) << wrong.out.toStdString();
    EXPECT_FALSE(hasPerson(u"3002"_s));

    const Finished right = runWith(kSecret);
    EXPECT_EQ(right.exitCode, 0) << yaml.toStdString() << right.out.toStdString() << right.err.toStdString();
    // Six ticks, including the find whose expected reply is a refusal: a step passes when the
    // reply is the expected one, not when it is a yes.
    EXPECT_EQ(right.out.count("✓ "), 6) << right.out.toStdString();
    expectNoSecret(wrong.out + wrong.err + right.out + right.err);
    EXPECT_FALSE(hasPerson(u"3002"_s));
}

TEST_F(ScenarioRunTest, SampleScenariosPass)
{
    for (const char* sample : {"person-lifecycle.yaml", "device-check.yaml"}) {
        SCOPED_TRACE(sample);
        const Finished f = runDevicectl(run(kSamples + QString::fromLatin1(sample)), {}, env);
        EXPECT_EQ(f.exitCode, 0) << f.out.toStdString() << f.err.toStdString();
        EXPECT_FALSE(f.out.contains("✗")) << f.out.toStdString();
        expectNoSecret(f.out + f.err);
    }
    EXPECT_FALSE(hasPerson(u"1001"_s)) << "the lifecycle deletes its person";
}

TEST_F(ScenarioRunTest, RecognitionSampleAwaitsThePush)
{
    // Started without waiting for its end, since the test has to act on the simulator while the
    // child is still running.
    Running devicectl(run(kSamples + u"recognition.yaml"_s) + QStringList{u"--var"_s, u"PORT=%1"_s.arg(port),
                                                                          u"--junit"_s,
                                                                          dir.filePath(u"j.xml"_s)},
                      env);
    ASSERT_TRUE(devicectl.waitForErr("listening on 127.0.0.1:" + QByteArray::number(port)));
    // The person exists once its step has ended; only then may the terminal recognise it.
    ASSERT_TRUE(devicectl.waitForOut("✓ create the person ("));
    // Done says only that the simulator carried out the command. Whether the push arrived is
    // judged by the child, in its fourth step.
    EXPECT_EQ(sim->run(u"identify 1001"_s), simulator::Simulator::Outcome::Done);
    EXPECT_EQ(devicectl.waitForEnd(), 0) << devicectl.out().toStdString();
    const QList<QByteArray> lines = devicectl.lines();
    // Fatal, because the lines are indexed directly below.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[3].startsWith("✓ the recognition arrives (")) << lines[3].toStdString();
    EXPECT_TRUE(lines[4].startsWith("✓ clean up (")) << lines[4].toStdString();
    EXPECT_FALSE(hasPerson(u"1001"_s));
    const QByteArray junit = testSupport::fileBytes(dir.filePath(u"j.xml"_s));
    EXPECT_TRUE(junit.contains("tests=\"5\" failures=\"0\"")) << junit.toStdString();
    EXPECT_EQ(testSupport::fileMode(dir.filePath(u"j.xml"_s)), 0600);
}

TEST_F(ScenarioRunTest, ExpectationsCapturesAndFailures)
{
    // The first step stores the serial number that the second compares with another command's
    // reply. The third fails but continues, so the fourth still creates 77. The fifth fails
    // without on_failure, which ends the run, and the sixth, which would delete 77, must not be
    // reached.
    const QString scenario = file(u"s.yaml"_s, R"(
name: checks
terminal: {ip: "${IP}", pass: "${PASS}"}
steps:
  - name: serial
    command: device.info
    expect: {success: true, data.deviceKey: {matches: "^SIM"}}
    capture: {SERIAL: data.deviceKey}
  - name: serial again
    command: device.connect
    expect: {data: "${SERIAL}"}
  - name: wrong expectation
    command: device.info
    expect: {data.deviceKey: "nothing like it"}
    on_failure: continue
  - name: runs after a failure that continues
    command: person.create
    with: {id: "77", name: Tom}
    expect: {success: true}
  - name: stops the run
    command: person.create
    with: {id: "77"}
    expect: {success: true}
  - name: never runs
    command: person.delete
    with: {id: "77"}
)");
    const QString junitFile = dir.filePath(u"out/junit.xml"_s);
    // A folder for the report alone, so that the listing at the end shows whatever the run left
    // beside it, such as a temporary file.
    QDir(dir.path()).mkdir(u"out"_s);
    const Finished f = runDevicectl(run(scenario) + QStringList{u"--junit"_s, junitFile}, {}, env);
    EXPECT_EQ(f.exitCode, 1);
    // value() gives an empty string for a line that is not there, so short output fails the checks
    // instead of reading out of range. After the failed third step its details follow, so the
    // later steps are looked for anywhere in the output.
    const QStringList lines = QString::fromUtf8(f.out).split(u'\n');
    EXPECT_TRUE(lines.value(0).startsWith(u"✓ serial ("_s)) << f.out.toStdString();
    EXPECT_TRUE(lines.value(1).startsWith(u"✓ serial again ("_s)) << f.out.toStdString();
    EXPECT_TRUE(lines.value(2).startsWith(u"✗ wrong expectation ("_s)) << f.out.toStdString();
    EXPECT_TRUE(f.out.contains("✓ runs after a failure that continues (")) << f.out.toStdString();
    EXPECT_TRUE(f.out.contains("✗ stops the run (")) << f.out.toStdString();
    EXPECT_TRUE(f.out.contains("- never runs (skipped)")) << f.out.toStdString();
    EXPECT_TRUE(f.out.contains("pass=•••")) << "a failure shows its request, masked";
    // Shows both that the step after the continued failure ran and that the delete at the end did
    // not.
    EXPECT_TRUE(hasPerson(u"77"_s));
    const QByteArray junit = testSupport::fileBytes(junitFile);
    EXPECT_TRUE(junit.contains("<testcase name=\"wrong expectation\"")) << junit.toStdString();
    // One for the wrong expectation and one for the step that stops the run; the skipped step is
    // not counted as a failure.
    EXPECT_EQ(junit.count("<failure"), 2);
    expectNoSecret(f.out + f.err + junit);
    EXPECT_EQ(testSupport::folderEntries(dir.filePath(u"out"_s)), QStringList{u"junit.xml"_s});
}

TEST_F(ScenarioRunTest, PasswordFromVarIsSecretEverywhere)
{
    // The password arrives as an ordinary variable, and only its use as terminal.pass marks it as
    // secret. The request repeats it under echo, a parameter whose name gives nothing away, so it
    // has to be masked by its value and not by the name pass.
    const QString scenario = file(u"s.yaml"_s, R"(
terminal: {ip: "${IP}", pass: "${SECRET}"}
steps:
  - name: refused on purpose
    request: {method: GET, path: "/device/information?pass=${SECRET}&echo=${SECRET}"}
    expect: {success: false}
)");
    const Finished f = runDevicectl(run(scenario) + QStringList{u"--var"_s, u"SECRET="_s + kSecret,
                                                                u"--junit"_s, dir.filePath(u"j.xml"_s)},
                                    {}, cleanEnvironment());
    // The password is right, so the reply is a yes where the step expects a no. The step fails on
    // purpose, because a failure is what makes the tool show its request.
    EXPECT_EQ(f.exitCode, 1);
    EXPECT_TRUE(f.out.contains("✗ refused on purpose")) << f.out.toStdString();
    expectNoSecret(f.out + f.err + testSupport::fileBytes(dir.filePath(u"j.xml"_s)));
}

TEST_F(ScenarioRunTest, PushThatNeverComesFailsItsStep)
{
    // The raw string is cut in two to put the port in. No step asks the terminal for heartbeats,
    // so the wait runs out after 300 ms.
    const QString scenario = file(u"s.yaml"_s, (R"(
terminal: {ip: "${IP}", pass: "${PASS}"}
listen: {callbacks: "127.0.0.61:)" + QByteArray::number(port) +
                                                R"("}
steps:
  - name: a heartbeat
    wait_push: {path: /HeartBeat, within: 300ms}
  - name: after it
    command: device.info
)"));
    const Finished f = runDevicectl(run(scenario), {}, env);
    EXPECT_EQ(f.exitCode, 1);
    EXPECT_TRUE(f.out.startsWith("✗ a heartbeat (")) << f.out.toStdString();
    EXPECT_TRUE(f.out.contains("- after it (skipped)")) << f.out.toStdString();
}

TEST_F(ScenarioRunTest, PushBeforeItsStepIsKept)
{
    // The URL given to the terminal and the listen address must name the same host and port. A
    // heartbeat may arrive while device.info is still running, before any step waits for one, and
    // must then be kept for the third step. The 30 s are an upper limit, not a pause.
    const QString scenario = file(u"s.yaml"_s, (R"(
terminal: {ip: "${IP}", pass: "${PASS}"}
listen: {callbacks: "127.0.0.61:)" + QByteArray::number(port) +
                                                R"("}
steps:
  - command: callback.setHeartbeat
    with: {heartBeat: "http://127.0.0.61:)" + QByteArray::number(port) +
                                                R"(/HeartBeat", callBackInterval: "1"}
    expect: {success: true}
  - delay: 10ms
    command: device.info
  - name: the heartbeat that came meanwhile
    wait_push: {path: /HeartBeat, kind: heartbeat, match: {deviceKey: SIM8090000001}, within: 30s}
)"));
    const Finished f = runDevicectl(run(scenario), {}, env);
    EXPECT_EQ(f.exitCode, 0) << f.out.toStdString() << f.err.toStdString();
}

TEST_F(ScenarioRunTest, InvalidFileSendsNothing)
{
    const QString scenario = file(u"bad.yaml"_s, R"(terminal: {ip: "${IP}", pass: "${PASS}"}
steps:
  - command: person.create
    with: {id: "88"}
  - command: person.craete
)");
    const Finished f = runDevicectl(run(scenario), {}, env);
    EXPECT_EQ(f.exitCode, 2);
    EXPECT_TRUE(f.err.startsWith((scenario + u":5:14: "_s).toUtf8())) << f.err.toStdString();
    EXPECT_TRUE(f.err.contains("person.create")) << "the closest name";
    EXPECT_TRUE(f.out.isEmpty());
    EXPECT_FALSE(hasPerson(u"88"_s));

    // With no steps at all, the unknown variable alone must be enough to refuse the file.
    const Finished unset =
        runDevicectl(run(file(u"unset.yaml"_s, "terminal: {ip: \"${NOWHERE_SET}\"}\nsteps: []\n")), {}, env);
    EXPECT_EQ(unset.exitCode, 2);
    EXPECT_TRUE(unset.err.contains("NOWHERE_SET")) << unset.err.toStdString();
}

// A photo is read and checked with the rest of the file: a device or a FIFO is never opened (the
// run would never end), and nothing reaches the terminal.
TEST_F(ScenarioRunTest, PhotoRefusedBeforeAnythingIsSent)
{
    const QString fifo = dir.filePath(u"pipe.jpg"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString big = dir.filePath(u"big.jpg"_s);
    {
        // The inner block closes the file before devicectl looks at it. 10 * 1024 * 1024 + 1 is
        // 10485761, one byte over the limit and the number the message below quotes.
        QFile sparse(big);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(10 * 1024 * 1024 + 1)); // sparse
    }
    const QString text = dir.filePath(u"note.jpg"_s);
    testSupport::putFile(text, "not a picture\n");
    // The three files made here all end in .jpg, so the name alone cannot be what gets them
    // refused. The note is a small regular file and fails on its content.
    for (const auto& [photo, fault] :
         {std::pair{u"/dev/zero"_s, u"photo /dev/zero: not a regular file"_s},
          std::pair{fifo, u"photo %1: not a regular file"_s.arg(fifo)},
          std::pair{big, u"photo %1: 10485761 bytes, more than 10 MiB"_s.arg(big)},
          std::pair{text, u"photo %1: 请使用Jpg格式图片"_s.arg(text)}}) {
        SCOPED_TRACE(photo.toStdString());
        const QString scenario = file(u"photo.yaml"_s, "terminal: {ip: \"${IP}\"}\nsteps:\n"
                                                       "  - command: device.info\n"
                                                       "  - command: face.create\n    with: {id: \"5\"}\n"
                                                       "    photo: \"" +
                                                           photo.toUtf8() + "\"\n");
        const Finished f = runDevicectl(run(scenario), {}, env);
        EXPECT_EQ(f.exitCode, 2);
        // The whole of stderr is compared, so a second message would fail the test too.
        EXPECT_EQ(QString::fromUtf8(f.err), scenario + u":6:12: "_s + fault + u'\n');
        EXPECT_TRUE(f.out.isEmpty()) << f.out.toStdString();
    }
    // The count is not reset between rounds, so this one check covers all four photos.
    EXPECT_EQ(received.load(), 0) << "the terminal got nothing";
}

// A shared file reads from the environment only the DEVICE_* names and those it declares.
TEST_F(ScenarioRunTest, EnvironmentGivesDeviceNamesAndDeclaredOnesOnly)
{
    // A copy of env, so DEVICE_PASS is in it. The three added names are one that is neither
    // DEVICE_* nor declared, one that is DEVICE_*, and one that the second scenario declares.
    QProcessEnvironment withOthers = env;
    withOthers.insert(u"CLOUD_TOKEN"_s, u"tok-3141"_s);
    withOthers.insert(u"DEVICE_ADDRESS"_s, kAddress);
    withOthers.insert(u"PERSON_ID"_s, u"4242"_s);
    // DEVICE_ADDRESS is allowed, which leaves CLOUD_TOKEN as the only fault.
    const QString leaking = file(u"leak.yaml"_s, R"(terminal: {ip: "${DEVICE_ADDRESS}"}
steps:
  - command: device.info
  - request: {path: "/device/information?t=${CLOUD_TOKEN}"}
)");
    const Finished refused = runDevicectl({u"run"_s, leaking}, {}, withOthers);
    EXPECT_EQ(refused.exitCode, 2);
    // Column 21 is where the quoted path begins, not the variable inside it. Comparing the full
    // text also shows that the token's value is not printed.
    EXPECT_EQ(QString::fromUtf8(refused.err),
              leaking +
                  u":4:21: variable ${CLOUD_TOKEN} is not taken from the environment: a scenario reads only "
                  "DEVICE_* names and those it declares under vars (declare it there, or give it with "
                  "--var CLOUD_TOKEN=...)\n"_s);
    // Has to be checked before the second scenario runs, as that one does send a request.
    EXPECT_EQ(received.load(), 0) << "the terminal got nothing";

    // DEVICE_ADDRESS and the declared PERSON_ID come from the environment; terminal.pass, not
    // given, is DEVICE_PASS.
    const QString declared = file(u"declared.yaml"_s, R"(vars: {PERSON_ID: "1"}
terminal: {ip: "${DEVICE_ADDRESS}"}
steps:
  - command: person.create
    with: {id: "${PERSON_ID}", name: Ann}
    expect: {success: true}
)");
    const Finished f = runDevicectl({u"run"_s, declared}, {}, withOthers);
    EXPECT_EQ(f.exitCode, 0) << f.out.toStdString() << f.err.toStdString();
    // The file declares PERSON_ID as 1 and the environment says 4242, so the environment wins over
    // the declared value.
    EXPECT_TRUE(hasPerson(u"4242"_s));
    expectNoSecret(f.out + f.err);
}

TEST_F(ScenarioRunTest, ListenerPortTakenEndsTheRun)
{
    // Both scenarios listen on the same address and port. This one would create 99 if its steps
    // began without the listener.
    const QString scenario = file(u"s.yaml"_s, (R"(
terminal: {ip: "${IP}", pass: "${PASS}"}
listen: {callbacks: "127.0.0.61:)" + QByteArray::number(port) +
                                                R"("}
steps:
  - command: person.create
    with: {id: "99"}
)"));
    const QString blocker = file(u"b.yaml"_s, (R"(
terminal: {ip: "${IP}", pass: "${PASS}"}
listen: {callbacks: "127.0.0.61:)" + QByteArray::number(port) +
                                               R"("}
steps:
  - wait_push: {path: /never, within: 60s}
)"));
    Running holder(run(blocker), env);
    // Without this wait the second run could bind the port first, and the wrong process would be
    // refused.
    ASSERT_TRUE(holder.waitForErr("listening"));
    const Finished f = runDevicectl(run(scenario), {}, env);
    // The same code as for an invalid file: the run ended before its first step.
    EXPECT_EQ(f.exitCode, 2);
    EXPECT_TRUE(f.err.contains(QByteArray::number(port))) << f.err.toStdString();
    EXPECT_FALSE(hasPerson(u"99"_s)) << "nothing sent";

    // Ctrl+C ends the waiting run.
    ::kill(pid_t(holder.process().processId()), SIGINT);
    // The push is awaited for up to 60 s, so it is the signal that ends the run. Exit code 1 and
    // the ✗ show that devicectl handled it and reported the step as failed.
    EXPECT_EQ(holder.waitForEnd(), 1);
    EXPECT_TRUE(holder.out().contains("✗")) << holder.out().toStdString();
}

} // namespace
} // namespace devicectlTest
