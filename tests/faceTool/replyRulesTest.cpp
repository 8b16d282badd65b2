// "应答规则..." through the real window: rules made with the dialog's controls, ticked active,
// answer raw loopback requests to the window's servers (on free ports) in place of the handlers,
// with their log entry, their history rows and the status bar's notice; saved with the window's
// settings they come back inactive; invalid input is refused with its reason.
#include "callbackTool/replyRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "callbackTool/callbackReceiver.h"
#include "callbackTool/heartbeatServer.h"
#include "faceTool/replyRulesDialog.h"
#include "historyTool/historyModel.h"
#include "historyTool/recorder.h"
#include "httpTool/server.h"
#include "tests/faceTool/windowFixture.h"
#include "tests/support/freePort.h"
#include "tests/support/pushCases.h"

namespace faceToolTest {
namespace {

using namespace pushCases;
using callbackTool::ReplyRule;
using callbackTool::ReplyRules;
using faceTool::ReplyRulesDialog;
using historyTool::HistoryModel;

// Taken once for the whole test program. Constants of one source file are initialised in the order
// they are written, so this list has to stay above the two ports read from it.
const std::vector<std::uint16_t> kFreePorts = testSupport::freePorts(2);
const quint16 kReceiverPort = kFreePorts[0];
const quint16 kHeartPort = kFreePorts[1];
// A loopback address, needed a second time where a test builds a second window by hand.
const char* const kTerminal = "127.0.0.38";

// The request spells its path /HeartBeat while the default rule says /heartbeat, so every test
// that expects the rule to answer also shows that letter case does not matter in the match.
const std::string kHeartBeat = http("GET", "/HeartBeat?" + kHeartBeatQuery);

// What the dialog's editor is set to before "添加" or "更新".
struct Edit {
    // Rules name a server as 9999 or 8888 even though the tests' servers listen on kHeartPort and
    // kReceiverPort: a rule for 9999 answers requests sent to kHeartPort, one for 8888 those sent
    // to kReceiverPort.
    quint16 port = 9999;
    QString path = QStringLiteral("/heartbeat");
    ReplyRule::Action action = ReplyRule::Action::Status;
    // The fields typed into text boxes stay strings, so that a test can enter text that is no
    // number at all, such as "5O3".
    QString status = QStringLiteral("503");
    QString body;
    QString delay = QStringLiteral("1000");
    ReplyRule::Scope scope = ReplyRule::Scope::Next;
    QString count = QStringLiteral("2");
    QString share = QStringLiteral("100");
    QString seed = QStringLiteral("0");
};

// Ties the three views of a rule together for the tests: the dialog's table and editor, the rule
// list held by the window, and the traces an answer leaves in the log, the history and the status
// bar. The helpers reach everything through form at the time of the call, so they also work after
// a test has replaced the window.
class ReplyRulesWindowTest : public ServersWindowTest {
protected:
    ReplyRulesWindowTest() : ServersWindowTest(kTerminal, kReceiverPort, kHeartPort) {}

    ReplyRulesDialog& openDialog()
    {
        click(form->historyPage().ui.replyRules);
        ReplyRulesDialog* dialog = form->historyPage().replyRulesDialog();
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions can only stand in a
        // function that returns void.
        EXPECT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), QStringLiteral("replyRulesDialog"));
        EXPECT_TRUE(dialog->isVisible());
        return *dialog;
    }
    static void fill(ReplyRulesDialog& d, const Edit& e)
    {
        // The port goes in before the path: choosing a port refills the path list and can replace
        // the path shown, which would undo a path entered earlier. The drop-downs are set by their
        // items' data, not by their captions or positions.
        d.ui.replyRulePort->setCurrentIndex(d.ui.replyRulePort->findData(e.port));
        d.ui.replyRulePath->setEditText(e.path);
        d.ui.replyRuleAction->setCurrentIndex(d.ui.replyRuleAction->findData(int(e.action)));
        d.ui.replyRuleStatus->setText(e.status);
        d.ui.replyRuleBody->setText(e.body);
        d.ui.replyRuleDelay->setText(e.delay);
        d.ui.replyRuleScope->setCurrentIndex(d.ui.replyRuleScope->findData(int(e.scope)));
        d.ui.replyRuleCount->setText(e.count);
        d.ui.replyRuleShare->setText(e.share);
        d.ui.replyRuleSeed->setText(e.seed);
    }
    static QStringList row(const ReplyRulesDialog& d, int r)
    {
        QStringList cells;
        // Cells come in column order: number, tick, port, path, action, scope, seed. The tick
        // column has no text, so its place in the list is an empty string and its state has to be
        // read with ticked().
        for (int c = 0; c < ReplyRulesDialog::ColumnCount; ++c)
            cells << d.ui.replyRuleTable->item(r, c)->text();
        return cells;
    }
    static bool ticked(const ReplyRulesDialog& d, int r)
    {
        return d.ui.replyRuleTable->item(r, ReplyRulesDialog::Active)->checkState() == Qt::Checked;
    }
    static void tick(ReplyRulesDialog& d, int r, bool on)
    {
        // Changing the check state makes the table emit itemChanged, the same signal a user's
        // click on the box leads to, so the dialog reacts as it would to the operator.
        d.ui.replyRuleTable->item(r, ReplyRulesDialog::Active)
            ->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    QLabel& notice() { return *form->ui.replyRulesStatus; }
    ReplyRules& rules() { return form->replyRules(); }
    // Rows count from 0 in the order the requests were taken, so the first request of a test is
    // row 0.
    QString statusCell(int modelRow)
    {
        return form->history().index(modelRow, HistoryModel::Status).data().toString();
    }
};

// Made with the controls and ticked, a rule answers the next two heartbeats with 503 in place of
// the handler (one log entry each, its rows naming it, the notice in the status bar); the third
// is the handler's again, and the notice goes.
TEST_F(ReplyRulesWindowTest, TheNextTwoAnsweredByTheRuleThenByTheHandler)
{
    startServers();
    EXPECT_EQ(form->historyPage().ui.replyRules->text(), QStringLiteral("应答规则..."));
    ReplyRulesDialog& d = openDialog();
    // isHidden() reads the label's own flag. isVisible() would also be false whenever the window
    // around it is not shown, and so would prove nothing here.
    EXPECT_TRUE(notice().isHidden());
    EXPECT_EQ(notice().text(), QString());

    fill(d, Edit{});
    click(d.ui.replyRuleAdd);
    ASSERT_EQ(d.ui.replyRuleTable->rowCount(), 1);
    // The last cell is empty because a seed is listed only for a rule that answers a share of the
    // requests, not for one that answers the next few.
    EXPECT_EQ(row(d, 0), (QStringList{QStringLiteral("1"), QString(), QStringLiteral("9999"),
                                      QStringLiteral("/heartbeat"), QStringLiteral("应答 503"),
                                      QStringLiteral("接下来 2 个"), QString()}));
    EXPECT_EQ(d.ui.replyRuleTable->item(0, ReplyRulesDialog::Path)->toolTip(),
              QStringLiteral("9999 /heartbeat：应答 503，接下来 2 个请求"));
    EXPECT_FALSE(ticked(d, 0));
    // Added, not yet active: the receivers answer as always.
    settle();
    EXPECT_TRUE(notice().isHidden());

    tick(d, 0, true);
    settle();
    // Rules are numbered from 1 and table rows from 0, so rule 1 is the one in row 0.
    EXPECT_TRUE(rules().rule(1)->active);
    EXPECT_EQ(notice().text(), QStringLiteral("应答规则：1 条生效"));
    EXPECT_FALSE(notice().isHidden());
    // Emptied so that the exact comparison below starts with the first request.
    entries.clear();

    // Compared as a whole, headers included. The default Edit has no body text, so nothing may
    // follow the expected end.
    const std::string refused = "HTTP/1.1 503 Service Unavailable\r\n" + kHeaders + kTail;
    // Settled after each: a row is taken once its connection is done, not in the order of replies.
    EXPECT_EQ(roundTrip(kHeartPort, kHeartBeat), refused);
    settle();
    EXPECT_EQ(roundTrip(kHeartPort, kHeartBeat), refused);
    settle();
    // The handler's entries stay away; the terminal is still seen (the device list finds it).
    EXPECT_EQ(entries, (QStringList{QStringLiteral("规则 #1：GET /HeartBeat 应答 503"),
                                    QStringLiteral("设备 DK1（127.0.0.1）在线"),
                                    QStringLiteral("规则 #1：GET /HeartBeat 应答 503")}));
    // Spent: unticked, nothing left, the notice gone.
    EXPECT_FALSE(ticked(d, 0));
    // Each answer takes one off the count, 2 to 1 to 0, and reaching 0 switches the rule off
    // without removing it from the table.
    EXPECT_EQ(row(d, 0)[ReplyRulesDialog::Scope], QStringLiteral("接下来 0 个"));
    EXPECT_EQ(notice().text(), QString());
    EXPECT_TRUE(notice().isHidden());

    entries.clear();
    // The 17 characters are the whole status line, "HTTP/1.1 200 OK" and its line end. The rest is
    // the handler's own reply and is not compared here.
    EXPECT_EQ(roundTrip(kHeartPort, kHeartBeat).substr(0, 17), "HTTP/1.1 200 OK\r\n");
    settle();
    EXPECT_FALSE(entries.isEmpty());
    EXPECT_FALSE(entries.join(u'\n').contains(QStringLiteral("规则 #")));

    // The rows: the two the rule answered name it (as it stood when it took each), the third not.
    HistoryModel& history = form->history();
    ASSERT_EQ(history.rowCount(), 3);
    // The count is the one before this request was taken off: 2 here and 1 in the next row. The
    // text is kept with the row, so it does not follow the rule down to 0.
    EXPECT_EQ(statusCell(0), QStringLiteral("503 应答规则 #1 9999 /heartbeat：应答 503，接下来 2 个请求"));
    EXPECT_EQ(statusCell(1), QStringLiteral("503 应答规则 #1 9999 /heartbeat：应答 503，接下来 1 个请求"));
    EXPECT_EQ(statusCell(2), QStringLiteral("200"));
    // The kind comes out the same whether a rule or the handler answered.
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(history.at(r)->kind, QStringLiteral("heartbeat")) << r;
}

// A cut connection on 8888 is a row too, naming the rule; a delay holds the handler's own reply.
TEST_F(ReplyRulesWindowTest, CutAndDelayRowsNameTheirRule)
{
    startServers();
    ReplyRulesDialog& d = openDialog();
    Edit cut;
    cut.port = 8888;
    cut.path = QStringLiteral("/IdentifyCallBack");
    // The status stays at Edit's 503, which a cut connection does not use.
    cut.action = ReplyRule::Action::Cut;
    cut.count = QStringLiteral("1");
    fill(d, cut);
    click(d.ui.replyRuleAdd);
    Edit delay;
    // Port and path keep their defaults, 9999 and /heartbeat, so the two rules sit on different
    // servers and cannot take each other's request.
    delay.action = ReplyRule::Action::Delay;
    delay.delay = QStringLiteral("50");
    delay.count = QStringLiteral("1");
    fill(d, delay);
    click(d.ui.replyRuleAdd);
    ASSERT_EQ(d.ui.replyRuleTable->rowCount(), 2);
    EXPECT_EQ(row(d, 0)[ReplyRulesDialog::Action], QStringLiteral("断开连接"));
    EXPECT_EQ(row(d, 1)[ReplyRulesDialog::Action], QStringLiteral("延迟 50 毫秒"));
    tick(d, 0, true);
    tick(d, 1, true);
    settle();
    EXPECT_EQ(notice().text(), QStringLiteral("应答规则：2 条生效"));
    entries.clear();

    // An empty string means the connection was closed before a single byte of a reply was sent.
    EXPECT_EQ(roundTrip(kReceiverPort, post("/IdentifyCallBack", recognition("P1", kForeignIp))), "");
    settle();
    // The comparison is exact, so it also shows that the receiver's handler logged nothing for the
    // cut request.
    EXPECT_EQ(entries, QStringList{QStringLiteral("规则 #1：POST /IdentifyCallBack 断开连接")});
    // The reply looks like any other from the handler. That the delay rule took part shows only in
    // the history row checked at the end.
    EXPECT_EQ(roundTrip(kHeartPort, kHeartBeat).substr(0, 17), "HTTP/1.1 200 OK\r\n");
    settle();
    // Both rules had a count of 1, so each is spent after its one request and the notice goes.
    EXPECT_EQ(notice().text(), QString());
    HistoryModel& history = form->history();
    ASSERT_EQ(history.rowCount(), 2);
    // No reply went out, so there is no status code in front. The delayed request below starts
    // with 200, the code the handler sent.
    EXPECT_EQ(statusCell(0), QStringLiteral("应答规则 #1 8888 /IdentifyCallBack：断开连接，接下来 1 个请求"));
    EXPECT_EQ(statusCell(1),
              QStringLiteral("200 应答规则 #2 9999 /heartbeat：延迟 50 毫秒，接下来 1 个请求"));
}

// Saved with the window's settings, the rules come back listed, every one inactive, and the
// status bar shows no notice.
TEST_F(ReplyRulesWindowTest, SavedRulesComeBackInactive)
{
    // Keeps the settings of this test in a folder that is deleted when the test ends.
    QTemporaryDir dir;
    const QString settingsFile = dir.filePath(QStringLiteral("settings.ini"));
    form->rememberSettingsIn(settingsFile);
    ReplyRulesDialog& d = openDialog();
    fill(d, Edit{});
    click(d.ui.replyRuleAdd);
    Edit share;
    share.port = 8888;
    share.path = QStringLiteral("/eventCallBack");
    share.body = QStringLiteral("{\"busy\":true}");
    share.status = QStringLiteral("500");
    share.scope = ReplyRule::Scope::Share;
    share.share = QStringLiteral("30");
    // The largest seed accepted, 2 to the power of 32 less 1, which would not survive being stored
    // as a signed 32-bit number.
    share.seed = QStringLiteral("4294967295");
    fill(d, share);
    click(d.ui.replyRuleAdd);
    // Both are made active so that coming back inactive is a real change and not just the state
    // they were saved in.
    tick(d, 0, true);
    tick(d, 1, true);
    // A copy, since the list belongs to the window that is destroyed two lines further on.
    const QList<ReplyRules::Numbered> before = rules().rules();
    ASSERT_EQ(before.size(), 2);
    // From here on d refers to a dialog that is gone, so the checks below open the new window's
    // dialog under another name.
    form.reset(); // saves on the way

    auto again = std::make_unique<FakeDialogs>();
    // The plain pointer has to be taken before the window becomes the owner. Without it dialogs()
    // would still point to the object handed to the first window.
    dialogs_ = again.get();
    form = std::make_unique<faceTool::TForm1>(std::move(again));
    form->topGroup().ui.ip->setText(QString::fromLatin1(kTerminal));
    form->rememberSettingsIn(settingsFile);
    // Lets anything queued while the settings were loaded run before the rules are read.
    QCoreApplication::processEvents();
    const QList<ReplyRules::Numbered> after = rules().rules();
    ASSERT_EQ(after.size(), 2);
    for (int i = 0; i < 2; ++i) {
        // Only the active flag may differ. Every other field that the rule's comparison covers has
        // to come back as it was saved.
        ReplyRule expected = before[i].rule;
        expected.active = false;
        EXPECT_EQ(after[i].id, i + 1);
        EXPECT_EQ(after[i].rule, expected) << i;
    }
    EXPECT_EQ(notice().text(), QString());
    EXPECT_TRUE(notice().isHidden());
    ReplyRulesDialog& shown = openDialog();
    ASSERT_EQ(shown.ui.replyRuleTable->rowCount(), 2);
    EXPECT_FALSE(ticked(shown, 0));
    EXPECT_FALSE(ticked(shown, 1));
    EXPECT_EQ(row(shown, 1),
              (QStringList{QStringLiteral("2"), QString(), QStringLiteral("8888"),
                           QStringLiteral("/eventCallBack"), QStringLiteral("应答 500（带正文）"),
                           QStringLiteral("30%"), QStringLiteral("4294967295")}));
    // Selecting a row puts it into the editor.
    shown.ui.replyRuleTable->selectRow(1);
    EXPECT_EQ(shown.ui.replyRulePort->currentText(), QStringLiteral("8888"));
    EXPECT_EQ(shown.ui.replyRulePath->currentText(), QStringLiteral("/eventCallBack"));
    EXPECT_EQ(shown.ui.replyRuleBody->text(), QStringLiteral("{\"busy\":true}"));
    EXPECT_EQ(shown.ui.replyRuleShare->text(), QStringLiteral("30"));
    EXPECT_EQ(shown.ui.replyRuleSeed->text(), QStringLiteral("4294967295"));
}

// Each invalid field refused with its reason, through the window's boxes; nothing changes.
TEST_F(ReplyRulesWindowTest, InvalidInputIsRefusedWithItsReason)
{
    // The servers are not started: rules can be made, changed and refused without them.
    ReplyRulesDialog& d = openDialog();
    fill(d, Edit{});
    click(d.ui.replyRuleAdd);
    ASSERT_EQ(rules().rules().size(), 1);
    // A copy to compare with after each refusal, so that a rule changed in place is noticed as
    // well as one added.
    const ReplyRule kept = *rules().rule(1);

    struct Case {
        const char* name;
        // Changes a fresh, valid Edit, so that the one field at fault decides which reason is
        // shown. It is a std::function because some of the cases capture the helper below.
        std::function<void(Edit&)> change;
        QString reason;
    };
    const QString path = QStringLiteral("路径须以 / 开头，不含空格和 ?");
    const QString status = QStringLiteral("状态码须是 100 到 999 的整数");
    const QString delay = QStringLiteral("延迟须是 0 到 3600000 的整数（毫秒）");
    const QString count = QStringLiteral("请求数须是 1 到 1000000000 的整数");
    const QString share = QStringLiteral("比例须是 0 到 100 的整数");
    const QString seed = QStringLiteral("种子须是 0 到 4294967295 的整数");
    // The share and the seed are judged only for a rule that answers a share of the requests, so
    // their cases have to switch the scope first or the bad value would be accepted.
    const auto shared = [](Edit& e) { e.scope = ReplyRule::Scope::Share; };
    // The numbers sit right outside their ranges: 99 and 1000 around 100 to 999, -1 below 0, 0
    // below 1, 101 above 100. "5O3" holds the letter O, not a zero.
    const Case cases[] = {
        {"path without /", [](Edit& e) { e.path = QStringLiteral("heartbeat"); }, path},
        {"empty path", [](Edit& e) { e.path.clear(); }, path},
        {"path with a query", [](Edit& e) { e.path = QStringLiteral("/HeartBeat?a=1"); }, path},
        {"status too low", [](Edit& e) { e.status = QStringLiteral("99"); }, status},
        {"status too high", [](Edit& e) { e.status = QStringLiteral("1000"); }, status},
        {"status not a number", [](Edit& e) { e.status = QStringLiteral("5O3"); }, status},
        {"negative delay",
         [](Edit& e) {
             // The delay counts only under this action, so the case has to choose it for the bad
             // value to be looked at.
             e.action = ReplyRule::Action::Delay;
             e.delay = QStringLiteral("-1");
         },
         delay},
        {"no count", [](Edit& e) { e.count = QStringLiteral("0"); }, count},
        {"share over 100",
         [&](Edit& e) {
             shared(e);
             e.share = QStringLiteral("101");
         },
         share},
        {"seed past 32 bits",
         [&](Edit& e) {
             shared(e);
             // 2 to the power of 32, one more than an unsigned 32-bit number can hold.
             e.seed = QStringLiteral("4294967296");
         },
         seed},
    };
    // Update without a selected row is refused for that reason, which would hide the one under
    // test. Selecting also loads the rule into the editor, but fill() overwrites every field
    // afterwards.
    d.ui.replyRuleTable->selectRow(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Adding and updating have to apply the same checks and give the same reason.
        for (QPushButton* button : {d.ui.replyRuleAdd, d.ui.replyRuleUpdate}) {
            Edit e;
            c.change(e);
            fill(d, e);
            dialogs().shown.clear();
            click(button);
            ASSERT_EQ(dialogs().shown.size(), 1u);
            EXPECT_EQ(dialogs().shown[0].kind, QStringLiteral("info"));
            EXPECT_EQ(dialogs().shown[0].text, c.reason);
            ASSERT_EQ(rules().rules().size(), 1);
            EXPECT_EQ(*rules().rule(1), kept);
        }
    }
    // A field the action or scope does not use is not judged.
    Edit unused;
    // Cutting the connection needs no status, and the default scope, the next few requests, needs
    // no share, so "x" in both boxes does no harm.
    unused.action = ReplyRule::Action::Cut;
    unused.status = QStringLiteral("x");
    unused.share = QStringLiteral("x");
    fill(d, unused);
    dialogs().shown.clear();
    click(d.ui.replyRuleAdd);
    EXPECT_TRUE(dialogs().shown.empty());
    ASSERT_EQ(rules().rules().size(), 2);

    // Update and remove need a selected rule.
    d.ui.replyRuleTable->clearSelection();
    // The list of boxes was found empty above, so the two texts expected below come from these two
    // presses, one each.
    click(d.ui.replyRuleUpdate);
    click(d.ui.replyRuleRemove);
    EXPECT_EQ(dialogs().texts(QStringLiteral("info")),
              (QStringList{QStringLiteral("请先选择一条规则"), QStringLiteral("请先选择一条规则")}));
    EXPECT_EQ(rules().rules().size(), 2);
}

// "更新" replaces the selected rule (an active one stays active), "删除" takes it away; a spent
// rule's tick is refused until its count is raised.
TEST_F(ReplyRulesWindowTest, UpdateRemoveAndASpentRulesTick)
{
    startServers();
    ReplyRulesDialog& d = openDialog();
    Edit once;
    once.count = QStringLiteral("1");
    fill(d, once);
    click(d.ui.replyRuleAdd);
    tick(d, 0, true);
    EXPECT_EQ(roundTrip(kHeartPort, kHeartBeat).substr(0, 13), "HTTP/1.1 503 ");
    settle();
    ASSERT_FALSE(ticked(d, 0));
    // A spent rule stays in the list with a count of 0, so that it can be given a new count.
    EXPECT_EQ(rules().rule(1)->count, 0);

    // The box is ticked for a moment; the refusal has to take the tick back as well as leave the
    // rule inactive.
    tick(d, 0, true);
    settle();
    EXPECT_EQ(dialogs().texts(QStringLiteral("info")),
              QStringList{QStringLiteral("规则 #1 的请求数已用完：请先改请求数并更新，再勾选生效")});
    EXPECT_FALSE(ticked(d, 0));
    EXPECT_FALSE(rules().rule(1)->active);
    EXPECT_TRUE(notice().isHidden());

    // Selecting a row that is already selected changes nothing and so emits no signal. Clearing
    // first makes sure that the editor is loaded again with the count as it is now.
    d.ui.replyRuleTable->clearSelection();
    d.ui.replyRuleTable->selectRow(0);
    EXPECT_EQ(d.ui.replyRuleCount->text(), QStringLiteral("0"));
    d.ui.replyRuleCount->setText(QStringLiteral("3"));
    d.ui.replyRuleStatus->setText(QStringLiteral("429"));
    // The update gives the rule requests to answer but leaves it inactive, so it takes the tick
    // below to put it in force.
    click(d.ui.replyRuleUpdate);
    tick(d, 0, true);
    settle();
    EXPECT_EQ(notice().text(), QStringLiteral("应答规则：1 条生效"));
    // Changed while active: it stays active with its new terms.
    d.ui.replyRuleTable->selectRow(0);
    d.ui.replyRuleStatus->setText(QStringLiteral("502"));
    click(d.ui.replyRuleUpdate);
    EXPECT_EQ(row(d, 0)[ReplyRulesDialog::Action], QStringLiteral("应答 502"));
    EXPECT_TRUE(ticked(d, 0));
    // The 13 characters end behind the status code, so the reason phrase is left out of the
    // comparison. This request brings the count from 3 to 2.
    EXPECT_EQ(roundTrip(kHeartPort, kHeartBeat).substr(0, 13), "HTTP/1.1 502 ");

    d.ui.replyRuleTable->selectRow(0);
    // Two of the three requests are still left, so the 200 below is due to the removal and not to
    // a spent count.
    click(d.ui.replyRuleRemove);
    settle();
    EXPECT_EQ(d.ui.replyRuleTable->rowCount(), 0);
    EXPECT_TRUE(rules().rules().isEmpty());
    EXPECT_TRUE(notice().isHidden());
    EXPECT_EQ(roundTrip(kHeartPort, kHeartBeat).substr(0, 17), "HTTP/1.1 200 OK\r\n");

    // "新种子" puts a number in the seed box.
    d.ui.replyRuleScope->setCurrentIndex(d.ui.replyRuleScope->findData(int(ReplyRule::Scope::Share)));
    ASSERT_TRUE(d.ui.replyRuleFreshSeed->isEnabled());
    // Emptied first, because an empty text does not convert to a number: a press that did nothing
    // would fail the check.
    d.ui.replyRuleSeed->clear();
    click(d.ui.replyRuleFreshSeed);
    bool number = false;
    // An unsigned int spans the seed's whole range, 0 to 4294967295, so no valid seed is turned
    // down here.
    d.ui.replyRuleSeed->text().toUInt(&number);
    EXPECT_TRUE(number) << d.ui.replyRuleSeed->text().toStdString();
}

// The path box offers the chosen server's own paths.
TEST_F(ReplyRulesWindowTest, ThePathBoxOffersThePortsPaths)
{
    ReplyRulesDialog& d = openDialog();
    const std::pair<const char*, QWidget*> named[] = {
        {"replyRuleTable", d.ui.replyRuleTable},   {"replyRulePort", d.ui.replyRulePort},
        {"replyRulePath", d.ui.replyRulePath},     {"replyRuleAction", d.ui.replyRuleAction},
        {"replyRuleStatus", d.ui.replyRuleStatus}, {"replyRuleBody", d.ui.replyRuleBody},
        {"replyRuleDelay", d.ui.replyRuleDelay},   {"replyRuleScope", d.ui.replyRuleScope},
        {"replyRuleCount", d.ui.replyRuleCount},   {"replyRuleShare", d.ui.replyRuleShare},
        {"replyRuleSeed", d.ui.replyRuleSeed},     {"replyRuleFreshSeed", d.ui.replyRuleFreshSeed},
        {"replyRuleAdd", d.ui.replyRuleAdd},       {"replyRuleUpdate", d.ui.replyRuleUpdate},
        {"replyRuleRemove", d.ui.replyRuleRemove},
    };
    // Comparing pointers shows that looking a control up by name leads to the very widget the
    // dialog uses.
    for (const auto& [name, widget] : named)
        EXPECT_EQ(d.findChild<QWidget*>(QString::fromLatin1(name)), widget) << name;
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("replyRulesStatus")), &notice());
    EXPECT_EQ(form->findChild<QPushButton*>(QStringLiteral("replyRules")), form->historyPage().ui.replyRules);
    // Reads the items of the list, not the text in the box, which may be a path typed by hand.
    const auto offered = [&d] {
        QStringList paths;
        for (int i = 0; i < d.ui.replyRulePath->count(); ++i)
            paths << d.ui.replyRulePath->itemText(i);
        return paths;
    };
    d.ui.replyRulePort->setCurrentIndex(d.ui.replyRulePort->findData(8888));
    EXPECT_EQ(offered(), (QStringList{QStringLiteral("/HeartBeat"), QStringLiteral("/IdentifyCallBack"),
                                      QStringLiteral("/ImgRegCallBack"), QStringLiteral("/eventCallBack"),
                                      QStringLiteral("/QRCodeCallback")}));
    // Item 1 is /IdentifyCallBack, a path that the other server does not offer. Changing the port
    // therefore puts the first path of the new list, /HeartBeat, in its place.
    d.ui.replyRulePath->setCurrentIndex(1);
    d.ui.replyRulePort->setCurrentIndex(d.ui.replyRulePort->findData(9999));
    EXPECT_EQ(offered(),
              (QStringList{QStringLiteral("/HeartBeat"), QStringLiteral("/setTaskInterfaceAddress"),
                           QStringLiteral("/setTaskProcessingResultsAddress")}));
    EXPECT_EQ(d.ui.replyRulePath->currentText(), QStringLiteral("/HeartBeat"));
    // A path typed by hand stays when the port changes.
    d.ui.replyRulePath->setEditText(QStringLiteral("/own"));
    d.ui.replyRulePort->setCurrentIndex(d.ui.replyRulePort->findData(8888));
    EXPECT_EQ(d.ui.replyRulePath->currentText(), QStringLiteral("/own"));
}

} // namespace
} // namespace faceToolTest
