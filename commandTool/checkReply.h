#pragma once

#include <QString>

#include <optional>

#include "dataTool/json.h"

namespace commandTool {

// What keeps a terminal's reply from being used, in the order it is checked.
enum class ReplyFault {
    None,
    Empty,     // no text at all
    NotJson,   // text that does not parse
    NotObject, // JSON, but no object
    NoSuccess, // `success` missing or not true/false (checked only where asked for)
    NoRecord,  // `data` neither an object nor a string holding one (checked only where asked for)
};

struct CheckedReply {
    std::optional<dataTool::json::Value> reply;  // the object, once it passed
    std::optional<dataTool::json::Value> record; // `data` as an object, where asked for
    ReplyFault fault = ReplyFault::None;
};

struct ReplyNeeds {
    bool success = false; // a boolean `success`
    bool record = false;  // an object under `data`
};

// The one check of a reply that the persons and configuration pages share; each page says
// in its own words what a fault means to the operator.
CheckedReply checkReply(const QString& text, ReplyNeeds needs = {});

} // namespace commandTool
