#pragma once

// What the terminal sends on its own: heartbeats at the set interval, and on demand a
// recognition record, a registration photo, an event, a QR-code scan and one round of the
// task protocol. Each push is a POST whose values travel both as a JSON body (`time` in
// milliseconds) and in the URL query, since the tool's receivers read some paths from the
// body and others from the request parameters.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "platformTool/platform.h"
#include "simulator/device.h"
#include "simulator/log.h"

namespace simulator {

class Pusher {
public:
    struct Settings {
        QString address; // reported as the terminal's `ip`, and where its pushes come from
        QString deviceKey;
        bool allowRemote = false; // else only loopback receivers are contacted
        bool pollTasks = false;   // ask for a task after every heartbeat
    };

    Pusher(Device& device, Log& log, Settings settings);
    ~Pusher(); // stop()

    Pusher(const Pusher&) = delete;
    Pusher& operator=(const Pusher&) = delete;

    // The worker thread: heartbeats and the pushes queued by later().
    void start();
    void stop(); // waits for a push under way, drops queued ones

    // Pushes on the calling thread; true when the receiver answered with a 2xx status.
    bool heartbeat();
    // who: "" a registered person (the first with a face, else the first; a stranger when
    // there is none), "stranger" STRANGERBABY, else that person's ID. The record is kept
    // for the record query whether or not the push succeeds.
    bool identify(const QString& who);
    // The person's newest face, or a generated picture when none is given or stored.
    bool imgReg(const QString& personId, const QString& faceId = {}, const QByteArray& jpeg = {});
    // Types 1-4 and 100 carry a signal source (argument, default 1); type 5 a person
    // (argument: ID, default as for identify).
    bool event(int type, const QString& argument);
    bool qrcode(const QString& text);
    // Asks the task address for a task, carries out a person task, reports the result.
    bool task();

    // For pushes that a request causes: run on the worker thread after the reply.
    void later(std::function<void()> push);
    // A new heartbeat address or interval: the next heartbeat goes out at once.
    void heartbeatChanged();

private:
    bool send(const QString& kind, const QString& url, const Value& body);
    std::optional<QString> exchange(const QString& kind, const QString& url, const Value& body);
    Value base(qint64 nowMs) const;
    void run();

    Device& m_device;
    Log& m_log;
    const Settings m_settings;

    std::mutex m_mutex; // guards the members below
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::optional<std::chrono::steady_clock::time_point> m_nextHeartbeat;
    bool m_stopping = false;
    std::optional<platformTool::ThreadHandle> m_thread;
};

} // namespace simulator
