/*
 * Brings the records down to one pending view. Labels go into it directly, while a photo first
 * passes through a one-place waiting slot and the decoder thread. A record claims a part by its
 * number before writing it, and one mutex guards all this state. The signal goes out with the
 * mutex released and is not repeated until take() has collected the view.
 */
#include "callbackTool/recognitionDisplay.h"

#include <utility>

#include "dataTool/encoders.h"
#include "platformTool/platform.h"

namespace callbackTool {

RecognitionDisplay::RecognitionDisplay(QSize photoBox, QObject* parent)
    : QObject(parent), m_photoBox(photoBox)
{
    m_decoder = std::thread([this] { decodeLoop(); });
}

RecognitionDisplay::~RecognitionDisplay()
{
    {
        // Set under the mutex, so that the decoder cannot test the flag and then sleep through the
        // notify. A photo still waiting is dropped.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_decoder.join();
}

quint64 RecognitionDisplay::nextRecord()
{
    std::lock_guard lock(m_mutex);
    return ++m_records;
}

bool RecognitionDisplay::claim(Part part, quint64 record)
{
    if (record < m_setBy[part])
        return false;
    m_setBy[part] = record;
    return true;
}

void RecognitionDisplay::notifyLocked(std::unique_lock<std::mutex>& lock)
{
    const bool first = !std::exchange(m_notified, true);
    // Released before the signal, so that a directly connected slot can call take() without a
    // deadlock.
    lock.unlock();
    if (first)
        emit changed();
}

void RecognitionDisplay::showPhoto(quint64 record, std::string base64)
{
    {
        std::lock_guard lock(m_mutex);
        // A photo older than the one waiting, or than the one shown, will never be shown.
        if ((m_waiting && m_waiting->first > record) || record < m_setBy[Photo])
            return;
        m_waiting.emplace(record, std::move(base64));
    }
    m_wake.notify_one();
}

void RecognitionDisplay::showLabels(quint64 record, const QString& id, std::optional<QString> name,
                                    const QString& time)
{
    std::unique_lock lock(m_mutex);
    bool changedAny = false;
    if (claim(Id, record)) {
        m_pending.id = id;
        changedAny = true;
    }
    if (name && claim(Name, record)) {
        m_pending.name = std::move(name);
        changedAny = true;
    }
    if (claim(Time, record)) {
        m_pending.time = time;
        changedAny = true;
    }
    if (changedAny)
        notifyLocked(lock);
}

RecognitionDisplay::View RecognitionDisplay::take()
{
    std::lock_guard lock(m_mutex);
    m_notified = false;
    return std::exchange(m_pending, View{});
}

bool RecognitionDisplay::waitUntilIdle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, limit, [this] { return !m_waiting && !m_decoding; });
}

void RecognitionDisplay::decodeLoop()
{
    // Background work: under a flood the window goes first.
    platformTool::lowerThisThreadPriority(kNiceness);
    auto lastDecode = std::chrono::steady_clock::now() - kDecodeSpacing;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_waiting; });
        // No faster than the box can usefully change: a flood of records costs a few decodes
        // a second, each of the newest photo waiting by then.
        const auto due = lastDecode + kDecodeSpacing;
        // The wait ignores new photos but frees the mutex, so showPhoto() can still swap in a
        // newer one. A photo arriving 10 ms after the last decode began waits 30 ms more.
        m_wake.wait_until(lock, due, [this] { return m_stopping; });
        if (m_stopping)
            return;
        lastDecode = std::chrono::steady_clock::now();
        auto [record, base64] = std::move(*m_waiting);
        m_waiting.reset();
        m_decoding = true;
        lock.unlock();

        const auto bytes = dataTool::decodeBase64Lenient(base64);
        QImage photo = bytes ? dataTool::jpegImage(*bytes, m_photoBox) : QImage();

        lock.lock();
        m_decoding = false;
        // Asked again after decoding: while record 7 is being decoded the slot is empty and 7 is
        // not yet marked, so record 5 can still get in. It is refused here.
        if (claim(Photo, record)) {
            m_pending.photo = std::move(photo);
            notifyLocked(lock);
            lock.lock();
        }
        if (!m_waiting)
            m_idle.notify_all();
    }
}

} // namespace callbackTool
