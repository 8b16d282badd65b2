#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "faceTool/session.h"
#include "historyTool/exchange.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace historyTool {
class HistoryModel;
class Recorder;
} // namespace historyTool

namespace callbackTool {
class ReplyRules;
}

namespace faceTool {

class ReplyRulesDialog;
class ResendDialog;

// The page "通讯记录" (objectName "historyPage"): every exchange with the terminal, both ways, as a
// table over the history's model, the selected exchange whole in the detail, filters, exports.
// It makes the history's recorder and hands it to the session's requests.
class HistoryPage : public QWidget, private SessionUser {
    Q_OBJECT
public:
    HistoryPage(Session& session, QWidget* parent);

    // A pointer's objectName is its member name.
    struct Ui {
        QLineEdit* historyFilter = nullptr;
        QComboBox* historyKind = nullptr;
        QComboBox* historyWay = nullptr;
        QLabel* historyStatus = nullptr;
        QPushButton* historyExportCsv = nullptr;
        QPushButton* historyExportJson = nullptr;
        QPushButton* historyExportPhotos = nullptr;
        QPushButton* historyExportHar = nullptr; // "导出HAR..."
        QPushButton* replyRules = nullptr;       // "应答规则...": the receivers' reply rules
        QPushButton* historyCopyCurl = nullptr;  // "复制为 cURL"
        QTableView* historyTable = nullptr;
        QWidget* historyDetail = nullptr;
        QCheckBox* historyRaw = nullptr;
        QCheckBox* historyShowPass = nullptr;
        QPushButton* historyJump = nullptr;
        QPushButton* historyResend = nullptr; // "重发...": a command row sent again
        QPlainTextEdit* historyRequest = nullptr;
        QPlainTextEdit* historyReply = nullptr;
        QLabel* historyPhoto = nullptr;
        QPushButton* historySavePhoto = nullptr;
    } ui;

    void historyExportCsvClick();
    void historyExportJsonClick();
    void historyExportPhotosClick();
    void historyExportHarClick();
    void historyCopyCurlClick();
    void historySavePhotoClick();
    void historyJumpClick();
    void historyResendClick();
    // Made by the first "重发..."; null before.
    ResendDialog* resendDialog() const { return m_resend; }
    void replyRulesClick();
    // The rules the window hands its receivers; set before the first "应答规则...".
    void setReplyRules(callbackTool::ReplyRules* rules) { m_replyRules = rules; }
    // Made by the first "应答规则..."; null before.
    ReplyRulesDialog* replyRulesDialog() const { return m_replyRulesDialog; }

    // The selected rows, in the order shown (the detail shows the current one).
    std::vector<historyTool::ExchangePtr> selectedExchanges() const;

    historyTool::HistoryModel& history() { return *m_history; }
    QSortFilterProxyModel& historyView() { return *m_historyView; }
    historyTool::Recorder& recorder() { return *m_recorder; } // for the servers' exchanges

private:
    void showExchange(); // the selected row in the detail
    void resend();       // the resend dialog's request, sent

    std::shared_ptr<historyTool::Recorder> m_recorder;
    historyTool::HistoryModel* m_history = nullptr;
    QSortFilterProxyModel* m_historyView = nullptr;
    ResendDialog* m_resend = nullptr;
    callbackTool::ReplyRules* m_replyRules = nullptr;
    ReplyRulesDialog* m_replyRulesDialog = nullptr;
};

} // namespace faceTool
