/*
 * Runs a scenario's steps in order against a Host and gathers a Report. run decides which step is
 * next, when to skip and which pushes the queue should keep; Runner carries out one step at a
 * time. A step puts the variables into its texts, sends a command or request or waits for a push,
 * then checks the answer and captures new variables for later steps. Variables and secrets last
 * for the whole run, while the failures are cleared for each attempt. A step passes when it has
 * recorded no failure.
 */
#include <QElapsedTimer>

#include <thread>

#include "dataTool/secrets.h"
#include "scenarioTool/members.h"
#include "scenarioTool/scenario.h"

namespace scenarioTool {

namespace {

// Past this much of a body the shown exchange is cut: a photo's Base64 would bury the reply.
constexpr qsizetype kShownLimit = 4096;
// The longest single sleep in pause, and so about the longest a stop goes unnoticed there.
constexpr std::chrono::milliseconds kStopPoll{50};

QString cut(const QString& text)
{
    if (text.size() <= kShownLimit)
        return text;
    // A text of 5000 characters keeps 4096 and ends in "… (904 more characters)". arg works on the
    // ending alone, so a %1 in the text is left as it is.
    return text.left(kShownLimit) + QStringLiteral("… (%1 more characters)").arg(text.size() - kShownLimit);
}

// Each line of `text` after `mark`.
QString marked(const QString& mark, const QString& text)
{
    // Every line ends in a line break, the last one too, which is why the callers chop one
    // character at the end. An empty text still gives one line holding the mark.
    QString out;
    for (const QString& line : text.split(QLatin1Char('\n')))
        out += mark + line + QLatin1Char('\n');
    return out;
}

QString methodText(httpTool::Method method)
{
    return commandTool::methodName(method);
}

QString durationText(std::chrono::milliseconds d)
{
    // Whole seconds are shown as such: 2000 gives 2s, but 1500 gives 1500ms and zero gives 0ms.
    if (d.count() % 1000 != 0 || d.count() == 0)
        return QStringLiteral("%1ms").arg(d.count());
    return QStringLiteral("%1s").arg(d.count() / 1000);
}

// Holds the scenario and the host by reference, so both must outlive it. The variables and secrets
// are copies that grow during the run, which leaves the scenario unchanged. m_sent marks whether a
// command or request went out in this attempt; m_reply and m_transportFailure mean something only
// while it is set.
class Runner {
public:
    Runner(const Scenario& scenario, Host& host, const std::atomic<bool>* stop)
        : m_scenario(scenario), m_host(host), m_stop(stop), m_vars(scenario.vars), m_secrets(scenario.secrets)
    {
    }

    bool stopped() const { return m_stop && m_stop->load(); }

    // Waits `d`, or less when stopped; false when stopped.
    bool pause(std::chrono::milliseconds d) const
    {
        const auto end = std::chrono::steady_clock::now() + d;
        while (!stopped()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= end)
                return true;
            // The type is spelled out because the two durations differ in theirs and std::min
            // needs one.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, kStopPoll));
        }
        return false;
    }

    // Collects no missing names, so an unset variable in a name does not fail the step.
    QString shownName(const Step& step) { return mask(detail::substitute(step.name, m_vars)); }
    const QStringList& secrets() const { return m_secrets; }

    // What the steps from `from` on may await: their paths and kinds, any where a variable no
    // step has captured yet stands.
    QList<Awaited> awaitedFrom(qsizetype from) const
    {
        QList<Awaited> out;
        const auto known = [this](const QString& text) {
            QStringList missing;
            const QString value = detail::substitute(text, m_vars, &missing);
            // An empty text stands for any path or kind in Awaited, so an unknown variable widens
            // what is kept rather than losing a push that may be needed. The match conditions of
            // the wait play no part here.
            return missing.isEmpty() ? value : QString();
        };
        for (qsizetype i = from; i < m_scenario.steps.size(); ++i) {
            const Step& step = m_scenario.steps[i];
            if (step.kind != Step::Kind::WaitPush)
                continue;
            const Awaited a{known(step.wait.path), known(step.wait.kind)};
            if (!out.contains(a))
                out << a;
        }
        return out;
    }

    // Makes one attempt at a step and leaves the name for run to fill in. The helpers report
    // trouble through fail instead of returning it, and return early once there is no point in
    // going on.
    StepResult once(const Step& step)
    {
        StepResult r;
        m_failures.clear();
        m_sent.reset();
        m_exchange.clear();
        QElapsedTimer timer;
        timer.start();
        switch (step.kind) {
        case Step::Kind::Command:
            command(step);
            break;
        case Step::Kind::Request:
            request(step);
            break;
        case Step::Kind::WaitPush:
            waitPush(step);
            break;
        }
        r.millis = timer.elapsed();
        r.passed = m_failures.isEmpty();
        // Masked only after the step has run, so that secrets learnt on the way, from the inputs,
        // the sent body or a capture, are hidden in this step's own texts too.
        r.failure = mask(m_failures.join(QStringLiteral("; ")));
        // The exchange is only ever shown for a failed step: built then, not for every step.
        if (!r.passed)
            r.exchange = mask(m_sent ? exchangeText() : m_exchange);
        return r;
    }

private:
    QString mask(const QString& text) const { return scenarioTool::mask(text, m_secrets); }

    void addSecret(const QString& value)
    {
        if (!value.isEmpty() && !m_secrets.contains(value))
            m_secrets << value;
    }

    // The text with the variables put in; a variable not set (its capture failed) fails the step.
    QString put(const QString& text)
    {
        QStringList missing;
        QString out = detail::substitute(text, m_vars, &missing);
        // The text is still returned, so callers must look at m_failures before they send anything
        // built from it.
        for (const QString& name : missing)
            fail(QStringLiteral("variable ${%1} is not set: the step that captures it did not pass")
                     .arg(name));
        return out;
    }

    // Replaces variables in strings at any depth. Numbers, booleans and null pass through, and
    // object keys stay as written. A string remains a string: with x set to 7, "${x}" becomes "7",
    // not the number.
    Value put(const Value& v)
    {
        if (v.is_string())
            return put(detail::text(v)).toStdString();
        if (v.is_array() || v.is_object()) {
            Value out = v;
            for (auto& item : out)
                item = put(Value(item));
            return out;
        }
        return v;
    }

    void fail(const QString& text)
    {
        // The same unset variable may turn up in several texts of a step; it is reported once.
        if (!m_failures.contains(text))
            m_failures << text;
    }

    // The values of the password fields and members in what was sent, masked from here on
    // wherever else they appear (a reply that echoes them, a failure's text).
    void harvest(const QByteArray& sent)
    {
        QStringList found;
        dataTool::maskPasswords(sent, &found);
        for (QString value : found) {
            // A value found in JSON comes with its quotes and escapes. It is decoded first, since
            // a reply or failure text may hold the plain form. One that does not parse is kept as
            // it is.
            if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                value = detail::text(dataTool::json::parse(value).value_or(Value(value.toStdString())));
            addSecret(value);
        }
    }

    void exchangeOf(const httpTool::Request& request, const QString& reply,
                    const std::optional<QString>& failure)
    {
        // The target is searched as well as the body, as a password may stand in the query. The
        // request itself is stored unmasked; once masks the text made from it.
        harvest(request.target.toUtf8());
        harvest(request.body);
        m_sent = request;
        m_reply = reply;
        m_transportFailure = failure;
    }
    QString exchangeText() const
    {
        // Needs m_sent to be set. Sent lines begin with "> " and received ones with "< "; a
        // transport failure comes in brackets before whatever part of the reply arrived.
        QString out =
            marked(QStringLiteral("> "), methodText(m_sent->method) + QLatin1Char(' ') + m_sent->target);
        if (!m_sent->body.isEmpty())
            out += marked(QStringLiteral("> "), cut(QString::fromUtf8(m_sent->body)));
        if (m_transportFailure)
            out += marked(QStringLiteral("< "),
                          QStringLiteral("(%1)").arg(*m_transportFailure) +
                              (m_reply.isEmpty() ? QString() : QLatin1Char('\n') + cut(m_reply)));
        else
            out += marked(QStringLiteral("< "), cut(m_reply));
        out.chop(1);
        return out;
    }
    bool expects(const Step& step, const QString& path) const
    {
        return std::any_of(step.expect.cbegin(), step.expect.cend(),
                           [&](const auto& e) { return e.path == path; });
    }

    // Expectations, then captures, against `root` (a reply or a push body).
    void check(const Step& step, const Value& root,
               const std::function<std::optional<Value>(const QString&)>& extra)
    {
        // Works on a copy, as the scenario's own expectation must keep its variables for the next
        // repetition.
        for (Expectation e : step.expect) {
            e.value = put(e.value);
            // Done after the variables are in, so that the final text is converted and not the
            // placeholder.
            if (e.plain)
                e.value = detail::plainValue(detail::text(e.value));
            QString missingAt;
            // For expectations extra goes before the reply's own members, so status in a request
            // step means the HTTP status even if the reply has a member of that name. Captures
            // below look in the other order.
            std::optional<Value> actual = extra ? extra(e.path) : std::nullopt;
            if (!actual)
                actual = detail::member(root, e.path, &missingAt);
            if (const std::optional<QString> f = detail::failure(e, actual, missingAt))
                fail(*f);
        }
        // Captures nothing from a step that has failed in any way, including before check was
        // called. Later steps then fail on the unset variable instead of using a doubtful value.
        if (!m_failures.isEmpty())
            return;
        for (const Capture& c : step.capture) {
            std::optional<Value> v = detail::member(root, c.path);
            if (!v && extra)
                v = extra(c.path);
            if (!v) {
                fail(QStringLiteral("capture %1: %2 missing").arg(c.variable, c.path));
                continue;
            }
            const QString value = detail::text(*v);
            // The variable's name decides this, and the value is masked from this step on.
            if (detail::secretName(c.variable))
                addSecret(value);
            m_vars.insert(c.variable, value);
        }
    }

    void command(const Step& step)
    {
        const commandTool::Command* command = commandTool::findCommand(step.command);
        commandTool::Values inputs;
        for (auto it = step.with.cbegin(); it != step.with.cend(); ++it)
            inputs.insert(it.key(), put(it.value()));
        // Commands that carry the terminal's password take the scenario's unless the step gives one.
        const QString passInput = QStringLiteral("oldPass");
        // A password given in the step wins, even an empty one, as only its presence is tested.
        if (command && command->input(passInput) && !inputs.contains(passInput) &&
            !m_scenario.terminal.pass.isEmpty())
            inputs.insert(passInput, m_scenario.terminal.pass);
        // Recorded before the command is run, so that a refusal's text is masked as well.
        if (command)
            for (auto it = inputs.cbegin(); it != inputs.cend(); ++it)
                if (const commandTool::Input* in = command->input(it.key()); in && detail::secretInput(*in))
                    addSecret(it.value());
        const QString photo = detail::photoPath(put(step.photo), m_scenario.file);
        if (!m_failures.isEmpty())
            return;
        const commandTool::RunResult result = m_host.command(step.command, inputs, photo);
        // Returns before exchangeOf, so a refused command shows no exchange.
        if (result.refused) {
            fail(result.refused->text);
            return;
        }
        exchangeOf(result.request, result.outcome.text, result.outcome.failure);
        if (result.outcome.failure) {
            fail(*result.outcome.failure);
            return;
        }
        const std::optional<Value> reply = dataTool::json::parse(result.outcome.text);
        if (!reply || !reply->is_object()) {
            fail(QStringLiteral("the reply is no JSON object"));
            return;
        }
        // success must be true unless the step has its own expectation on it; a step that expects
        // success to be false can thus pass on a refusal by the terminal.
        if (!expects(step, QStringLiteral("success"))) {
            const auto success = reply->find("success");
            if (success == reply->end() || !success->is_boolean())
                fail(QStringLiteral("the reply has no success"));
            else if (!success->get<bool>())
                fail(QStringLiteral("success is false") +
                     (reply->contains("msg") ? QStringLiteral(": ") + detail::text((*reply)["msg"])
                                             : QString()));
        }
        check(step, *reply, nullptr);
    }

    void request(const Step& step)
    {
        const QString method = put(step.request.method);
        const QString path = put(step.request.path);
        const QByteArray body = put(step.request.body).toUtf8();
        if (!m_failures.isEmpty())
            return;
        const Exchange x = m_host.request(method, path, body);
        exchangeOf(x.request, x.outcome.text, x.outcome.failure);
        if (x.outcome.failure) {
            fail(*x.outcome.failure);
            return;
        }
        // A 404 fails the step by default, but not when the step names status among its
        // expectations, which then decides.
        if (!expects(step, QStringLiteral("status")) && x.status >= 400)
            fail(QStringLiteral("HTTP status %1").arg(x.status));
        // A reply that is no JSON becomes an empty value: members looked up in it are missing,
        // while status can still be checked.
        const Value reply = dataTool::json::parse(x.outcome.text).value_or(Value());
        check(step, reply, [&](const QString& p) -> std::optional<Value> {
            if (p == QLatin1String("status"))
                return Value(x.status);
            return std::nullopt;
        });
    }

    void waitPush(const Step& step)
    {
        const QString path = put(step.wait.path);
        const QString kind = put(step.wait.kind);
        QList<Expectation> match = step.wait.match;
        // The variables are put in once, before the wait, as they cannot change while it lasts.
        for (Expectation& e : match)
            e.value = put(e.value);
        if (!m_failures.isEmpty())
            return;
        PushQueue* queue = m_host.pushes();
        if (!queue) {
            fail(QStringLiteral("nothing listens for pushes (listen: callbacks or tasks)"));
            return;
        }
        // Called by take with the queue locked, so it must not use the queue itself.
        const auto matches = [&](const Push& push) {
            if (!path.isEmpty() && push.path != path)
                return false;
            if (!kind.isEmpty() && push.kind.compare(kind, Qt::CaseInsensitive) != 0)
                return false;
            const Value body = dataTool::json::parse(QString::fromUtf8(push.body)).value_or(Value());
            for (const Expectation& e : match) {
                std::optional<Value> actual = detail::member(body, e.path);
                // The body comes first and the parameters only fill in for what it lacks.
                // Parameter values are compared as strings.
                if (!actual && push.params.contains(e.path))
                    actual = push.params.value(e.path).toStdString();
                if (detail::failure(e, actual, QString(), true))
                    return false;
            }
            return true;
        };
        const std::optional<Push> push = queue->take(matches, step.wait.within, m_stop);
        if (!push) {
            // take returns nothing both on a stop and when the time is up; only the flag tells
            // them apart.
            if (stopped()) {
                fail(QStringLiteral("stopped"));
                return;
            }
            QStringList what;
            for (const Expectation& e : match)
                what << e.path + QLatin1Char('=') + detail::text(e.value);
            const QString on = path.isEmpty() ? QStringLiteral("any path") : path;
            // The pushes it passed over: those that came on the path and matched nothing.
            fail(QStringLiteral("no push on %1%2%3 within %4; %5 other pushes came on %1")
                     .arg(on, kind.isEmpty() ? QString() : QStringLiteral(" of kind ") + kind,
                          what.isEmpty() ? QString()
                                         : QStringLiteral(" matching ") + what.join(QStringLiteral(", ")),
                          durationText(step.wait.within), QString::number(queue->untakenOn(path))));
            return;
        }
        QString query;
        // Joined for reading, without percent-encoding, as in /done?a=1&b=2.
        for (auto it = push->params.cbegin(); it != push->params.cend(); ++it)
            query += (query.isEmpty() ? QStringLiteral("?") : QStringLiteral("&")) + it.key() +
                     QLatin1Char('=') + it.value();
        m_exchange =
            marked(QStringLiteral("> "),
                   push->path + query +
                       (push->sender.isEmpty() ? QString() : QStringLiteral(" from ") + push->sender));
        if (!push->body.isEmpty())
            m_exchange += marked(QStringLiteral("> "), cut(QString::fromUtf8(push->body)));
        m_exchange.chop(1);
        const Value body = dataTool::json::parse(QString::fromUtf8(push->body)).value_or(Value());
        check(step, body, [&](const QString& p) -> std::optional<Value> {
            // check asks extra first, so this steps aside when the body has the member. The body
            // thus wins here as it does in the match above.
            if (detail::member(body, p) || !push->params.contains(p))
                return std::nullopt;
            return Value(push->params.value(p).toStdString());
        });
    }

    const Scenario& m_scenario;
    Host& m_host;
    const std::atomic<bool>* m_stop;
    Variables m_vars;
    QStringList m_secrets;
    QStringList m_failures;
    // What the step sent and was answered, or the push it took.
    std::optional<httpTool::Request> m_sent;
    QString m_reply;
    std::optional<QString> m_transportFailure;
    QString m_exchange;
};

} // namespace

// Records a result for each attempt made and one for each step skipped after the end, calling
// onStep, if given, with each in turn. A null stop means that the run cannot be stopped from
// outside.
Report run(const Scenario& scenario, Host& host, const std::function<void(const StepResult&)>& onStep,
           const std::atomic<bool>* stop)
{
    Runner runner(scenario, host, stop);
    Report report;
    const auto record = [&](const StepResult& r) {
        report.steps << r;
        if (onStep)
            onStep(r);
    };
    bool ended = false;
    PushQueue* queue = host.pushes();
    for (qsizetype at = 0; at < scenario.steps.size(); ++at) {
        const Step& step = scenario.steps[at];
        // Pushes only a step already run could have taken are let go.
        if (queue && !ended)
            queue->keepOnly(runner.awaitedFrom(at));
        // Taken before the step runs and shared by its repetitions, so what the step captures does
        // not show in its own name.
        const QString name = runner.shownName(step);
        if (ended || runner.stopped()) {
            ended = true;
            record(StepResult{.name = name, .skipped = true});
            continue;
        }
        for (int i = 1; i <= step.repeat && !ended; ++i) {
            const QString shown =
                step.repeat > 1
                    ? QStringLiteral("%1 (%2/%3)").arg(name, QString::number(i), QString::number(step.repeat))
                    : name;
            // The delay comes before every repetition, the first included. A stop during it
            // records that repetition as skipped and drops the others.
            if (!runner.pause(step.delay)) {
                ended = true;
                record(StepResult{.name = shown, .skipped = true});
                break;
            }
            StepResult r = runner.once(step);
            r.name = shown;
            record(r);
            // continueOnFailure lets the next repetition or step go ahead, but not after a stop,
            // which may itself be what made the step fail.
            if (!r.passed && (!step.continueOnFailure || runner.stopped()))
                ended = true;
        }
    }
    // An empty list lets go of what is left and makes the queue refuse later pushes, so none pile
    // up after the run.
    if (queue)
        queue->keepOnly({});
    // Read at the end to include the secrets found during the run; junit masks the suite name with
    // them.
    report.secrets = runner.secrets();
    return report;
}

} // namespace scenarioTool
