/*
 * Estimates the memory an exchange takes, picks the shell variable for a masked password, and
 * reads the names and captions of kinds from the session tool's table.
 */
#include "historyTool/exchange.h"

#include "sessionTool/kindTable.h"

namespace historyTool {

qint64 Exchange::memoryBytes() const
{
    // An estimate: a flat 512, then one byte per byte of heads and bodies. Text counts double, as
    // QString holds UTF-16, so a 10-character peer adds 20.
    qint64 bytes =
        512 + requestHead.size() + replyHead.size() + requestBody.bytes.size() + replyBody.bytes.size();
    for (const QString* text : {&origin, &peer, &method, &target, &failure, &kind, &serial, &personId,
                                &personName, &taskNo, &relation, &rule})
        bytes += 2 * text->size();
    for (const QString& secret : secrets)
        bytes += 2 * secret.size();
    bytes += 2 * command.size();
    for (const auto& [name, value] : inputs)
        bytes += 32 + 2 * (name.size() + value.size());
    return bytes;
}

QString passwordVariable(const Exchange& x, const QByteArray& name)
{
    // An empty result tells curlCommand() to leave the mask in place.
    if (!isCommandRow(x))
        return QString();
    if (name == "pass" || name == "oldpass")
        return QStringLiteral("DEVICE_PASS");
    if (name == "newpass")
        return QStringLiteral("DEVICE_NEW_PASS");
    return QString();
}

QStringList kindNames()
{
    QStringList names;
    for (const sessionTool::KindRow& row : sessionTool::kindTable()) {
        // Rows without a history name are left out.
        if (row.historyName)
            names << QString::fromUtf16(row.historyName);
    }
    return names;
}

QString kindCaption(const QString& kind)
{
    for (const sessionTool::KindRow& row : sessionTool::kindTable()) {
        if (row.historyName && kind == QStringView(row.historyName))
            return QString::fromUtf16(row.caption);
    }
    // A kind the table does not know serves as its own caption.
    return kind;
}

} // namespace historyTool
