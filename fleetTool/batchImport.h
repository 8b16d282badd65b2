#pragma once

// The bulk enrollment run against each selected terminal: the same checked sheet, the same
// requests as the bulk dialog sends, a results file per terminal named after its serial, so a
// later run resumes each terminal from its own done rows. The questions the dialog asks on the
// way (update persons already there) are answered once, before the run, for every terminal.

#include <QString>
#include <QStringList>

#include <memory>

#include "enrollTool/checks.h"
#include "fleetTool/batch.h"

namespace fleetTool {

struct ImportOptions {
    QString input;               // the sheet, or the photo folder
    QString fallbackFolder;      // for the results when the input's folder cannot be written
    QStringList earlierFolders;  // where earlier results files may also be
    bool updateExisting = false; // persons already on a terminal are updated (else 未更新)
    bool replaceFaces = false;   // 更新已有人脸
    bool easyWay = false;        // 宽松注册
};

// The input the results files of one terminal are named after: the sheet's (or folder's) name
// with the terminal's serial (its address where the serial is unknown), beside the input.
QString resultsInput(const QString& input, const QString& serial);

// Rows with faults are written as skipped; the row's reply names the counts and the results
// file. A terminal that stops answering ends its run there (its remaining rows 未执行).
Action batchImport(std::shared_ptr<const enrollTool::CheckedSheet> sheet, ImportOptions options);

} // namespace fleetTool
