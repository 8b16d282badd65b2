#pragma once

// The command rows among `rows` (those the tool sent to a terminal) as a devicectl scenario, one
// step each: a row the catalogue's command sent is a `command` step with its inputs, any other a
// `request` step with the same method, target and body. The terminal's password is the variable
// ${DEVICE_PASS} (the scenario's terminal.pass), a new one a command sets ${DEVICE_NEW_PASS}
// (passwordVariable); the terminal's address ${IP}, the rows' own as its default. With
// `checkReplies` each step expects what its recorded reply showed: `success` as recorded where
// the reply has it, else the HTTP status; without, the steps are the bare requests.

#include <QByteArray>

#include <vector>

#include "historyTool/exchange.h"

namespace historyTool {

QByteArray scenarioYaml(const std::vector<ExchangePtr>& rows, bool checkReplies = true);

} // namespace historyTool
