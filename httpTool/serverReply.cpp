// A decoded request as the handler sees it, and the reply it fills in, in the fixed form
// the terminal expects.

#include "httpTool/serverReply.h"

#include <cstdio>
#include <ctime>
#include <utility>

namespace httpTool {

// ---------------------------------------------------------------- request

QString ServerRequest::param(const QString& name) const
{
    // The first match in the container's order wins, whatever the case: "ID" finds "id". A name
    // that is absent gives a null string, for which isEmpty() holds just as for an empty value.
    for (const auto& [key, value] : params) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QString();
}

QString ServerRequest::bodyText() const
{
    // Bytes that are not valid UTF-8 come out as replacement characters, so `body` remains the
    // place for the exact bytes.
    return QString::fromUtf8(body);
}

// ---------------------------------------------------------------- reply

namespace {

// An HTTP date in GMT, spelled in English whatever the locale.
QByteArray httpDate()
{
    // Indexed by tm_wday (0 is Sunday) and tm_mon (0 is January), so the order of both tables
    // matters.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm gmt{};
    gmtime_r(&now, &gmt);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[gmt.tm_wday], gmt.tm_mday,
                  kMonths[gmt.tm_mon], gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min, gmt.tm_sec);
    return QByteArray(text);
}

// A reason phrase must not be able to end the status line early.
QByteArray oneLine(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('\r', ' ').replace('\n', ' ');
    return bytes;
}

} // namespace

namespace detail {

QByteArray ReplyAccess::bytes(const ServerReply& r)
{
    // Raw bytes win over status, text and m_headOnly alike: they go out exactly as given, with no
    // head added.
    if (r.m_hasRaw)
        return r.m_raw;
    QByteArray body;
    // An empty text still counts as text and yields an empty body; only with neither text nor
    // setNoBody() is the page built from code and reason.
    if (r.m_hasText)
        body = r.m_text.toUtf8();
    else if (!r.m_noBody)
        body = "<HTML><BODY><B>" + QByteArray::number(r.m_code) + ' ' + oneLine(r.m_reason) +
               "</B></BODY></HTML>\r\n";

    QByteArray out;
    out.reserve(body.size() + 256);
    out += "HTTP/1.1 " + QByteArray::number(r.m_code) + ' ' + oneLine(r.m_reason) + "\r\n";
    out += "Connection: close\r\n";
    out += "Content-Encoding: utf-8\r\n";
    out += "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n";
    // Counted in UTF-8 bytes, not characters: "é" gives 2. Without this line the peer reads until
    // the connection closes.
    if (r.m_hasText)
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Date: " + httpDate() + "\r\n";
    out += "Server: httpServer\r\n";
    out += "\r\n";
    // Dropped only here, so that a head-only reply to a text still states the length of the full
    // body.
    if (!r.m_headOnly)
        out += body;
    return out;
}

} // namespace detail

ServerReply::ServerReply() = default;

void ServerReply::setStatus(int code, QString reason)
{
    if (m_sent)
        return;
    m_code = code;
    m_reason = std::move(reason);
}

void ServerReply::setText(const QString& text)
{
    if (m_sent)
        return;
    // Text and setNoBody() undo each other: the later call decides.
    m_text = text;
    m_hasText = true;
    m_noBody = false;
}

void ServerReply::setNoBody()
{
    if (m_sent)
        return;
    m_text.clear();
    m_hasText = false;
    m_noBody = true;
}

void ServerReply::setRaw(const QByteArray& bytes)
{
    if (m_sent)
        return;
    m_raw = bytes;
    m_hasRaw = true;
}

void ServerReply::sendNow()
{
    if (m_sent)
        return;
    // Set before writing, so that a call back into this reply from m_write can neither change it
    // nor send it twice.
    m_sent = true;
    if (m_write)
        m_write(detail::ReplyAccess::bytes(*this));
}

bool ServerReply::sent() const
{
    return m_sent;
}

void ServerReply::afterReply(std::function<void()> work)
{
    // Accepted even after sending; a second call replaces the first.
    m_afterReply = std::move(work);
}

void ServerReply::runAfterReply()
{
    // Emptied before the call: the work runs once, and may itself register more for a later call.
    if (auto work = std::exchange(m_afterReply, nullptr))
        work();
}
int ServerReply::statusCode() const
{
    return m_code;
}
QString ServerReply::reasonPhrase() const
{
    return m_reason;
}
bool ServerReply::hasText() const
{
    return m_hasText;
}
QString ServerReply::text() const
{
    return m_text;
}
bool ServerReply::noBody() const
{
    return m_noBody;
}

} // namespace httpTool
