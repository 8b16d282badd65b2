/*
 * Turns a terminal's reply text into a typed Reply. The text is parsed once; replyFault judges it,
 * the common members are copied from whatever object came, and the Reading then picks the one
 * further member to fill. A member whose data is missing or of the wrong shape stays absent, so a
 * caller can tell that from an empty list.
 */
#include "commandTool/reply.h"

namespace commandTool {

namespace {

namespace json = dataTool::json;

// The window's order of the callback addresses.
const char* const kAddressMembers[] = {"heartBeatCallback", "identifyCallback", "imgRegCallback",
                                       "eventCallback", "QRCodeCallback"};

std::optional<QList<Person>> persons(const json::Value& data)
{
    if (!data.is_array())
        return std::nullopt;
    QList<Person> out;
    for (const json::Value& person : data)
        out.append({json::readText(person, "id"), json::readText(person, "name"),
                    json::readText(person, "idcardNum"), person});
    return out;
}

std::optional<QList<RecognitionRecord>> records(const json::Value& reply)
{
    // `data` may be an object or a string holding one. An empty `records` array gives an empty
    // list, a missing or non-array one gives nullopt.
    const std::optional<json::Value> data = json::nestedObject(reply, "data");
    if (!data)
        return std::nullopt;
    const auto found = data->find("records");
    if (found == data->end() || !found->is_array())
        return std::nullopt;
    QList<RecognitionRecord> out;
    for (const json::Value& r : *found)
        out.append({json::readText(r, "personId"), json::readText(r, "time"), json::readInt(r, "model"),
                    json::readInt(r, "type"), json::readInt(r, "state"), json::readText(r, "path"), r});
    return out;
}

void readAddresses(Reply& reply, const std::optional<json::Value>& object)
{
    // `data` may hold the address object or a string with its JSON text.
    const QString data = object ? json::readText(*object, "data") : QString();
    // Text that does not parse becomes a null value, which leaves it to requireText in the loop to
    // report the first member.
    const json::Value addresses = json::parse(data).value_or(json::Value());
    for (const char* member : kAddressMembers) {
        try {
            reply.addresses.append({QString::fromLatin1(member), json::requireText(addresses, member)});
        } catch (const json::Error& e) {
            // Addresses read so far stay: if identifyCallback fails, the list holds
            // heartBeatCallback alone.
            reply.addressFault = QString::fromUtf8(e.what());
            return;
        }
    }
}

} // namespace

qint64 Reply::recordInt(std::string_view key) const
{
    return record ? json::readInt(*record, key) : 0;
}

QString Reply::recordText(std::string_view key) const
{
    return record ? json::readText(*record, key) : QString();
}

Reply readReply(const QString& text, Reading reading, ReplyNeeds needs)
{
    Reply reply;
    reply.text = text;
    // Parsed once: the checks and the common members, read from whatever object came, even one a
    // command cannot use.
    const std::optional<json::Value> object = json::parse(text);
    std::optional<json::Value> record;
    // replyFault may hand back the record it read on the way; the Record branch then uses it
    // instead of reading `data` again.
    reply.fault = replyFault(text, object, needs, &record);
    if (object && object->is_object()) {
        const auto success = object->find("success");
        // A `success` of 1 or "true" is no boolean and leaves the member absent.
        if (success != object->end() && success->is_boolean())
            reply.success = success->get<bool>();
        if (object->contains("msg"))
            reply.msg = json::readText(*object, "msg");
        if (const auto data = object->find("data"); data != object->end())
            reply.data = *data;
    }
    // Serial and Addresses are read despite a fault, so their branches must cope with a missing
    // object. Record and Records dereference `object` unchecked and rely on this return.
    if (reply.fault != ReplyFault::None && reading != Reading::Serial && reading != Reading::Addresses)
        return reply;
    switch (reading) {
    case Reading::Plain:
        break;
    case Reading::Serial:
        if (reply.data)
            reply.serial = json::readText(*object, "data");
        break;
    case Reading::Record:
        reply.record = record ? std::move(record) : json::nestedObject(*object, "data");
        break;
    case Reading::Persons:
        if (reply.data)
            reply.persons = persons(*reply.data);
        break;
    case Reading::Records:
        reply.records = records(*object);
        break;
    case Reading::Addresses:
        readAddresses(reply, object);
        break;
    }
    return reply;
}

} // namespace commandTool
