// The page "设备列表": the terminals the operator works with and whether they are online. The list
// (rows, state, sheets, what is remembered) lives in fleetTool; here the window shows it, takes
// what the operator types and makes one terminal the window's target.
#include "faceTool/devicesPage.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "commandTool/catalogue.h"
#include "faceTool/batchDialog.h"
#include "faceTool/messageLog.h"
#include "faceTool/widgets.h"
#include "fleetTool/configCompare.h"
#include "sessionTool/logBlock.h"

namespace faceTool {

namespace {

// The first of name, serial and address that is filled: a terminal with no name but serial
// SIM8090000001X shows the serial, one with neither shows its address.
QString shownName(const fleetTool::Device& d)
{
    if (!d.name.isEmpty())
        return d.name;
    return d.serial.isEmpty() ? d.address : d.serial;
}

} // namespace

// Builds the widgets, then the connections, and gives the password book last, since showKeyring()
// needs the tick box. The inbox's callback does no work itself: the queued call runs
// takeSightings() later from the event loop of the page's own thread, whichever thread the
// callback came on.
DevicesPage::DevicesPage(Session& session, QWidget* parent)
    : SessionUser(session),
      m_inbox([this] { QMetaObject::invokeMethod(this, &DevicesPage::takeSightings, Qt::QueuedConnection); })
{
    adoptInto(this, parent);
    setObjectName(QStringLiteral("devicePage"));
    m_devices = new fleetTool::DeviceList(this);

    ui.deviceName = makeEdit(QStringLiteral("deviceName"));
    ui.deviceName->setPlaceholderText(QStringLiteral("名称"));
    ui.deviceAddress = makeEdit(QStringLiteral("deviceAddress"));
    ui.deviceAddress->setPlaceholderText(QStringLiteral("地址"));
    ui.devicePass = makeEdit(QStringLiteral("devicePass"));
    ui.devicePass->setPlaceholderText(QStringLiteral("密码"));
    ui.devicePass->setEchoMode(QLineEdit::Password);
    ui.deviceRemember = makeCheck(QStringLiteral("deviceRemember"), QStringLiteral("记住密码"), false);
    ui.deviceAdd = makeButton(QStringLiteral("deviceAdd"), QStringLiteral("添加"));
    ui.deviceEdit = makeButton(QStringLiteral("deviceEdit"), QStringLiteral("修改"));
    ui.deviceRemove = makeButton(QStringLiteral("deviceRemove"), QStringLiteral("删除"));
    ui.deviceKeep = makeButton(QStringLiteral("deviceKeep"), QStringLiteral("保留"));
    ui.deviceUse = makeButton(QStringLiteral("deviceUse"), QStringLiteral("设为当前"));
    ui.deviceImport = makeButton(QStringLiteral("deviceImport"), QStringLiteral("导入..."));
    ui.deviceExport = makeButton(QStringLiteral("deviceExport"), QStringLiteral("导出..."));
    ui.deviceBatch = makeButton(QStringLiteral("deviceBatch"), QStringLiteral("批量操作..."));
    ui.deviceCompare = makeButton(QStringLiteral("deviceCompare"), QStringLiteral("比较配置..."));

    ui.deviceList = new QTableView;
    ui.deviceList->setObjectName(QStringLiteral("deviceList"));
    ui.deviceList->setModel(m_devices);
    ui.deviceList->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui.deviceList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ui.deviceList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui.deviceList->verticalHeader()->hide();
    ui.deviceList->verticalHeader()->setDefaultSectionSize(ui.deviceList->fontMetrics().height() + 6);
    ui.deviceList->horizontalHeader()->setStretchLastSection(true);
    ui.deviceList->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    ui.deviceList->setWordWrap(false);
    ui.deviceList->setMinimumHeight(ui.deviceList->verticalHeader()->defaultSectionSize() * 4);
    // Widths from what the columns hold, set once: sizing them to their contents would measure
    // every row again on each heartbeat.
    const QFontMetrics metrics = ui.deviceList->fontMetrics();
    // One sample text per column. The width becomes the sample's advance in the table's font plus
    // 16 pixels, so it follows the font and not the rows.
    const struct {
        int column;
        const char16_t* sample;
    } widths[] = {
        {fleetTool::DeviceList::Name, u"自动发现（前门）"},
        {fleetTool::DeviceList::Address, u"192.168.100.200"},
        {fleetTool::DeviceList::Serial, u"SIM8090000001X"},
        {fleetTool::DeviceList::StateColumn, u"离线"},
        {fleetTool::DeviceList::LastHeartbeat, u"2026-12-16 04:57:37"},
        {fleetTool::DeviceList::Persons, u"人员数00"},
        {fleetTool::DeviceList::Faces, u"人脸数00"},
        {fleetTool::DeviceList::Version, u"V1.2.3.4"},
    };
    for (const auto& w : widths)
        ui.deviceList->horizontalHeader()->resizeSection(
            w.column, metrics.horizontalAdvance(QString::fromUtf16(w.sample)) + 16);

    auto* fields = new QHBoxLayout;
    fields->addWidget(ui.deviceName, 2);
    fields->addWidget(ui.deviceAddress, 2);
    fields->addWidget(ui.devicePass, 1);
    fields->addWidget(ui.deviceRemember);
    fields->addWidget(ui.deviceAdd);
    fields->addWidget(ui.deviceEdit);
    auto* actions = new QHBoxLayout;
    for (QPushButton* b : {ui.deviceRemove, ui.deviceKeep, ui.deviceUse, ui.deviceImport, ui.deviceExport})
        actions->addWidget(b);
    actions->addStretch(1);
    actions->addWidget(ui.deviceBatch);
    actions->addWidget(ui.deviceCompare);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(4, 4, 4, 4);
    page->setSpacing(4);
    page->addLayout(fields);
    page->addLayout(actions);
    page->addWidget(ui.deviceList, 1);

    const auto click = [this](QPushButton* button, void (DevicesPage::*handler)()) {
        onClick(
            button, [this, handler] { (this->*handler)(); }, sessionTool::LogKind::Note);
    };
    click(ui.deviceAdd, &DevicesPage::deviceAddClick);
    click(ui.deviceEdit, &DevicesPage::deviceEditClick);
    click(ui.deviceRemove, &DevicesPage::deviceRemoveClick);
    click(ui.deviceKeep, &DevicesPage::deviceKeepClick);
    click(ui.deviceUse, &DevicesPage::deviceUseClick);
    click(ui.deviceImport, &DevicesPage::deviceImportClick);
    click(ui.deviceExport, &DevicesPage::deviceExportClick);
    click(ui.deviceBatch, &DevicesPage::deviceBatchClick);
    click(ui.deviceCompare, &DevicesPage::deviceCompareClick);
    // Goes through the button's click(), so a double click runs the same handler as pressing the
    // button and does nothing while the button is disabled.
    QObject::connect(ui.deviceList, &QTableView::doubleClicked, this, [this] { ui.deviceUse->click(); });
    // The selection model exists only once setModel() has run, and another setModel() would
    // replace it and leave this connection on the old one.
    QObject::connect(ui.deviceList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     &DevicesPage::showSelected);

    // One shot for the nearest change of state: each timeout lets the list bring its states up to
    // date, then armTimer() sets the next wait. The timer is precise because a coarse one may fire
    // somewhat early, before the change is due.
    m_stateTimer = new QTimer(this);
    m_stateTimer->setSingleShot(true);
    m_stateTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_stateTimer, &QTimer::timeout, this, [this] {
        m_devices->tick();
        armTimer();
    });
    QObject::connect(m_devices, &fleetTool::DeviceList::stateChanged, this, &DevicesPage::stateChanged);
    // The row is ignored here: the note alone goes into the message log.
    QObject::connect(m_devices, &fleetTool::DeviceList::serialShared, this, [this](int, const QString& note) {
        auto block = std::make_shared<sessionTool::LogBlock>();
        block->kind = sessionTool::LogKind::Note;
        block->origin = QStringLiteral("deviceList");
        block->add(note);
        m_session.log().append(std::move(block));
    });
    // These two signals have the same signature and so fit one loop; modelReset differs and gets
    // its own connection. All three can change the counts that summary() gives.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        QObject::connect(m_devices, signal, this, &DevicesPage::summaryChanged);
    QObject::connect(m_devices, &QAbstractItemModel::modelReset, this, &DevicesPage::summaryChanged);
    // clicked comes from the operator alone, unlike toggled: the setChecked() calls in
    // showSelected() and rememberToggled() must not come back here as a wish to remember or
    // forget.
    QObject::connect(ui.deviceRemember, &QCheckBox::clicked, this, &DevicesPage::rememberToggled);
    QObject::connect(&session, &Session::commandAnswered, this, &DevicesPage::commandAnswered);
    // From here on m_passwords is never null after construction, which showSelected(),
    // knownPassword() and the others rely on when they use it unchecked.
    useKeyring(nullptr);
}

namespace {

// A keyring that never answers yes: the page's until the program gives the desktop's.
class NoKeyring : public fleetTool::Keyring {
public:
    static QString reason() { return QStringLiteral("没有可用的密钥环"); }
    // The answers here are given inside the call itself, before it returns, so whoever calls must
    // be ready for them by then.
    void probe(Done done) override { done(reason()); }
    void write(const QString&, const QString&, Done done) override { done(reason()); }
    void read(const QString&, Read done) override { done(std::nullopt, reason()); }
    // Reports no failure: nothing was ever stored here, so there is nothing left to remove.
    void remove(const QString&, Done done) override { done(std::nullopt); }
};

} // namespace

// Takes ownership of the keyring and starts a new password book on it; null means NoKeyring. It
// can be called again: the connections to and from the old book end with that book, so no slot
// runs twice.
void DevicesPage::useKeyring(std::unique_ptr<fleetTool::Keyring> keyring)
{
    // The book goes first: its steps still running answer no one.
    m_passwords.reset();
    // Only now may the old keyring go, as the old book was built on a reference to it.
    m_keyring = keyring ? std::move(keyring) : std::make_unique<NoKeyring>();
    m_passwords = std::make_unique<fleetTool::PasswordBook>(*m_keyring);
    // The book is the receiver, so removing a terminal from the list also makes the book forget
    // it, whichever way the row was removed.
    QObject::connect(m_devices, &fleetTool::DeviceList::deviceRemoved, m_passwords.get(),
                     &fleetTool::PasswordBook::forget);
    QObject::connect(m_passwords.get(), &fleetTool::PasswordBook::availabilityKnown, this,
                     &DevicesPage::showKeyring);
    QObject::connect(m_passwords.get(), &fleetTool::PasswordBook::rememberedChanged, this,
                     &DevicesPage::showSelected);
    QObject::connect(m_passwords.get(), &fleetTool::PasswordBook::keyringFailed, this,
                     [this](const QString& address, const QString& reason) {
                         auto block = std::make_shared<sessionTool::LogBlock>();
                         block->kind = sessionTool::LogKind::Note;
                         block->origin = QStringLiteral("deviceList");
                         block->add(QStringLiteral("密钥环未能保存 %1 的密码：%2").arg(address, reason));
                         m_session.log().append(std::move(block));
                     });
    // Comes after the connections, since a keyring may answer at once, as NoKeyring does, and a
    // signal sent before them would be lost.
    m_passwords->probe();
    QStringList kept;
    for (int row = 0; row < m_devices->count(); ++row)
        kept << m_devices->device(row).address;
    // Asks for the passwords of the terminals already in the list, by address, as the new book has
    // seen none of them.
    m_passwords->recall(kept);
    // Sets the tick box for the time until the keyring has answered; availabilityKnown brings it
    // up to date later.
    showKeyring();
}

void DevicesPage::showKeyring()
{
    // No answer yet counts as not available, so the box stays disabled until the keyring is known
    // to work.
    const bool available = m_passwords->keyringAvailable().value_or(false);
    ui.deviceRemember->setEnabled(available);
    ui.deviceRemember->setToolTip(available ? QStringLiteral("密码保存在桌面的密钥环中，不写入任何文件")
                                            : m_passwords->unavailableReason());
}

// Applies the tick to the one selected terminal. With none or several selected it changes nothing
// here; deviceAddClick() reads the box itself when a terminal is added.
void DevicesPage::rememberToggled(bool remember)
{
    const int row = currentRow();
    if (row < 0)
        return; // a tick for the terminal about to be added
    const QString& address = m_devices->device(row).address;
    // What stands in the field goes into the book first, so that a tick set right after typing
    // finds a password to remember.
    if (!ui.devicePass->text().isEmpty())
        m_passwords->setPassword(address, ui.devicePass->text());
    // Nothing can be remembered without a password: the tick is taken back and the book stays as
    // it was. Clearing the tick needs no password.
    if (remember && !m_passwords->password(address)) {
        dialogs().info(QStringLiteral("请先输入此设备的密码"));
        ui.deviceRemember->setChecked(false);
        return;
    }
    m_passwords->setRemembered(address, remember);
}

// The password for a row without asking the operator, or nullopt. Text in the password field wins
// over the book and is stored there too, but only when this row is the single one selected: with
// several selected, the field belongs to none of them.
std::optional<QString> DevicesPage::knownPassword(int row)
{
    const fleetTool::Device& d = m_devices->device(row);
    if (currentRow() == row && !ui.devicePass->text().isEmpty()) {
        m_passwords->setPassword(d.address, ui.devicePass->text());
        return ui.devicePass->text();
    }
    return m_passwords->password(d.address);
}

// As knownPassword(), but asks when nothing is known. A null string means that no password was
// given and nothing is stored; an empty but non-null answer is a password like any other, so
// callers test isNull() and not isEmpty().
QString DevicesPage::passwordFor(int row)
{
    if (const auto known = knownPassword(row))
        return *known;
    const fleetTool::Device& d = m_devices->device(row);
    const QString typed = dialogs().askPassword(
        QStringLiteral("设备密码"), QStringLiteral("%1（%2）的密码：").arg(shownName(d), d.address));
    if (!typed.isNull())
        m_passwords->setPassword(d.address, typed);
    return typed;
}

// With 2 of 5 terminals online this reads "在线 2 / 共 5". summaryChanged tells when to read it
// again.
QString DevicesPage::summary() const
{
    return QStringLiteral("在线 %1 / 共 %2").arg(m_devices->onlineCount()).arg(m_devices->count());
}

// Hands what the inbox collected to the list in one go. The timer is set once after the loop,
// because a sighting can move the time of the next change of state.
void DevicesPage::takeSightings()
{
    for (const callbackTool::Sighting& s : m_inbox.take())
        m_devices->sighted(s);
    armTimer();
}

// Sets the timer for the next moment at which a state is due to change, replacing any wait still
// running. It has to be called after whatever can move that moment: sightings, a tick, a new
// interval.
void DevicesPage::armTimer()
{
    const auto next = m_devices->nextChange();
    // Nothing is due, so a wait left over from before must not fire.
    if (!next) {
        m_stateTimer->stop();
        return;
    }
    // Rounded up so that the timer doesn't fire before the change is due: 1200.3 ms left becomes
    // 1201. Rounding down would wake the list too early, with nothing to change yet.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
    // A moment already past gives a negative wait; it becomes 0, which fires as soon as the event
    // loop is reached.
    m_stateTimer->start(std::max(wait, std::chrono::milliseconds(0)));
}

void DevicesPage::stateChanged(int row, fleetTool::State from, fleetTool::State to)
{
    (void)from;
    const fleetTool::Device& d = m_devices->device(row);
    auto block = std::make_shared<sessionTool::LogBlock>();
    block->kind = sessionTool::LogKind::Note;
    block->origin = QStringLiteral("deviceList");
    // The arg() with three strings fills all places in one pass, so a "%2" inside a terminal's
    // name is not taken for a place to fill.
    block->add(QStringLiteral("设备 %1（%2）%3").arg(shownName(d), d.address, fleetTool::stateText(to)));
    m_session.log().append(std::move(block));
    emit summaryChanged();
}

// The selection model gives no promise about order, so the rows are sorted: deviceRemoveClick()
// depends on ascending rows, and targets come out in the order of the list.
QList<int> DevicesPage::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex& index : ui.deviceList->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The row when exactly one is selected, else -1. This is the selection and not the view's current
// index, which can exist with nothing selected.
int DevicesPage::currentRow() const
{
    const QList<int> rows = selectedRows();
    return rows.size() == 1 ? rows.front() : -1;
}

void DevicesPage::showSelected()
{
    const int row = currentRow();
    // With none or several selected the fields keep their text, so what was typed for a new
    // terminal isn't lost.
    if (row < 0)
        return;
    const fleetTool::Device& d = m_devices->device(row);
    ui.deviceName->setText(d.name);
    ui.deviceAddress->setText(d.address);
    // The password itself is never shown; the placeholder says whether one is known. Clearing
    // matters as well: knownPassword() would otherwise take text typed for the previous terminal
    // as the password of this one.
    ui.devicePass->clear();
    ui.devicePass->setPlaceholderText(m_passwords->password(d.address) ? QStringLiteral("密码（已知）")
                                                                       : QStringLiteral("密码"));
    ui.deviceRemember->setChecked(m_passwords->remembered(d.address));
}

void DevicesPage::deviceAddClick()
{
    // Read before the list changes: the view selecting the new row refills the fields.
    const QString address = ui.deviceAddress->text().trimmed();
    const QString password = ui.devicePass->text();
    const bool remember = ui.deviceRemember->isChecked();
    // The list refuses with a text for the operator. Nothing has been stored by then and the
    // fields stay as typed, ready to be corrected.
    if (const auto fault = m_devices->add(ui.deviceName->text().trimmed(), address)) {
        dialogs().info(*fault);
        return;
    }
    // An empty field means no password given, and then the tick has nothing to apply to.
    if (!password.isEmpty()) {
        m_passwords->setPassword(address, password);
        if (remember)
            m_passwords->setRemembered(address, true);
    }
    // Leaves the new row as the only one selected, as currentRow() requires. It comes after the
    // password is stored, so that showSelected() finds the password and the tick already in the
    // book.
    ui.deviceList->selectionModel()->clearSelection();
    ui.deviceList->selectRow(m_devices->rowOfAddress(address));
}

void DevicesPage::deviceEditClick()
{
    const int row = currentRow();
    if (row < 0) {
        dialogs().info(QStringLiteral("请先选择一台设备"));
        return;
    }
    // A copy, taken before edit() changes the row, as the old address is still needed to move the
    // password.
    const QString from = m_devices->device(row).address;
    const QString to = ui.deviceAddress->text().trimmed();
    const QString password = ui.devicePass->text();
    if (const auto fault = m_devices->edit(row, ui.deviceName->text().trimmed(), to)) {
        dialogs().info(*fault);
        return;
    }
    // The operator moved it: its password follows (a push never moves one).
    if (to != from)
        m_passwords->moved(from, to);
    // Last, and under the new address, so that a typed password replaces the one just moved there.
    // An empty field leaves the known password alone.
    if (!password.isEmpty())
        m_passwords->setPassword(to, password);
}

void DevicesPage::deviceRemoveClick()
{
    QList<int> rows = selectedRows();
    // Highest row first, so the rows still to go keep their numbers. With rows 1 and 3 selected,
    // removing 1 first would turn 3 into 2, and remove(3) would hit the wrong terminal.
    std::reverse(rows.begin(), rows.end());
    for (int row : rows)
        m_devices->remove(row);
}

void DevicesPage::deviceKeepClick()
{
    for (int row : selectedRows())
        m_devices->keep(row);
}

void DevicesPage::deviceUseClick()
{
    const int row = currentRow();
    if (row < 0) {
        dialogs().info(QStringLiteral("请先选择一台设备"));
        return;
    }
    const QString password = passwordFor(row);
    // No password was given: the window keeps the target it has.
    if (password.isNull())
        return;
    m_session.useTerminal(m_devices->device(row).address, password);
}

void DevicesPage::deviceImportClick()
{
    const QString path = dialogs().openFile(QStringLiteral("CSV文件(*.csv)"));
    if (path.isEmpty())
        return;
    if (const auto fault = m_devices->importCsv(path))
        dialogs().info(*fault);
}

void DevicesPage::deviceExportClick()
{
    const QString path = dialogs().saveFile(QStringLiteral("导出设备列表"), QStringLiteral("devices.csv"),
                                            QStringLiteral("CSV文件(*.csv)"));
    if (path.isEmpty())
        return;
    // exportCsv() says only whether it worked, so the message is made here from the path;
    // importCsv() brings its own text.
    if (!m_devices->exportCsv(path))
        dialogs().info(QStringLiteral("无法写入 ") + path);
}

// One target for each selected row, in list order, even when the operator gives no password.
// deviceCompareClick() counts on this: two rows selected make two targets.
QList<fleetTool::Target> DevicesPage::selectedTargets()
{
    const QList<int> rows = selectedRows();
    // Looked up for all rows before the first question, so that the loop below can tell whether
    // others still lack a password.
    std::vector<std::optional<QString>> known;
    for (int row : rows)
        known.push_back(knownPassword(row));
    // Terminals without a password known are asked for one each, unless the operator gives the
    // same to the rest of them: that one goes into these targets only, held nowhere else.
    std::optional<QString> forTheRest;
    QList<fleetTool::Target> targets;
    // With A known and B and C unknown, A takes its own, and B is asked for with the offer to use
    // the answer for the rest, as C is still open. If the offer is taken C gets B's answer; if
    // not, C is the last one open and gets the plain question through passwordFor().
    for (std::size_t i = 0; i < known.size(); ++i) {
        const fleetTool::Device& d = m_devices->device(rows[int(i)]);
        QString password;
        if (known[i]) {
            password = *known[i];
        } else if (forTheRest) {
            password = *forTheRest;
        } else if (std::any_of(known.begin() + std::ptrdiff_t(i) + 1, known.end(),
                               [](const auto& k) { return !k; })) {
            bool same = false;
            password = dialogs().askPasswordWithOption(
                QStringLiteral("设备密码"), QStringLiteral("%1（%2）的密码：").arg(shownName(d), d.address),
                QStringLiteral("其余设备使用同一密码"), &same);
            // Stored for this terminal only, the one the question named.
            if (!password.isNull())
                m_passwords->setPassword(d.address, password);
            // A tick without an answer doesn't count, so the next terminal is asked for again.
            if (same && !password.isNull())
                forTheRest = password;
        } else {
            password = passwordFor(rows[int(i)]);
        }
        // A question left unanswered gives an empty password; the terminal stays among the
        // targets.
        targets << fleetTool::Target{shownName(d), d.address, d.serial,
                                     password.isNull() ? QString() : password};
    }
    return targets;
}

// Every terminal in the list, without asking: where the book knows no password, the target's is
// empty.
QList<fleetTool::Target> DevicesPage::allTargets() const
{
    QList<fleetTool::Target> all;
    for (int row = 0; row < m_devices->count(); ++row) {
        const fleetTool::Device& d = m_devices->device(row);
        all << fleetTool::Target{shownName(d), d.address, d.serial,
                                 m_passwords->password(d.address).value_or(QString())};
    }
    return all;
}

void DevicesPage::deviceBatchClick()
{
    if (selectedRows().isEmpty()) {
        dialogs().info(QStringLiteral("请先选择设备"));
        return;
    }
    // Made at the first use and kept, so the finished signal is connected once.
    if (!m_batchDialog) {
        m_batchDialog = new BatchDialog(dialogs(), this);
        m_batchDialog->setWindowFlag(Qt::Window);
        QObject::connect(m_batchDialog, &BatchDialog::finished, this, &DevicesPage::batchEnded);
    }
    // A running batch keeps its targets: its window is only brought to the front, and no passwords
    // are asked for.
    if (m_batchDialog->batch().running()) {
        m_batchDialog->show();
        m_batchDialog->raise();
        return;
    }
    // Must come before allTargets(): the questions asked here put passwords into the book, where
    // allTargets() finds them. As two arguments of one call their order would not be fixed.
    const QList<fleetTool::Target> targets = selectedTargets();
    m_batchDialog->setTargets(targets, allTargets());
    m_batchDialog->show();
    m_batchDialog->raise();
}

// Writes each result to the terminal it belongs to, results[i] for targets[i]. Rows are found by
// address because the list may have changed while the batch ran; a terminal no longer in it is
// skipped. Should the lists differ in length, the shorter one ends the loop.
void DevicesPage::batchEnded(const QString& action, const QList<fleetTool::Target>& targets,
                             const QStringList& results)
{
    for (int i = 0; i < targets.size() && i < results.size(); ++i) {
        const int row = m_devices->rowOfAddress(targets[i].address);
        if (row >= 0)
            m_devices->setLastAction(row, action + QStringLiteral("：") + results[i]);
    }
}

void DevicesPage::deviceCompareClick()
{
    const QList<int> rows = selectedRows();
    if (rows.size() != 2) {
        dialogs().info(QStringLiteral("请选择两台设备"));
        return;
    }
    // Starting again would replace m_compared and m_comparison while the run still reads for them.
    if (m_compareRun && m_compareRun->running())
        return;
    // The dialog, model, table, status label and run are made together, so testing the dialog
    // stands for all of them.
    if (!m_compareDialog) {
        m_compareDialog = new QDialog(this, Qt::Window);
        m_compareDialog->setObjectName(QStringLiteral("compareDialog"));
        m_compareDialog->setWindowTitle(QStringLiteral("比较配置"));
        m_compareModel = new fleetTool::CompareModel(m_compareDialog);
        m_compareTable = new QTableView;
        m_compareTable->setObjectName(QStringLiteral("compareTable"));
        m_compareTable->setModel(m_compareModel);
        m_compareTable->verticalHeader()->hide();
        m_compareTable->horizontalHeader()->setStretchLastSection(true);
        m_compareTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_compareStatus = makeLabel(QString(), QStringLiteral("compareStatus"));
        auto* close = new QDialogButtonBox(QDialogButtonBox::Close);
        // Hides and doesn't delete, as the next comparison uses the same dialog. Hiding doesn't
        // stop a run.
        QObject::connect(close, &QDialogButtonBox::rejected, m_compareDialog, &QDialog::hide);
        auto* layout = new QVBoxLayout(m_compareDialog);
        layout->addWidget(m_compareStatus);
        layout->addWidget(m_compareTable, 1);
        layout->addWidget(close);
        m_compareDialog->resize(640, 520);
        m_compareRun = new fleetTool::Batch(this);
        QObject::connect(m_compareRun, &fleetTool::Batch::finished, this, &DevicesPage::comparisonRead);
    }
    // Kept until the run ends: comparisonRead() takes the names and addresses from here and not
    // from the selection, which may have changed by then.
    m_compared = selectedTargets();
    // A new object for each run, so no values from an earlier comparison get into this one.
    m_comparison = std::make_shared<fleetTool::Comparison>();
    // Empties the table, so that old rows don't stand under the message that reading is going on.
    m_compareModel->setRows({}, {}, {});
    m_compareStatus->setText(QStringLiteral("正在读取两台设备的配置和识别模式…"));
    m_compareDialog->show();
    m_compareDialog->raise();
    m_compareRun->start(m_compared, m_comparison->readAction());
}

// Runs when both terminals have been read or have failed. The table is filled either way; the
// status line counts the differing rows if both succeeded, and otherwise names the failures in
// place of a count.
void DevicesPage::comparisonRead()
{
    QStringList failed;
    for (int row = 0; row < m_compareRun->count(); ++row) {
        if (m_compareRun->status(row) != fleetTool::Status::Succeeded)
            failed << QStringLiteral("%1：%2").arg(m_compareRun->target(row).name,
                                                   m_compareRun->resultText(row));
    }
    const fleetTool::Target& left = m_compared[0];
    const fleetTool::Target& right = m_compared[1];
    const QList<fleetTool::CompareRow> rows = m_comparison->rows(left.address, right.address);
    m_compareModel->setRows(left.name, right.name, rows);
    const auto differing = std::count_if(rows.cbegin(), rows.cend(), [](const auto& r) { return r.differs; });
    m_compareStatus->setText(
        failed.isEmpty() ? QStringLiteral("%1 与 %2：%3 项不同").arg(left.name, right.name).arg(differing)
                         : failed.join(QStringLiteral("；")));
}

// Notes the outcome of a command sent from the window in the row of the terminal that answered,
// found by address; an address not in the list is ignored.
void DevicesPage::commandAnswered(const QString& command, const commandTool::Values& values,
                                  const QString& address, const commandTool::Reply& reply)
{
    const int row = m_devices->rowOfAddress(address);
    if (row < 0)
        return;
    const commandTool::Command* c = commandTool::findCommand(command);
    // A reply without `success` counts as answered.
    const bool succeeded = reply.success.value_or(!reply.text.isEmpty());
    // An explicit `success` decides first. Without success, an empty text reads "无应答" and any
    // other "失败". A command missing from the catalogue appears under its raw name.
    m_devices->setLastAction(row,
                             (c ? c->help : command) + (succeeded              ? QStringLiteral("：成功")
                                                        : reply.text.isEmpty() ? QStringLiteral("：无应答")
                                                                               : QStringLiteral("：失败")));
    // The heartbeat interval the tool set: the terminal's state follows it from now on.
    for (const QString& input : {QStringLiteral("callBackInterval"), QStringLiteral("intervalTwo")}) {
        // Stays false for text that isn't an integer, so such a value can't be taken for 0
        // seconds.
        bool number = false;
        const int seconds = values.value(input).toInt(&number);
        // Counts only if the terminal accepted the command, the catalogue lists this input for it
        // and the value is positive: an accepted "30" sets 30 seconds, while "0" leaves the
        // interval as it was.
        if (succeeded && c && c->input(input) && number && seconds > 0) {
            m_devices->setInterval(row, std::chrono::seconds(seconds));
            // The new interval can move the next change of state, and the timer still runs for the
            // old one.
            armTimer();
        }
    }
}

} // namespace faceTool
