// "批量操作": one action over several terminals. The actions, the run (a few at once, cancel, retry,
// results file) and the copy's rules live in fleetTool; here the operator chooses and watches.
#include "faceTool/batchDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "commandTool/catalogue.h"
#include "enrollTool/checks.h"
#include "enrollTool/sheet.h"
#include "faceTool/dialogs.h"
#include "faceTool/pcLanAddress.h"
#include "faceTool/widgets.h"
#include "fleetTool/batchImport.h"
#include "fleetTool/configCopy.h"

namespace faceTool {

namespace {

// The actions in the list's order.
enum ActionItem { SyncTime, Restart, Callbacks, CopyConfig, BulkImport, DeletePersons, OtherCommand };

// The order here is the order of the rows in the kinds list. Each row carries its kind as item
// data and chosenAction reads it from there, so rows can be added or moved here without touching
// the code that reads them.
const struct {
    fleetTool::CallbackKind kind;
    const char16_t* caption;
} kKinds[] = {
    {fleetTool::CallbackKind::Heartbeat, u"心跳（8888）"},
    {fleetTool::CallbackKind::Identify, u"识别记录"},
    {fleetTool::CallbackKind::ImgReg, u"注册照片"},
    {fleetTool::CallbackKind::Event, u"事件"},
    {fleetTool::CallbackKind::QRCode, u"二维码"},
    {fleetTool::CallbackKind::TaskHeartbeat, u"心跳（9999）"},
    {fleetTool::CallbackKind::TaskAddress, u"任务"},
    {fleetTool::CallbackKind::TaskResult, u"任务结果"},
};

// A page with the widgets from top to bottom. The layout makes them children of the page, so the
// page deletes them.
QWidget* column(std::initializer_list<QWidget*> widgets)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : widgets)
        layout->addWidget(w);
    return page;
}

// The field gets all the spare width. The row is returned as a plain widget, and the constructor
// adds a further button to some rows through layout().
QWidget* labelled(const QString& caption, QWidget* field)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(caption));
    layout->addWidget(field, 1);
    return row;
}

} // namespace

// Builds the controls, then the option pages, then the layout, and connects the buttons last.
// Nothing is sent from here; a run begins with batchStartClick.
BatchDialog::BatchDialog(Dialogs& dialogs, QWidget* parent) : QDialog(parent), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("batchDialog"));
    setWindowTitle(QStringLiteral("批量操作"));
    // The batch does the sending and is also the model behind the results table, so it has to
    // exist before the table is set up. As a child of the dialog it goes with it.
    m_batch = new fleetTool::Batch(this);

    ui.batchTargets = makeLabel(QString(), QStringLiteral("batchTargets"));
    ui.batchTargets->setWordWrap(true);
    ui.batchAction = new QComboBox;
    ui.batchAction->setObjectName(QStringLiteral("batchAction"));
    // These captions must keep the order of ActionItem: the current index is compared with its
    // values in showOptions, chosenAction and batchStartClick. A new action needs its value, its
    // caption and its page at the same position.
    ui.batchAction->addItems({QStringLiteral("同步时间"), QStringLiteral("重启"),
                              QStringLiteral("设置回调地址"), QStringLiteral("复制配置"),
                              QStringLiteral("批量导入"), QStringLiteral("删除人员"),
                              QStringLiteral("其他命令")});

    ui.batchKinds = new QListWidget;
    ui.batchKinds->setObjectName(QStringLiteral("batchKinds"));
    for (const auto& k : kKinds) {
        auto* item = new QListWidgetItem(QString::fromUtf16(k.caption), ui.batchKinds);
        // Stored as an int because a QVariant takes that without registering the enum;
        // chosenAction casts it back.
        item->setData(Qt::UserRole, int(k.kind));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    ui.batchPcAddress = makeEdit(QStringLiteral("batchPcAddress"), pcLanAddress());
    ui.batchSource = new QComboBox;
    ui.batchSource->setObjectName(QStringLiteral("batchSource"));
    ui.batchWithMode = makeCheck(QStringLiteral("batchWithMode"), QStringLiteral("同时复制识别模式"), true);
    ui.batchSheet = makeEdit(QStringLiteral("batchSheet"));
    ui.batchChooseSheet = makeButton(QStringLiteral("batchChooseSheet"), QStringLiteral("选择表格..."));
    // The bulk dialog's photo folder, its words and its rules.
    ui.batchPhotoFolder = makeEdit(QStringLiteral("batchPhotoFolder"));
    ui.batchPhotoFolder->setPlaceholderText(QStringLiteral("照片文件夹：照片以人员ID（或表格的照片列）命名"));
    ui.batchChooseFolder = makeButton(QStringLiteral("batchChooseFolder"), QStringLiteral("选择文件夹..."));
    ui.batchUpdate = makeCheck(QStringLiteral("batchUpdate"), QStringLiteral("更新已有人员"), false);
    ui.batchReplaceFaces =
        makeCheck(QStringLiteral("batchReplaceFaces"), QStringLiteral("更新已有人脸"), false);
    ui.batchIds = makeEdit(QStringLiteral("batchIds"));
    ui.batchIds->setPlaceholderText(QStringLiteral("人员ID，以逗号或空格分隔"));
    ui.batchCommand = new QComboBox;
    ui.batchCommand->setObjectName(QStringLiteral("batchCommand"));
    // The operator sees name and help together, while the bare name is kept as the item's data for
    // chosenAction to look the command up by.
    for (const commandTool::Command& c : commandTool::commands())
        ui.batchCommand->addItem(c.name + QStringLiteral(" — ") + c.help, c.name);
    ui.batchInputs = makeEdit(QStringLiteral("batchInputs"));
    ui.batchInputs->setPlaceholderText(QStringLiteral("名称=值 …（密码用各设备自己的）"));

    // One page for each action, added in the order of ActionItem, since showOptions uses the
    // action's index as the page's index. The first page belongs to SyncTime, the fourth to
    // CopyConfig.
    ui.batchOptions = new QStackedWidget;
    ui.batchOptions->setObjectName(QStringLiteral("batchOptions"));
    ui.batchOptions->addWidget(column({new QLabel(QStringLiteral("把本机当前时间发给每台设备。"))}));
    ui.batchOptions->addWidget(column({new QLabel(QStringLiteral("重启每台设备。"))}));
    ui.batchOptions->addWidget(
        column({ui.batchKinds, labelled(QStringLiteral("本机地址："), ui.batchPcAddress)}));
    ui.batchOptions->addWidget(
        column({labelled(QStringLiteral("源设备："), ui.batchSource), ui.batchWithMode}));
    auto* sheetRow = labelled(QStringLiteral("表格："), ui.batchSheet);
    // labelled has already given the box the stretch, so the button appended here keeps its own
    // width at the end of the row.
    sheetRow->layout()->addWidget(ui.batchChooseSheet);
    auto* folderRow = labelled(QStringLiteral("照片："), ui.batchPhotoFolder);
    folderRow->layout()->addWidget(ui.batchChooseFolder);
    ui.batchOptions->addWidget(column({sheetRow, folderRow, ui.batchUpdate, ui.batchReplaceFaces}));
    ui.batchOptions->addWidget(column({labelled(QStringLiteral("人员ID："), ui.batchIds)}));
    ui.batchOptions->addWidget(column({ui.batchCommand, labelled(QStringLiteral("输入："), ui.batchInputs)}));
    // Connected once all the pages are in place, so that a change of action finds its page.
    QObject::connect(ui.batchAction, &QComboBox::currentIndexChanged, this, &BatchDialog::showOptions);

    ui.batchParallel = new QSpinBox;
    ui.batchParallel->setObjectName(QStringLiteral("batchParallel"));
    ui.batchParallel->setRange(1, 64);
    ui.batchParallel->setValue(fleetTool::Batch::kDefaultParallel);
    ui.batchStart = makeButton(QStringLiteral("batchStart"), QStringLiteral("开始"));
    ui.batchCancel = makeButton(QStringLiteral("batchCancel"), QStringLiteral("取消"));
    ui.batchRetry = makeButton(QStringLiteral("batchRetry"), QStringLiteral("重试失败项"));
    ui.batchExport = makeButton(QStringLiteral("batchExport"), QStringLiteral("导出结果..."));
    ui.batchProgress = makeLabel(QString(), QStringLiteral("batchProgress"));
    ui.batchNote = makeLabel(QString(), QStringLiteral("batchNote"));
    ui.batchNote->setWordWrap(true);
    // Hidden while empty; runEnded shows it when the copy has members that are not read back.
    ui.batchNote->hide();

    ui.batchResults = new QTableView;
    ui.batchResults->setObjectName(QStringLiteral("batchResults"));
    ui.batchResults->setModel(m_batch);
    ui.batchResults->verticalHeader()->hide();
    ui.batchResults->horizontalHeader()->setStretchLastSection(true);
    ui.batchResults->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui.batchResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui.batchPreview = new QPlainTextEdit;
    ui.batchPreview->setObjectName(QStringLiteral("batchPreview"));
    ui.batchPreview->setReadOnly(true);
    ui.batchPreview->setPlaceholderText(QStringLiteral("复制配置时，这里先列出每台设备将被改变的成员"));

    auto* choose = new QFormLayout;
    choose->addRow(QStringLiteral("操作："), ui.batchAction);
    choose->addRow(ui.batchOptions);
    choose->addRow(QStringLiteral("同时进行："), ui.batchParallel);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {ui.batchStart, ui.batchCancel, ui.batchRetry, ui.batchExport})
        buttons->addWidget(b);
    buttons->addWidget(ui.batchProgress, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ui.batchTargets);
    layout->addLayout(choose);
    layout->addLayout(buttons);
    layout->addWidget(ui.batchNote);
    // The rows take the room the inputs leave; the copy's preview shares it only for 复制配置.
    layout->addWidget(ui.batchResults, 3);
    layout->addWidget(ui.batchPreview, 2);
    resize(720, 560);
    // The first item became current while the list was filled, before the signal was connected, so
    // the first page is set up by hand.
    showOptions(ui.batchAction->currentIndex());

    QObject::connect(ui.batchStart, &QPushButton::clicked, this, &BatchDialog::batchStartClick);
    QObject::connect(ui.batchCancel, &QPushButton::clicked, this, &BatchDialog::batchCancelClick);
    QObject::connect(ui.batchRetry, &QPushButton::clicked, this, &BatchDialog::batchRetryClick);
    QObject::connect(ui.batchExport, &QPushButton::clicked, this, &BatchDialog::batchExportClick);
    QObject::connect(ui.batchChooseSheet, &QPushButton::clicked, this, [this] {
        const QString file = m_dialogs.openFile(QStringLiteral("CSV文件(*.csv)"));
        // An empty name means that no file was chosen; the text already in the box then stays.
        if (!file.isEmpty())
            ui.batchSheet->setText(file);
    });
    QObject::connect(ui.batchChooseFolder, &QPushButton::clicked, this, [this] {
        const QString folder = m_dialogs.openFolder(QStringLiteral("照片文件夹"));
        if (!folder.isEmpty())
            ui.batchPhotoFolder->setText(folder);
    });
    QObject::connect(m_batch, &fleetTool::Batch::progress, this, [this](int done, int total) {
        ui.batchProgress->setText(QStringLiteral("%1 / %2").arg(done).arg(total));
    });
    QObject::connect(m_batch, &fleetTool::Batch::finished, this, &BatchDialog::runEnded);
    // Sets the buttons for the idle state: start, retry and export enabled, cancel disabled.
    showRunning();
}

BatchDialog::~BatchDialog() = default;

void BatchDialog::showOptions(int action)
{
    // A stacked widget is as tall as its tallest page: the pages not shown ask for no room, so
    // the inputs take only what the chosen action needs and the rows get the rest.
    for (int i = 0; i < ui.batchOptions->count(); ++i)
        ui.batchOptions->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                                  i == action ? QSizePolicy::Maximum : QSizePolicy::Ignored);
    // The size policies come first, then the page, then updateGeometry, which makes the layout
    // around the stack ask for its size again.
    ui.batchOptions->setCurrentIndex(action);
    ui.batchOptions->updateGeometry();
    ui.batchPreview->setVisible(action == CopyConfig);
}

// Takes the selected terminals and the list the copy's source can be chosen from. The same
// selection given again keeps the last run's rows, so its results can still be read, retried or
// exported.
void BatchDialog::setTargets(const QList<fleetTool::Target>& targets, const QList<fleetTool::Target>& all)
{
    // The addresses alone decide whether the selection is the same. The lists are compared in
    // order, so the same terminals in another order count as another selection.
    QStringList before, now;
    for (const fleetTool::Target& t : m_targets)
        before << t.address;
    for (const fleetTool::Target& t : targets)
        now << t.address;
    // Another selection: the last run's rows, count and notes were about other terminals.
    if (before != now && m_batch->clear()) {
        ui.batchProgress->clear();
        ui.batchPreview->clear();
        ui.batchNote->clear();
        ui.batchNote->hide();
        // No copy is under way any more once the rows are gone. This block is skipped when clear()
        // returns false, and the stage then stays as it was.
        m_copyStage = CopyStage::None;
    }
    m_targets = targets;
    m_all = all;
    QStringList names;
    for (const fleetTool::Target& t : targets)
        names << (t.name.isEmpty() ? t.address : QStringLiteral("%1（%2）").arg(t.name, t.address));
    ui.batchTargets->setText(QStringLiteral("%1 台设备：").arg(targets.size()) +
                             names.join(QStringLiteral("、")));
    // Filled anew on each call, which puts the choice back on the first entry. The address is the
    // item's data: batchStartClick and runEnded find the source by it, as names may be missing or
    // repeated.
    ui.batchSource->clear();
    for (const fleetTool::Target& t : all)
        ui.batchSource->addItem(
            t.name.isEmpty() ? t.address : QStringLiteral("%1（%2）").arg(t.name, t.address), t.address);
}

// Turns the chosen page's inputs into an action. When an input is missing or wrong, the operator
// is told here and the result is empty, so the caller just returns without a message of its own.
std::optional<fleetTool::Action> BatchDialog::chosenAction()
{
    switch (ui.batchAction->currentIndex()) {
    case SyncTime:
        return fleetTool::syncTime();
    case Restart:
        return fleetTool::restart();
    case Callbacks: {
        QList<fleetTool::CallbackKind> kinds;
        for (int i = 0; i < ui.batchKinds->count(); ++i) {
            if (ui.batchKinds->item(i)->checkState() == Qt::Checked)
                kinds << fleetTool::CallbackKind(ui.batchKinds->item(i)->data(Qt::UserRole).toInt());
        }
        const QString pc = ui.batchPcAddress->text().trimmed();
        if (kinds.isEmpty() || pc.isEmpty()) {
            m_dialogs.info(QStringLiteral("请选择回调种类并填写本机地址"));
            return std::nullopt;
        }
        // The same address for each terminal. The lambda holds its own copy, so later typing in
        // the box does not reach a run already started.
        return fleetTool::setCallbacks(kinds, [pc](const fleetTool::Target&) { return pc; });
    }
    case BulkImport: {
        const QString path = ui.batchSheet->text().trimmed();
        const QString folder = ui.batchPhotoFolder->text().trimmed();
        // Either one is enough: a sheet without a folder, or a folder without a sheet.
        if (path.isEmpty() && folder.isEmpty()) {
            m_dialogs.info(QStringLiteral("请选择表格或照片文件夹"));
            return std::nullopt;
        }
        fleetTool::ImportInput in;
        try {
            in = fleetTool::readImport(path, folder);
        } catch (const enrollTool::SheetError& e) {
            // A sheet that cannot be read ends here with the reader's own message; the check below
            // is for one that was read but has an error or no entries.
            m_dialogs.info(e.message());
            return std::nullopt;
        }
        if (in.sheet->sheetError() || in.sheet->entries.empty()) {
            m_dialogs.info(QStringLiteral("表格无法使用：") + (path.isEmpty() ? folder : path));
            return std::nullopt;
        }
        fleetTool::ImportOptions options;
        options.input = in.input;
        options.updateExisting = ui.batchUpdate->isChecked();
        options.replaceFaces = ui.batchReplaceFaces->isChecked();
        // The sheet is moved out, so whatever else is needed from `in` has to be copied into the
        // options before this.
        return fleetTool::batchImport(std::move(in.sheet), options);
    }
    case DeletePersons: {
        // A run of commas (either width) and white space counts as one separator, and empty parts
        // are dropped: "12, 15，，18 " gives 12, 15 and 18.
        const QStringList ids =
            ui.batchIds->text().split(QRegularExpression(QStringLiteral("[,，\\s]+")), Qt::SkipEmptyParts);
        if (ids.isEmpty()) {
            m_dialogs.info(QStringLiteral("请输入人员ID"));
            return std::nullopt;
        }
        return fleetTool::deletePersons(ids);
    }
    case OtherCommand: {
        const QString name = ui.batchCommand->currentData().toString();
        const commandTool::Command* command = commandTool::findCommand(name);
        commandTool::Values inputs;
        // splitCommand splits at spaces but keeps quoted text together, so a value with spaces can
        // be given as name="a b".
        for (const QString& pair : QProcess::splitCommand(ui.batchInputs->text())) {
            const qsizetype equals = pair.indexOf(u'=');
            // Refuses both a missing "=" (-1) and an empty name (0). Only the first "=" separates:
            // "a=b=c" gives the input a the value "b=c", and "a=" gives it an empty value.
            if (equals <= 0) {
                m_dialogs.info(QStringLiteral("“%1”不是 名称=值").arg(pair));
                return std::nullopt;
            }
            inputs.insert(pair.left(equals), pair.mid(equals + 1));
        }
        // Checked once here, with a stand-in password, so a bad input stops the run before anything
        // is sent; each terminal's own password goes in when it is sent.
        commandTool::Values checked = inputs;
        if (command && command->input(QStringLiteral("oldPass")))
            checked.insert(QStringLiteral("oldPass"), QStringLiteral("x"));
        if (!command) {
            m_dialogs.info(QStringLiteral("没有命令 ") + name);
            return std::nullopt;
        }
        // The defaults are filled in for the check alone; the action gets the inputs as they were
        // typed.
        if (const auto refused = commandTool::check(*command, commandTool::withDefaults(*command, checked))) {
            // A refusal that concerns one input is shown with that input's name in front; one
            // without a name stands by itself.
            m_dialogs.info(refused->input.isEmpty() ? refused->text
                                                    : refused->input + QStringLiteral(": ") + refused->text);
            return std::nullopt;
        }
        return fleetTool::command(name, inputs);
    }
    // CopyConfig has no case of its own, since batchStartClick handles it before it calls this.
    default:
        return std::nullopt;
    }
}

// Starts the chosen action on the selected terminals. Copying a configuration takes several runs,
// so only its first one starts here and runEnded starts the others; every other action is a single
// run.
void BatchDialog::batchStartClick()
{
    if (m_batch->running())
        return;
    if (m_targets.isEmpty()) {
        m_dialogs.info(QStringLiteral("请先在设备列表中选择设备"));
        return;
    }
    // Set once for the whole operation: the later runs of a copy do not set it again.
    m_batch->setParallel(ui.batchParallel->value());
    ui.batchPreview->clear();
    ui.batchNote->clear();
    ui.batchNote->hide();
    if (ui.batchAction->currentIndex() == CopyConfig) {
        const QString source = ui.batchSource->currentData().toString();
        QList<fleetTool::Target> targets;
        std::optional<fleetTool::Target> from;
        // The source is looked up among all the terminals, so it need not be selected. If it is,
        // it is left out of the targets: with A, B and C selected and B as the source, A and C
        // remain. With B alone selected nothing remains and the copy is refused.
        for (const fleetTool::Target& t : m_all)
            if (t.address == source)
                from = t;
        for (const fleetTool::Target& t : m_targets)
            if (t.address != source)
                targets << t;
        if (!from || targets.isEmpty()) {
            m_dialogs.info(QStringLiteral("请选择源设备，以及至少一台其他设备"));
            return;
        }
        // One object serves the whole copy: it gives the source, preview and write actions in
        // turn, and holds what the earlier runs read for the later ones.
        m_copy = std::make_shared<fleetTool::ConfigCopy>(ui.batchWithMode->isChecked());
        // The stage must be set before run(), because runEnded decides by it what follows.
        m_copyStage = CopyStage::Source;
        m_actionName = QStringLiteral("复制配置");
        run({*from}, m_copy->sourceAction());
        return;
    }
    const std::optional<fleetTool::Action> action = chosenAction();
    if (!action)
        return;
    // Not every action has a question; one without starts at once. If the operator declines,
    // nothing has been sent.
    if (const auto question = fleetTool::confirmation(*action, int(m_targets.size()))) {
        if (!m_dialogs.confirm(question->text(), QStringLiteral("批量操作"), Dialogs::Icon::Warning))
            return;
    }
    // With no copy under way, runEnded reports the results as soon as this run is over.
    m_copyStage = CopyStage::None;
    m_actionName = action->name;
    run(m_targets, *action);
}

void BatchDialog::run(const QList<fleetTool::Target>& targets, const fleetTool::Action& action)
{
    commandTool::RunOptions options;
    // The address box belongs to the callbacks page, but its text goes along with each run,
    // whatever the action.
    options.pcAddress = ui.batchPcAddress->text().trimmed();
    m_batch->setRunOptions(options);
    m_batch->start(targets, action);
    showRunning();
}

// Called at the end of every run. For a copy it moves the stage on from Source to Preview to Write
// and starts the next run; `finished` is emitted once, after the last run or where the copy stops.
void BatchDialog::runEnded()
{
    showRunning();
    QList<fleetTool::Target> targets;
    QStringList results;
    // Gathered before anything else, because the next run() fills the batch with new rows. If the
    // copy stops after the preview, these are the preview's rows.
    for (int row = 0; row < m_batch->count(); ++row) {
        targets << m_batch->target(row);
        results << m_batch->resultText(row);
    }
    switch (m_copyStage) {
    case CopyStage::None:
        break;
    case CopyStage::Source: {
        // Without the source's configuration there is nothing to compare or write, so the copy
        // ends here and the source's own row is reported.
        if (!m_copy->sourceRead()) {
            m_copyStage = CopyStage::None;
            emit finished(m_actionName, targets, results);
            return;
        }
        // The same choice as in batchStartClick: the selected terminals without the source. There
        // it only served to check that at least one is left.
        QList<fleetTool::Target> rest;
        const QString source = ui.batchSource->currentData().toString();
        for (const fleetTool::Target& t : m_targets)
            if (t.address != source)
                rest << t;
        m_copyStage = CopyStage::Preview;
        run(rest, m_copy->previewAction());
        return;
    }
    case CopyStage::Preview: {
        QString preview;
        int differing = 0;
        QList<fleetTool::Target> write;
        for (int row = 0; row < m_batch->count(); ++row) {
            const fleetTool::Target& t = m_batch->target(row);
            // A terminal whose preview did not succeed is neither listed nor written to.
            if (m_batch->status(row) != fleetTool::Status::Succeeded)
                continue;
            write << t;
            const QList<fleetTool::MemberChange> changes = m_copy->changes(t.address);
            preview += QStringLiteral("%1（%2）：%3 项不同\n")
                           .arg(t.name.isEmpty() ? t.serial : t.name, t.address)
                           .arg(changes.size());
            // All four values are filled in by one arg() call, so a "%1" inside a member's value
            // is shown as it is and not taken for a placeholder.
            for (const fleetTool::MemberChange& c : changes)
                preview += QStringLiteral("  %1 %2: %3 → %4\n")
                               .arg(fleetTool::recordTitle(c.kind), c.member, c.current, c.next);
            // Counts terminals that differ, not members. With 0, 2 and 5 changes on three
            // terminals, differing is 2 while write holds 3, so the question names three and all
            // three are written.
            differing += changes.isEmpty() ? 0 : 1;
        }
        // Shown before the question, which refers to the terminals listed above it.
        ui.batchPreview->setPlainText(preview);
        m_copyStage = CopyStage::None;
        // The question is asked only if there is a terminal to write to and at least one
        // difference; otherwise the copy ends without it. Declining ends it the same way, and the
        // stage is already None by then.
        if (write.isEmpty() || differing == 0 ||
            !m_dialogs.confirm(QStringLiteral("把源设备的配置写入以上 %1 台设备？").arg(write.size()),
                               QStringLiteral("复制配置"), Dialogs::Icon::Warning)) {
            emit finished(m_actionName, targets, results);
            return;
        }
        m_copyStage = CopyStage::Write;
        // The same on every terminal: said once here rather than on every row.
        if (const QStringList unread = m_copy->notReadBack(); !unread.isEmpty()) {
            ui.batchNote->setText(QStringLiteral("写入后设备不回读、未比较的成员：") +
                                  unread.join(QStringLiteral(", ")));
            ui.batchNote->show();
        }
        run(write, m_copy->writeAction());
        return;
    }
    // The last run of a copy: its rows are reported below like those of any other action.
    case CopyStage::Write:
        m_copyStage = CopyStage::None;
        break;
    }
    emit finished(m_actionName, targets, results);
}

// Takes the state from the batch itself, so it is called after each start, after a retry that
// began and at the end of a run. The action is locked meanwhile, which keeps the page and the
// preview of the running action in view.
void BatchDialog::showRunning()
{
    const bool running = m_batch->running();
    ui.batchStart->setEnabled(!running);
    ui.batchRetry->setEnabled(!running);
    ui.batchExport->setEnabled(!running);
    ui.batchCancel->setEnabled(running);
    ui.batchAction->setEnabled(!running);
}

void BatchDialog::batchCancelClick()
{
    // Before cancel(): runEnded goes by the stage when the cancelled run ends, and would otherwise
    // start the copy's next run.
    m_copyStage = CopyStage::None;
    m_batch->cancel();
}

void BatchDialog::batchRetryClick()
{
    // The selection's passwords are handed over first, so that the failed rows are tried with
    // those and not with the ones they started with.
    m_batch->updatePasswords(m_targets);
    // False means that no retry began, and the buttons then stay as they are.
    if (m_batch->retryFailed())
        showRunning();
}

void BatchDialog::batchExportClick()
{
    const QString path = m_dialogs.saveFile(QStringLiteral("导出结果"), QStringLiteral("batch-results.csv"),
                                            QStringLiteral("CSV文件(*.csv)"));
    // No path means the operator closed the dialog without choosing; that needs no message, unlike
    // a file that cannot be written.
    if (path.isEmpty())
        return;
    if (!m_batch->exportCsv(path))
        m_dialogs.info(QStringLiteral("无法写入 ") + path);
}

} // namespace faceTool
