#pragma once

// An exchange as a shell command line (POSIX sh) that, run with curl, sends the same request:
// method, target, every recorded header in order, body bytes. The password is never in it: where
// the request carried one, the line reads it from $DEVICE_PASS.

#include <QString>

#include "historyTool/exchange.h"

namespace historyTool {

// `server`: "http://host:port" the line sends to; empty: the recorded Host header, else the
// row's peer.
QString curlCommand(const Exchange& x, const QString& server = QString());

// A text as one single-quoted shell word.
QString shellQuoted(const QByteArray& text);

} // namespace historyTool
