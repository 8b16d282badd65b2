#pragma once

// Two bodies read as JSON and compared member by member: what the second adds, drops and
// changes, each named by its path ("data.persons[2].name"). Members the operator ignores (by
// default those that only tell the time) never count, so two reads of the configuration around
// a change differ only in the keys the change touched.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

#include "historyTool/exchange.h"

namespace historyTool {

struct JsonChange {
    enum class Kind { Added, Removed, Changed };
    Kind kind = Kind::Changed;
    QString path;   // "" for the whole value; members ".name" joined, "[i]" for array items,
                    // ["na.me"] for a name that is not letters, digits and "_"
    QString before; // compact JSON text; "" when added
    QString after;  // compact JSON text; "" when removed
};

struct JsonDiff {
    bool leftIsJson = false;
    bool rightIsJson = false;
    std::vector<JsonChange> changes; // in path order; empty unless both are JSON
    bool bothJson() const { return leftIsJson && rightIsJson; }
};

// The members ignored unless the operator says otherwise, names matched without regard to case:
// time, timestamp, ts, date, datetime, createTime, updateTime, serverTime, deviceTime, now.
QStringList defaultJsonIgnore();

// An entry of `ignore` holding "." or "[" is a path: that member and all below it are left out
// ("data.persons[2].name"; "[*]" stands for any index). Any other entry is a member name, left
// out wherever it stands. A text member holding an object's or array's JSON text (a reply's
// "data" sent as a string) is compared as that object or array, under the member's path.
JsonDiff compareJson(const QByteArray& left, const QByteArray& right,
                     const QStringList& ignore = defaultJsonIgnore());

// The body that tells what a row is about compared: a command's reply (a read of the
// configuration), a push's request; masked as the rows keep them, so no password is shown (nor
// is a changed one listed: both read as the mask).
JsonDiff compareRows(const Exchange& left, const Exchange& right,
                     const QStringList& ignore = defaultJsonIgnore());
QByteArray comparedBody(const Exchange& x);

QString jsonChangeKindName(JsonChange::Kind kind); // "新增", "删除", "修改"

} // namespace historyTool
