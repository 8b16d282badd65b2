#include "historyTool/exchange.h"

#include <QByteArrayMatcher>
#include <QHash>

namespace historyTool {

namespace {

bool isBoundary(char c)
{
    return c == '?' || c == '&' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool endsValue(char c)
{
    return c == '&' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Calls `value(begin, end)` for the value of every password field of `text`, in order.
template <class Visit> void forEachPassword(const QByteArray& text, Visit value)
{
    static const QByteArrayMatcher kAssign(QByteArrayLiteral("ass="));
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = kAssign.indexIn(text, from);
        if (at < 0)
            return;
        from = at + 4;
        // "pass=", "oldPass=", "newPass=", each at the start of a field.
        qsizetype nameStart = -1;
        if (at >= 1 && text.at(at - 1) == 'p')
            nameStart = at - 1;
        else if (at >= 4 && (text.mid(at - 4, 4) == "oldP" || text.mid(at - 4, 4) == "newP"))
            nameStart = at - 4;
        if (nameStart < 0 || (nameStart > 0 && !isBoundary(text.at(nameStart - 1))))
            continue;
        qsizetype end = from;
        while (end < text.size() && !endsValue(text.at(end)))
            ++end;
        if (end > from)
            value(from, end);
        from = end;
    }
}

} // namespace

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

QByteArray maskPasswords(const QByteArray& text, QStringList* secrets)
{
    QByteArray out;
    qsizetype copied = 0;
    forEachPassword(text, [&](qsizetype begin, qsizetype end) {
        if (out.isEmpty())
            out.reserve(text.size());
        out.append(text.constData() + copied, begin - copied);
        out.append(kMask.toUtf8());
        if (secrets)
            secrets->append(QString::fromUtf8(text.constData() + begin, end - begin));
        copied = end;
    });
    if (copied == 0)
        return text;
    out.append(text.constData() + copied, text.size() - copied);
    return out;
}

QByteArray revealPasswords(const QByteArray& masked, const QStringList& secrets, qsizetype* next)
{
    qsizetype index = next ? *next : 0;
    const QByteArray mask = kMask.toUtf8();
    QByteArray out;
    qsizetype copied = 0;
    forEachPassword(masked, [&](qsizetype begin, qsizetype end) {
        if (index >= secrets.size() || masked.mid(begin, end - begin) != mask)
            return;
        out.append(masked.constData() + copied, begin - copied);
        out.append(secrets.at(index++).toUtf8());
        copied = end;
    });
    if (next)
        *next = index;
    if (copied == 0)
        return masked;
    out.append(masked.constData() + copied, masked.size() - copied);
    return out;
}

} // namespace historyTool
