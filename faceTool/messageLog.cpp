#include "faceTool/messageLog.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextBlockUserData>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

#include <utility>

#include "sessionTool/journal.h"

namespace faceTool {

namespace {

// The first text block of each paragraph carries this state, so that paragraphs are dropped
// whole whatever text blocks the document made of them.
constexpr int kParagraphStart = 1;

qsizetype blockEntries(const sessionTool::LogBlock& block)
{
    return qsizetype(block.entries.size());
}

} // namespace

MessageLog::MessageLog(QPlainTextEdit* view, QObject* parent)
    : QObject(parent), m_view(view), m_windowThread(QThread::currentThreadId())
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
    if (!onWindowThread()) {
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
        showParagraphs({Paragraph{m_operation, qsizetype(m_operation->entries.size()) - 1, 1}});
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
    if (onWindowThread() && !m_operation) {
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

MessageLog::Operation::Operation(MessageLog& log, sessionTool::LogKind kind, const QString& origin)
    : m_log(log)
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
    m_viewEntries = 0;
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
        return; // endOperation() posts again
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
    std::vector<Paragraph> paragraphs;
    paragraphs.reserve(blocks.size());
    for (const auto& block : blocks)
        paragraphs.push_back({block, 0, qsizetype(block->entries.size())});
    showParagraphs(std::move(paragraphs));
    for (const auto& block : blocks)
        emit blockAdded(block);
}

namespace {

const QString& entryText(const MessageLog::Paragraph& paragraph, qsizetype i)
{
    return paragraph.block->entries[std::size_t(paragraph.first + i)].text;
}

qsizetype paragraphChars(const MessageLog::Paragraph& paragraph)
{
    qsizetype chars = 0;
    for (qsizetype i = 0; i < paragraph.count; ++i)
        chars += entryText(paragraph, i).size() + 1;
    return chars;
}

bool breaksLine(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == 0xFDD0 || c == 0xFDD1;
}

// An entry's line breaks as line separators, which keep its lines in the paragraph: the
// plain text is the same (a document gives every one of them as "\n"), but a paragraph costs
// the document several times what a line inside one does.
void appendEntry(QString& out, const QString& text)
{
    const QChar* p = text.constData();
    const QChar* end = p + text.size();
    for (; p != end; ++p) {
        const char16_t c = p->unicode();
        if (c == u'\r' && p + 1 != end && p[1] == u'\n')
            continue; // CR LF is one break, as the document takes it
        if (breaksLine(c))
            out += QChar(QChar::LineSeparator);
        else
            out += *p;
    }
}

// How many characters appendEntry() makes of `text`.
int shownLength(const QString& text)
{
    int length = int(text.size());
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == u'\r' && text[i + 1] == u'\n')
            --length;
    }
    return length;
}

// Hung on the text block of each paragraph: which entries it shows.
class ParagraphData : public QTextBlockUserData {
public:
    explicit ParagraphData(MessageLog::Paragraph paragraph) : paragraph(std::move(paragraph)) {}
    MessageLog::Paragraph paragraph;
};

} // namespace

std::vector<MessageLog::EntryStart> MessageLog::entryStarts(const QTextBlock& block)
{
    std::vector<EntryStart> starts;
    const auto* data = dynamic_cast<const ParagraphData*>(block.userData());
    if (!data)
        return starts;
    const Paragraph& paragraph = data->paragraph;
    starts.reserve(std::size_t(paragraph.count));
    int position = 0;
    for (qsizetype i = 0; i < paragraph.count; ++i) {
        const sessionTool::LogEntry& entry = paragraph.block->entries[std::size_t(paragraph.first + i)];
        starts.push_back({position, entry.time});
        position += shownLength(entry.text) + 1;
    }
    return starts;
}

void MessageLog::showParagraphs(std::vector<Paragraph> paragraphs)
{
    m_sinceShown.start();
    std::vector<qsizetype> sizes;
    sizes.reserve(paragraphs.size());
    qsizetype entries = 0;
    qsizetype chars = 0;
    for (const Paragraph& paragraph : paragraphs) {
        sizes.push_back(paragraphChars(paragraph));
        entries += paragraph.count;
        chars += sizes.back();
    }
    // A batch larger than the log holds is not laid out whole: from the newest back, as
    // many paragraphs as the log keeps (at least one); nothing held before survives it.
    std::size_t first = 0;
    if (entries > m_bounds.maxEntries || chars > m_bounds.maxChars) {
        first = paragraphs.size();
        entries = chars = 0;
        while (first > 0) {
            const Paragraph& paragraph = paragraphs[first - 1];
            const bool some = first < paragraphs.size();
            if (some && (entries + paragraph.count > m_bounds.keepEntries ||
                         chars + sizes[first - 1] > m_bounds.keepChars))
                break;
            entries += paragraph.count;
            chars += sizes[first - 1];
            --first;
        }
        m_view->clear();
        m_inView.clear();
        m_viewEntries = 0;
        m_viewChars = 0;
    }

    std::vector<Paragraph> shown;
    shown.reserve(paragraphs.size() - first);
    for (std::size_t i = first; i < paragraphs.size(); ++i) {
        const bool visible = !kindHidden(paragraphs[i].block->kind);
        if (visible)
            shown.push_back(paragraphs[i]);
        m_viewEntries += paragraphs[i].count;
        m_viewChars += sizes[i];
        m_inView.push_back({std::move(paragraphs[i]), sizes[i], visible});
    }
    appendToView(shown);
    trim();
    for (std::size_t i = m_inView.size() - (paragraphs.size() - first); i < m_inView.size(); ++i) {
        const Paragraph& paragraph = m_inView[i].paragraph;
        for (qsizetype e = 0; e < paragraph.count; ++e)
            emit entryAdded(entryText(paragraph, e));
    }
}

void MessageLog::appendToView(const std::vector<Paragraph>& paragraphs)
{
    if (paragraphs.empty())
        return;
    // One paragraph per block, its entries as lines in it; the whole batch in one append.
    qsizetype chars = 0;
    for (std::size_t i = 0; i < paragraphs.size(); ++i)
        chars += paragraphChars(paragraphs[i]);
    QString joined;
    joined.reserve(chars);
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i > 0)
            joined += QLatin1Char('\n');
        for (qsizetype e = 0; e < paragraphs[i].count; ++e) {
            if (e > 0)
                joined += QChar(QChar::LineSeparator);
            appendEntry(joined, entryText(paragraphs[i], e));
        }
    }
    QTextDocument* document = m_view->document();
    // An empty document's one block takes the first paragraph.
    const int firstNewBlock = document->isEmpty() ? 0 : document->blockCount();
    m_view->appendPlainText(joined);

    QTextBlock block = document->findBlockByNumber(firstNewBlock);
    for (std::size_t i = 0; i < paragraphs.size() && block.isValid(); ++i, block = block.next()) {
        block.setUserState(kParagraphStart);
        block.setUserData(new ParagraphData(paragraphs[i]));
    }
}

void MessageLog::setKindHidden(sessionTool::LogKind kind, bool hidden)
{
    const unsigned before = m_hiddenKinds;
    if (hidden)
        m_hiddenKinds |= kindBit(kind);
    else
        m_hiddenKinds &= ~kindBit(kind);
    if (m_hiddenKinds == before)
        return;
    flush();
    for (InView& held : m_inView)
        held.shown = !kindHidden(held.paragraph.block->kind);
    rebuildView();
}

void MessageLog::rebuildView()
{
    m_view->clear();
    std::vector<Paragraph> shown;
    for (const InView& held : m_inView) {
        if (held.shown)
            shown.push_back(held.paragraph);
    }
    appendToView(shown);
}

void MessageLog::trim()
{
    if (m_viewEntries <= m_bounds.maxEntries && m_viewChars <= m_bounds.maxChars)
        return;
    std::size_t drop = 0;
    std::size_t dropShown = 0;
    qsizetype dropEntries = 0;
    qsizetype dropChars = 0;
    while (drop + 1 < m_inView.size() && (m_viewEntries - dropEntries > m_bounds.keepEntries ||
                                          m_viewChars - dropChars > m_bounds.keepChars)) {
        dropEntries += m_inView[drop].paragraph.count;
        dropChars += m_inView[drop].chars;
        if (m_inView[drop].shown)
            ++dropShown;
        ++drop;
    }
    if (drop == 0)
        return;
    m_inView.erase(m_inView.begin(), m_inView.begin() + std::ptrdiff_t(drop));
    m_viewEntries -= dropEntries;
    m_viewChars -= dropChars;
    if (dropShown == 0)
        return;
    // Up to the first paragraph that stays.
    QTextBlock block = m_view->document()->begin();
    std::size_t starts = 0;
    for (; block.isValid(); block = block.next()) {
        if (block.userState() == kParagraphStart && starts++ == dropShown)
            break;
    }
    if (!block.isValid()) {
        // The view no longer matches what was added (it is read-only, so this should not
        // happen): it is laid out afresh from what the log holds.
        rebuildView();
        return;
    }
    // In an edit block, so that the cursor does not lay out the paragraph it ends on, which
    // may be a very long one.
    QTextCursor cursor(m_view->document());
    cursor.beginEditBlock();
    cursor.setPosition(block.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

} // namespace faceTool
