#pragma once

#include <QDialog>

#include <optional>
#include <vector>

#include "historyTool/exchange.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace faceTool {

// "重新投递..." (objectName "redeliverDialog"): pushes the terminal sent, passed on to a server
// the operator names. It holds the rows picked, the address typed, whether the rows' spacing is
// kept and, for a single row, its body to edit; the page runs the redelivery and reports here.
class RedeliverDialog : public QDialog {
    Q_OBJECT
public:
    explicit RedeliverDialog(QWidget* parent);

    // A pointer's objectName is its member name.
    struct Ui {
        QLabel* redeliverRows = nullptr; // "重新投递 n 条推送：#a, #b ..."
        QLineEdit* redeliverUrl = nullptr;
        QCheckBox* redeliverSpacing = nullptr;   // "保持原间隔"
        QPlainTextEdit* redeliverBody = nullptr; // one row: its body, editable
        QLabel* redeliverStatus = nullptr;
        QPushButton* redeliverStart = nullptr;  // "开始"
        QPushButton* redeliverCancel = nullptr; // "取消"
    } ui;

    void load(std::vector<historyTool::ExchangePtr> rows);
    const std::vector<historyTool::ExchangePtr>& rows() const { return m_rows; }
    // The body to send in place of the single row's, when the operator changed it (its masks
    // filled with the values the push carried).
    std::optional<QByteArray> editedBody() const;

    void setRunning(bool running);
    void setStatus(const QString& text);

signals:
    void startRequested();
    void cancelRequested();

private:
    std::vector<historyTool::ExchangePtr> m_rows;
    QString m_shownBody; // as loaded; null when the body is not editable
};

} // namespace faceTool
