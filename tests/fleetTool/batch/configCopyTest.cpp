// Copying a configuration from one simulated terminal to others (preview, write, read-back) and
// comparing two terminals' records.
#include "fleetTool/configCopy.h"

#include <gtest/gtest.h>

#include <string>

#include "fleetTool/configCompare.h"
#include "simulator/device.h"
#include "tests/fleetTool/batch/batchFixture.h"
#include "tests/support/fakeTerminal.h"

using namespace Qt::StringLiterals;
using namespace batchTests;
using commandTool::RecordKind;
using fleetTool::CompareRow;
using fleetTool::MemberChange;

namespace {

// The simulated terminals' default company name, 人脸识别系统, percent-encoded as UTF-8 with three bytes
// per character. A record prepared for writing holds the name in this form.
const QString kEncodedDefaultName = u"%E4%BA%BA%E8%84%B8%E8%AF%86%E5%88%AB%E7%B3%BB%E7%BB%9F"_s;

// Sets six values that differ from the defaults, four in the configuration and two in the mode.
// Only five can show up as differences, because displayModType 9 is not carried over.
void makeSource(simulator::Device& device)
{
    device.with([](simulator::Data& d) {
        d.config["identifyScores"] = 91;
        d.config["comModType"] = 100;
        d.config["companyName"] = "大门";
        d.config["displayModType"] = 9; // a code the page does not know: it keeps its own item
        d.identifyModel["recModeQREnable"] = 2;
        d.identifyModel["regInterval"] = "1500";
    });
}

} // namespace

// One ConfigCopy is carried through three runs: the source is read into it, the preview compares
// each target with it, and the write sends it and reads it back. A target that refuses its
// password fails in both later runs.
TEST(ConfigCopy, PreviewNamesEveryDifferingMemberThenTheWriteReadsBackAlike)
{
    Room room(3);
    makeSource(room.device(0));
    const QList<Target> all = room.targets();
    // Rows and devices are shifted here: row 0 is device 1 and row 1 is device 2, because device 0
    // is the source.
    QList<Target> targets = {all[1], all[2]};
    targets[1].password = u"wrong"_s;

    fleetTool::ConfigCopy copy(true);
    Batch batch;
    batch.setRunOptions(shortLimits());
    ASSERT_TRUE(batch.start({all[0]}, copy.sourceAction()));
    runToEnd(batch);
    ASSERT_EQ(batch.resultText(0), u"成功"_s);
    ASSERT_TRUE(copy.sourceRead());

    ASSERT_TRUE(batch.start(targets, copy.previewAction()));
    runToEnd(batch);
    EXPECT_EQ(resultTexts(batch), (QStringList{u"成功"_s, u"失败：wrong password"_s}));
    EXPECT_EQ(batch.data(batch.index(0, Batch::Reply)).toString(), u"5 项不同"_s);
    // Configuration members come before mode members, each group in alphabetical order. The first
    // value is the target's present one and the second is what would be written, both as text even
    // where the record holds numbers.
    const QList<MemberChange> expected = {
        {RecordKind::Config, u"comModType"_s, u"1"_s, u"100"_s},
        {RecordKind::Config, u"companyName"_s, kEncodedDefaultName, u"%E5%A4%A7%E9%97%A8"_s},
        {RecordKind::Config, u"identifyScores"_s, u"80"_s, u"91"_s},
        {RecordKind::Mode, u"recModeQREnable"_s, u"1"_s, u"2"_s},
        {RecordKind::Mode, u"regInterval"_s, u"2000"_s, u"1500"_s},
    };
    EXPECT_EQ(copy.changes(simAddress(1)), expected);
    // Nothing written yet.
    EXPECT_EQ(room.data(1).config["identifyScores"], 80);
    // The preview costs one read per record, configuration and mode, and no write.
    EXPECT_EQ(room.requests(1).size(), 2);

    ASSERT_TRUE(batch.start(targets, copy.writeAction()));
    runToEnd(batch);
    EXPECT_EQ(resultTexts(batch), (QStringList{u"成功"_s, u"失败：wrong password"_s}));
    // What is never read back is told once, for the window to show above the rows.
    EXPECT_EQ(batch.data(batch.index(0, Batch::Reply)).toString(), u"回读一致"_s);
    EXPECT_EQ(copy.notReadBack(), QStringList{u"recSucWiegandContent"_s});
    const simulator::Data written = room.data(1);
    EXPECT_EQ(written.config["identifyScores"], 91);
    EXPECT_EQ(written.config["comModType"], 100);
    // The name was sent percent-encoded, but the terminal stores it decoded. The read-back still
    // counts as alike, so the comparison allows for the two forms.
    EXPECT_EQ(written.config["companyName"], "大门");
    // The source's 9 did not travel. The page has no item for that code, so its own default of 1
    // was written.
    EXPECT_EQ(written.config["displayModType"], 1);
    EXPECT_EQ(written.identifyModel["recModeQREnable"], 2);
    EXPECT_EQ(written.identifyModel["regInterval"], "1500");
    EXPECT_EQ(room.data(2).config["identifyScores"], 80);
    // The source is only read, once per record.
    EXPECT_EQ(room.requests(0).size(), 2);

    // Copied again, nothing differs.
    ASSERT_TRUE(batch.start({all[1]}, copy.previewAction()));
    runToEnd(batch);
    // The new preview replaces the five changes noted for this address earlier.
    EXPECT_TRUE(copy.changes(simAddress(1)).isEmpty());
}

TEST(ConfigCopy, WithoutTheModeOnlyTheConfigurationGoes)
{
    Room room(2);
    makeSource(room.device(0));
    fleetTool::ConfigCopy copy(false);
    Batch batch;
    batch.setRunOptions(shortLimits());
    ASSERT_TRUE(batch.start({room.targets()[0]}, copy.sourceAction()));
    runToEnd(batch);
    // Writes without a preview first. Only the source reading is required before a write.
    ASSERT_TRUE(batch.start({room.targets()[1]}, copy.writeAction()));
    runToEnd(batch);
    EXPECT_EQ(batch.resultText(0), u"成功"_s);
    EXPECT_EQ(room.data(1).config["identifyScores"], 91);
    // The source has 2 here, so the value 1 shows that the mode record was left alone.
    EXPECT_EQ(room.data(1).identifyModel["recModeQREnable"], 1);
    EXPECT_FALSE(copy.written(RecordKind::Mode).has_value());
}

TEST(ConfigCopy, AReadBackThatDiffersNamesTheMembers)
{
    // A terminal that answers every write well but keeps nothing.
    testSupport::FakeTerminal terminal(fakeAddress(0));
    // The terminal reports the default record whatever is written to it, so each changed member
    // must come back different.
    const std::string record = okJson(simulator::defaultConfig().dump());
    terminal.setResponder([&](const testSupport::Received& r) {
        // A match at position 0 is a test for the start of the path, so a query after it does no
        // harm. The write goes to /setConfig and gets the plain success reply.
        return r.target.rfind("/device/config", 0) == 0 ? record : okJson();
    });
    Room room(1);
    makeSource(room.device(0));
    fleetTool::ConfigCopy copy(false);
    Batch batch;
    batch.setRunOptions(shortLimits());
    ASSERT_TRUE(batch.start({room.targets()[0]}, copy.sourceAction()));
    runToEnd(batch);
    ASSERT_TRUE(batch.start({Target{u"f"_s, QString::fromStdString(fakeAddress(0)), {}, u"pw"_s}},
                            copy.writeAction()));
    runToEnd(batch);
    // displayModType is not named although the source holds 9, because the value sent was the
    // default 1, which the terminal also reports.
    EXPECT_EQ(batch.resultText(0), u"失败：设备配置回读不一致：comModType, companyName, identifyScores"_s);
    const auto seen = terminal.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/setConfig");
    EXPECT_NE(seen[0].body.find(R"("identifyScores":91)"), std::string::npos);
}

// A write without an answer may still have been applied. The read-back alone decides: the same
// time-out ends as a success when the record was kept and as a failure naming the members when it
// was lost.
TEST(ConfigCopy, AWriteThatTimesOutIsJudgedByItsReadBack)
{
    struct Case {
        const char* what;
        bool kept; // the terminal holds the source's record afterwards
        QString expected;
    };
    const Case cases[] = {
        {"kept", true, u"成功（超时后核实）"_s},
        {"lost", false, u"失败：设备配置回读不一致：comModType, companyName, identifyScores"_s},
    };
    Room room(1);
    makeSource(room.device(0));
    fleetTool::ConfigCopy copy(false);
    Batch batch;
    batch.setRunOptions(shortLimits());
    ASSERT_TRUE(batch.start({room.targets()[0]}, copy.sourceAction()));
    runToEnd(batch);
    // The source is read once before the loop and serves both cases, so a ConfigCopy can be
    // written repeatedly. Each case gets a fresh terminal on the same address.
    for (const Case& c : cases) {
        testSupport::FakeTerminal terminal(fakeAddress(0));
        terminal.setBehaviour(testSupport::FakeTerminal::Behaviour::NeverAnswer);
        ASSERT_TRUE(batch.start({Target{u"f"_s, QString::fromStdString(fakeAddress(0)), {}, u"pw"_s}},
                                copy.writeAction()));
        // Makes sure that the write is the request left unanswered. If the terminal began to reply
        // earlier, no time-out would happen.
        EXPECT_EQ(terminal.waitForRequest().target, "/setConfig") << c.what;
        // The kept case returns the source's raw record, with a decoded name and displayModType 9.
        // It still counts as alike, because the comparison goes by what the page reads.
        terminal.replyWith(okJson((c.kept ? room.data(0).config : simulator::defaultConfig()).dump()));
        terminal.setBehaviour(testSupport::FakeTerminal::Behaviour::Reply);
        runToEnd(batch);
        EXPECT_EQ(batch.resultText(0), c.expected) << c.what;
    }
}

TEST(ConfigCopy, NoWriteBeforeTheSourceIsRead)
{
    testSupport::FakeTerminal terminal(fakeAddress(0));
    terminal.replyWith(okJson());
    fleetTool::ConfigCopy copy(true);
    Batch batch;
    batch.setRunOptions(shortLimits());
    // start() accepts the action and the row reports the missing source. The terminal would have
    // answered well, so its empty request list proves that nothing was sent.
    ASSERT_TRUE(batch.start({Target{u"f"_s, QString::fromStdString(fakeAddress(0)), {}, u"pw"_s}},
                            copy.writeAction()));
    runToEnd(batch);
    EXPECT_EQ(batch.resultText(0), u"失败：未读取源设备"_s);
    EXPECT_TRUE(terminal.requests().empty());
}

// Reads both terminals in one run, pairs their records by address into rows, and then shows those
// rows through the table model.
TEST(ConfigCompare, TwoTerminalsSideBySideWithTheDifferencesMarked)
{
    Room room(2);
    room.device(0).with([](simulator::Data& d) {
        d.config["identifyScores"] = 91;
        // A member only the first terminal has. It must still get a row, with an empty text on the
        // other side.
        d.config["extra"] = "x";
        d.identifyModel["regInterval"] = "1500";
    });
    fleetTool::Comparison comparison;
    Batch batch;
    batch.setRunOptions(shortLimits());
    ASSERT_TRUE(batch.start(room.targets(), comparison.readAction()));
    runToEnd(batch);
    ASSERT_EQ(resultTexts(batch), (QStringList{u"成功"_s, u"成功"_s}));

    const QList<CompareRow> rows = comparison.rows(simAddress(0), simAddress(1));
    const simulator::Data right = room.data(1);
    // The rows are the union of both sides: all members of the right configuration, one more for
    // `extra`, and the mode members. Equal members are included too.
    EXPECT_EQ(rows.size(), qsizetype(right.config.size() + 1 + right.identifyModel.size()));
    QList<CompareRow> differing;
    for (const CompareRow& row : rows)
        if (row.differs)
            differing << row;
    const QList<CompareRow> expected = {
        {RecordKind::Config, u"extra"_s, u"x"_s, QString(), true},
        {RecordKind::Config, u"identifyScores"_s, u"91"_s, u"80"_s, true},
        {RecordKind::Mode, u"regInterval"_s, u"1500"_s, u"2000"_s, true},
    };
    EXPECT_EQ(differing, expected);
    // Here the name appears as the terminals hold it, not percent-encoded as in the copy preview.
    EXPECT_TRUE(rows.contains(
        CompareRow{RecordKind::Config, u"companyName"_s, u"人脸识别系统"_s, u"人脸识别系统"_s, false}));
    // An address that was not read gives no rows at all, not a list with one empty side.
    EXPECT_TRUE(comparison.rows(simAddress(0), u"127.0.0.199"_s).isEmpty());

    fleetTool::CompareModel model;
    model.setRows(u"门禁0"_s, u"门禁1"_s, rows);
    ASSERT_EQ(model.rowCount(), rows.size());
    QStringList headers;
    for (int column = 0; column < model.columnCount(); ++column)
        headers << model.headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{u"记录"_s, u"成员"_s, u"门禁0"_s, u"门禁1"_s, u"不同"_s}));
    const int at = int(rows.indexOf(expected[1]));
    QStringList cells;
    for (int column = 0; column < model.columnCount(); ++column)
        cells << model.data(model.index(at, column)).toString();
    EXPECT_EQ(cells, (QStringList{u"设备配置"_s, u"identifyScores"_s, u"91"_s, u"80"_s, u"≠"_s}));
    // The role is asked for on the first column, so the mark is available outside the ≠ column
    // too.
    EXPECT_TRUE(model.data(model.index(at, 0), fleetTool::CompareModel::DiffersRole).toBool());
    const int same = int(rows.indexOf(
        CompareRow{RecordKind::Config, u"companyName"_s, u"人脸识别系统"_s, u"人脸识别系统"_s, false}));
    EXPECT_FALSE(model.data(model.index(same, 0), fleetTool::CompareModel::DiffersRole).toBool());
    EXPECT_EQ(model.data(model.index(same, fleetTool::CompareModel::Differs)).toString(), QString());
}
