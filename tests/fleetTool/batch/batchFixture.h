#pragma once

// What the batch tests share: simulated terminals on 127.0.0.170-179, each with its own serial,
// password and log, recording stand-ins on 127.0.0.180-189, and a run waited out.
#include <QDateTime>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "fleetTool/batch.h"
#include "simulator/simulator.h"

// Texts in failures as text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << text.toStdString();
}

namespace batchTests {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using fleetTool::Batch;
using fleetTool::Target;

inline QString simAddress(int i)
{
    return u"127.0.0.%1"_s.arg(170 + i);
}

inline std::string fakeAddress(int i)
{
    return "127.0.0." + std::to_string(180 + i);
}

// Until the batch says it has finished; a test failure when it never does.
inline void runToEnd(Batch& batch)
{
    if (!batch.running())
        return;
    QEventLoop loop;
    QObject::connect(&batch, &Batch::finished, &loop, &QEventLoop::quit);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&loop] {
        ADD_FAILURE() << "the batch never finished";
        loop.quit();
    });
    guard.start(30s);
    loop.exec();
}

inline QStringList resultTexts(const Batch& batch)
{
    QStringList texts;
    for (int row = 0; row < batch.count(); ++row)
        texts << batch.resultText(row);
    return texts;
}

inline std::string jsonReply(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

inline std::string okJson(const std::string& data = "\"\"")
{
    return jsonReply(R"({"success":true,"msg":"ok","data":)" + data + "}");
}

// Several simulated terminals, each with a serial and password of its own and a log of its own.
class Room {
public:
    explicit Room(int count, int faulty = -1, simulator::Faults faults = {})
    {
        for (int i = 0; i < count; ++i) {
            simulator::Options o;
            o.address = simAddress(i);
            o.password = u"pw%1x"_s.arg(i);
            o.deviceKey = u"SIM%1"_s.arg(i);
            o.sampleRecords = false;
            if (i == faulty)
                o.faults = faults;
            auto log = std::make_shared<Log>();
            m_logs.push_back(log);
            m_sims.push_back(std::make_unique<simulator::Simulator>(o, [log](const QString& line) {
                std::lock_guard lock(log->mutex);
                log->lines << line;
            }));
            EXPECT_TRUE(m_sims.back()->start());
        }
    }
    ~Room()
    {
        for (auto& sim : m_sims)
            sim->stop();
    }

    QList<Target> targets() const
    {
        QList<Target> list;
        for (int i = 0; i < int(m_sims.size()); ++i)
            list << Target{u"门禁%1"_s.arg(i), simAddress(i), u"SIM%1"_s.arg(i), u"pw%1x"_s.arg(i)};
        return list;
    }
    simulator::Data data(int i)
    {
        return m_sims[std::size_t(i)]->device().with([](simulator::Data& d) { return d; });
    }
    simulator::Device& device(int i) { return m_sims[std::size_t(i)]->device(); }
    // The requests the terminal answered, as its log names them ("<- POST /restartDevice ...").
    QStringList requests(int i)
    {
        std::lock_guard lock(m_logs[std::size_t(i)]->mutex);
        return m_logs[std::size_t(i)]->lines.filter(u"<- "_s);
    }

private:
    struct Log {
        std::mutex mutex;
        QStringList lines;
    };
    std::vector<std::shared_ptr<Log>> m_logs;
    std::vector<std::unique_ptr<simulator::Simulator>> m_sims;
};

inline commandTool::RunOptions shortLimits()
{
    commandTool::RunOptions o;
    o.limits.connect = 2000ms;
    o.limits.idleRead = 400ms;
    o.pcAddress = u"127.0.0.199"_s;
    return o;
}

} // namespace batchTests
