// The record pages' reading and writing rules over plain values, without a window.
#include "commandTool/recordRules.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "commandTool/catalogue.h"
#include "dataTool/json.h"

using namespace Qt::StringLiterals;
using commandTool::PageValues;
using commandTool::RecordKind;
namespace json = dataTool::json;

namespace {

// The result of the parse is used without a check, so the text passed in must be valid JSON.
json::Value parsed(const char* text)
{
    return *json::parse(QString::fromUtf8(text));
}

} // namespace

// Ties two sources of the defaults together: the page's starting values and the record text in the
// catalogue. Changing one without the other fails here.
TEST(RecordRules, AFreshPageWritesTheCataloguesDefaultRecords)
{
    for (const auto& [kind, command] :
         {std::pair{RecordKind::Config, "config.set"}, std::pair{RecordKind::Mode, "mode.set"}}) {
        const commandTool::Command* set = commandTool::findCommand(QString::fromLatin1(command));
        ASSERT_NE(set, nullptr);
        // The catalogue's text is parsed and written again, so that both sides have the same
        // formatting and only the content is compared.
        const json::Value expected = *json::parse(set->input(u"config"_s)->defaultValue);
        EXPECT_EQ(json::write(commandTool::writeRecord(kind, commandTool::pageDefaults(kind))).toStdString(),
                  json::write(expected).toStdString())
            << command;
    }
}

TEST(RecordRules, CustomListsReadThroughTheirOwnCodesAndLeaveUnknownOnesAlone)
{
    struct Case {
        const char* key;
        qint64 code;
        // A reading can really yield -1, so the mark for "not touched" has to be another number.
        int item; // -2: the read leaves the list alone
    };
    // Code 100 becomes the custom item where a list has one: item 6 for comModType and item 3 for
    // displayModType. relaySwitch takes 100 as it is, and 5000000000, too large for 32 bits, gives
    // -1.
    const Case cases[] = {
        {"comModType", 0, 1},
        {"comModType", 5, 5},
        {"comModType", 100, 6},
        {"comModType", 7, -2},
        {"displayModType", 2, 2},
        {"displayModType", 100, 3},
        {"displayModType", 0, -2},
        {"ttsModStrangerType", 0, 1},
        {"ttsModStrangerType", 4, 4},
        {"ttsModStrangerType", 5, -2},
        {"displayModStrangerType", 1, 1},
        {"displayModStrangerType", 100, -1},
        {"relaySwitch", 100, 100},
        {"relaySwitch", 5000000000, -1},
    };
    for (const Case& c : cases) {
        json::Value record = json::Value::object();
        record[c.key] = c.code;
        const PageValues read = commandTool::readRecord(RecordKind::Config, record);
        const QString key = QString::fromLatin1(c.key);
        if (c.item == -2)
            EXPECT_FALSE(read.items.contains(key)) << c.key << " " << c.code;
        else
            EXPECT_EQ(read.items.value(key, -2), c.item) << c.key << " " << c.code;
    }
}

TEST(RecordRules, WritingSendsCustomAs100TheWiegandPlaceholderAndTheEncodedName)
{
    PageValues page = commandTool::pageDefaults(RecordKind::Config);
    page.items[u"comModType"_s] = 6;
    // Not every list sends its last item as 100: item 6 of comModType does, but item 5 here goes
    // out as 5.
    page.items[u"ttsModStrangerType"_s] = 5;
    // Item 0 is written as 1, and the content member is then left out. With item 5, further down,
    // the placeholder is sent along.
    page.items[u"recSucWiegandType"_s] = 0;
    page.texts[u"companyName"_s] = u"前门 A&B"_s;
    json::Value record = commandTool::writeRecord(RecordKind::Config, page);
    EXPECT_EQ(record["comModType"], 100);
    EXPECT_EQ(record["ttsModStrangerType"], 5);
    EXPECT_EQ(record["recSucWiegandType"], 1);
    EXPECT_FALSE(record.contains("recSucWiegandContent"));
    // The encoding also covers characters that need none in a URL: A becomes %41 and B becomes
    // %42.
    EXPECT_EQ(record["companyName"], "%E5%89%8D%E9%97%A8%20%41%26%42"); // every byte

    page.items[u"recSucWiegandType"_s] = 5;
    EXPECT_EQ(commandTool::writeRecord(RecordKind::Config, page)["recSucWiegandContent"], "{idcardNum}");
}

TEST(RecordRules, TheFirstBadNumberInThePagesOrderStopsTheWrite)
{
    PageValues page = commandTool::pageDefaults(RecordKind::Config);
    // Both fields are bad, and this one is set first. The message names y2, so the page's order
    // decides and not the order in which the values were set.
    page.texts[u"delayTimeForCloseDoor"_s] = u"x1"_s;
    page.texts[u"identifyScores"_s] = u"y2"_s;
    try {
        commandTool::writeRecord(RecordKind::Config, page);
        // Reached only if the write was accepted, which must count as a failure.
        ADD_FAILURE() << "no refusal";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "'y2' is not a valid integer value");
    }
}

TEST(RecordRules, ARecordReadAndWrittenAgainKeepsWhatThePageReads)
{
    // The terminal keeps the name decoded; the page reads it as it stands and encodes it again.
    const json::Value source = parsed(R"({"companyName":"大门","identifyScores":"91",
        "comModType":100,"displayModType":9,"recSucWiegandType":3,"recSucWiegandContent":"x",
        "displayModStrangerType":100,"someOtherMember":5})");
    // The source is read over the fresh page's values and the page is then written out. Members
    // the page does not know drop out on the way.
    const json::Value written =
        commandTool::rewritten(RecordKind::Config, source, commandTool::pageDefaults(RecordKind::Config));
    EXPECT_EQ(written["companyName"], "%E5%A4%A7%E9%97%A8");
    // The source holds the text "91", but the number 91 is written.
    EXPECT_EQ(written["identifyScores"], 91);
    EXPECT_EQ(written["comModType"], 100);
    EXPECT_EQ(written["displayModType"], 1); // an unknown code leaves the fresh page's item
    EXPECT_EQ(written["recSucWiegandType"], 3);
    // The source's own content "x" is not kept. The placeholder is written instead, because the
    // page never reads this member.
    EXPECT_EQ(written["recSucWiegandContent"], "{idcardNum}");
    EXPECT_EQ(written["displayModStrangerType"], -1);
    EXPECT_EQ(written["relaySwitch"], 0); // missing reads as 0
    EXPECT_FALSE(written.contains("someOtherMember"));
    // These members cannot be checked by a read-back, so a comparison after a write has to leave
    // them out.
    EXPECT_EQ(commandTool::writtenOnly(RecordKind::Config), QStringList{u"recSucWiegandContent"_s});
    EXPECT_TRUE(commandTool::writtenOnly(RecordKind::Mode).isEmpty());
}
