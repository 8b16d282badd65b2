// A row's cURL line run by /bin/sh and curl against a loopback server that records what it
// receives, and against the simulator: the same request line, headers and body bytes as the
// exchange's clear request (the length curl's own), a command's password coming from $DEVICE_PASS
// (of any length) and the one it sets from $DEVICE_NEW_PASS, never standing in the line; a push's
// passwords and a person's stay masked; a body starting with "@" sent as it is.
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
#include <memory>
#include <string>
#include <thread>

#include "commandTool/catalogue.h"
#include "dataTool/secrets.h"
#include "historyTool/recorder.h"
#include "historyTool/render.h"
#include "httpTool/client.h"
#include "simulator/simulator.h"
#include "tests/support/freePort.h"

namespace {

using namespace historyTool;
using boost::asio::ip::tcp;

// Takes one connection, reads one request (head, then Content-Length bytes), answers 200.
class RecordingServer {
public:
    // Port 0 lets the system pick a free port. The acceptor is already listening when this
    // constructor returns, so a client that connects before the thread reaches accept() waits in
    // the backlog instead of being refused.
    RecordingServer() : m_acceptor(m_io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0))
    {
        // The thread starts in the constructor's body, when every member it uses has been built.
        // Every early return leaves m_received empty.
        m_thread = std::thread([this] {
            boost::system::error_code ec;
            tcp::socket socket(m_io);
            m_acceptor.accept(socket, ec);
            if (ec)
                return;
            boost::asio::streambuf buffer;
            // read_until may read past the blank line, so the buffer can already hold part or all
            // of the body. headEnd counts only the bytes up to and including the blank line.
            const std::size_t headEnd = boost::asio::read_until(socket, buffer, "\r\n\r\n", ec);
            if (ec)
                return;
            std::string all(boost::asio::buffers_begin(buffer.data()),
                            boost::asio::buffers_end(buffer.data()));
            const std::string head = all.substr(0, headEnd);
            std::size_t length = 0;
            // The leading line break ties the match to the start of a header line, and stoul stops
            // at the "\r" that ends it. With neither spelling present the length stays 0 and only
            // the head is read, as for a GET.
            for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
                const std::size_t at = head.find(name);
                if (at != std::string::npos)
                    length = std::stoul(head.substr(at + std::strlen(name)));
            }
            // Only what is still missing is read. With a head of 100 bytes, a length of 500 and
            // 300 bytes already here, that is 100 + 500 - 300 = 300.
            if (all.size() < headEnd + length) {
                std::string rest(headEnd + length - all.size(), '\0');
                boost::asio::read(socket, boost::asio::buffer(rest), ec);
                all += rest;
            }
            // Written by the thread and read by received() only after it has joined the thread, so
            // no lock is needed.
            m_received = all;
            boost::asio::write(socket,
                               boost::asio::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                                                                    "Connection: close\r\n\r\n{}")),
                               ec);
        });
    }
    ~RecordingServer()
    {
        // received() joins the thread itself, and then nothing is left to do here. A std::thread
        // destroyed while still joinable ends the program.
        if (!m_thread.joinable())
            return;
        // Nothing came: a connection of our own ends the wait in accept().
        boost::system::error_code ec;
        tcp::socket wake(m_io);
        wake.connect(m_acceptor.local_endpoint(), ec);
        m_thread.join();
    }
    quint16 port() const { return m_acceptor.local_endpoint().port(); }
    // Blocks until the thread has stored the request and answered it. To be called once per
    // server: a second join() on the same thread would throw.
    std::string received()
    {
        m_thread.join();
        return m_received;
    }

private:
    // Declared before the acceptor, which is built on it and has to be destroyed first.
    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::string m_received;
};

// The exit code stays -1 when the script could not be written, so a caller that expects 0 fails
// rather than taking an unrun line for a good one.
struct ShellRun {
    int exitCode = -1;
    QByteArray output, errors;
};

// Runs the line as a script of /bin/sh with the two passwords in its environment, and returns the
// exit code and both output streams.
ShellRun runShell(const QString& line, const QString& pass, const QString& newPass = QString())
{
    // Starts empty, so the shell sees only the variables inserted below and nothing of the test's
    // own environment. PATH has to be given for curl and base64 to be found.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("DEVICE_PASS"), pass);
    environment.insert(QStringLiteral("DEVICE_NEW_PASS"), newPass);
    // Loopback only, whatever proxy the machine names.
    environment.insert(QStringLiteral("NO_PROXY"), QStringLiteral("*"));
    environment.insert(QStringLiteral("no_proxy"), QStringLiteral("*"));
    // From a file: a line past 128 KiB is more than one argument of sh -c may hold.
    QTemporaryFile script;
    // The size compared is that of the UTF-8 bytes, since write() counts bytes and a line with
    // Chinese text has more of them than characters. The flush matters because the shell opens the
    // file by name and would miss what is still buffered.
    if (!script.open() || script.write(line.toUtf8()) != line.toUtf8().size() || !script.flush())
        return {};
    QProcess shell;
    shell.setProcessEnvironment(environment);
    shell.start(QStringLiteral("/bin/sh"), {script.fileName()});
    // The wait has to end before the function returns: the temporary file is removed when `script`
    // goes out of scope.
    shell.waitForFinished(60'000);
    return {shell.exitCode(), shell.readAllStandardOutput(), shell.readAllStandardError()};
}

// Joins a head and a body, with the body's size in bytes in place of "{length}": the body
// "@/etc/passwd" gives "Content-Length: 12". The replacement is done before the body is appended,
// so it cannot touch the body, and a head without the placeholder passes unchanged.
QByteArray request(const QByteArray& head, const QByteArray& body)
{
    QByteArray out = head;
    out.replace("{length}", QByteArray::number(body.size()));
    return out + body;
}

QByteArray jpegBytes()
{
    // The size is given because the literal holds a NUL byte, at which a constructor without a
    // size would stop.
    QByteArray bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01", 13);
    // 7919 is odd, so 256 steps in a row go through every byte value once (0, 239, 222 and so on).
    // 3000 steps therefore include NUL, line breaks and quotes, which a shell line cannot carry as
    // they are.
    for (int i = 0; i < 3000; ++i)
        bytes += char((i * 7919) % 256);
    return bytes + QByteArray("\xFF\xD9", 2);
}

// The request without its Content-Length line; `counted`: the length checked against the body.
std::string withoutLength(const std::string& request, bool counted)
{
    // The request must hold a blank line. The head keeps the line break of its last header, so the
    // search below finds an end even when Content-Length is the last header.
    const std::size_t headEnd = request.find("\r\n\r\n");
    std::string head = request.substr(0, headEnd + 2);
    const std::string body = request.substr(headEnd + 4);
    for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
        const std::size_t at = head.find(name);
        if (at == std::string::npos)
            continue;
        // The search starts two characters on, past the line break that opens the match itself.
        const std::size_t end = head.find("\r\n", at + 2);
        // Asked for only on what the server received, where curl worked out the length. The
        // expected request still has the length of the recorded body, which is wrong once a
        // password of 25 bytes has replaced one of 10.
        if (counted) {
            EXPECT_EQ(std::stoul(head.substr(at + std::strlen(name))), body.size())
                << request.substr(0, 2000);
        }
        // Erases from the line break before the header up to the one after it, so its neighbours
        // stay one line break apart: "A\r\nContent-Length: 5\r\nB\r\n" becomes "A\r\nB\r\n".
        head.erase(at, end - at);
    }
    return head + "\r\n" + body;
}

// A row whose password (recorded as `recorded`) the line fills with another of another length:
// what the server receives is the recorded request with the new one in its place.
TEST(Curl, TheLineSendsTheRecordedBytes)
{
    const QByteArray recorded = "Secr3t-pw7";
    // "$$" and the single quote mean something to a shell. They arrive unchanged only if the value
    // comes from the variable inside double quotes and is never parsed as part of the line.
    const QString pass = QStringLiteral("an0ther-longer-Pa$$word'x");
    const QByteArray p = pass.toUtf8();
    const QString newPass = QStringLiteral("N3w-pw");
    const QByteArray photo = jpegBytes();
    const QByteArray mask = dataTool::kMask.toUtf8();
    // The cases hold what a shell or curl could alter: line breaks at the end of a body, single
    // quotes, a header with an empty value (which curl drops when written plainly as "X-Empty:"),
    // bytes that are not text, and a body too large for one argument.
    const struct {
        const char* name;
        QByteArray request;
        bool push = false;
        QByteArray sent = {}; // what the line sends, `request` with the passwords put in; empty: `request`
    } cases[] = {
        {"text, password in the query",
         request("POST /device/setSomething?pass=" + recorded +
                     "&x=1 HTTP/1.1\r\nHost: 10.1.2.3:8090\r\n"
                     "Content-Type: text/plain\r\nContent-Length: {length}\r\n\r\n",
                 "line one\nit's line two\n\n")},
        {"form",
         request("POST /person/create HTTP/1.1\r\nHost: 10.1.2.3:8090\r\nContent-Type: "
                 "application/x-www-form-urlencoded\r\nContent-Length: {length}\r\nConnection: close\r\n\r\n",
                 "pass=" + recorded + "&person=%7B%22id%22%3A%221001%22%2C%22name%22%3A%22%E5%BC%A0%22%7D")},
        {"json, a person's password staying masked",
         request("POST /setConfig HTTP/1.1\r\nHost: 10.1.2.3:8090\r\nContent-Type: application/json\r\n"
                 "Content-Length: {length}\r\nX-Empty:\r\n\r\n",
                 R"({"pass":")" + recorded +
                     R"(","person":{"password":"4321"},"config":{"name":"门口 'A'"}})"),
         false,
         request("POST /setConfig HTTP/1.1\r\nHost: 10.1.2.3:8090\r\nContent-Type: application/json\r\n"
                 "Content-Length: {length}\r\nX-Empty:\r\n\r\n",
                 R"({"pass":")" + p + R"(","person":{"password":")" + mask +
                     R"("},"config":{"name":"门口 'A'"}})")},
        {"new password",
         request("POST /setPassWord HTTP/1.1\r\nHost: 10.1.2.3:8090\r\nContent-Length: {length}\r\n\r\n",
                 "oldPass=" + recorded + "&newPass=old-new"),
         false,
         request("POST /setPassWord HTTP/1.1\r\nHost: 10.1.2.3:8090\r\nContent-Length: {length}\r\n\r\n",
                 "oldPass=" + p + "&newPass=" + newPass.toUtf8())},
        {"a body starting with @",
         request("POST /note HTTP/1.1\r\nHost: 10.1.2.3:8090\r\nContent-Length: {length}\r\n\r\n",
                 "@/etc/passwd")},
        {"a body starting with @ and a password",
         request("POST /note HTTP/1.1\r\nHost: 10.1.2.3:8090\r\nContent-Length: {length}\r\n\r\n",
                 "@/etc/passwd&pass=" + recorded)},
        {"a push: its passwords stay masked",
         request(
             "POST /IdentifyCallBack HTTP/1.1\r\nHost: 10.1.2.3:8888\r\nContent-Type: application/json\r\n"
             "Content-Length: {length}\r\n\r\n",
             R"({"deviceKey":"SN1","password":")" + recorded + R"(","pass":")" + recorded + R"("})"),
         true,
         request(
             "POST /IdentifyCallBack HTTP/1.1\r\nHost: 10.1.2.3:8888\r\nContent-Type: application/json\r\n"
             "Content-Length: {length}\r\n\r\n",
             R"({"deviceKey":"SN1","password":")" + mask + R"(","pass":")" + mask + R"("})")},
        {"a push's query",
         request("GET /heartbeat?pass=" + recorded + " HTTP/1.1\r\nHost: 10.1.2.3:9999\r\n\r\n", {}), true,
         request("GET /heartbeat?pass=" + mask + " HTTP/1.1\r\nHost: 10.1.2.3:9999\r\n\r\n", {})},
        {"form with a photo in Base64",
         request("POST /face/create HTTP/1.1\r\nHost: 10.1.2.3:8090\r\nContent-Type: "
                 "application/x-www-form-urlencoded\r\nContent-Length: {length}\r\n\r\n",
                 "pass=" + recorded + "&personId=1001&imgBase64=" + photo.toBase64().toPercentEncoding())},
        {"raw photo bytes",
         request("POST /upload HTTP/1.1\r\nHost: 10.1.2.3:8888\r\nContent-Type: image/jpeg\r\n"
                 "Content-Length: {length}\r\n\r\n",
                 photo)},
        {"no body",
         request("GET /device/information?pass=" + recorded + " HTTP/1.1\r\nHost: 10.1.2.3:8090\r\n\r\n",
                 {})},
        {"an empty body",
         request("POST /device/reboot HTTP/1.1\r\nHost: 10.1.2.3:8090\r\nContent-Length: {length}\r\n\r\n",
                 {})},
        {"large text body",
         request("POST /big HTTP/1.1\r\nHost: 10.1.2.3:8090\r\nContent-Type: text/plain\r\n"
                 "Content-Length: {length}\r\n\r\n",
                 QByteArray(300 * 1024, 'z') + "\n")},
    };
    // Each case gets a server of its own, since a server takes a single connection.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        httpTool::ExchangeTrace trace;
        trace.request = c.request;
        // Marks the row as a push, one received rather than sent; its passwords have to stay
        // masked in the line.
        trace.incoming = c.push;
        trace.reply = "HTTP/1.1 200 OK\r\n\r\n";
        trace.peer = QStringLiteral("10.1.2.3");
        const ExchangePtr x = Recorder::toExchange(std::move(trace));
        RecordingServer server;
        // The base address given here decides only where curl connects. The Host header stays the
        // recorded one, which the comparison of the heads below checks.
        const QString line = curlCommand(*x, QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
        EXPECT_FALSE(line.contains(QString::fromUtf8(recorded)));
        // The length must be left to curl: the password filled in at run time may be longer or
        // shorter than the recorded one.
        EXPECT_FALSE(line.contains(QStringLiteral("Content-Length"))) << line.left(2000).toStdString();
        // curl takes a --data-binary value that starts with "@" as the name of a file to send, so
        // a body must not stand there as a quoted literal.
        EXPECT_FALSE(line.contains(QStringLiteral("--data-binary '"))) << line.left(2000).toStdString();
        // The two checks share one condition: wherever the variable is named at all, it is also
        // read, and within double quotes so that the shell neither splits nor expands its value. A
        // push names it nowhere, not even in the remarks above the command.
        EXPECT_EQ(line.contains(QStringLiteral("\"$DEVICE_PASS\"")), !c.push && c.request.contains(recorded));
        EXPECT_EQ(line.contains(QStringLiteral("DEVICE_PASS")), !c.push && c.request.contains(recorded));
        // Only the raw photo needs decoding. The photo in the form is already Base64 text and goes
        // as it stands, so its case does not contain these bytes.
        EXPECT_EQ(line.contains(QStringLiteral("base64 -d")), c.request.contains(photo));
        // The remark must come first in the line exactly when a mask is really sent: for the
        // person's password in the JSON body and for the two pushes.
        EXPECT_EQ(line.startsWith(QStringLiteral("# ••• is a masked value the line leaves masked:")),
                  !c.sent.isEmpty() && c.sent.contains(mask))
            << line.left(2000).toStdString();
        const ShellRun run = runShell(line, pass, newPass);
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString() << line.left(2000).toStdString();
        // Without a finished curl run there may have been no request, and received() would go on
        // waiting for one.
        if (run.exitCode != 0)
            continue;
        QByteArray sent = c.sent.isEmpty() ? c.request : c.sent;
        // A case without its own expected bytes expects the recorded request with the password
        // replaced wherever it stands, in the query or in the body.
        if (c.sent.isEmpty())
            sent.replace(recorded, p);
        EXPECT_EQ(withoutLength(server.received(), true), withoutLength(sent.toStdString(), false))
            << line.left(2000).toStdString();
        // The line asks curl to include the reply's head, so the output starts with the status
        // line.
        EXPECT_TRUE(run.output.startsWith("HTTP/1.1 200 OK"));
    }
}

// Rows of real exchanges with the simulator, sent with a password of another length than its
// own: their lines, given the right one, are answered as the right password is; given a wrong
// one, refused; a new password set through $DEVICE_NEW_PASS is the simulator's next.
TEST(Curl, TheLinesAgainstTheSimulator)
{
    const QString right = QStringLiteral("Sim-Pa55word-long");
    const quint16 port = testSupport::freePorts(1)[0];
    simulator::Options options;
    options.address = QStringLiteral("127.0.0.1");
    options.port = port;
    options.password = right;
    simulator::Simulator sim(options, [](const QString&) {});
    ASSERT_TRUE(sim.start()) << sim.startError().toStdString();
    // Builds the command's request as the tool does, sends it to the simulator and returns the
    // exchange as a history row. Sent with a wrong password, it is refused and changes nothing, so
    // what the simulator holds later comes from the lines run below.
    const auto rowOf = [&](const char* name, commandTool::Values values) {
        const commandTool::Command* command = commandTool::findCommand(QString::fromLatin1(name));
        values.insert(QStringLiteral("oldPass"), QStringLiteral("wr0ng"));
        httpTool::Request request =
            commandTool::buildRequest(*command, commandTool::withDefaults(*command, values), options.address);
        // buildRequest() is given the address only, so the port the simulator listens on is set
        // afterwards.
        request.port = port;
        ExchangePtr row;
        // The observer hands over the trace, which becomes the row here. `row` is captured by
        // reference, so it has to outlive the call to perform().
        const httpTool::TraceObserver keep = [&row](httpTool::ExchangeTrace&& trace) {
            row = Recorder::toExchange(std::move(trace));
        };
        const httpTool::Outcome outcome = httpTool::perform(request, {}, nullptr, &keep);
        EXPECT_TRUE(outcome.text.contains(QStringLiteral("\"success\":false"))) << outcome.text.toStdString();
        return row;
    };
    const ExchangePtr info = rowOf("device.info", {});
    const ExchangePtr create = rowOf("person.create", {{QStringLiteral("id"), QStringLiteral("71")}});
    const ExchangePtr setPass =
        rowOf("device.setPassword", {{QStringLiteral("newPass"), QStringLiteral("n")}});
    // The rows are dereferenced from here on, so a missing one ends the test.
    ASSERT_TRUE(info && create && setPass);

    // One wrong password is a single character, the other is the right one without its last
    // letter, so a comparison that stops at the shorter length would show.
    const struct {
        const char* name;
        ExchangePtr row;
        QString pass;
        bool success;
    } cases[] = {
        {"information, the right password", info, right, true},
        {"information, a wrong one", info, QStringLiteral("1"), false},
        {"a person, the right password", create, right, true},
        {"a person, a wrong one", create, QStringLiteral("Sim-Pa55word-lon"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded Host: the simulator's own address and port.
        const QString line = curlCommand(*c.row);
        const ShellRun run = runShell(line, c.pass);
        // A refusal is also expected to end with exit code 0 and status 200. Only "success" in the
        // body tells the two apart.
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString() << line.toStdString();
        EXPECT_TRUE(run.output.startsWith("HTTP/1.1 200")) << run.output.toStdString();
        EXPECT_EQ(run.output.contains("\"success\":true"), c.success) << run.output.toStdString();
    }
    // The recorded request for person 71 was refused, so the person can only have come from the
    // line run with the right password.
    EXPECT_TRUE(
        sim.device().with([](simulator::Data& d) { return d.persons.contains(QStringLiteral("71")); }));

    // This comes last because it changes the simulator's password, and the cases above rely on the
    // old one.
    const QString line = curlCommand(*setPass);
    EXPECT_TRUE(line.contains(QStringLiteral("$DEVICE_NEW_PASS"))) << line.toStdString();
    // The row was recorded with the new password "n". The simulator must end up with the
    // variable's value instead.
    const ShellRun run = runShell(line, right, QStringLiteral("an0ther-new-one"));
    EXPECT_TRUE(run.output.contains("\"success\":true")) << run.output.toStdString() << line.toStdString();
    EXPECT_EQ(sim.device().with([](simulator::Data& d) { return d.password; }),
              QStringLiteral("an0ther-new-one"));
}

// What the line says of itself: where the password comes from, how a body that is not text goes.
TEST(Curl, TheLineSaysWhereThePasswordAndABinaryBodyComeFrom)
{
    httpTool::ExchangeTrace trace;
    // The size is given because the body starts with a NUL byte: 75 bytes of head and 3 of body
    // make 78.
    trace.request = QByteArray("POST /upload?pass=abc HTTP/1.1\r\nHost: 127.0.0.1:8090\r\n"
                               "Content-Length: 3\r\n\r\n\x00\x01\x02",
                               78);
    const ExchangePtr x = Recorder::toExchange(std::move(trace));
    // No base address is given, so the URL takes the recorded Host. Headers with nothing after the
    // colon keep curl from adding its own, the quoted 'BODY' stops the shell from expanding the
    // text below it, and "@-" makes curl read standard input. The bytes 00 01 02 are "AAEC" in
    // Base64.
    EXPECT_EQ(curlCommand(*x),
              QStringLiteral("# The password is read from $DEVICE_PASS (as it goes in the request): "
                             "DEVICE_PASS=... before running this line.\n"
                             "# The body is not text: its bytes, in Base64 below, are decoded by base64 -d "
                             "and sent from standard input.\n"
                             "base64 -d <<'BODY' | curl --include --path-as-is --globoff --request 'POST' "
                             "'http://127.0.0.1:8090/upload?pass='\"$DEVICE_PASS\" \\\n"
                             "  --header 'Host: 127.0.0.1:8090' \\\n"
                             "  --header 'User-Agent:' \\\n"
                             "  --header 'Accept:' \\\n"
                             "  --header 'Expect:' \\\n"
                             "  --header 'Content-Type:' \\\n"
                             "  --data-binary @-\n"
                             "AAEC\n"
                             "BODY\n"));
}

} // namespace
