#pragma once

// How the two record pages ("设备配置" and "识别模式") turn a terminal's record into what their
// controls hold and back, apart from any widget: one rule for the pages and for whatever else
// reads or writes these records as the pages do (copying a configuration to other terminals).

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "dataTool/json.h"

namespace commandTool {

enum class RecordKind { Config, Mode };

// What a record page's controls hold, each under its control's name (the record member it
// stands for): a list by its item index (-1: none), a text box by its text.
struct PageValues {
    QMap<QString, int> items;
    QMap<QString, QString> texts;
    bool operator==(const PageValues&) const = default;
};

// How one member goes between the record and its control.
enum class MemberRule {
    List,        // the item index, both ways
    CustomList,  // "自定义" goes out as 100; what comes back maps through the list's own codes
    WiegandList, // the success-side Wiegand list: its own codes out, the index back
    Text,        // the text as it stands
    Number,      // a whole number out (the box's text converted), its text back
    EncodedText, // percent-encoded UTF-8 out, the text back
};

struct RecordMember {
    const char* key;
    MemberRule rule;
    int customItem = -1; // CustomList: the item "自定义"
};

// Every member the page has a control for, in the order the page converts them.
const QList<RecordMember>& recordMembers(RecordKind kind);
// The members the page writes but never reads back.
QStringList writtenOnly(RecordKind kind);

// The controls as the page shows them at first start.
PageValues pageDefaults(RecordKind kind);

// What a read of `record` sets on the page: only the controls it sets (a custom list given a
// code it does not know is left as it was, so it is absent here).
PageValues readRecord(RecordKind kind, const dataTool::json::Value& record);
// `page` with what a read set put over it.
PageValues applied(PageValues page, const PageValues& read);

// The record the page sends for its controls. Throws as dataTool::requireWholeNumber for the
// first number box, in the page's order, that holds no whole number.
dataTool::json::Value writeRecord(RecordKind kind, const PageValues& page);

// The record the page would write after reading `record` on a page that shows `page`.
dataTool::json::Value rewritten(RecordKind kind, const dataTool::json::Value& record, const PageValues& page);

} // namespace commandTool
