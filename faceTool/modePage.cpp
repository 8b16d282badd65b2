// The page "识别模式": the terminal's recognition-mode record, read and written whole like
// "设备配置".
#include "faceTool/modePage.h"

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

// Every record member's control; the rules of commandTool/recordRules.h say how each goes
// between the record and the control.
struct Control {
    // The member's name in the record. In each row it matches the Ui member's own name and the
    // name the constructor gives the control, so a rename has to touch all three.
    const char* key;
    // A pointer to a member, not to a widget: the table can then be constant and exist before a
    // page does, and a row finds its control only once it is combined with a particular Ui. Each
    // row sets either this or `box` and leaves the other null.
    DropDown* ModePage::Ui::*list;
    QLineEdit* ModePage::Ui::*box;
};

// Both directions go through this one table of 15 lists and 3 number boxes. A control added to the
// page but not here would be neither sent nor filled. The rows do not follow the order on the
// page.
const Control kModeControls[] = {
    {"recModeQREnable", &ModePage::Ui::recModeQREnable, nullptr},
    {"recModeCardIntf", &ModePage::Ui::recModeCardIntf, nullptr},
    {"recModeCardFaceIntf", &ModePage::Ui::recModeCardFaceIntf, nullptr},
    {"repeatRegEnable", &ModePage::Ui::repeatRegEnable, nullptr},
    {"recModeCardFaceHardware", &ModePage::Ui::recModeCardFaceHardware, nullptr},
    {"recModeIdcardFaceEnable", &ModePage::Ui::recModeIdcardFaceEnable, nullptr},
    {"recModeCardEnable", &ModePage::Ui::recModeCardEnable, nullptr},
    {"recModeCardFaceEnable", &ModePage::Ui::recModeCardFaceEnable, nullptr},
    {"recModePasswordEnable", &ModePage::Ui::recModePasswordEnable, nullptr},
    {"recDisplayImageMode", &ModePage::Ui::recDisplayImageMode, nullptr},
    {"recModeDOBEnable", &ModePage::Ui::recModeDOBEnable, nullptr},
    {"recModeFaceEnable", &ModePage::Ui::recModeFaceEnable, nullptr},
    {"recModeIdcardFaceIntf", &ModePage::Ui::recModeIdcardFaceIntf, nullptr},
    {"recModeIdcardFaceHardware", &ModePage::Ui::recModeIdcardFaceHardware, nullptr},
    {"recModeCardHardware", &ModePage::Ui::recModeCardHardware, nullptr},
    {"regInterval", nullptr, &ModePage::Ui::regInterval},
    {"recCardFaceValue", nullptr, &ModePage::Ui::recCardFaceValue},
    {"recDoubleValue", nullptr, &ModePage::Ui::recDoubleValue},
};

// Reads the controls as they stand at the call, edited or not, and lets the Mode rules turn those
// values into the JSON record.
Value modeRecord(const ModePage::Ui& ui)
{
    return commandTool::writeRecord(commandTool::RecordKind::Mode, pageValues(ui, kModeControls));
}

// The reverse of modeRecord: the same rules first turn the record into control values, which are
// then put into the controls the table names.
void fillModePage(ModePage::Ui& ui, const Value& record)
{
    showValues(ui, kModeControls, commandTool::readRecord(commandTool::RecordKind::Mode, record));
}

} // namespace

// Builds the groups first, then fills each with its controls. By the end each Ui pointer named in
// kModeControls must be set, since both button handlers go through the whole table.
ModePage::ModePage(Session& session, QWidget* parent) : SessionUser(session)
{
    adoptInto(this, parent);
    // Five groups side by side.
    setObjectName(QStringLiteral("TabSheet2"));
    ui.faceModeGroup = makeGroup(QStringLiteral("GroupBox4"), QStringLiteral("人像识别 "));
    ui.cardModeGroup = makeGroup(QStringLiteral("GroupBox6"), QStringLiteral("刷卡识别"));
    ui.cardFaceModeGroup = makeGroup(QStringLiteral("GroupBox5"), QStringLiteral("卡+人脸识别"));
    ui.idCardModeGroup = makeGroup(QStringLiteral("GroupBox7"), QStringLiteral("人证比对"));
    ui.otherModeGroup = makeGroup(QStringLiteral("GroupBox8"), QStringLiteral("其他"));
    layOutPage(this, {ui.faceModeGroup, ui.cardModeGroup, ui.cardFaceModeGroup, ui.idCardModeGroup,
                      ui.otherModeGroup});

    // The blank first entry of each list on this page, so named choices count from 1: in offOn, 关闭
    // is 1 and 打开 is 2. Taking it out would shift every position given below.
    const QString none;
    const QStringList offOn{none, QStringLiteral("关闭"), QStringLiteral("打开")};
    const QStringList interfaces{none, QStringLiteral("TTL"), QStringLiteral("232串口"),
                                 QStringLiteral("USB"), QStringLiteral("I2C")};
    const QStringList cardReaders{none, QStringLiteral("IC读卡器"), QStringLiteral("新中新"),
                                  QStringLiteral("精轮"), QStringLiteral("中控")};
    // Not interchangeable with cardReaders: the reader at position 1 here is at position 2 there,
    // so the same position can mean different hardware.
    const QStringList idCardReaders{none, QStringLiteral("新中新"), QStringLiteral("中控"),
                                    QStringLiteral("精轮"), QStringLiteral("华视")};
    const QString modeSwitch = QStringLiteral("模式开关：");
    const QString transport = QStringLiteral("传输接口：");
    const QString hardware = QStringLiteral("硬件类型：");
    const QString threshold = QStringLiteral("识别阈值：");

    ui.recModeFaceEnable = list(QStringLiteral("recModeFaceEnable"), offOn, 2);
    ui.repeatRegEnable = list(QStringLiteral("repeatRegEnable"), offOn, 2);
    // In milliseconds, as the unit after the box says: 2000 is two seconds.
    ui.regInterval = numberBox(QStringLiteral("regInterval"), QStringLiteral("2000"));
    QGridLayout* face = gridIn(ui.faceModeGroup);
    addLabelled(face, 0, 0, modeSwitch, ui.recModeFaceEnable);
    addLabelled(face, 1, 0, QStringLiteral("连续识别："), ui.repeatRegEnable);
    addLabelled(face, 2, 0, QStringLiteral("识别间隔："), ui.regInterval, QStringLiteral("Ms"));
    // Rows 0 to 2 hold controls; the empty row 3 takes the spare height and keeps them together at
    // the top. A further row of controls has to move this index down, as in the four-row groups,
    // where it is 4.
    face->setRowStretch(3, 1);

    ui.recModeCardEnable = list(QStringLiteral("recModeCardEnable"), offOn, 2);
    ui.recModeCardIntf = list(QStringLiteral("recModeCardIntf"), interfaces, 1);
    ui.recModeCardHardware = list(QStringLiteral("recModeCardHardware"), cardReaders, 1);
    QGridLayout* card = gridIn(ui.cardModeGroup);
    addLabelled(card, 0, 0, modeSwitch, ui.recModeCardEnable);
    addLabelled(card, 1, 0, transport, ui.recModeCardIntf);
    addLabelled(card, 2, 0, hardware, ui.recModeCardHardware);
    card->setRowStretch(3, 1);

    ui.recModeCardFaceEnable = list(QStringLiteral("recModeCardFaceEnable"), offOn, 1);
    // This group's threshold travels as recDoubleValue; recCardFaceValue is the one of the 人证比对
    // group below.
    ui.recDoubleValue = numberBox(QStringLiteral("recDoubleValue"), QStringLiteral("60"));
    ui.recModeCardFaceIntf = list(QStringLiteral("recModeCardFaceIntf"), interfaces, 1);
    ui.recModeCardFaceHardware = list(QStringLiteral("recModeCardFaceHardware"), cardReaders, 1);
    QGridLayout* cardFace = gridIn(ui.cardFaceModeGroup);
    addLabelled(cardFace, 0, 0, modeSwitch, ui.recModeCardFaceEnable);
    addLabelled(cardFace, 1, 0, threshold, ui.recDoubleValue);
    addLabelled(cardFace, 2, 0, transport, ui.recModeCardFaceIntf);
    addLabelled(cardFace, 3, 0, hardware, ui.recModeCardFaceHardware);
    cardFace->setRowStretch(4, 1);

    ui.recModeIdcardFaceEnable = list(QStringLiteral("recModeIdcardFaceEnable"), offOn, 1);
    ui.recCardFaceValue = numberBox(QStringLiteral("recCardFaceValue"), QStringLiteral("50"));
    ui.recModeIdcardFaceIntf = list(QStringLiteral("recModeIdcardFaceIntf"), interfaces, 1);
    ui.recModeIdcardFaceHardware = list(QStringLiteral("recModeIdcardFaceHardware"), idCardReaders, 1);
    QGridLayout* idCard = gridIn(ui.idCardModeGroup);
    addLabelled(idCard, 0, 0, modeSwitch, ui.recModeIdcardFaceEnable);
    addLabelled(idCard, 1, 0, threshold, ui.recCardFaceValue);
    addLabelled(idCard, 2, 0, transport, ui.recModeIdcardFaceIntf);
    addLabelled(idCard, 3, 0, hardware, ui.recModeIdcardFaceHardware);
    idCard->setRowStretch(4, 1);

    ui.recModeDOBEnable = list(QStringLiteral("recModeDOBEnable"), offOn, 1);
    ui.recModePasswordEnable = list(QStringLiteral("recModePasswordEnable"), offOn, 2);
    ui.recModeQREnable = list(QStringLiteral("recModeQREnable"), offOn, 1);
    ui.recDisplayImageMode =
        list(QStringLiteral("recDisplayImageMode"),
             {none, QStringLiteral("显示现场照"), QStringLiteral("显示注册照"), QStringLiteral("不显示")}, 1);
    QGridLayout* other = gridIn(ui.otherModeGroup);
    addLabelled(other, 0, 0, QStringLiteral("按键开门："), ui.recModeDOBEnable);
    addLabelled(other, 1, 0, QStringLiteral("密码开门："), ui.recModePasswordEnable);
    addLabelled(other, 2, 0, QStringLiteral("二维码："), ui.recModeQREnable);
    addLabelled(other, 3, 0, QStringLiteral("识别照显示："), ui.recDisplayImageMode);
    other->setRowStretch(4, 1);

    ui.getIdentifyModel = makeButton(QStringLiteral("getIdentifyModel"), QStringLiteral("查询"));
    ui.setIdentifyModel = makeButton(QStringLiteral("setIdentifyModel"), QStringLiteral("配置"));
    addButtons(this, ui.getIdentifyModel, ui.setIdentifyModel);

    // Connected last, when the controls the handlers use exist.
    onClick(ui.getIdentifyModel, [this] { getIdentifyModelClick(); });
    onClick(ui.setIdentifyModel, [this] { setIdentifyModelClick(); });
}

// The controls change only after every check has passed, so a failed query leaves what the
// operator sees untouched.
void ModePage::getIdentifyModelClick()
{
    if (!guard(GuardText::WithNewline))
        return;
    const auto reply = runCommand(QStringLiteral("mode.get"));
    if (!reply)
        return;
    // Tested before the fault, so that a reply of nothing but white space, such as a lone line
    // break, is reported as no data and not as bad JSON.
    if (reply->text.trimmed().isEmpty()) {
        showMessage(QStringLiteral("查询失败: 设备无返回数据\n"));
        return;
    }
    if (reply->fault == commandTool::ReplyFault::NotJson) {
        showMessage(QStringLiteral("查询失败: 返回数据不是JSON\n"));
        return;
    }
    // Takes whatever fault is left after NotJson, so a new kind of ReplyFault would get this
    // message unless it is given its own test above.
    if (reply->fault != commandTool::ReplyFault::None) {
        showMessage(QStringLiteral("查询失败: 返回数据缺少data对象\n"));
        return;
    }
    // Relies on the checks above: only a reply without a fault is taken to carry a record to
    // dereference.
    fillModePage(ui, *reply->record);
    showMessage(QStringLiteral("查询成功\n"));
}

void ModePage::setIdentifyModelClick()
{
    if (!guard())
        return;
    // Written once, so the text in the log is exactly the text sent.
    const QString config = dataTool::json::write(modeRecord(ui));
    // Logged before the command runs, so the attempt is on record even when no reply comes.
    showMessage(kSent + config);
    // The record goes as one string parameter holding JSON text, not as a nested object.
    const auto reply = runCommand(QStringLiteral("mode.set"), {{QStringLiteral("config"), config}});
    if (!reply)
        return;
    showMessage(kSeparator);
    // The reply is only logged; the controls keep the values just sent and are not refilled from
    // it.
    logReply(reply->text);
}

} // namespace faceTool
