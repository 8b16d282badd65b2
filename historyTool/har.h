#pragma once

// The rows as an HTTP archive (HAR 1.2, one JSON document): each exchange an entry with its
// request, response and timings, passwords masked as in the CSV; a body that is not text is
// given in Base64.

#include <QByteArray>
#include <QIODevice>

#include <vector>

#include "historyTool/exchange.h"

namespace historyTool {

QByteArray harDocument(const std::vector<ExchangePtr>& rows);
bool writeHar(QIODevice& out, const std::vector<ExchangePtr>& rows);

} // namespace historyTool
