#pragma once

// The journal as a text a person reads: every entry of the run on a line of its own, after its
// local date and time to the millisecond; the further lines of a multi-line entry indented
// under its first; passwords masked (dataTool/secrets.h). Control characters other than TAB are
// written as visible escapes ("\x1b", "\u009b"), so that a pushed terminal sequence never acts on
// whoever reads the file.

#include <QString>
#include <QStringList>

namespace sessionTool {

// Writes the entries of the journal parts `parts` (oldest first) to the file `path`, replacing
// it whole (a new private file put in its place; a link there is replaced, not followed).
// False, with the reason in `error`, when a part cannot be read or the file written; the old
// file then stays as it was. Lines of a part that are not a journal record (a part cut short by
// a crash) are skipped. `lastEntry`, when given, gets the time (ms since 1970) of the last
// entry written, 0 when there was none.
bool writeJournalText(const QStringList& parts, const QString& path, QString* error,
                      qint64* lastEntry = nullptr);

} // namespace sessionTool
