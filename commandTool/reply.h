#pragma once

// A terminal's reply as the commands read it: `success`, `msg` and `data` for every command, and
// the members a command's caller uses, typed.

#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <string_view>

#include "commandTool/checkReply.h"
#include "dataTool/json.h"

namespace commandTool {

// What a command reads from its reply beyond `success`, `msg` and `data`.
enum class Reading {
    Plain,
    Serial,    // `data` as text: the terminal's serial number
    Record,    // `data` as an object (or a string holding one): a configuration record
    Persons,   // `data` as an array of persons
    Records,   // `data.records` as an array of recognition records
    Addresses, // `data` (or the JSON text it holds) as the callback addresses
};

struct Person {
    QString id;
    QString name; // as the terminal keeps it: percent-encoded when it was sent so
    QString idcardNum;
    dataTool::json::Value whole;
};

struct RecognitionRecord {
    QString personId;
    QString time; // milliseconds since 1970, as sent
    qint64 model = 0;
    qint64 type = 0;
    qint64 state = 0;
    QString path;                     // the photo taken on the spot
    dataTool::json::Value whole = {}; // the record as it came, every member
};

struct Reply {
    QString text;                              // the reply as received
    ReplyFault fault = ReplyFault::None;       // what keeps it from being used, if anything
    std::optional<bool> success;               // absent when missing or not true/false
    std::optional<QString> msg;                // absent when missing
    std::optional<dataTool::json::Value> data; // absent when missing

    std::optional<QString> serial;                   // Reading::Serial
    std::optional<dataTool::json::Value> record;     // Reading::Record
    std::optional<QList<Person>> persons;            // Reading::Persons
    std::optional<QList<RecognitionRecord>> records; // Reading::Records
    // Reading::Addresses: member and address in the window's order, up to the first missing one,
    // which addressFault then names.
    QList<QPair<QString, QString>> addresses;
    QString addressFault;

    // A member of `record`, read leniently: missing reads as 0 / "".
    qint64 recordInt(std::string_view key) const;
    QString recordText(std::string_view key) const;
};

Reply readReply(const QString& text, Reading reading, ReplyNeeds needs = {});

} // namespace commandTool
