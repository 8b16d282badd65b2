#include "sessionTool/logBlock.h"

#include <QDateTime>

namespace sessionTool {

QString kindName(LogKind kind)
{
    switch (kind) {
    case LogKind::Heartbeat:
        return QStringLiteral("heartbeat");
    case LogKind::Recognition:
        return QStringLiteral("recognition");
    case LogKind::RegistrationPhoto:
        return QStringLiteral("registration-photo");
    case LogKind::Event:
        return QStringLiteral("event");
    case LogKind::QRCode:
        return QStringLiteral("qrcode");
    case LogKind::Task:
        return QStringLiteral("task");
    case LogKind::TaskResult:
        return QStringLiteral("task-result");
    case LogKind::OtherPath:
        return QStringLiteral("other-path");
    case LogKind::Command:
        return QStringLiteral("command");
    case LogKind::Server:
        return QStringLiteral("server");
    case LogKind::Note:
        return QStringLiteral("note");
    }
    return QStringLiteral("other");
}

void LogBlock::add(QString text)
{
    entries.push_back({QDateTime::currentMSecsSinceEpoch(), std::move(text)});
}

} // namespace sessionTool
