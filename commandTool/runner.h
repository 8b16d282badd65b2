#pragma once

// One command without a window: checked, built, sent on the calling thread and its reply read.
// No message box, no log: the caller shows what it needs.

#include <QString>

#include <optional>

#include "commandTool/catalogue.h"
#include "httpTool/client.h"
#include "httpTool/interrupt.h"
#include "httpTool/trace.h"

namespace commandTool {

struct RunOptions {
    httpTool::Limits limits = {};
    const httpTool::Interrupt* interrupt = nullptr;     // ends the exchange at once when raised
    const httpTool::TraceObserver* observer = nullptr;  // handed the exchange's bytes
    QString pcAddress = QStringLiteral("192.168.1.10"); // for the defaults of the callback addresses
};

struct RunResult {
    std::optional<Refusal> refused; // nothing was sent
    httpTool::Request request;
    httpTool::Outcome outcome;
    Reply reply;
};

// An unknown command name is refused with the closest names in its text.
RunResult run(const QString& command, const Values& inputs, const QString& address,
              const RunOptions& options = {});

} // namespace commandTool
