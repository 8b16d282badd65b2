// The history's HTTP archive export: 20,000 rows, heartbeats received and commands sent (with a
// password to mask), written to a file in a temporary folder. One figure beside its target.
//
//   har_bench [--rows N]

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "historyTool/har.h"
#include "historyTool/recorder.h"

// Builds a synthetic history in memory, exports it once with writeHar and prints how long that
// took and how large the file came out. Each row is filled in as a raw request and reply trace,
// then turned into the recorder's own row type by Recorder::toExchange. That preparation happens
// before the clock starts, so the figure covers only the export and the closing of the file.
int main(int argc, char** argv)
{
    int rows = 20'000;
    // Stops one short of the end so that argv[i + 1] exists; a trailing --rows without a value
    // leaves 20,000.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0)
            rows = std::atoi(argv[i + 1]);
    }
    std::vector<historyTool::ExchangePtr> history;
    history.reserve(std::size_t(rows));
    for (int i = 0; i < rows; ++i) {
        httpTool::ExchangeTrace t;
        t.startedAt = 1'700'000'000'000 + i * 1000LL;
        t.durationUs = 1200;
        t.peer = QStringLiteral("127.0.0.1");
        t.status = 200;
        // Even rows are heartbeats and odd rows commands, so the default 20,000 gives 10,000 of
        // each.
        if (i % 2 == 0) {
            const QByteArray body =
                R"({"deviceKey":"84E0F4200A1B","ip":"127.0.0.1","time":"1700000000","personCount":)" +
                QByteArray::number(i) + "}";
            t.incoming = true;
            t.port = 9999;
            t.request =
                "POST /HeartBeat HTTP/1.1\r\nHost: 127.0.0.1:9999\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n" + body;
            t.reply =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"result\":1,\"success\":true}";
            t.tags = {{QStringLiteral("kind"), QStringLiteral("heartbeat")}};
        } else {
            const QByteArray body = "pass=Bench1234&person=%7B%22id%22%3A%22" + QByteArray::number(i) +
                                    "%22%2C%22name%22%3A%22%E5%BC%A0%E4%B8%89%22%7D";
            t.request = "POST /person/create HTTP/1.1\r\nHost: 127.0.0.1:8090\r\nContent-Type: "
                        "application/x-www-form-urlencoded\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body;
            t.reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"
                      "{\"success\":true,\"result\":1,\"msg\":\"ok\",\"data\":null}";
            t.tags = {{QStringLiteral("caption"), QStringLiteral("人员注册")}};
        }
        history.push_back(historyTool::Recorder::toExchange(std::move(t)));
    }
    // Declared before the file, so it is destroyed after it: the file is closed by the time the
    // folder is removed.
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("history.har")));
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    QElapsedTimer timer;
    timer.start();
    const bool written = historyTool::writeHar(file, history);
    // Closed before the clock is read, so that flushing QFile's buffer counts towards the time.
    file.close();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("HAR export of %d heartbeat and command rows: %.3f s (target < 2 s), %lld bytes%s\n", rows,
                seconds, static_cast<long long>(file.size()), written ? "" : " — WRITE FAILED");
    // Only a failed write changes the exit status; a run over 2 s still returns 0.
    return written ? 0 : 1;
}
