/*
 * Imports persons and their photos from a CSV sheet or a photo folder into a terminal, and exports
 * a terminal's persons to a CSV sheet. prepare() reads and checks the input into m_checked;
 * startClick() or retryClick() picks the rows to send, and runScope() has m_enrollment look them
 * up. lookupDone() turns the answers into m_tasks, taskDone() records the outcomes and finishRun()
 * closes the run. The entries, m_skipped, m_found, m_written and the model's rows share one index,
 * and m_scope and the tasks refer to rows by it. m_phase tells the finished signal which step has
 * ended.
 */
#include "faceTool/bulkImportDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

#include "faceTool/dialogs.h"
#include "faceTool/widgets.h"
#include "httpTool/atomicFile.h"

namespace faceTool {

namespace {

using namespace enrollTool;

// Whole seconds, with the fraction cut off, and minutes that run on past 59: 125000 ms gives
// "02:05", 3725000 ms gives "62:05".
QString minutes(qint64 ms)
{
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString findingLine(const Finding& f)
{
    QString where = f.line > 0 ? QStringLiteral("第%1行").arg(f.line) : QStringLiteral("表格");
    if (!f.id.isEmpty())
        where += QStringLiteral("（%1）").arg(f.id);
    return where + QStringLiteral(": ") + f.reason;
}

using enrollTool::kFaceKept;
using enrollTool::notReached;

} // namespace

// The hooks guard and settings are called without a test, so the caller must set them;
// resultsFolder, sessionFolder and log are tested first and may stay empty.
BulkImportDialog::BulkImportDialog(Dialogs& dialogs, Hooks hooks, QWidget* parent)
    : QDialog(parent), m_dialogs(dialogs), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("bulkImportDialog"));
    setWindowTitle(QStringLiteral("批量导入"));
    build();
    connect(&m_enrollment, &Enrollment::lookedUp, this, &BulkImportDialog::lookedUp);
    connect(&m_enrollment, &Enrollment::taskDone, this, &BulkImportDialog::taskDone);
    connect(&m_enrollment, &Enrollment::listed, this, &BulkImportDialog::listed);
    connect(&m_enrollment, &Enrollment::stalled, this, &BulkImportDialog::stalled);
    // One signal ends both the lookups and the enrolling, so m_phase must be set before either is
    // started. An export reports its end through listed(), hence nothing to do for it here.
    connect(&m_enrollment, &Enrollment::finished, this, [this](bool stopped) {
        switch (m_phase) {
        case Phase::LookingUp:
            lookupDone(stopped);
            break;
        case Phase::Enrolling:
            finishRun(stopped);
            break;
        case Phase::Exporting:
        case Phase::Idle:
            break;
        }
    });
}

BulkImportDialog::~BulkImportDialog() = default;

void BulkImportDialog::build()
{
    resize(820, 560);
    auto* layout = new QVBoxLayout(this);
    auto* inputs = new QGridLayout;
    sheetPath = makeEdit(QStringLiteral("bulkSheetPath"));
    sheetPath->setPlaceholderText(QStringLiteral("CSV表格：人员ID,姓名,IC卡,身份证,刷脸权限…,照片"));
    sheetBrowse = makeButton(QStringLiteral("bulkSheetBrowse"), QStringLiteral("选择表格..."));
    photoFolder = makeEdit(QStringLiteral("bulkPhotoFolder"));
    photoFolder->setPlaceholderText(QStringLiteral("照片文件夹：照片以人员ID（或表格的照片列）命名"));
    folderBrowse = makeButton(QStringLiteral("bulkFolderBrowse"), QStringLiteral("选择文件夹..."));
    encoding = new QComboBox;
    encoding->setObjectName(QStringLiteral("bulkEncoding"));
    // The order matters: prepare() goes by the index, 1 for UTF-8 and 2 for GBK, and takes
    // anything else as automatic.
    encoding->addItems({QStringLiteral("自动识别"), QStringLiteral("UTF-8"), QStringLiteral("GBK")});
    inputs->addWidget(new QLabel(QStringLiteral("表格")), 0, 0);
    inputs->addWidget(sheetPath, 0, 1);
    inputs->addWidget(sheetBrowse, 0, 2);
    inputs->addWidget(new QLabel(QStringLiteral("照片")), 1, 0);
    inputs->addWidget(photoFolder, 1, 1);
    inputs->addWidget(folderBrowse, 1, 2);
    replaceFaces = makeCheck(QStringLiteral("bulkReplaceFaces"), QStringLiteral("更新已有人脸"), false);
    replaceFaces->setToolTip(QStringLiteral("设备上已有的人员也上传照片。每次上传都会为此人再注册一张人脸，"
                                            "不勾选时只为新建的人员注册人脸。"));
    skipBad = makeCheck(QStringLiteral("bulkSkipBad"), QStringLiteral("只导入无误的行"), false);
    skipBad->setToolTip(
        QStringLiteral("有问题的行不导入，在结果中记为“已跳过”并写明问题；其余的行照常导入。"));
    auto* options = new QHBoxLayout;
    options->addWidget(encoding);
    options->addSpacing(16);
    options->addWidget(replaceFaces);
    options->addWidget(skipBad);
    options->addStretch(1);
    inputs->addWidget(new QLabel(QStringLiteral("编码")), 2, 0);
    inputs->addLayout(options, 2, 1);
    inputs->setColumnStretch(1, 1);
    layout->addLayout(inputs);

    auto* buttons = new QHBoxLayout;
    check = makeButton(QStringLiteral("bulkCheck"), QStringLiteral("检查"));
    start = makeButton(QStringLiteral("bulkImportStart"), QStringLiteral("开始导入"));
    pause = makeButton(QStringLiteral("bulkPause"), QStringLiteral("暂停"));
    cancel = makeButton(QStringLiteral("bulkCancel"), QStringLiteral("取消"));
    retry = makeButton(QStringLiteral("bulkRetry"), QStringLiteral("重试失败项"));
    for (QPushButton* b : {check, start, pause, cancel, retry})
        buttons->addWidget(b);
    buttons->addStretch(1);
    exportIds = makeEdit(QStringLiteral("bulkExportIds"));
    exportIds->setPlaceholderText(QStringLiteral("要导出的人员ID，逗号分隔；空：全部"));
    exportButton = makeButton(QStringLiteral("bulkExport"), QStringLiteral("导出人员"));
    buttons->addWidget(exportIds, 1);
    buttons->addWidget(exportButton);
    layout->addLayout(buttons);

    progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("bulkProgress"));
    // Qt shows a range of 0 to 0 as a busy bar, so the empty bar gets 0 to 1.
    progress->setRange(0, 1);
    progress->setValue(0);
    status = makeLabel(QString(), QStringLiteral("bulkStatus"));
    status->setWordWrap(true);
    layout->addWidget(progress);
    layout->addWidget(status);

    findings = new QPlainTextEdit;
    findings->setObjectName(QStringLiteral("bulkFindings"));
    findings->setReadOnly(true);
    findings->setMaximumHeight(110);
    layout->addWidget(findings);

    results = new QTableView;
    results->setObjectName(QStringLiteral("bulkResults"));
    results->setModel(&m_model);
    results->setSelectionBehavior(QAbstractItemView::SelectRows);
    results->verticalHeader()->hide();
    results->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(results, 1);

    connect(sheetBrowse, &QPushButton::clicked, this, [this] {
        const QString file = m_dialogs.openFile(QStringLiteral("CSV文件(*.csv)"));
        if (!file.isEmpty())
            sheetPath->setText(file);
    });
    connect(folderBrowse, &QPushButton::clicked, this, [this] {
        const QString folder = m_dialogs.openFolder(QStringLiteral("照片文件夹"));
        if (!folder.isEmpty())
            photoFolder->setText(folder);
    });
    connect(check, &QPushButton::clicked, this, &BulkImportDialog::checkClick);
    connect(start, &QPushButton::clicked, this, &BulkImportDialog::startClick);
    connect(pause, &QPushButton::clicked, this, &BulkImportDialog::pauseClick);
    connect(cancel, &QPushButton::clicked, this, &BulkImportDialog::cancelClick);
    connect(retry, &QPushButton::clicked, this, &BulkImportDialog::retryClick);
    connect(exportButton, &QPushButton::clicked, this, &BulkImportDialog::exportClick);
    setBusy(false);
}

QString BulkImportDialog::resultsPath() const
{
    return m_resultsPath;
}

// Locks the inputs during a run, because m_scope and m_tasks hold indexes into m_checked.entries,
// which another prepare() would replace. Back at idle the pause texts are reset as well, since
// cancelClick() leaves the button at 继续.
void BulkImportDialog::setBusy(bool busy)
{
    for (QWidget* w :
         std::initializer_list<QWidget*>{sheetPath, sheetBrowse, photoFolder, folderBrowse, encoding,
                                         replaceFaces, skipBad, check, start, retry, exportIds, exportButton})
        w->setEnabled(!busy);
    pause->setEnabled(busy);
    cancel->setEnabled(busy);
    if (!busy) {
        pause->setText(QStringLiteral("暂停"));
        progress->setFormat(QStringLiteral("%p%"));
    }
}

void BulkImportDialog::showFindings(const std::vector<Finding>& list, const QString& heading)
{
    QStringList lines{heading};
    for (const Finding& f : list)
        lines << findingLine(f);
    findings->setPlainText(lines.join(QLatin1Char('\n')));
}

// Reads and checks the input anew, sending nothing. True means that m_checked may go on to a run,
// with m_skipped[i] holding the reason row i is left out, or empty when it is to be imported. On
// false the operator has been shown why, and the model is already empty.
bool BulkImportDialog::prepare()
{
    m_input.clear();
    m_skipped.clear();
    // Whatever this reading finds, the last sheet's status and results no longer stand (nor may
    // 重试失败项 run that sheet's rows against this one's).
    m_model.setRows({});
    status->clear();
    progress->setRange(0, 1);
    progress->setValue(0);
    const QString sheet = sheetPath->text().trimmed();
    const QString folder = photoFolder->text().trimmed();
    if (sheet.isEmpty() && folder.isEmpty()) {
        m_dialogs.info(QStringLiteral("请选择表格或照片文件夹"));
        return false;
    }
    const Encoding chosen = encoding->currentIndex() == 1   ? Encoding::Utf8
                            : encoding->currentIndex() == 2 ? Encoding::Gbk
                                                            : Encoding::Auto;
    try {
        // A folder alone will do: the rows are then made from it. With both given, the sheet
        // supplies the rows and the folder goes to checkSheet().
        const Sheet read = sheet.isEmpty() ? sheetFromFolder(folder) : readSheet(sheet, chosen);
        m_checked = checkSheet(read, folder);
        // Set before offerScaling(), which derives its folder from it. The results file and the
        // search for earlier results go by the same path.
        m_input = sheet.isEmpty() ? QDir(folder).absolutePath() : QFileInfo(sheet).absoluteFilePath();
        const QString source =
            sheet.isEmpty() ? folder : QStringLiteral("%1（%2）").arg(sheet, read.encodingName);
        if (m_checked.blocked()) {
            // A fault of the sheet as a whole cannot be skipped row by row, so it turns skipping
            // off even when the box is ticked.
            const bool skipping = skipBad->isChecked() && !m_checked.sheetError();
            showFindings(m_checked.findings,
                         skipping ? QStringLiteral("%1: 发现问题，有问题的行将跳过：").arg(source)
                                  : QStringLiteral("%1: 发现问题，未发送任何请求：").arg(source));
            // Photos too large are the one finding the dialog can mend: those of rows without
            // errors, when it is the only finding or the rows with errors are skipped.
            QSet<int> errorLines;
            for (const Finding& f : m_checked.findings)
                if (f.severity == Finding::Severity::Error)
                    errorLines.insert(f.line);
            // Without skipping, one error stops the whole sheet, before scaling is offered for
            // photos that would not be sent anyway.
            if (!errorLines.isEmpty() && !skipping)
                return false;
            QStringList photos;
            for (const Entry& e : m_checked.entries) {
                const auto size =
                    e.photo.isEmpty() || !QFileInfo::exists(e.photo) ? std::nullopt : jpegSize(e.photo);
                // The limit itself counts as too large: 1079×1079 passes, 1080×600 is collected. A
                // photo shared by several rows is listed once and so scaled once.
                if (size && (size->width() >= 1080 || size->height() >= 1080) &&
                    !errorLines.contains(e.line) && !photos.contains(e.photo))
                    photos << e.photo;
            }
            // Without skipping, a refusal or a failed scaling stops the sheet. With skipping the
            // reading goes on, and rowFaults() below decides about those rows.
            if (!photos.isEmpty() && !offerScaling(photos) && !skipping)
                return false;
        }
        m_skipped.assign(m_checked.entries.size(), QString());
        int skipped = 0;
        for (std::size_t i = 0; i < m_checked.entries.size(); ++i) {
            // Asked only now because offerScaling() may have changed both the entries and the
            // findings of m_checked.
            m_skipped[i] = m_checked.rowFaults(m_checked.entries[i]);
            skipped += !m_skipped[i].isEmpty();
        }
        if (skipped > 0) {
            showFindings(m_checked.findings, QStringLiteral("%1: %2行，其中%3行有问题，将跳过：")
                                                 .arg(source)
                                                 .arg(m_checked.entries.size())
                                                 .arg(skipped));
        } else {
            showFindings(m_checked.findings,
                         QStringLiteral("%1: %2行，检查通过").arg(source).arg(m_checked.entries.size()));
        }
    } catch (const SheetError& e) {
        findings->setPlainText(e.message() + QStringLiteral("\n未发送任何请求。"));
        m_dialogs.info(e.message());
        return false;
    }
    return true;
}

// True only when each listed photo has a scaled copy and m_checked names the copies. On false,
// whether the operator declined or a photo failed, m_checked is as it was, since nothing in it is
// touched until the last copy is made.
bool BulkImportDialog::offerScaling(const QStringList& photos)
{
    const QString folder = QFileInfo(m_input).absolutePath() + QLatin1Char('/') +
                           QFileInfo(m_input).completeBaseName() + QStringLiteral(".scaled");
    if (!m_dialogs.choose(QStringLiteral("%1张照片不小于1080px。缩小到1080px以下，另存到 %2 （原图不变）？")
                              .arg(photos.size())
                              .arg(folder),
                          photos.join(QLatin1Char('\n')), QStringLiteral("缩小"), QStringLiteral("不缩小")))
        return false;
    // The sheet then names the scaled copies: its photo cells are rewritten in memory only.
    QHash<QString, QString> scaled;
    try {
        for (const QString& photo : photos)
            scaled.insert(photo, scalePhoto(photo, folder));
    } catch (const std::exception& e) {
        m_dialogs.info(QString::fromUtf8(e.what()));
        return false;
    }
    // The entries keep their rows; only the photos change.
    QSet<int> scaledLines;
    // Findings know lines, not photos, so the scaled photos are first turned into lines. This must
    // come before the paths are rewritten below, as the match is on the old path.
    for (const Entry& e : m_checked.entries)
        if (scaled.contains(e.photo))
            scaledLines.insert(e.line);
    std::vector<Finding> kept;
    // Only the oversize findings of scaled lines are dropped; whatever else was found on those
    // lines stays.
    for (const Finding& f : m_checked.findings)
        if (f.severity != Finding::Severity::Oversize || !scaledLines.contains(f.line))
            kept.push_back(f);
    for (Entry& e : m_checked.entries) {
        if (scaled.contains(e.photo)) {
            kept.push_back({e.line, e.id, QStringLiteral("照片已缩小: %1").arg(scaled.value(e.photo)),
                            Finding::Severity::Warning});
            // Only the path changes. The entry's fingerprint stays as checkSheet() left it, and
            // startClick() compares that one with earlier runs.
            e.photo = scaled.value(e.photo);
        }
    }
    m_checked.findings = kept;
    return true;
}

// The same reading that a start makes, but without guard() and without a run after it.
// startClick() reads again, so edits made to the sheet after a check are still picked up.
void BulkImportDialog::checkClick()
{
    if (running())
        return;
    if (!prepare())
        return;
    const auto skipped =
        std::count_if(m_skipped.begin(), m_skipped.end(), [](const QString& s) { return !s.isEmpty(); });
    if (skipped > 0)
        status->setText(
            QStringLiteral("检查完成，共%1行，其中%2行将跳过").arg(m_checked.entries.size()).arg(skipped));
    else
        status->setText(QStringLiteral("检查通过，共%1行").arg(m_checked.entries.size()));
}

// Folders that may hold results of earlier runs: the results folder first, then the folders beside
// the session folder in name order. A session folder /s/0005 brings in the folders directly under
// /s, itself included once it exists.
QStringList BulkImportDialog::earlierFolders() const
{
    QStringList folders;
    const QString results = m_hooks.resultsFolder ? m_hooks.resultsFolder() : QString();
    if (!results.isEmpty())
        folders << results;
    // Session folders held results files before they got a folder of their own.
    const QString own = m_hooks.sessionFolder ? m_hooks.sessionFolder() : QString();
    if (own.isEmpty())
        return folders;
    QDir root = QFileInfo(own).absoluteDir();
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        folders << root.filePath(name);
    return folders;
}

// Builds one model row per entry and puts those not yet wholly done into the scope. Rows left out
// for their faults get a model row too: dropping them would shift the indexes that runScope() and
// the later steps rely on.
void BulkImportDialog::startClick()
{
    if (running() || !m_hooks.guard())
        return;
    if (!prepare())
        return;
    // Rows that earlier runs on this input ended well are not sent again.
    const QHash<QString, EarlierResult> earlier = readEarlierResults(m_input, earlierFolders());
    std::vector<ResultsModel::Row> rows;
    std::vector<int> scope;
    for (std::size_t i = 0; i < m_checked.entries.size(); ++i) {
        const Entry& e = m_checked.entries[i];
        ResultsModel::Row row{e.line, e.id, e.values.name, RowResult{}};
        if (!m_skipped[i].isEmpty()) {
            row.result = {PersonState::Skipped, FaceState::NotRun, m_skipped[i], false};
            rows.push_back(row);
            continue;
        }
        const auto it = earlier.constFind(e.id);
        // The ID alone is not enough. If the fingerprint differs from the earlier run's, the row
        // starts afresh with an empty result.
        if (it != earlier.constEnd() && it->fingerprint == e.fingerprint) {
            row.result = it->result;
            // The photos an earlier run kept back go once the operator asks for them.
            if (replaceFaces->isChecked() && row.result.face == FaceState::Kept)
                row.result.face = FaceState::Pending;
            // Suppose the person was created earlier but the face failed: the person stays
            // Created, the face becomes Pending and fromEarlierRun is true. If neither was done,
            // both become Pending and the flag is false.
            if (!row.result.succeeded()) {
                // What is not done yet is done again; what is done stays.
                if (!row.result.personDone())
                    row.result.person = PersonState::Pending;
                if (!row.result.faceDone())
                    row.result.face = FaceState::Pending;
                row.result.fromEarlierRun = row.result.personDone();
            }
        }
        if (!row.result.succeeded())
            scope.push_back(int(i));
        rows.push_back(row);
    }
    // Time-outs keep their word until person/find has told what happened.
    for (int i : scope) {
        const auto it = earlier.constFind(m_checked.entries[std::size_t(i)].id);
        if (it != earlier.constEnd() && it->fingerprint == m_checked.entries[std::size_t(i)].fingerprint &&
            it->result.face == FaceState::TimedOut)
            rows[std::size_t(i)].result.face = FaceState::TimedOut;
    }
    m_model.setRows(std::move(rows));
    runScope(std::move(scope));
}

// Runs the failed rows again on the m_checked still in memory; the sheet is not read anew, so
// edits to the file are not seen here. After a check the model is empty and this returns at once.
void BulkImportDialog::retryClick()
{
    if (running() || m_model.size() == 0 || !m_hooks.guard())
        return;
    std::vector<int> scope;
    for (int i = 0; i < m_model.size(); ++i) {
        RowResult r = m_model.row(i).result;
        if (!r.failed())
            continue;
        if (!r.personDone())
            r.person = PersonState::Pending;
        // A timed-out face keeps its state, so that lookupDone() can first look at the terminal's
        // face count.
        if (!r.faceDone() && r.face != FaceState::TimedOut)
            r.face = FaceState::Pending;
        r.note.clear();
        // Goes straight to the model: the new pass has no results file yet, and m_written still
        // describes the last one.
        m_model.setResult(i, r);
        scope.push_back(i);
    }
    if (scope.empty()) {
        status->setText(QStringLiteral("没有失败的行"));
        return;
    }
    runScope(std::move(scope));
}

// Starts a pass over the given rows, which may be none. What is counted or noted per pass is reset
// here, m_written above all: a flag left from the last pass would keep its row out of the new
// results file. The settings and the 更新已有人脸 tick are taken once, for the whole pass.
void BulkImportDialog::runScope(std::vector<int> scope)
{
    m_settings = m_hooks.settings();
    m_settings.limits = m_limits;
    m_replaceFaces = replaceFaces->isChecked();
    m_scope = std::move(scope);
    m_found.assign(m_checked.entries.size(), Found{});
    m_written.assign(m_checked.entries.size(), false);
    m_tasks.clear();
    m_tasksDone = 0;
    m_lookedUp = 0;

    QString error;
    // Not the session folder: the cap prunes it with its run, and the results with it.
    const QString fallback = m_hooks.resultsFolder ? m_hooks.resultsFolder() : QString();
    // Failing to create the file does not stop the run. The reason joins the findings, and
    // setResult() then updates the model alone.
    m_resultsFile = ResultsFile::create(m_input, fallback, &error);
    m_resultsPath = m_resultsFile ? m_resultsFile->path() : QString();
    if (!m_resultsFile)
        findings->appendPlainText(QStringLiteral("无法写结果文件: ") + error);
    // Rows outside this run keep what they had, in this run's file too.
    std::vector<bool> inScope(m_checked.entries.size(), false);
    for (int i : m_scope)
        inScope[std::size_t(i)] = true;
    // With five rows and scope {1, 3}, rows 0, 2 and 4 are written now, and the other two as they
    // end.
    for (int i = 0; i < m_model.size(); ++i)
        if (!inScope[std::size_t(i)])
            setResult(i, m_model.row(i).result, true);

    setBusy(true);
    // An empty scope still counts as a run, so finishRun() closes the file, shows the summary and
    // frees the inputs.
    if (m_scope.empty()) {
        finishRun(false);
        return;
    }
    m_phase = Phase::LookingUp;
    showLookups();
    QStringList ids;
    for (int i : m_scope)
        ids << m_checked.entries[std::size_t(i)].id;
    // A position in ids is the same position in m_scope, which is how lookedUp() finds its row.
    m_enrollment.lookUp(m_settings, ids);
}

// The index counts within the scope, not the sheet: with scope {2, 5, 7}, index 1 fills
// m_found[5]. Taking index + 1 as the number done relies on the answers coming in order.
void BulkImportDialog::lookedUp(int index, const Found& found)
{
    m_found[std::size_t(m_scope[std::size_t(index)])] = found;
    m_lookedUp = index + 1;
    showLookups();
}

void BulkImportDialog::showLookups()
{
    showProgress(m_lookedUp, int(m_scope.size()));
    status->setText(QStringLiteral("正在查询设备上已有的人员 %1/%2").arg(m_lookedUp).arg(m_scope.size()) +
                    pausedMark());
}

void BulkImportDialog::showProgress(int done, int total)
{
    // At least 1, again to avoid Qt's busy bar. With the cap below, 10 of 10 stands at 9 until
    // finishRun() fills the bar, which it does unless the run was stopped.
    const int maximum = std::max(total, 1);
    progress->setRange(0, maximum);
    // A full bar read as "done" while the update or go-on question was still open.
    progress->setValue(std::min(done, maximum - 1));
}

QString BulkImportDialog::pausedMark() const
{
    return m_enrollment.paused() ? QStringLiteral("（已暂停）") : QString();
}

bool BulkImportDialog::faceWanted(const Entry& entry, const RowResult& before, const Found& found) const
{
    return enrollTool::faceWanted(entry, before, found, m_replaceFaces);
}

// Settles the rows that can go no further, makes tasks of the others, asks one question about all
// updates and hands the remaining work to enroll(). That call comes last, so no person or photo is
// sent before the operator has answered.
void BulkImportDialog::lookupDone(bool stopped)
{
    if (stopped) {
        finishRun(true);
        return;
    }
    struct Pending {
        int row;
        Plan plan;
    };
    std::vector<Pending> updates;
    for (int i : m_scope) {
        const Entry& e = m_checked.entries[std::size_t(i)];
        const Found& found = m_found[std::size_t(i)];
        RowResult r = m_model.row(i).result;
        // Without knowing whether the person exists, neither creating nor updating can be chosen,
        // so the row ends here. A person or face already done keeps its state.
        if (found.state == Found::State::Unknown) {
            if (!r.personDone())
                r.person = PersonState::Failed;
            r.face = r.faceDone() ? r.face : FaceState::NotRun;
            r.note = QStringLiteral("查询失败: ") + found.note;
            setResult(i, r, true);
            continue;
        }
        Task task;
        task.row = i;
        task.id = e.id;
        const Plan plan = planEntry(e, found);
        if (plan.step == Plan::Step::Refused) {
            r.person = PersonState::Failed;
            r.face = FaceState::NotRun;
            r.note = plan.note;
            setResult(i, r, true);
            continue;
        }
        // The face: not again where it is registered, nor where a timed-out upload is seen to
        // have arrived (the terminal counts the person's faces).
        if (e.photo.isEmpty()) {
            // These tests go from settled to open. A face that timed out is checked against the
            // terminal before faceWanted() is asked, and a missing face count is taken as 0, which
            // is no proof that the upload arrived.
            r.face = FaceState::NoPhoto;
        } else if (r.face == FaceState::TimedOut && found.faceCount.value_or(0) > 0) {
            r.face = FaceState::Registered;
            r.note = QStringLiteral("设备上已有人脸（上次超时后查到）");
        } else if (!r.faceDone() && !faceWanted(e, r, found)) {
            // Every upload registers one more face: a row whose only change was the card gave
            // its person a second face.
            r.face = FaceState::Kept;
            r.note = kFaceKept;
        } else if (!r.faceDone()) {
            task.photo = e.photo;
            r.face = FaceState::Pending;
        }
        task.record = plan.record;
        // Both conditions are needed: a person done earlier but since gone from the terminal falls
        // through to the plan and can be created again. Here task.step stays empty, which means no
        // request for the person.
        if (r.personDone() && found.state == Found::State::Exists) {
            // Done in an earlier run or pass, and there: nothing to send for the person.
        } else if (plan.step == Plan::Step::Create) {
            task.step = Plan::Step::Create;
        } else if (plan.step == Plan::Step::Keep) {
            r.person = PersonState::Unchanged;
        } else {
            // Collected for a single question after the loop. The task is queued all the same, and
            // a refusal takes it out again.
            updates.push_back({i, plan});
            task.step = Plan::Step::Update;
        }
        // Not final: the row may still have work to do, so the results file has to wait.
        m_model.setResult(i, r);
        m_tasks.push_back(task);
    }

    if (!updates.empty()) {
        QStringList lines;
        for (const Pending& u : updates) {
            const Entry& e = m_checked.entries[std::size_t(u.row)];
            QString line = QStringLiteral("第%1行 %2: %3")
                               .arg(e.line)
                               .arg(e.id, u.plan.changes.join(QStringLiteral("；")));
            if (!u.plan.unreadable.isEmpty())
                line += QStringLiteral("\n    设备不返回、表格也为空的: ") +
                        u.plan.unreadable.join(QStringLiteral("、"));
            lines << line;
        }
        const QString text =
            QStringLiteral("%1位人员已在设备上。更新会发送全部九项：表格中为空的单元格保留设备上能读回的值"
                           "（姓名、IC卡），读不回的项写为默认值。更新这些人员吗？")
                .arg(updates.size());
        if (!m_dialogs.choose(text, lines.join(QLatin1Char('\n')), QStringLiteral("更新"),
                              QStringLiteral("不更新"))) {
            // Declining withholds the photo too, since the whole task is dropped and a face not
            // yet done becomes NotRun. Tasks that create a person or send only a photo stay.
            std::vector<Task> kept;
            for (const Task& t : m_tasks) {
                if (t.step == Plan::Step::Update) {
                    RowResult r = m_model.row(t.row).result;
                    r.person = PersonState::Declined;
                    r.face = r.faceDone() ? r.face : FaceState::NotRun;
                    r.note = QStringLiteral("已在设备上，未确认更新");
                    setResult(t.row, r, true);
                } else {
                    kept.push_back(t);
                }
            }
            m_tasks = std::move(kept);
        }
    }
    // Rows with nothing left to send end here.
    std::vector<Task> work;
    // One such row is a person found unchanged whose face is kept back: it has neither a step nor
    // a photo, and its result becomes final as it stands.
    for (const Task& t : m_tasks) {
        if (t.step || !t.photo.isEmpty()) {
            work.push_back(t);
        } else {
            RowResult r = m_model.row(t.row).result;
            setResult(t.row, r, true);
        }
    }
    m_tasks = std::move(work);
    if (m_tasks.empty()) {
        finishRun(false);
        return;
    }
    // The phase comes before enroll(), since the handler of finished goes by it. The clock starts
    // only now, so the lookups and the time the question stood open do not stretch the estimate of
    // what remains.
    m_phase = Phase::Enrolling;
    m_elapsed.start();
    updateProgress();
    m_enrollment.enroll(m_settings, m_tasks);
}

// The index counts within m_tasks; task.row leads back to the entry. The result speaks for what
// was sent this time, so parts that were not sent are taken from the model as lookupDone() left
// them.
void BulkImportDialog::taskDone(int index, const RowResult& result)
{
    const Task& task = m_tasks[std::size_t(index)];
    RowResult r = result;
    const RowResult before = m_model.row(task.row).result;
    if (!task.step && before.personDone())
        r.person = before.person; // kept from an earlier run, or found unchanged
    if (task.photo.isEmpty() && before.faceDone()) {
        r.face = before.face; // no photo went: the face is as it was (kept back, or there already)
        // A person updated for a new card while the face was kept back ends as Updated and Kept,
        // with kFaceKept joined to a note that is already there.
        if (r.personDone() && before.face == FaceState::Kept)
            r.note = r.note.isEmpty() ? kFaceKept : r.note + QStringLiteral("；") + kFaceKept;
    }
    r.fromEarlierRun = false;
    // Must come before updateProgress(), which counts the failures from the model.
    setResult(task.row, r, true);
    ++m_tasksDone;
    updateProgress();
}

void BulkImportDialog::updateProgress()
{
    const int total = int(m_tasks.size());
    showProgress(m_tasksDone, total);
    int failed = 0;
    for (const Task& t : m_tasks)
        if (m_model.row(t.row).result.failed())
            ++failed;
    const qint64 elapsed = m_elapsed.elapsed();
    QString text = QStringLiteral("已完成 %1/%2，失败 %3，用时 %4")
                       .arg(m_tasksDone)
                       .arg(total)
                       .arg(failed)
                       .arg(minutes(elapsed));
    // The average so far times what is left: 20 of 80 done after 60000 ms gives 60000 * 60 / 20 =
    // 180000 ms, shown as "03:00". Left out while nothing is done, which would divide by zero, and
    // once nothing is left.
    if (m_tasksDone > 0 && m_tasksDone < total)
        text += QStringLiteral("，预计剩余 %1").arg(minutes(elapsed * (total - m_tasksDone) / m_tasksDone));
    status->setText(text + pausedMark());
}

// Only a row's first final result in a pass reaches the file; later calls change the model alone.
// The flag is set even without a file, because finishRun() tells by it which rows have not ended.
void BulkImportDialog::setResult(int row, const RowResult& result, bool final)
{
    m_model.setResult(row, result);
    if (!final || m_written[std::size_t(row)])
        return;
    m_written[std::size_t(row)] = true;
    if (m_resultsFile) {
        const Entry& e = m_checked.entries[std::size_t(row)];
        m_resultsFile->write(e.line, e.id, e.values.name, result, e.fingerprint);
    }
}

// Ends a pass, complete, stopped or empty. Rows of the scope without a final result are first
// settled through notReached(), which must happen before the results file is let go.
void BulkImportDialog::finishRun(bool stopped)
{
    for (int i : m_scope)
        if (!m_written[std::size_t(i)])
            setResult(i, notReached(m_model.row(i).result), true);
    m_resultsFile.reset();
    // Read before m_phase is reset. A pass that ended at the lookups or had nothing to send gives
    // 0.
    m_enrollingMs = m_phase == Phase::Enrolling ? m_elapsed.elapsed() : 0;
    m_phase = Phase::Idle;
    setBusy(false);
    if (!stopped)
        progress->setValue(progress->maximum());

    int created = 0, updated = 0, faces = 0, failed = 0, notRun = 0;
    QStringList failures;
    QStringList skipped;
    // startClick() keeps skipped rows out of the scope, so they are gathered from the whole model,
    // while the counts below cover the scope alone.
    for (int i = 0; i < m_model.size(); ++i) {
        const ResultsModel::Row& row = m_model.row(i);
        if (row.result.person == PersonState::Skipped)
            skipped << QStringLiteral("第%1行 %2: %3\n").arg(row.line).arg(row.id, row.result.summary());
    }
    for (int i : m_scope) {
        const ResultsModel::Row& row = m_model.row(i);
        const RowResult& r = row.result;
        created += r.person == PersonState::Created;
        updated += r.person == PersonState::Updated;
        faces += r.face == FaceState::Registered;
        // Tested before failed(), so that a row enters one of the two counts, not both. A person
        // created in this pass whose photo was not sent counts as created and also as not run.
        if (r.person == PersonState::NotRun || (r.personDone() && r.face == FaceState::NotRun)) {
            ++notRun;
        } else if (r.failed()) {
            ++failed;
            failures << QStringLiteral("第%1行 %2: %3\n").arg(row.line).arg(row.id, r.summary());
        }
    }
    // The count before the file name is what is left over: 100 rows with 30 in the scope and 5
    // skipped give 65. The skipped part disappears when there are none.
    const QString summary =
        QStringLiteral(
            "批量导入%1 %2: 创建%3，更新%4，人脸%5，失败%6，未执行%7，%8已完成（上次）%9；结果文件 %10\n")
            .arg(stopped ? QStringLiteral("已停止") : QStringLiteral("完成"), m_input)
            .arg(created)
            .arg(updated)
            .arg(faces)
            .arg(failed)
            .arg(notRun)
            .arg(skipped.isEmpty() ? QString() : QStringLiteral("跳过%1，").arg(skipped.size()))
            .arg(m_model.size() - int(m_scope.size()) - int(skipped.size()))
            .arg(m_resultsPath.isEmpty() ? QStringLiteral("（无）") : m_resultsPath);
    status->setText(summary.trimmed());
    if (m_hooks.log) {
        auto block = std::make_shared<sessionTool::LogBlock>();
        block->kind = sessionTool::LogKind::Command;
        block->origin = QStringLiteral("bulkImport");
        block->add(summary);
        for (const QString& line : failures + skipped)
            block->add(line);
        m_hooks.log(block);
    }
    // Emitted last, so a connected slot finds the phase idle, the inputs freed and the summary in
    // place.
    emit runFinished();
}

// The status carries the pause mark only when it is put together, so it is rebuilt here; otherwise
// the mark would wait for the next answer.
void BulkImportDialog::pauseClick()
{
    const bool paused = !m_enrollment.paused();
    m_enrollment.setPaused(paused);
    pause->setText(paused ? QStringLiteral("继续") : QStringLiteral("暂停"));
    progress->setFormat(paused ? QStringLiteral("%p%（已暂停）") : QStringLiteral("%p%"));
    if (m_phase == Phase::Enrolling)
        updateProgress();
    else if (m_phase == Phase::LookingUp)
        showLookups(); // the lookups said nothing of a pause
}

// An import is not over when this returns. Its end comes with the finished signal, through which
// finishRun() settles the open rows and frees the inputs.
void BulkImportDialog::cancelClick()
{
    m_enrollment.setPaused(false);
    progress->setFormat(QStringLiteral("%p%"));
    m_enrollment.cancel();
    status->setText(status->text() + QStringLiteral("（正在取消，等待进行中的请求结束）"));
}

// The promise in the text rests on setResult(), which writes rows as they end, and on
// startClick(), which reads them back. Whatever the operator picks is passed on to m_enrollment as
// its answer.
void BulkImportDialog::stalled(const QString& reason)
{
    const bool goOn = m_dialogs.choose(
        QStringLiteral("设备没有正常应答：%"
                       "1\n\n继续导入，还是停止？每一行的结果都已记下，停止后再次导入会从未完成的行继续。")
            .arg(reason),
        QString(), QStringLiteral("继续"), QStringLiteral("停止"));
    m_enrollment.answer(goOn);
}

// Shares m_enrollment, m_settings and m_phase with the import, hence the running() test. IDs may
// be parted by Western or Chinese commas and semicolons or by blanks: "1001，1002; 1003" gives
// three. An empty field gives an empty list, which the field's hint describes as all persons.
void BulkImportDialog::exportClick()
{
    if (running() || !m_hooks.guard())
        return;
    const QStringList ids =
        exportIds->text().split(QRegularExpression(QStringLiteral("[,，;；\\s]+")), Qt::SkipEmptyParts);
    // Asked before the phase or the inputs change, so calling it off leaves the dialog as it was.
    // The path is kept in a member because listed() writes the sheet only later.
    m_exportPath = m_dialogs.saveFile(QStringLiteral("导出人员"), QStringLiteral("persons.csv"),
                                      QStringLiteral("CSV文件(*.csv)"));
    if (m_exportPath.isEmpty())
        return;
    m_settings = m_hooks.settings();
    m_settings.limits = m_limits;
    m_phase = Phase::Exporting;
    setBusy(true);
    status->setText(QStringLiteral("正在导出人员..."));
    m_enrollment.listPersons(m_settings, ids);
}

// Persons and a problem can come together: those listed are still saved, and the problem is shown
// under 未导出.
void BulkImportDialog::listed(const std::vector<ListedPerson>& persons, const QString& problem)
{
    m_phase = Phase::Idle;
    setBusy(false);
    // Whole or not at all (a sheet half written would import wrong), private, never through
    // a link planted under the name.
    httpTool::AtomicFile file(m_exportPath);
    // Doubles as the mark of success. It is filled only after all bytes are written and the commit
    // has worked, so a failed open, a short write and a failed commit all end in the error message
    // below.
    QString text;
    if (file.open(QIODevice::WriteOnly)) {
        const QByteArray bytes = personsSheet(persons);
        if (file.write(bytes) == bytes.size() && file.commit())
            text = QStringLiteral("已导出%1位人员到 %2").arg(persons.size()).arg(m_exportPath);
    }
    if (text.isEmpty())
        text = QStringLiteral("无法写入 %1: %2").arg(m_exportPath, file.errorString());
    status->setText(text);
    findings->setPlainText(problem.isEmpty() ? text : text + QStringLiteral("\n未导出:\n") + problem);
    if (m_hooks.log) {
        auto block = std::make_shared<sessionTool::LogBlock>();
        block->kind = sessionTool::LogKind::Command;
        block->origin = QStringLiteral("bulkExport");
        block->add(text + QLatin1Char('\n'));
        m_hooks.log(block);
    }
    // Sent for exports too, whether or not the sheet could be written.
    emit runFinished();
}

} // namespace faceTool
