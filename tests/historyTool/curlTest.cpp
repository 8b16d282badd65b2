// A row's cURL line run by /bin/sh and curl against a loopback server that records what it
// receives: the same request line, headers and body bytes as the exchange's clear request, the
// password coming from $DEVICE_PASS and never standing in the line.
#include "historyTool/curl.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryFile>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "historyTool/recorder.h"
#include "historyTool/render.h"

namespace {

using namespace historyTool;
using boost::asio::ip::tcp;

// Takes one connection, reads one request (head, then Content-Length bytes), answers 200.
class RecordingServer {
public:
    RecordingServer() : m_acceptor(m_io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0))
    {
        m_thread = std::thread([this] {
            boost::system::error_code ec;
            tcp::socket socket(m_io);
            m_acceptor.accept(socket, ec);
            if (ec)
                return;
            boost::asio::streambuf buffer;
            const std::size_t headEnd = boost::asio::read_until(socket, buffer, "\r\n\r\n", ec);
            if (ec)
                return;
            std::string all(boost::asio::buffers_begin(buffer.data()),
                            boost::asio::buffers_end(buffer.data()));
            const std::string head = all.substr(0, headEnd);
            std::size_t length = 0;
            for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
                const std::size_t at = head.find(name);
                if (at != std::string::npos)
                    length = std::stoul(head.substr(at + std::strlen(name)));
            }
            if (all.size() < headEnd + length) {
                std::string rest(headEnd + length - all.size(), '\0');
                boost::asio::read(socket, boost::asio::buffer(rest), ec);
                all += rest;
            }
            m_received = all;
            boost::asio::write(socket,
                               boost::asio::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                                                                    "Connection: close\r\n\r\n{}")),
                               ec);
        });
    }
    ~RecordingServer()
    {
        if (!m_thread.joinable())
            return;
        // Nothing came: a connection of our own ends the wait in accept().
        boost::system::error_code ec;
        tcp::socket wake(m_io);
        wake.connect(m_acceptor.local_endpoint(), ec);
        m_thread.join();
    }
    quint16 port() const { return m_acceptor.local_endpoint().port(); }
    std::string received()
    {
        m_thread.join();
        return m_received;
    }

private:
    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::string m_received;
};

struct ShellRun {
    int exitCode = -1;
    QByteArray output, errors;
};

ShellRun runShell(const QString& line, const QString& pass)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("DEVICE_PASS"), pass);
    // Loopback only, whatever proxy the machine names.
    environment.insert(QStringLiteral("NO_PROXY"), QStringLiteral("*"));
    environment.insert(QStringLiteral("no_proxy"), QStringLiteral("*"));
    // From a file: a line past 128 KiB is more than one argument of sh -c may hold.
    QTemporaryFile script;
    if (!script.open() || script.write(line.toUtf8()) != line.toUtf8().size() || !script.flush())
        return {};
    QProcess shell;
    shell.setProcessEnvironment(environment);
    shell.start(QStringLiteral("/bin/sh"), {script.fileName()});
    shell.waitForFinished(60'000);
    return {shell.exitCode(), shell.readAllStandardOutput(), shell.readAllStandardError()};
}

QByteArray request(const QByteArray& head, const QByteArray& body)
{
    QByteArray out = head;
    out.replace("{length}", QByteArray::number(body.size()));
    return out + body;
}

QByteArray jpegBytes()
{
    QByteArray bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01", 13);
    for (int i = 0; i < 3000; ++i)
        bytes += char((i * 7919) % 256);
    return bytes + QByteArray("\xFF\xD9", 2);
}

TEST(Curl, TheLineSendsTheRecordedBytes)
{
    const QString pass = QStringLiteral("Secr3t-pw7");
    const QByteArray p = pass.toUtf8();
    const QByteArray photo = jpegBytes();
    const struct {
        const char* name;
        QByteArray request;
    } cases[] = {
        {"text, password in the query",
         request("POST /device/setSomething?pass=" + p +
                     "&x=1 HTTP/1.1\r\nHost: 10.1.2.3:8090\r\n"
                     "Content-Type: text/plain\r\nContent-Length: {length}\r\n\r\n",
                 "line one\nit's line two\n\n")},
        {"form",
         request("POST /person/create HTTP/1.1\r\nHost: 10.1.2.3:8090\r\nContent-Type: "
                 "application/x-www-form-urlencoded\r\nContent-Length: {length}\r\nConnection: close\r\n\r\n",
                 "pass=" + p + "&person=%7B%22id%22%3A%221001%22%2C%22name%22%3A%22%E5%BC%A0%22%7D")},
        {"json",
         request("POST /setConfig HTTP/1.1\r\nHost: 10.1.2.3:8090\r\nContent-Type: application/json\r\n"
                 "Content-Length: {length}\r\nX-Empty:\r\n\r\n",
                 R"({"pass":")" + p + R"(","config":{"name":"门口 'A'","n":[1,2]}})")},
        {"form with a photo in Base64",
         request("POST /face/create HTTP/1.1\r\nHost: 10.1.2.3:8090\r\nContent-Type: "
                 "application/x-www-form-urlencoded\r\nContent-Length: {length}\r\n\r\n",
                 "pass=" + p + "&personId=1001&imgBase64=" + photo.toBase64().toPercentEncoding())},
        {"raw photo bytes",
         request("POST /upload HTTP/1.1\r\nHost: 10.1.2.3:8888\r\nContent-Type: image/jpeg\r\n"
                 "Content-Length: {length}\r\n\r\n",
                 photo)},
        {"no body",
         request("GET /device/information?pass=" + p + " HTTP/1.1\r\nHost: 10.1.2.3:8090\r\n\r\n", {})},
        {"large text body",
         request("POST /big HTTP/1.1\r\nHost: 10.1.2.3:8090\r\nContent-Type: text/plain\r\n"
                 "Content-Length: {length}\r\n\r\n",
                 QByteArray(300 * 1024, 'z') + "\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        httpTool::ExchangeTrace trace;
        trace.request = c.request;
        trace.reply = "HTTP/1.1 200 OK\r\n\r\n";
        trace.peer = QStringLiteral("10.1.2.3");
        const ExchangePtr x = Recorder::toExchange(std::move(trace));
        RecordingServer server;
        const QString line = curlCommand(*x, QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
        EXPECT_FALSE(line.contains(pass));
        EXPECT_EQ(line.contains(QStringLiteral("\"$DEVICE_PASS\"")), c.request.contains(p));
        EXPECT_EQ(line.contains(QStringLiteral("base64 -d")), c.request.contains(photo));
        const ShellRun run = runShell(line, pass);
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString() << line.left(2000).toStdString();
        if (run.exitCode != 0)
            continue;
        EXPECT_EQ(server.received(), c.request.toStdString()) << line.left(2000).toStdString();
        EXPECT_TRUE(run.output.startsWith("HTTP/1.1 200 OK"));
    }
}

// What the line says of itself: where the password comes from, how a body that is not text goes.
TEST(Curl, TheLineSaysWhereThePasswordAndABinaryBodyComeFrom)
{
    httpTool::ExchangeTrace trace;
    trace.request = QByteArray("POST /upload?pass=abc HTTP/1.1\r\nHost: 127.0.0.1:8090\r\n"
                               "Content-Length: 3\r\n\r\n\x00\x01\x02",
                               78);
    const ExchangePtr x = Recorder::toExchange(std::move(trace));
    EXPECT_EQ(curlCommand(*x),
              QStringLiteral("# The password is read from $DEVICE_PASS (as it goes in the request): "
                             "DEVICE_PASS=... before running this line.\n"
                             "# The body is not text: its bytes, in Base64 below, are decoded by base64 -d "
                             "and sent from standard input.\n"
                             "base64 -d <<'BODY' | curl --include --path-as-is --globoff --request 'POST' "
                             "'http://127.0.0.1:8090/upload?pass='\"$DEVICE_PASS\" \\\n"
                             "  --header 'Host: 127.0.0.1:8090' \\\n"
                             "  --header 'Content-Length: 3' \\\n"
                             "  --header 'User-Agent:' \\\n"
                             "  --header 'Accept:' \\\n"
                             "  --header 'Expect:' \\\n"
                             "  --header 'Content-Type:' \\\n"
                             "  --data-binary @-\n"
                             "AAEC\n"
                             "BODY\n"));
}

} // namespace
