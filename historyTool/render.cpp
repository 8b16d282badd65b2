/*
 * Renders history rows for the window and for export. requestOf() and replyOf() put a message
 * together from its head and its body, in memory or on disk, with passwords revealed on demand;
 * messageText() turns that into raw or readable text, shortening what is long. writeCsv(),
 * writeJsonLines() and writePhotos() export a list of rows: the first two mask the messages once
 * more, the last writes the JPEG found in each request.
 */
#include "historyTool/render.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "dataTool/csv.h"
#include "dataTool/secrets.h"
#include "historyTool/historyModel.h"
#include "historyTool/recorder.h"
#include "httpTool/atomicFile.h"

namespace historyTool {

namespace {

QString headerValue(const QByteArray& head, const QByteArray& name)
{
    // Splitting at "\n" leaves a "\r" on each line, which trimmed() takes off the value. The first
    // header of that name wins; a missing one gives a null string.
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(line.mid(colon + 1).trimmed());
    }
    return QString();
}

QString shortened(const QString& text)
{
    if (text.size() <= kShownValueLimit)
        return text;
    // The note tells the full length: a text of 40000 characters over the limit becomes its first
    // 200 and "…（共 40000 字符）".
    return text.left(200) + QStringLiteral("…（共 %1 字符）").arg(text.size());
}

// Goes down through objects and arrays, so a long text is shortened at any depth. Numbers,
// booleans and null pass unchanged, and the JSON keeps its structure.
QJsonValue shortenedValue(const QJsonValue& value)
{
    if (value.isString())
        return shortened(value.toString());
    if (value.isObject()) {
        QJsonObject out = value.toObject();
        for (auto it = out.begin(); it != out.end(); ++it)
            it.value() = shortenedValue(it.value());
        return out;
    }
    if (value.isArray()) {
        QJsonArray out = value.toArray();
        for (qsizetype i = 0; i < out.size(); ++i)
            out[i] = shortenedValue(out.at(i));
        return out;
    }
    return value;
}

QString percentDecoded(const QByteArray& text)
{
    QByteArray plus = text;
    // Has to come before the percent decoding: "a+b%2Bc" must give "a b+c", and the other way
    // round the decoded "+" would become a blank too.
    plus.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(plus));
}

bool looksLikeForm(const QByteArray& body, const QByteArray& head)
{
    // The header alone is not enough: a body that starts like JSON is not taken for a form even
    // when the header says so, nor is one without any "=".
    if (headerValue(head, "Content-Type")
            .contains(QStringLiteral("x-www-form-urlencoded"), Qt::CaseInsensitive) &&
        !body.startsWith('{') && !body.startsWith('['))
        return body.contains('=');
    return false;
}

QString cutBody(const QByteArray& body)
{
    // Cut as bytes before decoding, so a huge body is not converted as a whole just to show its
    // beginning.
    if (body.size() <= kShownBodyLimit)
        return QString::fromUtf8(body);
    return QString::fromUtf8(body.left(kShownBodyLimit)) +
           QStringLiteral("\n…（正文共 %1 字节，此处只显示前 %2 字节；导出可得全文）")
               .arg(body.size())
               .arg(kShownBodyLimit);
}

QString readableBody(const QByteArray& body, const QByteArray& head)
{
    const QByteArray trimmed = body.trimmed();
    if (trimmed.startsWith('{') || trimmed.startsWith('[')) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(trimmed, &error);
        // Text that starts like JSON but does not parse falls through to the form test and then to
        // cutBody(), so a broken body is still shown.
        if (error.error == QJsonParseError::NoError) {
            // Members come out in QJsonObject's order, which need not be the sender's; Form::Raw
            // shows the body as it was sent.
            const QJsonValue shown = shortenedValue(document.isObject() ? QJsonValue(document.object())
                                                                        : QJsonValue(document.array()));
            const QJsonDocument out =
                shown.isObject() ? QJsonDocument(shown.toObject()) : QJsonDocument(shown.toArray());
            return QString::fromUtf8(out.toJson(QJsonDocument::Indented));
        }
    }
    if (looksLikeForm(body, head)) {
        QString out = QStringLiteral("名称\t值\n");
        for (const QByteArray& field : body.split('&')) {
            const qsizetype equals = field.indexOf('=');
            // A field without "=" is listed with an empty value: "a=1&b" gives a row for "a" with
            // "1" and a row for "b" with nothing.
            const QByteArray name = equals < 0 ? field : field.left(equals);
            const QByteArray value = equals < 0 ? QByteArray() : field.mid(equals + 1);
            out += percentDecoded(name).trimmed() + u'\t' + shortened(percentDecoded(value)) + u'\n';
        }
        return out;
    }
    return cutBody(body);
}

QByteArray jsonMemberPhoto(const QByteArray& body)
{
    if (!body.trimmed().startsWith('{'))
        return {};
    // Text that is no valid JSON gives an empty document, hence an empty photo, and photoOf() goes
    // on to the form fields. Just a top-level "base64" member is looked at.
    const QJsonDocument document = QJsonDocument::fromJson(body.trimmed());
    const QString text = document.object().value(QStringLiteral("base64")).toString();
    return QByteArray::fromBase64(text.toLatin1());
}

QByteArray formFieldPhoto(const QByteArray& body)
{
    for (const QByteArray& field : body.split('&')) {
        const qsizetype equals = field.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray name = field.left(equals).trimmed();
        if (name.compare("base64", Qt::CaseInsensitive) == 0 ||
            name.compare("imgBase64", Qt::CaseInsensitive) == 0)
            return QByteArray::fromBase64(QByteArray::fromPercentEncoding(field.mid(equals + 1)));
    }
    return {};
}

bool isJpeg(const QByteArray& bytes)
{
    // A JPEG starts with FF D8 FF. The size test comes first, so the three bytes are there to
    // read; the casts are needed because a plain char may be signed and would then never equal
    // 0xFF.
    return bytes.size() > 3 && quint8(bytes[0]) == 0xFF && quint8(bytes[1]) == 0xD8 &&
           quint8(bytes[2]) == 0xFF;
}

QJsonObject rowObject(const Exchange& x)
{
    const Message request = requestOf(x, false);
    const Message reply = replyOf(x);
    // Masked again on the way out: a password the tool came to hold after the row was taken.
    const auto masked = [](const QString& text) { return dataTool::maskForDisk(text); };
    // The sizes are those on the wire while the bodies are masked, so requestSize need not match
    // the text beside it. A body whose file is gone is exported as empty text. 1500 µs give a
    // durationMs of 1.5.
    return QJsonObject{
        {QStringLiteral("id"), qint64(x.id)},
        {QStringLiteral("time"), QDateTime::fromMSecsSinceEpoch(x.time).toString(Qt::ISODateWithMs)},
        {QStringLiteral("direction"),
         x.direction == Direction::Sent ? QStringLiteral("sent") : QStringLiteral("received")},
        {QStringLiteral("origin"), masked(x.origin)},
        {QStringLiteral("peer"), masked(x.peer)},
        {QStringLiteral("method"), masked(x.method)},
        {QStringLiteral("target"), masked(x.target)},
        {QStringLiteral("kind"), x.kind},
        {QStringLiteral("serial"), masked(x.serial)},
        {QStringLiteral("personId"), masked(x.personId)},
        {QStringLiteral("personName"), masked(x.personName)},
        {QStringLiteral("status"), x.status},
        {QStringLiteral("failure"), masked(x.failure)},
        {QStringLiteral("rule"), x.rule},
        {QStringLiteral("durationMs"), double(x.durationUs) / 1000.0},
        {QStringLiteral("requestSize"), qint64(x.requestSize)},
        {QStringLiteral("replySize"), qint64(x.replySize)},
        {QStringLiteral("related"), qint64(x.related)},
        {QStringLiteral("requestHead"), QString::fromUtf8(dataTool::maskForDisk(request.head))},
        {QStringLiteral("requestBody"), QString::fromUtf8(dataTool::maskForDisk(request.body))},
        {QStringLiteral("replyHead"), QString::fromUtf8(dataTool::maskForDisk(reply.head))},
        {QStringLiteral("replyBody"), QString::fromUtf8(dataTool::maskForDisk(reply.body))},
    };
}

} // namespace

Message requestOf(const Exchange& x, bool revealed)
{
    Message m;
    m.head = x.requestHead;
    m.body = Recorder::bodyBytes(x.requestBody, &m.bodyGone);
    if (revealed && x.replySecrets > 0) {
        // The request's passwords are the first replySecrets entries. `next` runs on from head to
        // body, so they must be revealed in the order toExchange() masked them.
        const QStringList secrets = x.secrets.mid(0, x.replySecrets);
        qsizetype next = 0;
        m.head = dataTool::revealPasswords(m.head, secrets, &next);
        m.body = dataTool::revealPasswords(m.body, secrets, &next);
    }
    return m;
}

Message replyOf(const Exchange& x, bool revealed)
{
    Message m;
    m.head = x.replyHead;
    m.body = Recorder::bodyBytes(x.replyBody, &m.bodyGone);
    if (revealed && x.secrets.size() > x.replySecrets) {
        // Starts behind the request's entries: with 3 secrets and replySecrets 2, the reply's
        // first password is entry 2, counted from 0.
        qsizetype next = x.replySecrets;
        m.head = dataTool::revealPasswords(m.head, x.secrets, &next);
        m.body = dataTool::revealPasswords(m.body, x.secrets, &next);
    }
    return m;
}

QString messageText(const Message& message, Form form)
{
    QString text = QString::fromUtf8(message.head);
    // Without this a deleted body would look like a message that had none.
    if (message.bodyGone)
        return text + QStringLiteral("（正文的文件已按会话文件夹的容量上限删除）");
    if (form == Form::Raw)
        return text + cutBody(message.body);
    return text + readableBody(message.body, message.head);
}

QByteArray photoOf(const Exchange& x)
{
    const QByteArray body = Recorder::bodyBytes(x.requestBody);
    // A cheap test before any parsing; the first letter is left out so that both "base64" and
    // "imgBase64" match.
    if (!body.contains("ase64"))
        return {};
    QByteArray photo = jsonMemberPhoto(body);
    // Whatever the JSON member decoded to must look like a JPEG, else the form fields are tried;
    // the same test guards the final result, so other bytes are not passed on as a photo.
    if (!isJpeg(photo))
        photo = formFieldPhoto(body);
    return isJpeg(photo) ? photo : QByteArray();
}

bool writeCsv(QIODevice& out, const std::vector<ExchangePtr>& rows)
{
    QStringList header;
    for (int column = 0; column < HistoryModel::ColumnCount; ++column)
        header << HistoryModel::columnTitle(column);
    // These two titles stand after the model's columns, and the cells below must be added in the
    // same order.
    header << QStringLiteral("请求") << QStringLiteral("回复");
    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding; without it
    // Chinese text may open garbled.
    bool ok = out.write("\xEF\xBB\xBF") == 3;
    ok = ok && out.write((dataTool::csvLine(header) + QStringLiteral("\r\n")).toUtf8()) >= 0;
    for (const ExchangePtr& x : rows) {
        QStringList cells;
        // Masked again on the way out, as in rowObject().
        for (int column = 0; column < HistoryModel::ColumnCount; ++column)
            cells << dataTool::maskForDisk(HistoryModel::text(*x, column));
        const Message request = requestOf(*x, false);
        const Message reply = replyOf(*x);
        cells << QString::fromUtf8(dataTool::maskForDisk(request.head + request.body));
        cells << QString::fromUtf8(dataTool::maskForDisk(reply.head + reply.body));
        // Once a write has failed `ok` stays false and && skips the later ones, so no row follows
        // a gap.
        ok = ok && out.write((dataTool::csvLine(cells) + QStringLiteral("\r\n")).toUtf8()) >= 0;
    }
    return ok;
}

bool writeJsonLines(QIODevice& out, const std::vector<ExchangePtr>& rows)
{
    bool ok = true;
    for (const ExchangePtr& x : rows)
        ok = ok && out.write(QJsonDocument(rowObject(*x)).toJson(QJsonDocument::Compact) + '\n') >= 0;
    return ok;
}

QString safeFileName(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        const bool safe = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                          c == u'-' || c == u'_';
        // "a/b:c" becomes "a_b_c", so the text cannot name another folder. Letters outside ASCII
        // become "_" as well, so different texts may give the same name.
        out += safe ? c : u'_';
    }
    return out.left(64);
}

int writePhotos(const QString& folder, const std::vector<ExchangePtr>& rows)
{
    int written = 0;
    for (const ExchangePtr& x : rows) {
        const QByteArray photo = photoOf(*x);
        if (photo.isEmpty())
            continue;
        QString name =
            QDateTime::fromMSecsSinceEpoch(x->time).toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) + u'_' +
            safeFileName(x->kind);
        if (!x->personId.isEmpty())
            name += u'_' + safeFileName(x->personId);
        // The row's id tells apart photos of the same millisecond, kind and person, whose names
        // would otherwise be equal.
        name += QStringLiteral("_%1.jpg").arg(x->id);
        // Each photo whole and private (0600), never through a link planted under its name.
        httpTool::AtomicFile file(QDir(folder).filePath(name));
        // A photo counts once it is opened, written in full and committed; one that fails is
        // passed over and the rest still go out, so the result can be lower than the number of
        // photos found.
        if (file.open(QIODevice::WriteOnly) && file.write(photo) == photo.size() && file.commit())
            ++written;
    }
    return written;
}

} // namespace historyTool
