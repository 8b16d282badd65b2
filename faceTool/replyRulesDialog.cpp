// "应答规则...": the rules the receivers apply in front of their handlers, listed and edited. The
// rules themselves (matching, counting, the draws, the settings) live in callbackTool; here the
// operator sees and changes them.
#include "faceTool/replyRulesDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <utility>

#include "faceTool/dialogs.h"
#include "faceTool/widgets.h"
#include "sessionTool/kindTable.h"

namespace faceTool {

namespace {

using callbackTool::ReplyRule;
using callbackTool::ReplyRules;

// The paths a server serves by name, in the kind table's order.
QStringList servedPaths(quint16 port)
{
    // Several kinds may share a path. The comparison ignores case, so the first spelling met in
    // the table is the one offered.
    QStringList paths;
    for (const sessionTool::KindRow& row : sessionTool::kindTable()) {
        for (const sessionTool::PushRoute& route : row.routes) {
            if (route.server == port && route.path && route.path[0] != u'\0' &&
                !paths.contains(QString::fromUtf16(route.path), Qt::CaseInsensitive))
                paths << QString::fromUtf16(route.path);
        }
    }
    return paths;
}

QString actionCell(const ReplyRule& rule)
{
    switch (rule.action) {
    case ReplyRule::Action::Status:
        return QStringLiteral("应答 ") + QString::number(rule.status) +
               (rule.body.isEmpty() ? QString() : QStringLiteral("（带正文）"));
    case ReplyRule::Action::Delay:
        return QStringLiteral("延迟 ") + QString::number(rule.delayMs) + QStringLiteral(" 毫秒");
    case ReplyRule::Action::Cut:
        return QStringLiteral("断开连接");
    }
    // Reached only by a value outside the three actions; it keeps the function returning a string
    // in that case.
    return QString();
}

QString scopeCell(const ReplyRule& rule)
{
    if (rule.scope == ReplyRule::Scope::Next)
        return QStringLiteral("接下来 ") + QString::number(rule.count) + QStringLiteral(" 个");
    return QString::number(rule.share) + u'%';
}

// Makes a cell that can be selected but neither edited nor ticked; showRules adds the checkable
// flag to the Active column alone.
QTableWidgetItem* cell(const QString& text, const QString& tip)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setToolTip(tip);
    return item;
}

// A whole number from `low` to `high` in `box`, or nullopt.
std::optional<qint64> wholeNumber(const QLineEdit* box, qint64 low, qint64 high)
{
    // toLongLong clears ok for empty text, stray characters and numbers too big for 64 bits, so
    // all of these are refused just like a value outside the range. Both bounds are accepted.
    bool ok = false;
    const qint64 value = box->text().trimmed().toLongLong(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

QComboBox* makeCombo(const QString& objectName)
{
    auto* box = new QComboBox;
    box->setObjectName(objectName);
    return box;
}

} // namespace

// Lays out the table, the editor group and the buttons, fills them once, and connects the signals
// last. The rules object is used by reference and has to outlive the dialog.
ReplyRulesDialog::ReplyRulesDialog(ReplyRules& rules, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), m_rules(rules), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("replyRulesDialog"));
    setWindowTitle(QStringLiteral("应答规则"));

    ui.replyRuleTable = new QTableWidget(0, ColumnCount);
    ui.replyRuleTable->setObjectName(QStringLiteral("replyRuleTable"));
    ui.replyRuleTable->setHorizontalHeaderLabels(
        {QStringLiteral("编号"), QStringLiteral("生效"), QStringLiteral("端口"), QStringLiteral("路径"),
         QStringLiteral("动作"), QStringLiteral("范围"), QStringLiteral("种子")});
    ui.replyRuleTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui.replyRuleTable->setSelectionMode(QAbstractItemView::SingleSelection);
    ui.replyRuleTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui.replyRuleTable->verticalHeader()->setVisible(false);
    ui.replyRuleTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    ui.replyRuleTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The call above sets the mode of all columns, so this exception for the path has to follow
    // it.
    ui.replyRuleTable->horizontalHeader()->setSectionResizeMode(Path, QHeaderView::Stretch);
    ui.replyRuleTable->setWordWrap(false);

    ui.replyRulePort = makeCombo(QStringLiteral("replyRulePort"));
    // The number is kept as item data as well as text; offerPaths, editSelected and editedRule go
    // by the data.
    for (const quint16 port : {sessionTool::kCallbackPort, sessionTool::kHeartbeatPort})
        ui.replyRulePort->addItem(QString::number(port), port);
    ui.replyRulePath = makeCombo(QStringLiteral("replyRulePath"));
    ui.replyRulePath->setEditable(true);
    // Without this, pressing Enter would add a typed path to the list, and offerPaths would then
    // take it for an offered one and replace it on a change of port.
    ui.replyRulePath->setInsertPolicy(QComboBox::NoInsert);
    ui.replyRulePath->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ui.replyRuleAction = makeCombo(QStringLiteral("replyRuleAction"));
    ui.replyRuleAction->addItem(QStringLiteral("应答状态码"), int(ReplyRule::Action::Status));
    ui.replyRuleAction->addItem(QStringLiteral("延迟"), int(ReplyRule::Action::Delay));
    ui.replyRuleAction->addItem(QStringLiteral("断开连接"), int(ReplyRule::Action::Cut));
    // A default-constructed rule supplies the starting numbers, so the editor and the rule type
    // cannot drift apart.
    const ReplyRule defaults;
    ui.replyRuleStatus = makeEdit(QStringLiteral("replyRuleStatus"), QString::number(defaults.status));
    ui.replyRuleBody = makeEdit(QStringLiteral("replyRuleBody"));
    ui.replyRuleBody->setPlaceholderText(QStringLiteral("留空：无正文"));
    ui.replyRuleDelay = makeEdit(QStringLiteral("replyRuleDelay"), QString::number(defaults.delayMs));
    ui.replyRuleScope = makeCombo(QStringLiteral("replyRuleScope"));
    ui.replyRuleScope->addItem(QStringLiteral("接下来 N 个"), int(ReplyRule::Scope::Next));
    ui.replyRuleScope->addItem(QStringLiteral("比例 %"), int(ReplyRule::Scope::Share));
    ui.replyRuleCount = makeEdit(QStringLiteral("replyRuleCount"), QString::number(defaults.count));
    ui.replyRuleShare = makeEdit(QStringLiteral("replyRuleShare"), QString::number(defaults.share));
    ui.replyRuleSeed = makeEdit(QStringLiteral("replyRuleSeed"), QString::number(ReplyRules::freshSeed()));
    ui.replyRuleFreshSeed = makeButton(QStringLiteral("replyRuleFreshSeed"), QStringLiteral("新种子"));
    ui.replyRuleAdd = makeButton(QStringLiteral("replyRuleAdd"), QStringLiteral("添加"));
    ui.replyRuleUpdate = makeButton(QStringLiteral("replyRuleUpdate"), QStringLiteral("更新"));
    ui.replyRuleRemove = makeButton(QStringLiteral("replyRuleRemove"), QStringLiteral("删除"));
    // Wide enough for the largest seed the editor accepts, with 16 pixels to spare for the frame
    // and margins.
    const int numberWidth = fontMetrics().horizontalAdvance(QStringLiteral("4294967295")) + 16;
    for (QLineEdit* box :
         {ui.replyRuleStatus, ui.replyRuleDelay, ui.replyRuleCount, ui.replyRuleShare, ui.replyRuleSeed})
        box->setFixedWidth(numberWidth);

    auto* editor = new QGroupBox(QStringLiteral("规则"));
    auto* grid = new QGridLayout(editor);
    addLabelled(grid, 0, 0, QStringLiteral("端口："), ui.replyRulePort);
    // Puts the caption in column 2 and lets the field span columns 3 to 5, for the path and body
    // texts that need more room than a number.
    const auto wide = [grid](int row, const QString& caption, QWidget* field) {
        auto* label = new QLabel(caption);
        label->setBuddy(field);
        grid->addWidget(label, row, 2, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(field, row, 3, 1, 3);
    };
    wide(0, QStringLiteral("路径："), ui.replyRulePath);
    addLabelled(grid, 1, 0, QStringLiteral("动作："), ui.replyRuleAction);
    addLabelled(grid, 1, 2, QStringLiteral("状态码："), ui.replyRuleStatus);
    addLabelled(grid, 1, 4, QStringLiteral("延迟："), ui.replyRuleDelay, QStringLiteral("毫秒"));
    wide(2, QStringLiteral("正文："), ui.replyRuleBody);
    addLabelled(grid, 3, 0, QStringLiteral("范围："), ui.replyRuleScope);
    addLabelled(grid, 3, 2, QStringLiteral("请求数："), ui.replyRuleCount, QStringLiteral("个"));
    addLabelled(grid, 3, 4, QStringLiteral("比例："), ui.replyRuleShare, QStringLiteral("%"));
    auto* seed = new QHBoxLayout;
    seed->setSpacing(4);
    seed->addWidget(ui.replyRuleSeed);
    seed->addWidget(ui.replyRuleFreshSeed);
    seed->addStretch(1);
    grid->addWidget(new QLabel(QStringLiteral("种子：")), 4, 4, Qt::AlignRight | Qt::AlignVCenter);
    grid->addLayout(seed, 4, 5);
    grid->setColumnStretch(5, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new QLabel(QStringLiteral("勾选“生效”的规则才会应答；保存的规则载入时均不生效。")), 1);
    buttons->addWidget(ui.replyRuleAdd);
    buttons->addWidget(ui.replyRuleUpdate);
    buttons->addWidget(ui.replyRuleRemove);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ui.replyRuleTable, 1);
    layout->addWidget(editor);
    layout->addLayout(buttons);
    resize(720, 480);

    // Done before the connections below, so each runs once here and not again through the signals
    // it causes. The path box is still empty, so offerPaths puts in the first path of the selected
    // port.
    offerPaths();
    enableFields();
    showRules();

    QObject::connect(ui.replyRulePort, &QComboBox::currentIndexChanged, this, [this] { offerPaths(); });
    QObject::connect(ui.replyRuleAction, &QComboBox::currentIndexChanged, this, [this] { enableFields(); });
    QObject::connect(ui.replyRuleScope, &QComboBox::currentIndexChanged, this, [this] { enableFields(); });
    QObject::connect(ui.replyRuleTable, &QTableWidget::itemSelectionChanged, this,
                     [this] { editSelected(); });
    // Fires for any change to a cell, not only for ticks; activeTicked sorts out the ones that
    // matter.
    QObject::connect(ui.replyRuleTable, &QTableWidget::itemChanged, this,
                     [this](QTableWidgetItem* item) { activeTicked(item); });
    QObject::connect(ui.replyRuleAdd, &QPushButton::clicked, this, [this] { replyRuleAddClick(); });
    QObject::connect(ui.replyRuleUpdate, &QPushButton::clicked, this, [this] { replyRuleUpdateClick(); });
    QObject::connect(ui.replyRuleRemove, &QPushButton::clicked, this, [this] { replyRuleRemoveClick(); });
    QObject::connect(ui.replyRuleFreshSeed, &QPushButton::clicked, this,
                     [this] { replyRuleFreshSeedClick(); });
    // The receivers spend rules on their threads: the list follows in the window's.
    QObject::connect(
        &m_rules, &ReplyRules::changed, this, [this] { showRules(); }, Qt::QueuedConnection);
}

// Stores the editor's terms as a new rule and selects it. An invalid field has already been
// reported by editedRule, so nothing more is said here.
void ReplyRulesDialog::replyRuleAddClick()
{
    const std::optional<ReplyRule> rule = editedRule();
    if (!rule)
        return;
    const int id = m_rules.add(*rule);
    // Refilled at once, because the queued refill would come too late for the row lookup that
    // follows. Selecting the row then loads the stored rule back into the editor.
    showRules();
    ui.replyRuleTable->selectRow(rowOf(id));
}

// Replaces the terms of the selected rule under the same id, so its place in the operator's hands
// does not change.
void ReplyRulesDialog::replyRuleUpdateClick()
{
    const int id = selectedRule();
    if (id == 0) {
        m_dialogs.info(QStringLiteral("请先选择一条规则"));
        return;
    }
    // Not const, since editedRule leaves the active flag at its default and the old rule's flag is
    // copied in below. If the rule has vanished meanwhile, there is no flag to copy.
    std::optional<ReplyRule> rule = editedRule();
    if (!rule)
        return;
    // An active rule stays active with its new terms.
    if (const std::optional<ReplyRule> old = m_rules.rule(id))
        rule->active = old->active;
    m_rules.update(id, *rule);
    showRules();
}

void ReplyRulesDialog::replyRuleRemoveClick()
{
    const int id = selectedRule();
    if (id == 0) {
        m_dialogs.info(QStringLiteral("请先选择一条规则"));
        return;
    }
    m_rules.remove(id);
    showRules();
}

// Only changes the text box; a rule gets the new seed when it is added or updated.
void ReplyRulesDialog::replyRuleFreshSeedClick()
{
    ui.replyRuleSeed->setText(QString::number(ReplyRules::freshSeed()));
}

// Returns the id of the selected rule, or 0 for no selection. This relies on 0 never being the id
// of a rule.
int ReplyRulesDialog::selectedRule() const
{
    const QList<QTableWidgetItem*> picked = ui.replyRuleTable->selectedItems();
    if (picked.isEmpty())
        return 0;
    // Selection works by whole rows, so any selected cell leads to the row, and the id is read
    // from the data of its number cell.
    const QTableWidgetItem* number = ui.replyRuleTable->item(picked.front()->row(), Number);
    return number ? number->data(Qt::UserRole).toInt() : 0;
}

// Looks a rule up by id, since its row shifts when an earlier one is removed. Returns -1 when the
// table does not list it.
int ReplyRulesDialog::rowOf(int id) const
{
    for (int row = 0; row < ui.replyRuleTable->rowCount(); ++row) {
        if (ui.replyRuleTable->item(row, Number)->data(Qt::UserRole).toInt() == id)
            return row;
    }
    return -1;
}

// Rebuilds every row from a fresh copy of the rules. It runs after each edit here and whenever the
// rules report a change, so it must not disturb what the operator is typing.
void ReplyRulesDialog::showRules()
{
    // Remembered as an id before the cells are replaced; a row number could point to another rule
    // afterwards.
    const int selected = selectedRule();
    const QList<ReplyRules::Numbered> rules = m_rules.rules();
    m_showing = true;
    // Silences the table until the function returns, beyond the reset of m_showing. The
    // reselection at the end therefore does not call editSelected, which would overwrite
    // half-typed terms in the editor.
    const QSignalBlocker quiet(ui.replyRuleTable);
    ui.replyRuleTable->setRowCount(int(rules.size()));
    for (int row = 0; row < int(rules.size()); ++row) {
        const auto& [id, rule] = rules[row];
        const QString tip = rule.text();
        QTableWidgetItem* number = cell(QString::number(id), tip);
        // The id that selectedRule, rowOf and activeTicked read back; the visible text is only for
        // the operator.
        number->setData(Qt::UserRole, id);
        QTableWidgetItem* active = cell(QString(), tip);
        active->setFlags(active->flags() | Qt::ItemIsUserCheckable);
        active->setCheckState(rule.active ? Qt::Checked : Qt::Unchecked);
        const bool share = rule.scope == ReplyRule::Scope::Share;
        // setItem takes ownership and deletes the item it replaces, so no pointer to a cell may be
        // kept across a refill.
        ui.replyRuleTable->setItem(row, Number, number);
        ui.replyRuleTable->setItem(row, Active, active);
        ui.replyRuleTable->setItem(row, Port, cell(QString::number(rule.port), tip));
        ui.replyRuleTable->setItem(row, Path, cell(rule.path, tip));
        ui.replyRuleTable->setItem(row, Action, cell(actionCell(rule), tip));
        ui.replyRuleTable->setItem(row, Scope, cell(scopeCell(rule), tip));
        // Left blank for a rule that counts requests, in line with the editor, which enables the
        // seed only for a share.
        ui.replyRuleTable->setItem(row, Seed, cell(share ? QString::number(rule.seed) : QString(), tip));
    }
    m_showing = false;
    if (selected != 0 && rowOf(selected) >= 0)
        ui.replyRuleTable->selectRow(rowOf(selected));
}

// Copies the selected rule into the editor. With nothing selected, or a rule that is gone by now,
// the editor keeps its contents.
void ReplyRulesDialog::editSelected()
{
    const int id = selectedRule();
    const std::optional<ReplyRule> rule = id ? m_rules.rule(id) : std::nullopt;
    if (!rule)
        return;
    // The port goes first: a changed index runs offerPaths, which clears the path box and may put
    // in another path. Set in the other order, the rule's own path could be lost.
    ui.replyRulePort->setCurrentIndex(ui.replyRulePort->findData(rule->port));
    ui.replyRulePath->setEditText(rule->path);
    // A changed action or scope runs enableFields through its signal, so the right boxes open up
    // without a call here.
    ui.replyRuleAction->setCurrentIndex(ui.replyRuleAction->findData(int(rule->action)));
    ui.replyRuleStatus->setText(QString::number(rule->status));
    ui.replyRuleBody->setText(rule->body);
    ui.replyRuleDelay->setText(QString::number(rule->delayMs));
    ui.replyRuleScope->setCurrentIndex(ui.replyRuleScope->findData(int(rule->scope)));
    ui.replyRuleCount->setText(QString::number(rule->count));
    ui.replyRuleShare->setText(QString::number(rule->share));
    ui.replyRuleSeed->setText(QString::number(rule->seed));
}

// Refills the path list for the selected port and decides whether the text in the box survives.
void ReplyRulesDialog::offerPaths()
{
    // A path typed by hand stays; one of the other server's offered paths gives way to this one's.
    const QString typed = ui.replyRulePath->currentText();
    // Judged against the old list, so this must come before clear(). An empty box counts as
    // offered and gets filled.
    bool offered = typed.isEmpty();
    for (int i = 0; i < ui.replyRulePath->count(); ++i)
        offered = offered || ui.replyRulePath->itemText(i) == typed;
    ui.replyRulePath->clear();
    const QStringList paths = servedPaths(quint16(ui.replyRulePort->currentData().toUInt()));
    ui.replyRulePath->addItems(paths);
    // For example, a hand-typed /my/path stays when the port changes, while a path picked from the
    // old list becomes the first of the new one. If the new port has no paths, the text stays
    // either way.
    ui.replyRulePath->setEditText(offered && !paths.isEmpty() ? paths.front() : typed);
}

// Opens only the boxes the chosen action and scope use. Cutting the connection for a share of
// requests, for example, leaves the share, the seed and its button enabled, and the status, body,
// delay and count disabled.
void ReplyRulesDialog::enableFields()
{
    const auto action = ReplyRule::Action(ui.replyRuleAction->currentData().toInt());
    const bool share = ReplyRule::Scope(ui.replyRuleScope->currentData().toInt()) == ReplyRule::Scope::Share;
    ui.replyRuleStatus->setEnabled(action == ReplyRule::Action::Status);
    ui.replyRuleBody->setEnabled(action == ReplyRule::Action::Status);
    ui.replyRuleDelay->setEnabled(action == ReplyRule::Action::Delay);
    ui.replyRuleCount->setEnabled(!share);
    ui.replyRuleShare->setEnabled(share);
    ui.replyRuleSeed->setEnabled(share);
    ui.replyRuleFreshSeed->setEnabled(share);
}

void ReplyRulesDialog::activeTicked(QTableWidgetItem* item)
{
    // Ignores the changes showRules makes itself and those in other columns, so that only the
    // operator's ticks reach the rules.
    if (m_showing || item->column() != Active)
        return;
    const int id = ui.replyRuleTable->item(item->row(), Number)->data(Qt::UserRole).toInt();
    const bool active = item->checkState() == Qt::Checked;
    if (!m_rules.setActive(id, active)) {
        // Only a rule that has taken all its requests refuses: the tick goes back, once the table
        // is out of this signal (the refill replaces the item that sent it).
        QMetaObject::invokeMethod(
            this, [this] { showRules(); }, Qt::QueuedConnection);
        m_dialogs.info(QStringLiteral("规则 #%1 的请求数已用完：请先改请求数并更新，再勾选生效").arg(id));
    }
}

// Reads the editor into a rule, or reports the first bad field and returns nullopt. The active
// flag stays at its default; replyRuleUpdateClick carries the old one over.
std::optional<ReplyRule> ReplyRulesDialog::editedRule()
{
    ReplyRule rule;
    rule.port = quint16(ui.replyRulePort->currentData().toUInt());
    rule.path = ui.replyRulePath->currentText().trimmed();
    rule.action = ReplyRule::Action(ui.replyRuleAction->currentData().toInt());
    rule.scope = ReplyRule::Scope(ui.replyRuleScope->currentData().toInt());
    // Returns nullopt so that a failed check can show its reason and leave in a single statement.
    const auto refuse = [this](const QString& reason) {
        m_dialogs.info(reason);
        return std::nullopt;
    };
    // The first test also turns down an empty path. Spaces at either end were trimmed above, so
    // only inner ones are refused.
    if (!rule.path.startsWith(u'/') || rule.path.contains(u' ') || rule.path.contains(u'?'))
        return refuse(QStringLiteral("路径须以 / 开头，不含空格和 ?"));
    // Only the terms in use are read. Bad text in a disabled box does not block the rule, and the
    // unused members keep their defaults.
    if (rule.action == ReplyRule::Action::Status) {
        const auto status = wholeNumber(ui.replyRuleStatus, 100, 999);
        if (!status)
            return refuse(QStringLiteral("状态码须是 100 到 999 的整数"));
        rule.status = int(*status);
        // Taken as typed, without trimming; an empty text means a reply with no body.
        rule.body = ui.replyRuleBody->text();
    }
    if (rule.action == ReplyRule::Action::Delay) {
        // From no delay up to one hour.
        const auto delay = wholeNumber(ui.replyRuleDelay, 0, 3'600'000);
        if (!delay)
            return refuse(QStringLiteral("延迟须是 0 到 3600000 的整数（毫秒）"));
        rule.delayMs = int(*delay);
    }
    if (rule.scope == ReplyRule::Scope::Next) {
        // The upper bound is below 2147483647, so the cast to int cannot overflow.
        const auto count = wholeNumber(ui.replyRuleCount, 1, 1'000'000'000);
        if (!count)
            return refuse(QStringLiteral("请求数须是 1 到 1000000000 的整数"));
        rule.count = int(*count);
    } else {
        const auto share = wholeNumber(ui.replyRuleShare, 0, 100);
        if (!share)
            return refuse(QStringLiteral("比例须是 0 到 100 的整数"));
        // The bound is 2^32 - 1, the largest value a quint32 holds: 4294967295 passes and
        // 4294967296 is refused instead of wrapping round to 0. The check is done in 64 bits for
        // that reason.
        const auto seed = wholeNumber(ui.replyRuleSeed, 0, 4'294'967'295LL);
        if (!seed)
            return refuse(QStringLiteral("种子须是 0 到 4294967295 的整数"));
        rule.share = int(*share);
        rule.seed = quint32(*seed);
    }
    return rule;
}

} // namespace faceTool
