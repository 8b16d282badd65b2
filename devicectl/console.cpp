/*
 * Sends text to the standard streams as UTF-8, with one lock for both, held across write and flush
 * so that pieces from different threads never mix.
 */
#include "devicectl/console.h"

#include <cstdio>
#include <mutex>

namespace devicectl {
namespace {

std::mutex g_writing;

void write(std::FILE* stream, const QByteArray& bytes)
{
    std::lock_guard lock(g_writing);
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void out(const QByteArray& utf8)
{
    write(stdout, utf8);
}

void out(const QString& text)
{
    write(stdout, text.toUtf8());
}

void err(const QString& text)
{
    write(stderr, text.toUtf8());
}

void complain(const QString& text)
{
    QString line = QStringLiteral("devicectl: ") + text;
    // Text that already ends its line gets no second line break.
    if (!line.endsWith(u'\n'))
        line += u'\n';
    err(line);
}

} // namespace devicectl
