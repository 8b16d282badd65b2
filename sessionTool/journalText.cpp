#include "sessionTool/journalText.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include "dataTool/secrets.h"

namespace sessionTool {

namespace {

constexpr int kTimeWidth = 23; // "yyyy-MM-dd hh:mm:ss.zzz"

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
        out += line.toUtf8();
        out += '\n';
    }
}

} // namespace

bool writeJournalText(const QStringList& parts, const QString& path, QString* error)
{
    QSaveFile out(path);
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
