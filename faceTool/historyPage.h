#pragma once

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "faceTool/session.h"
#include "historyTool/exchange.h"

class QCheckBox;
class QComboBox;
class QIODevice;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QResizeEvent;
class QSortFilterProxyModel;
class QSplitter;
class QTableView;

namespace historyTool {
class HistoryModel;
class Recorder;
class Redelivery;
} // namespace historyTool

namespace callbackTool {
class ReplyRules;
}

namespace httpTool {
class Interrupt;
}

namespace faceTool {

class RedeliverDialog;
class CompareRowsDialog;
class ReplyRulesDialog;
class ResendDialog;

// The page "通讯记录" (objectName "historyPage"): every exchange with the terminal, both ways, as a
// table over the history's model, the selected exchange whole in the detail, filters, exports.
// It makes the history's recorder and hands it to the session's requests.
class HistoryPage : public QWidget, private SessionUser {
    Q_OBJECT
public:
    HistoryPage(Session& session, QWidget* parent);
    ~HistoryPage() override; // a redelivery under way is cancelled and joined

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
        QPushButton* historyResend = nullptr;         // "重发...": a command row sent again
        QPushButton* historyRedeliver = nullptr;      // "重新投递...": push rows to the operator's server
        QPushButton* historyExportScenario = nullptr; // "导出为场景...": command rows as a devicectl scenario
        QCheckBox* scenarioExpect = nullptr; // "检查回复": the scenario's steps expect the recorded replies
        // "比较...": two rows' bodies as JSON
        QPushButton* historyCompare = nullptr;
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
    void historyRedeliverClick();
    void historyExportScenarioClick();
    // Made by the first "重发..."; null before.
    ResendDialog* resendDialog() const { return m_resend; }
    RedeliverDialog* redeliverDialog() const { return m_redeliver; }
    // A redelivery under way (its rows come in as they are answered).
    bool redelivering() const { return m_redelivery != nullptr; }
    void historyCompareClick();
    // Made by the first "比较..." with two rows selected; null before.
    CompareRowsDialog* compareRowsDialog() const { return m_compare; }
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

    // The columns the table shows first, whole, the detail beside it or below: 时间, 方向, 类型,
    // 方法, 路径, 状态.
    static constexpr int kFirstColumns = 6;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showExchange(); // the selected row in the detail
    void placeDetail();  // beside the table or below it, by the page's width
    // The rows shown (after the filters) written to a file the operator names, whole or not at all.
    using ShownWriter = std::function<bool(QIODevice&, const std::vector<historyTool::ExchangePtr>&)>;
    void exportShown(const QString& title, const QString& name, const QString& filter,
                     const ShownWriter& write);
    void resend(); // the resend dialog's request, sent
    void startRedelivery();
    void redeliveryFinished();

    std::shared_ptr<historyTool::Recorder> m_recorder;
    historyTool::HistoryModel* m_history = nullptr;
    QSortFilterProxyModel* m_historyView = nullptr;
    QSplitter* m_split = nullptr; // the table and the detail
    ResendDialog* m_resend = nullptr;
    httpTool::Interrupt* m_resendInterrupt = nullptr; // while a resend is under way
    RedeliverDialog* m_redeliver = nullptr;
    // After the recorder it feeds: destroyed (cancelled and joined) first.
    std::unique_ptr<historyTool::Redelivery> m_redelivery;
    int m_redeliveryTotal = 0;
    std::shared_ptr<std::atomic<int>> m_redelivered; // rows answered so far, from the run's thread
    CompareRowsDialog* m_compare = nullptr;
    callbackTool::ReplyRules* m_replyRules = nullptr;
    ReplyRulesDialog* m_replyRulesDialog = nullptr;
};

} // namespace faceTool
