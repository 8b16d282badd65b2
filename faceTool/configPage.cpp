// The page "设备配置": the terminal's configuration record. The page is the record: a read fills
// every control from the terminal's `data`, a write sends the whole page as one JSON object.
#include "faceTool/configPage.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "commandTool/recordRules.h"
#include "dataTool/encoders.h"
#include "dataTool/json.h"
#include "faceTool/dropDown.h"
#include "faceTool/recordPage.h"
#include "faceTool/widgets.h"

namespace faceTool {

namespace {

namespace json = dataTool::json;
using json::Value;
using namespace detail;

// One caption shared by the custom text boxes of the success and failure groups, each standing in
// the same row as the list it belongs to.
const QString kCustom = QStringLiteral("自定义：");

// Every record member's control; the rules of commandTool/recordRules.h say how each goes
// between the record and the control.
struct Control {
    // The member's name in the record, which also ties the control to its rule.
    const char* key;
    // Each row sets either list or box and leaves the other null. They are pointers to members,
    // not to widgets, so the table can be constant and is applied to a page's Ui only when values
    // are read or shown.
    DropDown* ConfigPage::Ui::*list;
    QLineEdit* ConfigPage::Ui::*box;
};

// Both directions go through this table: configRecord() collects the page by it and
// fillConfigPage() spreads a record by it. A new member therefore needs its widget made in the
// constructor, its row here and its rule in commandTool.
const Control kConfigControls[] = {
    {"relaySwitch", &ConfigPage::Ui::relaySwitch, nullptr},
    {"serialOutMode", &ConfigPage::Ui::serialOutMode, nullptr},
    {"isOpenRelay", &ConfigPage::Ui::isOpenRelay, nullptr},
    {"recSucSaveSpotImage", &ConfigPage::Ui::recSucSaveSpotImage, nullptr},
    {"recRank", &ConfigPage::Ui::recRank, nullptr},
    {"recFailWiegandType", &ConfigPage::Ui::recFailWiegandType, nullptr},
    {"recFailSaveSpotImage", &ConfigPage::Ui::recFailSaveSpotImage, nullptr},
    {"recStrangerType", &ConfigPage::Ui::recStrangerType, nullptr},
    {"isSimilarEnable", &ConfigPage::Ui::isSimilarEnable, nullptr},
    {"whitelist", &ConfigPage::Ui::whitelist, nullptr},
    {"wgInputType", &ConfigPage::Ui::wgInputType, nullptr},
    {"multiplayerDetection", &ConfigPage::Ui::multiplayerDetection, nullptr},
    {"identifyDistance", &ConfigPage::Ui::identifyDistance, nullptr},
    {"ttsModType", &ConfigPage::Ui::ttsModType, nullptr},
    {"recSucWiegandType", &ConfigPage::Ui::recSucWiegandType, nullptr},
    {"comModType", &ConfigPage::Ui::comModType, nullptr},
    {"displayModType", &ConfigPage::Ui::displayModType, nullptr},
    {"ttsModStrangerType", &ConfigPage::Ui::ttsModStrangerType, nullptr},
    {"displayModStrangerType", &ConfigPage::Ui::displayModStrangerType, nullptr},
    {"recStrangerTimesThreshold", nullptr, &ConfigPage::Ui::recStrangerTimesThreshold},
    {"identifyScores", nullptr, &ConfigPage::Ui::identifyScores},
    {"saveIdentifyTime", nullptr, &ConfigPage::Ui::saveIdentifyTime},
    {"delayTimeForCloseDoor", nullptr, &ConfigPage::Ui::delayTimeForCloseDoor},
    {"failCustomize", nullptr, &ConfigPage::Ui::failCustomize},
    {"displayModContent", nullptr, &ConfigPage::Ui::displayModContent},
    {"ttsModContent", nullptr, &ConfigPage::Ui::ttsModContent},
    {"serialOutContent", nullptr, &ConfigPage::Ui::serialOutContent},
    {"displayModStrangerContent", nullptr, &ConfigPage::Ui::displayModStrangerContent},
    {"ttsModStrangerContent", nullptr, &ConfigPage::Ui::ttsModStrangerContent},
    {"companyName", nullptr, &ConfigPage::Ui::companyName},
};

// Takes the controls' values by way of the table, then lets the Config rules turn them into the
// JSON object. The page itself is not changed.
Value configRecord(const ConfigPage::Ui& ui)
{
    return commandTool::writeRecord(commandTool::RecordKind::Config, pageValues(ui, kConfigControls));
}

// The reverse of configRecord(): the Config rules turn the record into values first, then the
// table tells which control shows which. It overwrites what the operator has typed, so it is
// called only once a reply has proved to hold a record.
void fillConfigPage(ConfigPage::Ui& ui, const Value& record)
{
    showValues(ui, kConfigControls, commandTool::readRecord(commandTool::RecordKind::Config, record));
}

// Free-text boxes take what the lists leave of a group's width, never less than a short value
// (three digits: the lists beside them need the room to show their items whole) or their
// default text.
QLineEdit* textBox(const QString& name, const QString& text = QString())
{
    QLineEdit* box = makeEdit(name, text);
    // Measured with the box's own font, so the minimum follows the font in use.
    const QFontMetrics metrics = box->fontMetrics();
    // The frame, the box's own margins (2 px a side), the caret and a glyph's overhang.
    const int room = 2 * box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 10;
    // The wider of three digits and the default text decides. With a frame of 1 px the room is 12,
    // so digits 21 px wide give a minimum of 33, and a default text of 90 px gives 102.
    box->setMinimumWidth(
        std::max(metrics.horizontalAdvance(QStringLiteral("000")), metrics.horizontalAdvance(text)) + room);
    // Grows sideways into the space that is left, but keeps its height.
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return box;
}

} // namespace

// Builds the groups first, then group by group the controls and the grid that places them, and the
// buttons last. Every control the table refers to must be made here before a click can read or
// fill the page.
ConfigPage::ConfigPage(Session& session, QWidget* parent) : SessionUser(session)
{
    adoptInto(this, parent);
    setObjectName(QStringLiteral("TabSheet1"));
    ui.basicConfigGroup = makeGroup(QStringLiteral("GroupBox2"), QStringLiteral("基本配置"));
    ui.successConfigGroup = makeGroup(QStringLiteral("GroupBox1"), QStringLiteral("识别成功参数"));
    ui.failureConfigGroup = makeGroup(QStringLiteral("GroupBox3"), QStringLiteral("识别失败参数"));
    layOutPage(this, {ui.basicConfigGroup, ui.successConfigGroup, ui.failureConfigGroup});

    // An empty text heads most of the lists, which puts the first named choice at position 1.
    const QString none;
    // Shared by whitelist, isSimilarEnable and recStrangerType, so a change to the items reaches
    // all three.
    const QStringList offOn{none, QStringLiteral("关闭"), QStringLiteral("打开")};
    // Used for the spot image after a success and after a failure alike.
    const QStringList noYesSave{none, QStringLiteral("不保存"), QStringLiteral("保存")};
    // Here the active choice comes first: output is at 1 and no output at 2, the other way round
    // from offOn, where off is at 1. The two cannot stand in for each other.
    const QStringList outNoOut{none, QStringLiteral("输出"), QStringLiteral("不输出")};

    // "设备配置": basic settings in two columns; each custom text box beside its list.
    ui.companyName = textBox(QStringLiteral("companyName"), QStringLiteral("人脸识别系统"));
    ui.companyName->setCursorPosition(0); // the name's start, where the box is narrower than it
    ui.identifyScores = numberBox(QStringLiteral("identifyScores"), QStringLiteral("80"));
    ui.multiplayerDetection = list(QStringLiteral("multiplayerDetection"),
                                   {none, QStringLiteral("多人"), QStringLiteral("单人")}, 1);
    ui.recRank = list(QStringLiteral("recRank"), {none, QStringLiteral("非活体"), QStringLiteral("活体")}, 2);
    ui.whitelist = list(QStringLiteral("whitelist"), offOn, 1);
    ui.isSimilarEnable = list(QStringLiteral("isSimilarEnable"), offOn, 2);
    // The one list without an empty first item: no limit is at position 0, 0.5 m at 1, 1 m at 2
    // and so on up to 4 m at 6. Putting an empty item in front would shift them all by one.
    ui.identifyDistance =
        list(QStringLiteral("identifyDistance"),
             {QStringLiteral("无限制"), QStringLiteral("0.5米"), QStringLiteral("1米"),
              QStringLiteral("1.5米"), QStringLiteral("2米"), QStringLiteral("3米"), QStringLiteral("4米")},
             2);
    ui.delayTimeForCloseDoor = numberBox(QStringLiteral("delayTimeForCloseDoor"), QStringLiteral("500"));
    ui.saveIdentifyTime = numberBox(QStringLiteral("saveIdentifyTime"), QStringLiteral("0"));
    ui.wgInputType =
        list(QStringLiteral("wgInputType"),
             {none, QStringLiteral("WG26模式1"), QStringLiteral("WG26模式2"), QStringLiteral("WG34")}, 1);
    // Captions go in columns 0 and 2, each followed by its control. Creation order and grid place
    // are independent, so a control can move without touching the record.
    QGridLayout* basic = gridIn(ui.basicConfigGroup);
    basic->setHorizontalSpacing(4); // the second column's captions clear of the first's values
    addLabelled(basic, 0, 0, QStringLiteral("公司名称："), ui.companyName);
    addLabelled(basic, 1, 0, QStringLiteral("识别阈值："), ui.identifyScores);
    addLabelled(basic, 2, 0, QStringLiteral("识别方式："), ui.multiplayerDetection);
    addLabelled(basic, 3, 0, QStringLiteral("识别等级："), ui.recRank);
    addLabelled(basic, 4, 0, QStringLiteral("白名单："), ui.whitelist);
    addLabelled(basic, 0, 2, QStringLiteral("照片唯一："), ui.isSimilarEnable);
    addLabelled(basic, 1, 2, QStringLiteral("识别距离："), ui.identifyDistance);
    // The unit is only a label behind the box; the number typed is in milliseconds here and in
    // seconds for the time window below.
    addLabelled(basic, 2, 2, QStringLiteral("开门延时："), ui.delayTimeForCloseDoor, QStringLiteral("毫秒"));
    addLabelled(basic, 3, 2, QStringLiteral("时间窗："), ui.saveIdentifyTime, QStringLiteral("秒"));
    addLabelled(basic, 4, 2, QStringLiteral("韦根输入："), ui.wgInputType);
    // Rows 0 to 4 are taken; the empty row 5 soaks up spare height and keeps the controls together
    // at the top. A sixth row of controls would have to push this further down.
    basic->setRowStretch(5, 1);

    // Silence is at 1 and the name at 2, whereas displayModType below has the name at 1 and no
    // display at 2. The lists look alike but cannot share their items.
    ui.ttsModType =
        list(QStringLiteral("ttsModType"),
             {none, QStringLiteral("不播报"), QStringLiteral("姓名"), QStringLiteral("自定义")}, 2);
    ui.ttsModContent = textBox(QStringLiteral("ttsModContent"));
    ui.displayModType =
        list(QStringLiteral("displayModType"),
             {none, QStringLiteral("姓名"), QStringLiteral("不显示"), QStringLiteral("自定义")}, 1);
    ui.displayModContent = textBox(QStringLiteral("displayModContent"));
    ui.comModType = list(QStringLiteral("comModType"),
                         {none, QStringLiteral("开门"), QStringLiteral("不输出"), QStringLiteral("输出ID"),
                          QStringLiteral("输出卡号"), QStringLiteral("输出phone"), QStringLiteral("自定义")},
                         1);
    ui.comModContent = textBox(QStringLiteral("comModContent"));
    ui.recSucSaveSpotImage = list(QStringLiteral("recSucSaveSpotImage"), noYesSave, 2);
    ui.isOpenRelay = list(QStringLiteral("isOpenRelay"), outNoOut, 1);
    // Tells ID number from card number for each width, which recFailWiegandType does not: position
    // 3 is Wiegand 26 with the card number here and plain Wiegand 34 there.
    ui.recSucWiegandType =
        list(QStringLiteral("recSucWiegandType"),
             {none, QStringLiteral("不输出"), QStringLiteral("韦根26ID号"), QStringLiteral("韦根26卡号"),
              QStringLiteral("韦根34ID号"), QStringLiteral("韦根34卡号")},
             2);
    QGridLayout* success = gridIn(ui.successConfigGroup);
    addLabelled(success, 0, 0, QStringLiteral("语音："), ui.ttsModType);
    // The text goes in row 0 like ttsModType, so list and text read as one setting. Moving one
    // means moving the other.
    addLabelled(success, 0, 2, kCustom, ui.ttsModContent);
    addLabelled(success, 1, 0, QStringLiteral("屏幕显示："), ui.displayModType);
    addLabelled(success, 1, 2, kCustom, ui.displayModContent);
    addLabelled(success, 2, 0, QStringLiteral("串口："), ui.comModType);
    addLabelled(success, 2, 2, kCustom, ui.comModContent);
    addLabelled(success, 3, 0, QStringLiteral("现场照："), ui.recSucSaveSpotImage);
    // The relay caption appears in two groups for two members: isOpenRelay here, relaySwitch in
    // the failure group.
    addLabelled(success, 4, 0, QStringLiteral("继电器："), ui.isOpenRelay);
    addLabelled(success, 5, 0, QStringLiteral("韦根："), ui.recSucWiegandType);
    // One row further down than in the basic group, since the controls here fill rows 0 to 5.
    success->setRowStretch(6, 1);

    ui.recStrangerType = list(QStringLiteral("recStrangerType"), offOn, 2);
    ui.recStrangerTimesThreshold =
        numberBox(QStringLiteral("recStrangerTimesThreshold"), QStringLiteral("3"));
    ui.recFailSaveSpotImage = list(QStringLiteral("recFailSaveSpotImage"), noYesSave, 2);
    ui.relaySwitch = list(QStringLiteral("relaySwitch"), outNoOut, 2);
    // Six items, the last one empty: picking it sends 5.
    ui.ttsModStrangerType = list(QStringLiteral("ttsModStrangerType"),
                                 {none, QStringLiteral("不播报"), QStringLiteral("陌生人警告"),
                                  QStringLiteral("联系管理员"), QStringLiteral("自定义"), none},
                                 3);
    ui.ttsModStrangerContent = textBox(QStringLiteral("ttsModStrangerContent"));
    // The custom choice is at position 2 here and at 3 in displayModType, because there is no item
    // for showing nothing.
    ui.displayModStrangerType = list(QStringLiteral("displayModStrangerType"),
                                     {none, QStringLiteral("人员未注册"), QStringLiteral("自定义")}, 1);
    ui.displayModStrangerContent = textBox(QStringLiteral("displayModStrangerContent"));
    // The custom choice stands between opening and closing the door, at position 2, not at the end
    // as in the other lists that offer one before a text box.
    ui.serialOutMode =
        list(QStringLiteral("serialOutMode"),
             {none, QStringLiteral("开门"), QStringLiteral("自定义"), QStringLiteral("关闭")}, 3);
    ui.serialOutContent = textBox(QStringLiteral("serialOutContent"));
    ui.recFailWiegandType = list(QStringLiteral("recFailWiegandType"),
                                 {none, QStringLiteral("不输出"), QStringLiteral("韦根26"),
                                  QStringLiteral("韦根34"), QStringLiteral("韦根50")},
                                 1);
    ui.failCustomize = textBox(QStringLiteral("failCustomize"));
    QGridLayout* failure = gridIn(ui.failureConfigGroup);
    // The first two rows pair independent settings; from row 2 on, the right-hand column holds the
    // text that goes with the list on its left.
    addLabelled(failure, 0, 0, QStringLiteral("识别失败："), ui.recStrangerType);
    addLabelled(failure, 0, 2, QStringLiteral("继电器："), ui.relaySwitch);
    addLabelled(failure, 1, 0, QStringLiteral("失败次数："), ui.recStrangerTimesThreshold);
    addLabelled(failure, 1, 2, QStringLiteral("现场照："), ui.recFailSaveSpotImage);
    addLabelled(failure, 2, 0, QStringLiteral("语音播报："), ui.ttsModStrangerType);
    addLabelled(failure, 2, 2, kCustom, ui.ttsModStrangerContent);
    addLabelled(failure, 3, 0, QStringLiteral("屏幕显示："), ui.displayModStrangerType);
    addLabelled(failure, 3, 2, kCustom, ui.displayModStrangerContent);
    addLabelled(failure, 4, 0, QStringLiteral("串口输出："), ui.serialOutMode);
    addLabelled(failure, 4, 2, kCustom, ui.serialOutContent);
    addLabelled(failure, 5, 0, QStringLiteral("韦根输出："), ui.recFailWiegandType);
    // Despite its general name, failCustomize is the text beside the Wiegand output list.
    addLabelled(failure, 5, 2, kCustom, ui.failCustomize);
    failure->setRowStretch(6, 1);

    ui.getDeviceAll = makeButton(QStringLiteral("getDeviceAll"), QStringLiteral("查询"));
    ui.setAllConfig = makeButton(QStringLiteral("setAllConfig"), QStringLiteral("配置"));
    addButtons(this, ui.getDeviceAll, ui.setAllConfig);
    // Sets the button that writes to the terminal apart from the one that only reads.
    setCaptionColor(ui.setAllConfig, "red");

    // Connected last, when every control the handlers reach through ui exists.
    onClick(ui.getDeviceAll, [this] { getDeviceAllClick(); });
    onClick(ui.setAllConfig, [this] { setAllConfigClick(); });
}

// Reads the terminal's record into the page. The page changes only in the branch without a fault,
// where the reply's record is there to be dereferenced; every other way out keeps what the
// operator had entered.
void ConfigPage::getDeviceAllClick()
{
    if (!guard())
        return;
    // Without a reply there is nothing to show or log here, so the page and the rest of the log
    // stay as they are.
    const auto reply = runCommand(QStringLiteral("config.get"));
    if (!reply)
        return;
    // Tested before the fault, so that a blank reply gets its own message and is not logged as
    // well.
    if (reply->text.trimmed().isEmpty()) {
        showMessage(QStringLiteral("返回数据异常\n"));
        return;
    }
    // A reply without a record leaves the page alone; the operator sees why, then the reply.
    // JSON that is no object has no record either.
    if (reply->fault == commandTool::ReplyFault::NotJson)
        showMessage(QStringLiteral("返回数据异常: 不是JSON\n"));
    else if (reply->fault != commandTool::ReplyFault::None)
        showMessage(QStringLiteral("返回数据异常: 缺少data对象\n"));
    else
        fillConfigPage(ui, *reply->record);
    // Reached with and without a record, so the raw reply can be read below the message that
    // explains it.
    logReply(reply->text);
}

// Sends the page as it stands, including the members the operator has not touched, so a read
// beforehand is what keeps the terminal's other settings from being replaced by the page's
// defaults.
void ConfigPage::setAllConfigClick()
{
    if (!guard())
        return;
    // Written to text once, so the line shown in the log and the parameter sent are the same
    // string.
    const QString config = dataTool::json::write(configRecord(ui));
    showMessage(kSeparator);
    // Logged before the command runs, so what was sent is on record even when no reply comes.
    showMessage(kSent + config);
    // The record travels as JSON text in a single parameter named config, not as one parameter for
    // each member.
    const auto reply = runCommand(QStringLiteral("config.set"), {{QStringLiteral("config"), config}});
    if (!reply)
        return;
    // A second separator sets the reply off from the text sent; it is written only when there is a
    // reply to follow it.
    showMessage(kSeparator);
    logReply(reply->text);
}

} // namespace faceTool
