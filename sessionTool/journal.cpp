#include "sessionTool/journal.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "dataTool/secrets.h"
#include "platformTool/platform.h"
#include "sessionTool/sessionFolder.h"

namespace sessionTool {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFlushInterval = std::chrono::milliseconds(1000);
constexpr auto kWriteInterval = std::chrono::milliseconds(100);
constexpr qint64 kWakeBytes = 1024 * 1024;
constexpr int kNiceness = 5;

qint64 estimatedBytes(const LogBlock& block)
{
    qint64 bytes = 96;
    for (const LogEntry& entry : block.entries)
        bytes += 24 + 3 * entry.text.size();
    return bytes;
}

// A JSON text from its UTF-8: the characters JSON requires escaped are, everything else goes
// as it is.
void appendJsonUtf8(std::string& out, const QByteArray& utf8)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += kHex[u >> 4];
                out += kHex[u & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void appendJsonText(std::string& out, const QString& text)
{
    appendJsonUtf8(out, text.toUtf8());
}

// Local "yyyy-MM-dd HH:mm:ss.zzz".
std::string localTime(qint64 msecs)
{
    const std::time_t seconds = std::time_t(msecs / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[96]; // room for any int the fields could hold
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  int(msecs % 1000));
    return text;
}

} // namespace

std::string Journal::line(const LogBlock& block)
{
    std::string out;
    out.reserve(std::size_t(estimatedBytes(block)));
    out += "{\"time\":\"";
    out +=
        localTime(block.entries.empty() ? QDateTime::currentMSecsSinceEpoch() : block.entries.front().time);
    out += "\",\"kind\":";
    appendJsonText(out, kindName(block.kind));
    out += ",\"origin\":";
    appendJsonText(out, block.origin);
    out += ",\"peer\":";
    appendJsonText(out, block.peer);
    out += ",\"entries\":[";
    bool first = true;
    for (const LogEntry& entry : block.entries) {
        if (!first)
            out += ',';
        first = false;
        out += '[';
        out += std::to_string(entry.time);
        out += ',';
        // On disk passwords are masked; the view keeps what it showed.
        appendJsonUtf8(out, dataTool::maskForDisk(entry.text.toUtf8()));
        out += ']';
    }
    out += "]}";
    return out;
}

Journal::Journal(std::shared_ptr<SessionFolder> folder, std::function<void(const QString&)> trouble)
    : m_folder(std::move(folder)), m_trouble(std::move(trouble))
{
    m_thread = std::thread([this] { run(); });
}

Journal::~Journal()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    if (m_file)
        std::fclose(m_file);
}

void Journal::write(LogBlockPtr block)
{
    const qint64 bytes = estimatedBytes(*block);
    {
        std::lock_guard lock(m_mutex);
        // Past the bound (a disk slower than a flood) further blocks are dropped; one block
        // is always taken, however large.
        if (m_failed || (!m_queue.empty() && m_queuedBytes + bytes > kQueueBytes)) {
            if (!m_failed)
                ++m_dropped;
            return;
        }
        m_queue.push_back(std::move(block));
        m_queuedBytes += bytes;
        // The writer comes by on its own every kWriteInterval; waking it for every block would
        // put a wake-up of another thread on every request's path.
        if (m_queuedBytes < kWakeBytes)
            return;
    }
    m_wake.notify_one();
}

void Journal::flush()
{
    std::unique_lock lock(m_mutex);
    const quint64 request = ++m_flushRequests;
    m_wake.notify_one();
    m_written.wait(lock, [&] { return m_flushesDone >= request; });
}

QString Journal::folderPath() const
{
    return m_folder->path();
}

bool Journal::stopped() const
{
    std::lock_guard lock(m_mutex);
    return m_failed;
}

QStringList Journal::files() const
{
    std::lock_guard lock(m_mutex);
    return m_files;
}

bool Journal::openPart()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    const QString name = QStringLiteral("journal-%1.jsonl").arg(++m_part, 4, 10, QLatin1Char('0'));
    QString error;
    m_file = m_folder->createFile(name, &error);
    if (!m_file) {
        if (m_trouble)
            m_trouble(QStringLiteral("日志文件无法写入（%1），本次运行的日志只留在窗口中").arg(error));
        return false;
    }
    m_filePath = m_folder->path() + u'/' + name;
    m_partBytes = 0;
    std::lock_guard lock(m_mutex);
    m_files << m_filePath;
    return true;
}

// A write that failed part way (a full disk) leaves the part ending inside a line: what the
// stream still buffers is dropped and the part cut back to its last whole line, so that every
// line in it still reads as one block. Nothing is written to it afterwards.
void Journal::cutBackToWholeLine()
{
    if (!m_file)
        return;
    platformTool::discardBuffered(m_file);
    QFile part(m_filePath);
    if (!part.open(QIODevice::ReadOnly))
        return; // left as it is rather than cut blind
    const qint64 size = part.size();
    qint64 cut = 0;
    for (qint64 end = size; end > 0;) {
        const qint64 start = std::max<qint64>(0, end - 64 * 1024);
        if (!part.seek(start))
            return;
        const QByteArray block = part.read(end - start);
        if (block.size() != end - start)
            return;
        const qsizetype at = block.lastIndexOf('\n');
        if (at >= 0) {
            cut = start + at + 1;
            break;
        }
        end = start;
    }
    if (cut < size)
        platformTool::truncateStream(m_file, cut);
}

bool Journal::writeBatch(std::deque<LogBlockPtr>& batch)
{
    std::string text;
    for (const LogBlockPtr& block : batch) {
        text += line(*block);
        text += '\n';
    }
    if ((!m_file || m_partBytes >= kPartBytes) && !openPart())
        return false;
    if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size()) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        cutBackToWholeLine();
        if (m_trouble)
            m_trouble(QStringLiteral("日志文件写入失败（%1），本次运行此后的日志只留在窗口中").arg(reason));
        return false;
    }
    m_partBytes += qint64(text.size());
    m_folder->grew(qint64(text.size()), m_filePath);
    return true;
}

void Journal::run()
{
    // Background work: under a flood the window and the servers go first.
    platformTool::lowerThisThreadPriority(kNiceness);
    auto lastFlush = Clock::now();
    bool dirty = false; // written since the last flush
    bool failed = false;
    for (;;) {
        std::deque<LogBlockPtr> batch;
        quint64 dropped = 0;
        quint64 flushRequest = 0;
        bool stopping = false;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, kWriteInterval, [&] {
                return m_stopping || m_queuedBytes >= kWakeBytes || m_flushRequests > m_flushesDone;
            });
            batch.swap(m_queue);
            m_queuedBytes = 0;
            dropped = std::exchange(m_dropped, 0);
            flushRequest = m_flushRequests;
            stopping = m_stopping;
        }
        if (dropped && m_trouble)
            m_trouble(QStringLiteral("日志文件写入跟不上，%1 条日志未写入日志文件").arg(dropped));
        if (!failed && !batch.empty()) {
            failed = !writeBatch(batch);
            dirty = !failed;
        }
        // Whenever the queue has run dry, and at least every second under a flood.
        bool queueEmpty;
        {
            std::lock_guard lock(m_mutex);
            queueEmpty = m_queue.empty();
        }
        if (dirty && (queueEmpty || stopping || flushRequest > m_flushesDone ||
                      Clock::now() - lastFlush >= kFlushInterval)) {
            if (std::fflush(m_file) != 0) {
                const QString reason = QString::fromLocal8Bit(std::strerror(errno));
                cutBackToWholeLine();
                failed = true;
                if (m_trouble)
                    m_trouble(
                        QStringLiteral("日志文件写入失败（%1），本次运行此后的日志只留在窗口中").arg(reason));
            }
            lastFlush = Clock::now();
            dirty = false;
        }
        {
            std::lock_guard lock(m_mutex);
            if (failed) {
                m_failed = true; // nothing more goes to the disk
                m_queue.clear();
                m_queuedBytes = 0;
            }
            m_flushesDone = flushRequest;
            if (stopping && m_queue.empty()) {
                m_written.notify_all();
                return;
            }
        }
        m_written.notify_all();
    }
}

} // namespace sessionTool
