#include "faceTool/logView.h"

#include <QDateTime>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>

#include "faceTool/messageLog.h"

namespace faceTool {

namespace {

// Past this many places a search stops counting: its figure says "at least".
constexpr std::size_t kMaxMatches = 1'000'000;

} // namespace

class LogView::Gutter : public QWidget {
public:
    explicit Gutter(LogView* view) : QWidget(view), m_view(view) {}
    QSize sizeHint() const override { return {m_view->gutterWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { m_view->paintGutter(event); }

private:
    LogView* m_view;
};

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent), m_gutter(new Gutter(this))
{
    m_gutter->setObjectName(QStringLiteral("logTimes"));
    connect(this, &QPlainTextEdit::updateRequest, this, &LogView::updateGutter);
    // Matches are marked where they are in sight; scrolling brings others into it.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!m_matches.empty())
            markMatches();
    });
    // New entries move the matches; they are found again once the additions settle.
    auto* again = new QTimer(this);
    again->setSingleShot(true);
    again->setInterval(150);
    connect(again, &QTimer::timeout, this, &LogView::refreshSearch);
    connect(document(), &QTextDocument::contentsChanged, this, [this, again] {
        if (m_search.isEmpty())
            return;
        m_searchDirty = true;
        if (!again->isActive())
            again->start();
    });
    setViewportMargins(gutterWidth(), 0, 0, 0);
}

QString LogView::timeText(qint64 msSinceEpoch) const
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch).toString(QStringLiteral("hh:mm:ss.zzz"));
}

int LogView::gutterWidth() const
{
    if (!m_timesShown)
        return 0;
    return fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000")) + 10;
}

void LogView::setTimesShown(bool shown)
{
    if (shown == m_timesShown)
        return;
    m_timesShown = shown;
    m_gutter->setVisible(shown);
    placeGutter();
}

void LogView::placeGutter()
{
    setViewportMargins(gutterWidth(), 0, 0, 0);
    const QRect inside = contentsRect();
    m_gutter->setGeometry(QRect(inside.left(), inside.top(), gutterWidth(), inside.height()));
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    placeGutter();
    if (!m_matches.empty())
        markMatches();
}

void LogView::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    // The times' width follows the font (the window's font reaches the view after it is made).
    if (event->type() == QEvent::FontChange)
        placeGutter();
}

void LogView::updateGutter(const QRect& rect, int dy)
{
    if (dy != 0)
        m_gutter->scroll(0, dy);
    else
        m_gutter->update(0, rect.y(), m_gutter->width(), rect.height());
}

void LogView::paintGutter(QPaintEvent* event)
{
    QPainter painter(m_gutter);
    painter.fillRect(event->rect(), palette().color(QPalette::AlternateBase));
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const int width = m_gutter->width() - 5;
    const int lineHeight = fontMetrics().height();
    QTextBlock block = firstVisibleBlock();
    const QPointF offset = contentOffset();
    while (block.isValid()) {
        const QRectF box = blockBoundingGeometry(block).translated(offset);
        if (box.top() > event->rect().bottom())
            break;
        if (block.isVisible() && box.bottom() >= event->rect().top()) {
            const QTextLayout* layout = block.layout();
            for (const MessageLog::EntryStart& start : MessageLog::entryStarts(block)) {
                const QTextLine line = layout->lineForTextPosition(start.position);
                if (!line.isValid())
                    continue;
                const int y = int(box.top() + line.y());
                painter.drawText(0, y, width, lineHeight, Qt::AlignRight | Qt::AlignVCenter,
                                 timeText(start.time));
            }
        }
        block = block.next();
    }
}

void LogView::setSearch(const QString& text, Qt::CaseSensitivity sensitivity)
{
    m_search = text;
    m_sensitivity = sensitivity;
    m_current = -1;
    // A longer text typed goes on matching where the shorter one did: from the selection's start.
    QTextCursor from = textCursor();
    from.setPosition(from.selectionStart());
    setTextCursor(from);
    refreshSearch();
    if (!m_matches.empty())
        findNext();
}

void LogView::refreshSearch()
{
    m_searchDirty = false;
    m_matches.clear();
    if (!m_search.isEmpty()) {
        // The plain text has the document's positions: one character for each line break.
        const QString text = document()->toPlainText();
        for (qsizetype at = text.indexOf(m_search, 0, m_sensitivity);
             at >= 0 && m_matches.size() < kMaxMatches;
             at = text.indexOf(m_search, at + m_search.size(), m_sensitivity))
            m_matches.push_back(int(at));
    }
    // The current match stays the one the cursor selects, if it is still there.
    m_current = -1;
    const QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) {
        const auto it = std::lower_bound(m_matches.begin(), m_matches.end(), cursor.selectionStart());
        if (it != m_matches.end() && *it == cursor.selectionStart())
            m_current = it - m_matches.begin();
    }
    markMatches();
    emit matchesChanged();
}

void LogView::findNext(bool backwards)
{
    if (m_searchDirty)
        refreshSearch();
    if (m_matches.empty())
        return;
    const QTextCursor cursor = textCursor();
    qsizetype next;
    if (!backwards) {
        const int from = cursor.hasSelection() ? cursor.selectionStart() + 1 : cursor.position();

        next = std::lower_bound(m_matches.begin(), m_matches.end(), from) - m_matches.begin();
        if (next == qsizetype(m_matches.size()))
            next = 0;
    } else {
        const int from = cursor.hasSelection() ? cursor.selectionStart() : cursor.position();
        next = (std::lower_bound(m_matches.begin(), m_matches.end(), from) - m_matches.begin()) - 1;
        if (next < 0)
            next = qsizetype(m_matches.size()) - 1;
    }
    m_current = next;
    QTextCursor select(document());
    select.setPosition(m_matches[std::size_t(next)]);
    select.setPosition(m_matches[std::size_t(next)] + int(m_search.size()), QTextCursor::KeepAnchor);
    setTextCursor(select);
    ensureCursorVisible();
    markMatches();
    emit matchesChanged();
}

void LogView::markMatches()
{
    QList<QTextEdit::ExtraSelection> marks;
    if (!m_matches.empty()) {
        // Only the matches in sight are marked; scrolling marks the others.
        QTextBlock first = firstVisibleBlock();
        const QTextCursor bottom = cursorForPosition(QPoint(viewport()->width(), viewport()->height()));
        const int from = first.isValid() ? first.position() : 0;
        QTextBlock last = bottom.block();
        const int to = last.isValid() ? last.position() + last.length() : document()->characterCount();
        QTextCharFormat found;
        found.setBackground(QColor(255, 230, 120));
        for (auto it = std::lower_bound(m_matches.begin(), m_matches.end(), from - int(m_search.size()));
             it != m_matches.end() && *it <= to; ++it) {
            QTextEdit::ExtraSelection mark;
            mark.cursor = QTextCursor(document());
            mark.cursor.setPosition(*it);
            mark.cursor.setPosition(*it + int(m_search.size()), QTextCursor::KeepAnchor);
            mark.format = found;
            marks.push_back(mark);
        }
    }
    setExtraSelections(marks);
}

} // namespace faceTool
