// The window's responsiveness while pushes with long fields are logged. QR-code pushes whose
// QRdata is 1 MiB, then 30 MiB, go one after another to the window's callback receiver (on a
// free loopback port) while a 10 ms timer on the window thread measures how late its event
// loop runs; then "显示全文" of a 30 MiB entry loads in its own window and is scrolled through
// from top to bottom. Each phase ends once the log shows what was sent.
//
//   log_bench [--small N] [--large N]   pushes of 1 MiB (default 4) and of 30 MiB (default 2)
//
// Run it under xvfb-run so that the window is shown as an operator sees it (offscreen
// otherwise). Its session folder goes to a temporary data folder, removed at the end.

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench/windowBench.h"
#include "bench/windowLateness.h"
#include "callbackTool/callbackReceiver.h"
#include "faceTool/TForm1.h"
#include "faceTool/dialogs.h"
#include "faceTool/entryViewer.h"
#include "faceTool/messageLog.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr double kLatenessTarget = 100.0; // ms, p99 of the window's 10 ms timer in every phase

unsigned short freePort()
{
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// A QR-code field of `length` characters, base64-like.
std::string field(std::size_t length)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text(length, 'A');
    std::uint32_t x = 2463534242u;
    for (char& c : text) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = letters[x % 64];
    }
    return text;
}

// One push, answered; false when it was not.
bool push(unsigned short port, const std::string& qrData)
{
    const std::string body =
        R"({"deviceKey":"DK1","ip":"10.0.0.5","time":1700000000123,"QRdata":")" + qrData + "\"}";
    const std::string request =
        "POST /QRCodeCallback HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    try {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        asio::write(socket, asio::buffer(request));
        std::string reply;
        boost::system::error_code ec;
        asio::read(socket, asio::dynamic_buffer(reply), ec);
        return reply.rfind("HTTP/1.1 200", 0) == 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "push: %s\n", e.what());
        return false;
    }
}

struct Phase {
    const char* name;
    int count;
    double seconds;
    double p99;
    double worst;
    std::size_t ticks;
    double peakMb;
};

void print(const Phase& p)
{
    std::printf("%-22s %6d %9.1f %10.1f %10.1f %7zu %9.0f   %s\n", p.name, p.count, p.seconds, p.p99, p.worst,
                p.ticks, p.peakMb, p.p99 < kLatenessTarget ? "met" : "MISSED");
    std::fflush(stdout);
}

// `count` pushes of `length` characters one after another, until the log shows them all.
Phase pushes(const char* name, faceTool::TForm1& form, unsigned short port, int count, std::size_t length)
{
    const std::string qrData = field(length);
    std::atomic<int> shown{0};
    const auto connection =
        QObject::connect(&form.log(), &faceTool::MessageLog::entryAdded, [&](const QString& text) {
            if (text.startsWith(QStringLiteral("二维码内容: ")))
                ++shown;
        });
    std::atomic<int> failed{0};
    bench::WindowLateness lateness;
    double peak = bench::residentMegabytes();
    QElapsedTimer clock;
    clock.start();
    lateness.start();
    std::thread sender([&] {
        for (int i = 0; i < count; ++i)
            failed += !push(port, qrData);
    });
    while (shown.load() + failed.load() < count) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        peak = std::max(peak, bench::residentMegabytes());
    }
    // A moment more: what the last entry costs the view once it is painted.
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 500)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    lateness.stop();
    sender.join();
    QObject::disconnect(connection);
    if (failed.load() > 0)
        std::fprintf(stderr, "%s: %d pushes not answered\n", name, failed.load());
    return {name,
            count,
            clock.elapsed() / 1000.0,
            lateness.percentile(0.99),
            lateness.worst(),
            lateness.samples().size(),
            std::max(peak, bench::residentMegabytes())};
}

// "显示全文" of an entry of `length` characters: loaded, then scrolled through page by page.
Phase viewer(const char* name, std::size_t length)
{
    const QString text = QStringLiteral("二维码内容: ") + QString::fromStdString(field(length));
    bench::WindowLateness lateness;
    double peak = bench::residentMegabytes();
    QElapsedTimer clock;
    clock.start();
    lateness.start();
    auto* window = new faceTool::EntryViewer(QStringLiteral("bench"), text);
    window->show();
    while (!window->loaded()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        peak = std::max(peak, bench::residentMegabytes());
    }
    QScrollBar* bar = window->textBox()->verticalScrollBar();
    for (int step = 0; step <= 100; ++step) {
        bar->setValue(int(qint64(bar->maximum()) * step / 100));
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    lateness.stop();
    peak = std::max(peak, bench::residentMegabytes());
    window->close();
    QApplication::processEvents();
    return {name,
            1,
            clock.elapsed() / 1000.0,
            lateness.percentile(0.99),
            lateness.worst(),
            lateness.samples().size(),
            peak};
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir data; // the window's session folder, not the user's
    bench::prepareWindow(data);
    QApplication app(argc, argv);
    int small = 4;
    int large = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--small")
            small = std::atoi(argv[i + 1]);
        else if (option == "--large")
            large = std::atoi(argv[i + 1]);
    }

    faceTool::TForm1 form(std::make_unique<bench::QuietDialogs>());
    form.topGroup().ui.ip->setText(QStringLiteral("127.0.0.250"));
    form.resize(1280, 800);
    form.show();
    const unsigned short port = freePort();
    form.callbackReceiver().setPortForTests(port);
    form.callbacksPage().ui.openCallbackListen->click();
    if (!form.callbackReceiver().server().listening()) {
        std::fprintf(stderr, "the receiver could not listen on %u\n", port);
        return 1;
    }
    std::printf("window late: p99 and worst of the 10 ms timer's lateness (target: p99 under %.0f ms)\n",
                kLatenessTarget);
    std::printf("%-22s %6s %9s %10s %10s %7s %9s\n", "phase", "pushes", "seconds", "p99 ms", "worst ms",
                "ticks", "peak MB");
    bool met = true;
    for (const Phase& p :
         {pushes("1 MiB QRdata", form, port, small, 1u << 20),
          pushes("30 MiB QRdata", form, port, large, 30u << 20), viewer("显示全文 of 30 MiB", 30u << 20)}) {
        print(p);
        met = met && p.p99 < kLatenessTarget;
    }
    std::printf("log view: %lld entries, %lld characters shown\n",
                static_cast<long long>(form.log().entriesInView()),
                static_cast<long long>(form.log().charsInView()));
    form.callbacksPage().ui.closeCallbackListen->click();
    form.close();
    return met ? 0 : 2;
}
