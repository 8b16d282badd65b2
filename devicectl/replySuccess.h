#pragma once

// The reply's `success` read straight from its bytes, as the catalogue's reading of a reply
// reads it (commandTool::readReply), without decoding the reply or building its document: a
// reply of a hundred megabytes costs little more than itself.

#include <QByteArray>

#include <optional>

namespace devicectl {

// The top-level object's `success` when it is true or false; nullopt when it is missing or
// another value, or when the reply is no JSON object (dataTool::json::parse's leniency).
std::optional<bool> replySuccess(const QByteArray& reply);

} // namespace devicectl
