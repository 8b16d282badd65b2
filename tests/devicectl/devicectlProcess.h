#pragma once

// devicectl as the tests run it: the real binary in a child process, its exit status and
// everything it printed; or a long-running one (listen, run) read line by line.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace devicectlTest {

struct Finished {
    int exitCode = -1;
    QByteArray out, err;
};

inline QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DEVICE_PASS"));
    return env;
}

// Runs devicectl to its end; standard input is `input`, then closed (never a terminal).
inline Finished runDevicectl(const QStringList& arguments, const QByteArray& input = {},
                             const QProcessEnvironment& env = cleanEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(DEVICECTL_PATH), arguments);
    EXPECT_TRUE(process.waitForStarted(10000));
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000)) << arguments.join(u' ').toStdString();
    Finished f;
    f.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    f.out = process.readAllStandardOutput();
    f.err = process.readAllStandardError();
    return f;
}

// A devicectl that keeps running: started, read while it runs, stopped with SIGTERM or SIGINT.
class Running {
public:
    explicit Running(const QStringList& arguments, const QProcessEnvironment& env = cleanEnvironment())
    {
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(DEVICECTL_PATH), arguments);
        EXPECT_TRUE(m_process.waitForStarted(10000));
        m_process.closeWriteChannel();
    }
    ~Running()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Until standard error holds `text` (or the process ended, or 30 s passed: a failure).
    bool waitForErr(const QByteArray& text)
    {
        return waitFor([&] { return m_err.contains(text); });
    }
    bool waitForOut(const QByteArray& text)
    {
        return waitFor([&] { return m_out.contains(text); });
    }
    // Until standard output holds `count` lines.
    bool waitForLines(qsizetype count)
    {
        return waitFor([&] { return m_out.count('\n') >= count; });
    }
    // SIGTERM, then until it has ended; its exit status (-1 when it crashed).
    int stop()
    {
        m_process.terminate();
        EXPECT_TRUE(m_process.waitForFinished(10000));
        read();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    int waitForEnd()
    {
        EXPECT_TRUE(m_process.waitForFinished(60000));
        read();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QList<QByteArray> lines()
    {
        read();
        QList<QByteArray> all = m_out.split('\n');
        if (!all.isEmpty() && all.constLast().isEmpty())
            all.removeLast();
        return all;
    }
    const QByteArray& out()
    {
        read();
        return m_out;
    }
    const QByteArray& err()
    {
        read();
        return m_err;
    }
    QProcess& process() { return m_process; }

private:
    void read()
    {
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
    }
    template <typename Done> bool waitFor(Done done)
    {
        QElapsedTimer guard;
        guard.start();
        for (;;) {
            read();
            if (done())
                return true;
            if (m_process.state() == QProcess::NotRunning || guard.elapsed() > 30000) {
                ADD_FAILURE() << "waited in vain; out: " << m_out.toStdString()
                              << " err: " << m_err.toStdString();
                return false;
            }
            m_process.waitForReadyRead(100);
        }
    }

    QProcess m_process;
    QByteArray m_out, m_err;
};

} // namespace devicectlTest
