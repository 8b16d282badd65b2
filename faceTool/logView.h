#pragma once

#include <QPlainTextEdit>
#include <QString>

#include <vector>

namespace faceTool {

// The message log's view: read-only text, with the time of each entry (hh:mm:ss.zzz) in a
// gutter beside it, never in the text, and the matches of a search marked.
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

signals:
    void matchesChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Gutter;
    friend class Gutter;
    void paintGutter(QPaintEvent* event);
    void updateGutter(const QRect& rect, int dy);
    void placeGutter(); // after the gutter's width or the view's size changed
    void refreshSearch();
    void markMatches();

    Gutter* m_gutter;
    bool m_timesShown = true;
    QString m_search;
    Qt::CaseSensitivity m_sensitivity = Qt::CaseInsensitive;
    std::vector<int> m_matches; // document positions, ascending
    qsizetype m_current = -1;
    bool m_searchDirty = false;
};

} // namespace faceTool
