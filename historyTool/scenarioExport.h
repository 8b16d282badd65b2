#pragma once

// The command rows among `rows` (those the tool sent) as a devicectl scenario of `request`
// steps that send the same method, target and body; the password the requests carried is the
// variable ${PASS}, the terminal's address ${IP} (the rows' own, as its default).

#include <QByteArray>

#include <vector>

#include "historyTool/exchange.h"

namespace historyTool {

QByteArray scenarioYaml(const std::vector<ExchangePtr>& rows);

} // namespace historyTool
