#include "commandTool/checkReply.h"

namespace commandTool {

CheckedReply checkReply(const QString& text, ReplyNeeds needs)
{
    namespace json = dataTool::json;
    if (text.isEmpty())
        return {std::nullopt, std::nullopt, ReplyFault::Empty};
    std::optional<json::Value> reply = json::parse(text);
    if (!reply)
        return {std::nullopt, std::nullopt, ReplyFault::NotJson};
    if (!reply->is_object())
        return {std::nullopt, std::nullopt, ReplyFault::NotObject};
    if (needs.success) {
        const auto success = reply->find("success");
        if (success == reply->end() || !success->is_boolean())
            return {std::nullopt, std::nullopt, ReplyFault::NoSuccess};
    }
    std::optional<json::Value> record;
    if (needs.record) {
        record = json::nestedObject(*reply, "data");
        if (!record)
            return {std::nullopt, std::nullopt, ReplyFault::NoRecord};
    }
    return {std::move(reply), std::move(record), ReplyFault::None};
}

} // namespace commandTool
