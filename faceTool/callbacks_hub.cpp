/*
 * Runs the two local HTTP servers and carries data between their connection threads and the
 * window. Requests are forwarded to the form's handlers, which read a locked copy of the window's
 * fields and pass recognitions to show(). That merges them under a second mutex and posts a single
 * applyPending() to the window's thread, where the widgets are set.
 */
#include "faceTool/callbacks_hub.h"

#include <QHostAddress>
#include <QLabel>
#include <QMutexLocker>
#include <QNetworkInterface>

#include <utility>

#include "faceTool/TForm1.h"
#include "faceTool/imagebox.h"

namespace faceTool {

CallbackHub::CallbackHub(TForm1* form)
    : m_form(form),
      m_allCallBack([form](const httpTool::ServerRequest& request, httpTool::ServerReply& reply) {
          form->allCallBackCommandGet(request, reply);
      }),
      m_heartWebServer([form](const httpTool::ServerRequest& request, httpTool::ServerReply& reply) {
          form->heartWebServerCommandGet(request, reply);
      })
{
}

CallbackHub::~CallbackHub()
{
    stopAll();
}

void CallbackHub::stopAll()
{
    m_allCallBack.stop();
    m_heartWebServer.stop();
}

CallbackSnapshot CallbackHub::snapshot() const
{
    QMutexLocker lock(&m_snapshotMutex);
    return m_snapshot;
}

void CallbackHub::setSnapshot(CallbackSnapshot snapshot)
{
    QMutexLocker lock(&m_snapshotMutex);
    m_snapshot = std::move(snapshot);
}

void CallbackHub::show(const RecognitionView& view, quint64 record)
{
    {
        QMutexLocker lock(&m_viewMutex);
        const auto take = [&](auto& pending, const auto& part, quint64& setBy) {
            // Equality lets one record set a part again. If record 8 has set the labels, those of
            // record 7 arriving late are dropped, while its photo is still taken if no newer
            // record brought one.
            if (part && record >= setBy) {
                pending = part;
                setBy = record;
            }
        };
        take(m_pending.photo, view.photo, m_setBy[0]);
        take(m_pending.id, view.id, m_setBy[1]);
        take(m_pending.name, view.name, m_setBy[2]);
        take(m_pending.time, view.time, m_setBy[3]);
        if (m_viewPosted)
            return;
        m_viewPosted = true;
    }
    // Posted to the window, not to the hub: a window being destroyed drops the update.
    QMetaObject::invokeMethod(m_form, [this] { applyPending(); }, Qt::QueuedConnection);
}

void CallbackHub::applyPending()
{
    RecognitionView view;
    {
        QMutexLocker lock(&m_viewMutex);
        // The view is taken and the flag cleared under one lock, so a show() coming just after
        // posts a new call and its parts are not lost.
        view = std::exchange(m_pending, RecognitionView{});
        m_viewPosted = false;
    }
    Controls& ui = m_form->ui;
    if (view.photo)
        ui.identifyImg->setPicture(*view.photo);
    if (view.id)
        ui.idLB->setText(*view.id);
    if (view.name)
        ui.nameLB->setText(*view.name);
    if (view.time)
        ui.timeLB->setText(*view.time);
}

QString pcLanAddress()
{
    // The static is initialised once, even with several threads calling; a network change after
    // that is not noticed.
    static const QString address = [] {
        for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
            const auto flags = nic.flags();
            if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
                continue;
            for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
                const QHostAddress ip = entry.ip();
                if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() && !ip.isLinkLocal())
                    return ip.toString();
            }
        }
        // No network yet: an address of the usual office LAN, for the operator to correct.
        return QStringLiteral("192.168.1.10");
    }();
    return address;
}

} // namespace faceTool
