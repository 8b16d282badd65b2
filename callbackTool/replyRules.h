#pragma once

// Rules the operator sets in front of the two receivers, to watch how a terminal retries and
// catches up: for one path of 8888 or 9999, for the next N requests or a share of them, answer
// with a chosen status instead of the handler, hold the handler's reply for a while, or cut the
// connection without answering. The connection threads consult the set for every request; with
// no rule active that costs one relaxed atomic load and the receivers behave as without it.

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "callbackTool/sighting.h"
#include "httpTool/server.h"
#include "sessionTool/kindTable.h"
#include "sessionTool/logBlock.h"

class QSettings;

namespace callbackTool {

struct ReplyRule {
    enum class Action {
        Status, // answer with `status` (and `body`) in place of the handler
        Delay,  // the handler runs; its reply leaves `delayMs` later
        Cut,    // the connection is closed without a byte of answer
    };
    enum class Scope {
        Next,  // the next `count` requests on the path, then the rule goes inactive
        Share, // `share` % of the requests, drawn from a generator seeded with `seed`
    };

    quint16 port = sessionTool::kCallbackPort; // kCallbackPort or kHeartbeatPort
    QString path;                              // compared regardless of case, as the routes are
    Action action = Action::Status;
    int status = 503;
    QString body; // Status: the reply's text; empty: no body
    int delayMs = 1000;
    Scope scope = Scope::Next;
    int count = 1;    // Next: requests still to take (counts down as they come)
    int share = 100;  // Share: 0-100
    quint32 seed = 0; // Share: shown, so that a run can be repeated
    bool active = false;

    // What the rule does, for whom, e.g. "8888 /IdentifyCallBack：应答 503，接下来 3 个请求".
    QString text() const;
    // A rule the receivers can apply (port, path, numbers in range).
    bool valid() const;

    bool operator==(const ReplyRule&) const = default;
};

// The standard reason phrase for a status code ("Service Unavailable"); "Status" for one
// without.
QString reasonPhrase(int status);

class ReplyRules : public QObject {
    Q_OBJECT
public:
    // A rule in the set, under the number that names it in the log and the history.
    struct Numbered {
        int id = 0;
        ReplyRule rule;
    };
    // What a rule decided for one request.
    struct Decision {
        int id = 0;
        ReplyRule rule; // as it was when it took the request
    };

    explicit ReplyRules(QObject* parent = nullptr);

    // The number the rule gets (1, 2, ... in the order added); 0 when the rule is not valid.
    int add(ReplyRule rule);
    // Replaces the rule; its count, share and seed start over. False when there is no such rule
    // or the new one is not valid.
    bool update(int id, ReplyRule rule);
    bool remove(int id);
    // Activating starts the share's draws over from its seed, so a run can be repeated.
    // False when there is no such rule, or a Next rule with nothing left to take is activated.
    bool setActive(int id, bool active);
    void clear();

    QList<Numbered> rules() const;
    std::optional<ReplyRule> rule(int id) const;
    int activeCount() const { return m_active.load(std::memory_order_relaxed); }
    // For the status bar: "应答规则：2 条生效"; "" when none is active.
    QString summary() const;

    // A seed for a new share rule.
    static quint32 freshSeed();

    // The rule that takes this request, first by number among the active ones on the server's
    // port and the path; counts it (a Next rule that takes its last goes inactive). Any thread.
    std::optional<Decision> decide(quint16 port, const QString& path);

    // The rules under the group "replyRules" (replacing what is stored there); load() replaces
    // the set with the stored rules, every one inactive.
    void save(QSettings& settings) const;
    void load(QSettings& settings);

signals:
    // A rule was added, changed, removed, (de)activated or took its last request (any thread).
    void changed();
    // The summary's text changed (any thread).
    void summaryChanged(const QString& summary);

private:
    struct Slot {
        int id = 0;
        ReplyRule rule;
        std::mt19937 draws;
    };
    // Call with the lock held: a slot for the rule, its draws seeded.
    void append(int id, ReplyRule rule);
    // Call with the lock held: recounts the active rules; true when the summary changed.
    bool recount();
    void announce(bool summaryChanged);
    // Under the lock, `change` on the numbered rule's slot (false: nothing to do); then recounted
    // and announced. False when there is no such rule or `change` refused.
    bool changeRule(int id, const std::function<bool(std::vector<Slot>::iterator)>& change);

    mutable std::mutex m_mutex;
    std::vector<Slot> m_slots;
    int m_nextId = 1;
    std::atomic<int> m_active{0};
};

// What a rule does to one request, in front of a receiver's handler. Status and Cut replace the
// handling: one log block of kind Note naming the rule and the request, handed to `log` after
// the reply, and the exchange's tags "kind" (`kind`) and "rule". Delay runs `handle` and holds
// its reply, adding the tag "rule". `origin` is the server's port for the log block. The engine
// hands no exchange without a reply to the history, so a cut one goes to `cutRow` (when set):
// the request as far as it is known (request line and body), no reply, the tags above.
// `afterwards` (when set) runs after the log block once a Status or Cut reply is out.
void applyRule(const ReplyRules::Decision& decision, quint16 origin, sessionTool::LogKind kind,
               const httpTool::ServerRequest& request, httpTool::ServerReply& reply,
               const std::function<void(httpTool::ServerReply&)>& handle,
               const std::function<void(const sessionTool::LogBlockPtr&)>& log,
               const httpTool::TraceObserver& cutRow, const std::function<void()>& afterwards = {});

// A receiver's entry in front of its handler: the rule of `rules` (may be null) that takes the
// request on the server `port`, applied as above with the kind its route gives; true when a rule
// took it, false when `handle` is the caller's to run, as without rules. A request a rule answers
// (Status, Cut) in place of the handler is still the terminal's: its serial (a parameter, else the
// JSON body's `deviceKey`) is read first, tagged "deviceKey" for the history and, on a path whose
// handler makes one, handed to `sighted` (when set) as a sighting once the reply is out.
bool answerByRule(ReplyRules* rules, quint16 port, const httpTool::ServerRequest& request,
                  httpTool::ServerReply& reply, const std::function<void(httpTool::ServerReply&)>& handle,
                  const std::function<void(const sessionTool::LogBlockPtr&)>& log,
                  const httpTool::TraceObserver& cutRow,
                  const std::function<void(const Sighting&)>& sighted = {});

} // namespace callbackTool
