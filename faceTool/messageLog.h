#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <deque>
#include <memory>
#include <mutex>

#include "sessionTool/logBlock.h"

class QPlainTextEdit;
class QTextBlock;

namespace sessionTool {
class Journal;
}

namespace faceTool {

// The message log `showMsg`, in blocks: the entries one request to the servers, or one
// operation of the window, produced appear together, never with another block's entries
// between them. Blocks come from the window thread and from the servers' connection threads;
// the latter are queued and added in batches on the window thread, so a flood neither blocks
// the connection threads nor splits or loses an entry: queued blocks appear at once when the
// log is quiet and at most every kBatchInterval under a flood (each addition to the view has a
// large fixed cost, so few large batches keep the window responsive where many small ones
// would swamp it).
//
// The view holds the most recent entries only, whole entries dropped oldest first past its
// bounds; every block also goes to the journal (when there is one), which keeps everything.
// In the view each block is one paragraph with its entries as lines (line separators), which
// costs the document a fraction of a paragraph per line; the plain text is the same.
class MessageLog : public QObject {
    Q_OBJECT
public:
    struct Bounds {
        // Past maxEntries entries or maxChars characters in view, the oldest entries go until
        // at most keepEntries and keepChars are left (the newest entry always stays).
        qsizetype maxEntries = 110'000;
        qsizetype keepEntries = 100'000;
        qsizetype maxChars = 8'000'000;
        qsizetype keepChars = 7'200'000;
    };

    explicit MessageLog(QPlainTextEdit* view, QObject* parent = nullptr);
    ~MessageLog() override;

    // The journal every block goes to from now on; none, or a null one, writes nothing.
    void setJournal(std::unique_ptr<sessionTool::Journal> journal);
    sessionTool::Journal* journal() const { return m_journal.get(); }
    void setBounds(const Bounds& bounds);

    // One entry, from any thread: on the window thread it joins the operation under way
    // (see Operation), elsewhere it is a block of its own.
    void append(const QString& text);
    // One whole block, from any thread.
    void append(sessionTool::LogBlockPtr block);

    // Window thread: while one lives, the window's entries form one block of `kind` from
    // `origin` (the operation's control). They appear as they are made; blocks from the servers
    // wait until the operation ends. Operations nest; the outermost one makes the block.
    class Operation {
    public:
        Operation(MessageLog& log, sessionTool::LogKind kind, const QString& origin);
        ~Operation();
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

    private:
        MessageLog& m_log;
    };

    // Empties the view (window thread); the journal keeps everything.
    void clear();
    // Adds what connection threads have queued so far, now (window thread), unless an
    // operation is under way.
    void flush();

    qsizetype entriesInView() const { return m_viewEntries; }
    qsizetype charsInView() const { return m_viewChars; }

    // Filters: blocks of a hidden kind stay in the log (within its bounds) but leave the view
    // until their kind is shown again, unchanged and in their place.
    void setKindHidden(sessionTool::LogKind kind, bool hidden);
    bool kindHidden(sessionTool::LogKind kind) const { return (m_hiddenKinds & kindBit(kind)) != 0; }

    // Entries shown together as one paragraph of the view: `count` entries of `block` from
    // `first` on.
    struct Paragraph {
        sessionTool::LogBlockPtr block;
        qsizetype first = 0;
        qsizetype count = 0;
    };
    // The entries a paragraph of the view holds, each with where it starts in the paragraph's
    // text; empty for a text block the log did not make.
    struct EntryStart {
        int position;
        qint64 time;
    };
    static std::vector<EntryStart> entryStarts(const QTextBlock& paragraph);

    static constexpr int kBatchInterval = 100; // ms

signals:
    // Window thread, for every entry in the order shown (under a flood larger than the view
    // holds, some are dropped from the view at once).
    void entryAdded(const QString& text);
    // Window thread, for every block once it is whole in the log.
    void blockAdded(const sessionTool::LogBlockPtr& block);

private:
    // By the thread's id: asking a connection thread for its QThread would make Qt set up
    // an object for it, for every connection.
    bool onWindowThread() const { return QThread::currentThreadId() == m_windowThread; }
    void beginOperation(sessionTool::LogKind kind, const QString& origin);
    void endOperation();
    void postFlush(); // under m_mutex
    void flushQueued();
    void showQueued();
    void show(const std::vector<sessionTool::LogBlockPtr>& blocks);
    void showParagraphs(std::vector<Paragraph> paragraphs);
    void appendToView(const std::vector<Paragraph>& paragraphs); // at the end, one paragraph each
    void rebuildView();
    void trim();
    static unsigned kindBit(sessionTool::LogKind kind) { return 1u << unsigned(kind); }
    void toJournal(const sessionTool::LogBlockPtr& block);

    QPlainTextEdit* m_view;
    const Qt::HANDLE m_windowThread;
    Bounds m_bounds;
    std::unique_ptr<sessionTool::Journal> m_journal;
    QElapsedTimer m_sinceShown;
    QTimer m_batchTimer;

    // The window's operation under way.
    int m_depth = 0;
    std::shared_ptr<sessionTool::LogBlock> m_operation;

    // What the log holds, paragraph by paragraph, shown or hidden by a filter (characters
    // count a line break per entry).
    struct InView {
        Paragraph paragraph;
        qsizetype chars;
        bool shown;
    };
    std::deque<InView> m_inView;
    unsigned m_hiddenKinds = 0;
    qsizetype m_viewEntries = 0;
    qsizetype m_viewChars = 0;

    std::mutex m_mutex; // guards the queue below and the journal hand-off
    std::deque<sessionTool::LogBlockPtr> m_pending;
    qsizetype m_pendingEntries = 0;
    bool m_flushPosted = false;
};

} // namespace faceTool
