#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace faceTool {

// "显示全文": one log entry whole, in a window of its own. The text goes in a piece at a time
// on the event loop, and lines longer than kPieceLength are shown as lines of that length, so
// that the window answers whatever the entry's size (laying out one long line costs the square
// of its length).
class EntryViewer : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype kPieceLength = 1000;

    EntryViewer(const QString& caption, QString text, QWidget* parent = nullptr);

    // The whole text is in.
    bool loaded() const { return m_next >= m_text.size(); }
    QPlainTextEdit* textBox() const { return m_box; }

private:
    void loadSome();

    QLabel* m_caption;
    QPlainTextEdit* m_box;
    QString m_text;
    qsizetype m_next = 0;   // the first character not yet shown
    qsizetype m_column = 0; // characters shown since the last line break
    QTimer m_more;
};

} // namespace faceTool
