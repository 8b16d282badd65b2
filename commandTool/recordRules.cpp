/*
 * Carries a settings record between the terminal's JSON and the page's list items and texts,
 * steered by a table per record kind that gives each member its rule. readRecord and writeRecord
 * walk the same table in opposite directions, so a member added there needs a rule both of them
 * handle. Their values meet in PageValues, keyed by member name, with items and texts in separate
 * maps. rewritten chains reading, laying the result over a page and writing it back.
 */
#include "commandTool/recordRules.h"

#include <limits>
#include <optional>

#include "dataTool/encoders.h"

namespace commandTool {

namespace {

namespace json = dataTool::json;
using json::Value;

// The third value of a CustomList row is the item that writeRecord sends as 100: item 6 of
// comModType goes out as 100, and comModTypeItem turns 100 back into 6. The two places have to
// change together.
const QList<RecordMember> kConfigMembers = {
    // Numbers first, in the order they are converted: the first bad one is the one the
    // operator hears about.
    {"recStrangerTimesThreshold", MemberRule::Number},
    {"identifyScores", MemberRule::Number},
    {"saveIdentifyTime", MemberRule::Number},
    {"delayTimeForCloseDoor", MemberRule::Number},
    {"relaySwitch", MemberRule::List},
    {"serialOutMode", MemberRule::List},
    {"isOpenRelay", MemberRule::List},
    {"recSucSaveSpotImage", MemberRule::List},
    {"recRank", MemberRule::List},
    {"recFailWiegandType", MemberRule::List},
    {"recFailSaveSpotImage", MemberRule::List},
    {"recStrangerType", MemberRule::List},
    {"isSimilarEnable", MemberRule::List},
    {"whitelist", MemberRule::List},
    {"wgInputType", MemberRule::List},
    {"multiplayerDetection", MemberRule::List},
    {"identifyDistance", MemberRule::List},
    {"ttsModType", MemberRule::List},
    {"comModType", MemberRule::CustomList, 6},
    {"displayModType", MemberRule::CustomList, 3},
    {"ttsModStrangerType", MemberRule::CustomList, 4},
    {"displayModStrangerType", MemberRule::CustomList, 2},
    {"failCustomize", MemberRule::Text},
    {"displayModContent", MemberRule::Text},
    {"ttsModContent", MemberRule::Text},
    {"serialOutContent", MemberRule::Text},
    {"displayModStrangerContent", MemberRule::Text},
    {"ttsModStrangerContent", MemberRule::Text},
    {"companyName", MemberRule::EncodedText},
    {"recSucWiegandType", MemberRule::WiegandList},
};

// No row here has the Number rule, so writing a mode record never calls requireWholeNumber.
const QList<RecordMember> kModeMembers = {
    {"recModeQREnable", MemberRule::List},
    {"recModeCardIntf", MemberRule::List},
    {"recModeCardFaceIntf", MemberRule::List},
    {"repeatRegEnable", MemberRule::List},
    {"recModeCardFaceHardware", MemberRule::List},
    {"recModeIdcardFaceEnable", MemberRule::List},
    {"recModeCardEnable", MemberRule::List},
    {"recModeCardFaceEnable", MemberRule::List},
    {"recModePasswordEnable", MemberRule::List},
    {"recDisplayImageMode", MemberRule::List},
    {"recModeDOBEnable", MemberRule::List},
    {"recModeFaceEnable", MemberRule::List},
    {"recModeIdcardFaceIntf", MemberRule::List},
    {"recModeIdcardFaceHardware", MemberRule::List},
    {"recModeCardHardware", MemberRule::List},
    // The terminal takes these as texts, so they go out exactly as typed.
    {"regInterval", MemberRule::Text},
    {"recCardFaceValue", MemberRule::Text},
    {"recDoubleValue", MemberRule::Text},
};

// A code far outside every list selects nothing rather than wrapping onto some item. Intended:
// so does 100 ("自定义" as the terminal stores it) in a plain list, as installed versions show it.
int itemFor(qint64 v)
{
    // The range is tested before the cast, because 4294967298 cut down to 32 bits would come out
    // as 2 and select a real item; here it gives -1.
    return v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max() ? -1 : int(v);
}

// The terminal's codes for these lists differ from the item positions, so what comes back is
// mapped; nullopt leaves the list as it was.
std::optional<int> comModTypeItem(qint64 v)
{
    // Two codes share item 1, so a record that came with 0 goes back out with 1.
    if (v == 0 || v == 1)
        return 1;
    // The range stops at 5 because 6 is the custom item: a code 6 let through as it is would be
    // written back as 100.
    if (v >= 2 && v <= 5)
        return int(v);
    if (v == 100)
        return 6;
    return std::nullopt;
}

std::optional<int> displayModTypeItem(qint64 v)
{
    // Unlike comModType, 0 has no item here and leaves the list alone; so does 3, the position of
    // the custom item, which is reached only through 100.
    if (v == 1 || v == 2)
        return int(v);
    if (v == 100)
        return 3;
    return std::nullopt;
}

std::optional<int> ttsModStrangerTypeItem(qint64 v)
{
    if (v == 0 || v == 1)
        return 1;
    if (v >= 2 && v <= 4)
        return int(v);
    return std::nullopt;
}

// Intended: anything else, 100 ("自定义") included, reads back as no item, as installed versions show it.
std::optional<int> displayModStrangerTypeItem(qint64 v)
{
    if (v == 0 || v == 1)
        return 1;
    if (v == 2)
        return 2;
    return -1;
}

std::optional<int> customItemFor(const QString& key, qint64 v)
{
    if (key == QStringLiteral("comModType"))
        return comModTypeItem(v);
    if (key == QStringLiteral("displayModType"))
        return displayModTypeItem(v);
    if (key == QStringLiteral("ttsModStrangerType"))
        return ttsModStrangerTypeItem(v);
    // The last mapping also catches every key not named above, so a new CustomList row in the
    // tables needs its own branch here or it is read with displayModStrangerType's codes.
    return displayModStrangerTypeItem(v);
}

} // namespace

// Any kind other than Config gets the mode table, the same split that writtenOnly and pageDefaults
// make.
const QList<RecordMember>& recordMembers(RecordKind kind)
{
    return kind == RecordKind::Config ? kConfigMembers : kModeMembers;
}

// recSucWiegandContent has no row in the table: writeRecord derives it from the item of
// recSucWiegandType, and readRecord never picks it up.
QStringList writtenOnly(RecordKind kind)
{
    if (kind == RecordKind::Config)
        return {QStringLiteral("recSucWiegandContent")};
    return {};
}

// Every member of the kind's table has an entry here, in `items` for the list rules and in `texts`
// for the others. A list member left out would be written as -1, since writeRecord takes a missing
// item for no selection.
PageValues pageDefaults(RecordKind kind)
{
    PageValues page;
    if (kind == RecordKind::Config) {
        page.items = {
            {QStringLiteral("relaySwitch"), 2},
            {QStringLiteral("serialOutMode"), 3},
            {QStringLiteral("isOpenRelay"), 1},
            {QStringLiteral("recSucSaveSpotImage"), 2},
            {QStringLiteral("recRank"), 2},
            {QStringLiteral("recFailWiegandType"), 1},
            {QStringLiteral("recFailSaveSpotImage"), 2},
            {QStringLiteral("recStrangerType"), 2},
            {QStringLiteral("isSimilarEnable"), 2},
            {QStringLiteral("whitelist"), 1},
            {QStringLiteral("wgInputType"), 1},
            {QStringLiteral("multiplayerDetection"), 1},
            {QStringLiteral("identifyDistance"), 2},
            {QStringLiteral("ttsModType"), 2},
            {QStringLiteral("comModType"), 1},
            {QStringLiteral("displayModType"), 1},
            {QStringLiteral("ttsModStrangerType"), 3},
            {QStringLiteral("displayModStrangerType"), 1},
            {QStringLiteral("recSucWiegandType"), 2},
        };
        // The first four are Number members, whose text writeRecord hands to requireWholeNumber,
        // so they start with digits; the Text members may start empty.
        page.texts = {
            {QStringLiteral("recStrangerTimesThreshold"), QStringLiteral("3")},
            {QStringLiteral("identifyScores"), QStringLiteral("80")},
            {QStringLiteral("saveIdentifyTime"), QStringLiteral("0")},
            {QStringLiteral("delayTimeForCloseDoor"), QStringLiteral("500")},
            {QStringLiteral("failCustomize"), QString()},
            {QStringLiteral("displayModContent"), QString()},
            {QStringLiteral("ttsModContent"), QString()},
            {QStringLiteral("serialOutContent"), QString()},
            {QStringLiteral("displayModStrangerContent"), QString()},
            {QStringLiteral("ttsModStrangerContent"), QString()},
            {QStringLiteral("companyName"), QStringLiteral("人脸识别系统")},
        };
        return page;
    }
    page.items = {
        {QStringLiteral("recModeQREnable"), 1},         {QStringLiteral("recModeCardIntf"), 1},
        {QStringLiteral("recModeCardFaceIntf"), 1},     {QStringLiteral("repeatRegEnable"), 2},
        {QStringLiteral("recModeCardFaceHardware"), 1}, {QStringLiteral("recModeIdcardFaceEnable"), 1},
        {QStringLiteral("recModeCardEnable"), 2},       {QStringLiteral("recModeCardFaceEnable"), 1},
        {QStringLiteral("recModePasswordEnable"), 2},   {QStringLiteral("recDisplayImageMode"), 1},
        {QStringLiteral("recModeDOBEnable"), 1},        {QStringLiteral("recModeFaceEnable"), 2},
        {QStringLiteral("recModeIdcardFaceIntf"), 1},   {QStringLiteral("recModeIdcardFaceHardware"), 1},
        {QStringLiteral("recModeCardHardware"), 1},
    };
    page.texts = {
        {QStringLiteral("regInterval"), QStringLiteral("2000")},
        {QStringLiteral("recCardFaceValue"), QStringLiteral("50")},
        {QStringLiteral("recDoubleValue"), QStringLiteral("60")},
    };
    return page;
}

// Gives only what the record says, without page defaults, so the result can lack keys and is meant
// to be laid over a page by applied.
PageValues readRecord(RecordKind kind, const Value& record)
{
    PageValues read;
    for (const RecordMember& m : recordMembers(kind)) {
        const QString key = QString::fromLatin1(m.key);
        switch (m.rule) {
        case MemberRule::List:
        case MemberRule::WiegandList:
            read.items.insert(key, itemFor(json::readInt(record, m.key)));
            break;
        case MemberRule::CustomList:
            // No item means no key at all, which differs from -1: a missing key lets applied keep
            // the page's item, while an inserted -1 replaces it.
            if (const auto item = customItemFor(key, json::readInt(record, m.key)))
                read.items.insert(key, *item);
            break;
        case MemberRule::Number:
            // Kept as decimal text because the page holds numbers as texts; writeRecord converts
            // it back.
            read.texts.insert(key, QString::number(json::readInt(record, m.key)));
            break;
        case MemberRule::Text:
        case MemberRule::EncodedText:
            read.texts.insert(key, json::readText(record, m.key));
            break;
        }
    }
    return read;
}

// `page` is a copy, so the caller's own stays as it was. Keys in `read` win and the rest survive:
// with comModType at 3 on the page and an unmapped code 9 in the record, the item stays 3.
PageValues applied(PageValues page, const PageValues& read)
{
    for (auto it = read.items.begin(); it != read.items.end(); ++it)
        page.items.insert(it.key(), it.value());
    for (auto it = read.texts.begin(); it != read.texts.end(); ++it)
        page.texts.insert(it.key(), it.value());
    return page;
}

// Writes every member of the table even when the page lacks it: a list then goes out as -1 and a
// Text member as an empty string.
Value writeRecord(RecordKind kind, const PageValues& page)
{
    Value record = Value::object();
    for (const RecordMember& m : recordMembers(kind)) {
        const QString key = QString::fromLatin1(m.key);
        const int item = page.items.value(key, -1);
        const QString text = page.texts.value(key);
        switch (m.rule) {
        case MemberRule::List:
            record[m.key] = item;
            break;
        case MemberRule::CustomList:
            // For comModType, item 6 becomes 100 while item 3 goes out as 3.
            record[m.key] = item == m.customItem ? 100 : item;
            break;
        case MemberRule::WiegandList:
            // The terminal needs the placeholder of the value to put out on the success-side
            // Wiegand port. The empty item means no output, which the terminal knows as 1; a list
            // with no item selected still goes out as -1.
            record[m.key] = item == 0 ? 1 : item;
            // The default item 2 gives "{id}". Items -1, 0 and 1 add no recSucWiegandContent, so
            // the member is then absent from the record rather than empty.
            if (item == 2 || item == 4)
                record["recSucWiegandContent"] = "{id}";
            else if (item == 3 || item == 5)
                record["recSucWiegandContent"] = "{idcardNum}";
            break;
        case MemberRule::Number:
            record[m.key] = dataTool::requireWholeNumber(text);
            break;
        case MemberRule::Text:
            record[m.key] = text.toStdString();
            break;
        case MemberRule::EncodedText:
            record[m.key] = dataTool::percentEncodeUtf8(text).toStdString();
            break;
        }
    }
    return record;
}

// The result is built afresh from the table, so members of `record` without a row are not carried
// over. Values can also change on the way: a recSucWiegandType of 0 is read as item 0 and written
// as 1. `page` shows through only where reading gave no key.
Value rewritten(RecordKind kind, const Value& record, const PageValues& page)
{
    return writeRecord(kind, applied(page, readRecord(kind, record)));
}

} // namespace commandTool
