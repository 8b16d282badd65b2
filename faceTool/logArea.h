#pragma once

#include <QWidget>

#include <functional>

#include "faceTool/logView.h"
#include "faceTool/messageLog.h"
#include "faceTool/session.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace faceTool {

// The message log's area (objectName "logArea"): the log with its time gutter, the find bar, the
// filters and the buttons that clear it, add a note, save the session's log and open its folder.
// It makes the session's MessageLog.
class LogArea : public QWidget, private SessionUser {
    Q_OBJECT
public:
    LogArea(Session& session, QWidget* parent);

    // A pointer's objectName is its member name, except where a comment names it.
    struct Ui {
        QLabel* resultLabel = nullptr; // objectName "Label9"
        LogView* showMsg = nullptr;    // a QPlainTextEdit with the entries' times in a gutter
        QPushButton* ClearMsg = nullptr;
        QPushButton* addNote = nullptr; // "添加备注": the operator's note as a log entry of its own

        // The log's tools
        QToolButton* logOptions = nullptr;    // "显示": a menu of the toggles below
        QToolButton* logHiddenSign = nullptr; // "已隐藏：… 等 n 条" while the filters hide entries
        QAction* logShowTimes = nullptr;
        QAction* logShowHeartbeats = nullptr;
        QAction* logShowRecognitions = nullptr; // recognitions, registration photos, events, QR codes
        QAction* logShowTasks = nullptr;
        QAction* logShowCommands = nullptr;
        QPushButton* findInLog = nullptr; // opens the find bar, as Ctrl+F does
        QPushButton* saveLog = nullptr;
        QPushButton* openLogFolder = nullptr;
        QWidget* logFindBar = nullptr;
        QLineEdit* logSearch = nullptr;
        QToolButton* logFindNext = nullptr;
        QToolButton* logFindPrevious = nullptr;
        QCheckBox* logMatchCase = nullptr;
        QLabel* logMatchCount = nullptr;
    } ui;

    // Shows a folder in the desktop's file manager ("打开日志文件夹"); false when none could
    // be started. Replaceable in tests.
    std::function<bool(const QString& path)> openFolder;

    void ClearMsgClick();
    void addNoteClick();
    void saveLogClick();
    void openLogFolderClick();

private:
    void showWholeEntry(const MessageLog::CutEntry& entry); // "显示全文"

    MessageLog* m_log = nullptr;
};

} // namespace faceTool
