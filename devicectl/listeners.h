#pragma once

// The window's two receivers without the window: the callback receiver (8888) and the heartbeat
// and task server (9999), answering with the window's replies. Every request answered becomes a
// Push: printed as one JSON line, its photo saved, handed to a scenario's push queue, as asked.

#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "callbackTool/receiverSettings.h"
#include "httpTool/trace.h"
#include "scenarioTool/scenario.h"

namespace devicectl {

// Where a receiver listens: "PORT", "ADDRESS:PORT" or "[IPv6]:PORT"; without an address on
// every address (IPv4 and IPv6), as the window listens.
struct Endpoint {
    QString address; // empty: every address
    quint16 port = 0;
    QString text() const;
};
// nullopt, with the reason in `error`, when `text` is none of those.
std::optional<Endpoint> parseEndpoint(const QString& text, QString* error);

struct ListenOptions {
    std::optional<Endpoint> callbacks; // none: not started
    std::optional<Endpoint> tasks;
    callbackTool::ReceiverSettings replies; // memos, switches, and the terminal of the lookups
    bool printLines = false;                // one JSON line per request answered, on stdout
    QString photoFolder;                    // empty: photos are not saved
    scenarioTool::PushQueue* queue = nullptr;
};

// One request answered, as a Push (the body's members and the query and form parameters).
scenarioTool::Push pushOf(const httpTool::ExchangeTrace& trace, quint16 port);
// Its JSON line: time, sender, port, path, kind, serial, person (and name, when the lookup gave
// one), status.
QByteArray pushLine(const scenarioTool::Push& push, const QString& name);
// "<yyyyMMdd-hhmmss.zzz>-<kind>-<person>.jpg", the person's id with every character but letters,
// digits, '-' and '_' replaced by '_' ("none" when it has none).
QString photoFileName(const scenarioTool::Push& push);

class Listeners {
public:
    explicit Listeners(ListenOptions options);
    ~Listeners(); // stops both

    // Both receivers asked for; false, with the reason (naming the port) in `error`, when one
    // cannot listen, and then neither does.
    bool start(QString* error);
    void stop();
    // Requests answered so far.
    quint64 answered() const;

private:
    struct Receivers;
    // Connection threads, once the reply is out.
    void observe(httpTool::ExchangeTrace&& trace, quint16 port);
    // The worker: the photos waiting to be written (written right away when too much waits).
    void work();
    void savePhoto(const scenarioTool::Push& push);

    const ListenOptions m_options;
    std::unique_ptr<Receivers> m_receivers;
    std::mutex m_queueMutex;
    std::condition_variable m_queued;
    std::deque<scenarioTool::Push> m_queue;
    qint64 m_queuedBytes = 0;
    bool m_stopping = false;
    std::thread m_worker;
    std::mutex m_naming;
    QSet<QString> m_saved; // photo files written, so that none is written over
};

} // namespace devicectl
