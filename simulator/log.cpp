/*
 * Formats timestamped log lines and hands each to the installed sink or to standard output, and
 * shortens long texts for such lines.
 */
#include "simulator/log.h"

#include <QDateTime>

#include <cstdio>

namespace simulator {

Log::Log(Sink sink, QString tag) : m_sink(std::move(sink)), m_tag(std::move(tag)) {}

void Log::write(const QString& text)
{
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz ")) +
                   (m_tag.isEmpty() ? QString() : m_tag + u' ') + text;
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    // Held while the sink runs, so a sink sees one line at a time and must not call write on this
    // same Log.
    std::lock_guard lock(m_mutex);
    if (m_sink) {
        m_sink(line);
        return;
    }
    // One write per line: the logs of several terminals share standard output.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

QString excerpt(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    return text.left(limit) + QStringLiteral("...");
}

} // namespace simulator
