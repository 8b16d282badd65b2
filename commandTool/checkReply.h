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

struct ReplyNeeds {
    bool success = false; // a boolean `success`
    bool record = false;  // an object under `data`
};

// The one check of a terminal's reply, on `text` and what dataTool::json::parse gave for it (each
// page says in its own words what a fault means to the operator); `record`, where given, gets
// `data` as an object when asked for and found.
ReplyFault replyFault(const QString& text, const std::optional<dataTool::json::Value>& parsed,
                      ReplyNeeds needs, std::optional<dataTool::json::Value>* record = nullptr);

} // namespace commandTool
