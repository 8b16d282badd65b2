#include "faceTool/logView.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <memory>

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
    // New entries scroll into view until the operator scrolls away from the end, and again once
    // they are back at it (after a resize or Ctrl+End the view stopped following until the
    // wheel was used). Only the operator's moves count: a relayout (a resize, a long paragraph
    // laid out late) moves the range and the value without saying anything about that.
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (maximum == 0)
            m_away = false; // nothing to be away from
        // After the edit has set the value back to its top line, not now.
        if (!m_away && !m_endPending) {
            m_endPending = true;
            QMetaObject::invokeMethod(this, &LogView::followToEnd, Qt::QueuedConnection);
        }
    });
    // Wheel, bar and page moves; the position is where the move goes.
    connect(bar, &QScrollBar::actionTriggered, this,
            [this, bar] { m_away = bar->sliderPosition() < bar->maximum(); });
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

void LogView::scrollToEnd()
{
    m_away = false;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::followToEnd()
{
    m_endPending = false;
    if (m_away)
        return;
    // By the caret where the operator has no selection to keep: the bar's end alone fell short
    // of the last entries after a paragraph of hundreds of wrapped lines (laid out lazily).
    if (!textCursor().hasSelection()) {
        QTextCursor end = textCursor();
        end.movePosition(QTextCursor::End);
        setTextCursor(end);
        ensureCursorVisible();
    }
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::noteOperatorsPlace()
{
    m_away = verticalScrollBar()->value() < verticalScrollBar()->maximum();
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    QPlainTextEdit::keyPressEvent(event);
    if (event->matches(QKeySequence::MoveToEndOfDocument) ||
        event->matches(QKeySequence::SelectEndOfDocument))
        scrollToEnd();
    else
        noteOperatorsPlace(); // the keys that move the cursor move the view
}

std::optional<MessageLog::CutEntry> LogView::cutEntryAtCursor(const QTextCursor& cursor) const
{
    if (cursor.isNull())
        return std::nullopt;
    return MessageLog::cutEntryAt(cursor.block(), cursor.positionInBlock());
}

std::optional<MessageLog::CutEntry> LogView::cutEntryAt(const QPoint& position) const
{
    return cutEntryAtCursor(cursorForPosition(position));
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    const std::optional<MessageLog::CutEntry> entry = event->reason() == QContextMenuEvent::Keyboard
                                                          ? cutEntryAtCursor(textCursor())
                                                          : cutEntryAt(event->pos());
    std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    if (entry) {
        auto* whole = new QAction(QStringLiteral("显示全文"), menu.get());
        whole->setObjectName(QStringLiteral("logShowWhole"));
        connect(whole, &QAction::triggered, this,
                [this, entry = *entry] { emit wholeEntryRequested(entry); });
        const QList<QAction*> actions = menu->actions();
        menu->insertAction(actions.isEmpty() ? nullptr : actions.first(), whole);
        if (!actions.isEmpty())
            menu->insertSeparator(actions.first());
    }
    menu->exec(event->globalPos());
}

void LogView::mouseReleaseEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseReleaseEvent(event);
    // A click (not a selection) on a cut entry's "…（共 n 字符）" shows it whole.
    if (event->button() != Qt::LeftButton || textCursor().hasSelection())
        return;
    const QTextCursor at = cursorForPosition(event->position().toPoint());
    const std::optional<MessageLog::CutEntry> entry = cutEntryAtCursor(at);
    if (!entry)
        return;
    const int inBlock = at.positionInBlock();
    if (inBlock >= entry->suffixStart && inBlock <= entry->start + entry->length)
        emit wholeEntryRequested(*entry);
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
    noteOperatorsPlace(); // a match away from the end stays in view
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
