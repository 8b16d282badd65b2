// "重发...": a command sent before, again, as it was or edited. The history holds it masked with
// its clear values beside; the password field takes the one held for the address (or typed).
#include "faceTool/resendDialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dataTool/secrets.h"
#include "faceTool/widgets.h"
#include "historyTool/recorder.h"

namespace faceTool {

namespace {

// Looks only at the first character after leading white space and parses nothing, so broken JSON
// still counts as JSON and an empty body counts as a form.
bool isJson(const QString& body)
{
    const QString t = body.trimmed();
    return t.startsWith(u'{') || t.startsWith(u'[');
}

// Form fields one per line; JSON (and anything else) as it is.
QString shownBody(const QString& body)
{
    // "a=1&b=2" is shown as the two lines "a=1" and "b=2"; percent escapes stay as they are.
    return isJson(body) ? body : body.split(u'&').join(u'\n');
}

// Reverses shownBody, but tests the text as it stands after editing: a form rewritten into JSON
// keeps its line breaks, while in a form each line break becomes "&", blank lines included.
QString sentBody(const QString& shown)
{
    return isJson(shown) ? shown : shown.split(u'\n').join(u'&');
}

} // namespace

QString exchangeAddress(const historyTool::Exchange& x)
{
    QString address = x.peer;
    // For "[::1]:80" the bracket closes at index 4, so mid(1, 3) gives "::1".
    if (address.startsWith(u'[')) // [v6]:port
        return address.mid(1, address.indexOf(u']') - 1);
    // Exactly one colon means host:port. A bare IPv6 address has several and is returned whole, as
    // is an address without a port.
    if (address.count(u':') == 1)
        address = address.left(address.indexOf(u':'));
    return address;
}

// The dialog sends nothing itself. Its buttons emit signals, and the receiver builds the request
// with request() and reports back through setSending, showResult and showFailure.
ResendDialog::ResendDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("resendDialog"));
    setWindowTitle(QStringLiteral("重发"));
    ui.resendOf = makeLabel(QString(), QStringLiteral("resendOf"));
    ui.resendMethod = new QComboBox;
    ui.resendMethod->setObjectName(QStringLiteral("resendMethod"));
    ui.resendMethod->addItems({QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("PUT")});
    ui.resendPath = makeEdit(QStringLiteral("resendPath"));
    ui.resendBody = new QPlainTextEdit;
    ui.resendBody->setObjectName(QStringLiteral("resendBody"));
    ui.resendBody->setLineWrapMode(QPlainTextEdit::NoWrap);
    ui.resendPass = makeEdit(QStringLiteral("resendPass"));
    ui.resendPass->setEchoMode(QLineEdit::Password);
    ui.resendPass->setPlaceholderText(QStringLiteral("留空：用此设备已知的密码"));
    ui.resendSend = makeButton(QStringLiteral("resendSend"), QStringLiteral("发送"));
    ui.resendCancel = makeButton(QStringLiteral("resendCancel"), QStringLiteral("取消"));
    ui.resendResult = makeLabel(QString(), QStringLiteral("resendResult"));
    ui.resendResult->setWordWrap(true);
    ui.resendResult->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("方法："), ui.resendMethod);
    form->addRow(QStringLiteral("路径："), ui.resendPath);
    form->addRow(QStringLiteral("密码："), ui.resendPass);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ui.resendOf);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("内容（表单每行一项；•••：密码，发送时填入）：")));
    layout->addWidget(ui.resendBody, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(ui.resendResult, 1);
    bottom->addWidget(ui.resendSend, 0, Qt::AlignTop);
    bottom->addWidget(ui.resendCancel, 0, Qt::AlignTop);
    layout->addLayout(bottom);
    resize(560, 420);
    QObject::connect(ui.resendSend, &QPushButton::clicked, this, &ResendDialog::sendRequested);
    // m_sending is read at the click, so the same button cuts off a running request or closes an
    // idle dialog.
    QObject::connect(ui.resendCancel, &QPushButton::clicked, this, [this] {
        if (m_sending)
            emit cancelRequested();
        else
            close();
    });
}

// Ending a send leaves the result text alone; showResult or showFailure replaces "发送中…".
void ResendDialog::setSending(bool sending)
{
    m_sending = sending;
    ui.resendSend->setEnabled(!sending);
    if (sending)
        ui.resendResult->setText(QStringLiteral("发送中…"));
}

void ResendDialog::showResult(int status, const QString& reply)
{
    // One line of the reply, its passwords masked as the history shows them.
    QString summary = dataTool::maskForDisk(reply).simplified();
    constexpr qsizetype kShown = 200;
    // The cut comes after masking, so the masking sees the whole reply. A summary of 250
    // characters becomes its first 200 and an ellipsis.
    if (summary.size() > kShown)
        summary = summary.left(kShown) + QStringLiteral("…");
    ui.resendResult->setText(QStringLiteral("状态 %1").arg(status) +
                             (summary.isEmpty() ? QString() : QStringLiteral(" · ") + summary));
}

// When cancelled is true the failure text is not shown.
void ResendDialog::showFailure(const QString& failure, bool cancelled)
{
    ui.resendResult->setText(cancelled ? QStringLiteral("已取消") : QStringLiteral("失败：") + failure);
}

// m_sending stays set here, and the close is not held up; the flag changes only through
// setSending.
void ResendDialog::closeEvent(QCloseEvent* event)
{
    // Closed while sending: the request goes with it.
    if (m_sending)
        emit cancelRequested();
    QDialog::closeEvent(event);
}

// Must run before request(), which reads m_original. The exchange is dereferenced at once, so it
// must not be null.
void ResendDialog::load(const historyTool::ExchangePtr& exchange)
{
    m_original = exchange;
    ui.resendOf->setText(QStringLiteral("重发 #%1 到 %2").arg(exchange->id).arg(exchangeAddress(*exchange)));
    ui.resendMethod->setCurrentText(exchange->method);
    m_shownPath = exchange->target;
    m_originalBody = historyTool::Recorder::bodyBytes(exchange->requestBody);
    // Kept as the reference against which request() tells an edited body from an untouched one.
    m_shownBody = shownBody(QString::fromUtf8(m_originalBody));
    ui.resendPath->setText(m_shownPath);
    ui.resendBody->setPlainText(m_shownBody);
    ui.resendPass->clear();
    // During a send the line still belongs to the running request, so its text stays.
    if (!m_sending)
        ui.resendResult->clear();
}

// The password box is not read here: the caller settles which password applies and passes it in.
// Method, path and body come from the fields as they stand, the address from the loaded exchange.
httpTool::Request ResendDialog::request(const QString& password) const
{
    const historyTool::Exchange& x = *m_original;
    // Only the first replySecrets values serve to fill the request: with 3 recorded and
    // replySecrets at 2, the third is left out.
    const QStringList secrets = x.secrets.mid(0, x.replySecrets);
    httpTool::Request r;
    const QString method = ui.resendMethod->currentText();
    r.method = method == u"GET"   ? httpTool::Method::Get
               : method == u"PUT" ? httpTool::Method::Put
                                  : httpTool::Method::Post;
    r.ip = exchangeAddress(x);
    // The path's masks come first among the recorded values, then the body's.
    qsizetype next = 0;
    r.target = QString::fromUtf8(
        dataTool::revealWithPassword(ui.resendPath->text().toUtf8(), secrets, password, &next));
    // For a GET the body box is ignored and r.body keeps its default.
    if (r.method != httpTool::Method::Get) {
        // The comparison comes before the choice of encoding because the shown text was decoded as
        // UTF-8: bytes invalid there turn into replacement characters, and encoding the text again
        // would not restore them.
        const QString shown = ui.resendBody->toPlainText();
        // Untouched, the body goes back as its recorded bytes (a PUT's Latin-1 included).
        const QByteArray masked = shown == m_shownBody                ? m_originalBody
                                  : r.method == httpTool::Method::Put ? sentBody(shown).toLatin1()
                                                                      : sentBody(shown).toUtf8();
        // Shares `next` with the path's call, so the order of the two calls matters: if the path
        // used up one value, the body starts at the second.
        r.body = dataTool::revealWithPassword(masked, secrets, password, &next);
    }
    return r;
}

} // namespace faceTool
