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

// The sheet and the photo folder as the bulk dialog reads them: either may be empty (a folder
// alone gives a row per photo, named after the person's ID); photos the sheet names are looked up
// in the folder, or beside the sheet without one. Throws enrollTool::SheetError when neither can
// be read.
struct ImportInput {
    std::shared_ptr<const enrollTool::CheckedSheet> sheet;
    QString input; // for ImportOptions::input
};
ImportInput readImport(const QString& sheet, const QString& photoFolder);

// The input the results files of one terminal are named after: the sheet's (or folder's) name
// with the terminal's serial (its address where the serial is unknown), beside the input.
QString resultsInput(const QString& input, const QString& serial);

// Rows with faults are written as skipped; the row's reply names the counts. A terminal's result
// is 成功 only when every row succeeded, else 部分完成 n/m (the rows and why in its results file),
// or a failure. A terminal that stops answering ends its run there (its remaining rows 未执行).
Action batchImport(std::shared_ptr<const enrollTool::CheckedSheet> sheet, ImportOptions options);

} // namespace fleetTool
