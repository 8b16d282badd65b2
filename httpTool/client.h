#pragma once

// Requests to the terminal's HTTP interface on port 8090. Every call opens its own
// connection, waits for the whole reply and closes; nothing is shared between calls,
// so the routines may run on any thread at the same time.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

#include "httpTool/interrupt.h"
#include "httpTool/trace.h"

namespace httpTool {

// The form lines joined into one request body or query: each line followed by CR LF,
// blanks and control characters (U+0000..U+0020) trimmed from both ends of the whole,
// and, for two or more lines, every CR LF turned into "&". Nothing is escaped.
QString joinParams(const QStringList& lines);
QString joinParams(const QStringList* lines); // nullptr gives ""

inline constexpr unsigned short kDevicePort = 8090;

enum class Method { Get, Post, Put };

struct Request {
    Method method = Method::Get;
    QString ip;                        // the terminal's address as typed
    QString target;                    // GET: the path with its query as passed; POST/PUT: "/" + command
    QByteArray body;                   // empty for GET
    unsigned short port = kDevicePort; // another port for pushes to a callback receiver
    QByteArray contentType = {};       // empty: the routine's own form content type
    // The address the connection comes from (an IP literal), for a sender that stands for
    // one of several hosts on this computer; empty, or of the other family than the peer's
    // address: the system chooses.
    QString localAddress = {};
    // Given, the request goes out with this method word and exactly these headers, in this
    // order and spelling, in place of the routine's own (a push passed on as it came); the
    // body then goes whatever the method. The caller writes Host and the length.
    QByteArray methodName = {};
    QList<QPair<QByteArray, QByteArray>> headers = {};
};

Request makeGet(const QString& path, const QString& ip);
Request makePost(const QStringList& lines, const QString& command, const QString& ip); // body in UTF-8
Request makePut(const QStringList& lines, const QString& command, const QString& ip);  // body in Latin-1

// Large enough for any reply the terminal sends (record queries carry Base64 photos), small
// enough that a misbehaving peer cannot exhaust memory. A body over it is refused: the outcome
// keeps only its first kRefusedExcerpt bytes (cut before a character that would be split).
inline constexpr qint64 kBodyLimit = 256ll * 1024 * 1024;
inline constexpr qsizetype kRefusedExcerpt = 4096;

// How the reply's body comes back: decoded from UTF-8 as it arrives (`Outcome::text`), or as
// the bytes received (`Outcome::body`), for a caller that only passes them on.
enum class ReplyForm { Text, Bytes };

struct Outcome {
    QString text;                   // the reply body, or what had arrived before a failure
    std::optional<QString> failure; // the text to show the operator when the exchange failed
    bool interrupted = false;       // ended by the caller's Interrupt (failure is set too)
    int status = 0;                 // the final reply's status; 0 when none came
    QByteArray body = {};           // ReplyForm::Bytes: what `text` holds otherwise, as received
    qint64 bodySize = 0;            // the body's bytes that arrived, also when only an excerpt is kept
};

struct Limits {
    std::chrono::milliseconds connect{2000};
    std::chrono::milliseconds idleRead{3000}; // also bounds each write step
    // The whole exchange, from connecting to the reply's last byte, whatever trickles in: this,
    // plus overallPerMiB for every MiB sent or received so far.
    std::chrono::milliseconds overall{30000};
    std::chrono::milliseconds overallPerMiB{1000};
};

// The whole exchange on the calling thread. Blocks; never throws. Every wait also ends
// as soon as `interrupt` (if given) is raised. With an `observer`, the exchange's bytes as
// sent and received are handed to it once it has ended (on the calling thread).
Outcome perform(const Request& r, const Limits& limits = Limits{}, const Interrupt* interrupt = nullptr,
                const TraceObserver* observer = nullptr, ReplyForm form = ReplyForm::Text);

// The host as it stands in the Host header: an IPv6 literal in brackets ("[::1]", also when
// typed with them), anything else as typed.
QString hostHeaderName(const QString& ip);

// Where a request routine reports a failure: the caller's own (the window shows a message
// box); nothing is shared between callers.
using FailureSink = std::function<void(const QString& message)>;

// perform(), then the failure (if any) through `report`; returns the reply text.
QString deviceGet(const QString& path, const QString& ip, const FailureSink& report);
QString devicePost(const QStringList& lines, const QString& command, const QString& ip,
                   const FailureSink& report);
QString devicePut(const QStringList& lines, const QString& command, const QString& ip,
                  const FailureSink& report);

} // namespace httpTool
