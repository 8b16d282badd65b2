/*
 * Keeps pushes in arrival order, within a byte budget, until a waiter takes them. add stores one
 * and wakes take, which looks for the oldest match and removes it; keepOnly narrows what may be
 * stored and discards the rest. A push refused or discarded leaves only a count behind, which
 * untakenOn adds to those still kept. One mutex guards the pushes, the counts, the filter and the
 * note function; awaited and letGo take no lock themselves and must be called with it held.
 */
#include <algorithm>

#include "scenarioTool/scenario.h"

namespace scenarioTool {

namespace {
// How often a wait looks at the stop flag, which nothing signals.
constexpr std::chrono::milliseconds kStopPoll{50};

// Body bytes plus two bytes for each UTF-16 unit of the parameters; path, kind and sender are left
// out. A 10-byte body with the parameter a=bc counts 10 + 3 * 2 = 16.
qint64 sizeOf(const Push& push)
{
    qint64 bytes = push.body.size();
    for (auto it = push.params.cbegin(); it != push.params.cend(); ++it)
        bytes += (it.key().size() + it.value().size()) * qint64(sizeof(QChar));
    return bytes;
}

QString mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

QString dropNote(const Push& push, qint64 bytes, qint64 budget)
{
    QString what = QStringLiteral("the push on ") + push.path;
    if (!push.sender.isEmpty())
        what += QStringLiteral(" from ") + push.sender;
    if (push.time.isValid())
        what += QStringLiteral(" at ") + push.time.toString(QStringLiteral("HH:mm:ss.zzz"));
    return QStringLiteral("note: %1 (%2 MiB) was dropped: the pushes kept for wait_push passed %3 MiB")
        .arg(what, mebibytes(bytes), mebibytes(budget));
}
} // namespace

PushQueue::PushQueue(qint64 budget) : m_budget(budget) {}

void PushQueue::setNote(std::function<void(const QString&)> note)
{
    std::lock_guard lock(m_mutex);
    m_note = std::move(note);
}

bool PushQueue::awaited(const Push& push) const
{
    // No filter set yet means that everything is awaited. An empty list is different: any_of over
    // no entries is false, so nothing is.
    if (!m_awaited)
        return true;
    return std::any_of(m_awaited->cbegin(), m_awaited->cend(), [&](const Awaited& a) {
        return (a.path.isEmpty() || a.path == push.path) &&
               (a.kind.isEmpty() || a.kind.compare(push.kind, Qt::CaseInsensitive) == 0);
    });
}

void PushQueue::letGo(const Push& push)
{
    ++m_letGoAll;
    // A pusher that makes up a new path each time would grow the counts without end; past this
    // many paths only the total counts the others.
    constexpr qsizetype kMostPaths = 1024;
    if (m_letGo.size() < kMostPaths || m_letGo.contains(push.path))
        ++m_letGo[push.path];
}

void PushQueue::add(Push push)
{
    QStringList notes;
    std::function<void(const QString&)> note;
    {
        std::lock_guard lock(m_mutex);
        if (!awaited(push)) {
            letGo(push);
            return;
        }
        const qint64 bytes = sizeOf(push);
        // The newest is kept whatever its size: it is the likeliest to be awaited.
        while (!m_pushes.empty() && m_bytes + bytes > m_budget) {
            // With a budget of 100 and pushes of 60 and 30 kept, a new one of 50 drops the 60 (90
            // + 50 > 100) and then fits (30 + 50 = 80).
            const Kept& oldest = m_pushes.front();
            notes << dropNote(oldest.push, oldest.bytes, m_budget);
            m_bytes -= oldest.bytes;
            letGo(oldest.push);
            m_pushes.pop_front();
        }
        m_bytes += bytes;
        m_pushes.push_back(Kept{std::move(push), m_next++, bytes});
        note = m_note;
    }
    // Woken and noted outside the lock, so take can have it at once and a note function may call
    // the queue.
    m_added.notify_all();
    if (note)
        for (const QString& line : notes)
            note(line);
}

void PushQueue::keepOnly(const QList<Awaited>& awaitedOnes)
{
    std::lock_guard lock(m_mutex);
    m_awaited = awaitedOnes;
    for (auto it = m_pushes.begin(); it != m_pushes.end();) {
        if (awaited(it->push)) {
            ++it;
            continue;
        }
        m_bytes -= it->bytes;
        letGo(it->push);
        it = m_pushes.erase(it);
    }
}

std::optional<Push> PushQueue::take(const std::function<bool(const Push&)>& match,
                                    std::chrono::milliseconds within, const std::atomic<bool>* stop)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::unique_lock lock(m_mutex);
    // Pushes looked at once stay unmatched: the match does not change. Counted by their number,
    // as a push dropped meanwhile moves those after it.
    quint64 looked = 0;
    for (;;) {
        if (stop && stop->load())
            return std::nullopt;
        for (auto it = m_pushes.begin(); it != m_pushes.end(); ++it) {
            // Numbers rise along the queue: once 0, 1 and 2 are looked at, looked is 3, and only
            // later arrivals are matched, even if 0 is dropped meanwhile.
            if (it->number < looked)
                continue;
            looked = it->number + 1;
            if (match(it->push)) {
                Push push = std::move(it->push);
                // The size stored by add is used, as the push has been moved from by now.
                m_bytes -= it->bytes;
                m_pushes.erase(it);
                return push;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        // Tested after the scan, so a wait of zero still looks through the queue once.
        if (now >= deadline)
            return std::nullopt;
        m_added.wait_until(lock, std::min(deadline, now + kStopPoll));
    }
}

int PushQueue::untakenOn(const QString& path) const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const Kept& kept : m_pushes)
        if (path.isEmpty() || kept.push.path == path)
            ++n;
    // Pushes that take handed out are in neither number. An empty path asks for the total, which
    // also holds the pushes whose path was past the limit in letGo.
    return n + (path.isEmpty() ? m_letGoAll : m_letGo.value(path));
}

qint64 PushQueue::keptBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

} // namespace scenarioTool
