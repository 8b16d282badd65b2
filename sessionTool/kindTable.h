#pragma once

// The kinds of what the terminal pushes and of the tool's own entries, in one table: where a
// push comes in (server and path), the kind its log block gets, its stable name as the journal
// and the receivers' history tags write it, the first line the receiver logs for it, the log
// filter that hides it and how the history shows it. The receivers route by it, the log's
// filters and the history's kind column, filter and exports read it; nothing else lists kinds.
// A new push kind goes here: one row.

#include <QString>

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace sessionTool {

enum class LogKind {
    Heartbeat,
    Recognition,
    Stranger, // a recognition of a stranger: a history row only, logged in a Recognition block
    IdCard,   // a recognition by ID card: likewise
    RegistrationPhoto,
    Event,
    QRCode,
    Task,       // a task handed out
    TaskResult, // a task's result reported
    OtherPath,  // a request to a path the server does not serve
    Command,    // an operation of the window, a command to the terminal with its reply
    Lookup,     // the receiver's person lookup: a history row only, logged in the record's block
    Refused,    // a connection the server refused: a history row only
    Server,     // a local server started or stopped
    Note,       // a note: the tool's own (journal trouble, ...) or the operator's ("添加备注")
};

// The two servers' own ports (tests run them on free ones).
constexpr quint16 kCallbackPort = 8888;
constexpr quint16 kHeartbeatPort = 9999;

// The log's filters ("显示" menu), each hiding the blocks of its kinds.
enum class LogFilter { None, Heartbeats, Recognitions, Tasks, Commands };

// Where a push comes in.
struct PushRoute {
    quint16 server = 0; // kCallbackPort or kHeartbeatPort; 0: no route
    // Matched whole, ignoring case; "" stands for every path the server serves no other way.
    const char16_t* path = nullptr;
    // The first line the receiver logs for it (nullptr: none); the second form where its
    // handling has two: 9999 with the memo switch off, an event of a recognition.
    const char16_t* header = nullptr;
    const char16_t* otherHeader = nullptr;
};

struct KindRow {
    LogKind kind;
    LogKind block;               // the kind of the log block it is logged in
    const char16_t* name;        // as the journal writes it and the receivers tag it
    const char16_t* historyName; // the history's kind; nullptr: never a row of the history
    const char16_t* caption;     // the history's kind text
    LogFilter filter;            // the log filter hiding its blocks
    std::array<PushRoute, 2> routes;
};

// Every kind, in the order the history's kind filter offers them.
std::span<const KindRow> kindTable();
const KindRow& kindRow(LogKind kind);

// A stable lower-case name ("heartbeat", "recognition", ...), as the journal writes it.
QString kindName(LogKind kind);
// As the history's kind column, filter and exports write it.
QString historyName(LogKind kind);
// The kind of a name, the journal's or the history's.
std::optional<LogKind> kindNamed(const QString& name);
// The kinds a log filter hides, in the table's order.
std::vector<LogKind> filteredKinds(LogFilter filter);

// What comes in on `path` at `server`: the route matching it, else the server's route for every
// other path; the kind is set with it. nullptr: none.
const PushRoute* pushRoute(quint16 server, const QString& path, LogKind* kind);

} // namespace sessionTool
