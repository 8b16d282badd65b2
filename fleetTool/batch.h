#pragma once

// One action run over a selection of terminals, apart from the window: a few at once on worker
// threads, one result row per terminal in a table model that lives on the creating thread.
// Every job reaches its terminal only through a Terminal, which sends to the target's own address
// with the target's own password, so a password never travels to another terminal.

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "commandTool/catalogue.h"
#include "commandTool/runner.h"
#include "dataTool/secrets.h"
#include "httpTool/client.h"

class QThread;

namespace httpTool {
class Interrupt;
}

namespace fleetTool {

struct Target {
    QString name;
    QString address;
    QString serial;
    QString password; // empty: none known, and the terminal is sent nothing
};

enum class Status {
    Waiting,
    Running,
    Succeeded,
    Failed,
    TimedOut,             // no answer within the read limit, and no way to tell what happened
    VerifiedAfterTimeout, // no answer, but reading back showed it took effect
    Cancelled,
    Partial, // done, but not every part succeeded (rows skipped or left as they were); reason "n/m"
};

// What one job came to on one terminal.
struct JobResult {
    Status status = Status::Succeeded;
    QString reason; // why it failed
    QString reply;  // the last reply's text, as received
};

// "成功", "失败：reason", "超时", "成功（超时后核实）", "已取消", "等待", "进行中",
// "部分完成 reason".
QString statusText(Status status, const QString& reason = {});

// A job's only way to its terminal.
class Terminal {
public:
    Terminal(Target target, commandTool::RunOptions options);
    // The command with the target's password as `oldPass`, to the target's address.
    commandTool::RunResult send(const QString& command, commandTool::Values inputs = {}) const;
    const Target& target() const { return m_target; }
    // This computer's address as the terminal reaches it (the callback address defaults).
    const QString& pcAddress() const { return m_options.pcAddress; }
    bool cancelled() const;

private:
    Target m_target;
    commandTool::RunOptions m_options;
};

// One exchange judged: refused before sending, cut off by cancel, timed out after sending, failed
// on the way, a reply that is no usable JSON or says success false, or success.
JobResult judge(const commandTool::RunResult& result);

// After a time-out: whether the step took effect, read back from the terminal; nullopt when it
// cannot tell.
using Verify = std::function<std::optional<bool>(const Terminal&)>;

struct Step {
    QString command = {};                                          // a catalogue command
    std::function<commandTool::Values(const Target&)> inputs = {}; // none: the defaults
    Verify verify = {};                                            // none: a time-out stays 超时
};

// What a composite action does on one terminal, on a worker thread; whatever it captures must
// outlive the run.
using Job = std::function<JobResult(const Terminal&)>;

struct Action {
    QString name = {};      // as shown: 同步时间, 重启, a command's name...
    QList<Step> steps = {}; // sent in order, up to the first that does not succeed; or
    Job job = {};           // the whole work on one terminal
    bool removes = false;   // removes or resets something on the terminal
    // This computer's address as the terminal reaches it, for the callback address defaults;
    // none: RunOptions::pcAddress as set on the batch. Called on the worker threads.
    std::function<QString(const Target&)> pcAddress = {};
};

// The catalogue commands that remove or reset something on the terminal.
bool removesOrResets(const QString& command);

// Sends the PC's current time, as the window's button does; verified by reading the time back.
Action syncTime();
Action restart();

enum class CallbackKind {
    Heartbeat, // 8888 heartbeat
    Identify,  // recognition records
    ImgReg,    // registration photos
    Event,
    QRCode,
    TaskHeartbeat, // 9999 heartbeat
    TaskAddress,
    TaskResult,
};
QString commandOf(CallbackKind kind);
// The chosen kinds' callback addresses, each the catalogue's default for this PC's address as
// `pcAddress` gives it per terminal (called on the worker threads); a timed-out one is verified
// by the callback address query where the terminal reports that address.
Action setCallbacks(const QList<CallbackKind>& kinds, std::function<QString(const Target&)> pcAddress);
// Deletes each person; a timed-out delete is verified by looking the person up.
Action deletePersons(const QStringList& ids);
// Any catalogue command with its inputs (the password is the target's own).
Action command(const QString& name, const commandTool::Values& inputs = {});

// The one question the page asks before an action that removes or resets something.
struct Confirmation {
    QString command;
    int terminals = 0;
    QString text() const; // "确定要对 N 台设备执行「command」吗？"
};
std::optional<Confirmation> confirmation(const Action& action, int terminals);

class Batch : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Address, Result, Elapsed, Reply, ColumnCount };
    static constexpr int kDefaultParallel = 4;

    explicit Batch(QObject* parent = nullptr);
    ~Batch() override; // cancels and waits for the workers

    void setParallel(int terminals); // at least 1
    int parallel() const { return m_parallel; }
    // Limits and the PC's address for every exchange; the interrupt is the batch's own.
    void setRunOptions(const commandTool::RunOptions& options);

    // False while a run is going on.
    bool start(const QList<Target>& targets, const Action& action);
    // Ends what runs at once; what has not started yet is marked 已取消.
    void cancel();
    // The passwords known now for the targets at the same addresses (the operator gave the right
    // one after a failure), for a retry; false while running.
    bool updatePasswords(const QList<Target>& known);
    // Runs the action again on the rows that failed or timed out only; false when none or running.
    bool retryFailed();
    // Forgets the last run's rows (a new selection); false while running.
    bool clear();
    bool running() const { return m_live > 0; }

    // The results: 名称, 地址, 序列号, 结果, 用时, 回复; no password in it.
    bool exportCsv(const QString& path) const;

    int count() const { return int(m_rows.size()); }
    const Target& target(int row) const { return m_targets[std::size_t(row)]; }
    Status status(int row) const { return m_rows[std::size_t(row)].result.status; }
    QString resultText(int row) const;

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void progress(int done, int total);
    void finished();

private:
    struct Row {
        JobResult result{Status::Waiting, {}, {}};
        std::optional<std::chrono::milliseconds> elapsed;
    };

    void run(const QList<int>& rows);
    void work();
    JobResult runOne(const Terminal& terminal) const;
    void setRow(int row, Row value);
    // Runs `update` on the window thread, in order with the others.
    void deliver(std::function<void()> update);
    void drain();
    void workerEnded();

    std::vector<Target> m_targets;      // unchanged while workers run
    dataTool::KnownSecrets m_passwords; // the targets', masked in what the rows show
    std::vector<Row> m_rows;            // the window thread's only
    Action m_action;
    commandTool::RunOptions m_options;
    int m_parallel = kDefaultParallel;

    std::mutex m_mutex;
    QList<int> m_queue;                           // rows not started yet
    std::vector<std::function<void()>> m_updates; // for the window thread, in order
    bool m_drainPosted = false;
    std::atomic<bool> m_cancel{false};
    std::unique_ptr<httpTool::Interrupt> m_interrupt;
    std::vector<QThread*> m_workers;
    int m_live = 0;
    int m_done = 0;
    int m_total = 0;
};

} // namespace fleetTool
