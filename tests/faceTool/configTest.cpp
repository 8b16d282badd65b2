// The two record pages ("设备配置" and "识别模式") driven through their buttons against a fake
// terminal on 127.0.0.11:8090: what each page offers, the exact bodies it sends, how each reply
// fills it, and what it logs.
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dataTool/json.h"
#include "faceTool/dropDown.h"
#include "tests/faceTool/windowFixture.h"

namespace faceToolTest {
namespace {

using faceTool::DropDown;
using faceTool::TForm1;

// The logs are compared as whole lists, so this line has to match character for character. A
// configuration write puts it both before and after the "发送数据:" line, while a recognition-mode
// write puts it only after.
const QString kSeparator = QStringLiteral("-----------------------------返回结果------------------");

// The untouched pages as the terminal must receive them, members in the order it expects.
const std::string kDefaultConfigBody =
    R"(pass=1&config={"relaySwitch":2,"serialOutMode":3,"failCustomize":"","delayTimeForCloseDoor":500,)"
    R"("companyName":"%E4%BA%BA%E8%84%B8%E8%AF%86%E5%88%AB%E7%B3%BB%E7%BB%9F","isOpenRelay":1,)"
    R"("identifyScores":80,"ttsModStrangerType":3,"displayModType":1,"recSucWiegandContent":"{id}",)"
    R"("recSucSaveSpotImage":2,"recRank":2,"recFailWiegandType":1,"recFailSaveSpotImage":2,)"
    R"("displayModContent":"","recStrangerType":2,"isSimilarEnable":2,"recStrangerTimesThreshold":3,)"
    R"("ttsModContent":"","serialOutContent":"","whitelist":1,"displayModStrangerContent":"","wgInputType":1,)"
    R"("saveIdentifyTime":0,"multiplayerDetection":1,"ttsModStrangerContent":"","comModType":1,)"
    R"("displayModStrangerType":1,"identifyDistance":2,"recSucWiegandType":2,"ttsModType":2})";

// The three boxes of this page travel as quoted strings and its lists as bare numbers, which is
// why "regInterval" is "2000" here while the configuration record sends 500 for its delay without
// quotes. WriteTest edits copies of this text, so changing a value here also changes what the
// edits there must look for.
const std::string kDefaultModeBody =
    R"(pass=1&config={"regInterval":"2000","recModeQREnable":1,"recModeCardIntf":1,"recModeCardFaceIntf":1,)"
    R"("recCardFaceValue":"50","repeatRegEnable":2,"recModeCardFaceHardware":1,"recModeIdcardFaceEnable":1,)"
    R"("recModeCardEnable":2,"recModeCardFaceEnable":1,"recModePasswordEnable":2,"recDisplayImageMode":1,)"
    R"("recModeDOBEnable":1,"recModeFaceEnable":2,"recModeIdcardFaceIntf":1,"recDoubleValue":"60",)"
    R"("recModeIdcardFaceHardware":1,"recModeCardHardware":1})";

// Holds only while the password box contains 1. Tests that type another password compare the whole
// request instead of cutting this prefix off.
const std::string kConfigPrefix = "pass=1&config=";

// A list as "index text" ("-1" when nothing is selected), a box as its text.
QString shown(const QWidget* control)
{
    // The list has to be tried first, because everything that is not a DropDown is taken for a
    // text box below.
    if (const auto* list = qobject_cast<const DropDown*>(control)) {
        const QString text = list->currentText();
        // An empty item shows its index alone, without a trailing blank. Item 2 of recRank gives
        // "2 活体", its item 0 gives "0", and a cleared selection gives "-1".
        return QString::number(list->itemIndex()) + (text.isEmpty() ? QString() : QLatin1Char(' ') + text);
    }
    // The cast is used unchecked, so callers may pass only a DropDown or a QLineEdit.
    return qobject_cast<const QLineEdit*>(control)->text();
}

// Every value control of a page, one "name=shown" line each, sorted by name.
std::string pageState(const QWidget* page)
{
    // The text serves two purposes: comparison with the expected tables further down, and a
    // before/after snapshot in the tests where a page must stay as it was. Buttons and captions
    // are not part of it.
    QStringList lines;
    for (const DropDown* list : page->findChildren<DropDown*>())
        lines << list->objectName() + QLatin1Char('=') + shown(list);
    for (const QLineEdit* box : page->findChildren<QLineEdit*>()) {
        // An editable combo box owns a line edit of its own, and findChildren searches all levels,
        // so that inner editor turns up here too. Without this check each list would appear a
        // second time under the editor's name.
        if (!qobject_cast<const QComboBox*>(box->parentWidget()))
            lines << box->objectName() + QLatin1Char('=') + shown(box);
    }
    // The sort makes the result independent of the order in which the page creates its widgets. It
    // is case-sensitive, so the expected tables must be in that order as well:
    // displayModStrangerType comes before displayModType because "S" sorts before "T".
    lines.sort();
    // The closing line break matches the raw string tables, which end with one before their
    // closing delimiter. It also keeps the two pages apart when their states are joined.
    return lines.join(QLatin1Char('\n')).toStdString() + '\n';
}

// Keys for ASCII, input-method commits for the rest, as a Chinese input method delivers them.
void typeInto(QLineEdit* box, const QString& text)
{
    // Selecting everything lets the first character replace the old text. With an empty `text`
    // nothing is typed and the old content stays, so tests that need an empty box call clear() or
    // setText() instead.
    box->selectAll();
    // The loop goes by UTF-16 unit. Characters outside the basic plane would arrive as two halves;
    // the texts typed in this suite have none.
    for (QChar ch : text) {
        if (ch.unicode() < 0x80) {
            QTest::keyClick(box, char(ch.unicode()));
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(ch));
            // sendEvent delivers at once, so the committed character is in the box before the next
            // one is sent and the order of mixed text such as "A b&中" is kept.
            QApplication::sendEvent(box, &commit);
        }
    }
}

// Typing goes through the list's own editor, which exists only while the list is editable;
// ListsHaveTheirLabelsItemsAndDefaults checks that for each list. The selected index then has to
// follow from the text, as it does in the CustomTyped case.
void typeInto(DropDown* list, const QString& text)
{
    typeInto(list->lineEdit(), text);
}

// Each `from` must occur exactly once in `text`.
std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& changes)
{
    // The changes are applied one after another to the same string, so a later `from` is searched
    // in text that already holds the earlier replacements.
    for (const auto& [from, to] : changes) {
        const auto at = text.find(from);
        // EXPECT is used because the ASSERT macros of GoogleTest return without a value and cannot
        // stand in a function that returns a string.
        EXPECT_NE(at, std::string::npos) << from;
        // Searching on from the next position finds a second occurrence. When the first search
        // failed, `at` is npos and `at + 1` wraps to 0, so the text is simply searched again and
        // no second failure is added.
        EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
        // std::string::replace throws when the position lies beyond the end, so a fragment that
        // was not found is skipped after being reported.
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
    }
    return text;
}

std::string withData(const std::string& record)
{
    // The record is pasted in as it stands and must already be valid JSON text. withData("{}")
    // gives {"success":true,"data":{}}.
    return R"({"success":true,"data":)" + record + "}";
}

// Shared base of all tests for the two pages. It starts each test with a connected window and
// offers the press, wait and read-then-write steps, so that the test bodies consist mostly of
// tables.
class ConfigTest : public WindowTest {
protected:
    ConfigTest() : WindowTest("127.0.0.11") {}
    void SetUp() override
    {
        // GoogleTest does not chain SetUp by itself. The base set-up has to be called, and called
        // first, so that markConnected works on a finished fixture.
        WindowTest::SetUp();
        // The four buttons refuse to do anything while the window does not count as connected, as
        // GuardRefusesAllFourOperations shows. That test takes the state away again by changing
        // the connect text.
        markConnected();
    }

    // The search covers the whole window and takes an object name from a table. It yields null for
    // an unknown name, which callers that take names from a table should check before use.
    QWidget* control(const QString& name) { return form->findChild<QWidget*>(name); }

    // Presses the button and returns the request it made.
    testSupport::Received press(QPushButton* button)
    {
        // Any special reply must be handed to the terminal before this call, since the click is
        // what starts the exchange.
        click(button);
        // Use this only where a request is expected. The tests for refused operations call click
        // directly and check afterwards that the terminal received nothing.
        return terminal->waitForRequest();
    }

    // Sends the reply to a read and hands back the sent config object of the following write.
    dataTool::json::Value readThenWrite(QPushButton* read, QPushButton* write, const std::string& reply)
    {
        // The reply is meant for the read. Nothing is prepared for the write, because only the
        // request it sends matters here.
        terminal->replyJson(reply);
        press(read);
        const std::string body = press(write).body;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // "starts with" test that does not scan the rest of the body.
        EXPECT_EQ(body.rfind(kConfigPrefix, 0), 0u) << body;
        // The view points into `body`, which stays alive through the parse. Skipping the 14
        // characters of the prefix leaves just the JSON object.
        const auto sent = dataTool::json::parseUtf8(std::string_view(body).substr(kConfigPrefix.size()));
        EXPECT_TRUE(sent && sent->is_object()) << body;
        // After a failed parse the caller gets a default value instead of a dereferenced empty
        // result. The test has already failed at that point, so a later check that happens to pass
        // on the empty value cannot hide it.
        return sent ? *sent : dataTool::json::Value();
    }
};

// ---- what the pages offer ----------------------------------------------------------------------

struct LabelledAt {
    // Both texts stay empty when no matching label is found, so an unexpected or missing caption
    // shows up as a plain text difference in the calling test.
    QString label;
    QString unit;
};

// The widgets of a layout in the order they were put in, nested layouts included.
void flatten(QLayout* layout, QList<QWidget*>& out)
{
    // Index order is what gives the result its meaning: labelsOf relies on a unit label following
    // its field directly in this list.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // Spacers are neither widget nor layout and drop out here. A widget is added as a single
        // entry, and a layout set on that widget is not entered; only layouts nested directly as
        // items are.
        if (item->widget())
            out << item->widget();
        else if (item->layout())
            flatten(item->layout(), out);
    }
}

// The caption whose buddy the field is, and the unit label put right after the field, if any.
LabelledAt labelsOf(QWidget* field)
{
    // The caption is found through the buddy link and the unit through the position, as a unit
    // label has no link to its field. The field must sit in a parent that has a layout.
    LabelledAt found;
    QList<QWidget*> widgets;
    flatten(field->parentWidget()->layout(), widgets);
    for (QWidget* w : widgets) {
        // The condition tests the cast first, so buddy() is called only on real labels. If several
        // labels named the same buddy, the last one in layout order would be returned.
        if (auto* label = qobject_cast<QLabel*>(w); label && label->buddy() == field)
            found.label = label->text();
    }
    const qsizetype at = widgets.indexOf(field);
    // Covers a field that is not in the layout at all (index -1) and one that is the last widget
    // and so has no neighbour.
    if (at >= 0 && at + 1 < widgets.size()) {
        auto* unit = qobject_cast<QLabel*>(widgets[at + 1]);
        // A label with a buddy is the caption of another field, not a unit. Thus "毫秒" after
        // delayTimeForCloseDoor is taken as its unit, while a caption that follows a field leaves
        // the unit empty.
        if (unit && !unit->buddy())
            found.unit = unit->text();
    }
    return found;
}

// Item positions are part of the protocol, because the pages mostly send an item's index as its
// value. Reordering or inserting an item would change what the terminal is told, so the complete
// item list is pinned for every list.
TEST_F(ConfigTest, ListsHaveTheirLabelsItemsAndDefaults)
{
    // Stands for the blank item at index 0. A null QString compares equal to an empty one, so it
    // matches however the page creates its blank. identifyDistance has no such item and starts
    // with "无限制" at 0.
    const QString e;
    // Off is 1 and on is 2, which explains why an "Enable" member of 1 in the default bodies means
    // switched off.
    const QStringList offOn{e, QStringLiteral("关闭"), QStringLiteral("打开")};
    const QStringList save{e, QStringLiteral("不保存"), QStringLiteral("保存")};
    // Here the order is the other way round from the on/off lists: 1 is the active choice "输出" and
    // 2 is "不输出". The default success side has 1 and the failure side 2.
    const QStringList relay{e, QStringLiteral("输出"), QStringLiteral("不输出")};
    // Shared by the three interface lists of the recognition-mode page. Index 4 is the last valid
    // value, which the read tests use when they send 5 and expect no selection.
    const QStringList intf{e, QStringLiteral("TTL"), QStringLiteral("232串口"), QStringLiteral("USB"),
                           QStringLiteral("I2C")};
    // Shared by the two card reader lists only. The ID card hardware list has its own items in
    // another order, so the same number stands for different readers there; do not merge the two.
    const QStringList cardReader{e, QStringLiteral("IC读卡器"), QStringLiteral("新中新"),
                                 QStringLiteral("精轮"), QStringLiteral("中控")};
    // Each row reaches its widgets through function pointers that take the window. The leading
    // plus in the table turns a captureless lambda into such a pointer.
    struct Case {
        DropDown* (*list)(const faceTool::TForm1&);
        QGroupBox* (*group)(const faceTool::TForm1&);
        const char* name;
        // Labels such as "模式开关：" and "现场照：" occur in more than one group, so the label alone does
        // not identify a list. The name and the group make the row unambiguous.
        QString label;
        QStringList items;
        // Used both as the expected selection and as a subscript into `items`, so it must be a
        // valid position and cannot be -1.
        int index;
    };
    // clang-format off
    const Case cases[] = {
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.multiplayerDetection; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.basicConfigGroup; }, "multiplayerDetection", QStringLiteral("识别方式："),
         {e, QStringLiteral("多人"), QStringLiteral("单人")}, 1},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.recRank; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.basicConfigGroup; }, "recRank", QStringLiteral("识别等级："),
         {e, QStringLiteral("非活体"), QStringLiteral("活体")}, 2},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.whitelist; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.basicConfigGroup; }, "whitelist", QStringLiteral("白名单："), offOn, 1},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.isSimilarEnable; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.basicConfigGroup; }, "isSimilarEnable", QStringLiteral("照片唯一："), offOn, 2},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.identifyDistance; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.basicConfigGroup; }, "identifyDistance", QStringLiteral("识别距离："),
         {QStringLiteral("无限制"), QStringLiteral("0.5米"), QStringLiteral("1米"), QStringLiteral("1.5米"),
          QStringLiteral("2米"), QStringLiteral("3米"), QStringLiteral("4米")},
         2},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.wgInputType; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.basicConfigGroup; }, "wgInputType", QStringLiteral("韦根输入："),
         {e, QStringLiteral("WG26模式1"), QStringLiteral("WG26模式2"), QStringLiteral("WG34")}, 1},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.ttsModType; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.successConfigGroup; }, "ttsModType", QStringLiteral("语音："),
         {e, QStringLiteral("不播报"), QStringLiteral("姓名"), QStringLiteral("自定义")}, 2},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.displayModType; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.successConfigGroup; }, "displayModType", QStringLiteral("屏幕显示："),
         {e, QStringLiteral("姓名"), QStringLiteral("不显示"), QStringLiteral("自定义")}, 1},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.comModType; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.successConfigGroup; }, "comModType", QStringLiteral("串口："),
         {e, QStringLiteral("开门"), QStringLiteral("不输出"), QStringLiteral("输出ID"), QStringLiteral("输出卡号"),
          QStringLiteral("输出phone"), QStringLiteral("自定义")},
         1},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.recSucSaveSpotImage; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.successConfigGroup; }, "recSucSaveSpotImage", QStringLiteral("现场照："), save,
         2},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.isOpenRelay; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.successConfigGroup; }, "isOpenRelay", QStringLiteral("继电器："), relay, 1},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.recSucWiegandType; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.successConfigGroup; }, "recSucWiegandType", QStringLiteral("韦根："),
         {e, QStringLiteral("不输出"), QStringLiteral("韦根26ID号"), QStringLiteral("韦根26卡号"),
          QStringLiteral("韦根34ID号"), QStringLiteral("韦根34卡号")},
         2},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.recStrangerType; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.failureConfigGroup; }, "recStrangerType", QStringLiteral("识别失败："), offOn, 2},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.recFailSaveSpotImage; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.failureConfigGroup; }, "recFailSaveSpotImage", QStringLiteral("现场照："),
         save, 2},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.relaySwitch; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.failureConfigGroup; }, "relaySwitch", QStringLiteral("继电器："), relay, 2},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.ttsModStrangerType; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.failureConfigGroup; }, "ttsModStrangerType", QStringLiteral("语音播报："),
         {e, QStringLiteral("不播报"), QStringLiteral("陌生人警告"), QStringLiteral("联系管理员"),
          QStringLiteral("自定义"), e},
         3},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.displayModStrangerType; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.failureConfigGroup; }, "displayModStrangerType",
         QStringLiteral("屏幕显示："), {e, QStringLiteral("人员未注册"), QStringLiteral("自定义")}, 1},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.serialOutMode; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.failureConfigGroup; }, "serialOutMode", QStringLiteral("串口输出："),
         {e, QStringLiteral("开门"), QStringLiteral("自定义"), QStringLiteral("关闭")}, 3},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.recFailWiegandType; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.failureConfigGroup; }, "recFailWiegandType", QStringLiteral("韦根输出："),
         {e, QStringLiteral("不输出"), QStringLiteral("韦根26"), QStringLiteral("韦根34"), QStringLiteral("韦根50")},
         1},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.recModeFaceEnable; }, +[](const faceTool::TForm1& f) { return f.modePage().ui.faceModeGroup; }, "recModeFaceEnable", QStringLiteral("模式开关："), offOn,
         2},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.repeatRegEnable; }, +[](const faceTool::TForm1& f) { return f.modePage().ui.faceModeGroup; }, "repeatRegEnable", QStringLiteral("连续识别："), offOn, 2},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.recModeCardEnable; }, +[](const faceTool::TForm1& f) { return f.modePage().ui.cardModeGroup; }, "recModeCardEnable", QStringLiteral("模式开关："), offOn,
         2},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.recModeCardIntf; }, +[](const faceTool::TForm1& f) { return f.modePage().ui.cardModeGroup; }, "recModeCardIntf", QStringLiteral("传输接口："), intf, 1},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.recModeCardHardware; }, +[](const faceTool::TForm1& f) { return f.modePage().ui.cardModeGroup; }, "recModeCardHardware", QStringLiteral("硬件类型："),
         cardReader, 1},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.recModeCardFaceEnable; }, +[](const faceTool::TForm1& f) { return f.modePage().ui.cardFaceModeGroup; }, "recModeCardFaceEnable", QStringLiteral("模式开关："),
         offOn, 1},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.recModeCardFaceIntf; }, +[](const faceTool::TForm1& f) { return f.modePage().ui.cardFaceModeGroup; }, "recModeCardFaceIntf", QStringLiteral("传输接口："),
         intf, 1},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.recModeCardFaceHardware; }, +[](const faceTool::TForm1& f) { return f.modePage().ui.cardFaceModeGroup; }, "recModeCardFaceHardware",
         QStringLiteral("硬件类型："), cardReader, 1},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.recModeIdcardFaceEnable; }, +[](const faceTool::TForm1& f) { return f.modePage().ui.idCardModeGroup; }, "recModeIdcardFaceEnable",
         QStringLiteral("模式开关："), offOn, 1},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.recModeIdcardFaceIntf; }, +[](const faceTool::TForm1& f) { return f.modePage().ui.idCardModeGroup; }, "recModeIdcardFaceIntf", QStringLiteral("传输接口："),
         intf, 1},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.recModeIdcardFaceHardware; }, +[](const faceTool::TForm1& f) { return f.modePage().ui.idCardModeGroup; }, "recModeIdcardFaceHardware",
         QStringLiteral("硬件类型："),
         {e, QStringLiteral("新中新"), QStringLiteral("中控"), QStringLiteral("精轮"), QStringLiteral("华视")}, 1},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.recModeDOBEnable; }, +[](const faceTool::TForm1& f) { return f.modePage().ui.otherModeGroup; }, "recModeDOBEnable", QStringLiteral("按键开门："), offOn, 1},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.recModePasswordEnable; }, +[](const faceTool::TForm1& f) { return f.modePage().ui.otherModeGroup; }, "recModePasswordEnable", QStringLiteral("密码开门："),
         offOn, 2},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.recModeQREnable; }, +[](const faceTool::TForm1& f) { return f.modePage().ui.otherModeGroup; }, "recModeQREnable", QStringLiteral("二维码："), offOn, 1},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.recDisplayImageMode; }, +[](const faceTool::TForm1& f) { return f.modePage().ui.otherModeGroup; }, "recDisplayImageMode", QStringLiteral("识别照显示："),
         {e, QStringLiteral("显示现场照"), QStringLiteral("显示注册照"), QStringLiteral("不显示")}, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Adds the control's name to any failure message from this round of the loop, as all rows
        // share the same check lines.
        SCOPED_TRACE(c.name);
        DropDown* list = c.list(*form);
        // Stops the test rather than noting the failure, because the pointer is used in every
        // check that follows.
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->objectName(), QString::fromLatin1(c.name));
        // Compares the direct parent, so a list wrapped in an extra container widget inside the
        // right group would fail as well.
        EXPECT_EQ(list->parentWidget(), c.group(*form));
        EXPECT_EQ(labelsOf(list).label, c.label);
        EXPECT_TRUE(labelsOf(list).unit.isEmpty());
        QStringList items;
        // The items are gathered first so that one comparison covers number, order and text, and a
        // failure prints both lists in full.
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(list->itemIndex(), c.index);
        // The index and the shown text are checked separately, since an editable list can hold a
        // text that differs from its selected item.
        EXPECT_EQ(list->currentText(), c.items[c.index]);
        EXPECT_TRUE(list->isEditable());
    }
    // Every list of both pages is in the table above.
    EXPECT_EQ(form->ui.configPage->findChildren<DropDown*>().size() +
                  form->ui.modePage->findChildren<DropDown*>().size(),
              std::size(cases));
}

// Companion of the list test for the free text boxes. It also fixes the layout relation between a
// "自定义" list and its text box, which no label makes visible because all those captions read the
// same.
TEST_F(ConfigTest, BoxesHaveTheirLabelsUnitsAndDefaults)
{
    struct Case {
        QLineEdit* (*box)(const faceTool::TForm1&);
        QGroupBox* (*group)(const faceTool::TForm1&);
        const char* name;
        QString label;
        // Left as {} for boxes without a unit. Only the two time boxes of the configuration page
        // and regInterval carry one.
        QString unit;
        QString text;
    };
    // Seven boxes share this caption, so a swapped pair would pass the label check. The position
    // check at the end of this test catches that.
    const QString custom = QStringLiteral("自定义：");
    // clang-format off
    const Case cases[] = {
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.companyName; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.basicConfigGroup; }, "companyName", QStringLiteral("公司名称："), {},
         QStringLiteral("人脸识别系统")},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.identifyScores; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.basicConfigGroup; }, "identifyScores", QStringLiteral("识别阈值："), {},
         QStringLiteral("80")},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.delayTimeForCloseDoor; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.basicConfigGroup; }, "delayTimeForCloseDoor", QStringLiteral("开门延时："),
         QStringLiteral("毫秒"), QStringLiteral("500")},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.saveIdentifyTime; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.basicConfigGroup; }, "saveIdentifyTime", QStringLiteral("时间窗："),
         QStringLiteral("秒"), QStringLiteral("0")},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.ttsModContent; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.successConfigGroup; }, "ttsModContent", custom, {}, {}},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.displayModContent; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.successConfigGroup; }, "displayModContent", custom, {}, {}},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.comModContent; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.successConfigGroup; }, "comModContent", custom, {}, {}},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.recStrangerTimesThreshold; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.failureConfigGroup; }, "recStrangerTimesThreshold",
         QStringLiteral("失败次数："), {}, QStringLiteral("3")},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.ttsModStrangerContent; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.failureConfigGroup; }, "ttsModStrangerContent", custom, {}, {}},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.displayModStrangerContent; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.failureConfigGroup; }, "displayModStrangerContent", custom, {}, {}},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.serialOutContent; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.failureConfigGroup; }, "serialOutContent", custom, {}, {}},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.failCustomize; }, +[](const faceTool::TForm1& f) { return f.configPage().ui.failureConfigGroup; }, "failCustomize", custom, {}, {}},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.regInterval; }, +[](const faceTool::TForm1& f) { return f.modePage().ui.faceModeGroup; }, "regInterval", QStringLiteral("识别间隔："),
         QStringLiteral("Ms"), QStringLiteral("2000")},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.recDoubleValue; }, +[](const faceTool::TForm1& f) { return f.modePage().ui.cardFaceModeGroup; }, "recDoubleValue", QStringLiteral("识别阈值："), {},
         QStringLiteral("60")},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.recCardFaceValue; }, +[](const faceTool::TForm1& f) { return f.modePage().ui.idCardModeGroup; }, "recCardFaceValue", QStringLiteral("识别阈值："), {},
         QStringLiteral("50")},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLineEdit* box = c.box(*form);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->objectName(), QString::fromLatin1(c.name));
        EXPECT_EQ(box->parentWidget(), c.group(*form));
        EXPECT_EQ(labelsOf(box).label, c.label);
        // An empty expected unit is a real check too: it fails if a loose label without a buddy
        // lands right after the box.
        EXPECT_EQ(labelsOf(box).unit, c.unit);
        EXPECT_EQ(box->text(), c.text);
    }

    // Each custom text box stands right beside the list whose text it carries.
    const std::pair<DropDown* (*)(const faceTool::TForm1&), QLineEdit* (*)(const faceTool::TForm1&)>
        beside[] = {
            {+[](const faceTool::TForm1& f) { return f.configPage().ui.ttsModType; },
             +[](const faceTool::TForm1& f) { return f.configPage().ui.ttsModContent; }},
            {+[](const faceTool::TForm1& f) { return f.configPage().ui.displayModType; },
             +[](const faceTool::TForm1& f) { return f.configPage().ui.displayModContent; }},
            {+[](const faceTool::TForm1& f) { return f.configPage().ui.comModType; },
             +[](const faceTool::TForm1& f) { return f.configPage().ui.comModContent; }},
            {+[](const faceTool::TForm1& f) { return f.configPage().ui.ttsModStrangerType; },
             +[](const faceTool::TForm1& f) { return f.configPage().ui.ttsModStrangerContent; }},
            {+[](const faceTool::TForm1& f) { return f.configPage().ui.displayModStrangerType; },
             +[](const faceTool::TForm1& f) { return f.configPage().ui.displayModStrangerContent; }},
            {+[](const faceTool::TForm1& f) { return f.configPage().ui.serialOutMode; },
             +[](const faceTool::TForm1& f) { return f.configPage().ui.serialOutContent; }},
            {+[](const faceTool::TForm1& f) { return f.configPage().ui.recFailWiegandType; },
             +[](const faceTool::TForm1& f) { return f.configPage().ui.failCustomize; }},
        };
    // Walks the list and box pairs by their place in the grid. A list in column 1, for example,
    // needs its caption in column 2 and its box in column 3 of the same row.
    for (const auto& [listMember, boxMember] : beside) {
        QWidget* list = listMember(*form);
        QWidget* box = boxMember(*form);
        SCOPED_TRACE(box->objectName().toStdString());
        // Cells can be asked only from a grid layout. A group built with another layout type stops
        // the test here instead of going on with a null pointer.
        auto* grid = qobject_cast<QGridLayout*>(list->parentWidget()->layout());
        ASSERT_NE(grid, nullptr);
        // `span` receives all four row and column spans and is never read, as only the starting
        // cell of each widget matters.
        int listRow = 0, listColumn = 0, boxRow = 0, boxColumn = 0, span = 0;
        grid->getItemPosition(grid->indexOf(list), &listRow, &listColumn, &span, &span);
        // The box is looked up in the grid of the list, which means both have to be placed
        // directly in the same layout.
        grid->getItemPosition(grid->indexOf(box), &boxRow, &boxColumn, &span, &span);
        EXPECT_EQ(boxRow, listRow);
        EXPECT_EQ(boxColumn, listColumn + 2); // with its "自定义：" caption between them
    }
}

// The write button of the configuration page is the only red one; the equally named "配置" button of
// the other page keeps the normal colour, and the table states that difference for all four.
TEST_F(ConfigTest, ButtonsStandOnTheirPages)
{
    struct Case {
        QPushButton* (*button)(const faceTool::TForm1&);
        QWidget* (*page)(const faceTool::TForm1&);
        const char* name;
        QString caption;
        bool red;
    };
    const Case cases[] = {
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.getDeviceAll; },
         +[](const faceTool::TForm1& f) { return f.ui.configPage; }, "getDeviceAll", QStringLiteral("查询"),
         false},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.setAllConfig; },
         +[](const faceTool::TForm1& f) { return f.ui.configPage; }, "setAllConfig", QStringLiteral("配置"),
         true},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.getIdentifyModel; },
         +[](const faceTool::TForm1& f) { return f.ui.modePage; }, "getIdentifyModel", QStringLiteral("查询"),
         false},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.setIdentifyModel; },
         +[](const faceTool::TForm1& f) { return f.ui.modePage; }, "setIdentifyModel", QStringLiteral("配置"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton* button = c.button(*form);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->objectName(), QString::fromLatin1(c.name));
        // The parent here is the page itself, not one of its group boxes.
        EXPECT_EQ(button->parentWidget(), c.page(*form));
        EXPECT_EQ(button->text(), c.caption);
        EXPECT_TRUE(button->font().bold());
        // Qt applies style and style-sheet settings when a widget is polished, which otherwise
        // waits until it is first shown. Asking for it now makes the palette final before the
        // colour is read.
        button->ensurePolished();
        // Comparing two booleans checks both directions: a red button that lost its colour fails,
        // and so does a plain one that turned red.
        EXPECT_EQ(button->palette().color(QPalette::ButtonText) == QColor(Qt::red), c.red);
    }
}

// ---- writing ----------------------------------------------------------------------------------

TEST_F(ConfigTest, DefaultPagesSendTheirWholeRecords)
{
    struct Case {
        QPushButton* (*button)(const faceTool::TForm1&);
        std::string target;
        std::string body;
        QStringList logged; // the JSON text stands for "发送数据:" + what was sent
    };
    const QString sent = QStringLiteral("发送数据:");
    // Cuts the 14-character prefix off, since the log shows the JSON object alone and leaves out
    // the password and the form keys.
    const auto jsonOf = [](const std::string& body) {
        return QString::fromStdString(body.substr(kConfigPrefix.size()));
    };
    // One literal serves as the reply and as the expected log line, so the log must carry the
    // terminal's answer unchanged, with just a line break added.
    const QString reply = QStringLiteral(R"({"result":1,"success":true})");
    // The two rows differ on purpose: the configuration write logs four entries starting with the
    // separator, the recognition-mode write three starting with the sent data.
    const Case cases[] = {
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.setAllConfig; },
         "/setConfig",
         kDefaultConfigBody,
         {kSeparator, sent + jsonOf(kDefaultConfigBody), kSeparator, reply + QLatin1Char('\n')}},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.setIdentifyModel; },
         "/device/setIdentifyModel",
         kDefaultModeBody,
         {sent + jsonOf(kDefaultModeBody), kSeparator, reply + QLatin1Char('\n')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // The log collects over the whole test, so it is emptied before each press to allow an
        // exact comparison.
        entries.clear();
        terminal->replyJson(reply.toStdString());
        const auto request = press(c.button(*form));
        EXPECT_EQ(request.method, "POST");
        // The two writes use paths of different shape, "/setConfig" without "/device" and
        // "/device/setIdentifyModel" with it. This comparison holds them to that.
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(entries, c.logged);
    }
    // Checked once after the loop, which is enough because no round clears the dialogs: a message
    // from either write would still be there.
    EXPECT_TRUE(dialogs().shown.empty());
}

// An error status must not cut the log short. The separator is still written, followed by the
// empty answer with its line break, which leaves just "\n".
TEST_F(ConfigTest, FailedWriteStillLogsItsLines)
{
    for (QPushButton* button : {form->configPage().ui.setAllConfig, form->modePage().ui.setIdentifyModel}) {
        SCOPED_TRACE(button->objectName().toStdString());
        entries.clear();
        dialogs().shown.clear();
        // The complete HTTP reply is given as raw text. The zero length tells the client that no
        // body follows, so it does not wait for more.
        terminal->replyWith("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
        press(button);
        // The message box joins a fixed sentence and the status line of the reply with a line
        // break, so the terminal's own status text must reach the user.
        EXPECT_EQ(dialogs().texts(QStringLiteral("info")),
                  QStringList{QStringLiteral("接口未实现\nHTTP/1.1 500 Internal Server Error")});
        // Guarantees that the cut of the last two entries below has something to take. The earlier
        // entries are left open because the two pages log a different number of them.
        ASSERT_GE(entries.size(), 2);
        EXPECT_EQ(entries.mid(entries.size() - 2), (QStringList{kSeparator, QStringLiteral("\n")}));
    }
}

// One changed page and its effect on the request. Listing only the differences from the default
// body also proves that every other member is unaffected by the change.
struct WriteCase {
    // Becomes part of the test name, so it must be unique in the table and consist of ASCII
    // letters and digits, as GoogleTest demands of parameter names.
    const char* name;
    QPushButton* (*button)(const faceTool::TForm1&);
    // Receives the window just before the button is pressed, so a case may touch several controls
    // or the password box in the top group.
    std::function<void(TForm1&)> change;
    std::vector<std::pair<std::string, std::string>> sentInstead; // against the default body
};

// GoogleTest finds this printer through the namespace of WriteCase, so it must stay beside that
// type. Without it, failures would show the parameter as raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

// Runs the ConfigTest set-up separately for each parameter, so each case starts from untouched
// pages and the default bodies apply without any resetting.
class WriteTest : public ConfigTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteTest, SendsThePageAsShown)
{
    const WriteCase& c = GetParam();
    c.change(*form);
    // The case names only its button; comparing the pointer tells which page it belongs to and
    // thereby which default body the edits refer to.
    const bool config = c.button(*form) == form->configPage().ui.setAllConfig;
    const auto request = press(c.button(*form));
    // The whole body is compared, including member order and encoding. Wiegand34Id, for example,
    // changes one number from 2 to 4 and must leave "{id}" and all the rest alone.
    EXPECT_EQ(request.body, replaced(config ? kDefaultConfigBody : kDefaultModeBody, c.sentInstead));
    // Odd but acceptable input, such as an unselected list or letters in a recognition-mode box,
    // has to go out without any message.
    EXPECT_TRUE(dialogs().shown.empty());
}

// For the Wiegand rows, items 2 and 4 send "{id}" and items 3 and 5 "{idcardNum}". Items 0 and 1
// both send type 1 and drop the content member, and no selection sends -1, also without content.
// The fragments that remove a member include its comma, so that the rest stays valid JSON.
const WriteCase kWriteCases[] = {
    // The success-side Wiegand list decides the placeholder the terminal puts out.
    {"WiegandEmptyItemSendsNoOutput",
     +[](const faceTool::TForm1& f) { return f.configPage().ui.setAllConfig; },
     [](TForm1& ui) { ui.configPage().ui.recSucWiegandType->setItemIndex(0); },
     {{R"("recSucWiegandContent":"{id}",)", ""}, {R"("recSucWiegandType":2)", R"("recSucWiegandType":1)"}}},
    {"WiegandNoOutput",
     +[](const faceTool::TForm1& f) { return f.configPage().ui.setAllConfig; },
     [](TForm1& ui) { ui.configPage().ui.recSucWiegandType->setItemIndex(1); },
     {{R"("recSucWiegandContent":"{id}",)", ""}, {R"("recSucWiegandType":2)", R"("recSucWiegandType":1)"}}},
    {"Wiegand26Card",
     +[](const faceTool::TForm1& f) { return f.configPage().ui.setAllConfig; },
     [](TForm1& ui) { ui.configPage().ui.recSucWiegandType->setItemIndex(3); },
     {{R"("{id}")", R"("{idcardNum}")"}, {R"("recSucWiegandType":2)", R"("recSucWiegandType":3)"}}},
    {"Wiegand34Id",
     +[](const faceTool::TForm1& f) { return f.configPage().ui.setAllConfig; },
     [](TForm1& ui) { ui.configPage().ui.recSucWiegandType->setItemIndex(4); },
     {{R"("recSucWiegandType":2)", R"("recSucWiegandType":4)"}}},
    {"Wiegand34Card",
     +[](const faceTool::TForm1& f) { return f.configPage().ui.setAllConfig; },
     [](TForm1& ui) { ui.configPage().ui.recSucWiegandType->setItemIndex(5); },
     {{R"("{id}")", R"("{idcardNum}")"}, {R"("recSucWiegandType":2)", R"("recSucWiegandType":5)"}}},
    {"WiegandUnselected",
     +[](const faceTool::TForm1& f) { return f.configPage().ui.setAllConfig; },
     [](TForm1& ui) { ui.configPage().ui.recSucWiegandType->setItemIndex(-1); },
     {{R"("recSucWiegandContent":"{id}",)", ""}, {R"("recSucWiegandType":2)", R"("recSucWiegandType":-1)"}}},
    // "自定义" goes out as 100 for these four lists, picked or typed.
    {"CustomPicked",
     +[](const faceTool::TForm1& f) { return f.configPage().ui.setAllConfig; },
     [](TForm1& ui) {
         // The custom item sits at a different position in each of the four lists (6, 3, 4 and 2),
         // yet each one must be sent as 100. Sending the position would pass unnoticed if only one
         // list were tested.
         ui.configPage().ui.comModType->setItemIndex(6);
         ui.configPage().ui.displayModType->setItemIndex(3);
         ui.configPage().ui.ttsModStrangerType->setItemIndex(4);
         ui.configPage().ui.displayModStrangerType->setItemIndex(2);
     },
     {{R"("comModType":1)", R"("comModType":100)"},
      {R"("displayModType":1)", R"("displayModType":100)"},
      {R"("ttsModStrangerType":3)", R"("ttsModStrangerType":100)"},
      {R"("displayModStrangerType":1)", R"("displayModStrangerType":100)"}}},
    {"CustomTyped",
     +[](const faceTool::TForm1& f) { return f.configPage().ui.setAllConfig; },
     [](TForm1& ui) {
         // Same expectation as the picked variant, reached by typing. It shows that a fully typed
         // item text counts as that item and gets the same mapping.
         for (DropDown* list :
              {ui.configPage().ui.comModType, ui.configPage().ui.displayModType,
               ui.configPage().ui.ttsModStrangerType, ui.configPage().ui.displayModStrangerType})
             typeInto(list, QStringLiteral("自定义"));
     },
     {{R"("comModType":1)", R"("comModType":100)"},
      {R"("displayModType":1)", R"("displayModType":100)"},
      {R"("ttsModStrangerType":3)", R"("ttsModStrangerType":100)"},
      {R"("displayModStrangerType":1)", R"("displayModStrangerType":100)"}}},
    // The two other lists with a "自定义" item send its position.
    {"PlainCustomItems",
     +[](const faceTool::TForm1& f) { return f.configPage().ui.setAllConfig; },
     [](TForm1& ui) {
         // Positions 3 and 2 go out unchanged here, so the mapping to 100 must not be extended to
         // every list that has an item of this name.
         ui.configPage().ui.ttsModType->setItemIndex(3);
         ui.configPage().ui.serialOutMode->setItemIndex(2);
     },
     {{R"("ttsModType":2)", R"("ttsModType":3)"}, {R"("serialOutMode":3)", R"("serialOutMode":2)"}}},
    {"UnselectedAndEmptyItems",
     +[](const faceTool::TForm1& f) { return f.configPage().ui.setAllConfig; },
     [](TForm1& ui) {
         ui.configPage().ui.relaySwitch->setItemIndex(-1);
         // This distance is not among the items, so the typed text selects nothing and -1 is sent;
         // the text itself never reaches the request.
         typeInto(ui.configPage().ui.identifyDistance, QStringLiteral("5米"));
         // A mapped list passes "no selection" through as -1 as well.
         ui.configPage().ui.comModType->setItemIndex(-1);
         // The blank item of a plain list is sent as 0. The success-side Wiegand list is different
         // and turns its blank item into 1.
         ui.configPage().ui.whitelist->setItemIndex(0);
         // This list has six items, the last one blank like the first. Position 5 is sent as it is
         // and must not be mistaken for the custom item at 4.
         ui.configPage().ui.ttsModStrangerType->setItemIndex(5); // the trailing empty item
     },
     {{R"("relaySwitch":2)", R"("relaySwitch":-1)"},
      {R"("identifyDistance":2)", R"("identifyDistance":-1)"},
      {R"("comModType":1)", R"("comModType":-1)"},
      {R"("whitelist":1)", R"("whitelist":0)"},
      {R"("ttsModStrangerType":3)", R"("ttsModStrangerType":5)"}}},
    // Texts go out unescaped but for the quote and backslash; "&" reaches the terminal as is.
    {"CustomTexts",
     +[](const faceTool::TForm1& f) { return f.configPage().ui.setAllConfig; },
     [](TForm1& ui) {
         // The quotes and the backslash each gain one backslash on the wire: say "hi" \o/ becomes
         // say \"hi\" \\o/. The forward slash stays as typed.
         typeInto(ui.configPage().ui.ttsModContent, QStringLiteral(R"(say "hi" \o/)"));
         typeInto(ui.configPage().ui.displayModContent, QStringLiteral("欢迎光临"));
         typeInto(ui.configPage().ui.failCustomize, QStringLiteral("a&b=c"));
         // No entry in the expected changes matches this line. The full body comparison therefore
         // proves that the content box beside the serial list has no member in the request.
         typeInto(ui.configPage().ui.comModContent, QStringLiteral("never sent"));
     },
     {{R"("ttsModContent":"")", R"("ttsModContent":"say \"hi\" \\o/")"},
      {R"("displayModContent":"")", R"("displayModContent":"欢迎光临")"},
      {R"("failCustomize":"")", R"("failCustomize":"a&b=c")"}}},
    {"CompanyNamePercentEncoded",
     +[](const faceTool::TForm1& f) { return f.configPage().ui.setAllConfig; },
     [](TForm1& ui) { typeInto(ui.configPage().ui.companyName, QStringLiteral("A b&中")); },
     {{"%E4%BA%BA%E8%84%B8%E8%AF%86%E5%88%AB%E7%B3%BB%E7%BB%9F", "%41%20%62%26%E4%B8%AD"}}},
    {"NumbersWithSigns",
     +[](const faceTool::TForm1& f) { return f.configPage().ui.setAllConfig; },
     [](TForm1& ui) {
         // The four numbers are converted and written again, not copied as text: "+7" and "007"
         // both become 7, and "-5" keeps its sign.
         typeInto(ui.configPage().ui.identifyScores, QStringLiteral("-5"));
         typeInto(ui.configPage().ui.delayTimeForCloseDoor, QStringLiteral("+7"));
         typeInto(ui.configPage().ui.saveIdentifyTime, QStringLiteral("007"));
         // This is 2^31 - 1, the largest value a signed 32-bit integer holds.
         // BadNumberStopsTheWriteBeforeAnything uses the next number, 2147483648, and expects it
         // to be refused.
         typeInto(ui.configPage().ui.recStrangerTimesThreshold, QStringLiteral("2147483647"));
     },
     {{R"("identifyScores":80)", R"("identifyScores":-5)"},
      {R"("delayTimeForCloseDoor":500)", R"("delayTimeForCloseDoor":7)"},
      {R"("saveIdentifyTime":0)", R"("saveIdentifyTime":7)"},
      {R"("recStrangerTimesThreshold":3)", R"("recStrangerTimesThreshold":2147483647)"}}},
    {"PasswordAsTyped",
     +[](const faceTool::TForm1& f) { return f.configPage().ui.setAllConfig; },
     [](TForm1& ui) { ui.topGroup().ui.oldPass->setText(QStringLiteral("a%b")); },
     {{"pass=1&", "pass=a%b&"}}},
    // The recognition-mode boxes are texts on the wire, whatever they hold.
    {"ModeBoxesAsTexts",
     +[](const faceTool::TForm1& f) { return f.modePage().ui.setIdentifyModel; },
     [](TForm1& ui) {
         // Letters pass because this page does no number conversion; on the configuration page the
         // same text would stop the write with an error.
         typeInto(ui.modePage().ui.regInterval, QStringLiteral("abc"));
         typeInto(ui.modePage().ui.recDoubleValue, QStringLiteral(R"(6"0\)"));
         // Cleared directly, because typing an empty text would leave the old value standing.
         ui.modePage().ui.recCardFaceValue->clear();
     },
     {{R"("regInterval":"2000")", R"("regInterval":"abc")"},
      {R"("recDoubleValue":"60")", R"("recDoubleValue":"6\"0\\")"},
      {R"("recCardFaceValue":"50")", R"("recCardFaceValue":"")"}}},
    {"ModeListsUnselectedAndLast",
     +[](const faceTool::TForm1& f) { return f.modePage().ui.setIdentifyModel; },
     [](TForm1& ui) {
         ui.modePage().ui.recModeFaceEnable->setItemIndex(-1);
         // The typed text passes through "USB", which is item 3, but the finished text fits no
         // item. The value sent must come from the final text and so is -1.
         typeInto(ui.modePage().ui.recModeCardIntf, QStringLiteral("USB3"));
         // The last item of this list; with the blank at 0 the highest position equals the number
         // of real choices.
         ui.modePage().ui.recModeIdcardFaceHardware->setItemIndex(4);
         ui.modePage().ui.recDisplayImageMode->setItemIndex(3);
         ui.modePage().ui.recModeQREnable->setItemIndex(0);
     },
     {{R"("recModeFaceEnable":2)", R"("recModeFaceEnable":-1)"},
      {R"("recModeCardIntf":1)", R"("recModeCardIntf":-1)"},
      {R"("recModeIdcardFaceHardware":1)", R"("recModeIdcardFaceHardware":4)"},
      {R"("recDisplayImageMode":1)", R"("recDisplayImageMode":3)"},
      {R"("recModeQREnable":1)", R"("recModeQREnable":0)"}}},
};

// The last argument takes the readable name of each case instead of a running number, giving tests
// such as Pages/WriteTest.SendsThePageAsShown/Wiegand34Id.
INSTANTIATE_TEST_SUITE_P(Pages, WriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The four number boxes are converted before the write does anything visible. The first bad one
// raises a single error box, and neither a request nor a log line may appear, not even the
// separator that usually comes first.
TEST_F(ConfigTest, BadNumberStopsTheWriteBeforeAnything)
{
    struct Case {
        // Keep this order when adding rows. The first three rows each hold more than one bad
        // value, and the expected message names the earliest: "1.5" wins over "z", " 80" over "y",
        // and the empty window over "x".
        QString threshold, scores, window, delay; // in the order they are converted
        QString error;
    };
    const QString ok = QStringLiteral("1");
    // The rows also mark the limits of what counts as an integer: fractions, blanks before or
    // inside the number, an empty text, hexadecimal notation and values above 2147483647 are all
    // refused.
    const Case cases[] = {
        {QStringLiteral("1.5"), QStringLiteral("z"), ok, ok,
         QStringLiteral("'1.5' is not a valid integer value")},
        {ok, QStringLiteral(" 80"), QStringLiteral("y"), ok,
         QStringLiteral("' 80' is not a valid integer value")},
        {ok, ok, QString(), QStringLiteral("x"), QStringLiteral("'' is not a valid integer value")},
        {ok, ok, ok, QStringLiteral("abc"), QStringLiteral("'abc' is not a valid integer value")},
        {ok, ok, ok, QStringLiteral("2147483648"),
         QStringLiteral("'2147483648' is not a valid integer value")},
        {QStringLiteral("- 1"), ok, ok, ok, QStringLiteral("'- 1' is not a valid integer value")},
        {ok, QStringLiteral("0x10"), ok, ok, QStringLiteral("'0x10' is not a valid integer value")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        dialogs().shown.clear();
        // Values are set directly, not typed, so the empty text and the leading blank arrive
        // exactly as listed.
        form->configPage().ui.recStrangerTimesThreshold->setText(c.threshold);
        form->configPage().ui.identifyScores->setText(c.scores);
        form->configPage().ui.saveIdentifyTime->setText(c.window);
        form->configPage().ui.delayTimeForCloseDoor->setText(c.delay);
        // Taken after the bad values are in place. The comparison below thus shows that a refused
        // write neither corrects nor clears what the user entered.
        const std::string before = pageState(form->ui.configPage);
        // A plain click, since waiting for a request would be pointless when none may be made.
        click(form->configPage().ui.setAllConfig);
        EXPECT_EQ(dialogs().texts(QStringLiteral("error")), QStringList{c.error});
        // Counts boxes of every kind, so an additional information box beside the error would fail
        // too.
        EXPECT_EQ(dialogs().shown.size(), 1u);
        EXPECT_EQ(pageState(form->ui.configPage), before);
    }
    EXPECT_TRUE(terminal->requests().empty());
    EXPECT_TRUE(entries.isEmpty());
}

TEST_F(ConfigTest, GuardRefusesAllFourOperations)
{
    // A bad number box must not matter: the guard comes before any field is read.
    form->configPage().ui.identifyScores->setText(QStringLiteral("abc"));
    // The trailing blank is the point of this line: a text that merely looks like the connected
    // state must still be refused, so the guard may not trim it or search for a part of it.
    form->topGroup().ui.connect->setText(QStringLiteral("已连接 "));
    // Only the read on the recognition-mode page ends its message with a line break. The
    // comparison is exact, so unifying the four messages would break this test.
    const std::pair<QPushButton* (*)(const faceTool::TForm1&), QString> cases[] = {
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.getDeviceAll; },
         QStringLiteral("请先连接设备")},
        {+[](const faceTool::TForm1& f) { return f.configPage().ui.setAllConfig; },
         QStringLiteral("请先连接设备")},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.getIdentifyModel; },
         QStringLiteral("请先连接设备\n")},
        {+[](const faceTool::TForm1& f) { return f.modePage().ui.setIdentifyModel; },
         QStringLiteral("请先连接设备")},
    };
    for (const auto& [button, message] : cases) {
        dialogs().shown.clear();
        // Both pages are recorded, so a refused action on one page may not disturb the other
        // either.
        const std::string before = pageState(form->ui.configPage) + pageState(form->ui.modePage);
        click(button(*form));
        EXPECT_EQ(dialogs().texts(QStringLiteral("info")), QStringList{message});
        EXPECT_EQ(dialogs().shown.size(), 1u);
        EXPECT_EQ(pageState(form->ui.configPage) + pageState(form->ui.modePage), before);
    }
    // Checked after the loop over all four buttons. No round clears the requests or the log, so a
    // slip in any of them would show here.
    EXPECT_TRUE(terminal->requests().empty());
    EXPECT_TRUE(entries.isEmpty());
}

// ---- reading -----------------------------------------------------------------------------------

// A full configuration record, every value away from the defaults.
const std::string kConfigRecord =
    R"({"relaySwitch":1,"serialOutMode":2,"failCustomize":"失败\"x","delayTimeForCloseDoor":800,)"
    R"("companyName":"%41b","isOpenRelay":2,"identifyScores":"85","ttsModStrangerType":4,"displayModType":100,)"
    R"("recSucWiegandContent":"{idcardNum}","recSucSaveSpotImage":1,"recRank":1,"recFailWiegandType":4,)"
    R"("recFailSaveSpotImage":1,"displayModContent":"欢迎","recStrangerType":1,"isSimilarEnable":1,)"
    R"("recStrangerTimesThreshold":2.5,"ttsModContent":12,"serialOutContent":"A&B","whitelist":2,)"
    R"("displayModStrangerContent":"陌生人","wgInputType":3,"saveIdentifyTime":-4,"multiplayerDetection":2,)"
    R"("ttsModStrangerContent":"请联系","comModType":100,"displayModStrangerType":2,"identifyDistance":0,)"
    R"("recSucWiegandType":5,"ttsModType":3,"comModContent":"not ours"})";

// Result of reading kConfigRecord. The code 100 becomes item 6 for comModType and item 3 for
// displayModType, 2.5 is rounded to 3, the quoted "85" is accepted as a number, and "%41b" is
// shown undecoded. comModContent keeps "mine" although the record has a member of that name.
const std::string kConfigRecordShown = R"(comModContent=mine
comModType=6 自定义
companyName=%41b
delayTimeForCloseDoor=800
displayModContent=欢迎
displayModStrangerContent=陌生人
displayModStrangerType=2 自定义
displayModType=3 自定义
failCustomize=失败"x
identifyDistance=0 无限制
identifyScores=85
isOpenRelay=2 不输出
isSimilarEnable=1 关闭
multiplayerDetection=2 单人
recFailSaveSpotImage=1 不保存
recFailWiegandType=4 韦根50
recRank=1 非活体
recStrangerTimesThreshold=3
recStrangerType=1 关闭
recSucSaveSpotImage=1 不保存
recSucWiegandType=5 韦根34卡号
relaySwitch=1 输出
saveIdentifyTime=-4
serialOutContent=A&B
serialOutMode=2 自定义
ttsModContent=12
ttsModStrangerContent=请联系
ttsModStrangerType=4 自定义
ttsModType=3 自定义
wgInputType=3 WG34
whitelist=2 打开
)";

// Every member missing: plain lists at item 0, mapped lists by their rule for 0 (displayModType
// keeps what it had), numbers 0, texts empty.
const std::string kEmptyConfigRecordShown = R"(comModContent=mine
comModType=1 开门
companyName=
delayTimeForCloseDoor=0
displayModContent=
displayModStrangerContent=
displayModStrangerType=1 人员未注册
displayModType=2 不显示
failCustomize=
identifyDistance=0 无限制
identifyScores=0
isOpenRelay=0
isSimilarEnable=0
multiplayerDetection=0
recFailSaveSpotImage=0
recFailWiegandType=0
recRank=0
recStrangerTimesThreshold=0
recStrangerType=0
recSucSaveSpotImage=0
recSucWiegandType=0
relaySwitch=0
saveIdentifyTime=0
serialOutContent=
serialOutMode=0
ttsModContent=
ttsModStrangerContent=
ttsModStrangerType=1 不播报
ttsModType=0
wgInputType=0
whitelist=0
)";

// Mixes numbers and strings for the box members, as both must be accepted. recModeCardHardware is
// 5, one past the last item, to cover a value that the list cannot show.
const std::string kModeRecord =
    R"({"regInterval":3000,"recModeQREnable":2,"recModeCardIntf":4,"recModeCardFaceIntf":3,"recCardFaceValue":"55",)"
    R"("repeatRegEnable":1,"recModeCardFaceHardware":4,"recModeIdcardFaceEnable":2,"recModeCardEnable":1,)"
    R"("recModeCardFaceEnable":2,"recModePasswordEnable":1,"recDisplayImageMode":3,"recModeDOBEnable":2,)"
    R"("recModeFaceEnable":1,"recModeIdcardFaceIntf":2,"recDoubleValue":"abc","recModeIdcardFaceHardware":4,)"
    R"("recModeCardHardware":5})";

// The value 5 for recModeCardHardware leaves that list without a selection, shown as -1 with no
// text. The value 4 yields different readers in the card and ID card lists, because their items
// are ordered differently.
const std::string kModeRecordShown = R"(recCardFaceValue=55
recDisplayImageMode=3 不显示
recDoubleValue=abc
recModeCardEnable=1 关闭
recModeCardFaceEnable=2 打开
recModeCardFaceHardware=4 中控
recModeCardFaceIntf=3 USB
recModeCardHardware=-1
recModeCardIntf=4 I2C
recModeDOBEnable=2 打开
recModeFaceEnable=1 关闭
recModeIdcardFaceEnable=2 打开
recModeIdcardFaceHardware=4 华视
recModeIdcardFaceIntf=2 232串口
recModePasswordEnable=1 关闭
recModeQREnable=2 打开
regInterval=3000
repeatRegEnable=1 关闭
)";

// Unlike the configuration page, where missing numbers show as 0, the boxes of this page are texts
// and end up empty. All the lists go to their blank item.
const std::string kEmptyModeRecordShown = R"(recCardFaceValue=
recDisplayImageMode=0
recDoubleValue=
recModeCardEnable=0
recModeCardFaceEnable=0
recModeCardFaceHardware=0
recModeCardFaceIntf=0
recModeCardHardware=0
recModeCardIntf=0
recModeDOBEnable=0
recModeFaceEnable=0
recModeIdcardFaceEnable=0
recModeIdcardFaceHardware=0
recModeIdcardFaceIntf=0
recModePasswordEnable=0
recModeQREnable=0
regInterval=
repeatRegEnable=0
)";

// `data` as it may come: the record itself or a string holding its JSON text.
std::string dataAsString(const std::string& record)
{
    // The record is a std::string, so it becomes a JSON string and dump escapes its quotes: {}
    // turns into {"data":"{}"}. The reply also lacks the "success" member, which shows that
    // reading does not depend on it.
    return dataTool::json::Value{{"data", record}}.dump();
}

// Runs a full, a string-wrapped and an empty record through each page. As the empty record follows
// the full ones, it also proves that missing members overwrite earlier values instead of leaving
// them.
TEST_F(ConfigTest, ReadFillsEveryControl)
{
    struct Case {
        const char* name;
        QPushButton* (*button)(const faceTool::TForm1&);
        std::string reply;
        std::string target;
        std::string shown;
        QStringList logged; // empty: the reply itself
    };
    // The recognition-mode read logs this fixed line, whereas the configuration read logs the
    // reply itself.
    const QStringList success{QStringLiteral("查询成功\n")};
    const Case cases[] = {
        {"config nested",
         +[](const faceTool::TForm1& f) { return f.configPage().ui.getDeviceAll; },
         withData(kConfigRecord),
         "/device/config?pass=a%b&",
         kConfigRecordShown,
         {}},
        {"config as string",
         +[](const faceTool::TForm1& f) { return f.configPage().ui.getDeviceAll; },
         dataAsString(kConfigRecord),
         "/device/config?pass=a%b&",
         kConfigRecordShown,
         {}},
        {"config empty record",
         +[](const faceTool::TForm1& f) { return f.configPage().ui.getDeviceAll; },
         withData("{}"),
         "/device/config?pass=a%b&",
         kEmptyConfigRecordShown,
         {}},
        {"mode nested", +[](const faceTool::TForm1& f) { return f.modePage().ui.getIdentifyModel; },
         withData(kModeRecord), "/device/getIdentifyModel?pass=a%b&", kModeRecordShown, success},
        {"mode as string", +[](const faceTool::TForm1& f) { return f.modePage().ui.getIdentifyModel; },
         dataAsString(kModeRecord), "/device/getIdentifyModel?pass=a%b&", kModeRecordShown, success},
        {"mode empty record", +[](const faceTool::TForm1& f) { return f.modePage().ui.getIdentifyModel; },
         withData("{}"), "/device/getIdentifyModel?pass=a%b&", kEmptyModeRecordShown, success},
    };
    // The read path carries the password as typed.
    form->topGroup().ui.oldPass->setText(QStringLiteral("a%b&"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entries.clear();
        // Given a known selection because this is the one list an empty record leaves alone; the
        // expected "2 不显示" for that case comes from here.
        form->configPage().ui.displayModType->setItemIndex(2);
        // A marker for the box that no read may fill. It has to survive even the record that
        // contains a "comModContent" member.
        form->configPage().ui.comModContent->setText(QStringLiteral("mine"));
        terminal->replyJson(c.reply);
        const auto request = press(c.button(*form));
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, c.target);
        // Picks the page the pressed button belongs to; the state of the other page is not looked
        // at in this test.
        const bool config = c.button(*form) == form->configPage().ui.getDeviceAll;
        EXPECT_EQ(pageState(config ? form->ui.configPage : form->ui.modePage), c.shown);
        EXPECT_EQ(entries, c.logged.isEmpty()
                               ? QStringList{QString::fromStdString(c.reply) + QLatin1Char('\n')}
                               : c.logged);
    }
    EXPECT_TRUE(dialogs().shown.empty());
}

// Feeds one member at a time to pin the conversion rules at their edges. Four lists translate the
// terminal's codes in their own ways, the others use the value as an index.
TEST_F(ConfigTest, ReadMemberValues)
{
    struct Case {
        QPushButton* (*button)(const faceTool::TForm1&);
        // Written as JSON text with its key, so a row can choose between a number, a quoted
        // number, a fraction or an object.
        std::string member; // one member of `data`
        QString control;
        QString shown;
    };
    // Plain lists must compare the full value with their item range. 4294967298 is 2^32 + 2, which
    // would turn into the valid index 2 if it were cut to 32 bits; the expected result is no
    // selection.
    const auto config = +[](const faceTool::TForm1& f) { return f.configPage().ui.getDeviceAll; };
    const auto mode = +[](const faceTool::TForm1& f) { return f.modePage().ui.getIdentifyModel; };
    // Codes 0 and 1 both select item 1, 2 and 5 select the item of that number, and 100 selects
    // item 6. The codes 6 and -1 leave the list as it was. Fractions are rounded before the
    // mapping, so 4.6 becomes 5.
    const QString comMod = QStringLiteral("comModType");
    // Here 0 is not mapped to item 1 but leaves the list alone, as does 3, although an item 3
    // exists. That item is reached only through the code 100.
    const QString displayMod = QStringLiteral("displayModType");
    // The terminal's code for the custom item is 4 in this list, not 100; both 100 and 5 leave the
    // selection untouched.
    const QString ttsStranger = QStringLiteral("ttsModStrangerType");
    // Unknown codes such as 3 or 100 clear the selection here, in contrast to the other three
    // mapped lists, which keep theirs.
    const QString displayStranger = QStringLiteral("displayModStrangerType");
    // Before each read the control holds item 0 or the text "prior"; mapped lists that leave
    // the list alone therefore show "0".
    const Case cases[] = {
        {config, R"("comModType":0)", comMod, QStringLiteral("1 开门")},
        {config, R"("comModType":1)", comMod, QStringLiteral("1 开门")},
        {config, R"("comModType":2)", comMod, QStringLiteral("2 不输出")},
        {config, R"("comModType":5)", comMod, QStringLiteral("5 输出phone")},
        {config, R"("comModType":6)", comMod, QStringLiteral("0")},
        {config, R"("comModType":100)", comMod, QStringLiteral("6 自定义")},
        {config, R"("comModType":"100")", comMod, QStringLiteral("6 自定义")},
        {config, R"("comModType":4.6)", comMod, QStringLiteral("5 输出phone")},
        {config, R"("comModType":-1)", comMod, QStringLiteral("0")},
        {config, R"("displayModType":0)", displayMod, QStringLiteral("0")},
        {config, R"("displayModType":1)", displayMod, QStringLiteral("1 姓名")},
        {config, R"("displayModType":2)", displayMod, QStringLiteral("2 不显示")},
        {config, R"("displayModType":3)", displayMod, QStringLiteral("0")},
        {config, R"("displayModType":100)", displayMod, QStringLiteral("3 自定义")},
        {config, R"("ttsModStrangerType":0)", ttsStranger, QStringLiteral("1 不播报")},
        {config, R"("ttsModStrangerType":1)", ttsStranger, QStringLiteral("1 不播报")},
        {config, R"("ttsModStrangerType":3)", ttsStranger, QStringLiteral("3 联系管理员")},
        {config, R"("ttsModStrangerType":4)", ttsStranger, QStringLiteral("4 自定义")},
        {config, R"("ttsModStrangerType":5)", ttsStranger, QStringLiteral("0")},
        {config, R"("ttsModStrangerType":100)", ttsStranger, QStringLiteral("0")},
        {config, R"("displayModStrangerType":0)", displayStranger, QStringLiteral("1 人员未注册")},
        {config, R"("displayModStrangerType":1)", displayStranger, QStringLiteral("1 人员未注册")},
        {config, R"("displayModStrangerType":2)", displayStranger, QStringLiteral("2 自定义")},
        {config, R"("displayModStrangerType":3)", displayStranger, QStringLiteral("-1")},
        {config, R"("displayModStrangerType":100)", displayStranger, QStringLiteral("-1")},
        // Plain lists take the value as their index; outside the items nothing is selected.
        {config, R"("recRank":2)", QStringLiteral("recRank"), QStringLiteral("2 活体")},
        {config, R"("recRank":3)", QStringLiteral("recRank"), QStringLiteral("-1")},
        {config, R"("recRank":-1)", QStringLiteral("recRank"), QStringLiteral("-1")},
        {config, R"("recRank":4294967298)", QStringLiteral("recRank"), QStringLiteral("-1")},
        {config, R"("whitelist":"2")", QStringLiteral("whitelist"), QStringLiteral("2 打开")},
        {config, R"("identifyDistance":6)", QStringLiteral("identifyDistance"), QStringLiteral("6 4米")},
        {config, R"("identifyDistance":7)", QStringLiteral("identifyDistance"), QStringLiteral("-1")},
        {config, R"("recSucWiegandType":0)", QStringLiteral("recSucWiegandType"), QStringLiteral("0")},
        {config, R"("ttsModType":3)", QStringLiteral("ttsModType"), QStringLiteral("3 自定义")},
        {config, R"("serialOutMode":2)", QStringLiteral("serialOutMode"), QStringLiteral("2 自定义")},
        // Number boxes show the whole number; text boxes show numbers as their decimal text.
        {config, R"("identifyScores":2.5)", QStringLiteral("identifyScores"), QStringLiteral("3")},
        {config, R"("identifyScores":"abc")", QStringLiteral("identifyScores"), QStringLiteral("0")},
        {config, R"("delayTimeForCloseDoor":9007199254740993)", QStringLiteral("delayTimeForCloseDoor"),
         QStringLiteral("9007199254740993")},
        {config, R"("ttsModContent":-3)", QStringLiteral("ttsModContent"), QStringLiteral("-3")},
        {config, R"("companyName":"%E4%B8%AD")", QStringLiteral("companyName"), QStringLiteral("%E4%B8%AD")},
        {config, R"("failCustomize":{"a":1})", QStringLiteral("failCustomize"), QStringLiteral(R"({"a":1})")},
        {mode, R"("regInterval":2000)", QStringLiteral("regInterval"), QStringLiteral("2000")},
        {mode, R"("regInterval":"2000")", QStringLiteral("regInterval"), QStringLiteral("2000")},
        {mode, R"("recDoubleValue":-7)", QStringLiteral("recDoubleValue"), QStringLiteral("-7")},
        {mode, R"("recModeCardIntf":5)", QStringLiteral("recModeCardIntf"), QStringLiteral("-1")},
        {mode, R"("recModeIdcardFaceHardware":"3")", QStringLiteral("recModeIdcardFaceHardware"),
         QStringLiteral("3 精轮")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        QWidget* target = control(c.control);
        ASSERT_NE(target, nullptr);
        // A known starting value separates "left alone" from "set to nothing": an untouched list
        // still shows 0 and a cleared one -1, just as an untouched box would still show "prior".
        if (auto* list = qobject_cast<DropDown*>(target))
            list->setItemIndex(0);
        else
            qobject_cast<QLineEdit*>(target)->setText(QStringLiteral("prior"));
        // The record holds this single member. All others are missing and reset their controls,
        // which is why only the target is prepared and compared.
        terminal->replyJson(withData("{" + c.member + "}"));
        press(c.button(*form));
        // One row sends 9007199254740993, which is 2^53 + 1 and has no exact double value. It must
        // be shown with its last digit intact, so whole numbers may not take a detour through
        // floating point.
        EXPECT_EQ(shown(target), c.shown);
    }
}

// Covers the ways a reply can fail: empty, an HTTP error, not JSON, or without a usable `data`
// object. In each case the pages keep their contents and the log gives the reason.
TEST_F(ConfigTest, UnusableReplyChangesNothingAndSaysWhy)
{
    struct Case {
        QPushButton* (*button)(const faceTool::TForm1&);
        std::string raw; // the whole HTTP reply
        QStringList logged;
        QStringList boxes;
    };
    // The length counts the bytes of the UTF-8 text, as HTTP requires. The message "密码错误"
    // contributes 12 to it, not 4.
    const auto ok = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    // The error status is reported in a box, and the read then goes on to log the missing content.
    // The 404 rows therefore expect a log entry and a box together.
    const QStringList notFoundBox{QStringLiteral("接口未实现\nHTTP/1.1 404 Not Found")};
    const auto config = +[](const faceTool::TForm1& f) { return f.configPage().ui.getDeviceAll; };
    const auto mode = +[](const faceTool::TForm1& f) { return f.modePage().ui.getIdentifyModel; };
    const QString empty = QStringLiteral("返回数据异常\n");
    // On the configuration page this line and the one for missing data are followed by a second
    // entry with the reply's own text. The recognition-mode page logs only its one line.
    const QString notJson = QStringLiteral("返回数据异常: 不是JSON\n");
    const QString noData = QStringLiteral("返回数据异常: 缺少data对象\n");
    const QString modeEmpty = QStringLiteral("查询失败: 设备无返回数据\n");
    const QString modeNotJson = QStringLiteral("查询失败: 返回数据不是JSON\n");
    const QString modeNoData = QStringLiteral("查询失败: 返回数据缺少data对象\n");
    // A string in `data` is usable only if it holds the text of an object, so "busy" and "[]" both
    // count as missing data. An array at the top level is refused even when its element contains a
    // proper `data`. A reply of nothing but white space counts as empty.
    const Case cases[] = {
        {config, ok(""), {empty}, {}},
        {config, ok(" \r\n\t "), {empty}, {}},
        {config, notFound, {empty}, notFoundBox},
        {config, ok("<html>busy</html>"), {notJson, QStringLiteral("<html>busy</html>\n")}, {}},
        {config, ok(R"({"success":true})"), {noData, QStringLiteral("{\"success\":true}\n")}, {}},
        {config, ok(R"({"data":"busy"})"), {noData, QStringLiteral("{\"data\":\"busy\"}\n")}, {}},
        {config, ok(R"({"data":[1]})"), {noData, QStringLiteral("{\"data\":[1]}\n")}, {}},
        {config, ok(R"([{"data":{}}])"), {noData, QStringLiteral("[{\"data\":{}}]\n")}, {}},
        {mode, ok(""), {modeEmpty}, {}},
        {mode, notFound, {modeEmpty}, notFoundBox},
        {mode, ok("<html>busy</html>"), {modeNotJson}, {}},
        {mode, ok(R"({"success":false,"msg":"密码错误"})"), {modeNoData}, {}},
        {mode, ok(R"({"data":"[]"})"), {modeNoData}, {}},
        {mode, ok(R"({"data":null})"), {modeNoData}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        entries.clear();
        dialogs().shown.clear();
        // Recorded for both pages after the previous row, so any row that alters a control fails
        // under its own trace.
        const std::string before = pageState(form->ui.configPage) + pageState(form->ui.modePage);
        terminal->replyWith(c.raw);
        // A request is still made in each of these rows, as the failure lies in the answer; hence
        // press and not a bare click.
        press(c.button(*form));
        EXPECT_EQ(entries, c.logged);
        // Rows with an empty list of boxes demand that no information box appears, so reasons
        // found in the content go to the log alone.
        EXPECT_EQ(dialogs().texts(QStringLiteral("info")), c.boxes);
        EXPECT_EQ(pageState(form->ui.configPage) + pageState(form->ui.modePage), before);
    }
}

// ---- read, then write back ---------------------------------------------------------------------

TEST_F(ConfigTest, RecordReadBackIsSentUnchanged)
{
    // Values where the read-back and the write rules agree.
    const std::string configRecord =
        R"({"relaySwitch":1,"serialOutMode":2,"failCustomize":"失败\"x\\","delayTimeForCloseDoor":800,)"
        R"("companyName":"","isOpenRelay":2,"identifyScores":85,"ttsModStrangerType":2,"displayModType":2,)"
        R"("recSucWiegandContent":"{idcardNum}","recSucSaveSpotImage":1,"recRank":1,"recFailWiegandType":4,)"
        R"("recFailSaveSpotImage":1,"displayModContent":"欢迎","recStrangerType":1,"isSimilarEnable":1,)"
        R"("recStrangerTimesThreshold":5,"ttsModContent":"你好","serialOutContent":"0A0B","whitelist":2,)"
        R"("displayModStrangerContent":"陌生人","wgInputType":3,"saveIdentifyTime":-4,"multiplayerDetection":2,)"
        R"("ttsModStrangerContent":"请联系","comModType":4,"displayModStrangerType":1,"identifyDistance":0,)"
        R"("recSucWiegandType":3,"ttsModType":3})";
    // The boxes are given as strings because this page always writes them as strings; a number
    // such as 3000 would come back as "3000" and no longer compare equal.
    const std::string modeRecord =
        R"({"regInterval":"3000","recModeQREnable":2,"recModeCardIntf":4,"recModeCardFaceIntf":3,)"
        R"("recCardFaceValue":"55","repeatRegEnable":1,"recModeCardFaceHardware":4,"recModeIdcardFaceEnable":2,)"
        R"("recModeCardEnable":1,"recModeCardFaceEnable":2,"recModePasswordEnable":1,"recDisplayImageMode":3,)"
        R"("recModeDOBEnable":2,"recModeFaceEnable":1,"recModeIdcardFaceIntf":2,"recDoubleValue":"x y",)"
        R"("recModeIdcardFaceHardware":4,"recModeCardHardware":0})";
    // Parsed values are compared, so the order of members does not matter. The configuration
    // record avoids the one-way rules: its company name is empty because any other text would be
    // percent-encoded on the way out, no list is on a code that is sent as 100, and the Wiegand
    // content fits type 3.
    EXPECT_EQ(readThenWrite(form->configPage().ui.getDeviceAll, form->configPage().ui.setAllConfig,
                            withData(configRecord)),
              *dataTool::json::parseUtf8(configRecord));
    // Uses the string form of `data`, so the round trip is also covered for replies in which the
    // record is wrapped in a string.
    EXPECT_EQ(readThenWrite(form->modePage().ui.getIdentifyModel, form->modePage().ui.setIdentifyModel,
                            dataAsString(modeRecord)),
              *dataTool::json::parseUtf8(modeRecord));
}

// Collects the values that do not survive a read followed by a write. These differences are
// intended behaviour, so making the read and write rules symmetrical would have to change this
// table too.
TEST_F(ConfigTest, ReadAndWriteRulesDifferWhereDocumented)
{
    struct Case {
        QPushButton* (*read)(const faceTool::TForm1&);
        std::string members; // of `data`
        QString control;
        QString shown;
        std::string sentKey;
        // Compared as JSON text, so the type counts as well: "2000" with its quotes is a string
        // and differs from the number 2000.
        std::string sentValue; // JSON text; empty: the member is not sent
    };
    const auto config = +[](const faceTool::TForm1& f) { return f.configPage().ui.getDeviceAll; };
    const auto mode = +[](const faceTool::TForm1& f) { return f.modePage().ui.getIdentifyModel; };
    // Two lists show the asymmetry best. ttsModStrangerType is read as 4 and written as 100, but
    // reading 100 would not select the item again; and a company name of "ABC" leaves as
    // "%41%42%43", since even plain letters are encoded.
    const Case cases[] = {
        // Shown as received, sent percent-encoded.
        {config, R"("companyName":"ABC")", QStringLiteral("companyName"), QStringLiteral("ABC"),
         "companyName", R"("%41%42%43")"},
        // "自定义" goes out as 100, while the terminal's own codes for it differ.
        {config, R"("ttsModStrangerType":4)", QStringLiteral("ttsModStrangerType"),
         QStringLiteral("4 自定义"), "ttsModStrangerType", "100"},
        {config, R"("displayModStrangerType":2)", QStringLiteral("displayModStrangerType"),
         QStringLiteral("2 自定义"), "displayModStrangerType", "100"},
        {config, R"("comModType":0)", QStringLiteral("comModType"), QStringLiteral("1 开门"), "comModType",
         "1"},
        {config, R"("displayModStrangerType":100)", QStringLiteral("displayModStrangerType"),
         QStringLiteral("-1"), "displayModStrangerType", "-1"},
        // Wiegand item 0 goes out as "no output"; the content follows the type, never the reply.
        {config, R"("recSucWiegandType":0,"recSucWiegandContent":"{id}")",
         QStringLiteral("recSucWiegandType"), QStringLiteral("0"), "recSucWiegandContent", ""},
        {config, R"("recSucWiegandType":0)", QStringLiteral("recSucWiegandType"), QStringLiteral("0"),
         "recSucWiegandType", "1"},
        {config, R"("recSucWiegandType":2,"recSucWiegandContent":"{idcardNum}")",
         QStringLiteral("recSucWiegandType"), QStringLiteral("2 韦根26ID号"), "recSucWiegandContent",
         R"("{id}")"},
        // Number members of the recognition-mode record go back as texts.
        {mode, R"("regInterval":2000)", QStringLiteral("regInterval"), QStringLiteral("2000"), "regInterval",
         R"("2000")"},
        {mode, R"("recCardFaceValue":50)", QStringLiteral("recCardFaceValue"), QStringLiteral("50"),
         "recCardFaceValue", R"("50")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        // Works because the rows hold copies of the same `config` pointer. A row with a freshly
        // written lambda would not compare equal and would be sent to the wrong page's write
        // button.
        QPushButton* write =
            c.read == config ? form->configPage().ui.setAllConfig : form->modePage().ui.setIdentifyModel;
        const auto sent = readThenWrite(c.read(*form), write, withData("{" + c.members + "}"));
        // Looked at after the write, so it confirms both what the read displayed and that sending
        // left the control as it was.
        EXPECT_EQ(shown(control(c.control)), c.shown);
        // An empty expectation means the key has to be absent altogether. A member sent with an
        // empty string would not satisfy it.
        if (c.sentValue.empty())
            EXPECT_FALSE(sent.contains(c.sentKey));
        else
            EXPECT_EQ(dataTool::json::writeUtf8(sent.value(c.sentKey, dataTool::json::Value())), c.sentValue);
    }
}

} // namespace
} // namespace faceToolTest
