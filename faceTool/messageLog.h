#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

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
//
// An entry longer than kDisplayLimit is shown cut, ending with its whole length (laying out
// one long line costs the square of its length: a pushed field of a few MiB froze the window
// for minutes). The log keeps its whole text for "显示全文" (wholeEntryAt) within a bound of its
// own, the newest always; past it older entries keep only what the view shows.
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
        // Whole texts of cut entries held beyond what the view shows, in the view and again in
        // the queue of blocks from the servers; the newest block's always stay.
        qsizetype maxWholeChars = 32 * 1024 * 1024;
    };

    // The most characters of one entry the view shows; a longer one is cut to this length,
    // its end saying how long it is (cutText).
    static constexpr qsizetype kDisplayLimit = 16 * 1024;
    // What the view shows of `text`: the text itself up to kDisplayLimit characters, else its
    // beginning and "…（共 n 字符）", kDisplayLimit characters in all.
    static QString cutText(const QString& text);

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
    qsizetype charsInView() const { return m_viewChars; } // as shown, cut entries cut

    // The entries the filters hide now, of one kind or of all.
    qsizetype hiddenEntries(sessionTool::LogKind kind) const { return m_hiddenEntries[std::size_t(kind)]; }
    qsizetype hiddenEntries() const;

    // Filters: blocks of a hidden kind stay in the log (within its bounds) but leave the view
    // until their kind is shown again, unchanged and in their place.
    void setKindHidden(sessionTool::LogKind kind, bool hidden);
    bool kindHidden(sessionTool::LogKind kind) const { return (m_hiddenKinds & kindBit(kind)) != 0; }

    // Entries shown together as one paragraph of the view: `count` entries of `block` from
    // `first` on. `released`: the block is a copy holding what the view shows, the whole texts of
    // its cut entries let go.
    struct Paragraph {
        sessionTool::LogBlockPtr block;
        qsizetype first = 0;
        qsizetype count = 0;
        bool released = false;
    };
    // The entries a paragraph of the view holds, each with where it starts in the paragraph's
    // text; empty for a text block the log did not make.
    struct EntryStart {
        int position;
        qint64 time;
    };
    static std::vector<EntryStart> entryStarts(const QTextBlock& paragraph);
    // The entry shown at `position` of a paragraph of the view, when it is a cut one.
    struct CutEntry {
        int start = 0;       // where it starts in the paragraph's text
        int length = 0;      // as shown
        int suffixStart = 0; // where its "…（共 n 字符）" starts
        qint64 time = 0;
        QString whole; // its whole text; empty once the log has let it go
        qsizetype wholeLength = 0;
    };
    static std::optional<CutEntry> cutEntryAt(const QTextBlock& paragraph, int position);

    static constexpr int kBatchInterval = 100; // ms

signals:
    // Window thread, for every entry in the order shown (under a flood larger than the view
    // holds, some are dropped from the view at once).
    void entryAdded(const QString& text);
    // Window thread, for every block once it is whole in the log.
    void blockAdded(const sessionTool::LogBlockPtr& block);
    // Window thread: the entries the filters hide changed in number.
    void hiddenChanged();

private:
    // By the thread's id: asking a connection thread for its QThread would make Qt set up
    // an object for it, for every connection.
    bool onWindowThread() const { return QThread::currentThreadId() == m_windowThread; }
    void beginOperation(sessionTool::LogKind kind, const QString& origin);
    void endOperation();
    void postFlush(); // under m_mutex
    void flushQueued();
    void showQueued();
    void show(std::vector<Paragraph> paragraphs); // whole blocks
    void showParagraphs(std::vector<Paragraph> paragraphs);
    using ParagraphPtr = std::shared_ptr<Paragraph>;
    void appendToView(const std::vector<ParagraphPtr>& paragraphs); // at the end, one paragraph each
    void rebuildView();
    void trim();
    void releaseWholeTexts();
    void countHidden(const Paragraph& paragraph, qsizetype sign);
    void emitHiddenChanged(const std::array<qsizetype, 16>& before);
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
    // `paragraph` is shared with the text block that shows it; `whole` counts the whole texts
    // of its cut entries while it holds them.
    struct InView {
        ParagraphPtr paragraph;
        qsizetype chars;
        qsizetype whole;
        bool shown;
    };
    std::deque<InView> m_inView;
    unsigned m_hiddenKinds = 0;
    qsizetype m_viewEntries = 0;
    qsizetype m_viewChars = 0;
    qsizetype m_viewWhole = 0;
    std::array<qsizetype, 16> m_hiddenEntries{}; // by kind

    std::mutex m_mutex;              // guards the queue below and the journal hand-off
    std::deque<Paragraph> m_pending; // whole blocks
    qsizetype m_pendingEntries = 0;
    qsizetype m_pendingChars = 0; // as the view will show them
    qsizetype m_pendingWhole = 0; // whole texts of cut entries
    bool m_flushPosted = false;
};

} // namespace faceTool
