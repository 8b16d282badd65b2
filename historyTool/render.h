#pragma once

// What the history shows and writes of an exchange: the message as text (raw, or with a JSON
// body pretty-printed and a form body as name/value lines, escapes decoded), the photo it
// carries, and the exports (CSV, JSON Lines, photo files). Passwords stay masked unless asked.

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <vector>

#include "historyTool/exchange.h"

namespace historyTool {

enum class Form { Raw, Readable };

// Past this a body is shown cut, with a note of the rest: a 10 MiB body must not freeze the view.
inline constexpr qsizetype kShownBodyLimit = 256 * 1024;
// Text members and form values longer than this are shortened in the readable form.
inline constexpr qsizetype kShownValueLimit = 2048;

struct Message {
    QByteArray head;
    QByteArray body;
    bool bodyGone = false; // the body's file was removed under the session folder's cap
};
Message requestOf(const Exchange& x, bool revealed);
Message replyOf(const Exchange& x, bool revealed = false);

QString messageText(const Message& message, Form form);

// The JPEG an exchange carries (recognition, registration photo, face upload, logo); empty
// when none.
QByteArray photoOf(const Exchange& x);

// The rows as CSV (UTF-8 with BOM: the table's columns, then the request and the reply as
// text; cells by dataTool/csv.h) and as JSON Lines (one object per row), passwords masked
// (dataTool::maskForDisk: also those the tool came to hold after the row was taken).
bool writeCsv(QIODevice& out, const std::vector<ExchangePtr>& rows);
bool writeJsonLines(QIODevice& out, const std::vector<ExchangePtr>& rows);
// The photos of the rows as JPEG files in `folder`, named by time, kind and person ID (safe
// characters only); how many were written.
int writePhotos(const QString& folder, const std::vector<ExchangePtr>& rows);
// A person ID as a file name may hold it.
QString safeFileName(const QString& text);

} // namespace historyTool
