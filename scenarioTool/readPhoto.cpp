#include <QFile>
#include <QFileInfo>

#include "scenarioTool/scenario.h"

namespace scenarioTool {

std::variant<QByteArray, QString> readPhoto(const QString& file)
{
    // The type is looked at before the file is opened: opening a FIFO waits for a writer, and a
    // device such as /dev/zero never ends.
    const QFileInfo info(file);
    if (!info.exists())
        return QStringLiteral("%1: no such file").arg(file);
    if (!info.isFile())
        return QStringLiteral("%1: not a regular file").arg(file);
    if (info.size() > kPhotoFileLimit)
        return QStringLiteral("%1: %2 bytes, more than 10 MiB").arg(file).arg(info.size());
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: cannot be read (%2)").arg(file, in.errorString());
    // Read to the limit only: the file may have grown since it was looked at.
    QByteArray bytes = in.read(kPhotoFileLimit + 1);
    if (bytes.size() > kPhotoFileLimit)
        return QStringLiteral("%1: more than 10 MiB").arg(file);
    if (in.error() != QFileDevice::NoError)
        return QStringLiteral("%1: cannot be read (%2)").arg(file, in.errorString());
    return bytes;
}

} // namespace scenarioTool
