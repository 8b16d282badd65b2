#pragma once

// The window's fields that the two servers' handlers read, copied by the window on every
// change, so that a connection thread never touches a widget.

#include <QString>

#include <mutex>

namespace callbackTool {

struct ReceiverSettings {
    QString ip;      // the terminal the window works with (the recognition's person lookup)
    QString oldPass; // its password
    // The reply memos with their lines separated by CR LF, as they go on the wire.
    QString heartBeatMemo;
    QString interfaceAddressMemo;
    QString processingResultsAddressMemo;
    bool startHeartBeat = false;
    bool goOn = false;
};

class SettingsSnapshot {
public:
    ReceiverSettings get() const // any thread
    {
        std::lock_guard lock(m_mutex);
        return m_settings;
    }
    void set(ReceiverSettings settings) // the window, on every change
    {
        std::lock_guard lock(m_mutex);
        m_settings = std::move(settings);
    }

private:
    mutable std::mutex m_mutex;
    ReceiverSettings m_settings;
};

} // namespace callbackTool
