/*
 * Runs person lookups, enrollments and listings against one terminal, one request at a time on a
 * worker thread. A public call stores the settings and hands start() a job; the job sends through
 * send(), has judge() sort the outcome, and posts results back as signals on the object's own
 * thread. Pause, cancel and the operator's answer are set under one mutex, and one condition
 * variable wakes the worker to look at them. When a reply shows trouble with the terminal itself,
 * the job waits in askToGoOn(). A run must end with finished() before the next one starts.
 */
#include "enrollTool/enrollment.h"

#include <QMetaObject>
#include <QThread>

#include "commandTool/catalogue.h"
#include "dataTool/encoders.h"
#include "dataTool/json.h"
#include "httpTool/interrupt.h"

namespace enrollTool {

namespace {

namespace json = dataTool::json;

// One command of the catalogue to the terminal of `s`, with its password.
httpTool::Request request(const QString& name, commandTool::Values inputs, const Settings& s)
{
    // The result is dereferenced unchecked, so the name must be one the catalogue holds.
    const commandTool::Command& command = *commandTool::findCommand(name);
    inputs.insert(QStringLiteral("oldPass"), s.password);
    return commandTool::buildRequest(command, commandTool::withDefaults(command, inputs), s.ip);
}

httpTool::Request findRequest(const Settings& s, const QString& id)
{
    return request(QStringLiteral("person.find"), {{QStringLiteral("id"), id}}, s);
}

QString onOff(int permission)
{
    // 2 is the one value sent as true; 1 and anything else go out as false.
    return permission == 2 ? QStringLiteral("true") : QStringLiteral("false");
}

// `success` true / false / missing, and `msg`.
struct Answer {
    // Stays empty when the reply is no JSON object, or when success is missing or not a boolean,
    // such as the string "true". enroll() counts that as a failure with a note of its own.
    std::optional<bool> success;
    QString msg;
};

Answer readAnswer(const QString& text)
{
    Answer a;
    const std::optional<json::Value> reply = json::parse(text);
    if (!reply || !reply->is_object())
        return a;
    const auto success = reply->find("success");
    if (success != reply->end() && success->is_boolean())
        a.success = success->get<bool>();
    a.msg = json::readText(*reply, "msg");
    return a;
}

} // namespace

commandTool::Values personInputs(const dataTool::PersonRecord& p)
{
    return {
        {QStringLiteral("id"), p.id},
        {QStringLiteral("name"), p.name},
        {QStringLiteral("idcardNum"), p.idcardNum},
        {QStringLiteral("iDNumber"), p.iDNumber},
        {QStringLiteral("facePermission"), onOff(p.facePermission)},
        {QStringLiteral("idCardPermission"), onOff(p.idCardPermission)},
        {QStringLiteral("faceAndCardPermission"), onOff(p.faceAndCardPermission)},
        {QStringLiteral("iDPermission"), onOff(p.iDPermission)},
        {QStringLiteral("passwordPermission"), onOff(p.passwordPermission)},
    };
}

// Separates trouble that would hit the next row too from a refusal of this one row. A reply of
// success false with a msg about, say, a bad ID returns an empty Trouble, so the run moves on
// without asking.
Trouble judge(const httpTool::Outcome& outcome)
{
    if (outcome.failure) {
        // Recognised by the text the failure starts with, so this must match the wording of the
        // request layer. Such a failure is not `unknown` and the row ends as Failed; other
        // failures, a time-out for example, leave open whether the request took effect.
        const bool httpError = outcome.failure->startsWith(QStringLiteral("接口未实现"));
        QString text = *outcome.failure;
        text.replace(u'\n', u' ');
        return {true, !httpError, text.trimmed()};
    }
    if (outcome.text.isEmpty())
        return {true, true, QStringLiteral("设备无返回数据")};
    const std::optional<json::Value> reply = json::parse(outcome.text);
    if (!reply || !reply->is_object())
        return {true, true, QStringLiteral("设备返回的不是JSON对象: ") + outcome.text.left(200)};
    const QString msg = json::readText(*reply, "msg");
    const auto success = reply->find("success");
    // A missing or non-boolean success is not a refusal here; the callers deal with it.
    const bool refused = success != reply->end() && success->is_boolean() && !success->get<bool>();
    // The password goes out with each request, so the following rows would be refused as well. The
    // terminal did answer, hence `unknown` is false.
    if (refused && (msg.contains(QStringLiteral("password"), Qt::CaseInsensitive) ||
                    msg.contains(QStringLiteral("密码"))))
        return {true, false, QStringLiteral("设备拒绝了密码: ") + msg};
    return {};
}

Enrollment::Enrollment(QObject* parent)
    : QObject(parent), m_interrupt(std::make_unique<httpTool::Interrupt>())
{
}

Enrollment::~Enrollment()
{
    // cancel() releases a worker that is paused or waiting for an answer; raise() is for one
    // inside a request. Both come before wait(), which could otherwise block for long or for good.
    if (m_thread) {
        cancel();
        m_interrupt->raise();
        m_thread->wait();
        delete m_thread;
    }
}

void Enrollment::post(std::function<void()> f)
{
    // The functor runs later, from the event loop of this object's thread, and is dropped if the
    // object is gone by then. Whatever it needs must be captured by value, since the worker's
    // locals may no longer exist.
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void Enrollment::start(std::function<void()> job)
{
    // m_thread doubles as the running flag and is touched on the owner's thread alone. The flags
    // below are reset before the worker exists, so no lock is needed.
    Q_ASSERT(!m_thread);
    m_cancel = false;
    m_paused = false;
    m_answer.reset();
    m_interrupt->reset();
    m_thread = QThread::create([this, job = std::move(job)] {
        job();
        // Read before posting, so that a cancel() arriving after the job has ended does not turn a
        // complete run into a stopped one.
        const bool stopped = stopping();
        // Queued behind the job's own results, so finished() comes after the last of them. The
        // thread is about to return at this point and wait() is short.
        post([this, stopped] {
            m_thread->wait();
            delete m_thread;
            // Cleared before the signal, so that a slot of finished() sees running() false and can
            // start the next run.
            m_thread = nullptr;
            emit finished(stopped);
        });
    });
    m_thread->start();
}

void Enrollment::setPaused(bool paused)
{
    {
        // The flag is atomic, yet the lock is needed: without it the change could fall between the
        // worker's check and its sleep, and the wake-up would be lost.
        std::lock_guard lock(m_mutex);
        m_paused = paused;
    }
    m_wake.notify_all();
}

void Enrollment::cancel()
{
    {
        std::lock_guard lock(m_mutex);
        m_cancel = true;
    }
    m_wake.notify_all();
}

void Enrollment::answer(bool goOn)
{
    {
        std::lock_guard lock(m_mutex);
        m_answer = goOn;
    }
    m_wake.notify_all();
}

std::optional<httpTool::Outcome> Enrollment::send(const httpTool::Request& request)
{
    {
        std::unique_lock lock(m_mutex);
        // Cancel wins over pause, so a paused run can be stopped without resuming it first.
        m_wake.wait(lock, [this] { return !m_paused || m_cancel; });
        if (m_cancel)
            return std::nullopt;
    }
    // The lock is released by now. Held during the request, it would block setPaused() and
    // cancel() on the window's thread until the terminal replied.
    return httpTool::perform(request, m_settings.limits, m_interrupt.get());
}

bool Enrollment::askToGoOn(const QString& reason)
{
    std::unique_lock lock(m_mutex);
    if (m_cancel)
        return false;
    // Drops an answer left from before this question. It has to happen before the signal is
    // posted: a quick reply may arrive before the wait begins, and the wait's condition then finds
    // it already set.
    m_answer.reset();
    lock.unlock();
    post([this, reason] { emit stalled(reason); });
    lock.lock();
    m_wake.wait(lock, [this] { return m_answer.has_value() || m_cancel; });
    if (m_cancel || !*m_answer) {
        // A "stop" from the operator becomes a cancel, so that finished() reports the run as
        // stopped.
        m_cancel = true;
        return false;
    }
    return true;
}

void Enrollment::lookUp(const Settings& settings, const QStringList& ids)
{
    m_settings = settings;
    start([this, ids] {
        for (int i = 0; i < ids.size(); ++i) {
            const auto outcome = send(findRequest(m_settings, ids[i]));
            if (!outcome)
                return;
            const Trouble trouble = judge(*outcome);
            Found found = readFound(ids[i], outcome->text);
            if (trouble.stall) {
                // The reply cannot be relied on here, so it is replaced by a default Found, whose
                // state is Unknown, carrying the reason as its note.
                found = Found{};
                found.note = trouble.text;
            }
            // Posted before the question, so the row shows its result while the operator decides.
            // Going on continues with the next ID; this one is not asked again.
            post([this, i, found] { emit lookedUp(i, found); });
            if (trouble.stall && !askToGoOn(trouble.text))
                return;
        }
    });
}

void Enrollment::enroll(const Settings& settings, std::vector<Task> tasks)
{
    m_settings = settings;
    start([this, tasks = std::move(tasks)] {
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            const Task& task = tasks[i];
            RowResult result;
            result.person = PersonState::NotRun;
            result.face = task.photo.isEmpty() ? FaceState::NoPhoto : FaceState::NotRun;
            bool goOn = true;
            bool sentAny = false;
            // Captures `result` by reference but posts a copy, so it sends the state at the moment
            // of the call. It must be called before leaving a row that has something to show.
            const auto report = [&] { post([this, i, result] { emit taskDone(int(i), result); }); };

            if (task.step) {
                // Anything other than Create is sent as an update, so a task may carry Create or
                // Update here, not Keep or Refused.
                const bool create = *task.step == Plan::Step::Create;
                const auto outcome =
                    send(request(create ? QStringLiteral("person.create") : QStringLiteral("person.update"),
                                 personInputs(task.record), m_settings));
                if (!outcome)
                    return; // cancelled before this row: it stays as it was
                sentAny = true;
                const Trouble trouble = judge(*outcome);
                const Answer answer = readAnswer(outcome->text);
                if (trouble.stall) {
                    result.person = trouble.unknown ? PersonState::TimedOut : PersonState::Failed;
                    result.note = trouble.text;
                } else if (answer.success.value_or(false)) {
                    result.person = create ? PersonState::Created : PersonState::Updated;
                    result.note = answer.msg;
                } else {
                    result.person = PersonState::Failed;
                    result.note =
                        answer.success ? answer.msg : QStringLiteral("返回的success不是true或false");
                }
                // The photo is held back even if the operator goes on, because the person may not
                // be on the terminal. The face stays NotRun, or NoPhoto without one.
                if (trouble.stall) {
                    report();
                    if (!askToGoOn(trouble.text))
                        return;
                    continue;
                }
                if (result.person == PersonState::Failed) {
                    report();
                    continue;
                }
            } else {
                result.person = PersonState::Unchanged;
            }

            if (!task.photo.isEmpty()) {
                QString base64;
                // Read when the row's turn comes, so one photo at a time is held in memory. A file
                // that cannot be read fails this row's face and the run continues without asking.
                try {
                    base64 = dataTool::fileToFormBase64(task.photo);
                } catch (const dataTool::Error& e) {
                    result.face = FaceState::Failed;
                    result.note = QString::fromUtf8(e.what());
                    report();
                    continue;
                }
                const auto outcome =
                    send(request(QStringLiteral("face.create"),
                                 {{QStringLiteral("id"), task.id},
                                  {QStringLiteral("isEasyWay"),
                                   m_settings.easyWay ? QStringLiteral("true") : QStringLiteral("false")},
                                  {QStringLiteral("faceImgForm"), base64}},
                                 m_settings));
                if (!outcome) {
                    if (sentAny)
                        report(); // the person step is done; the face waits for a later run
                    return;
                }
                const Trouble trouble = judge(*outcome);
                const Answer answer = readAnswer(outcome->text);
                const QString personNote = result.note;
                if (trouble.stall) {
                    result.face = trouble.unknown ? FaceState::TimedOut : FaceState::Failed;
                    result.note = trouble.text;
                } else if (answer.success.value_or(false)) {
                    result.face = FaceState::Registered;
                    result.note = answer.msg;
                } else {
                    result.face = FaceState::Failed;
                    result.note =
                        answer.success ? answer.msg : QStringLiteral("返回的success不是true或false");
                }
                // After a registered face both messages are kept, the person's first. After a
                // failure the reason for the face stands alone. Example: a person created and a
                // face timed out gives Created, TimedOut and the time-out text.
                if (!personNote.isEmpty() && result.face == FaceState::Registered)
                    result.note = personNote + QStringLiteral("；") + result.note;
                report();
                if (trouble.stall)
                    goOn = askToGoOn(trouble.text);
            } else {
                report();
            }
            if (!goOn)
                return;
        }
    });
}

void Enrollment::listPersons(const Settings& settings, const QStringList& ids)
{
    m_settings = settings;
    start([this, ids] {
        const QStringList asked = ids.isEmpty() ? QStringList{QStringLiteral("-1")} : ids;
        std::vector<ListedPerson> persons;
        QStringList problems;
        for (const QString& id : asked) {
            const auto outcome = send(findRequest(m_settings, id));
            // Leaves the loop rather than the job, so that the persons found before a stop are
            // still handed over by listed().
            if (!outcome)
                break;
            const Trouble trouble = judge(*outcome);
            if (trouble.stall) {
                problems << id + QStringLiteral(": ") + trouble.text;
                if (!askToGoOn(trouble.text))
                    break;
                continue;
            }
            QString note;
            const auto found = readPersons(outcome->text, &note);
            // An unreadable reply and an empty list are both noted under the ID, with 未找到 where
            // the reader gave no note. Persons are appended as they come, so an ID asked twice is
            // listed twice.
            if (!found || found->empty())
                problems << id + QStringLiteral(": ") + (note.isEmpty() ? QStringLiteral("未找到") : note);
            else
                persons.insert(persons.end(), found->begin(), found->end());
        }
        post([this, persons, problems] { emit listed(persons, problems.join(QLatin1Char('\n'))); });
    });
}

} // namespace enrollTool
