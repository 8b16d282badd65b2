#include "httpTool/client.h"

#include <QDateTime>
#include <QStringDecoder>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/optional/optional.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "httpTool/socket.h"

namespace httpTool {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;

// Large enough for any reply head the terminal sends; exceeding it (or kBodyLimit) is
// reported, never cut silently.
constexpr std::uint32_t kHeaderLimit = 64u * 1024u;
constexpr qint64 kMiB = 1024 * 1024;

const char* const kUserAgent = "DeviceTool/1.0";
const char* const kPostAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

QString networkFailure(const QString& description)
{
    return description + u'\n' + QStringLiteral(u"连接失败,请确认设备是否在同一网络内");
}

QString fromSystem(const error_code& ec)
{
    return QString::fromStdString(ec.message());
}

// The request line and header values go out as US-ASCII with nothing escaped: any other
// character becomes one "?" (per character, not per UTF-16 unit).
std::string toAsciiLine(const QString& s)
{
    std::string out;
    out.reserve(static_cast<std::size_t>(s.size()));
    for (const char32_t c : s.toUcs4())
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// "[::1]" typed with its brackets, as in a URL, is the address ::1.
QString withoutBrackets(const QString& ip)
{
    return ip.size() >= 2 && ip.front() == u'[' && ip.back() == u']' ? ip.mid(1, ip.size() - 2) : ip;
}

// How many bytes the UTF-8 sequence that `lead` starts takes (1 for a byte that starts none).
int sequenceLength(unsigned char lead)
{
    return lead >= 0xF0 && lead <= 0xF7   ? 4
           : lead >= 0xE0 && lead <= 0xEF ? 3
           : lead >= 0xC0 && lead <= 0xDF ? 2
                                          : 1;
}

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Where the last UTF-8 sequence of `data` starts when it is cut short, else `size`.
std::size_t completeUpTo(const char* data, std::size_t size)
{
    for (std::size_t back = 1; back <= std::min<std::size_t>(4, size); ++back) {
        const auto c = static_cast<unsigned char>(data[size - back]);
        if (isContinuation(c))
            continue;
        return std::size_t(sequenceLength(c)) > back ? size - back : size;
    }
    return size;
}

// The reply's body as it arrives, either kept as bytes or decoded piece by piece, so that the
// bytes are never held beside their text. A UTF-8 sequence split between two pieces is carried
// over whole: the text is what QString::fromUtf8() gives for the whole body.
struct ReplyBody {
    struct value_type {
        ReplyForm form = ReplyForm::Text;
        QByteArray bytes;
        QString text;
        qint64 size = 0;
        // A byte order mark is dropped at the start of the body only, as fromUtf8() drops it.
        QStringDecoder first{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
        QStringDecoder later{QStringDecoder::Utf8,
                             QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
        bool started = false;
        char carry[4] = {};
        int carried = 0;

        void decode(const char* data, std::size_t size)
        {
            if (size == 0)
                return;
            QStringDecoder& decoder = started ? later : first;
            started = true;
            const qsizetype used = text.size();
            // Room beyond what the length announced would grow the text by half again.
            text.resize(used + decoder.requiredSpace(qsizetype(size)));
            QChar* end = decoder.appendToBuffer(text.data() + used, QByteArrayView(data, qsizetype(size)));
            text.resize(end - text.constData());
        }

        void add(const char* data, std::size_t size)
        {
            if (form == ReplyForm::Bytes) {
                bytes.append(data, qsizetype(size));
                return;
            }
            while (carried > 0 && size > 0) {
                if (!isContinuation(static_cast<unsigned char>(*data)))
                    break;
                carry[carried++] = *data++;
                --size;
                if (carried == sequenceLength(static_cast<unsigned char>(carry[0])))
                    break;
            }
            if (carried > 0 &&
                (size > 0 || carried == sequenceLength(static_cast<unsigned char>(carry[0])))) {
                decode(carry, std::size_t(carried));
                carried = 0;
            }
            const std::size_t whole = completeUpTo(data, size);
            decode(data, whole);
            for (std::size_t i = whole; i < size; ++i)
                carry[carried++] = data[i];
        }

        // What is left of a sequence cut short, as fromUtf8() reads it.
        void finish()
        {
            decode(carry, std::size_t(carried));
            carried = 0;
        }
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : m_body(body)
        {
        }

        void init(const boost::optional<std::uint64_t>& length, error_code& ec)
        {
            ec = {};
            // The parser has refused a length over its limit before this.
            if (!length)
                return;
            if (m_body.form == ReplyForm::Bytes)
                m_body.bytes.reserve(qsizetype(*length));
            else
                m_body.text.reserve(qsizetype(*length) + 8);
        }

        template <class Buffers> std::size_t put(const Buffers& buffers, error_code& ec)
        {
            ec = {};
            std::size_t used = 0;
            for (const auto piece : beast::buffers_range_ref(buffers)) {
                m_body.add(static_cast<const char*>(piece.data()), piece.size());
                used += piece.size();
            }
            m_body.size += qint64(used);
            return used;
        }

        void finish(error_code& ec) { ec = {}; }

    private:
        value_type& m_body;
    };
};

using Parser = http::response_parser<ReplyBody>;

using detail::Clock;

// One exchange over one connection, run on the calling thread.
class Exchange {
public:
    Exchange(const Request& r, const Limits& limits, const Interrupt* interrupt, ExchangeTrace* trace,
             ReplyForm form)
        : m_request(r), m_limits(limits), m_trace(trace), m_form(form), m_started(Clock::now())
    {
        m_socket.watch(interrupt);
    }

    Outcome run()
    {
        Outcome outcome;
        if (auto failure = connect()) {
            outcome = {QString(), networkFailure(*failure)};
            // Nothing went out; the history still shows what was to be sent.
            if (m_trace)
                keepUnsent();
        } else if (auto failure = send())
            outcome = {QString(), networkFailure(*failure)};
        else
            outcome = receive();
        outcome.interrupted = m_interrupted;
        outcome.status = m_status;
        return outcome;
    }

private:
    // The overall limit as it stands: it grows with every byte that crosses.
    std::chrono::milliseconds overallLimit() const
    {
        return m_limits.overall +
               std::chrono::milliseconds(m_limits.overallPerMiB.count() * m_transferred / kMiB);
    }

    // Until when the next wait may last: `step` from now, or less when the overall limit falls
    // first (then a timeout is that limit's, see overran()).
    Clock::time_point waitUntil(std::chrono::milliseconds step)
    {
        const auto stepEnd = Clock::now() + step;
        const auto overallEnd = m_started + overallLimit();
        m_overallFirst = overallEnd < stepEnd;
        return std::min(stepEnd, overallEnd);
    }

    QString overran() const
    {
        const double seconds = std::round(double(overallLimit().count()) / 100.0) / 10.0;
        return QStringLiteral("Request timed out after %1 s").arg(seconds);
    }

    // The first `count` bytes of `buffers`, as they went out.
    template <class Buffers> static void keep(QByteArray& to, const Buffers& buffers, std::size_t count)
    {
        for (const auto piece : beast::buffers_range_ref(buffers)) {
            if (count == 0)
                break;
            const std::size_t n = std::min(count, piece.size());
            to.append(static_cast<const char*>(piece.data()), static_cast<qsizetype>(n));
            count -= n;
        }
    }

    void keepUnsent()
    {
        auto req = message();
        http::request_serializer<http::span_body<const char>> serializer(req);
        while (!serializer.is_done()) {
            error_code ec;
            std::size_t size = 0;
            serializer.next(ec, [&](error_code&, const auto& buffers) {
                size = beast::buffer_bytes(buffers);
                keep(m_trace->request, buffers, size);
            });
            if (ec)
                break;
            serializer.consume(size);
        }
        m_trace->unsent = true;
    }

    QString interrupted()
    {
        m_interrupted = true;
        return QStringLiteral("Interrupted");
    }

    // Tries the endpoints in turn within one connect limit, as a host name may resolve
    // to several addresses.
    error_code connectTo(const std::vector<tcp::endpoint>& endpoints)
    {
        const auto deadline = waitUntil(m_limits.connect);
        error_code ec = asio::error::host_not_found;
        for (const auto& endpoint : endpoints) {
            ec = m_socket.open(endpoint.protocol().family());
            if (!ec && m_local && m_local->protocol() == endpoint.protocol())
                ec = m_socket.bind(m_local->data(), m_local->size());
            if (!ec)
                ec = m_socket.connect(endpoint.data(), endpoint.size());
            if (!ec)
                return ec;
            if (ec != asio::error::would_block)
                continue;
            bool failed = false;
            ec = m_socket.waitUntilWritable(deadline, &failed);
            if (ec == asio::error::timed_out)
                return ec;
            if (!ec)
                ec = m_socket.connectResult(failed);
            if (!ec)
                return ec;
        }
        return ec;
    }

    std::optional<QString> connect()
    {
        if (m_request.ip.isEmpty())
            return QStringLiteral("No device address given");
        const std::string host = withoutBrackets(m_request.ip).toStdString();
        std::vector<tcp::endpoint> endpoints;
        error_code ec;
        const auto address = asio::ip::make_address(host, ec);
        if (!ec) {
            endpoints.emplace_back(address, m_request.port);
        } else {
            asio::io_context io(1);
            tcp::resolver resolver(io);
            const auto results =
                resolver.resolve(host, std::to_string(m_request.port), tcp::resolver::numeric_service, ec);
            if (ec || results.empty())
                return QStringLiteral("Host not found: ") + m_request.ip;
            for (const auto& entry : results)
                endpoints.push_back(entry.endpoint());
        }
        if (!m_request.localAddress.isEmpty()) {
            const auto local =
                asio::ip::make_address(withoutBrackets(m_request.localAddress).toStdString(), ec);
            if (ec)
                return QStringLiteral("Not a local address: ") + m_request.localAddress;
            m_local = tcp::endpoint(local, 0);
        }
        const error_code result = connectTo(endpoints);
        if (result == asio::error::timed_out)
            return m_overallFirst ? overran() : QStringLiteral("Connect timed out");
        if (result == asio::error::operation_aborted)
            return interrupted();
        if (result)
            return fromSystem(result);
        return std::nullopt;
    }

    // The request as it goes out, headers in the order the terminal has always seen them.
    http::request<http::span_body<const char>> message() const
    {
        http::request<http::span_body<const char>> req;
        if (!m_request.methodName.isEmpty())
            return verbatim();
        switch (m_request.method) {
        case Method::Get:
            req.method(http::verb::get);
            break;
        case Method::Post:
            req.method(http::verb::post);
            break;
        case Method::Put:
            req.method(http::verb::put);
            break;
        }
        req.target(toAsciiLine(m_request.target));
        req.version(11);
        const std::string host =
            toAsciiLine(hostHeaderName(m_request.ip)) + ':' + std::to_string(m_request.port);
        if (m_request.method == Method::Get) {
            req.insert(http::field::content_type, "application/x-www-form-urlencoded");
            req.insert(http::field::host, host);
            req.insert(http::field::accept, "text/html, */*");
        } else {
            req.insert(http::field::content_type, m_request.method == Method::Post
                                                      ? "application/x-www-form-urlencoded; charset=UTF-8"
                                                      : "application/x-www-form-urlencoded");
            req.insert(http::field::content_length, std::to_string(m_request.body.size()));
            req.insert(http::field::host, host);
            req.insert(http::field::accept, kPostAccept);
        }
        req.insert(http::field::accept_encoding, "identity");
        req.insert(http::field::user_agent, kUserAgent);
        if (!m_request.contentType.isEmpty())
            req.set(http::field::content_type, m_request.contentType.toStdString());
        if (m_request.method != Method::Get)
            req.body() = {m_request.body.constData(), static_cast<std::size_t>(m_request.body.size())};
        return req;
    }

    http::request<http::span_body<const char>> verbatim() const
    {
        http::request<http::span_body<const char>> req;
        req.method_string(
            beast::string_view(m_request.methodName.constData(), std::size_t(m_request.methodName.size())));
        req.target(toAsciiLine(m_request.target));
        req.version(11);
        for (const auto& [name, value] : m_request.headers)
            req.insert(beast::string_view(name.constData(), std::size_t(name.size())),
                       beast::string_view(value.constData(), std::size_t(value.size())));
        req.body() = {m_request.body.constData(), static_cast<std::size_t>(m_request.body.size())};
        return req;
    }

    std::optional<QString> send()
    {
        auto req = message();
        // The time limit is one without progress: a large photo upload over a slow link
        // must not fail only because it takes a while.
        http::request_serializer<http::span_body<const char>> serializer(req);
        while (!serializer.is_done()) {
            error_code ec;
            std::size_t written = 0;
            serializer.next(ec, [&](error_code& writeError, const auto& buffers) {
                written = m_socket.send(buffers, writeError);
                m_transferred += qint64(written);
                if (m_trace)
                    keep(m_trace->request, buffers, written);
            });
            if (ec == asio::error::would_block) {
                ec = m_socket.waitUntilWritable(waitUntil(m_limits.idleRead));
                if (ec == asio::error::timed_out)
                    return m_overallFirst ? overran() : QStringLiteral("Write timed out");
                if (ec == asio::error::operation_aborted)
                    return interrupted();
            } else if (!ec) {
                serializer.consume(written);
            }
            if (ec)
                return QStringLiteral("Sending the request failed: ") + fromSystem(ec);
        }
        return std::nullopt;
    }

    // Feeds the parser from the buffer, reading from the socket whenever it needs more,
    // with the idle limit restarted before every read and the overall one not.
    error_code readUntil(Parser& parser, bool wholeMessage)
    {
        const auto reached = [&] { return wholeMessage ? parser.is_done() : parser.is_header_done(); };
        for (;;) {
            while (m_buffer.size() > 0 && !reached()) {
                error_code ec;
                const std::size_t used = parser.put(m_buffer.data(), ec);
                m_buffer.consume(used);
                if (ec == http::error::need_more)
                    break;
                if (ec)
                    return ec;
                if (used == 0)
                    break;
            }
            if (reached())
                return {};
            if (const error_code ec = m_socket.waitUntilReadable(waitUntil(m_limits.idleRead)))
                return ec;
            error_code ec;
            const auto space = m_buffer.prepare(64 * 1024);
            const std::size_t n = m_socket.receive(space, ec);
            m_transferred += qint64(n);
            if (m_trace && n > 0)
                m_trace->reply.append(static_cast<const char*>(space.data()), static_cast<qsizetype>(n));
            m_buffer.commit(n);
            if (ec == asio::error::would_block)
                continue;
            if (ec == asio::error::eof) {
                if (!parser.got_some())
                    return http::error::end_of_stream;
                // Ends a close-delimited body; anything else still open is cut short.
                error_code eofResult;
                parser.put_eof(eofResult);
                return eofResult;
            }
            if (ec)
                return ec;
        }
    }

    QString describeReadFailure(const error_code& ec, bool headerDone)
    {
        if (ec == asio::error::timed_out)
            return m_overallFirst ? overran() : QStringLiteral("Read timed out");
        if (ec == asio::error::operation_aborted)
            return interrupted();
        if (ec == http::error::end_of_stream || (!headerDone && ec == http::error::partial_message))
            return QStringLiteral("Connection closed before the reply headers arrived");
        if (ec == http::error::header_limit)
            return QStringLiteral("Reply headers larger than %1 KiB").arg(kHeaderLimit / 1024);
        if (ec == http::error::body_limit)
            return QStringLiteral("Reply body larger than %1 MiB").arg(kBodyLimit / kMiB);
        if (ec.category() == http::make_error_code(http::error::need_more).category())
            return QStringLiteral("Malformed reply: ") + QString::fromStdString(ec.message());
        return fromSystem(ec);
    }

    Outcome receive()
    {
        std::optional<Parser> parser;
        for (;;) {
            parser.emplace();
            parser->get().body().form = m_form;
            parser->header_limit(kHeaderLimit);
            parser->body_limit(std::uint64_t(kBodyLimit));
            parser->eager(true);
            if (const auto ec = readUntil(*parser, false))
                return {QString(), networkFailure(describeReadFailure(ec, false))};
            // Interim replies (100 Continue) carry no body; the final reply follows.
            if (parser->get().result_int() / 100 != 1)
                break;
        }

        const auto& res = parser->get();
        const unsigned status = res.result_int();
        m_status = static_cast<int>(status);
        if (m_trace)
            m_trace->status = m_status;
        if (status / 100 != 2) {
            // Drained so that the terminal sees an orderly end; what it says is not used.
            (void)readUntil(*parser, true);
            const QString statusLine =
                QStringLiteral("HTTP/%1.%2 %3 ").arg(res.version() / 10).arg(res.version() % 10).arg(status) +
                QString::fromUtf8(res.reason().data(), static_cast<qsizetype>(res.reason().size()));
            return {QString(), QStringLiteral(u"接口未实现\n") + statusLine};
        }

        const error_code ec = readUntil(*parser, true);
        ReplyBody::value_type& body = parser->get().body();
        body.finish();
        Outcome outcome;
        outcome.bodySize = body.size;
        if (ec == http::error::body_limit)
            keepExcerpt(body);
        outcome.text = std::move(body.text);
        outcome.body = std::move(body.bytes);
        // A terminal that closes before the announced length (or mid-chunk) has said all
        // it will: what arrived is the reply.
        if (ec && ec != http::error::partial_message)
            outcome.failure = networkFailure(describeReadFailure(ec, true));
        return outcome;
    }

    // A refused body is no reply: its start says what came.
    static void keepExcerpt(ReplyBody::value_type& body)
    {
        if (body.bytes.size() > kRefusedExcerpt) {
            body.bytes.truncate(qsizetype(completeUpTo(body.bytes.constData(), kRefusedExcerpt)));
            body.bytes.squeeze();
        }
        if (body.text.size() > kRefusedExcerpt) {
            body.text.truncate(body.text.at(kRefusedExcerpt - 1).isHighSurrogate() ? kRefusedExcerpt - 1
                                                                                   : kRefusedExcerpt);
            body.text.squeeze();
        }
    }

    const Request& m_request;
    const Limits m_limits;
    detail::Socket m_socket;
    beast::flat_buffer m_buffer;
    bool m_interrupted = false;
    std::optional<tcp::endpoint> m_local; // Request::localAddress, port 0
    ExchangeTrace* const m_trace;
    const ReplyForm m_form;
    const Clock::time_point m_started;
    qint64 m_transferred = 0;    // bytes sent and received so far
    bool m_overallFirst = false; // the last wait ended at the overall limit, not its own
    int m_status = 0;
};

QString performAndReport(const Request& r, const FailureSink& report)
{
    Outcome outcome = perform(r);
    if (outcome.failure && report)
        report(*outcome.failure);
    return std::move(outcome.text);
}

} // namespace

QString joinParams(const QStringList& lines)
{
    QString all;
    for (const QString& line : lines) {
        all += line;
        all += QStringLiteral("\r\n");
    }
    qsizetype begin = 0;
    qsizetype end = all.size();
    while (begin < end && all.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && all.at(end - 1).unicode() <= 0x20)
        --end;
    QString joined = all.mid(begin, end - begin);
    if (lines.size() >= 2)
        joined.replace(QStringLiteral("\r\n"), QStringLiteral("&"));
    return joined;
}

QString joinParams(const QStringList* lines)
{
    return lines ? joinParams(*lines) : QString();
}

Request makeGet(const QString& path, const QString& ip)
{
    return Request{Method::Get, ip, path, QByteArray()};
}

Request makePost(const QStringList& lines, const QString& command, const QString& ip)
{
    return Request{Method::Post, ip, u'/' + command, joinParams(lines).toUtf8()};
}

Request makePut(const QStringList& lines, const QString& command, const QString& ip)
{
    return Request{Method::Put, ip, u'/' + command, joinParams(lines).toLatin1()};
}

namespace {

Outcome performTraced(const Request& r, const Limits& limits, const Interrupt* interrupt,
                      ExchangeTrace* trace, ReplyForm form)
{
    // Allocation failures and the like end the request like a network failure.
    try {
        return Exchange(r, limits, interrupt, trace, form).run();
    } catch (const std::exception& e) {
        return {QString(), networkFailure(QStringLiteral("Internal error: ") + QString::fromUtf8(e.what()))};
    } catch (...) {
        return {QString(), networkFailure(QStringLiteral("Internal error"))};
    }
}

} // namespace

Outcome perform(const Request& r, const Limits& limits, const Interrupt* interrupt,
                const TraceObserver* observer, ReplyForm form)
{
    if (!observer || !*observer)
        return performTraced(r, limits, interrupt, nullptr, form);
    ExchangeTrace trace;
    trace.startedAt = QDateTime::currentMSecsSinceEpoch();
    trace.peer = r.ip;
    trace.port = r.port;
    const auto started = std::chrono::steady_clock::now();
    Outcome outcome = performTraced(r, limits, interrupt, &trace, form);
    trace.durationUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
            .count();
    if (outcome.failure)
        trace.failure = *outcome.failure;
    try {
        (*observer)(std::move(trace));
    } catch (...) {
        // The history is no reason to fail a request.
    }
    return outcome;
}

QString hostHeaderName(const QString& ip)
{
    const QString bare = withoutBrackets(ip);
    error_code ec;
    asio::ip::make_address_v6(bare.toStdString(), ec);
    // Without brackets the port would read as one more group of the address.
    return ec ? ip : u'[' + bare + u']';
}

QString deviceGet(const QString& path, const QString& ip, const FailureSink& report)
{
    return performAndReport(makeGet(path, ip), report);
}

QString devicePost(const QStringList& lines, const QString& command, const QString& ip,
                   const FailureSink& report)
{
    return performAndReport(makePost(lines, command, ip), report);
}

QString devicePut(const QStringList& lines, const QString& command, const QString& ip,
                  const FailureSink& report)
{
    return performAndReport(makePut(lines, command, ip), report);
}

} // namespace httpTool
