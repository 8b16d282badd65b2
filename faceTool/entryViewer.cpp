/*
 * Shows a text read-only in its own window, adding it in chunks so that the event loop runs in
 * between. The constructor puts in the first chunk itself, and a zero-interval timer repeats
 * loadSome until m_next reaches the end. m_column carries over between chunks, so forced breaks do
 * not depend on where a chunk ended.
 */
#include "faceTool/entryViewer.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace faceTool {

namespace {

// Characters shown per turn of the event loop.
constexpr qsizetype kPerTurn = 256 * 1024;

} // namespace

EntryViewer::EntryViewer(const QString& caption, QString text, QWidget* parent)
    : QWidget(parent, Qt::Window), m_caption(new QLabel(caption)), m_box(new QPlainTextEdit),
      m_text(std::move(text))
{
    setObjectName(QStringLiteral("logEntryViewer"));
    // Closing deletes the window and its timer, which also ends an unfinished load.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("显示全文"));
    m_caption->setObjectName(QStringLiteral("logEntryCaption"));
    m_caption->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_box->setObjectName(QStringLiteral("logEntryText"));
    m_box->setReadOnly(true);
    m_box->setUndoRedoEnabled(false);
    m_box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    auto* column = new QVBoxLayout(this);
    column->addWidget(m_caption);
    column->addWidget(m_box, 1);
    resize(800, 500);

    m_more.setInterval(0);
    connect(&m_more, &QTimer::timeout, this, &EntryViewer::loadSome);
    loadSome();
}

void EntryViewer::loadSome()
{
    qsizetype end = std::min(m_text.size(), m_next + kPerTurn);
    if (end < m_text.size() && m_text[end - 1].isHighSurrogate())
        ++end; // a pair goes in together
    QString piece;
    // Room for the forced breaks: 262144 characters of one long line need up to 262 + 1, the extra
    // one when the previous chunk ended on a full line.
    piece.reserve(end - m_next + (end - m_next) / kPieceLength + 1);
    for (qsizetype i = m_next; i < end; ++i) {
        const QChar c = m_text[i];
        if (c == u'\n') {
            m_column = 0;
        } else if (m_column >= kPieceLength && !c.isLowSurrogate()) {
            // The character after the break is the first of its line, hence 1: 2500 characters
            // show as 1000, 1000 and 500.
            piece += u'\n';
            m_column = 1;
        } else {
            ++m_column;
        }
        piece += c;
    }
    m_next = end;
    // Added at the end as it stands: appendPlainText would start a new line.
    QTextCursor cursor(m_box->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(piece);
    if (loaded())
        m_more.stop();
    else if (!m_more.isActive())
        m_more.start();
}

} // namespace faceTool
