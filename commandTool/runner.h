#pragma once

// One command without a window: checked, built, sent on the calling thread and its reply read.
// No message box, no log: the caller shows what it needs.

#include <QList>
#include <QPair>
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

// What the history keeps of a command with its exchange (httpTool::ExchangeTrace::tags): its name
// ("command"); its inputs ("input", "name=value", a secret one's value masked) when check() takes
// them, so that a scenario step may give them again; a photo's input only named ("photo"), the
// request's body holding its bytes. `values` as withDefaults gives them.
QList<QPair<QString, QString>> historyTags(const Command& command, const Values& values);

// An unknown command name is refused with the closest names in its text.
RunResult run(const QString& command, const Values& inputs, const QString& address,
              const RunOptions& options = {});

} // namespace commandTool
