// "重新投递...": the picked pushes and where they go. The body shown is masked as the history
// keeps it; an edited one gets the push's own values back in place of its masks.
#include "faceTool/redeliverDialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QVBoxLayout>

#include "dataTool/secrets.h"
#include "faceTool/widgets.h"
#include "historyTool/render.h"

namespace faceTool {

namespace {

constexpr int kListedRows = 12; // row numbers named in the heading

// The body as text when it is UTF-8 through and through; null otherwise (a body that is not
// text is passed on as it came, never through an editor).
QString editableText(const QByteArray& body)
{
    QStringDecoder decode(QStringDecoder::Utf8);
    QString text = decode(body);
    // U+0000 is valid UTF-8, but a body holding one is treated as binary and kept out of the
    // editor.
    if (decode.hasError() || text.contains(QChar(0)))
        return QString();
    // A null string means "not editable" to the callers, so an empty body is returned as an empty
    // but non-null string and can still be edited.
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

RedeliverDialog::RedeliverDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("redeliverDialog"));
    setWindowTitle(QStringLiteral("重新投递"));
    ui.redeliverRows = makeLabel(QString(), QStringLiteral("redeliverRows"));
    ui.redeliverRows->setWordWrap(true);
    ui.redeliverUrl = makeEdit(QStringLiteral("redeliverUrl"));
    ui.redeliverUrl->setPlaceholderText(QStringLiteral("http://127.0.0.1:8080/接收路径"));
    ui.redeliverSpacing = makeCheck(QStringLiteral("redeliverSpacing"), QStringLiteral("保持原间隔"), false);
    ui.redeliverBody = new QPlainTextEdit;
    ui.redeliverBody->setObjectName(QStringLiteral("redeliverBody"));
    ui.redeliverBody->setLineWrapMode(QPlainTextEdit::NoWrap);
    ui.redeliverStatus = makeLabel(QString(), QStringLiteral("redeliverStatus"));
    ui.redeliverStart = makeButton(QStringLiteral("redeliverStart"), QStringLiteral("开始"));
    ui.redeliverCancel = makeButton(QStringLiteral("redeliverCancel"), QStringLiteral("取消"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("投递到："), ui.redeliverUrl);
    form->addRow(QString(), ui.redeliverSpacing);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ui.redeliverStatus, 1);
    buttons->addWidget(ui.redeliverStart);
    buttons->addWidget(ui.redeliverCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ui.redeliverRows);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("内容（只投递一条时可修改；修改后按新长度发送）：")));
    layout->addWidget(ui.redeliverBody, 1);
    layout->addLayout(buttons);
    resize(600, 440);
    setRunning(false);
    // The buttons only emit requests. The dialog neither sends nor closes by itself; its owner
    // answers through setRunning and setStatus.
    QObject::connect(ui.redeliverStart, &QPushButton::clicked, this, &RedeliverDialog::startRequested);
    QObject::connect(ui.redeliverCancel, &QPushButton::clicked, this, &RedeliverDialog::cancelRequested);
}

// Refills the heading, body and status for a new pick. The address and the spacing tick are left
// as the operator last set them.
void RedeliverDialog::load(std::vector<historyTool::ExchangePtr> rows)
{
    m_rows = std::move(rows);
    QStringList numbers;
    for (std::size_t i = 0; i < m_rows.size() && i < std::size_t(kListedRows); ++i)
        numbers << QStringLiteral("#%1").arg(m_rows[i]->id);
    // With 15 rows the heading names the first 12 and then an ellipsis, while its count still says
    // 15.
    if (m_rows.size() > std::size_t(kListedRows))
        numbers << QStringLiteral("…");
    ui.redeliverRows->setText(
        QStringLiteral("重新投递 %1 条推送：%2").arg(m_rows.size()).arg(numbers.join(QStringLiteral(", "))));
    // Reset first, so that a body from an earlier load cannot make several rows, or a row whose
    // body is gone, look editable.
    m_shownBody = QString();
    if (m_rows.size() == 1) {
        const historyTool::Message request = historyTool::requestOf(*m_rows.front(), false);
        if (!request.bodyGone)
            m_shownBody = editableText(request.body);
    }
    // When there is no editable body the box holds this notice instead, so its text must not be
    // taken for a body; editedBody checks m_shownBody before reading it.
    ui.redeliverBody->setPlainText(
        m_shownBody.isNull() ? QStringLiteral("（多条推送或内容不是文本：按原样投递）") : m_shownBody);
    ui.redeliverBody->setReadOnly(m_shownBody.isNull());
    ui.redeliverSpacing->setEnabled(m_rows.size() > 1);
    setStatus(QString());
}

// Gives nothing when the body could not be edited or the box still holds the loaded text. A
// non-null m_shownBody also implies exactly one row, which makes front() valid below.
std::optional<QByteArray> RedeliverDialog::editedBody() const
{
    if (m_shownBody.isNull() || ui.redeliverBody->toPlainText() == m_shownBody)
        return std::nullopt;
    const historyTool::Exchange& x = *m_rows.front();
    // Only the first replySecrets entries are offered for filling masks: with 5 secrets and
    // replySecrets at 3, entries 0 to 2 are passed and the last two are left out.
    return dataTool::revealPasswords(ui.redeliverBody->toPlainText().toUtf8(),
                                     x.secrets.mid(0, x.replySecrets));
}

// Start and cancel are enabled in turn, so one run cannot be started over another. The address
// turns read-only rather than disabled, which keeps it selectable for copying.
void RedeliverDialog::setRunning(bool running)
{
    ui.redeliverStart->setEnabled(!running);
    ui.redeliverCancel->setEnabled(running);
    ui.redeliverUrl->setReadOnly(running);
}

void RedeliverDialog::setStatus(const QString& text)
{
    ui.redeliverStatus->setText(text);
}

} // namespace faceTool
