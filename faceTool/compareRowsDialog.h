#pragma once

#include <QDialog>
#include <QHash>
#include <QStringList>

#include "historyTool/exchange.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;

namespace faceTool {

// "比较..." (objectName "historyCompareDialog"): the bodies of two history rows read as JSON, side
// by side, and the members the later one adds, drops and changes listed by path, leaving out
// those the ignore list names (time-like members by default). It stays open beside the history;
// pressed again, it shows the rows then selected and keeps the ignore list as edited.
class CompareRowsDialog : public QDialog {
    Q_OBJECT
public:
    explicit CompareRowsDialog(QWidget* parent);

    // A pointer's objectName is its member name.
    struct Ui {
        QLabel* historyCompareLeftRow = nullptr; // "#n  time  method target"
        QLabel* historyCompareRightRow = nullptr;
        QPlainTextEdit* historyCompareLeft = nullptr; // the compared body, JSON indented, masked
        QPlainTextEdit* historyCompareRight = nullptr;
        QTableWidget* historyCompareChanges = nullptr; // 路径, 变化, 之前, 之后
        QLabel* historyCompareStatus = nullptr;        // "3 处不同", "没有不同", "左侧不是JSON"...
        QLineEdit* historyCompareIgnore = nullptr;     // comma-separated
    } ui;

    // The older row (taken first by the history) goes on the left, so 之前 and 之后 read in
    // time order whatever order the table shows.
    void load(historyTool::ExchangePtr first, historyTool::ExchangePtr second);
    QStringList ignoreList() const;

private:
    void compare(); // the table and the status line, again

    historyTool::ExchangePtr m_left;
    historyTool::ExchangePtr m_right;
    QHash<QString, int> m_leftLines; // the line each member starts on, by its path
    QHash<QString, int> m_rightLines;
};

} // namespace faceTool
