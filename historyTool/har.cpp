/*
 * Turns history rows into one HAR 1.2 JSON document. harDocument keeps the rows in the order given
 * and has entryOf build an entry for each; entryOf takes the two messages from requestOf and
 * replyOf, masks them again, splits their heads with parsed and puts the bodies in as text or
 * Base64. Nothing is shared between entries. writeHar builds the whole document in memory before
 * the first byte goes to the device, so a large export needs room for all its bodies at once.
 */
#include "historyTool/har.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUrlQuery>

#include "dataTool/secrets.h"
#include "deviceToolVersion.h"
#include "historyTool/render.h"

namespace historyTool {

namespace {

bool isText(const QByteArray& bytes)
{
    // NUL is a legal character in UTF-8, so it is looked for on its own; one anywhere in the body
    // makes it binary. An empty body counts as text.
    if (bytes.contains('\0'))
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(bytes);
    return !decoder.hasError();
}

// A message head taken apart. contentType repeats the Content-Type header's value, because the
// archive wants it again beside the body as mimeType; it is empty when the head has none.
struct Head {
    QByteArray first; // request or status line
    QJsonArray headers;
    QString contentType;
};

Head parsed(const QByteArray& head)
{
    Head out;
    // Splitting at the line feed leaves a carriage return at the end of the lines; the trimmed()
    // calls below take it off.
    const QList<QByteArray> lines = head.split('\n');
    out.first = lines.value(0).trimmed();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon <= 0)
            continue;
        const QString name = QString::fromUtf8(lines.at(i).left(colon).trimmed());
        const QString value = QString::fromUtf8(lines.at(i).mid(colon + 1).trimmed());
        out.headers.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("value"), value}});
        if (name.compare(QStringLiteral("Content-Type"), Qt::CaseInsensitive) == 0)
            out.contentType = value;
    }
    return out;
}

// `word` is where the version stands: 2 in "POST /x HTTP/1.1", 0 in "HTTP/1.1 200 OK". An empty or
// short line, as when there was no reply, falls back to HTTP/1.1, so the member always has a
// value.
QString versionOf(const QByteArray& line, int word)
{
    const QList<QByteArray> words = line.split(' ');
    const QByteArray version = words.value(word);
    return version.startsWith("HTTP/") ? QString::fromLatin1(version) : QStringLiteral("HTTP/1.1");
}

QJsonObject entryOf(const Exchange& x)
{
    // Masked again on the way out, as the CSV is: passwords the tool came to hold later too.
    const Message request = requestOf(x, false);
    const Message reply = replyOf(x);
    // The heads are masked before they are parsed, so the header list and the sizes below come
    // from the masked bytes, not from what crossed the wire.
    const QByteArray requestHead = dataTool::maskForDisk(request.head);
    const QByteArray replyHead = dataTool::maskForDisk(reply.head);
    const Head in = parsed(requestHead);
    const Head back = parsed(replyHead);

    const QString target = dataTool::maskForDisk(x.target);
    QString host;
    for (const QJsonValue& h : in.headers) {
        if (h[QStringLiteral("name")].toString().compare(QStringLiteral("Host"), Qt::CaseInsensitive) == 0)
            host = h[QStringLiteral("value")].toString();
    }
    // The URL has to be absolute, so the peer stands in when the request has no Host header.
    if (host.isEmpty())
        host = x.peer;
    QJsonArray query;
    const qsizetype mark = target.indexOf(u'?');
    if (mark >= 0) {
        // The pairs stay percent-encoded, just as they stand in the URL. "?x=1&y&z=a=b" gives x
        // with "1", y with an empty value and z with "a=b", as only the first equals sign divides;
        // empty pairs from a doubled & are skipped.
        for (const QString& pair : target.mid(mark + 1).split(u'&', Qt::SkipEmptyParts)) {
            const qsizetype equals = pair.indexOf(u'=');
            query.append(
                QJsonObject{{QStringLiteral("name"), equals < 0 ? pair : pair.left(equals)},
                            {QStringLiteral("value"), equals < 0 ? QString() : pair.mid(equals + 1)}});
        }
    }

    // In HAR a size of -1 means "not known"; it is used when no head was kept, since 0 would claim
    // an empty one.
    QJsonObject requestObject{
        {QStringLiteral("method"), x.method},
        {QStringLiteral("url"), QStringLiteral("http://") + host + target},
        {QStringLiteral("httpVersion"), versionOf(in.first, 2)},
        {QStringLiteral("cookies"), QJsonArray()},
        {QStringLiteral("headers"), in.headers},
        {QStringLiteral("queryString"), query},
        {QStringLiteral("headersSize"), requestHead.isEmpty() ? -1 : qint64(requestHead.size())},
        {QStringLiteral("bodySize"), qint64(request.body.size())},
    };
    if (!request.body.isEmpty()) {
        const QByteArray body = dataTool::maskForDisk(request.body);
        QJsonObject postData{{QStringLiteral("mimeType"), in.contentType},
                             {QStringLiteral("params"), QJsonArray()}};
        // A body that is not text has no place in the archive's text but as Base64, which the
        // request's post data has no member to say: it is given with a comment saying so.
        if (isText(body)) {
            postData.insert(QStringLiteral("text"), QString::fromUtf8(body));
        } else {
            postData.insert(QStringLiteral("text"), QString::fromLatin1(body.toBase64()));
            postData.insert(QStringLiteral("comment"), QStringLiteral("base64"));
        }
        requestObject.insert(QStringLiteral("postData"), postData);
    }

    const QByteArray replyBody = dataTool::maskForDisk(reply.body);
    QJsonObject content{{QStringLiteral("size"), qint64(replyBody.size())},
                        {QStringLiteral("mimeType"), back.contentType}};
    // Unlike post data, a response's content has an `encoding` member in the format, so a reader
    // can tell Base64 from text without a comment.
    if (isText(replyBody)) {
        content.insert(QStringLiteral("text"), QString::fromUtf8(replyBody));
    } else {
        content.insert(QStringLiteral("text"), QString::fromLatin1(replyBody.toBase64()));
        content.insert(QStringLiteral("encoding"), QStringLiteral("base64"));
    }
    // The reason may be several words: "HTTP/1.1 404 Not Found" splits into four, and those from
    // the third on are joined again to "Not Found". With no status line the result is empty.
    const QList<QByteArray> statusWords = back.first.split(' ');
    // Status 0 marks an exchange without a reply; bodySize is then -1, which keeps it apart from a
    // reply whose body was empty (0).
    const QJsonObject response{
        {QStringLiteral("status"), x.status},
        {QStringLiteral("statusText"), QString::fromUtf8(statusWords.mid(2).join(' '))},
        {QStringLiteral("httpVersion"), versionOf(back.first, 0)},
        {QStringLiteral("cookies"), QJsonArray()},
        {QStringLiteral("headers"), back.headers},
        {QStringLiteral("content"), content},
        {QStringLiteral("redirectURL"), QString()},
        {QStringLiteral("headersSize"), replyHead.isEmpty() ? -1 : qint64(replyHead.size())},
        {QStringLiteral("bodySize"), x.status == 0 ? -1 : qint64(replyBody.size())},
    };
    // HAR counts in milliseconds: 12500 microseconds become 12.5.
    const double millis = double(x.durationUs) / 1000.0;
    // The time is given an explicit offset because Qt writes a plain local time without one, and
    // HAR wants the zone. The offset is the one in force at the time of the exchange, so rows from
    // either side of a clock change are both right.
    QJsonObject entry{
        {QStringLiteral("startedDateTime"),
         QDateTime::fromMSecsSinceEpoch(x.time)
             .toOffsetFromUtc(QDateTime::fromMSecsSinceEpoch(x.time).offsetFromUtc())
             .toString(Qt::ISODateWithMs)},
        {QStringLiteral("time"), millis},
        {QStringLiteral("request"), requestObject},
        {QStringLiteral("response"), response},
        {QStringLiteral("cache"), QJsonObject()},
        // The history keeps one duration per exchange: all of it is the wait for the reply.
        {QStringLiteral("timings"), QJsonObject{{QStringLiteral("send"), 0},
                                                {QStringLiteral("wait"), millis},
                                                {QStringLiteral("receive"), 0}}},
    };
    if (!x.peer.isEmpty())
        entry.insert(QStringLiteral("serverIPAddress"), dataTool::maskForDisk(x.peer));
    if (!x.origin.isEmpty())
        entry.insert(QStringLiteral("comment"), dataTool::maskForDisk(x.origin));
    return entry;
}

} // namespace

// The pointers in `rows` must not be null, as they are dereferenced unchecked. No rows still give
// a valid archive, with an empty entries list.
QByteArray harDocument(const std::vector<ExchangePtr>& rows)
{
    QJsonArray entries;
    for (const ExchangePtr& x : rows)
        entries.append(entryOf(*x));
    const QJsonObject log{
        {QStringLiteral("version"), QStringLiteral("1.2")},
        {QStringLiteral("creator"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("Device Tool")},
                     {QStringLiteral("version"), QStringLiteral(DEVICETOOL_VERSION)}}},
        {QStringLiteral("pages"), QJsonArray()},
        {QStringLiteral("entries"), entries},
    };
    return QJsonDocument(QJsonObject{{QStringLiteral("log"), log}}).toJson(QJsonDocument::Indented);
}

bool writeHar(QIODevice& out, const std::vector<ExchangePtr>& rows)
{
    const QByteArray document = harDocument(rows);
    // A short write and an error (-1) both differ from the document's size and give false. `out`
    // must already be open for writing, and it is neither flushed nor closed here.
    return out.write(document) == document.size();
}

} // namespace historyTool
