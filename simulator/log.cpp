#include "simulator/log.h"

#include <QDateTime>

#include <cstdio>

namespace simulator {

Log::Log(Sink sink) : m_sink(std::move(sink)) {}

void Log::write(const QString& text)
{
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + text;
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    std::lock_guard lock(m_mutex);
    if (m_sink) {
        m_sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString excerpt(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    return text.left(limit) + QStringLiteral("...");
}

} // namespace simulator
