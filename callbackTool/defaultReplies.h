#pragma once

// The replies the window's memo boxes and switches hold at first start, for whatever answers
// the terminal without the window (the command-line receiver) the way a fresh window does.

#include "callbackTool/receiverSettings.h"

namespace callbackTool {

// The three memo texts as they go on the wire (lines separated by CR LF), both switches off;
// no terminal and no password.
ReceiverSettings defaultReplies();

} // namespace callbackTool
