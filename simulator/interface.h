#pragma once

// The terminal's HTTP interface: every command and query the tool sends, answered with
// {"success":...,"msg":...,"data":...} in the shapes the tool reads, the password checked on
// each command that carries one, and the fault modes applied on the way out.

#include <QString>

#include <condition_variable>
#include <mutex>

#include "httpTool/server.h"
#include "simulator/device.h"
#include "simulator/forms.h"
#include "simulator/log.h"
#include "simulator/options.h"
#include "simulator/pusher.h"

namespace simulator {

class Interface {
public:
    Interface(Device& device, Log& log, Pusher& pusher, const Options& options);

    // The server's handler; runs on its connection threads.
    void handle(const httpTool::ServerRequest& request, httpTool::ServerReply& reply);

    void setFaults(const Faults& faults);
    Faults faults() const;
    // Releases replies held back by a slow fault, so that the server can stop.
    void shutDown();

private:
    struct Route;

    // One command each; `f` holds the form body (POST, PUT) or query (GET) fields.
    Result getDeviceKey(const Fields& f);
    Result information(const Fields& f);
    Result sdkVersion(const Fields& f);
    Result signalInput(const Fields& f);
    Result setTime(const Fields& f);
    Result restart(const Fields& f);
    Result reset(const Fields& f);
    Result openDoor(const Fields& f);
    Result setHardware(const Fields& f);
    Result screenSaverTime(const Fields& f);
    Result setNetInfo(const Fields& f);
    Result setPassword(const Fields& f);
    Result widgetConfig(const Fields& f);
    Result changeLogo(const Fields& f);
    Result getConfig(const Fields& f);
    Result setConfig(const Fields& f);
    Result getIdentifyModel(const Fields& f);
    Result setIdentifyModel(const Fields& f);
    Result personCreate(const Fields& f);
    Result personUpdate(const Fields& f);
    Result personDelete(const Fields& f);
    Result personFind(const Fields& f);
    Result cardRegister(const Fields& f);
    Result faceUpload(const Fields& f);
    Result faceTakePicture(const Fields& f);
    Result faceDelete(const Fields& f);
    Result findRecords(const Fields& f);
    Result setHeartbeat(const Fields& f);
    Result setIdentifyCallback(const Fields& f);
    Result setImgRegCallback(const Fields& f);
    Result setEventCallback(const Fields& f);
    Result setQRCodeCallback(const Fields& f);
    Result getCallbacks(const Fields& f);
    Result setTaskAddress(const Fields& f);
    Result setTaskResultAddress(const Fields& f);

    Value recordData(const Value& record) const; // an object, or its JSON text (--data-as-string)
    QString addressNote(const QString& url) const;
    // Sets the reply, broken as the fault modes ask; returns a note on the faults for the log.
    QString send(httpTool::ServerReply& reply, int status, const QString& reason, const QString& text);

    Device& m_device;
    Log& m_log;
    Pusher& m_pusher;
    const Options m_options;

    mutable std::mutex m_faultMutex; // guards the members below
    std::condition_variable m_released;
    Faults m_faults;
    bool m_shuttingDown = false;
};

} // namespace simulator
