#pragma once

// Scenarios: a YAML file of steps (catalogue commands, raw requests, awaited pushes) read into a
// validated plan, run in order over a Host that the program around it supplies, and reported as
// one line per step and as JUnit XML. Secrets (the terminal's password, the variables that stand
// for passwords) are masked in everything a run shows or writes. No sockets of its own.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>

#include "commandTool/catalogue.h"
#include "commandTool/runner.h"
#include "dataTool/json.h"
#include "httpTool/client.h"

namespace scenarioTool {

struct Position {
    int line = 0, column = 0; // 1-based, in the YAML file; 0: none
    bool operator==(const Position&) const = default;
};

// An invalid file: nothing is sent.
struct Invalid {
    QString file;
    Position at;
    QString text;
};

// --var, then the environment.
using Variables = QMap<QString, QString>;

// What a scenario takes from the environment: the tool's own DEVICE_* names, and those the file
// declares under `vars` (a shared file names what it reads; it never reaches any other).
bool fromEnvironment(const QString& name, const QStringList& declared);

// One request the receivers answered.
struct Push {
    QDateTime time;
    QString sender;
    quint16 port = 0;
    QString path;
    QString kind; // the kind table's name
    QByteArray body;
    QMap<QString, QString> params; // query and form parameters
    int status = 0;
    QString serial, person;
};

// What a wait_push step may take: its path and kind (empty: any), as far as they are known.
struct Awaited {
    QString path, kind;
    bool operator==(const Awaited&) const = default;
};

// The bytes the kept pushes may hold together: a recognition's photo can be tens of MiB.
inline constexpr qint64 kPushBudget = 64ll * 1024 * 1024;

// Thread-safe: the receivers add, wait_push takes. Only what a later step may await is kept, in
// `budget` bytes (bodies and parameters); past it the oldest kept push is dropped with a note.
class PushQueue {
public:
    explicit PushQueue(qint64 budget = kPushBudget);
    void add(Push push);
    // The first push since the queue began that no earlier take() took and that matches;
    // waits up to `within`; nullopt on timeout or when `stop` is raised.
    std::optional<Push> take(const std::function<bool(const Push&)>& match, std::chrono::milliseconds within,
                             const std::atomic<bool>* stop = nullptr);
    // How many pushes on `path` (every path when empty) no take() has taken, kept or not.
    int untakenOn(const QString& path) const;
    // From now on only pushes one of `awaited` may take are kept (those kept that none may take
    // are let go); until first called, every push is.
    void keepOnly(const QList<Awaited>& awaited);
    // Called with a line for each push dropped for the budget (outside the queue's lock, on the
    // thread that added the push that passed it).
    void setNote(std::function<void(const QString&)> note);
    qint64 keptBytes() const;

private:
    struct Kept {
        Push push;
        quint64 number = 0; // in order of coming
        qint64 bytes = 0;
    };
    bool awaited(const Push& push) const; // m_mutex held
    void letGo(const Push& push);         // m_mutex held: counted as come and untaken

    const qint64 m_budget;
    mutable std::mutex m_mutex;
    std::condition_variable m_added;
    std::deque<Kept> m_pushes; // untaken, oldest first
    quint64 m_next = 0;
    qint64 m_bytes = 0;
    std::optional<QList<Awaited>> m_awaited;
    QMap<QString, int> m_letGo; // by path: pushes not kept that no take() took
    int m_letGoAll = 0;
    std::function<void(const QString&)> m_note;
};

struct Exchange {
    httpTool::Request request;
    httpTool::Outcome outcome;
    qint64 millis = 0;
    int status = 0; // the reply's HTTP status; 0 when none came
};

// What a run needs from the program around it.
class Host {
public:
    virtual ~Host() = default;
    // One catalogue command with its inputs (after ${…} substitution); photoFile may be empty.
    virtual commandTool::RunResult command(const QString& name, const commandTool::Values& inputs,
                                           const QString& photoFile) = 0;
    // A raw request as written in a `request` step (method, path, body as sent).
    virtual Exchange request(const QString& method, const QString& path, const QByteArray& body) = 0;
    virtual PushQueue* pushes() = 0; // null when nothing listens
};

// A scalar as written: JSON-typed (a plain `true`, `12` or `null` is not the text "true"),
// texts possibly holding ${NAME} until the run puts the variables in.
using Value = dataTool::json::Value;

// One condition on a reply member (or a push member).
struct Expectation {
    enum class Test { Equals, Contains, Matches };
    QString path; // "success", "data.deviceName", "data.list[0].id"; `status` for a request's HTTP status
    Test test = Test::Equals;
    Value value; // Equals: the JSON value; Contains / Matches: the text (a regular expression)
    Position at;
    bool plain = false; // written unquoted with a variable in it: typed (true, 12) once it is put in
};

struct Capture {
    QString variable;
    QString path;
    Position at;
};

struct WaitPush {
    QString path; // empty: any path
    QString kind; // empty: any kind
    // Body members by path, or query/form parameters; compared as text (1001 matches "1001").
    QList<Expectation> match;
    std::chrono::milliseconds within{10000};
};

struct RawRequest {
    QString method; // GET, POST, PUT
    QString path;
    QString body;
};

struct Step {
    enum class Kind { Command, WaitPush, Request };
    QString name; // as written, or one made from what the step does
    Position at;
    Kind kind = Kind::Command;
    QString command;           // Kind::Command
    commandTool::Values with;  // its inputs: given variables put in, captured ones at run time
    QString photo;             // a JPEG file for the command's photo input; relative: beside the file
    RawRequest request;        // Kind::Request
    WaitPush wait;             // Kind::WaitPush
    QList<Expectation> expect; // on the reply (Command, Request) or on the push's body (WaitPush)
    QList<Capture> capture;
    int repeat = 1;
    std::chrono::milliseconds delay{0}; // before each repetition
    bool continueOnFailure = false;     // on_failure: continue
};

struct Terminal {
    QString ip;   // variables put in
    QString pass; // variables put in; secret
};

struct Listen {
    QString callbacks; // ADDRESS:PORT, empty: not asked for
    QString tasks;
};

// Parsed and validated.
struct Scenario {
    QString file;
    QString name; // the `name` key, or the file's base name
    Terminal terminal;
    Listen listen;
    QList<Step> steps;
    Variables vars;      // --var and the environment, then the file's `vars` for names not given
    QStringList secrets; // the values masked wherever a run shows them (a run adds those it meets)
};

// `vars`: given on the command line (--var), any name. `environment`: the process's; only the names
// fromEnvironment() takes are read, after those given. ${PASS}, when not given otherwise, stands
// for ${DEVICE_PASS}, and terminal.pass, when the file gives none, is ${DEVICE_PASS}.
std::variant<Scenario, Invalid> parse(const QByteArray& yaml, const QString& file, const Variables& vars,
                                      const Variables& environment = {});

// The most a photo file may hold.
inline constexpr qint64 kPhotoFileLimit = 10ll * 1024 * 1024;
// A command step's photo file: a regular file (anything else, a FIFO or a device, is refused
// unopened) of at most kPhotoFileLimit bytes; its bytes, or why not ("FILE: why").
std::variant<QByteArray, QString> readPhoto(const QString& file);

struct StepResult {
    QString name = {};
    bool passed = false;
    bool skipped = false; // not run: an earlier step failed and stopped the run (or the run was stopped)
    qint64 millis = 0;
    QString failure = {};  // masked
    QString exchange = {}; // a failed step only, masked: the request and the reply as sent and received
};

struct Report {
    QList<StepResult> steps;
    QStringList secrets = {}; // those the run knew at its end: junit() masks the suite's name with them
    bool passed() const;
};

// The steps in order; each repetition of a step is its own result ("name (2/3)"), handed to
// onStep as it ends; skipped steps follow a stop, one result each, also through onStep.
Report run(const Scenario& scenario, Host& host, const std::function<void(const StepResult&)>& onStep,
           const std::atomic<bool>* stop = nullptr);

// "✓ name (12 ms)" / "✗ name (12 ms): failure" with the failure's request and reply on the
// following lines, indented; "- name (skipped)". Masked as the result is.
QString stepLine(const StepResult& result);
// JUnit XML, one testcase per result; the suite's name masked as the step lines are.
QByteArray junit(const Report& report, const QString& suiteName);

// The text with the secrets masked: password fields and members by name, then every secret
// value wherever it stands as a word of its own.
QString mask(const QString& text, const QStringList& secrets);

} // namespace scenarioTool
