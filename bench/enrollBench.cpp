// 批量导入 of 1,000 persons with photos into the terminal simulator (in this process, on
// 127.0.0.33), against the same requests sent bare: person/create and face for each person in
// turn through httpTool::devicePost, nothing else. The import runs as the operator runs it, from
// the dialog of the shown window; its enrolling phase is timed (the lookups before it are the
// checking phase). Meanwhile a 10 ms timer on the window thread measures how late the event
// loop runs. Each round starts on an empty simulator; the best round of each side counts.
//
//   enroll_bench [--persons N] [--rounds R] [--shot FILE]   (FILE: a PNG of the dialog at the end)
//
// Run it under xvfb-run to see the window as an operator does (offscreen otherwise).

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/windowBench.h"
#include "bench/windowLateness.h"
#include "dataTool/encoders.h"
#include "dataTool/personForm.h"
#include "faceTool/TForm1.h"
#include "faceTool/bulkImportDialog.h"
#include "faceTool/dialogs.h"
#include "httpTool/client.h"
#include "simulator/simulator.h"

namespace {

constexpr double kRatioTarget = 1.2;     // bulk enrolling time per person over bare
constexpr double kLatenessTarget = 50.0; // ms, p99 of the window's 10 ms timer during the run
const QString kAddress = QStringLiteral("127.0.0.33");

// A camera-like portrait: smooth light with noise, so that it compresses as photos do.
QByteArray portrait()
{
    QImage image(480, 640, QImage::Format_RGB32);
    auto* random = QRandomGenerator::global();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(random->bounded(24));
            line[x] = qRgb(std::min(255, 90 + x / 4 + noise), std::min(255, 70 + y / 5 + noise), 120 + noise);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

QString personId(int i)
{
    return QStringLiteral("B%1").arg(i, 5, 10, QLatin1Char('0'));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data; // the window's session folders, removed at the end
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QApplication app(argc, argv);
    int persons = 1000;
    int rounds = 2;
    QString shot;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--persons")
            persons = args[i + 1].toInt();
        if (args[i] == u"--rounds")
            rounds = args[i + 1].toInt();
        if (args[i] == u"--shot")
            shot = args[i + 1];
    }

    simulator::Options options;
    options.address = kAddress;
    options.sampleRecords = false;
    simulator::Simulator sim(options, [](const QString&) {});
    if (!sim.start()) {
        std::fprintf(stderr, "cannot start the simulator on %s:8090\n", qPrintable(kAddress));
        return 1;
    }
    const auto clearTerminal = [&sim] { sim.device().with([](simulator::Data& d) { d.persons.clear(); }); };

    QTemporaryDir work;
    const QDir dir(work.path());
    QDir().mkpath(dir.filePath(QStringLiteral("photos")));
    const QByteArray photo = portrait();
    QByteArray sheet = "人员ID,姓名,IC卡\n";
    for (int i = 0; i < persons; ++i) {
        QFile f(dir.filePath(QStringLiteral("photos/%1.jpg").arg(personId(i))));
        f.open(QIODevice::WriteOnly);
        f.write(photo);
        sheet += QStringLiteral("%1,员工%2,%3\n").arg(personId(i)).arg(i).arg(7000000 + i).toUtf8();
    }

    faceTool::TForm1 form(std::make_unique<bench::QuietDialogs>());
    form.topGroup().ui.ip->setText(kAddress);
    form.show();
    form.topGroup().ui.connect->click();
    form.personsPage().ui.bulkImport->click();
    faceTool::BulkImportDialog* bulk = form.bulkImportDialog();

    // Bare: the same two requests per person, sent back to back.
    const auto bare = [&] {
        const QString pass = QStringLiteral("pass=1");
        int failures = 0;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < persons; ++i) {
            dataTool::PersonRecord p;
            p.id = personId(i);
            p.name = QStringLiteral("员工%1").arg(i);
            p.idcardNum = QString::number(7000000 + i);
            const QString created = httpTool::devicePost({pass, dataTool::personLine(p)},
                                                         QStringLiteral("person/create"), kAddress, {});
            const QString base64 =
                dataTool::fileToFormBase64(dir.filePath(QStringLiteral("photos/%1.jpg").arg(p.id)));
            const QString face = httpTool::devicePost(dataTool::faceLines(pass, p.id, false, base64),
                                                      QStringLiteral("face"), kAddress, {});
            failures += !created.contains(QStringLiteral("\"success\":true")) ||
                        !face.contains(QStringLiteral("\"success\":true"));
        }
        if (failures)
            std::fprintf(stderr, "bare: %d failures\n", failures);
        return t.nsecsElapsed() / 1e6;
    };

    bench::WindowLateness lateness;
    const auto bulkRun = [&](int round) {
        const QString file = dir.filePath(QStringLiteral("staff-%1.csv").arg(round)); // no earlier results
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(sheet);
        f.close();
        bulk->sheetPath->setText(file);
        bulk->photoFolder->setText(dir.filePath(QStringLiteral("photos")));
        lateness.start();
        bulk->start->click();
        while (bulk->running())
            app.processEvents(QEventLoop::WaitForMoreEvents);
        lateness.stop();
        int done = 0;
        for (int i = 0; i < bulk->model().size(); ++i)
            done += bulk->model().row(i).result.succeeded();
        if (done != persons)
            std::fprintf(stderr, "bulk: %d of %d rows succeeded\n", done, persons);
        return double(bulk->enrollingMs());
    };

    double bestBare = 1e300, bestBulk = 1e300;
    for (int round = 0; round < rounds; ++round) {
        clearTerminal();
        bestBare = std::min(bestBare, bare());
        clearTerminal();
        bestBulk = std::min(bestBulk, bulkRun(round));
    }
    const double bareUs = bestBare * 1000 / persons;
    const double bulkUs = bestBulk * 1000 / persons;
    const double ratio = bulkUs / bareUs;
    const double late = lateness.percentile(0.99);
    std::printf("persons:        %d with a %lld-byte photo each, best of %d rounds\n", persons,
                static_cast<long long>(photo.size()), rounds);
    std::printf("bare requests:  %8.1f us per person (create + face)\n", bareUs);
    std::printf("批量导入:       %8.1f us per person (enrolling phase)\n", bulkUs);
    std::printf("ratio:          %8.2fx (target: within %.1fx) %s\n", ratio, kRatioTarget,
                ratio <= kRatioTarget ? "met" : "NOT met");
    std::printf("window late:    %8.1f ms p99 of %zu ticks (target: under %.0f ms) %s\n", late,
                lateness.samples().size(), kLatenessTarget, late < kLatenessTarget ? "met" : "NOT met");
    if (!shot.isEmpty())
        bulk->grab().save(shot);
    return 0;
}
