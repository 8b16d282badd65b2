/*
 * Tests a reply from the most basic fault to the most specific, and the order matters: `parsed` is
 * dereferenced only once it holds a value, and its members are looked up only once it is an
 * object.
 */
#include "commandTool/checkReply.h"

namespace commandTool {

namespace json = dataTool::json;

ReplyFault replyFault(const QString& text, const std::optional<json::Value>& parsed, ReplyNeeds needs,
                      std::optional<json::Value>* record)
{
    if (text.isEmpty())
        return ReplyFault::Empty;
    if (!parsed)
        return ReplyFault::NotJson;
    if (!parsed->is_object())
        return ReplyFault::NotObject;
    if (needs.success) {
        const auto success = parsed->find("success");
        if (success == parsed->end() || !success->is_boolean())
            return ReplyFault::NoSuccess;
    }
    if (needs.record) {
        std::optional<json::Value> data = json::nestedObject(*parsed, "data");
        if (!data)
            return ReplyFault::NoRecord;
        // Reached only without a fault, so otherwise the caller's `record` stays untouched.
        if (record)
            *record = std::move(data);
    }
    return ReplyFault::None;
}

} // namespace commandTool
