#pragma once

// The latest recognition as the window shows it: the photo and the three labels. Records
// handled at the same time, or arriving faster than the window paints, come down to the
// newest: a part set by a record older than the one that last set it is dropped, and only
// the newest photo waiting is decoded, on a thread of its own and straight at the size of its
// box, at most once every kDecodeSpacing. The window is told once per batch of changes and
// takes them all at once.

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace callbackTool {

class RecognitionDisplay : public QObject {
    Q_OBJECT
public:
    struct View {
        std::optional<QImage> photo; // a null image empties the box
        std::optional<QString> id;
        std::optional<QString> name;
        std::optional<QString> time;
    };

    explicit RecognitionDisplay(QSize photoBox, QObject* parent = nullptr);
    ~RecognitionDisplay() override;

    // Any thread: numbers a record as it is handled; the higher number is the newer record.
    quint64 nextRecord();
    // Any thread, returns at once: the record's photo as its Base64 text. A text that gives no
    // JPEG picture empties the box.
    void showPhoto(quint64 record, std::string base64);
    // Any thread: the labels; a name left out keeps the one shown.
    void showLabels(quint64 record, const QString& id, std::optional<QString> name, const QString& time);

    // Window thread, after changed(): every part changed since the last call.
    View take();

    // Until no photo waits to be decoded (tests, benchmarks); false when `limit` passed first.
    bool waitUntilIdle(std::chrono::milliseconds limit);

signals:
    // Any thread, once per batch of changes; the window connects it queued and calls take().
    void changed();

private:
    enum Part { Photo, Id, Name, Time, PartCount };
    static constexpr std::chrono::milliseconds kDecodeSpacing{40};
    static constexpr int kNiceness = 5; // below the window

    void decodeLoop();
    // Under the lock: whether `record` may set `part`; if so, the part is marked as set by it.
    bool claim(Part part, quint64 record);
    // Tells the window, unless it has been told already; leaves the lock unlocked.
    void notifyLocked(std::unique_lock<std::mutex>& lock);

    const QSize m_photoBox;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    quint64 m_records = 0;
    quint64 m_setBy[PartCount] = {};
    View m_pending;
    bool m_notified = false;
    // The newest photo not yet decoded, and whether the decoder is busy with one.
    std::optional<std::pair<quint64, std::string>> m_waiting;
    bool m_decoding = false;
    bool m_stopping = false;
    std::thread m_decoder;
};

} // namespace callbackTool
