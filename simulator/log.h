#pragma once

// The simulator's record of what happened: one line per request received and per push made,
// on standard output unless a test installs its own sink. Safe from any thread.

#include <QString>

#include <functional>
#include <mutex>

namespace simulator {

class Log {
public:
    using Sink = std::function<void(const QString& line)>;

    // Sink empty: standard output, flushed per line. `tag` (e.g. "[3]"), when given, stands
    // after the time in every line: whose line it is where several terminals share the output.
    explicit Log(Sink sink = {}, QString tag = {});

    // Prefixes the wall-clock time and flattens line breaks, so an entry stays one line.
    void write(const QString& text);

private:
    std::mutex m_mutex;
    Sink m_sink;
    const QString m_tag;
};

// At most `limit` characters of a text for a log line, with "..." when cut.
QString excerpt(const QString& text, qsizetype limit = 160);

} // namespace simulator
