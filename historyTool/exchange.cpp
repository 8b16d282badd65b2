#include "historyTool/exchange.h"

#include <QHash>

namespace historyTool {

qint64 Exchange::memoryBytes() const
{
    qint64 bytes =
        512 + requestHead.size() + replyHead.size() + requestBody.bytes.size() + replyBody.bytes.size();
    for (const QString* text : {&origin, &peer, &method, &target, &failure, &kind, &serial, &personId,
                                &personName, &taskNo, &relation})
        bytes += 2 * text->size();
    for (const QString& secret : secrets)
        bytes += 2 * secret.size();
    return bytes;
}

QStringList kindNames()
{
    return {QStringLiteral("command"),
            QStringLiteral("lookup"),
            QStringLiteral("heartbeat"),
            QStringLiteral("recognition"),
            QStringLiteral("stranger"),
            QStringLiteral("idcard"),
            QStringLiteral("registration-photo"),
            QStringLiteral("event"),
            QStringLiteral("qrcode"),
            QStringLiteral("task"),
            QStringLiteral("task-result"),
            QStringLiteral("refused"),
            QStringLiteral("other")};
}

QString kindCaption(const QString& kind)
{
    static const QHash<QString, QString> kCaptions{
        {QStringLiteral("command"), QStringLiteral("命令")},
        {QStringLiteral("lookup"), QStringLiteral("人员查询")},
        {QStringLiteral("heartbeat"), QStringLiteral("心跳")},
        {QStringLiteral("recognition"), QStringLiteral("识别记录")},
        {QStringLiteral("stranger"), QStringLiteral("陌生人")},
        {QStringLiteral("idcard"), QStringLiteral("人证")},
        {QStringLiteral("registration-photo"), QStringLiteral("注册照")},
        {QStringLiteral("event"), QStringLiteral("事件")},
        {QStringLiteral("qrcode"), QStringLiteral("二维码")},
        {QStringLiteral("task"), QStringLiteral("任务")},
        {QStringLiteral("task-result"), QStringLiteral("任务结果")},
        {QStringLiteral("refused"), QStringLiteral("已拒绝")},
        {QStringLiteral("other"), QStringLiteral("其他")},
    };
    return kCaptions.value(kind, kind);
}

} // namespace historyTool
