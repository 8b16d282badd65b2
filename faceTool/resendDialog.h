#pragma once

#include <QDialog>

#include "historyTool/exchange.h"
#include "httpTool/client.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace faceTool {

// "重发..." (objectName "resendDialog"): a command the window sent, to send again as it was or
// edited: its method, path and body as sent (form fields one per line, JSON as it was), the
// passwords shown masked. It stays open beside the history.
class ResendDialog : public QDialog {
    Q_OBJECT
public:
    explicit ResendDialog(QWidget* parent);

    // A pointer's objectName is its member name.
    struct Ui {
        QLabel* resendOf = nullptr; // "重发 #n 到 <address>"
        QComboBox* resendMethod = nullptr;
        QLineEdit* resendPath = nullptr;
        QPlainTextEdit* resendBody = nullptr;
        QLineEdit* resendPass = nullptr; // another password; empty: the one held for the address
        QPushButton* resendSend = nullptr;
        QPushButton* resendCancel = nullptr; // "取消": cuts off the request under way, else closes
        QLabel* resendResult = nullptr;      // the last send's status and reply, or its failure
    } ui;

    void load(const historyTool::ExchangePtr& exchange);
    const historyTool::ExchangePtr& original() const { return m_original; }
    // The request to send, its masks filled: a password field takes `password` (the one typed,
    // else the one held for the address), every other masked value the bytes first sent.
    httpTool::Request request(const QString& password) const;

    // While a request is under way "发送" waits and "取消" cuts it off.
    void setSending(bool sending);
    bool sending() const { return m_sending; }
    // The last send's outcome: its status and the reply (passwords masked), or its failure.
    void showResult(int status, const QString& reply);
    void showFailure(const QString& failure, bool cancelled);

signals:
    void sendRequested();   // "发送"
    void cancelRequested(); // "取消" or the dialog closed while a request is under way

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    historyTool::ExchangePtr m_original;
    QString m_shownPath;
    QString m_shownBody;
    QByteArray m_originalBody; // masked, as recorded
    bool m_sending = false;
};

// The address a command went to, without a port.
QString exchangeAddress(const historyTool::Exchange& x);

} // namespace faceTool
