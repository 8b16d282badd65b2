/*
 * Runs each password request as one QtKeychain job, or as a step on a map in memory, and hands the
 * outcome to the caller's callback. On the desktop side startJob() sets the job up, the calling
 * method connects its finished signal and starts it, and the job's error becomes the callback's
 * arguments. On the memory side answer() runs a step at once or queues it until release().
 */
#include "fleetTool/keyring.h"

#include <qt6keychain/keychain.h>

namespace fleetTool {

namespace {

QString faultOf(const QKeychain::Job& job)
{
    // A missing entry is no fault. That lets probe() succeed on an entry that is not there,
    // remove() count as done, and read() answer nullopt with an empty fault.
    switch (job.error()) {
    case QKeychain::NoError:
    case QKeychain::EntryNotFound:
        return {};
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return QStringLiteral("没有可用的密钥环（%1）").arg(job.errorString());
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        return QStringLiteral("密钥环拒绝了访问（%1）").arg(job.errorString());
    default:
        break;
    }
    return QStringLiteral("密钥环出错（%1）").arg(job.errorString());
}

template <typename Job> Job* startJob(const QString& service, const QString& key)
{
    auto* job = new Job(service);
    // A password goes to the keyring or nowhere, never to a plain file beside the settings.
    job->setInsecureFallback(false);
    // The job deletes itself once finished, so callbacks may use its pointer only while they run.
    job->setAutoDelete(true);
    job->setKey(key);
    return job;
}

std::optional<QString> doneOf(const QKeychain::Job& job)
{
    const QString fault = faultOf(job);
    return fault.isEmpty() ? std::nullopt : std::optional(fault);
}

} // namespace

QtKeyring::QtKeyring(QString service, QObject* parent) : QObject(parent), m_service(std::move(service)) {}

void QtKeyring::probe(Done done)
{
    // No QtKeychain call says whether a keyring answers: reading an entry nobody writes does.
    auto* job = startJob<QKeychain::ReadPasswordJob>(m_service, QStringLiteral("probe"));
    // With this object as context, destroying it drops the connection, and the callback is then
    // not called.
    connect(job, &QKeychain::Job::finished, this, [done](QKeychain::Job* j) { done(doneOf(*j)); });
    job->start();
}

void QtKeyring::write(const QString& key, const QString& password, Done done)
{
    auto* job = startJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(password);
    connect(job, &QKeychain::Job::finished, this, [done](QKeychain::Job* j) { done(doneOf(*j)); });
    job->start();
}

void QtKeyring::read(const QString& key, Read done)
{
    auto* job = startJob<QKeychain::ReadPasswordJob>(m_service, key);
    connect(job, &QKeychain::Job::finished, this, [done](QKeychain::Job* j) {
        if (j->error() == QKeychain::NoError)
            done(static_cast<QKeychain::ReadPasswordJob*>(j)->textData(), {});
        else
            done(std::nullopt, faultOf(*j));
    });
    job->start();
}

void QtKeyring::remove(const QString& key, Done done)
{
    auto* job = startJob<QKeychain::DeletePasswordJob>(m_service, key);
    connect(job, &QKeychain::Job::finished, this, [done](QKeychain::Job* j) { done(doneOf(*j)); });
    job->start();
}

void MemoryKeyring::answer(std::function<void()> step)
{
    // When not held, the callback runs before the caller's own call returns.
    if (m_held)
        m_pending.push_back(std::move(step));
    else
        step();
}

void MemoryKeyring::release()
{
    std::vector<std::function<void()>> steps;
    // Emptying the queue first keeps the loop valid if a callback asks again while answers are
    // held: the new step joins m_pending and waits for the next release().
    steps.swap(m_pending);
    for (auto& step : steps)
        step();
}

void MemoryKeyring::probe(Done done)
{
    answer([this, done] { done(m_unavailable); });
}

void MemoryKeyring::write(const QString& key, const QString& password, Done done)
{
    // The map changes when the step runs, not when it is asked, so a held write is absent from
    // entries() until released and obeys the availability of that moment.
    answer([this, key, password, done] {
        if (!m_unavailable)
            m_entries.insert(key, password);
        done(m_unavailable);
    });
}

void MemoryKeyring::read(const QString& key, Read done)
{
    answer([this, key, done] {
        if (m_unavailable)
            done(std::nullopt, *m_unavailable);
        else if (m_entries.contains(key))
            done(m_entries.value(key), {});
        else
            done(std::nullopt, {});
    });
}

void MemoryKeyring::remove(const QString& key, Done done)
{
    answer([this, key, done] {
        if (!m_unavailable)
            m_entries.remove(key);
        done(m_unavailable);
    });
}

} // namespace fleetTool
