#pragma once

// Name=value pairs as the terminal sends them in a URL query or a form body.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <string_view>

namespace httpTool {

// The value of one hexadecimal digit, either case; -1 for any other character.
int hexValue(char c);

// Splits "a=b&c=d" into its pairs, in order. In each entry "+" reads as a space, "%XX"
// as the one character U+00XX (escapes are never joined into UTF-8 sequences, so
// "%E5" is "å"), "%uXXXX" as that UTF-16 unit; an escape that is not well formed stays
// as written, and all other bytes are read as UTF-8. The entry is decoded first and
// then split at its first "=", so an escaped "=" separates too; an entry without "="
// is a name with an empty value. Empty entries are skipped.
QList<QPair<QString, QString>> decodeParams(const QByteArray& text);

// A request path: "%XX" escapes become bytes and the whole is read as UTF-8; a malformed
// escape stays as written.
QString decodePath(std::string_view raw);

} // namespace httpTool
