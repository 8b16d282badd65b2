#pragma once

// The network side of a bulk enrollment: one request at a time on a thread of its own, with
// pause, cancel (after the request in flight) and a stop to ask the operator when the terminal
// stops answering. It sends exactly what the window's 创建/更新/创建人脸 and 人员查询 send
// (the command catalogue's person.create/update, face.create and person.find) and writes no
// base64.txt: that file is the single upload's copy.

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "commandTool/catalogue.h"
#include "dataTool/personForm.h"
#include "enrollTool/checks.h"
#include "enrollTool/results.h"
#include "httpTool/client.h"

class QThread;

namespace httpTool {
class Interrupt;
}

namespace enrollTool {

// Read from the window once, when a run starts.
struct Settings {
    QString ip;
    QString password;
    bool easyWay = false;
    httpTool::Limits limits;
};

// One row's work: the person step (none where it is kept or already done) and the photo.
struct Task {
    int row = 0; // the caller's index
    QString id;
    std::optional<Plan::Step> step; // Create or Update; none: no person request
    dataTool::PersonRecord record;
    QString photo; // empty: no face request
};

// What kind of trouble an answer shows: the terminal is not there or not itself, so the run
// stops to ask before it goes on.
struct Trouble {
    bool stall = false;   // ask the operator
    bool unknown = false; // the request may or may not have taken effect
    QString text;
};
// The inputs of person.create and person.update for a row's record, as the run sends them.
commandTool::Values personInputs(const dataTool::PersonRecord& p);

// An outcome of the request layer and its reply, judged: no answer (time-out, refused
// connection), an HTTP error status, a reply that is no JSON, or a refusal for the password.
Trouble judge(const httpTool::Outcome& outcome);

class Enrollment : public QObject {
    Q_OBJECT
public:
    explicit Enrollment(QObject* parent = nullptr);
    ~Enrollment() override; // stops the run: cuts the request in flight, waits for the thread

    bool running() const { return m_thread != nullptr; }

    // person/find for each ID, in order: lookedUp per ID, then finished.
    void lookUp(const Settings& settings, const QStringList& ids);
    // The tasks in order: taskDone per task, then finished.
    void enroll(const Settings& settings, std::vector<Task> tasks);
    // person/find for each ID, or for -1 (every person, where the terminal lists them) when
    // there is none: listed once with everyone found, then finished.
    void listPersons(const Settings& settings, const QStringList& ids);

    void setPaused(bool paused);
    bool paused() const { return m_paused; }
    // Stops after the request in flight.
    void cancel();
    // The answer to stalled(): go on with the next request, or stop.
    void answer(bool goOn);

signals:
    void lookedUp(int index, const enrollTool::Found& found);
    void taskDone(int index, const enrollTool::RowResult& result);
    void listed(const std::vector<enrollTool::ListedPerson>& persons, const QString& problem);
    // The terminal stopped answering as it should; the run waits for answer().
    void stalled(const QString& reason);
    void finished(bool stopped);

private:
    void start(std::function<void()> job);
    // Sends one request unless stopped first; nullopt when the run stops.
    std::optional<httpTool::Outcome> send(const httpTool::Request& request);
    // After trouble: asks through stalled() and waits; false to stop.
    bool askToGoOn(const QString& reason);
    bool stopping() const { return m_cancel.load(); }
    // Queued onto this object's thread.
    void post(std::function<void()> f);

    Settings m_settings;
    QThread* m_thread = nullptr;
    std::unique_ptr<httpTool::Interrupt> m_interrupt;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_paused{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<bool> m_answer;
};

} // namespace enrollTool
