/*
 * Runs one action over a list of terminals on a few worker threads and shows the outcome as table
 * rows. start() or retryFailed() hands row numbers to run(), whose threads take them from a shared
 * queue in work(); runOne() sends the action's steps through a Terminal, and judge() turns a reply
 * into a status. Workers don't touch the rows: they pass closures to deliver(), and drain() runs
 * these in order on the window thread, up to the workerEnded() that leads to finished(). The mutex
 * guards the queue and the pending closures; targets and action stay unchanged during a run and
 * are read without it.
 */
#include "fleetTool/batch.h"

#include <QDateTime>
#include <QFile>
#include <QMetaObject>
#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <utility>

#include "dataTool/csv.h"
#include "dataTool/json.h"
#include "dataTool/secrets.h"
#include "httpTool/interrupt.h"

namespace fleetTool {

namespace {

namespace json = dataTool::json;
using commandTool::Values;

const QString kOldPass = QStringLiteral("oldPass");
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// How far a clock read back may stand from the one sent and still count as set.
constexpr qint64 kClockSlackMs = 10000;

QString firstLine(const QString& text)
{
    return text.section(u'\n', 0, 0).trimmed();
}

// A refusal for the password, which says nothing about whether the step took effect.
bool passwordRefused(const commandTool::Reply& reply)
{
    const QString msg = reply.msg.value_or(QString());
    return msg.contains(QStringLiteral("password"), Qt::CaseInsensitive) ||
           msg.contains(QStringLiteral("密码"));
}

// The terminal's clock against this computer's wall clock, read as the time command sends it.
std::optional<bool> clockSet(const Terminal& terminal)
{
    const commandTool::RunResult read = terminal.send(QStringLiteral("device.info"));
    if (judge(read).status != Status::Succeeded || !read.reply.data || !read.reply.data->is_object())
        return std::nullopt;
    // A time in another format parses as invalid, which counts as "cannot tell" and not as "not
    // set".
    QDateTime told = QDateTime::fromString(json::readText(*read.reply.data, "time"), kTimeFormat);
    if (!told.isValid())
        return std::nullopt;
    // The reply names no zone, so both readings are labelled UTC and only their wall-clock figures
    // are compared. A terminal at 12:00:05 against a PC at 12:00:12 differs by 7000 ms and passes;
    // 15 seconds would not. Both clocks have run on since the command, hence the comparison with
    // now.
    told.setTimeZone(QTimeZone::utc());
    const QDateTime local = QDateTime::currentDateTime();
    const QDateTime now(local.date(), local.time(), QTimeZone::utc());
    return std::abs(told.msecsTo(now)) <= kClockSlackMs;
}

// Looks the person up after a delete that timed out. judge() is not used here because it turns
// success false into a failure, while for this query that is the answer sought: no such person.
std::optional<bool> personGone(const Terminal& terminal, const QString& id)
{
    const commandTool::RunResult read =
        terminal.send(QStringLiteral("person.find"), {{QStringLiteral("id"), id}});
    // A refused password also comes back as success false. Without this test it would be taken for
    // a deleted person.
    if (read.refused || read.outcome.failure || !read.reply.success || passwordRefused(read.reply))
        return std::nullopt;
    if (!*read.reply.success)
        return true; // no such person
    // A successful reply without a person list counts as gone too, since none_of over an empty
    // list is true.
    const QList<commandTool::Person> persons = read.reply.persons.value_or(QList<commandTool::Person>());
    return std::none_of(persons.begin(), persons.end(),
                        [&](const commandTool::Person& p) { return p.id == id; });
}

// The query's member that reports the address a kind's command sets.
const char* reportedMember(CallbackKind kind)
{
    // Both heartbeat kinds report through one member, though commandOf() gives them different
    // commands. There is no default label, so a compiler that checks enum switches can point out a
    // kind added later; TaskResult leaves by the final return.
    switch (kind) {
    case CallbackKind::Heartbeat:
    case CallbackKind::TaskHeartbeat:
        return "heartBeatCallback";
    case CallbackKind::Identify:
        return "identifyCallback";
    case CallbackKind::ImgReg:
        return "imgRegCallback";
    case CallbackKind::Event:
        return "eventCallback";
    case CallbackKind::QRCode:
        return "QRCodeCallback";
    case CallbackKind::TaskAddress:
        return "taskInterfaceAddress";
    case CallbackKind::TaskResult:
        break;
    }
    return "taskProcessingResultsAddress";
}

// Whether the terminal reports the address the kind's command sends by default for this PC.
std::optional<bool> callbackSet(const Terminal& terminal, CallbackKind kind)
{
    // The lookup is dereferenced unchecked, so a name returned by commandOf() has to be in the
    // catalogue.
    const commandTool::Command& command = *commandTool::findCommand(commandOf(kind));
    const Values sent = commandTool::withDefaults(command, {}, terminal.pcAddress());
    QString expected;
    // The input to compare is recognised by the PC address placeholder in its default; its value
    // in `sent` has the placeholder filled in, as the step sent it.
    for (const commandTool::Input& input : command.inputs)
        if (input.defaultValue.contains(commandTool::kPcAddress))
            expected = sent.value(input.name);
    const commandTool::RunResult read = terminal.send(QStringLiteral("callback.get"));
    if (judge(read).status != Status::Succeeded || !read.reply.data)
        return std::nullopt;
    // `data` holds the addresses, or a string with their JSON text.
    const json::Value addresses =
        read.reply.data->is_string()
            ? json::parse(QString::fromStdString(read.reply.data->get<std::string>())).value_or(json::Value())
            : *read.reply.data;
    // Text that was not JSON has become a null value above and stops here. A member the terminal
    // does not report gives nullopt, so the step stays timed out instead of being called failed.
    if (!addresses.is_object() || !addresses.contains(reportedMember(kind)))
        return std::nullopt;
    return json::readText(addresses, reportedMember(kind)) == expected;
}

QString elapsedText(std::chrono::milliseconds ms)
{
    return QStringLiteral("%1 ms").arg(ms.count());
}

// The reply as the row shows it: masked (password fields, the passwords the tool holds and the
// batch's own), on one line, cut short.
QString shortReply(const QString& text, const dataTool::KnownSecrets& passwords)
{
    constexpr int kShown = 120;
    // Masking comes before the cut: a password split at the 120th character would no longer match
    // and its first part would show. A masked reply of 300 characters is shown as 120 and the
    // ellipsis.
    const QString masked =
        QString::fromUtf8(passwords.mask(dataTool::maskForDisk(text).toUtf8())).simplified();
    return masked.size() > kShown ? masked.left(kShown) + QStringLiteral("…") : masked;
}

} // namespace

// The reason is shown for Failed and Partial alone, so "3/5" with Partial reads "部分完成 3/5". A
// time-out keeps its reason in the JobResult without showing it.
QString statusText(Status status, const QString& reason)
{
    switch (status) {
    case Status::Waiting:
        return QStringLiteral("等待");
    case Status::Running:
        return QStringLiteral("进行中");
    case Status::Succeeded:
        return QStringLiteral("成功");
    case Status::Failed:
        return reason.isEmpty() ? QStringLiteral("失败") : QStringLiteral("失败：") + reason;
    case Status::TimedOut:
        return QStringLiteral("超时");
    case Status::VerifiedAfterTimeout:
        return QStringLiteral("成功（超时后核实）");
    case Status::Partial:
        return QStringLiteral("部分完成 ") + reason;
    case Status::Cancelled:
        break;
    }
    return QStringLiteral("已取消");
}

// ---- a terminal -------------------------------------------------------------------------------

Terminal::Terminal(Target target, commandTool::RunOptions options)
    : m_target(std::move(target)), m_options(std::move(options))
{
}

commandTool::RunResult Terminal::send(const QString& command, commandTool::Values inputs) const
{
    // `inputs` is this call's own copy, so the password does not get into the caller's values.
    inputs.insert(kOldPass, m_target.password);
    return commandTool::run(command, inputs, m_target.address, m_options);
}

bool Terminal::cancelled() const
{
    // The interrupt may be null in options that come from elsewhere; work() puts the batch's own
    // there.
    return m_options.interrupt && m_options.interrupt->raised();
}

// The order of the tests decides which cause is reported: what happened before and during sending
// comes first, then the form of the reply, then what the terminal says in it.
JobResult judge(const commandTool::RunResult& r)
{
    if (r.refused)
        return {Status::Failed, r.refused->text, {}};
    // Tested before the failure, so that an exchange cut off by cancel() is not reported as failed
    // and picked up by retryFailed().
    if (r.outcome.interrupted)
        return {Status::Cancelled, {}, r.outcome.text};
    // Only the read time-out becomes TimedOut, the one status for which runOne() verifies. It is
    // recognised by the start of the failure's first line, so a change of that wording would turn
    // time-outs into plain failures.
    if (r.outcome.failure) {
        const QString text = firstLine(*r.outcome.failure);
        // Once the request is out, a reply that never comes leaves its effect unknown.
        const bool unknown = text.startsWith(QStringLiteral("Read timed out"));
        return {unknown ? Status::TimedOut : Status::Failed, text, r.outcome.text};
    }
    // NoSuccess and NoRecord pass through here because the tests below deal with them.
    switch (r.reply.fault) {
    case commandTool::ReplyFault::None:
    case commandTool::ReplyFault::NoSuccess:
    case commandTool::ReplyFault::NoRecord:
        break;
    case commandTool::ReplyFault::Empty:
        return {Status::Failed, QStringLiteral("设备无返回数据"), r.reply.text};
    case commandTool::ReplyFault::NotJson:
    case commandTool::ReplyFault::NotObject:
        return {Status::Failed, QStringLiteral("设备返回的不是JSON对象"), r.reply.text};
    }
    if (!r.reply.success)
        return {Status::Failed, QStringLiteral("返回的success不是true或false"), r.reply.text};
    if (!*r.reply.success) {
        const QString msg = r.reply.msg.value_or(QString());
        return {Status::Failed, msg.isEmpty() ? QStringLiteral("设备返回失败") : msg, r.reply.text};
    }
    // Comes after the success test, so that a terminal's own refusal message is preferred to the
    // complaint about the missing record.
    if (r.reply.fault == commandTool::ReplyFault::NoRecord)
        return {Status::Failed, QStringLiteral("返回的data不是配置记录"), r.reply.text};
    return {Status::Succeeded, {}, r.reply.text};
}

// ---- actions ----------------------------------------------------------------------------------

bool removesOrResets(const QString& command)
{
    // Names are matched exactly. A removing command added to the catalogue must be listed here
    // too, or command() builds an action for which confirmation() asks nothing.
    static const QStringList kRemoving = {
        QStringLiteral("device.reset"),      QStringLiteral("device.restart"),
        QStringLiteral("person.delete"),     QStringLiteral("person.deleteAll"),
        QStringLiteral("face.deletePerson"), QStringLiteral("screen.clearLogo"),
    };
    return kRemoving.contains(command);
}

// The step has no inputs function, so runOne() passes an empty set of values and the time is left
// empty. After a time-out clockSet() decides.
Action syncTime()
{
    // An empty time is the PC's clock at the moment of sending, as the window's button sends it.
    return {.name = QStringLiteral("同步时间"),
            .steps = {{.command = QStringLiteral("device.setTime"), .verify = clockSet}}};
}

// Without a verify function, a restart whose reply does not arrive stays TimedOut. `removes` makes
// confirmation() ask first.
Action restart()
{
    return {.name = QStringLiteral("重启"),
            .steps = {{.command = QStringLiteral("device.restart")}},
            .removes = true};
}

// Must stay in step with reportedMember(): callbackSet() takes the expected address from the
// command named here and the reported one from the member named there.
QString commandOf(CallbackKind kind)
{
    switch (kind) {
    case CallbackKind::Heartbeat:
        return QStringLiteral("callback.setHeartbeat");
    case CallbackKind::Identify:
        return QStringLiteral("callback.setIdentify");
    case CallbackKind::ImgReg:
        return QStringLiteral("callback.setImgReg");
    case CallbackKind::Event:
        return QStringLiteral("callback.setEvent");
    case CallbackKind::QRCode:
        return QStringLiteral("callback.setQRCode");
    case CallbackKind::TaskHeartbeat:
        return QStringLiteral("task.setHeartbeat");
    case CallbackKind::TaskAddress:
        return QStringLiteral("task.setTaskAddress");
    case CallbackKind::TaskResult:
        break;
    }
    return QStringLiteral("task.setResultAddress");
}

// The steps follow the order of `kinds`, and runOne() stops at the first that does not succeed:
// for Identify and Event, a failed Identify means Event is not sent. The kind is captured by value
// because the closure runs later, on a worker thread.
Action setCallbacks(const QList<CallbackKind>& kinds, std::function<QString(const Target&)> pcAddress)
{
    Action action{.name = QStringLiteral("设置回调地址"), .pcAddress = std::move(pcAddress)};
    for (const CallbackKind kind : kinds)
        action.steps << Step{.command = commandOf(kind),
                             .verify = [kind](const Terminal& t) { return callbackSet(t, kind); }};
    return action;
}

// Makes one step per id, in order, so a delete that fails leaves the ids after it unsent. An empty
// list gives an action without steps, which runOne() reports as succeeded with nothing sent.
Action deletePersons(const QStringList& ids)
{
    Action action{.name = QStringLiteral("删除人员"), .removes = true};
    for (const QString& id : ids)
        action.steps << Step{.command = QStringLiteral("person.delete"),
                             .inputs =
                                 [id](const Target&) {
                                     return Values{{QStringLiteral("id"), id}};
                                 },
                             .verify = [id](const Terminal& t) { return personGone(t, id); }};
    return action;
}

Action command(const QString& name, const commandTool::Values& inputs)
{
    Action action{.name = name, .removes = removesOrResets(name)};
    Step step{.command = name, .inputs = [inputs](const Target&) { return inputs; }};
    // clockSet() compares with this PC's clock, so it can verify the command only when no explicit
    // time was given. A missing `time` reads as empty as well.
    if (name == QStringLiteral("device.setTime") && inputs.value(QStringLiteral("time")).isEmpty())
        step.verify = clockSet;
    if (name == QStringLiteral("person.delete")) {
        const QString id = inputs.value(QStringLiteral("id"));
        step.verify = [id](const Terminal& t) { return personGone(t, id); };
    }
    action.steps << step;
    return action;
}

QString Confirmation::text() const
{
    // The number goes in first and the name last, so a percent sign in the name is not taken for a
    // placeholder. With 3 and 重启 the text is "确定要对 3 台设备执行「重启」吗？".
    return QStringLiteral("确定要对 %1 台设备执行「%2」吗？").arg(terminals).arg(command);
}

// nullopt means there is nothing to ask and the action can start directly.
std::optional<Confirmation> confirmation(const Action& action, int terminals)
{
    if (!action.removes)
        return std::nullopt;
    return Confirmation{action.name, terminals};
}

// ---- the run ----------------------------------------------------------------------------------

Batch::Batch(QObject* parent)
    : QAbstractTableModel(parent), m_interrupt(std::make_unique<httpTool::Interrupt>())
{
}

Batch::~Batch()
{
    // Workers use this object's members until they end, so they are joined before the members go.
    // cancel() empties the queue and raises the interrupt first, which keeps the wait short.
    // Updates still posted for drain() are dropped by Qt along with the object.
    cancel();
    for (QThread* worker : m_workers) {
        worker->wait();
        delete worker;
    }
}

void Batch::setParallel(int terminals)
{
    // run() reads this when it creates the threads, so a change during a run counts from the next
    // one.
    m_parallel = std::max(1, terminals);
}

void Batch::setRunOptions(const commandTool::RunOptions& options)
{
    m_options = options;
}

bool Batch::start(const QList<Target>& targets, const Action& action)
{
    if (running())
        return false;
    beginResetModel();
    m_targets.assign(targets.begin(), targets.end());
    // The passwords are stored under their row numbers for shortReply() to mask. The old ones go
    // together with the old rows, whose replies might have held them.
    m_passwords.clear();
    for (std::size_t i = 0; i < m_targets.size(); ++i)
        m_passwords.set(QString::number(i), m_targets[i].password);
    m_rows.assign(m_targets.size(), Row{});
    m_action = action;
    endResetModel();
    QList<int> rows;
    for (int row = 0; row < count(); ++row)
        rows << row;
    // The model reset is over by now, so the row changes that follow refer to rows the views
    // already know. With no targets, run() reports finished() at once and start() still returns
    // true.
    run(rows);
    return true;
}

bool Batch::updatePasswords(const QList<Target>& known)
{
    // Workers read the targets without a lock, so they may not change during a run.
    if (running())
        return false;
    for (std::size_t i = 0; i < m_targets.size(); ++i) {
        for (const Target& k : known) {
            // By address: a terminal's password goes to that terminal only.
            if (k.address == m_targets[i].address && !k.password.isEmpty()) {
                // Rows that share an address all get the password; if `known` lists an address
                // twice, the later non-empty entry wins.
                m_targets[i].password = k.password;
                // A key of its own, "2-now" beside "2" for row 2, keeps the earlier password
                // masked as well, since replies already shown may contain it.
                m_passwords.set(QString::number(i) + QStringLiteral("-now"), k.password);
            }
        }
    }
    return true;
}

// Cancelled and partly done rows are left as they are. A retried row goes through the whole action
// again from its first step, including steps that succeeded before.
bool Batch::retryFailed()
{
    if (running())
        return false;
    QList<int> rows;
    for (int row = 0; row < count(); ++row) {
        const Status s = status(row);
        if (s == Status::Failed || s == Status::TimedOut)
            rows << row;
    }
    if (rows.isEmpty())
        return false;
    // The rows go back to Waiting before the run, so old results don't stand beside new ones.
    for (const int row : rows)
        setRow(row, Row{});
    run(rows);
    return true;
}

bool Batch::clear()
{
    if (running())
        return false;
    beginResetModel();
    m_targets.clear();
    m_passwords.clear();
    m_rows.clear();
    m_action = {};
    endResetModel();
    // The counters are zeroed along with the rows, so that a progress display doesn't keep the
    // last run's figures.
    m_done = m_total = 0;
    emit progress(0, 0);
    return true;
}

void Batch::run(const QList<int>& rows)
{
    // Threads of an earlier run are joined before their objects are deleted; workerEnded() has
    // normally emptied the list already.
    for (QThread* worker : m_workers) {
        worker->wait();
        delete worker;
    }
    m_workers.clear();
    // The flag and the interrupt are cleared before a thread starts. Left over from a cancelled
    // run, they would end the new one at once.
    m_cancel = false;
    m_interrupt->reset();
    m_done = 0;
    m_total = int(rows.size());
    {
        std::lock_guard lock(m_mutex);
        m_queue = rows;
    }
    emit progress(0, m_total);
    // No more threads than rows: 10 rows with a limit of 4 give 4 workers, 2 rows give 2. With
    // none there is no worker to report the end, so finished() is emitted here.
    const int workers = std::min(m_parallel, int(rows.size()));
    if (workers == 0) {
        emit finished();
        return;
    }
    // Set before the first thread starts, so that running() already holds while they work. It is
    // counted down in workerEnded(), on the window thread.
    m_live = workers;
    for (int i = 0; i < workers; ++i) {
        QThread* worker = QThread::create([this] { work(); });
        m_workers.push_back(worker);
        worker->start();
    }
}

void Batch::work()
{
    // A copy for each worker, because the PC address in it is rewritten for each target below.
    commandTool::RunOptions options = m_options;
    options.interrupt = m_interrupt.get();
    for (;;) {
        int row = -1;
        {
            // Taking a row and testing for cancel happen under the lock cancel() uses, so a row is
            // either taken by one worker or marked cancelled, not both. This keeps the done count
            // exact.
            std::lock_guard lock(m_mutex);
            if (m_queue.isEmpty() || m_cancel)
                break;
            row = m_queue.takeFirst();
        }
        deliver([this, row] { setRow(row, Row{{Status::Running, {}, {}}, std::nullopt}); });
        const Target& target = m_targets[std::size_t(row)];
        if (m_action.pcAddress)
            options.pcAddress = m_action.pcAddress(target);
        // The steady clock is not moved by changes to the PC's time. The span covers the whole
        // job, including a read-back after a time-out.
        const auto began = std::chrono::steady_clock::now();
        JobResult result;
        try {
            result = runOne(Terminal(target, options));
        } catch (const std::exception& e) {
            // Nothing a job throws may end the worker: the row tells.
            result = {Status::Failed, QString::fromUtf8(e.what()), {}};
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        deliver([this, row, result, took] {
            setRow(row, Row{result, took});
            emit progress(++m_done, m_total);
        });
    }
    // This is the worker's last update and they run in order, so its rows are complete before it
    // is counted as ended.
    deliver([this] { workerEnded(); });
}

void Batch::deliver(std::function<void()> update)
{
    bool post = false;
    {
        std::lock_guard lock(m_mutex);
        m_updates.push_back(std::move(update));
        // exchange() returns the old value, so just the first update since the last drain posts a
        // call. If four arrive before the window thread gets to them, one call runs all four.
        post = !std::exchange(m_drainPosted, true);
    }
    // One queued call carries whatever has gathered by the time it runs, so that a burst of
    // quick terminals wakes the window thread a few times rather than twice per terminal.
    if (post)
        QMetaObject::invokeMethod(
            this, [this] { drain(); }, Qt::QueuedConnection);
}

void Batch::drain()
{
    std::vector<std::function<void()>> updates;
    {
        // The swap and the flag belong under one lock: an update added afterwards finds the flag
        // false and posts a new call. Otherwise it could be left waiting with no call to run it.
        std::lock_guard lock(m_mutex);
        updates.swap(m_updates);
        m_drainPosted = false;
    }
    // Run with the lock released, because the signals sent from here may lead to cancel(), which
    // takes the same non-recursive mutex.
    for (const auto& update : updates)
        update();
}

JobResult Batch::runOne(const Terminal& terminal) const
{
    if (terminal.target().password.isEmpty())
        return {Status::Failed, QStringLiteral("没有密码，未发送"), {}};
    // A job replaces the steps altogether, and its result is passed on unjudged, which is how
    // Partial can arise.
    if (m_action.job)
        return m_action.job(terminal);
    JobResult last{Status::Succeeded, {}, {}};
    bool verified = false;
    for (const Step& step : m_action.steps) {
        const Values inputs = step.inputs ? step.inputs(terminal.target()) : Values{};
        JobResult result = judge(terminal.send(step.command, inputs));
        // After a cancel there is no read-back, since the raised interrupt would apply to that
        // exchange too. The step then stays TimedOut.
        if (result.status == Status::TimedOut && step.verify && !terminal.cancelled()) {
            const std::optional<bool> tookEffect = step.verify(terminal);
            // Three outcomes: confirmed, and the next step goes on; refuted, and the step has
            // failed; no answer, and it remains TimedOut, which ends the job below.
            if (tookEffect && *tookEffect) {
                verified = true;
                result.status = Status::Succeeded;
            } else if (tookEffect) {
                result.status = Status::Failed;
                result.reason = QStringLiteral("超时，核实未生效");
            }
        }
        last = result;
        if (result.status != Status::Succeeded)
            return result;
    }
    // One verified step marks the whole row: if the first of two steps timed out but took effect
    // and the second succeeded, the row reads 成功（超时后核实）. If the second failed, its failure has
    // already been returned.
    if (verified)
        last.status = Status::VerifiedAfterTimeout;
    return last;
}

void Batch::cancel()
{
    // Called on the window thread, as it writes rows directly. Rows already running are left to
    // their workers, and finished() still comes through workerEnded().
    if (!running())
        return;
    QList<int> notStarted;
    {
        std::lock_guard lock(m_mutex);
        m_cancel = true;
        notStarted = std::exchange(m_queue, {});
    }
    m_interrupt->raise();
    // These rows will not reach a worker, so they are counted as done here. With 10 rows and 4
    // running, 6 are marked and reported in one progress signal.
    for (const int row : notStarted) {
        setRow(row, Row{{Status::Cancelled, {}, {}}, std::nullopt});
        ++m_done;
    }
    if (!notStarted.isEmpty())
        emit progress(m_done, m_total);
}

void Batch::workerEnded()
{
    if (--m_live > 0)
        return;
    // The threads have delivered their last update and are about to return, so the wait is brief;
    // deleting a QThread that still runs would crash.
    for (QThread* worker : m_workers) {
        worker->wait();
        delete worker;
    }
    m_workers.clear();
    // Emitted last, when running() is false and the threads are gone, so a slot can start the next
    // run from it.
    emit finished();
}

void Batch::setRow(int row, Row value)
{
    m_rows[std::size_t(row)] = std::move(value);
    // Name and address don't change during a run, so the columns from Result to Reply are enough.
    emit dataChanged(index(row, Result), index(row, Reply));
}

QString Batch::resultText(int row) const
{
    const JobResult& r = m_rows[std::size_t(row)].result;
    return statusText(r.status, r.reason);
}

int Batch::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : count();
}

int Batch::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant Batch::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= count())
        return {};
    const Target& t = target(index.row());
    const Row& r = m_rows[std::size_t(index.row())];
    switch (index.column()) {
    case Name:
        return t.name;
    case Address:
        return t.address;
    case Result:
        return resultText(index.row());
    case Elapsed:
        return r.elapsed ? elapsedText(*r.elapsed) : QString();
    case Reply:
        // The row keeps the reply as received; masking and shortening happen here on reading.
        // Other code that shows a row's reply has to go through shortReply() as well.
        return shortReply(r.result.reply, m_passwords);
    default:
        return {};
    }
}

QVariant Batch::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The titles must keep the order of the Column enum. A section beyond them gives an empty
    // string.
    static const QStringList kTitles = {QStringLiteral("名称"), QStringLiteral("地址"),
                                        QStringLiteral("结果"), QStringLiteral("用时"),
                                        QStringLiteral("回复")};
    return kTitles.value(section);
}

bool Batch::exportCsv(const QString& path) const
{
    // The UTF-8 byte order mark, from which spreadsheet programs recognise the encoding of the
    // Chinese text.
    QByteArray bytes = "\xEF\xBB\xBF";
    bytes += (dataTool::csvLine({QStringLiteral("名称"), QStringLiteral("地址"), QStringLiteral("序列号"),
                                 QStringLiteral("结果"), QStringLiteral("用时"), QStringLiteral("回复")}) +
              QStringLiteral("\r\n"))
                 .toUtf8();
    // Rows are written in whatever state they are in, waiting ones too. The cells must match the
    // title line above, which has a serial number column the table on screen lacks.
    for (int row = 0; row < count(); ++row) {
        const Target& t = target(row);
        const Row& r = m_rows[std::size_t(row)];
        // The reply is masked again on the way out; the password is no column at all.
        const QStringList cells = {t.name,
                                   t.address,
                                   t.serial,
                                   resultText(row),
                                   r.elapsed ? elapsedText(*r.elapsed) : QString(),
                                   shortReply(r.result.reply, m_passwords)};
        bytes += (dataTool::csvLine(cells) + QStringLiteral("\r\n")).toUtf8();
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write or a failed flush, as on a full disk, is reported as false.
    return file.write(bytes) == bytes.size() && file.flush();
}

} // namespace fleetTool
