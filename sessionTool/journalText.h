#pragma once

// The journal as a text a person reads: every entry of the run on a line of its own, after its
// local date and time to the millisecond; the further lines of a multi-line entry indented
// under its first; passwords masked (dataTool/secrets.h).

#include <QString>
#include <QStringList>

namespace sessionTool {

// Writes the entries of the journal parts `parts` (oldest first) to the file `path`, replacing
// it. False, with the reason in `error`, when a part cannot be read or the file written.
// Lines of a part that are not a journal record (a part cut short by a crash) are skipped.
bool writeJournalText(const QStringList& parts, const QString& path, QString* error);

} // namespace sessionTool
