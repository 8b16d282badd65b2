#pragma once

// An exchange as a shell command line (POSIX sh) that, run with curl, sends the same request:
// method, target, every recorded header in order but Content-Length (curl counts the body it
// sends), body bytes, the body never as a word curl could read as a file name. No password is in
// it: a command to a terminal reads its password from $DEVICE_PASS and the one it sets from
// $DEVICE_NEW_PASS (passwordVariable); every other masked value stays masked, and says so.

#include <QString>

#include "historyTool/exchange.h"

namespace historyTool {

// `server`: "http://host:port" the line sends to; empty: the recorded Host header, else the
// row's peer.
QString curlCommand(const Exchange& x, const QString& server = QString());

// A text as one single-quoted shell word.
QString shellQuoted(const QByteArray& text);

} // namespace historyTool
