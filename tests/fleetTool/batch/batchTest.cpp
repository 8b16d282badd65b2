// One action over several terminals: simulated terminals on 127.0.0.170-179 (one of them given a
// fault), and recording stand-ins on 127.0.0.180-189 where the exact requests or their overlap
// matter.
#include "fleetTool/batch.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "simulator/simulator.h"
#include "tests/fleetTool/batch/batchFixture.h"
#include "tests/support/fakeTerminal.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using fleetTool::Batch;
using fleetTool::Status;
using fleetTool::Target;
using namespace batchTests;

// Four devices get the same wrong clock, but one row carries a wrong password. The rows must be
// independent: row 2 fails with the terminal's own message and its clock stays wrong, while rows
// 0, 1 and 3 are corrected.
TEST(BatchActions, SyncTimeSetsEveryClockAndAWrongPasswordFailsThatRowOnly)
{
    Room room(4);
    // The offset is 10 * 24 * 3600 * 1000 = 864,000,000 ms, or ten days. That is far outside the
    // 5000 ms allowed below, so a clock that was never set cannot pass as corrected.
    for (int i = 0; i < 4; ++i)
        room.device(i).with([](simulator::Data& d) { d.clockOffsetMs = 10LL * 24 * 3600 * 1000; });
    QList<Target> targets = room.targets();
    // Only the batch's copy of the target changes. The simulated device keeps its real password,
    // so it is the device that refuses the request.
    targets[2].password = u"nope"_s;

    Batch batch;
    batch.setRunOptions(shortLimits());
    std::vector<std::pair<int, int>> progress;
    // Connected before start(), because the first report expected is (0, 4), sent before any row
    // has finished. A later connection could miss it.
    QObject::connect(&batch, &Batch::progress,
                     [&](int done, int total) { progress.emplace_back(done, total); });
    ASSERT_TRUE(batch.start(targets, fleetTool::syncTime()));
    runToEnd(batch);

    // Results are listed by row, in the order of the targets, whatever order the terminals finish
    // in.
    EXPECT_EQ(resultTexts(batch), (QStringList{u"成功"_s, u"成功"_s, u"失败：wrong password"_s, u"成功"_s}));
    // Some time passes between composing the command and applying it, so the remaining offset is
    // compared with a tolerance and not with zero.
    for (int i : {0, 1, 3})
        EXPECT_LT(std::abs(room.data(i).clockOffsetMs), 5000) << i;
    EXPECT_EQ(room.data(2).clockOffsetMs, 10LL * 24 * 3600 * 1000);
    ASSERT_FALSE(progress.empty());
    // Only the two ends of the progress are fixed. A failed row counts as done, since the count
    // reaches 4 of 4 although row 2 failed.
    EXPECT_EQ(progress.front(), std::make_pair(0, 4));
    EXPECT_EQ(progress.back(), std::make_pair(4, 4));
    EXPECT_EQ(batch.data(batch.index(0, Batch::Name)).toString(), u"门禁0"_s);
    EXPECT_EQ(batch.data(batch.index(1, Batch::Address)).toString(), simAddress(1));
    EXPECT_TRUE(batch.data(batch.index(0, Batch::Reply)).toString().contains(u"time set to"_s));
    EXPECT_TRUE(batch.data(batch.index(0, Batch::Elapsed)).toString().endsWith(u" ms"_s));
    EXPECT_EQ(batch.headerData(2, Qt::Horizontal).toString(), u"结果"_s);
}

// A restart is a single request per terminal. The device's own log is checked as well as the row,
// so a row showing success without a matching request would be noticed.
TEST(BatchActions, RestartReachesEveryTerminalAndAsksFirst)
{
    Room room(3);
    Batch batch;
    batch.setRunOptions(shortLimits());
    ASSERT_TRUE(batch.start(room.targets(), fleetTool::restart()));
    runToEnd(batch);
    EXPECT_EQ(resultTexts(batch), (QStringList{u"成功"_s, u"成功"_s, u"成功"_s}));
    for (int i = 0; i < 3; ++i) {
        const QStringList seen = room.requests(i);
        // ASSERT rather than EXPECT, because seen[0] is read next and an empty log must end the
        // test before that.
        ASSERT_EQ(seen.size(), 1) << i;
        EXPECT_TRUE(seen[0].contains(u"<- POST /restartDevice -> success: restarting"_s))
            << seen[0].toStdString();
    }
}

// Works on the action and a count alone. No batch is started, so the restart, reset and delete
// actions listed here reach no terminal.
TEST(BatchActions, OnlyRemovingOrResettingActionsAskAndTheQuestionNamesCommandAndCount)
{
    struct Case {
        fleetTool::Action action;
        QString question; // empty: none asked
    };
    // The ready-made actions are named in the question by their Chinese label, and those made with
    // command() by their catalogue id. Setting is not removing: config.set overwrites values and
    // still asks nothing.
    const Case cases[] = {
        {fleetTool::restart(), u"确定要对 3 台设备执行「重启」吗？"_s},
        {fleetTool::deletePersons({u"1"_s}), u"确定要对 3 台设备执行「删除人员」吗？"_s},
        {fleetTool::command(u"device.reset"_s), u"确定要对 3 台设备执行「device.reset」吗？"_s},
        {fleetTool::command(u"person.deleteAll"_s), u"确定要对 3 台设备执行「person.deleteAll」吗？"_s},
        {fleetTool::command(u"face.deletePerson"_s, {{u"id"_s, u"9"_s}}),
         u"确定要对 3 台设备执行「face.deletePerson」吗？"_s},
        {fleetTool::syncTime(), {}},
        {fleetTool::setCallbacks({fleetTool::CallbackKind::Heartbeat}, {}), {}},
        {fleetTool::command(u"device.info"_s), {}},
        {fleetTool::command(u"config.set"_s), {}},
    };
    for (const Case& c : cases) {
        // The result is empty when no question is needed. It is then turned into an empty QString,
        // which equals the empty question in the table, so one comparison serves both kinds of
        // case.
        const auto asked = fleetTool::confirmation(c.action, 3);
        EXPECT_EQ(asked ? asked->text() : QString(), c.question) << c.action.name.toStdString();
        if (asked) {
            EXPECT_EQ(asked->command, c.action.name);
            EXPECT_EQ(asked->terminals, 3);
        }
    }
}

// Callback addresses point back to a PC, and terminals may see that PC under different addresses.
// The address is therefore worked out per target while the batch runs, not once for the whole
// action.
TEST(BatchActions, CallbackAddressesTakeEachTerminalsOwnPcAddressForTheChosenKindsOnly)
{
    Room room(2);
    // Each terminal gets a different answer, so an address worked out once and reused for both
    // rows would fail on the second one.
    const auto pcFor = [](const Target& t) {
        return t.address == simAddress(0) ? u"127.0.0.197"_s : u"127.0.0.198"_s;
    };
    Batch batch;
    batch.setRunOptions(shortLimits());
    ASSERT_TRUE(batch.start(room.targets(), fleetTool::setCallbacks({fleetTool::CallbackKind::Identify,
                                                                     fleetTool::CallbackKind::TaskAddress},
                                                                    pcFor)));
    runToEnd(batch);
    EXPECT_EQ(resultTexts(batch), (QStringList{u"成功"_s, u"成功"_s}));
    const QString pcs[] = {u"127.0.0.197"_s, u"127.0.0.198"_s};
    for (int i = 0; i < 2; ++i) {
        const simulator::Callbacks c = room.data(i).callbacks;
        // The port and path depend on the kind: the identify callback uses port 8888 and the task
        // address port 9999. Only the host part comes from pcFor.
        EXPECT_EQ(c.identify, u"http://%1:8888/IdentifyCallBack"_s.arg(pcs[i]));
        EXPECT_EQ(c.task, u"http://%1:9999/setTaskInterfaceAddress"_s.arg(pcs[i]));
        // Kinds that were not chosen stay as the device had them, here empty. The two requests
        // counted below are one for each chosen kind.
        EXPECT_TRUE(c.heartbeat.isEmpty());
        EXPECT_TRUE(c.event.isEmpty());
        EXPECT_EQ(room.requests(i).size(), 2);
    }
}

TEST(BatchActions, DeletePersonsRemovesTheGivenIdsOnEveryTerminal)
{
    Room room(3);
    for (int i = 0; i < 3; ++i)
        room.device(i).with([](simulator::Data& d) {
            // Three persons are stored but only 1 and 3 are deleted. Person 2 must survive, which
            // tells a delete by id from one that clears the whole list.
            for (const QString& id : {u"1"_s, u"2"_s, u"3"_s}) {
                simulator::Person p;
                p.id = id;
                p.name = u"p"_s + id;
                d.persons.insert(id, p);
            }
        });
    Batch batch;
    batch.setRunOptions(shortLimits());
    ASSERT_TRUE(batch.start(room.targets(), fleetTool::deletePersons({u"1"_s, u"3"_s})));
    runToEnd(batch);
    EXPECT_EQ(resultTexts(batch), (QStringList{u"成功"_s, u"成功"_s, u"成功"_s}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(room.data(i).persons.keys(), QStringList{u"2"_s}) << i;
}

// Inputs are given as text under the catalogue's input name. The text "37" has to reach the device
// as the number 37.
TEST(BatchActions, AnyCatalogueCommandGoesWithItsInputs)
{
    Room room(2);
    Batch batch;
    batch.setRunOptions(shortLimits());
    ASSERT_TRUE(
        batch.start(room.targets(), fleetTool::command(u"device.volume"_s, {{u"hardWareValue"_s, u"37"_s}})));
    runToEnd(batch);
    EXPECT_EQ(resultTexts(batch), (QStringList{u"成功"_s, u"成功"_s}));
    // The fallback of -1 makes a missing member fail the comparison like any wrong value.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(room.data(i).hardware.value("audioVolume", -1), 37) << i;
}

// Neither mistake is reported by start(), which returns true both times. The refusal appears as
// the row's result, so a caller has to look there and not at the return value.
TEST(BatchActions, ARefusedInputOrAnUnknownCommandFailsWithoutSending)
{
    Room room(1);
    Batch batch;
    batch.setRunOptions(shortLimits());
    ASSERT_TRUE(
        batch.start(room.targets(), fleetTool::command(u"device.volume"_s, {{u"hardWareValue"_s, u"x"_s}})));
    runToEnd(batch);
    EXPECT_TRUE(batch.resultText(0).startsWith(u"失败："_s)) << batch.resultText(0).toStdString();
    // The same batch is started again once the first run has ended, and row 0 then shows the new
    // run's result. The id lacks its last letter, so the catalogue has no such command.
    ASSERT_TRUE(batch.start(room.targets(), fleetTool::command(u"device.volum"_s)));
    runToEnd(batch);
    EXPECT_TRUE(batch.resultText(0).startsWith(u"失败：没有命令 device.volum"_s))
        << batch.resultText(0).toStdString();
    // Checked once after both runs, so it covers the refused input and the unknown command
    // together.
    EXPECT_TRUE(room.requests(0).isEmpty());
}

// One slow terminal must not spoil its neighbours. Row 1 ends as timed out while rows 0 and 2, run
// in the same batch, still succeed.
TEST(BatchActions, ASlowTerminalTimesOutWhileTheOthersSucceed)
{
    simulator::Faults slow;
    // The delay has to outlast the limits set by shortLimits(). If those were raised above 1500
    // ms, row 1 would get its answer in time and the test would fail.
    slow.slowMs = 1500;
    Room room(3, 1, slow);
    Batch batch;
    batch.setRunOptions(shortLimits());
    ASSERT_TRUE(batch.start(room.targets(), fleetTool::restart()));
    runToEnd(batch);
    // A restart cannot be read back: its row stays 超时.
    EXPECT_EQ(resultTexts(batch), (QStringList{u"成功"_s, u"超时"_s, u"成功"_s}));
    EXPECT_EQ(batch.status(1), Status::TimedOut);
}

TEST(BatchActions, ATargetWithoutPasswordIsSentNothing)
{
    testSupport::FakeTerminal terminal(fakeAddress(0));
    // The terminal is ready to answer well, so a request sent without a password would give a
    // success and an entry in the request list, and both checks below would fail.
    terminal.replyWith(okJson());
    Batch batch;
    batch.setRunOptions(shortLimits());
    ASSERT_TRUE(batch.start({Target{u"a"_s, QString::fromStdString(fakeAddress(0)), u"S"_s, {}}},
                            fleetTool::command(u"device.info"_s)));
    runToEnd(batch);
    EXPECT_EQ(batch.resultText(0), u"失败：没有密码，未发送"_s);
    EXPECT_TRUE(terminal.requests().empty());
}

// Two terminals with different passwords run in one batch, for three kinds of action. Each raw
// request must contain its own terminal's password and must not contain the other one.
TEST(BatchActions, EachPasswordGoesOnlyToItsOwnTerminalsAddress)
{
    testSupport::FakeTerminal first(fakeAddress(0));
    testSupport::FakeTerminal second(fakeAddress(1));
    first.replyWith(okJson());
    second.replyWith(okJson());
    const QList<Target> targets = {
        {u"a"_s, QString::fromStdString(fakeAddress(0)), u"SA"_s, u"alpha-secret"_s},
        {u"b"_s, QString::fromStdString(fakeAddress(1)), u"SB"_s, u"beta-secret"_s},
    };
    Batch batch;
    batch.setRunOptions(shortLimits());
    for (const fleetTool::Action& action : {fleetTool::command(u"device.info"_s), fleetTool::syncTime(),
                                            fleetTool::deletePersons({u"5"_s, u"6"_s})}) {
        // The request lists are emptied for each action, because the count below is that of a
        // single run.
        first.clear();
        second.clear();
        ASSERT_TRUE(batch.start(targets, action));
        runToEnd(batch);
        for (const auto& [terminal, own, other] : {std::tuple{&first, "alpha-secret", "beta-secret"},
                                                   std::tuple{&second, "beta-secret", "alpha-secret"}}) {
            const auto seen = terminal->requests();
            // An action may have an empty step list and still send one request, hence the lower
            // limit of 1. Otherwise one request per step is expected.
            EXPECT_EQ(int(seen.size()), std::max<int>(1, int(action.steps.size())))
                << action.name.toStdString();
            for (const testSupport::Received& r : seen) {
                EXPECT_NE(r.raw.find(own), std::string::npos) << r.raw;
                EXPECT_EQ(r.raw.find(other), std::string::npos) << r.raw;
            }
        }
    }
}

// Checks the bound from both sides: the highest number of open requests must equal it, so a batch
// that runs fewer terminals at once fails just like one that runs too many.
TEST(BatchRun, NeverMoreTerminalsAtOnceThanTheBound)
{
    constexpr int kTerminals = 7;
    constexpr int kBound = 3;
    // The mutex, the condition and the counters are declared before the terminals, whose
    // responders refer to them. Locals are destroyed in reverse order, so the terminals go first.
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0, finished = 0, most = 0;
    std::vector<std::unique_ptr<testSupport::FakeTerminal>> terminals;
    QList<Target> targets;
    for (int i = 0; i < kTerminals; ++i) {
        terminals.push_back(std::make_unique<testSupport::FakeTerminal>(fakeAddress(i)));
        // Each reply waits until as many requests are open as the bound allows, so that a run
        // keeping to a lower bound, or exceeding it, shows in `most`.
        terminals.back()->setResponder([&](const testSupport::Received&) {
            std::unique_lock lock(mutex);
            ++inFlight;
            most = std::max(most, inFlight);
            changed.notify_all();
            // The number waited for shrinks near the end. With 4 of 7 finished it is min(3, 3) =
            // 3, with 5 finished min(3, 2) = 2. Without this the last replies would wait the full
            // 10 s for requests that cannot come.
            changed.wait_for(lock, 10s, [&] { return inFlight >= std::min(kBound, kTerminals - finished); });
            --inFlight;
            ++finished;
            // Waiters must look again after `finished` grows, since that can lower the number they
            // wait for, as from 3 to 2 when the fifth reply is done.
            changed.notify_all();
            return okJson();
        });
        targets << Target{u"t%1"_s.arg(i), QString::fromStdString(fakeAddress(i)), {}, u"pw"_s};
    }
    Batch batch;
    commandTool::RunOptions options = shortLimits();
    // Longer than the 10 s a responder may hold its reply. If the batch kept to a lower bound, the
    // replies would still arrive and the test would fail on `most`, not on timed-out rows.
    options.limits.idleRead = 15s;
    batch.setRunOptions(options);
    batch.setParallel(kBound);
    ASSERT_TRUE(batch.start(targets, fleetTool::command(u"device.info"_s)));
    runToEnd(batch);
    EXPECT_EQ(most, kBound);
    EXPECT_EQ(resultTexts(batch), QStringList(kTerminals, u"成功"_s));
}

// Two rows are in flight and three are waiting when the cancel comes. All five must end as
// cancelled, and the three waiting ones must never have been sent.
TEST(BatchRun, CancelEndsWhatRunsAndMarksTheRestWithoutSending)
{
    std::vector<std::unique_ptr<testSupport::FakeTerminal>> terminals;
    QList<Target> targets;
    for (int i = 0; i < 5; ++i) {
        terminals.push_back(std::make_unique<testSupport::FakeTerminal>(fakeAddress(i)));
        terminals.back()->setBehaviour(testSupport::FakeTerminal::Behaviour::NeverAnswer);
        targets << Target{u"t%1"_s.arg(i), QString::fromStdString(fakeAddress(i)), {}, u"pw"_s};
    }
    Batch batch;
    commandTool::RunOptions options = shortLimits();
    // With terminals that never answer, a limit of 60 s makes sure that the cancel ends the run. A
    // short one could turn the rows into time-outs first.
    options.limits.idleRead = 60s;
    batch.setRunOptions(options);
    batch.setParallel(2);
    ASSERT_TRUE(batch.start(targets, fleetTool::restart()));
    // Waiting for both requests makes sure that rows 0 and 1 really are open at the cancel. This
    // relies on rows being started in list order, two at a time.
    terminals[0]->waitForRequest();
    terminals[1]->waitForRequest();
    batch.cancel();
    // The results are read only after the batch has come to its end, not straight after the call
    // to cancel().
    runToEnd(batch);
    EXPECT_EQ(resultTexts(batch), QStringList(5, u"已取消"_s));
    for (int i = 2; i < 5; ++i)
        EXPECT_TRUE(terminals[std::size_t(i)]->requests().empty()) << i;
    EXPECT_FALSE(batch.running());
}

TEST(BatchRun, RetryRunsOnlyTheRowsThatFailedOrTimedOut)
{
    Room room(3);
    QList<Target> targets = room.targets();
    targets[1].password = u"wrong"_s;
    Batch batch;
    batch.setRunOptions(shortLimits());
    ASSERT_TRUE(batch.start(targets, fleetTool::restart()));
    runToEnd(batch);
    ASSERT_EQ(resultTexts(batch), (QStringList{u"成功"_s, u"失败：wrong password"_s, u"成功"_s}));

    // The retry takes no targets and uses those of the last start(). The device is therefore
    // changed to accept the password that row 1 still holds.
    room.device(1).with([](simulator::Data& d) { d.password = u"wrong"_s; });
    ASSERT_TRUE(batch.retryFailed());
    runToEnd(batch);
    EXPECT_EQ(resultTexts(batch), (QStringList{u"成功"_s, u"成功"_s, u"成功"_s}));
    // Refused requests are logged too, so device 1 shows two: the failed one and the retry. The
    // others stay at one, which proves that successful rows were not run again.
    EXPECT_EQ(room.requests(0).size(), 1);
    EXPECT_EQ(room.requests(1).size(), 2);
    EXPECT_EQ(room.requests(2).size(), 1);
    EXPECT_FALSE(batch.retryFailed()); // nothing left to retry
}

// After a time-out the batch cannot tell whether the action took effect, so it reads the state
// back. The reading may confirm the action, contradict it, or say nothing usable, and then the row
// stays 超时.
TEST(BatchRun, ATimeOutIsReadBackWhereTheActionCanBe)
{
    struct Case {
        const char* what;
        fleetTool::Action action;
        std::string readBack; // the reply to the read after the time-out
        QString expected;
    };
    // Taken once for all cases and cut to whole seconds, so it is slightly old by the time the
    // batch reads it. The check of the clock has to accept such a small difference.
    const QString now = QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
    // What counts as proof depends on the action. For a delete, a refusal saying that the person
    // does not exist is a success, while a reply listing the person is a failure. A callback reply
    // that lacks the chosen member decides nothing.
    const Case cases[] = {
        {"clock set", fleetTool::syncTime(), okJson(R"({"time":")" + now.toStdString() + R"("})"),
         u"成功（超时后核实）"_s},
        {"clock not set", fleetTool::syncTime(), okJson(R"({"time":"2001-01-01 00:00:00"})"),
         u"失败：超时，核实未生效"_s},
        {"person gone", fleetTool::deletePersons({u"8"_s}),
         jsonReply(R"({"success":false,"msg":"no person with ID 8","data":""})"), u"成功（超时后核实）"_s},
        {"person still there", fleetTool::deletePersons({u"8"_s}), okJson(R"([{"id":"8","name":"x"}])"),
         u"失败：超时，核实未生效"_s},
        {"no reading", fleetTool::deletePersons({u"8"_s}), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
         u"超时"_s},
        {"address set", fleetTool::setCallbacks({fleetTool::CallbackKind::Identify}, {}),
         okJson(R"({"identifyCallback":"http://127.0.0.199:8888/IdentifyCallBack"})"),
         u"成功（超时后核实）"_s},
        {"address set, as a JSON text", fleetTool::setCallbacks({fleetTool::CallbackKind::TaskResult}, {}),
         okJson(
             R"("{\"taskProcessingResultsAddress\":\"http://127.0.0.199:9999/setTaskProcessingResultsAddress\"}")"),
         u"成功（超时后核实）"_s},
        {"another address", fleetTool::setCallbacks({fleetTool::CallbackKind::Identify}, {}),
         okJson(R"({"identifyCallback":"http://10.0.0.1:8888/IdentifyCallBack"})"),
         u"失败：超时，核实未生效"_s},
        {"address not reported", fleetTool::setCallbacks({fleetTool::CallbackKind::TaskAddress}, {}),
         okJson(R"({"identifyCallback":""})"), u"超时"_s},
    };
    for (const Case& c : cases) {
        testSupport::FakeTerminal terminal(fakeAddress(0));
        terminal.setBehaviour(testSupport::FakeTerminal::Behaviour::NeverAnswer);
        Batch batch;
        batch.setRunOptions(shortLimits());
        ASSERT_TRUE(
            batch.start({Target{u"a"_s, QString::fromStdString(fakeAddress(0)), {}, u"pw"_s}}, c.action));
        // The action's request must have arrived before the terminal starts to reply. Otherwise
        // the action itself would be answered and there would be no time-out to check.
        terminal.waitForRequest();
        // The reply is put in place before the terminal is switched to replying, so the read-back
        // cannot meet a terminal that has no answer ready.
        terminal.replyWith(c.readBack);
        terminal.setBehaviour(testSupport::FakeTerminal::Behaviour::Reply);
        runToEnd(batch);
        EXPECT_EQ(batch.resultText(0), c.expected) << c.what;
        const auto seen = terminal.requests();
        // Exactly two requests: the action that got no answer and one GET. The action is not sent
        // a second time.
        ASSERT_EQ(seen.size(), 2u) << c.what;
        EXPECT_EQ(seen[1].method, "GET") << c.what;
    }
}

TEST(BatchRun, TheResultsFileHoldsEveryRowAndNoPassword)
{
    Room room(2);
    QList<Target> targets = room.targets();
    // The name holds two hard cases. The leading = gets an apostrophe in front, so that a
    // spreadsheet takes it as text and not as a formula, and the comma forces quotes around the
    // field.
    targets[0].name = u"=前门,东"_s;
    targets[1].password = u"wrong-pass-123"_s;
    Batch batch;
    batch.setRunOptions(shortLimits());
    ASSERT_TRUE(batch.start(targets, fleetTool::restart()));
    runToEnd(batch);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"results.csv"_s);
    ASSERT_TRUE(batch.exportCsv(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The time taken differs from run to run, so the expected file uses the text the table shows.
    const auto elapsed = [&](int row) {
        return batch.data(batch.index(row, Batch::Elapsed)).toString().toUtf8();
    };
    // The file starts with a UTF-8 byte order mark and ends its lines with CRLF. Quotes inside the
    // JSON reply are doubled within a quoted field, while plain fields such as 门禁1 stand without
    // quotes.
    const QByteArray expected = "\xEF\xBB\xBF"
                                "名称,地址,序列号,结果,用时,回复\r\n"
                                "\"'=前门,东\",127.0.0.170,SIM0,成功," +
                                elapsed(0) + R"(,"{""msg"":""restarting"",""success"":true,""data"":""""}")" +
                                "\r\n"
                                "门禁1,127.0.0.171,SIM1,失败：wrong password," +
                                elapsed(1) +
                                R"(,"{""msg"":""wrong password"",""success"":false,""data"":""""}")" + "\r\n";
    EXPECT_EQ(bytes.toStdString(), expected.toStdString());
    // Covers both the password that was accepted and the one that was refused.
    for (const Target& t : targets)
        EXPECT_FALSE(bytes.contains(t.password.toUtf8())) << t.password.toStdString();
}

TEST(BatchRun, APasswordEchoedInAReplyIsMaskedInTheRowAndTheFile)
{
    testSupport::FakeTerminal terminal(fakeAddress(0));
    // The reply carries two different secrets. The target's own password stands in free text and
    // has to be found by its value, while x1 is unknown to the batch and can only be recognised by
    // its member name.
    terminal.replyWith(
        jsonReply(R"({"success":true,"msg":"pass alpha-secret-9 ok","data":{"password":"x1"}})"));
    Batch batch;
    batch.setRunOptions(shortLimits());
    ASSERT_TRUE(batch.start({Target{u"a"_s, QString::fromStdString(fakeAddress(0)), {}, u"alpha-secret-9"_s}},
                            fleetTool::command(u"device.info"_s)));
    runToEnd(batch);
    // Only the secret parts are replaced. The rest of the reply, with its member order, stays as
    // the terminal sent it.
    EXPECT_EQ(batch.data(batch.index(0, Batch::Reply)).toString(),
              u"{\"success\":true,\"msg\":\"pass ••• ok\",\"data\":{\"password\":\"•••\"}}"_s);
    QTemporaryDir dir;
    ASSERT_TRUE(batch.exportCsv(dir.filePath(u"r.csv"_s)));
    QFile file(dir.filePath(u"r.csv"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file is searched separately from the table, since masking only what is displayed would
    // leave the secrets in the export.
    EXPECT_FALSE(bytes.contains("alpha-secret-9"));
    EXPECT_FALSE(bytes.contains("x1"));
}
