#pragma once

// "批量导入": persons and faces from a sheet and/or a photo folder, checked before anything
// is sent, enrolled one request at a time off the window thread, with progress, a results
// table and file, resume, retry of the failed rows, and the export of persons to a sheet.

#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "enrollTool/checks.h"
#include "enrollTool/enrollment.h"
#include "enrollTool/results.h"
#include "enrollTool/resultsModel.h"
#include "enrollTool/sheet.h"
#include "sessionTool/logBlock.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace faceTool {

class Dialogs;

class BulkImportDialog : public QDialog {
    Q_OBJECT
public:
    // What the dialog needs of the window.
    struct Hooks {
        std::function<bool()> guard;                    // the connection guard, at a run's start
        std::function<enrollTool::Settings()> settings; // ip, oldPass, 宽松注册, read once per run
        std::function<void(sessionTool::LogBlockPtr)> log;
        std::function<QString()> sessionFolder; // this run's folder; empty when there is none
        // Where results files go when the sheet's folder cannot be written: a folder the
        // session folders' cap never prunes. Empty when there is none.
        std::function<QString()> resultsFolder;
    };

    BulkImportDialog(Dialogs& dialogs, Hooks hooks, QWidget* parent = nullptr);
    ~BulkImportDialog() override;

    // The controls, by objectName.
    QLineEdit* sheetPath;      // bulkSheetPath
    QPushButton* sheetBrowse;  // bulkSheetBrowse
    QLineEdit* photoFolder;    // bulkPhotoFolder
    QPushButton* folderBrowse; // bulkFolderBrowse
    QComboBox* encoding;       // bulkEncoding: 自动识别, UTF-8, GBK
    QCheckBox* replaceFaces; // bulkReplaceFaces: 更新已有人脸 (off: a person the terminal has gets no face)
    QCheckBox* skipBad;      // bulkSkipBad: 只导入无误的行 (the rows with faults are skipped)
    QPushButton* check;      // bulkCheck: the checks alone, nothing sent
    QPushButton* start;      // bulkImportStart
    QPushButton* pause;      // bulkPause
    QPushButton* cancel;     // bulkCancel
    QPushButton* retry;      // bulkRetry: 重试失败项
    QLineEdit* exportIds;      // bulkExportIds: IDs to export; blank: every person
    QPushButton* exportButton; // bulkExport: 导出人员
    QProgressBar* progress;    // bulkProgress
    QLabel* status;            // bulkStatus
    QPlainTextEdit* findings;  // bulkFindings
    QTableView* results;       // bulkResults

    enrollTool::ResultsModel& model() { return m_model; }
    bool running() const { return m_phase != Phase::Idle; }
    QString resultsPath() const; // the last run's results file
    // How long the last run's enrolling phase took (its lookups before it not counted).
    qint64 enrollingMs() const { return m_enrollingMs; }
    // Shorter time limits, so that a test of a silent terminal does not wait 3 s.
    void setLimitsForTests(const httpTool::Limits& limits) { m_limits = limits; }

signals:
    void runFinished(); // a run, a retry or an export has ended

private:
    enum class Phase { Idle, LookingUp, Enrolling, Exporting };

    void build();
    void startClick();
    void checkClick();
    void retryClick();
    void exportClick();
    void pauseClick();
    void cancelClick();

    // Reads and checks the input; false (with the findings shown) when the run cannot start.
    bool prepare();
    void showFindings(const std::vector<enrollTool::Finding>& findings, const QString& heading);
    // Offers to scale the photos too large; true when they were scaled.
    bool offerScaling(const QStringList& photos);
    // Whether the row's photo goes to a person the terminal has.
    bool faceWanted(const enrollTool::Entry& entry, const enrollTool::RowResult& before,
                    const enrollTool::Found& found) const;
    void runScope(std::vector<int> scope);
    void lookedUp(int index, const enrollTool::Found& found);
    void lookupDone(bool stopped);
    void taskDone(int index, const enrollTool::RowResult& result);
    void finishRun(bool stopped);
    void listed(const std::vector<enrollTool::ListedPerson>& persons, const QString& problem);
    void stalled(const QString& reason);
    void setResult(int row, const enrollTool::RowResult& result, bool final);
    void updateProgress();
    void showLookups();
    // The bar reads full only once the run has ended, never while a question is open.
    void showProgress(int done, int total);
    QString pausedMark() const; // "（已暂停）" while paused
    void setBusy(bool busy);
    QStringList earlierFolders() const;

    Dialogs& m_dialogs;
    Hooks m_hooks;
    httpTool::Limits m_limits;
    enrollTool::Enrollment m_enrollment;
    enrollTool::ResultsModel m_model;

    Phase m_phase = Phase::Idle;
    enrollTool::Settings m_settings;
    QString m_input; // the sheet, or the folder alone
    enrollTool::CheckedSheet m_checked;
    std::vector<QString> m_skipped;         // by row: why 只导入无误的行 skips it; empty: it runs
    bool m_replaceFaces = false;            // 更新已有人脸, read when a run starts
    std::vector<int> m_scope;               // the rows of this run
    std::vector<enrollTool::Found> m_found; // by row
    std::vector<enrollTool::Task> m_tasks;
    std::vector<bool> m_written; // the row is in this run's results file
    std::unique_ptr<enrollTool::ResultsFile> m_resultsFile;
    QString m_resultsPath;
    QString m_exportPath;
    int m_tasksDone = 0;
    int m_lookedUp = 0;
    QElapsedTimer m_elapsed;
    qint64 m_enrollingMs = 0;
};

} // namespace faceTool
