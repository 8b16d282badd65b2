/*
 * Rebuilds recorded pushes as requests to another server and sends them one by one.
 * parseRedeliveryTarget() checks the address, redeliveryRequest() makes the request from the row's
 * clear head and body, and redeliverOne() performs it and turns the outcome, failures included,
 * into a new row linked to the old one. Redelivery runs this for a list on its own thread, at the
 * offsets redeliveryOffsets() works out, and hands each row to the sink. cancel() raises the
 * interrupt that the wait, the loop and the running request share.
 */
#include "historyTool/redeliver.h"

#include <QUrl>

#include <algorithm>
#include <utility>

#include "historyTool/recorder.h"
#include "historyTool/render.h"

namespace historyTool {

namespace {

struct Header {
    QByteArray name;
    QByteArray value;
};

// The connection's own headers: they speak of the hop from the terminal, not of the push.
bool hopByHop(const QByteArray& name, const QList<QByteArray>& named)
{
    static const QList<QByteArray> always = {"connection", "keep-alive", "proxy-connection", "te", "upgrade"};
    const QByteArray lower = name.toLower();
    // The entries of `named` must be lower case already, since just the header's name is lowered
    // here.
    return always.contains(lower) || named.contains(lower);
}

} // namespace

std::optional<RedeliveryTarget> parseRedeliveryTarget(const QString& url, QString* error)
{
    const auto fail = [&](const QString& why) -> std::optional<RedeliveryTarget> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    if (!u.isValid() || u.scheme() != QStringLiteral("http") || u.host().isEmpty())
        return fail(QStringLiteral(u"地址应为 http://主机:端口/路径"));
    // A row's own path and query are appended to the base, so a query or fragment here would end
    // up in the middle of the target.
    if (u.hasQuery() || u.hasFragment() || !u.userInfo().isEmpty())
        return fail(QStringLiteral(u"地址不能带查询、片段或用户名"));
    RedeliveryTarget t;
    t.host = u.host();
    t.port = quint16(u.port(80));
    // Kept percent-encoded, since it is joined to a recorded target and sent as it stands.
    t.base = u.path(QUrl::FullyEncoded);
    while (t.base.endsWith(u'/'))
        t.base.chop(1);
    return t;
}

std::optional<httpTool::Request> redeliveryRequest(const Exchange& x, const RedeliveryTarget& target,
                                                   const std::optional<QByteArray>& editedBody,
                                                   QString* error)
{
    // Revealed, so the server gets the passwords the terminal sent and not the mask.
    const Message clear = requestOf(x, true);
    if (clear.bodyGone) {
        if (error)
            *error = QStringLiteral(u"这条记录的正文已不在会话文件夹中");
        return std::nullopt;
    }
    QList<QByteArray> lines = clear.head.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    // "POST /path?query HTTP/1.1"; a target may hold a blank (a password typed with one).
    const QByteArray requestLine = lines.value(0);
    const qsizetype firstBlank = requestLine.indexOf(' ');
    const qsizetype version = requestLine.lastIndexOf(" HTTP/");
    // Refuses a line without a method or a target: in "GET HTTP/1.1" the first blank and " HTTP/"
    // are both at 3.
    if (firstBlank <= 0 || version <= firstBlank) {
        if (error)
            *error = QStringLiteral(u"这条记录没有请求行");
        return std::nullopt;
    }
    // Collected before anything is copied, because a Connection header may stand after the headers
    // it names.
    std::vector<Header> headers;
    QList<QByteArray> named;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        // Skips the empty lines that end the head, and lines with no name before the colon.
        if (colon <= 0)
            continue;
        Header h{lines.at(i).left(colon), lines.at(i).mid(colon + 1).trimmed()};
        if (h.name.compare("connection", Qt::CaseInsensitive) == 0)
            for (const QByteArray& token : h.value.split(','))
                named.append(token.trimmed().toLower());
        headers.push_back(std::move(h));
    }

    httpTool::Request r;
    r.ip = target.host;
    r.port = target.port;
    r.methodName = requestLine.left(firstBlank);
    // "POST /p?pw=a b HTTP/1.1" has its first blank at 4 and " HTTP/" at 14, so 9 characters from
    // 5 on are taken: "/p?pw=a b".
    r.target = target.base + QString::fromLatin1(requestLine.mid(firstBlank + 1, version - firstBlank - 1));
    r.body = editedBody ? *editedBody : clear.body;
    const QByteArray host =
        httpTool::hostHeaderName(target.host).toLatin1() + ':' + QByteArray::number(target.port);
    bool hostPut = false;
    bool lengthPut = false;
    bool chunked = false;
    for (const Header& h : headers) {
        if (hopByHop(h.name, named))
            continue;
        // The header keeps its place and the spelling of its name; a repeated one is dropped, as
        // is a repeated Content-Length.
        if (h.name.compare("host", Qt::CaseInsensitive) == 0) {
            if (!hostPut)
                r.headers.append({h.name, host});
            hostPut = true;
        } else if (h.name.compare("content-length", Qt::CaseInsensitive) == 0) {
            if (!lengthPut)
                r.headers.append({h.name, editedBody ? QByteArray::number(r.body.size()) : h.value});
            lengthPut = true;
        } else {
            if (h.name.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
                chunked = true;
            r.headers.append({h.name, h.value});
        }
    }
    if (!hostPut)
        r.headers.prepend({"Host", host});
    // A body the push sent without a length (or one now edited in) must still be framed.
    if (!lengthPut && !chunked && !r.body.isEmpty())
        r.headers.append({"Content-Length", QByteArray::number(r.body.size())});
    return r;
}

ExchangePtr redeliverOne(const Exchange& x, const RedeliveryTarget& target,
                         const std::optional<QByteArray>& editedBody, const httpTool::Limits& limits,
                         const httpTool::Interrupt* interrupt)
{
    QString error;
    const auto request = redeliveryRequest(x, target, editedBody, &error);
    ExchangePtr row;
    if (!request) {
        // Nothing was sent, yet a row is made, so the sink gets one for this push too and the
        // operator sees the reason.
        row = std::make_shared<Exchange>();
        row->failure = error;
        row->unsent = true;
        row->peer = target.host;
        row->method = x.method;
        row->target = target.base + x.target;
    } else {
        httpTool::ExchangeTrace trace;
        const httpTool::TraceObserver observer = [&](httpTool::ExchangeTrace&& t) { trace = std::move(t); };
        // perform() never throws: a header the writer refuses comes back as the row's failure.
        const std::optional<QString> failure =
            httpTool::perform(*request, limits, interrupt, &observer).failure;
        row = Recorder::toExchange(std::move(trace));
        // The trace's own failure goes first; perform()'s fills in when the trace tells none.
        if (row->failure.isEmpty() && failure)
            row->failure = *failure;
    }
    // Set for both branches. toExchange() derives kind, serial and origin from the trace's tags,
    // and these are to come from the original push instead.
    row->direction = Direction::Sent;
    row->origin = kRedeliveryOrigin;
    row->kind = x.kind;
    row->serial = x.serial;
    row->deviceIp = x.deviceIp;
    row->related = x.id;
    row->relation = QStringLiteral(u"重新投递自 #%1").arg(x.id);
    return row;
}

std::vector<std::chrono::milliseconds> redeliveryOffsets(const std::vector<RedeliveryRow>& rows,
                                                         bool keepSpacing)
{
    std::vector<std::chrono::milliseconds> out;
    out.reserve(rows.size());
    std::chrono::milliseconds last{0};
    for (const RedeliveryRow& row : rows) {
        // Rows recorded at 1000, 1500, 1200 and 3000 ms start at 0, 500, 500 and 2000: the third
        // is older than the second and so takes its offset. As `last` starts at 0, no offset is
        // negative.
        if (keepSpacing && !out.empty())
            last =
                std::max(last, std::chrono::milliseconds(row.original->time - rows.front().original->time));
        out.push_back(last);
    }
    return out;
}

Redelivery::Redelivery(RedeliveryTarget target, std::vector<RedeliveryRow> rows, bool keepSpacing,
                       RowSink sink, std::function<void()> finished)
    : m_target(std::move(target)), m_rows(std::move(rows)), m_keepSpacing(keepSpacing),
      m_sink(std::move(sink)), m_finished(std::move(finished))
{
}

Redelivery::~Redelivery()
{
    // Before join(), which would otherwise wait for the rest of the schedule.
    cancel();
    join();
}

void Redelivery::setWait(Wait wait)
{
    m_wait = std::move(wait);
}

void Redelivery::setLimits(const httpTool::Limits& limits)
{
    m_limits = limits;
}

void Redelivery::start()
{
    // The new thread reads m_wait and m_limits without a lock, so both must be set by now.
    // Assigning to a thread that is still joinable ends the program, so join() has to come before
    // another start().
    m_thread = std::thread([this] { run(); });
}

void Redelivery::cancel()
{
    {
        // The mutex guards no data here; it keeps the raise from falling between waitSteady()'s
        // test and its sleep, where the notify would be lost.
        std::lock_guard lock(m_mutex);
        m_interrupt.raise();
    }
    m_cancelled.notify_all();
}

void Redelivery::join()
{
    // May be called again, as the destructor does after an explicit join(). Not for the sink or
    // the finished callback: they run on this thread, which cannot join itself.
    if (m_thread.joinable())
        m_thread.join();
}

bool Redelivery::waitSteady(std::chrono::milliseconds offset)
{
    std::unique_lock lock(m_mutex);
    // The deadline counts from the first row's start, so slow replies do not add up: if the row
    // due at 2000 ms finds the one before it done at 3000, it goes at once. wait_until() returns
    // whether the interrupt was raised, hence the negation.
    return !m_cancelled.wait_until(lock, m_first + offset, [this] { return m_interrupt.raised(); });
}

void Redelivery::run()
{
    const auto offsets = redeliveryOffsets(m_rows, m_keepSpacing);
    m_first = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_interrupt.raised())
            break;
        if (offsets[i].count() > 0) {
            const bool go = m_wait ? m_wait(offsets[i]) : waitSteady(offsets[i]);
            // Tested again because a Wait put in by setWait() may return true although cancel()
            // came meanwhile.
            if (!go || m_interrupt.raised())
                break;
        }
        ExchangePtr row =
            redeliverOne(*m_rows[i].original, m_target, m_rows[i].editedBody, m_limits, &m_interrupt);
        // A request cut off by cancel() still gives its row here; the loop ends on the next pass.
        if (m_sink)
            m_sink(std::move(row));
    }
    // Called after a cancelled run too, and on the run's own thread.
    if (m_finished)
        m_finished();
}

} // namespace historyTool
