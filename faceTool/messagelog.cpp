#include "faceTool/messagelog.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

#include <utility>

#include "sessionTool/journal.h"

namespace faceTool {

namespace {

// The first text block of each entry carries this state, so that entries are dropped whole
// even where the operator has typed into the log.
constexpr int kEntryStart = 1;

qsizetype blockEntries(const sessionTool::LogBlock& block)
{
    return qsizetype(block.entries.size());
}

}  // namespace

MessageLog::MessageLog(QPlainTextEdit* view, QObject* parent) : QObject(parent), m_view(view)
{
    // Undo would keep every entry ever added, and it keeps the document from compacting
    // what the bounds drop.
    m_view->setUndoRedoEnabled(false);
    m_batchTimer.setSingleShot(true);
    connect(&m_batchTimer, &QTimer::timeout, this, &MessageLog::flushQueued);
}

MessageLog::~MessageLog()
{
    // The journal finishes first, while everything its last notes reach is still here; they
    // no longer go to the journal itself.
    std::unique_ptr<sessionTool::Journal> journal;
    {
        std::lock_guard lock(m_mutex);
        journal = std::move(m_journal);
    }
    journal.reset();
}

void MessageLog::setJournal(std::unique_ptr<sessionTool::Journal> journal)
{
    std::lock_guard lock(m_mutex);
    m_journal = std::move(journal);
}

void MessageLog::setBounds(const Bounds& bounds)
{
    m_bounds = bounds;
    trim();
}

void MessageLog::toJournal(const sessionTool::LogBlockPtr& block)
{
    if (m_journal)
        m_journal->write(block);
}

void MessageLog::append(const QString& text)
{
    if (QThread::currentThread() != thread()) {
        auto block = std::make_shared<sessionTool::LogBlock>();
        block->add(text);
        append(sessionTool::LogBlockPtr(std::move(block)));
        return;
    }
    if (m_operation) {
        // The operation's first entry comes after everything queued before it.
        if (m_operation->empty())
            showQueued();
        m_operation->add(text);
        showEntries({&m_operation->entries.back().text});
        return;
    }
    auto block = std::make_shared<sessionTool::LogBlock>();
    block->add(text);
    const sessionTool::LogBlockPtr whole = std::move(block);
    flush();
    {
        std::lock_guard lock(m_mutex);
        toJournal(whole);
    }
    show({whole});
}

void MessageLog::append(sessionTool::LogBlockPtr block)
{
    if (!block || block->empty())
        return;
    if (QThread::currentThread() == thread() && !m_operation) {
        flush();
        {
            std::lock_guard lock(m_mutex);
            toJournal(block);
        }
        show({block});
        return;
    }
    std::lock_guard lock(m_mutex);
    toJournal(block);
    m_pendingEntries += blockEntries(*block);
    m_pending.push_back(std::move(block));
    // Held back long (an operation's message box left open under a flood), the oldest
    // queued blocks go: the view would drop them at once anyway, and the journal has them.
    if (m_pendingEntries > m_bounds.maxEntries) {
        while (m_pending.size() > 1 && m_pendingEntries > m_bounds.keepEntries) {
            m_pendingEntries -= blockEntries(*m_pending.front());
            m_pending.pop_front();
        }
    }
    postFlush();
}

void MessageLog::postFlush()
{
    if (m_flushPosted)
        return;
    m_flushPosted = true;
    QMetaObject::invokeMethod(this, &MessageLog::flushQueued, Qt::QueuedConnection);
}

MessageLog::Operation::Operation(MessageLog& log, sessionTool::LogKind kind, const QString& origin) : m_log(log)
{
    m_log.beginOperation(kind, origin);
}

MessageLog::Operation::~Operation()
{
    m_log.endOperation();
}

void MessageLog::beginOperation(sessionTool::LogKind kind, const QString& origin)
{
    if (m_depth++ > 0)
        return;
    m_operation = std::make_shared<sessionTool::LogBlock>();
    m_operation->kind = kind;
    m_operation->origin = origin;
}

void MessageLog::endOperation()
{
    if (--m_depth > 0)
        return;
    const sessionTool::LogBlockPtr block = std::exchange(m_operation, nullptr);
    if (!block->empty()) {
        {
            std::lock_guard lock(m_mutex);
            toJournal(block);
        }
        emit blockAdded(block);
    }
    // What came meanwhile follows on the next turn of the event loop.
    std::lock_guard lock(m_mutex);
    if (!m_pending.empty()) {
        m_flushPosted = false;
        postFlush();
    }
}

void MessageLog::clear()
{
    flush();
    m_view->clear();
    m_inView.clear();
    m_viewChars = 0;
}

void MessageLog::flush()
{
    if (!m_operation)
        showQueued();
}

void MessageLog::showQueued()
{
    m_batchTimer.stop();
    std::deque<sessionTool::LogBlockPtr> queued;
    {
        std::lock_guard lock(m_mutex);
        queued.swap(m_pending);
        m_pendingEntries = 0;
        m_flushPosted = false;
    }
    if (!queued.empty())
        show(std::vector<sessionTool::LogBlockPtr>(std::make_move_iterator(queued.begin()),
                                                   std::make_move_iterator(queued.end())));
}

void MessageLog::flushQueued()
{
    if (m_operation)
        return;  // endOperation() posts again
    // Until the next batch is due the flush stays posted: further blocks only queue up.
    const qint64 since = m_sinceShown.isValid() ? m_sinceShown.elapsed() : kBatchInterval;
    if (since < kBatchInterval) {
        if (!m_batchTimer.isActive())
            m_batchTimer.start(int(kBatchInterval - since));
        return;
    }
    flush();
}

void MessageLog::show(const std::vector<sessionTool::LogBlockPtr>& blocks)
{
    std::vector<const QString*> texts;
    for (const auto& block : blocks) {
        for (const sessionTool::LogEntry& entry : block->entries)
            texts.push_back(&entry.text);
    }
    showEntries(texts);
    for (const auto& block : blocks)
        emit blockAdded(block);
}

void MessageLog::showEntries(const std::vector<const QString*>& texts)
{
    m_sinceShown.start();
    // A batch larger than the view holds is not laid out whole: from the newest back, as
    // many entries as the view keeps (at least one); nothing in view survives it.
    std::size_t first = 0;
    qsizetype chars = 0;
    for (const QString* text : texts)
        chars += text->size() + 1;
    if (qsizetype(texts.size()) > m_bounds.maxEntries || chars > m_bounds.maxChars) {
        first = texts.size();
        chars = 0;
        while (first > 0) {
            const qsizetype size = texts[first - 1]->size() + 1;
            const qsizetype count = qsizetype(texts.size() - first);
            if (count > 0 && (count >= m_bounds.keepEntries || chars + size > m_bounds.keepChars))
                break;
            chars += size;
            --first;
        }
        m_view->clear();
        m_inView.clear();
        m_viewChars = 0;
    }

    QTextDocument* document = m_view->document();
    const bool wasEmpty = m_inView.empty() && document->isEmpty();
    const int firstNewBlock = wasEmpty ? 0 : document->blockCount();
    QString joined;
    joined.reserve(chars);
    for (std::size_t i = first; i < texts.size(); ++i) {
        if (i > first)
            joined += QLatin1Char('\n');
        joined += *texts[i];
    }
    // One paragraph append per batch keeps a flood cheap; each entry starts a new line.
    m_view->appendPlainText(joined);

    QTextBlock block = document->findBlockByNumber(firstNewBlock);
    for (std::size_t i = first; i < texts.size() && block.isValid(); ++i) {
        block.setUserState(kEntryStart);
        const qsizetype size = texts[i]->size() + 1;
        m_inView.push_back(size);
        m_viewChars += size;
        for (qsizetype lines = texts[i]->count(QLatin1Char('\n')); lines >= 0 && block.isValid(); --lines)
            block = block.next();
    }
    trim();
    for (const QString* text : texts)
        emit entryAdded(*text);
}

void MessageLog::trim()
{
    if (qsizetype(m_inView.size()) <= m_bounds.maxEntries && m_viewChars <= m_bounds.maxChars)
        return;
    qsizetype drop = 0;
    qsizetype dropChars = 0;
    while (drop + 1 < qsizetype(m_inView.size()) &&
           (qsizetype(m_inView.size()) - drop > m_bounds.keepEntries || m_viewChars - dropChars > m_bounds.keepChars)) {
        dropChars += m_inView[std::size_t(drop)];
        ++drop;
    }
    if (drop == 0)
        return;
    // Up to the start of the first entry that stays.
    QTextBlock block = m_view->document()->begin();
    qsizetype starts = 0;
    for (; block.isValid(); block = block.next()) {
        if (block.userState() == kEntryStart && starts++ == drop)
            break;
    }
    // In an edit block, so that the cursor does not lay out the block it ends on, which may be
    // a very long entry.
    QTextCursor cursor(m_view->document());
    cursor.beginEditBlock();
    if (block.isValid())
        cursor.setPosition(block.position(), QTextCursor::KeepAnchor);
    else
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
    m_inView.erase(m_inView.begin(), m_inView.begin() + drop);
    m_viewChars -= dropChars;
}

}  // namespace faceTool
