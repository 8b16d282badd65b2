// What a photo costs before and on the wire: fileToFormBase64 of a 5 MiB file against
// coreutils' base64 on the same file, and the upload of a 1 MiB photo's form lines with
// devicePost to a minimal terminal on 127.0.0.9:8090 that reads the request and answers 200.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "bench/loopbackTerminal.h"
#include "dataTool/encoders.h"
#include "httpTool/client.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr qsizetype kEncodeBytes = 5 * 1024 * 1024;
constexpr qsizetype kPhotoBytes = 1024 * 1024;
constexpr int kRounds = 7;
constexpr double kTarget = 0.5;           // our encoding at least half as fast as coreutils
const char* const kAddress = "127.0.0.9"; // loopback only; the client always uses port 8090
const std::string kReplyBody = "{\"success\":true,\"msg\":\"成功\"}";
const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(kReplyBody.size()) + "\r\n\r\n" + kReplyBody;

bool writeRandomFile(const QString& path, qsizetype size)
{
    std::mt19937_64 random(20240601);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, std::min<qsizetype>(8, size - i));
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == size;
}

double millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The best of several rounds: the least disturbed by the rest of the machine.
template <typename F> Clock::duration best(F&& run)
{
    Clock::duration fastest = Clock::duration::max();
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        run();
        fastest = std::min(fastest, Clock::now() - start);
    }
    return fastest;
}

double mibPerSecond(qsizetype bytes, Clock::duration d)
{
    return double(bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(d).count();
}

} // namespace

int main()
{
    int failures = 0;
    const httpTool::FailureSink report = [](const QString& message) {
        std::fprintf(stderr, "request failed: %s\n", message.toUtf8().constData());
    };

    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("random5m.bin"));
    const QString photo = dir.filePath(QStringLiteral("photo1m.jpg"));
    if (!dir.isValid() || !writeRandomFile(big, kEncodeBytes) || !writeRandomFile(photo, kPhotoBytes)) {
        std::fprintf(stderr, "cannot write the input files\n");
        return 1;
    }

    // Encoding: ours against coreutils on the same 5 MiB, both reading the file each round.
    qsizetype encodedSize = 0;
    const auto ours = best([&] { encodedSize = dataTool::fileToFormBase64(big).size(); });
    const std::string command = "base64 -w 76 '" + big.toStdString() + "' > /dev/null";
    bool haveCoreutils = true;
    const auto coreutils = best([&] { haveCoreutils = haveCoreutils && std::system(command.c_str()) == 0; });

    std::printf("fileToFormBase64, 5 MiB: %8.2f ms  %7.1f MiB/s  (%lld characters out)\n", millis(ours),
                mibPerSecond(kEncodeBytes, ours), static_cast<long long>(encodedSize));
    if (haveCoreutils) {
        const double ratio = std::chrono::duration<double>(coreutils) / std::chrono::duration<double>(ours);
        std::printf("coreutils base64, 5 MiB: %8.2f ms  %7.1f MiB/s  (process start included)\n",
                    millis(coreutils), mibPerSecond(kEncodeBytes, coreutils));
        std::printf("our speed / coreutils:   %8.2f   (target: at least %.1f) %s\n", ratio, kTarget,
                    ratio >= kTarget ? "met" : "NOT met");
    } else {
        std::printf("coreutils base64 not available: no comparison\n");
    }

    // Upload: the face upload's five lines with a 1 MiB photo, one connection per call.
    bench::LoopbackTerminal server(kAddress, kReply);
    const QString ip = QString::fromLatin1(kAddress);
    const QString pending = dataTool::fileToFormBase64(photo);
    const QStringList lines{QStringLiteral("pass=1"), QStringLiteral("personId=10086"),
                            QStringLiteral("isEasyWay=false"), QStringLiteral("base64=") + pending,
                            QStringLiteral("faceId=")};
    const auto upload = best([&] {
        if (httpTool::devicePost(lines, QStringLiteral("face"), ip, report).isEmpty())
            ++failures;
    });
    const qsizetype body = qsizetype(server.lastBodySize());
    std::printf("upload of a 1 MiB photo: %8.2f ms  %7.1f MiB/s of body  (%lld bytes of body)\n",
                millis(upload), mibPerSecond(body, upload), static_cast<long long>(body));
    std::printf("failures:                %d\n", failures);
    return failures == 0 ? 0 : 1;
}
