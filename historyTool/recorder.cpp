/*
 * Turns traced HTTP exchanges into masked history rows and carries them from the threads that made
 * them to the window thread. take() converts a trace outside the lock and put() queues the row:
 * straight into m_queue without a session folder, else into m_toWrite, from where the writer
 * thread spills large bodies and passes the row on to m_queue. drain() then empties m_queue in one
 * go. One mutex guards both queues, the removal list, the byte count and the wake function; the
 * writer releases it while it works on the disk.
 */
#include "historyTool/recorder.h"

#include <QFile>

#include <cstdio>
#include <optional>
#include <utility>

#include "dataTool/secrets.h"
#include "platformTool/platform.h"
#include "sessionTool/kindTable.h"
#include "sessionTool/sessionFolder.h"

namespace historyTool {

namespace {

const QByteArray kHeadEnd = QByteArrayLiteral("\r\n\r\n");

// Head (up to and with the blank line) and body of a message as it crossed the wire.
std::pair<QByteArray, QByteArray> split(const QByteArray& message)
{
    // The blank line stays with the head, so head + body gives the message back byte for byte.
    // Without a blank line the whole message is head and the body is empty.
    const qsizetype end = message.indexOf(kHeadEnd);
    if (end < 0)
        return {message, QByteArray()};
    return {message.left(end + kHeadEnd.size()), message.mid(end + kHeadEnd.size())};
}

// The final reply of what came back: interim replies (100 Continue) skipped.
QByteArray finalReply(const QByteArray& reply)
{
    QByteArray rest = reply;
    // The prefix matches every status from 100 to 199. "HTTP/1.1 100 Continue", a blank line and
    // "HTTP/1.1 200 OK" come out starting at the 200. An interim reply without its blank line is
    // kept, so the row still shows what arrived.
    while (rest.startsWith("HTTP/1.1 1") || rest.startsWith("HTTP/1.0 1")) {
        const qsizetype end = rest.indexOf(kHeadEnd);
        if (end < 0)
            break;
        rest = rest.mid(end + kHeadEnd.size());
    }
    return rest;
}

QString kindOf(const httpTool::ExchangeTrace& trace)
{
    using sessionTool::LogKind;
    if (!trace.incoming) {
        // Intended: told by caption, so the 人员查询 button's own request is a lookup row, as always.
        const bool lookup = trace.tag(QStringLiteral("caption")) ==
                            QStringView(sessionTool::kindRow(LogKind::Lookup).caption);
        return sessionTool::historyName(lookup ? LogKind::Lookup : LogKind::Command);
    }
    // Tested before the kind, so a refused request is filed as refused whatever kind it also
    // carries.
    if (!trace.tag(QStringLiteral("refused")).isEmpty())
        return sessionTool::historyName(LogKind::Refused);
    // A request on no route of its server carries "other-path" (8888) or no kind (9999).
    const std::optional<LogKind> kind = sessionTool::kindNamed(trace.tag(QStringLiteral("kind")));
    return sessionTool::historyName(kind && sessionTool::kindRow(*kind).historyName ? *kind
                                                                                    : LogKind::OtherPath);
}

} // namespace

Recorder::Recorder(std::shared_ptr<sessionTool::SessionFolder> folder, Bounds bounds)
    : m_folder(std::move(folder)), m_bounds(bounds)
{
    // Without a folder there is nothing to spill to and no thread runs; m_writer.joinable() is how
    // put() and forget() tell the two cases apart.
    if (m_folder)
        m_writer = std::thread([this] { write(); });
}

Recorder::~Recorder()
{
    {
        // Set under the mutex: otherwise the writer could test its condition, miss the change, and
        // fall asleep after the notify, and join() would never return.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_one();
    if (m_writer.joinable())
        m_writer.join();
}

bool Recorder::full() const
{
    // Looks at what is queued already, not at the row about to come, so one row may pass the byte
    // limit: with 63 MiB of 64 queued, a row of 5 MiB is taken (68 MiB) and the next one is
    // dropped. The row the writer holds at the moment is in neither queue, but its bytes still
    // count.
    return qsizetype(m_toWrite.size() + m_queue.size()) >= m_bounds.maxQueued ||
           m_queuedBytes >= m_bounds.maxQueuedBytes;
}

void Recorder::write()
{
    // Below the window, like the servers' threads: under a flood the window goes first.
    platformTool::lowerThisThreadPriority(19);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_stopping || !m_toWrite.empty() || !m_toForget.empty(); });
        // Stopping goes before pending work: what is left in m_toWrite and m_toForget is not
        // handled, so closing does not wait for it.
        if (m_stopping)
            return;
        if (!m_toForget.empty()) {
            std::vector<Body> gone;
            gone.swap(m_toForget);
            // The swapped-out files are no longer in m_toForget; m_writing tells
            // waitUntilWritten() that work is still going on while the lock is released.
            m_writing = true;
            lock.unlock();
            // Through the folder, which then does not take them for files lost to someone else.
            for (const Body& body : gone)
                m_folder->removeFile(body.file, body.size);
            lock.lock();
            m_writing = false;
            if (m_toWrite.empty() && m_toForget.empty())
                m_written.notify_all();
            continue;
        }
        ExchangePtr x = std::move(m_toWrite.front());
        m_toWrite.pop_front();
        m_writing = true;
        lock.unlock();
        // Spilling shrinks the row, and drain() later subtracts its size as it is by then. The
        // difference has to leave m_queuedBytes here, or the count would creep up with each
        // spilled body until full() stayed true.
        const qint64 before = x->memoryBytes();
        spill(x->requestBody, "request");
        spill(x->replyBody, "reply");
        const qint64 after = x->memoryBytes();
        lock.lock();
        m_queuedBytes -= before - after;
        const bool wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(x));
        m_writing = false;
        // One wake stands for everything queued until the next drain(), which takes the whole
        // queue, so a burst of rows posts a single event.
        if (wasEmpty && m_wake)
            m_wake();
        if (m_toWrite.empty() && m_toForget.empty())
            m_written.notify_all();
    }
}

bool Recorder::waitUntilWritten(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_written.wait_for(lock, limit,
                              [this] { return m_toWrite.empty() && m_toForget.empty() && !m_writing; });
}

void Recorder::setBounds(const Bounds& bounds)
{
    // Written without the mutex although full() and spill() read it on other threads, which is why
    // it has to come before any exchange.
    m_bounds = bounds;
}

httpTool::TraceObserver Recorder::observer()
{
    return [this](httpTool::ExchangeTrace&& trace) { take(std::move(trace)); };
}

void Recorder::setWake(std::function<void()> wake)
{
    std::lock_guard lock(m_mutex);
    m_wake = std::move(wake);
}

ExchangePtr Recorder::toExchange(httpTool::ExchangeTrace&& trace)
{
    auto x = std::make_shared<Exchange>();
    x->direction = trace.incoming ? Direction::Received : Direction::Sent;
    x->time = trace.startedAt;
    x->durationUs = trace.durationUs;
    x->peer = trace.peer;
    x->status = trace.status;
    x->failure = trace.failure;
    x->kind = kindOf(trace);
    x->origin = trace.incoming ? QString::number(trace.port) : trace.tag(QStringLiteral("caption"));
    x->serial = trace.tag(QStringLiteral("deviceKey"));
    x->personId = trace.tag(QStringLiteral("personId"));
    x->personName = trace.tag(QStringLiteral("name"));
    x->taskNo = trace.tag(QStringLiteral("taskNo"));
    x->deviceIp = trace.tag(QStringLiteral("ip"));
    x->rule = trace.tag(QStringLiteral("rule"));
    x->command = trace.tag(QStringLiteral("command"));
    for (const auto& [name, value] : std::as_const(trace.tags)) {
        // The tag may occur several times, one for each input. The text is split at its first "=",
        // so "a=b=c" gives the name "a" and the value "b=c".
        if (name == QLatin1String("input")) {
            const qsizetype equals = value.indexOf(u'=');
            x->inputs.append({value.left(equals), dataTool::maskForDisk(value.mid(equals + 1))});
        }
    }
    x->photoInput = !trace.tag(QStringLiteral("photo")).isEmpty();
    if (const QString from = trace.tag(QStringLiteral("resentFrom")); !from.isEmpty()) {
        x->related = from.toULongLong();
        x->relation = QStringLiteral("重发自 #") + from;
    }
    x->unsent = trace.unsent;
    // Both sizes are those on the wire, before masking and with interim replies counted, so they
    // can differ from the sizes of the bodies kept below.
    x->requestSize = trace.unsent ? 0 : trace.request.size();
    x->replySize = trace.reply.size();

    // Both ways: a reply carries passwords too (person/find answers with the person's), and the
    // row's bodies go to the session folder and the exports as they are kept here.
    auto [requestHead, requestBody] = split(trace.request);
    x->requestHead = dataTool::maskForDisk(requestHead, &x->secrets);
    x->requestBody.bytes = dataTool::maskForDisk(requestBody, &x->secrets);
    x->requestBody.size = x->requestBody.bytes.size();
    // x->secrets is one list, the request's entries first; this marks where the reply's begin.
    // With 2 from the request and 1 from the reply it is 2, and requestOf() and replyOf() use it
    // to reveal each side with its own. Masking in another order would mix them up.
    x->replySecrets = x->secrets.size();
    auto [replyHead, replyBody] = split(finalReply(trace.reply));
    x->replyHead = dataTool::maskForDisk(replyHead, &x->secrets);
    x->replyBody.bytes = dataTool::maskForDisk(replyBody, &x->secrets);
    x->replyBody.size = x->replyBody.bytes.size();
    trace.request.clear();
    trace.reply.clear();

    // "POST /path?query HTTP/1.1"
    const QByteArray line = x->requestHead.left(x->requestHead.indexOf("\r\n"));
    // Taken from the masked head, so method and target show no more than the head does. A trace
    // without a request gives one empty word, hence an empty method and no target.
    const QList<QByteArray> words = line.split(' ');
    if (!words.isEmpty())
        x->method = QString::fromUtf8(words.at(0));
    if (words.size() >= 2)
        x->target = QString::fromUtf8(words.at(1));
    return x;
}

void Recorder::spill(Body& body, const char* part)
{
    // With the default bound a body of 65536 bytes stays in memory and one of 65537 goes to a
    // file.
    if (!m_folder || body.size <= m_bounds.spillAbove)
        return;
    // Each spilled body takes its own number: a first row with two large bodies gives
    // history-0000001-request.bin and history-0000002-reply.bin.
    const QString name = QStringLiteral("history-%1-%2.bin")
                             .arg(qulonglong(m_files.fetch_add(1) + 1), 7, 10, QChar(u'0'))
                             .arg(QLatin1StringView(part));
    QString error;
    std::FILE* file = m_folder->createFile(name, &error);
    if (!file)
        return; // kept in memory; the row's bound still applies
    const bool written = std::fwrite(body.bytes.constData(), 1, std::size_t(body.bytes.size()), file) ==
                         std::size_t(body.bytes.size());
    // Buffered bytes may reach the disk only at fclose(), so its result counts as much as that of
    // fwrite().
    const bool closed = std::fclose(file) == 0;
    const QString path = m_folder->path() + u'/' + name;
    if (!written || !closed) {
        // Size 0, because grew() has not yet reported this file to the folder. The body keeps its
        // bytes, so the row loses nothing.
        m_folder->removeFile(path, 0);
        return;
    }
    m_folder->grew(body.size);
    // body.size stays as it was: forget() passes it to the folder when the file is removed.
    body.file = path;
    body.bytes = QByteArray();
}

void Recorder::take(httpTool::ExchangeTrace&& trace)
{
    {
        // Full already: nothing is converted.
        std::lock_guard lock(m_mutex);
        if (full()) {
            m_dropped.fetch_add(1);
            return;
        }
    }
    // Masking runs without the lock, so a large body does not hold up other threads. The queue may
    // fill meanwhile, so put() tests full() again.
    put(toExchange(std::move(trace)));
}

void Recorder::put(ExchangePtr x)
{
    const qint64 bytes = x->memoryBytes();
    std::lock_guard lock(m_mutex);
    if (full()) {
        m_dropped.fetch_add(1);
        return;
    }
    m_queuedBytes += bytes;
    // With a session folder every row passes the writer, so that rows keep their order.
    if (m_writer.joinable()) {
        m_toWrite.push_back(std::move(x));
        m_work.notify_one();
        return;
    }
    const bool wasEmpty = m_queue.empty();
    m_queue.push_back(std::move(x));
    if (wasEmpty && m_wake)
        m_wake();
}

std::vector<ExchangePtr> Recorder::drain()
{
    std::lock_guard lock(m_mutex);
    std::vector<ExchangePtr> out(std::make_move_iterator(m_queue.begin()),
                                 std::make_move_iterator(m_queue.end()));
    m_queue.clear();
    // Must subtract what put() added less what the writer took off, so a row's size may not change
    // while it waits in m_queue.
    for (const ExchangePtr& x : out)
        m_queuedBytes -= x->memoryBytes();
    return out;
}

void Recorder::forget(const Body& body)
{
    if (!body.onDisk())
        return;
    {
        std::lock_guard lock(m_mutex);
        // Once the writer is stopping nobody would empty m_toForget, so the file is then removed
        // on the calling thread, below.
        if (m_writer.joinable() && !m_stopping) {
            m_toForget.push_back(body);
            m_work.notify_one();
            return;
        }
    }
    if (m_folder)
        m_folder->removeFile(body.file, body.size);
    else
        QFile::remove(body.file);
}

QByteArray Recorder::bodyBytes(const Body& body, bool* gone)
{
    // Cleared first, so that a caller can tell an empty body from one whose file could not be
    // opened.
    if (gone)
        *gone = false;
    if (!body.onDisk())
        return body.bytes;
    QFile file(body.file);
    if (!file.open(QIODevice::ReadOnly)) {
        if (gone)
            *gone = true;
        return QByteArray();
    }
    return file.readAll();
}

} // namespace historyTool
