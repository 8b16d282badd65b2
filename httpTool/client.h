#pragma once

// Requests to the terminal's HTTP interface on port 8090. Every call opens its own
// connection, waits for the whole reply and closes; nothing is shared between calls,
// so the routines may run on any thread at the same time.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace httpTool {

// The form lines joined into one request body or query: each line followed by CR LF,
// blanks and control characters (U+0000..U+0020) trimmed from both ends of the whole,
// and, for two or more lines, every CR LF turned into "&". Nothing is escaped.
QString joinParams(const QStringList& lines);
QString joinParams(const QStringList* lines);  // nullptr gives ""

inline constexpr unsigned short kDevicePort = 8090;

enum class Method { Get, Post, Put };

struct Request {
    Method method = Method::Get;
    QString ip;         // the terminal's address as typed
    QString target;     // GET: the path with its query as passed; POST/PUT: "/" + command
    QByteArray body;    // empty for GET
    unsigned short port = kDevicePort;  // another port for pushes to a callback receiver
    QByteArray contentType = {};        // empty: the routine's own form content type
};

Request makeGet(const QString& path, const QString& ip);
Request makePost(const QStringList& lines, const QString& command, const QString& ip);  // body in UTF-8
Request makePut(const QStringList& lines, const QString& command, const QString& ip);   // body in Latin-1

struct Outcome {
    QString text;                    // the reply body, or what had arrived before a failure
    std::optional<QString> failure;  // the text to show the operator when the exchange failed
};

struct Limits {
    std::chrono::milliseconds connect{2000};
    std::chrono::milliseconds idleRead{3000};  // also bounds each write step
};

// The whole exchange on the calling thread. Blocks; never throws.
Outcome perform(const Request& r, const Limits& limits = Limits{});

// Where the request routines report a failure. The window installs one that shows a
// message box; an empty sink restores the default, which prints to stderr.
using FailureSink = std::function<void(const QString& message)>;
void setFailureSink(FailureSink sink);

// perform(), then the failure (if any) through the sink; returns the reply text.
QString deviceGet(const QString& path, const QString& ip);
QString devicePost(const QStringList& lines, const QString& command, const QString& ip);
QString devicePut(const QStringList& lines, const QString& command, const QString& ip);

}  // namespace httpTool
