#include "faceTool/messageLog.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBlockUserData>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

#include <algorithm>
#include <utility>

#include "sessionTool/journal.h"

namespace faceTool {

namespace {

// The first text block of each paragraph carries this state, so that paragraphs are dropped
// whole whatever text blocks the document made of them.
constexpr int kParagraphStart = 1;

static_assert(std::size_t(sessionTool::LogKind::Note) < std::tuple_size_v<std::array<qsizetype, 16>>,
              "hidden entries are counted by kind");

QString lengthSuffix(qsizetype length)
{
    return QStringLiteral("…（共 %1 字符）").arg(length);
}

bool isCut(const QString& text)
{
    return text.size() > MessageLog::kDisplayLimit;
}

// How much of a cut text stays before its suffix (never half a surrogate pair).
qsizetype keptLength(const QString& text)
{
    qsizetype kept = MessageLog::kDisplayLimit - lengthSuffix(text.size()).size();
    if (kept > 0 && text[kept - 1].isHighSurrogate())
        --kept;
    return kept;
}

// The length of what the view shows of `text`, line breaks as they come.
qsizetype cutSize(const QString& text)
{
    return isCut(text) ? keptLength(text) + lengthSuffix(text.size()).size() : text.size();
}

const QString& entryText(const MessageLog::Paragraph& paragraph, qsizetype i)
{
    return paragraph.block->entries[std::size_t(paragraph.first + i)].text;
}

MessageLog::Paragraph wholeBlock(sessionTool::LogBlockPtr block)
{
    const auto count = qsizetype(block->entries.size());
    return {std::move(block), 0, count};
}

// What the view makes of a paragraph, in characters (a line break after each entry).
qsizetype paragraphChars(const MessageLog::Paragraph& paragraph)
{
    qsizetype chars = 0;
    for (qsizetype i = 0; i < paragraph.count; ++i)
        chars += cutSize(entryText(paragraph, i)) + 1;
    return chars;
}

// The whole texts of a paragraph's cut entries, in characters, while it holds them.
qsizetype wholeChars(const MessageLog::Paragraph& paragraph)
{
    qsizetype chars = 0;
    if (!paragraph.released) {
        for (qsizetype i = 0; i < paragraph.count; ++i) {
            const QString& text = entryText(paragraph, i);
            if (isCut(text))
                chars += text.size();
        }
    }
    return chars;
}

// The paragraph with its cut entries as the view shows them, in a block of its own, so that
// their whole texts can go.
MessageLog::Paragraph released(const MessageLog::Paragraph& paragraph)
{
    auto copy = std::make_shared<sessionTool::LogBlock>();
    copy->kind = paragraph.block->kind;
    copy->origin = paragraph.block->origin;
    copy->peer = paragraph.block->peer;
    copy->entries.reserve(std::size_t(paragraph.count));
    for (qsizetype i = 0; i < paragraph.count; ++i) {
        const sessionTool::LogEntry& entry = paragraph.block->entries[std::size_t(paragraph.first + i)];
        copy->entries.push_back({entry.time, MessageLog::cutText(entry.text)});
    }
    return {std::move(copy), 0, paragraph.count, true};
}

} // namespace

QString MessageLog::cutText(const QString& text)
{
    if (!isCut(text))
        return text;
    return text.left(keptLength(text)) + lengthSuffix(text.size());
}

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
    const std::array<qsizetype, 16> hiddenBefore = m_hiddenEntries;
    trim();
    releaseWholeTexts();
    emitHiddenChanged(hiddenBefore);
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
    show({wholeBlock(whole)});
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
        show({wholeBlock(std::move(block))});
        return;
    }
    Paragraph queued = wholeBlock(std::move(block));
    const qsizetype chars = paragraphChars(queued);
    const qsizetype whole = wholeChars(queued);
    std::lock_guard lock(m_mutex);
    toJournal(queued.block);
    m_pendingEntries += queued.count;
    m_pendingChars += chars;
    m_pendingWhole += whole;
    m_pending.push_back(std::move(queued));
    // Held back long (an operation's message box left open under a flood), the oldest
    // queued blocks go: the view would drop them at once anyway, and the journal has them.
    // Bounded in characters too, whole texts of cut entries apart: a few long pushed fields
    // held memory by the hundred megabytes.
    if (m_pendingEntries > m_bounds.maxEntries || m_pendingChars > m_bounds.maxChars) {
        while (m_pending.size() > 1 &&
               (m_pendingEntries > m_bounds.keepEntries || m_pendingChars > m_bounds.keepChars)) {
            m_pendingEntries -= m_pending.front().count;
            m_pendingChars -= paragraphChars(m_pending.front());
            m_pendingWhole -= wholeChars(m_pending.front());
            m_pending.pop_front();
        }
    }
    for (std::size_t i = 0; m_pendingWhole > m_bounds.maxWholeChars && i + 1 < m_pending.size(); ++i) {
        const qsizetype held = wholeChars(m_pending[i]);
        if (held > 0) {
            m_pending[i] = released(m_pending[i]);
            m_pendingWhole -= held;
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
    const std::array<qsizetype, 16> hiddenBefore = m_hiddenEntries;
    m_view->clear();
    m_inView.clear();
    m_viewEntries = 0;
    m_viewChars = 0;
    m_viewWhole = 0;
    m_hiddenEntries.fill(0);
    emitHiddenChanged(hiddenBefore);
}

void MessageLog::flush()
{
    if (!m_operation)
        showQueued();
}

void MessageLog::showQueued()
{
    m_batchTimer.stop();
    std::deque<Paragraph> queued;
    {
        std::lock_guard lock(m_mutex);
        queued.swap(m_pending);
        m_pendingEntries = 0;
        m_pendingChars = 0;
        m_pendingWhole = 0;
        m_flushPosted = false;
    }
    if (!queued.empty())
        show(std::vector<Paragraph>(std::make_move_iterator(queued.begin()),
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

void MessageLog::show(std::vector<Paragraph> paragraphs)
{
    std::vector<sessionTool::LogBlockPtr> blocks;
    blocks.reserve(paragraphs.size());
    for (const Paragraph& paragraph : paragraphs)
        blocks.push_back(paragraph.block);
    showParagraphs(std::move(paragraphs));
    for (const auto& block : blocks)
        emit blockAdded(block);
}

namespace {

bool breaksLine(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == 0xFDD0 || c == 0xFDD1;
}

// An entry's line breaks as line separators, which keep its lines in the paragraph: the
// plain text is the same (a document gives every one of them as "\n"), but a paragraph costs
// the document several times what a line inside one does.
void appendEntry(QString& out, const QString& whole)
{
    // Cut: laying out one long line costs the square of its length (a pushed field of 1 MiB kept
    // the window busy for half a minute).
    const QString text = MessageLog::cutText(whole);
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
    const qsizetype kept = isCut(text) ? keptLength(text) : text.size();
    qsizetype length = cutSize(text);
    for (qsizetype i = 0; i + 1 < kept; ++i) {
        if (text[i] == u'\r' && text[i + 1] == u'\n')
            --length;
    }
    return int(length);
}

// Hung on the text block of each paragraph: which entries it shows (shared with the log, which
// may let the whole texts of its cut entries go).
class ParagraphData : public QTextBlockUserData {
public:
    explicit ParagraphData(std::shared_ptr<const MessageLog::Paragraph> paragraph)
        : paragraph(std::move(paragraph))
    {
    }
    std::shared_ptr<const MessageLog::Paragraph> paragraph;
};

} // namespace

std::vector<MessageLog::EntryStart> MessageLog::entryStarts(const QTextBlock& block)
{
    std::vector<EntryStart> starts;
    const auto* data = dynamic_cast<const ParagraphData*>(block.userData());
    if (!data)
        return starts;
    const Paragraph& paragraph = *data->paragraph;
    starts.reserve(std::size_t(paragraph.count));
    int position = 0;
    for (qsizetype i = 0; i < paragraph.count; ++i) {
        const sessionTool::LogEntry& entry = paragraph.block->entries[std::size_t(paragraph.first + i)];
        starts.push_back({position, entry.time});
        position += shownLength(entry.text) + 1;
    }
    return starts;
}

std::optional<MessageLog::CutEntry> MessageLog::cutEntryAt(const QTextBlock& block, int position)
{
    const auto* data = dynamic_cast<const ParagraphData*>(block.userData());
    if (!data)
        return std::nullopt;
    const Paragraph& paragraph = *data->paragraph;
    int start = 0;
    for (qsizetype i = 0; i < paragraph.count; ++i) {
        const sessionTool::LogEntry& entry = paragraph.block->entries[std::size_t(paragraph.first + i)];
        const int length = shownLength(entry.text);
        if (position <= start + length) {
            const int suffixStart = start + length - int(lengthSuffix(entry.text.size()).size());
            if (isCut(entry.text))
                return CutEntry{start, length, suffixStart, entry.time, entry.text, entry.text.size()};
            if (!paragraph.released)
                return std::nullopt;
            // Let go: the length its end gives.
            static const QRegularExpression suffix(QStringLiteral("…（共 (\\d+) 字符）$"));
            const QRegularExpressionMatch match = suffix.match(entry.text);
            const qsizetype whole = match.hasMatch() ? match.captured(1).toLongLong() : 0;
            if (whole <= kDisplayLimit)
                return std::nullopt;
            return CutEntry{start,      length,    start + length - int(match.capturedLength(0)),
                            entry.time, QString(), whole};
        }
        start += length + 1;
    }
    return std::nullopt;
}

qsizetype MessageLog::hiddenEntries() const
{
    qsizetype hidden = 0;
    for (qsizetype count : m_hiddenEntries)
        hidden += count;
    return hidden;
}

void MessageLog::countHidden(const Paragraph& paragraph, qsizetype sign)
{
    m_hiddenEntries[std::size_t(paragraph.block->kind)] += sign * paragraph.count;
}

void MessageLog::emitHiddenChanged(const std::array<qsizetype, 16>& before)
{
    if (before != m_hiddenEntries)
        emit hiddenChanged();
}

void MessageLog::showParagraphs(std::vector<Paragraph> paragraphs)
{
    m_sinceShown.start();
    const std::array<qsizetype, 16> hiddenBefore = m_hiddenEntries;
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
        m_viewWhole = 0;
        m_hiddenEntries.fill(0);
    }

    std::vector<ParagraphPtr> shown;
    shown.reserve(paragraphs.size() - first);
    const std::size_t added = paragraphs.size() - first;
    for (std::size_t i = first; i < paragraphs.size(); ++i) {
        const bool visible = !kindHidden(paragraphs[i].block->kind);
        auto paragraph = std::make_shared<Paragraph>(std::move(paragraphs[i]));
        if (visible)
            shown.push_back(paragraph);
        else
            countHidden(*paragraph, 1);
        const qsizetype whole = wholeChars(*paragraph);
        m_viewEntries += paragraph->count;
        m_viewChars += sizes[i];
        m_viewWhole += whole;
        m_inView.push_back({std::move(paragraph), sizes[i], whole, visible});
    }
    appendToView(shown);
    trim();
    for (std::size_t i = m_inView.size() - std::min(added, m_inView.size()); i < m_inView.size(); ++i) {
        const Paragraph& paragraph = *m_inView[i].paragraph;
        for (qsizetype e = 0; e < paragraph.count; ++e)
            emit entryAdded(entryText(paragraph, e));
    }
    releaseWholeTexts();
    emitHiddenChanged(hiddenBefore);
}

void MessageLog::appendToView(const std::vector<ParagraphPtr>& paragraphs)
{
    if (paragraphs.empty())
        return;
    // One paragraph per block, its entries as lines in it; the whole batch in one append.
    qsizetype chars = 0;
    for (const ParagraphPtr& paragraph : paragraphs)
        chars += paragraphChars(*paragraph);
    QString joined;
    joined.reserve(chars);
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i > 0)
            joined += QLatin1Char('\n');
        for (qsizetype e = 0; e < paragraphs[i]->count; ++e) {
            if (e > 0)
                joined += QChar(QChar::LineSeparator);
            appendEntry(joined, entryText(*paragraphs[i], e));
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

void MessageLog::releaseWholeTexts()
{
    // The newest paragraph keeps its whole texts; older ones, oldest first, let them go.
    for (std::size_t i = 0; m_viewWhole > m_bounds.maxWholeChars && i + 1 < m_inView.size(); ++i) {
        InView& held = m_inView[i];
        if (held.whole == 0)
            continue;
        *held.paragraph = released(*held.paragraph);
        m_viewWhole -= held.whole;
        held.whole = 0;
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
    const std::array<qsizetype, 16> hiddenBefore = m_hiddenEntries;
    m_hiddenEntries.fill(0);
    for (InView& held : m_inView) {
        held.shown = !kindHidden(held.paragraph->block->kind);
        if (!held.shown)
            countHidden(*held.paragraph, 1);
    }
    rebuildView();
    emitHiddenChanged(hiddenBefore);
}

void MessageLog::rebuildView()
{
    m_view->clear();
    std::vector<ParagraphPtr> shown;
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
    qsizetype dropWhole = 0;
    while (drop + 1 < m_inView.size() && (m_viewEntries - dropEntries > m_bounds.keepEntries ||
                                          m_viewChars - dropChars > m_bounds.keepChars)) {
        dropEntries += m_inView[drop].paragraph->count;
        dropChars += m_inView[drop].chars;
        dropWhole += m_inView[drop].whole;
        if (m_inView[drop].shown)
            ++dropShown;
        else
            countHidden(*m_inView[drop].paragraph, -1);
        ++drop;
    }
    if (drop == 0)
        return;
    m_inView.erase(m_inView.begin(), m_inView.begin() + std::ptrdiff_t(drop));
    m_viewEntries -= dropEntries;
    m_viewChars -= dropChars;
    m_viewWhole -= dropWhole;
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
