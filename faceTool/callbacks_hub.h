#pragma once

// What the two local servers share with the window: the servers themselves, a snapshot of
// the fields their handlers read, and the recognition view they hand back to the window.

#include <QAtomicInteger>
#include <QImage>
#include <QMutex>
#include <QString>

#include <optional>

#include "faceTool/callbackServers.h"
#include "httpTool/server.h"

namespace faceTool {

class TForm1;

// The window fields a server handler reads, copied by the window thread on every change, so
// that a connection thread never touches a widget.
struct CallbackSnapshot {
    QString ip;
    QString oldPass;
    // The memo texts with their lines separated by CR LF, as they go on the wire.
    QString heartBeatMemo;
    QString interfaceAddressMemo;
    QString processingResultsAddressMemo;
    bool startHeartBeat = false;
    bool goOn = false;
};

// The latest recognition as the window is to show it. A part left empty keeps what the window
// shows; a null photo empties the picture box.
struct RecognitionView {
    std::optional<QImage> photo;
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> time;
};

class CallbackHub final : public CallbackServers {
public:
    explicit CallbackHub(TForm1* form);
    ~CallbackHub() override;

    void stopAll() override;
    httpTool::HttpServer& allCallBack() override { return m_allCallBack; }
    httpTool::HttpServer& heartWebServer() override { return m_heartWebServer; }

    // Any thread.
    CallbackSnapshot snapshot() const;
    // Window thread, on every change of a field the snapshot holds.
    void setSnapshot(CallbackSnapshot snapshot);

    // Any thread: numbers a record as it is handled, so that among records handled at the same
    // time the latest one's photo and labels stay, whichever handler finishes last.
    quint64 nextRecord() { return m_records.fetchAndAddRelaxed(1) + 1; }
    // Any thread, never waits for the window. Updates are merged into one pending view and the
    // window is asked once to show it, so a flood of recognitions costs the window one update
    // per turn of its event loop, showing the latest. A part set by a record older than the one
    // that last set it is dropped.
    void show(const RecognitionView& view, quint64 record);

private:
    void applyPending(); // window thread

    TForm1* const m_form;
    mutable QMutex m_snapshotMutex;
    CallbackSnapshot m_snapshot;
    QAtomicInteger<quint64> m_records{0};
    QMutex m_viewMutex;
    RecognitionView m_pending;
    // The record that last set each part (photo, id, name, time), shown or pending.
    quint64 m_setBy[4] = {0, 0, 0, 0};
    bool m_viewPosted = false;
    // Last, so that they stop before the state their handlers use goes away.
    httpTool::HttpServer m_allCallBack;
    httpTool::HttpServer m_heartWebServer;
};

// The first IPv4 address of this computer that is not a loopback one, found once; the fixed
// LAN address 192.168.1.10 when there is none. The callback addresses start with it.
QString pcLanAddress();

} // namespace faceTool
