// Command rows as a devicectl scenario: the file scenarioTool reads, whose request steps, the
// variables put in, are the very requests the rows sent; the password only as ${PASS}.
#include "historyTool/scenarioExport.h"

#include <gtest/gtest.h>

#include <variant>

#include "historyTool/recorder.h"
#include "historyTool/render.h"
#include "scenarioTool/members.h"
#include "scenarioTool/scenario.h"

namespace {

using namespace historyTool;

ExchangePtr sent(const QByteArray& request, const QString& caption, quint64 id)
{
    httpTool::ExchangeTrace t;
    t.peer = QStringLiteral("127.0.0.141");
    t.request = request;
    t.reply = "HTTP/1.1 200 OK\r\n\r\n{\"success\":true}";
    t.status = 200;
    t.tags = {{QStringLiteral("caption"), caption}};
    ExchangePtr x = Recorder::toExchange(std::move(t));
    x->id = id;
    return x;
}

TEST(ScenarioExport, TheCommandRowsReadBackAsTheRequestsTheySent)
{
    const QString pass = QStringLiteral("Pa55word");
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
    auto pushed = std::make_shared<Exchange>(*rows[0]);
    pushed->direction = Direction::Received;
    std::vector<ExchangePtr> all = rows;
    all.insert(all.begin() + 1, pushed); // a push among them: not a step

    const QByteArray yaml = scenarioYaml(all);
    EXPECT_FALSE(yaml.contains(pass.toUtf8()));
    const auto parsed =
        scenarioTool::parse(yaml, QStringLiteral("history.yaml"), {{QStringLiteral("PASS"), pass}});
    ASSERT_TRUE(std::holds_alternative<scenarioTool::Scenario>(parsed))
        << std::get<scenarioTool::Invalid>(parsed).text.toStdString() << '\n'
        << yaml.toStdString();
    const auto& scenario = std::get<scenarioTool::Scenario>(parsed);
    const scenarioTool::Variables vars = scenario.vars;
    EXPECT_EQ(scenarioTool::detail::substitute(scenario.terminal.ip, vars), QStringLiteral("127.0.0.141"));
    EXPECT_EQ(scenarioTool::detail::substitute(scenario.terminal.pass, vars), pass);
    ASSERT_EQ(scenario.steps.size(), qsizetype(rows.size()));
    for (qsizetype i = 0; i < scenario.steps.size(); ++i) {
        const scenarioTool::Step& step = scenario.steps.at(i);
        SCOPED_TRACE(step.name.toStdString());
        const Message clear = requestOf(*rows[std::size_t(i)], true);
        const QByteArray line = clear.head.left(clear.head.indexOf("\r\n"));
        EXPECT_EQ(step.kind, scenarioTool::Step::Kind::Request);
        EXPECT_EQ(step.request.method + u' ' + scenarioTool::detail::substitute(step.request.path, vars) +
                      QStringLiteral(" HTTP/1.1"),
                  QString::fromUtf8(line));
        EXPECT_EQ(scenarioTool::detail::substitute(step.request.body, vars).toUtf8(), clear.body);
    }
    EXPECT_EQ(scenario.steps.at(1).name, QStringLiteral("#2 人员注册"));
}

} // namespace
