#pragma once

// One exchange as it crossed the wire, for the history: the request's bytes as sent (the client)
// or as received (the servers), the reply's bytes as received or as written, and what the side
// that handled it knows about it (tags). Taken only when an observer asks for it; without one
// nothing is copied.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

namespace httpTool {

struct ExchangeTrace {
    bool incoming = false;               // received by one of the servers; else a request the tool sent
    qint64 startedAt = 0;                // milliseconds since 1970
    qint64 durationUs = 0;               // from the start until the reply was whole (or the failure)
    QString peer;                        // the terminal's address (sent) or the sender's address (received)
    quint16 port = 0;                    // the terminal's port (sent) or the server's own port (received)
    QByteArray request;                  // head and body, exactly as on the wire (a chunked body as decoded)
    bool unsent = false;                 // no connection: `request` is what was to be sent
    QByteArray reply;                    // status line, headers and body, exactly as on the wire
    int status = 0;                      // the final reply's status; 0 when none came
    QString failure;                     // why the exchange failed (sent requests)
    QList<QPair<QString, QString>> tags; // what the handler knows: kind, serial, person...

    // The last value given to a tag (a handler may correct itself); "" when none.
    QString tag(const QString& name) const
    {
        for (auto it = tags.crbegin(); it != tags.crend(); ++it)
            if (it->first == name)
                return it->second;
        return QString();
    }
};

// Called once per exchange on the thread that ran it; must not wait for the window.
using TraceObserver = std::function<void(ExchangeTrace&&)>;

} // namespace httpTool
