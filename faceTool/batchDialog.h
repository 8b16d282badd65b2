#pragma once

#include <QDialog>
#include <QList>

#include <memory>
#include <optional>

#include "fleetTool/batch.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTableView;

namespace fleetTool {
class ConfigCopy;
}

namespace faceTool {

class Dialogs;

// "批量操作" (objectName "batchDialog"): one action over the terminals selected in the device
// list, a few at once, one result row per terminal. It stays open beside the window; what it
// runs goes on worker threads, so the window stays free.
class BatchDialog : public QDialog {
    Q_OBJECT
public:
    BatchDialog(Dialogs& dialogs, QWidget* parent);
    ~BatchDialog() override;

    // A pointer's objectName is its member name.
    struct Ui {
        QLabel* batchTargets = nullptr; // "N 台设备：…"
        QComboBox* batchAction = nullptr;
        QStackedWidget* batchOptions = nullptr; // the chosen action's own inputs
        QListWidget* batchKinds = nullptr;      // 设置回调地址: the kinds, ticked
        QLineEdit* batchPcAddress = nullptr; // 设置回调地址: this PC's address as the terminals reach it
        QComboBox* batchSource = nullptr;    // 复制配置: the terminal copied from
        QCheckBox* batchWithMode = nullptr;  // 复制配置: the recognition mode too
        QLineEdit* batchSheet = nullptr;     // 批量导入: the sheet
        QPushButton* batchChooseSheet = nullptr;
        QLineEdit* batchPhotoFolder = nullptr; // 批量导入: the photos, as the bulk dialog's 照片
        QPushButton* batchChooseFolder = nullptr;
        QCheckBox* batchUpdate = nullptr;       // 批量导入: update persons already there
        QCheckBox* batchReplaceFaces = nullptr; // 批量导入: replace their faces
        QLineEdit* batchIds = nullptr;          // 删除人员
        QComboBox* batchCommand = nullptr;      // 其他命令: a catalogue command
        QLineEdit* batchInputs = nullptr;       // 其他命令: name=value …
        QSpinBox* batchParallel = nullptr;
        QPushButton* batchStart = nullptr;
        QPushButton* batchCancel = nullptr;
        QPushButton* batchRetry = nullptr; // "重试失败项"
        QPushButton* batchExport = nullptr;
        QLabel* batchProgress = nullptr;
        QLabel* batchNote = nullptr; // 复制配置: what every terminal has in common, said once
        QTableView* batchResults = nullptr;
        QPlainTextEdit* batchPreview = nullptr; // 复制配置: what differs, per terminal
    } ui;

    // The terminals the next run goes to (passwords resolved by the page), and every terminal of
    // the list by name (the copy's possible sources). Another selection than the last run's
    // clears that run's rows.
    void setTargets(const QList<fleetTool::Target>& targets, const QList<fleetTool::Target>& all);
    fleetTool::Batch& batch() { return *m_batch; }

    void batchStartClick();
    void batchCancelClick();
    void batchRetryClick();
    void batchExportClick();

signals:
    // A run's end: each target's result text, for the list's 最近操作.
    void finished(const QString& action, const QList<fleetTool::Target>& targets, const QStringList& results);

private:
    std::optional<fleetTool::Action> chosenAction(); // nullopt: refused, the reason shown
    void run(const QList<fleetTool::Target>& targets, const fleetTool::Action& action);
    void runEnded();
    void showRunning();
    void showOptions(int action); // the chosen action's inputs, given only the room they need

    Dialogs& m_dialogs;
    fleetTool::Batch* m_batch = nullptr;
    QList<fleetTool::Target> m_targets;
    QList<fleetTool::Target> m_all;
    QString m_actionName;
    // 复制配置 goes in three runs: the source, the preview, then (confirmed) the write.
    enum class CopyStage { None, Source, Preview, Write };
    CopyStage m_copyStage = CopyStage::None;
    std::shared_ptr<fleetTool::ConfigCopy> m_copy;
};

} // namespace faceTool
