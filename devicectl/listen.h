#pragma once

// `devicectl listen`: the two receivers, headless, until Ctrl+C; one JSON line per request
// answered.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include "callbackTool/receiverSettings.h"

namespace devicectl {

int listen(const QStringList& arguments);

// A --replies file (YAML): heartBeatMemo, interfaceAddressMemo, processingResultsAddressMemo
// (texts; their lines go on the wire separated by CR LF, a last line end dropped),
// startHeartBeat and goOn (true/false); what it leaves out keeps the window's first-start value.
// nullopt, with the reason (and its line) in `error`, for anything else.
std::optional<callbackTool::ReceiverSettings> readReplies(const QByteArray& yaml, QString* error);

} // namespace devicectl
