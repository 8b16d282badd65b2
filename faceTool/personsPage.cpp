// The "人员管理" page: person records, face photos and the recognition record query.
#include "faceTool/personsPage.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "dataTool/csv.h"
#include "dataTool/encoders.h"
#include "dataTool/json.h"
#include "faceTool/bulkImportDialog.h"
#include "faceTool/dropDown.h"
#include "faceTool/imageBox.h"
#include "faceTool/messageLog.h"
#include "faceTool/widgets.h"
#include "httpTool/atomicFile.h"
#include "sessionTool/sessionFolder.h"

namespace faceTool {

namespace {

namespace json = dataTool::json;

// The operations named in the lines about replies they cannot use, as their buttons say.
const QString kFindOperation = QStringLiteral("人员查询");
const QString kUploadOperation = QStringLiteral("创建人脸");
const QString kRecordOperation = QStringLiteral("查询记录");

// A record type's position in the list is the terminal's code for it, except the last item,
// which asks for every type.
const QStringList kRecordTypes{
    QStringLiteral("刷脸识别"),     QStringLiteral("卡&人像双重认证（人卡合一）"),
    QStringLiteral("人证比对"),     QStringLiteral("刷卡识别"),
    QStringLiteral("开门按钮开门"), QStringLiteral("远程开门"),
    QStringLiteral("密码开门"),     QStringLiteral("人像&密码双重验证"),
    QStringLiteral("口罩检测"),     QStringLiteral("所有类型的识别记录"),
};
constexpr int kAllRecordTypes = 9;

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QTime kStartOfDay(0, 0, 0);
const QTime kEndOfDay(23, 59, 59);

// The page shares the window's width with two other groups: buttons shrink to their caption
// (in the window's font) plus this much room.
constexpr int kCaptionRoom = 16;

QString checked(const QCheckBox* box)
{
    return box->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
}

// Create and update send the same record.
commandTool::Values personInputs(const PersonsPage::Ui& ui)
{
    commandTool::Values inputs{
        {QStringLiteral("id"), ui.id->text()},
        {QStringLiteral("name"), ui.name->text()},
        {QStringLiteral("idcardNum"), ui.idcardNum->text()},
        {QStringLiteral("iDNumber"), ui.iDNumber->text()},
    };
    for (const QCheckBox* box : {ui.facePermission, ui.idCardPermission, ui.faceAndCardPermission,
                                 ui.iDPermission, ui.passwordPermission})
        inputs.insert(box->objectName(), checked(box));
    return inputs;
}

// The inputs of the commands that name only the person.
commandTool::Values personId(const PersonsPage::Ui& ui)
{
    return {{QStringLiteral("id"), ui.id->text()}};
}

// What a reply that the operation cannot use tells the operator: one line naming the
// operation (by its button's caption) and what was wrong.
QString replyNote(const QString& operation, const QString& problem)
{
    return operation + QStringLiteral(": ") + problem + QLatin1Char('\n');
}

// The line that says why the operation cannot use its reply (a JSON object, with a boolean
// `success` where the command asks for one), or nothing when it can.
std::optional<QString> faultNote(const QString& operation, const commandTool::Reply& reply)
{
    switch (reply.fault) {
    case commandTool::ReplyFault::None:
        break;
    case commandTool::ReplyFault::Empty:
        return replyNote(operation, QStringLiteral("设备无返回数据"));
    case commandTool::ReplyFault::NotJson:
    case commandTool::ReplyFault::NotObject:
        return replyNote(operation, QStringLiteral("设备返回的不是JSON对象: ") + reply.text);
    case commandTool::ReplyFault::NoSuccess:
    case commandTool::ReplyFault::NoRecord:
        return replyNote(operation, QStringLiteral("返回的success不是true或false: ") + reply.text);
    }
    return std::nullopt;
}

// `msg` + "\n", or a line saying that the reply carries none.
QString msgLine(const QString& operation, const commandTool::Reply& reply)
{
    if (!reply.msg)
        return replyNote(operation, QStringLiteral("返回中没有msg"));
    return *reply.msg + QLatin1Char('\n');
}

// The model value of the record query: every type but the last sends its position; the last
// item, and text that names no item, ask for all types.
int recordModel(const DropDown* list)
{
    const int index = list->itemIndex();
    return index >= 0 && index < kAllRecordTypes ? index : -1;
}

// A picker on which the operator chooses only the date: the time of day is fixed, and any
// edit of it is undone at once. The value is a wall-clock text for the terminal, never a
// moment, so it is kept in UTC where every date has every time of day (no DST gap).
QDateTimeEdit* makeDatePicker(const QString& objectName, QDate date, QTime fixedTime,
                              const QFontMetrics& metrics)
{
    auto* picker = new QDateTimeEdit;
    picker->setObjectName(objectName);
    picker->setTimeSpec(Qt::UTC);
    picker->setDisplayFormat(kTimeFormat);
    picker->setCalendarPopup(true);
    picker->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 34);
    picker->setDateTime(QDateTime(date, fixedTime, Qt::UTC));
    QObject::connect(picker, &QDateTimeEdit::timeChanged, picker, [picker, fixedTime](QTime time) {
        if (time != fixedTime)
            picker->setTime(fixedTime);
    });
    return picker;
}

} // namespace

PersonsPage::PersonsPage(Session& session, QWidget* parent) : SessionUser(session)
{
    adoptInto(this, parent);
    setObjectName(QStringLiteral("TabSheet3"));
    ui.personGroup = makeGroup(QStringLiteral("GroupBox10"), QStringLiteral("人员信息"));
    ui.facePhotoGroup = makeGroup(QStringLiteral("GroupBox9"), QStringLiteral("人像照片"));
    ui.recordGroup = makeGroup(QStringLiteral("GroupBox11"), QStringLiteral("记录管理"));
    layOutPage(this, {ui.personGroup, ui.facePhotoGroup, ui.recordGroup});

    // Person fields on the left with their permission check boxes beside them.
    auto* persons = new QVBoxLayout(ui.personGroup);
    persons->setContentsMargins(6, 4, 6, 4);
    persons->setSpacing(3);
    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(4);
    fields->setVerticalSpacing(3);
    ui.id = makeEdit(QStringLiteral("id"), QStringLiteral("10086"));
    ui.name = makeEdit(QStringLiteral("name"), QStringLiteral("张三"));
    ui.idcardNum = makeEdit(QStringLiteral("idcardNum"));
    ui.iDNumber = makeEdit(QStringLiteral("iDNumber"));
    ui.password = makeEdit(QStringLiteral("password"));
    ui.facePermission = makeCheck(QStringLiteral("facePermission"), QStringLiteral("刷脸权限"), true);
    ui.idCardPermission = makeCheck(QStringLiteral("idCardPermission"), QStringLiteral("刷卡权限"), true);
    ui.faceAndCardPermission =
        makeCheck(QStringLiteral("faceAndCardPermission"), QStringLiteral("人卡合一权限"), false);
    ui.iDPermission = makeCheck(QStringLiteral("iDPermission"), QStringLiteral("人证比对权限"), false);
    ui.passwordPermission =
        makeCheck(QStringLiteral("passwordPermission"), QStringLiteral("密码权限"), false);
    const std::pair<QString, QLineEdit*> edits[] = {
        {QStringLiteral("人员ID"), ui.id},      {QStringLiteral("姓名"), ui.name},
        {QStringLiteral("IC卡"), ui.idcardNum}, {QStringLiteral("身份证"), ui.iDNumber},
        {QStringLiteral("密码"), ui.password},
    };
    QCheckBox* const checks[] = {ui.facePermission, ui.idCardPermission, ui.faceAndCardPermission,
                                 ui.iDPermission, ui.passwordPermission};
    for (int row = 0; row < 5; ++row) {
        addLabelled(fields, row, 0, edits[row].first, edits[row].second);
        fields->addWidget(checks[row], row, 2);
    }
    fields->setColumnStretch(1, 1);
    persons->addLayout(fields);

    ui.cardHintLabel = makeLabel(QStringLiteral("读卡成功后可通过人员查询卡号"), QStringLiteral("Label8"));
    QFont hint = ui.cardHintLabel->font();
    hint.setPixelSize(10);
    ui.cardHintLabel->setFont(hint);
    setCaptionColor(ui.cardHintLabel, "red");
    auto* hintRow = new QHBoxLayout;
    hintRow->setSpacing(3);
    hintRow->addWidget(ui.cardHintLabel, 1);
    ui.bulkImport = makeButton(QStringLiteral("bulkImport"), QStringLiteral("批量导入"));
    fitToCaption(ui.bulkImport, fontMetrics(), kCaptionRoom);
    hintRow->addWidget(ui.bulkImport);
    persons->addLayout(hintRow);

    auto* personButtons = new QHBoxLayout;
    personButtons->setSpacing(3);
    ui.createPerson = makeButton(QStringLiteral("createPerson"), QStringLiteral("创建"));
    ui.personUpdate = makeButton(QStringLiteral("personUpdate"), QStringLiteral("更新"));
    ui.presonDelete = makeButton(QStringLiteral("presonDelete"), QStringLiteral("删除"));
    ui.findPerson = makeButton(QStringLiteral("findPerson"), QStringLiteral("人员查询"));
    ui.cardReg = makeButton(QStringLiteral("cardReg"), QStringLiteral("卡号注册"));
    for (QPushButton* button :
         {ui.createPerson, ui.personUpdate, ui.presonDelete, ui.findPerson, ui.cardReg}) {
        fitToCaption(button, fontMetrics(), kCaptionRoom);
        personButtons->addWidget(button);
    }
    persons->addLayout(personButtons);
    persons->addStretch(1);

    // Face photo: the picture with its buttons beside it, "delete all persons" underneath.
    setCaptionColor(ui.facePhotoGroup, "red");
    auto* faces = new QGridLayout(ui.facePhotoGroup);
    faces->setContentsMargins(6, 4, 6, 4);
    faces->setSpacing(3);
    ui.faceImg = new ImageBox(QStringLiteral("faceImg"), QSize(139, 139), ImageBox::Mode::ShrinkOnly);
    ui.faceImg->setPicture(QImage(QStringLiteral(":/faceTool/facePlaceholder.png")));
    faces->addWidget(ui.faceImg, 0, 0, 5, 1);
    ui.imgSelect = makeButton(QStringLiteral("imgSelect"), QStringLiteral("选择照片"));
    ui.createFace = makeButton(QStringLiteral("createFace"), QStringLiteral("创建人脸"));
    ui.deviceRegFace = makeButton(QStringLiteral("deviceRegFace"), QStringLiteral("设备拍照"));
    ui.CleanAll = makeButton(QStringLiteral("CleanAll"), QStringLiteral("清空人脸"));
    ui.isEasyWay = makeCheck(QStringLiteral("isEasyWay"), QStringLiteral("宽松注册"), false);
    int row = 0;
    for (QPushButton* button : {ui.imgSelect, ui.createFace, ui.deviceRegFace, ui.CleanAll}) {
        fitToCaption(button, fontMetrics(), kCaptionRoom);
        faces->addWidget(button, row++, 1);
    }
    faces->addWidget(ui.isEasyWay, row, 1);
    ui.DelAllPerson = makeButton(QStringLiteral("DelAllPerson"), QStringLiteral("清空所有人员"));
    setCaptionColor(ui.DelAllPerson, "red");
    faces->addWidget(ui.DelAllPerson, 5, 0, 1, 2);
    ui.facePending = makeSteadyLabel(QStringLiteral("facePending"));
    faces->addWidget(ui.facePending, 6, 0, 1, 2);
    faces->setRowStretch(7, 1);

    // Record query: its fields one under the other, or two by two beside their buttons once the
    // group is wide enough (placeRecordFields), so that a wide window shows more of the records.
    auto* records = new QGridLayout(ui.recordGroup);
    records->setContentsMargins(6, 4, 6, 4);
    records->setSpacing(4);
    ui.FindPersonID = makeEdit(QStringLiteral("FindPersonID"), QStringLiteral("10086"));
    ui.recModel = new DropDown(QStringLiteral("recModel"), kRecordTypes, kAllRecordTypes);
    // The longest type need not set the group's width: the open list shows it whole.
    ui.recModel->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ui.recModel->setMinimumContentsLength(8);
    int widestType = 0;
    for (const QString& type : kRecordTypes)
        widestType = std::max(widestType, fontMetrics().horizontalAdvance(type));
    ui.recModel->view()->setMinimumWidth(widestType + 24);
    ui.startTime = makeDatePicker(QStringLiteral("startTime"), QDate(2019, 1, 1), kStartOfDay, fontMetrics());
    // The start's limits bound the date only; whole-day bounds never move the fixed time.
    ui.startTime->setDateTimeRange(QDateTime(QDate(2014, 1, 1), kStartOfDay, Qt::UTC),
                                   QDateTime(QDate(2099, 12, 31), kEndOfDay, Qt::UTC));
    ui.endTime = makeDatePicker(QStringLiteral("endTime"), QDate(2022, 6, 1), kEndOfDay, fontMetrics());
    const QString captions[] = {QStringLiteral("人员ID"), QStringLiteral("记录类型"),
                                QStringLiteral("开始时间"), QStringLiteral("结束时间")};
    QWidget* const recordFields[] = {ui.FindPersonID, ui.recModel, ui.startTime, ui.endTime};
    for (int i = 0; i < 4; ++i) {
        m_recordCaptions[i] = new QLabel(captions[i]);
        m_recordCaptions[i]->setBuddy(recordFields[i]);
    }
    ui.recordFind = makeButton(QStringLiteral("recordFind"), QStringLiteral("查询记录"));
    fitToCaption(ui.recordFind, fontMetrics(), kCaptionRoom);

    onClick(ui.createPerson, [this] { createPersonClick(); });
    onClick(ui.personUpdate, [this] { personUpdateClick(); });
    onClick(ui.presonDelete, [this] { presonDeleteClick(); });
    onClick(ui.findPerson, [this] { findPersonClick(); });
    onClick(ui.cardReg, [this] { cardRegClick(); });
    onClick(ui.DelAllPerson, [this] { DelAllPersonClick(); });
    onClick(ui.imgSelect, [this] { imgSelectClick(); });
    onClick(ui.createFace, [this] { createFaceClick(); });
    onClick(ui.deviceRegFace, [this] { deviceRegFaceClick(); });
    onClick(ui.CleanAll, [this] { CleanAllClick(); });
    onClick(ui.recordFind, [this] { recordFindClick(); });
    onClick(ui.bulkImport, [this] { bulkImportClick(); });
    QObject::connect(ui.faceImg, &ImageBox::doubleClicked, this, [this] {
        m_session.runHandler(QStringLiteral("faceImg"), [this] { imgSelectClick(); });
    });
    buildRecordTable();
    QObject::connect(&m_session, &Session::pendingChanged, this, &PersonsPage::updatePendingCaption);
    updatePendingCaption();
}

void PersonsPage::createPersonClick()
{
    if (!guard())
        return;
    if (const auto reply = runCommand(QStringLiteral("person.create"), personInputs(ui)))
        logReply(reply->text);
}

void PersonsPage::personUpdateClick()
{
    if (!guard())
        return;
    if (const auto reply = runCommand(QStringLiteral("person.update"), personInputs(ui)))
        logReply(reply->text);
}

void PersonsPage::presonDeleteClick()
{
    if (!guard())
        return;
    if (const auto reply = runCommand(QStringLiteral("person.delete"), personId(ui)))
        logReply(reply->text);
}

void PersonsPage::DelAllPersonClick()
{
    if (!guard())
        return;
    if (!dialogs().confirm(QStringLiteral("确认清空所有人员？"), QStringLiteral("提示:"),
                           Dialogs::Icon::None)) {
        showMessage(QStringLiteral("取消成功\n"));
        return;
    }
    if (const auto reply = runCommand(QStringLiteral("person.deleteAll")))
        logReply(reply->text);
}

void PersonsPage::findPersonClick()
{
    if (!guard())
        return;
    const QString& operation = kFindOperation;
    const auto reply = runCommand(QStringLiteral("person.find"), personId(ui));
    if (!reply)
        return;
    if (const std::optional<QString> note = faultNote(operation, *reply)) {
        showMessage(*note);
        return;
    }
    if (*reply->success) {
        if (!reply->persons) {
            showMessage(replyNote(operation, QStringLiteral("返回的data不是数组")));
        } else {
            bool first = true;
            for (const commandTool::Person& person : *reply->persons) {
                showMessage(json::asText(person.whole) + QLatin1Char('\n'));
                if (first) {
                    // Shown as the terminal keeps them: the name stays percent-encoded.
                    ui.idcardNum->setText(person.idcardNum);
                    ui.id->setText(person.id);
                    ui.name->setText(person.name);
                    first = false;
                }
            }
        }
    }
    showMessage(msgLine(operation, *reply));
}

void PersonsPage::cardRegClick()
{
    if (!guard())
        return;
    if (const auto reply = runCommand(QStringLiteral("card.register"), personId(ui)))
        logReply(reply->text);
}

void PersonsPage::updatePendingCaption()
{
    ui.facePending->setText(m_session.pendingCaption(fontMetrics()));
    ui.facePending->setToolTip(m_session.pendingTip());
}

void PersonsPage::imgSelectClick()
{
    m_session.selectPicture(ui.faceImg, Session::PictureFor::FacePhoto);
}

void PersonsPage::createFaceClick()
{
    // Intended: every upload empties the pending picture; whatever happens below, the operator
    // chooses it again next time.
    const auto dropPending = qScopeGuard([this] { m_session.baseStr.clear(); });
    if (!guard())
        return;
    const QString command = QStringLiteral("face.create");
    // The pending picture is already the form's text.
    const commandTool::Values inputs{{QStringLiteral("id"), ui.id->text()},
                                     {QStringLiteral("isEasyWay"), checked(ui.isEasyWay)},
                                     {QStringLiteral("faceImgForm"), m_session.baseStr}};
    const auto reply = runCommand(command, inputs);
    if (!reply)
        return;

    // A copy of what was sent, without the password.
    const commandTool::Command& face = *commandTool::findCommand(command);
    const QStringList lines = commandTool::formLines(face, commandTool::withDefaults(face, inputs));
    QString copy;
    for (qsizetype i = 1; i < lines.size(); ++i)
        copy += lines[i] + QStringLiteral("\r\n");
    dataTool::dumpBase64Text(copy);

    const QString& operation = kUploadOperation;
    const std::optional<QString> note = faultNote(operation, *reply);
    showMessage(note ? *note : msgLine(operation, *reply));
}

void PersonsPage::deviceRegFaceClick()
{
    if (!guard())
        return;
    if (const auto reply = runCommand(QStringLiteral("face.takePhoto"), personId(ui)))
        logReply(reply->text);
}

void PersonsPage::CleanAllClick()
{
    if (!guard())
        return;
    if (const auto reply = runCommand(QStringLiteral("face.deletePerson"), personId(ui)))
        logReply(reply->text);
}

void PersonsPage::recordFindClick()
{
    if (!guard())
        return;
    const QString& operation = kRecordOperation;
    const auto reply =
        runCommand(QStringLiteral("records.find"),
                   {{QStringLiteral("FindPersonID"), ui.FindPersonID->text()},
                    {QStringLiteral("recModel"), QString::number(recordModel(ui.recModel))},
                    {QStringLiteral("startTime"), ui.startTime->dateTime().toString(kTimeFormat)},
                    {QStringLiteral("endTime"), ui.endTime->dateTime().toString(kTimeFormat)}});
    if (!reply)
        return;
    if (const std::optional<QString> note = faultNote(operation, *reply)) {
        showMessage(*note);
        return;
    }
    if (!*reply->success) {
        showMessage(msgLine(operation, *reply));
        return;
    }
    // `data` may come as an object or as a string holding one; the command reads both.
    if (!reply->records) {
        showMessage(replyNote(operation, QStringLiteral("返回的data.records不是数组")));
        return;
    }
    const QList<commandTool::RecognitionRecord>& records = *reply->records;
    json::Value table = json::Value::array();
    for (const commandTool::RecognitionRecord& record : records)
        table.push_back(record.whole);
    showRecordTable(json::asText(table));
    if (records.isEmpty()) {
        showMessage(QStringLiteral("无记录\n"));
        return;
    }
    int n = 0;
    for (const commandTool::RecognitionRecord& record : records) {
        ++n;
        QString shownTime;
        try {
            shownTime = dataTool::timestampToText(record.time);
        } catch (const dataTool::Error&) {
            // One bad record must not hide the others: its raw value stands with a note.
            shownTime = record.time + QStringLiteral(" (不是有效的毫秒时间戳)");
        }
        showMessage(QStringLiteral("----------------------------第") + QString::number(n) +
                    QStringLiteral("条记录-------------------------\n"));
        showMessage(QStringLiteral("人员ID:") + record.personId + QLatin1Char('\n'));
        showMessage(QStringLiteral("识别时间:") + shownTime + QLatin1Char('\n'));
        showMessage(QStringLiteral("识别模式:") + QString::number(record.model) + QLatin1Char('\n'));
        showMessage(QStringLiteral("识别类型:") + QString::number(record.type) + QLatin1Char('\n'));
        showMessage(QStringLiteral("回调状态:") + QString::number(record.state) + QLatin1Char('\n'));
        showMessage(QStringLiteral("现场照地址:") + record.path + QLatin1Char('\n'));
    }
}

void PersonsPage::bulkImportClick()
{
    // The dialog stays beside the window; the connection guard and the fields are read when
    // a run starts, not here.
    if (!m_bulkImport) {
        BulkImportDialog::Hooks hooks;
        hooks.guard = [this] { return guard(); };
        hooks.settings = [this] {
            return enrollTool::Settings{
                m_session.address(), m_session.password(), ui.isEasyWay->isChecked(), {}};
        };
        hooks.log = [this](sessionTool::LogBlockPtr block) { m_session.log().append(std::move(block)); };
        hooks.sessionFolder = [this] {
            const auto& folder = m_session.sessionFolder();
            return folder ? folder->path() : QString();
        };
        hooks.resultsFolder = [this] {
            const auto& folder = m_session.sessionFolder();
            return folder ? QDir(folder->dataPath()).filePath(QStringLiteral("results")) : QString();
        };
        m_bulkImport = new BulkImportDialog(dialogs(), std::move(hooks), window());
    }
    m_bulkImport->show();
    m_bulkImport->raise();
    m_bulkImport->activateWindow();
}

// ---- The record table ----

namespace {

// The members every record has, in this order and under these titles; any other member a
// record carries gets a column of its own after them.
const struct {
    const char* key;
    const char16_t* title;
} kRecordColumns[] = {
    {"personId", u"人员ID"}, {"time", u"时间"},  {"type", u"类型"},
    {"model", u"模式"},      {"state", u"状态"}, {"path", u"照片路径"},
};

} // namespace

void PersonsPage::buildRecordTable()
{
    m_records = new QStandardItemModel(this);
    ui.recordTable = new QTableView;
    ui.recordTable->setObjectName(QStringLiteral("recordTable"));
    ui.recordTable->setModel(m_records);
    ui.recordTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui.recordTable->verticalHeader()->setVisible(false);
    // Rows as tall as a line of text, so that more records show at once.
    ui.recordTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    ui.recordTable->setMinimumHeight(50); // its header and a row; it grows with the page
    ui.recordExport = makeButton(QStringLiteral("recordExport"), QStringLiteral("导出CSV..."));
    placeRecordFields(false);
    // The page's room the other way: the group never asks for the wide arrangement's width.
    ui.recordGroup->setMinimumWidth(ui.recordGroup->minimumSizeHint().width());
    placeRecordFields(true);
    m_recordWideWidth = ui.recordGroup->layout()->minimumSize().width() + 8;
    placeRecordFields(false);
    ui.recordGroup->installEventFilter(this);
    // Width beyond the minimum goes mostly to the records, which use it; the photo keeps its own.
    if (auto* groups = qobject_cast<QBoxLayout*>(layout()->itemAt(0)->layout())) {
        groups->setStretch(0, 1);
        groups->setStretch(1, 0);
        groups->setStretch(2, 3);
    }
    showRecordTable(QStringLiteral("[]"));
    onClick(ui.recordExport, [this] { recordExportClick(); });
}

void PersonsPage::placeRecordFields(bool wide)
{
    auto* grid = static_cast<QGridLayout*>(ui.recordGroup->layout());
    QWidget* const fields[] = {ui.FindPersonID, ui.recModel, ui.startTime, ui.endTime};
    for (int i = 0; i < 4; ++i) {
        grid->removeWidget(m_recordCaptions[i]);
        grid->removeWidget(fields[i]);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{ui.recordFind, ui.recordExport, ui.recordTable})
        grid->removeWidget(w);
    for (int column = 0; column < 5; ++column)
        grid->setColumnStretch(column, 0);
    for (int row = 0; row < 6; ++row)
        grid->setRowStretch(row, 0);
    const auto caption = Qt::AlignRight | Qt::AlignVCenter;
    if (wide) {
        // 人员ID 记录类型 [查询记录] / 开始时间 结束时间 [导出CSV...] / the table.
        for (int i = 0; i < 4; ++i) {
            grid->addWidget(m_recordCaptions[i], i / 2, (i % 2) * 2, caption);
            grid->addWidget(fields[i], i / 2, (i % 2) * 2 + 1);
        }
        grid->addWidget(ui.recordFind, 0, 4);
        grid->addWidget(ui.recordExport, 1, 4);
        grid->addWidget(ui.recordTable, 2, 0, 1, 5);
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
        grid->setRowStretch(2, 1);
    } else {
        for (int i = 0; i < 4; ++i) {
            grid->addWidget(m_recordCaptions[i], i, 0, caption);
            grid->addWidget(fields[i], i, 1);
        }
        grid->addWidget(ui.recordExport, 4, 0, Qt::AlignLeft);
        grid->addWidget(ui.recordFind, 4, 1, Qt::AlignRight);
        grid->addWidget(ui.recordTable, 5, 0, 1, 2);
        grid->setColumnStretch(1, 1);
        grid->setRowStretch(5, 1);
    }
    m_recordWide = wide;
}

void PersonsPage::showRecordTable(const QString& recordsJson)
{
    namespace json = dataTool::json;
    m_records->clear();
    QStringList keys;
    QStringList titles;
    for (const auto& column : kRecordColumns) {
        keys << QString::fromLatin1(column.key);
        titles << QString::fromUtf16(column.title);
    }
    const auto records = json::parse(recordsJson);
    if (!records || !records->is_array()) {
        m_records->setHorizontalHeaderLabels(titles);
        return;
    }
    for (const json::Value& record : *records) {
        if (!record.is_object())
            continue;
        for (auto it = record.begin(); it != record.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            if (!keys.contains(key)) {
                keys << key;
                titles << key;
            }
        }
    }
    m_records->setHorizontalHeaderLabels(titles);
    for (const json::Value& record : *records) {
        QList<QStandardItem*> row;
        for (const QString& key : std::as_const(keys)) {
            const std::string name = key.toStdString();
            QString text;
            if (record.is_object() && record.contains(name)) {
                text = json::readText(record, name);
                // Milliseconds since 1970 as local date and time; anything else stands as it came.
                bool isNumber = false;
                const qint64 ms = text.toLongLong(&isNumber);
                if (key == QStringLiteral("time") && isNumber)
                    text = QDateTime::fromMSecsSinceEpoch(ms).toString(
                        QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            }
            row << new QStandardItem(text);
        }
        m_records->appendRow(row);
    }
    ui.recordTable->resizeColumnsToContents();
}

void PersonsPage::recordExportClick()
{
    const QString path = dialogs().saveFile(QStringLiteral("导出记录"), QStringLiteral("records.csv"),
                                            QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    // Whole or not at all, private, never through a link planted under the name.
    httpTool::AtomicFile file(path);
    bool ok = file.open(QIODevice::WriteOnly) && file.write("\xEF\xBB\xBF") == 3;
    const auto line = [this](int row) {
        QStringList cells;
        for (int column = 0; column < m_records->columnCount(); ++column) {
            cells << (row < 0 ? m_records->horizontalHeaderItem(column)->text()
                              : m_records->item(row, column)->text());
        }
        return (dataTool::csvLine(cells) + QStringLiteral("\r\n")).toUtf8();
    };
    for (int row = -1; ok && row < m_records->rowCount(); ++row)
        ok = file.write(line(row)) >= 0;
    if (!ok || !file.commit())
        throw std::runtime_error(QStringLiteral("无法写入 %1").arg(path).toStdString());
}

bool PersonsPage::eventFilter(QObject* watched, QEvent* event)
{
    // The record query's fields two by two while its group is wide enough for that.
    if (watched == ui.recordGroup && event->type() == QEvent::Resize) {
        const int width = static_cast<QResizeEvent*>(event)->size().width();
        if (m_recordWide != (width >= m_recordWideWidth))
            QMetaObject::invokeMethod(
                this, [this] { placeRecordFields(ui.recordGroup->width() >= m_recordWideWidth); },
                Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace faceTool
