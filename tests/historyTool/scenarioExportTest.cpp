// Command rows as a devicectl scenario: the file scenarioTool reads, whose request steps, the
// variables put in, are the very requests the rows sent, whose command steps are the catalogue's
// commands with the inputs the rows recorded, each expecting what its reply showed; the password
// only as ${DEVICE_PASS}, a new one as ${DEVICE_NEW_PASS}.
#include "historyTool/scenarioExport.h"

#include <gtest/gtest.h>

#include <variant>

#include "commandTool/catalogue.h"
#include "commandTool/runner.h"
#include "historyTool/recorder.h"
#include "historyTool/render.h"
#include "scenarioTool/members.h"
#include "scenarioTool/scenario.h"

namespace {

using namespace historyTool;

// Makes a row as the recorder would from a command's raw request and reply. The defaults give a
// successful reply and no tags but the caption, so such a row has no catalogue command to be
// exported as.
ExchangePtr sent(const QByteArray& request, const QString& caption, quint64 id,
                 const QByteArray& reply = "HTTP/1.1 200 OK\r\n\r\n{\"success\":true}", int status = 200,
                 const QList<QPair<QString, QString>>& tags = {})
{
    httpTool::ExchangeTrace t;
    t.peer = QStringLiteral("127.0.0.141");
    t.request = request;
    t.reply = reply;
    t.status = status;
    t.tags = {{QStringLiteral("caption"), caption}};
    t.tags += tags;
    ExchangePtr x = Recorder::toExchange(std::move(t));
    // Set by hand after the conversion; the export puts it before the caption in the step's name,
    // as in "#2 人员注册".
    x->id = id;
    return x;
}

// A round trip: the rows are exported, the file is parsed with the password given as a variable,
// and each step is compared with the clear request of its row.
TEST(ScenarioExport, TheCommandRowsReadBackAsTheRequestsTheySent)
{
    const QString pass = QStringLiteral("Pa55word");
    // The password sits in a query, a form body and a JSON body in turn. The third body is a raw
    // string, so its \n is a backslash and an n, and its ${NAME} names no variable: both must come
    // back exactly as written.
    const std::vector<ExchangePtr> rows{
        sent("GET /device/information?pass=Pa55word HTTP/1.1\r\nHost: 127.0.0.141:8090\r\n\r\n",
             QStringLiteral("设备信息"), 1),
        sent("POST /person/create HTTP/1.1\r\nHost: 127.0.0.141:8090\r\n\r\n"
             "pass=Pa55word&person=%7B%22id%22%3A%221%22%2C%22name%22%3A%22%E5%BC%A0%22%7D",
             QStringLiteral("人员注册"), 2),
        sent("POST /setConfig HTTP/1.1\r\nHost: 127.0.0.141:8090\r\n\r\n"
             R"({"pass":"Pa55word","config":{"name":"a \"quoted\" ${NAME}\n"}})",
             QStringLiteral("设置"), 3),
    };
    // A copy, because the rows are shared pointers and changing the direction in place would turn
    // the first command into a push as well.
    auto pushed = std::make_shared<Exchange>(*rows[0]);
    pushed->direction = Direction::Received;
    std::vector<ExchangePtr> all = rows;
    // Put between the first two commands, so that a push exported by mistake would upset both the
    // step count and the pairing of the later steps with `rows`.
    all.insert(all.begin() + 1, pushed); // a push among them: not a step

    const QByteArray yaml = scenarioYaml(all);
    EXPECT_FALSE(yaml.contains(pass.toUtf8()));
    const auto parsed =
        scenarioTool::parse(yaml, QStringLiteral("history.yaml"), {{QStringLiteral("DEVICE_PASS"), pass}});
    // The message is only evaluated when the check fails, which is why it can take the Invalid
    // alternative without testing for it.
    ASSERT_TRUE(std::holds_alternative<scenarioTool::Scenario>(parsed))
        << std::get<scenarioTool::Invalid>(parsed).text.toStdString() << '\n'
        << yaml.toStdString();
    const auto& scenario = std::get<scenarioTool::Scenario>(parsed);
    const scenarioTool::Variables vars = scenario.vars;
    // The parsed fields still hold their ${...} references, so they are put through the variables
    // before each comparison. Only DEVICE_PASS was handed in; the address has to come from the
    // file's own variables.
    EXPECT_EQ(scenarioTool::detail::substitute(scenario.terminal.ip, vars), QStringLiteral("127.0.0.141"));
    EXPECT_EQ(scenarioTool::detail::substitute(scenario.terminal.pass, vars), pass);
    // Must stop the test on a mismatch, because the loop uses the step's index to reach into
    // `rows`.
    ASSERT_EQ(scenario.steps.size(), qsizetype(rows.size()));
    for (qsizetype i = 0; i < scenario.steps.size(); ++i) {
        const scenarioTool::Step& step = scenario.steps.at(i);
        SCOPED_TRACE(step.name.toStdString());
        // The `true` asks for the request with its passwords clear; the masked form would never
        // match the substituted step.
        const Message clear = requestOf(*rows[std::size_t(i)], true);
        const QByteArray line = clear.head.left(clear.head.indexOf("\r\n"));
        EXPECT_EQ(step.kind, scenarioTool::Step::Kind::Request);
        // The request line is rebuilt from the step's method and path, for example "GET
        // /device/information?pass=Pa55word HTTP/1.1". Headers are not compared.
        EXPECT_EQ(step.request.method + u' ' + scenarioTool::detail::substitute(step.request.path, vars) +
                      QStringLiteral(" HTTP/1.1"),
                  QString::fromUtf8(line));
        EXPECT_EQ(scenarioTool::detail::substitute(step.request.body, vars).toUtf8(), clear.body);
    }
    EXPECT_EQ(scenario.steps.at(1).name, QStringLiteral("#2 人员注册"));
}

// A row the catalogue's command sent (the history knows its name and inputs) as that command;
// each step expects what its reply showed, `success` as recorded, else the HTTP status; a
// person's password stays masked; unticked, the bare requests.
TEST(ScenarioExport, CommandsAndTheRepliesTheyHad)
{
    // Tags a row the way a catalogue command does, with its name and inputs. The name must exist
    // in the catalogue, since the result is dereferenced at once. Inputs the caller leaves out are
    // filled with the command's defaults before they are recorded.
    const auto tagsOf = [](const char* name, commandTool::Values values) {
        const commandTool::Command* command = commandTool::findCommand(QString::fromLatin1(name));
        values.insert(QStringLiteral("oldPass"), QStringLiteral("Pa55word"));
        return commandTool::historyTags(*command, commandTool::withDefaults(*command, values));
    };
    // Refused under HTTP 200, so the expectation has to come from the body and not from the
    // status.
    const QByteArray refused = "HTTP/1.1 200 OK\r\n\r\n{\"success\":false,\"msg\":\"wrong password\"}";
    // Two rows with command tags, then three without: a plain-text 404, a 401 with a JSON body,
    // and a request that got no reply, with status 0. The second form body decodes to
    // {"id":"${1}"}, a value that looks like a variable but is not one.
    const std::vector<ExchangePtr> rows{
        sent("POST /setPassWord HTTP/1.1\r\n\r\noldPass=Pa55word&newPass=N3wpass", QStringLiteral("设置密码"),
             1, refused, 200,
             tagsOf("device.setPassword", {{QStringLiteral("newPass"), QStringLiteral("N3wpass")}})),
        sent("POST /person/create HTTP/1.1\r\n\r\npass=Pa55word&person=%7B%22id%22%3A%22%24%7B1%7D%22%7D",
             QStringLiteral("人员注册"), 2, "HTTP/1.1 200 OK\r\n\r\n{\"success\":true,\"data\":\"${1}\"}",
             200, tagsOf("person.create", {{QStringLiteral("id"), QStringLiteral("${1}")}})),
        sent("GET /nowhere?pass=Pa55word HTTP/1.1\r\n\r\n", QStringLiteral("x"), 3,
             "HTTP/1.1 404 Not Found\r\n\r\nno such page", 404),
        sent("POST /person HTTP/1.1\r\n\r\n{\"pass\":\"Pa55word\",\"person\":{\"password\":\"4321\"}}",
             QStringLiteral("y"), 4, "HTTP/1.1 401 Unauthorized\r\n\r\n{\"success\":false}", 401),
        sent("GET /slow?pass=Pa55word HTTP/1.1\r\n\r\n", QStringLiteral("z"), 5, {}, 0),
    };
    const QByteArray yaml = scenarioYaml(rows);
    // Three secrets with two fates: the device's password and the new one turn into variables,
    // while the person's 4321 stays masked.
    EXPECT_FALSE(yaml.contains("Pa55word")) << yaml.toStdString();
    EXPECT_FALSE(yaml.contains("N3wpass")) << yaml.toStdString();
    EXPECT_FALSE(yaml.contains("4321")) << yaml.toStdString();
    EXPECT_TRUE(yaml.contains("# The new password a step sets is read from $DEVICE_NEW_PASS.\n"));
    EXPECT_TRUE(yaml.contains("# ••• is a masked value the file leaves masked")) << yaml.toStdString();
    EXPECT_TRUE(yaml.contains("terminal: {ip: \"${IP}\", pass: \"${DEVICE_PASS}\"}\n"));
    // The recorded inputs also held oldPass, but `with` lists newPass alone. The step expects the
    // refusal that was recorded, not a success.
    EXPECT_TRUE(yaml.contains("  - name: \"#1 设置密码\"\n"
                              "    command: device.setPassword\n"
                              "    with: {newPass: \"${DEVICE_NEW_PASS}\"}\n"
                              "    expect: {success: false}\n"))
        << yaml.toStdString();

    // Values unlike the recorded ones, so a later match on "p" or "n" proves that the text came
    // from a variable.
    const scenarioTool::Variables given{{QStringLiteral("DEVICE_PASS"), QStringLiteral("p")},
                                        {QStringLiteral("DEVICE_NEW_PASS"), QStringLiteral("n")}};
    const auto parsed = scenarioTool::parse(yaml, QStringLiteral("history.yaml"), given);
    ASSERT_TRUE(std::holds_alternative<scenarioTool::Scenario>(parsed))
        << std::get<scenarioTool::Invalid>(parsed).text.toStdString() << '\n'
        << yaml.toStdString();
    const auto& steps = std::get<scenarioTool::Scenario>(parsed).steps;
    ASSERT_EQ(steps.size(), 5);
    using Kind = scenarioTool::Step::Kind;
    // A reply with `success` under status 200 expects that member alone; the 404 without one
    // expects its status; the 401 with one expects both. The row without a reply expects nothing.
    const struct {
        Kind kind;
        QString command;
        QString expect; // "path=value" each, joined by " "
    } want[] = {
        {Kind::Command, QStringLiteral("device.setPassword"), QStringLiteral("success=false")},
        {Kind::Command, QStringLiteral("person.create"), QStringLiteral("success=true")},
        {Kind::Request, QString(), QStringLiteral("status=404")},
        {Kind::Request, QString(), QStringLiteral("success=false status=401")},
        {Kind::Request, QString(), QString()},
    };
    for (qsizetype i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps.at(i).name.toStdString());
        EXPECT_EQ(steps.at(i).kind, want[i].kind);
        EXPECT_EQ(steps.at(i).command, want[i].command);
        QStringList expect;
        for (const scenarioTool::Expectation& e : steps.at(i).expect)
            expect << e.path + u'=' + scenarioTool::detail::text(e.value);
        // The order counts here: the 401 row must list `success` before `status`.
        EXPECT_EQ(expect.join(u' '), want[i].expect);
    }
    EXPECT_EQ(scenarioTool::detail::substitute(steps.at(0).with.value(QStringLiteral("newPass")), given),
              QStringLiteral("n"));
    EXPECT_FALSE(steps.at(0).with.contains(QStringLiteral("oldPass")));
    // The inputs as sent; a "${" of a value stays a literal.
    const commandTool::Values create = steps.at(1).with;
    // Substitution has to give back the literal "${1}", so the export must write it in a form that
    // is not taken for a reference.
    EXPECT_EQ(scenarioTool::detail::substitute(create.value(QStringLiteral("id")), given),
              QStringLiteral("${1}"));
    // The test never set a name: it is the default that was filled in when the tags were made, so
    // defaults are exported like any other input.
    EXPECT_EQ(create.value(QStringLiteral("name")), QStringLiteral("张三"));
    // The device's password is replaced by the variable, but the person's stays as the mask, so
    // this step does not repeat the recorded request exactly.
    EXPECT_EQ(scenarioTool::detail::substitute(steps.at(3).request.body, given),
              QStringLiteral(R"({"pass":"p","person":{"password":"•••"}})"));

    // Unticked: the requests bare.
    const QByteArray bare = scenarioYaml(rows, false);
    // With `false` even the rows that carry command tags become plain requests, and no reply is
    // turned into an expectation.
    EXPECT_FALSE(bare.contains("expect:")) << bare.toStdString();
    EXPECT_FALSE(bare.contains("command:")) << bare.toStdString();
    // The tagged password change now shows its form body, where the old and the new password must
    // each get their own variable.
    EXPECT_TRUE(bare.contains("body: \"oldPass=${DEVICE_PASS}&newPass=${DEVICE_NEW_PASS}\"}\n"))
        << bare.toStdString();
}

} // namespace
