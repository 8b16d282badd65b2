#include "sessionTool/journalText.h"

#include <QDateTime>
#include <QFile>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "dataTool/secrets.h"
#include "httpTool/atomicFile.h"

namespace sessionTool {

namespace {

constexpr int kTimeWidth = 23; // "yyyy-MM-dd hh:mm:ss.zzz"

// A pushed ESC or BEL sequence written raw would act on a terminal that shows the file: every
// control character but TAB (line breaks are taken apart before) becomes a visible escape.
QString visibleControls(const QString& line)
{
    const auto isControl = [](char16_t c) { return (c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F); };
    if (std::none_of(line.cbegin(), line.cend(), [&](QChar c) { return isControl(c.unicode()); }))
        return line;
    QString out;
    out.reserve(line.size() + 16);
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        if (!isControl(u))
            out += c;
        else if (u < 0x80)
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
    }
    return out;
}

void appendEntry(QByteArray& out, qint64 time, const QString& text)
{
    out += QDateTime::fromMSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toUtf8();
    out += "  ";
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    lines.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    lines.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    const QByteArray indent(kTimeWidth + 2, ' ');
    bool first = true;
    for (const QString& line : lines.split(QLatin1Char('\n'))) {
        if (!first)
            out += indent;
        first = false;
        out += visibleControls(line).toUtf8();
        out += '\n';
    }
}

} // namespace

bool writeJournalText(const QStringList& parts, const QString& path, QString* error, qint64* lastEntry)
{
    if (lastEntry)
        *lastEntry = 0;
    httpTool::AtomicFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = out.errorString();
        return false;
    }
    QByteArray text;
    for (const QString& part : parts) {
        QFile in(part);
        if (!in.open(QIODevice::ReadOnly)) {
            // A part the size cap removed is gone: the rest is still worth saving.
            if (!in.exists())
                continue;
            *error = part + QStringLiteral(": ") + in.errorString();
            return false;
        }
        while (!in.atEnd()) {
            const QByteArray line = in.readLine();
            const auto record = nlohmann::json::parse(line.constBegin(), line.constEnd(), nullptr, false);
            if (!record.is_object() || !record.contains("entries") || !record["entries"].is_array())
                continue;
            for (const auto& entry : record["entries"]) {
                if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number_integer() ||
                    !entry[1].is_string())
                    continue;
                // Masked again: a password the tool came to hold after the line was written
                // may stand in it.
                appendEntry(text, entry[0].get<qint64>(),
                            QString::fromUtf8(dataTool::maskForDisk(
                                QByteArray::fromStdString(entry[1].get<std::string>()))));
                if (lastEntry)
                    *lastEntry = entry[0].get<qint64>();
            }
            if (text.size() > (1 << 20)) {
                out.write(text);
                text.clear();
            }
        }
    }
    out.write(text);
    if (!out.commit()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

} // namespace sessionTool
