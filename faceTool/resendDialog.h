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
    } ui;

    void load(const historyTool::ExchangePtr& exchange);
    const historyTool::ExchangePtr& original() const { return m_original; }
    // The request to send, its masks filled: a password field takes `password` (the one typed,
    // else the one held for the address), every other masked value the bytes first sent.
    httpTool::Request request(const QString& password) const;

signals:
    void sendRequested(); // "发送"

private:
    historyTool::ExchangePtr m_original;
    QString m_shownPath;
    QString m_shownBody;
    QByteArray m_originalBody; // masked, as recorded
};

// The address a command went to, without a port.
QString exchangeAddress(const historyTool::Exchange& x);

} // namespace faceTool
