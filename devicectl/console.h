#pragma once

// What devicectl writes to its standard output and error: UTF-8, whole lines, flushed, one
// writer at a time (the receivers print from their connection threads).

#include <QByteArray>
#include <QString>

namespace devicectl {

void out(const QByteArray& utf8);
void out(const QString& text);
void err(const QString& text);
// "devicectl: " and the text, on standard error, as one line.
void complain(const QString& text);

// The exit codes.
inline constexpr int kPassed = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2; // also a transport failure, a port taken, an invalid file

} // namespace devicectl
