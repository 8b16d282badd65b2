#pragma once

#include <QPlainTextEdit>
#include <QString>

#include <optional>
#include <vector>

#include "faceTool/messageLog.h"

namespace faceTool {

// The message log's view: read-only text, with the time of each entry (hh:mm:ss.zzz) in a
// gutter beside it, never in the text, and the matches of a search marked. It follows new
// entries while its end is in view and stays where the operator scrolled to otherwise. A cut
// entry (MessageLog::cutText) offers its whole text: "显示全文" in the context menu, or a
// click on its "…（共 n 字符）".
class LogView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    void setTimesShown(bool shown);
    bool timesShown() const { return m_timesShown; }

    // All places of `text` in the log, marked where they are in sight; the current one is
    // selected. Empty text: none.
    void setSearch(const QString& text, Qt::CaseSensitivity sensitivity);
    qsizetype matchCount() const { return qsizetype(m_matches.size()); }
    qsizetype currentMatch() const { return m_current; } // -1 when none is current
    // Moves to the next (or previous) match after (or before) the cursor, round the end.
    void findNext(bool backwards = false);

    // The gutter's text for an entry made at `msSinceEpoch` (local time), and its width.
    QString timeText(qint64 msSinceEpoch) const;
    int gutterWidth() const;

    // Whether new entries scroll into view: the end is in view.
    bool following() const { return !m_away; }

    // The cut entry at a place of the viewport, if there is one.
    std::optional<MessageLog::CutEntry> cutEntryAt(const QPoint& position) const;

signals:
    void matchesChanged();
    // The operator asked for the whole text of a cut entry.
    void wholeEntryRequested(const faceTool::MessageLog::CutEntry& entry);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class Gutter;
    friend class Gutter;
    void paintGutter(QPaintEvent* event);
    void updateGutter(const QRect& rect, int dy);
    void placeGutter(); // after the gutter's width or the view's size changed
    void refreshSearch();
    void markMatches();
    void scrollToEnd();
    void followToEnd(); // unless the operator scrolled meanwhile
    void noteOperatorsPlace();
    std::optional<MessageLog::CutEntry> cutEntryAtCursor(const QTextCursor& cursor) const;

    Gutter* m_gutter;
    bool m_timesShown = true;
    QString m_search;
    Qt::CaseSensitivity m_sensitivity = Qt::CaseInsensitive;
    std::vector<int> m_matches; // document positions, ascending
    qsizetype m_current = -1;
    bool m_searchDirty = false;
    bool m_away = false;       // the operator scrolled away from the end
    bool m_endPending = false; // followToEnd() is on its way
};

} // namespace faceTool
