/*
 * Lets an operator's rule step in between a received request and its handler. answerByRule() asks
 * decide() for the first active rule that matches; without one the caller runs the handler,
 * otherwise applyRule() replaces or delays the answer and leaves logging to steps run after the
 * reply. One mutex guards the rules with their countdowns and random draws, while an atomic count
 * of the active ones spares ordinary traffic the lock. Edits recount under the lock and emit their
 * signals after releasing it, so a slot may call back into the set.
 */
#include "callbackTool/replyRules.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "callbackTool/requestHelpers.h"

namespace callbackTool {

namespace {

const QString kGroup = QStringLiteral("replyRules");
const QString kArray = QStringLiteral("rules");

// Ties an enum value to its text in the settings, so that one table serves both saving and
// loading. Changing a text orphans what was saved under the old one: a rule with an unknown action
// is skipped on load, an unknown scope becomes Next.
template <class Value> struct Named {
    Value value;
    const char16_t* name;
};
constexpr Named<ReplyRule::Action> kActions[] = {
    {ReplyRule::Action::Status, u"status"},
    {ReplyRule::Action::Delay, u"delay"},
    {ReplyRule::Action::Cut, u"cut"},
};
constexpr Named<ReplyRule::Scope> kScopes[] = {
    {ReplyRule::Scope::Next, u"next"},
    {ReplyRule::Scope::Share, u"share"},
};

template <class Value, std::size_t N> QString nameOf(const Named<Value> (&table)[N], Value value)
{
    for (const Named<Value>& named : table) {
        if (named.value == value)
            return QString::fromUtf16(named.name);
    }
    return QString();
}

// The comparison is exact, case included. No match gives nullopt and not a default, so the caller
// decides whether to skip the rule or fall back.
template <class Value, std::size_t N>
std::optional<Value> valueNamed(const Named<Value> (&table)[N], const QString& name)
{
    for (const Named<Value>& named : table) {
        if (name == QStringView(named.name))
            return named.value;
    }
    return std::nullopt;
}

// The rule's numbers as the settings keep them, each under its member's name.
constexpr struct {
    // Member pointers let save() and load() walk the same list, so a further int field needs just
    // a row here. The port and the seed are unsigned and are stored separately.
    const char16_t* key;
    int ReplyRule::*member;
} kNumbers[] = {
    {u"status", &ReplyRule::status},
    {u"delayMs", &ReplyRule::delayMs},
    {u"count", &ReplyRule::count},
    {u"share", &ReplyRule::share},
};

// What the rule does to a request, for the log and the rule's text: "应答 503", "延迟 1500 毫秒",
// "断开连接".
QString actionText(const ReplyRule& rule)
{
    switch (rule.action) {
    case ReplyRule::Action::Status:
        return QStringLiteral("应答 ") + QString::number(rule.status);
    case ReplyRule::Action::Delay:
        return QStringLiteral("延迟 ") + QString::number(rule.delayMs) + QStringLiteral(" 毫秒");
    case ReplyRule::Action::Cut:
        return QStringLiteral("断开连接");
    }
    return QString();
}

// The rule's text with its number, for the history's "rule" tag.
QString numberedText(const ReplyRules::Decision& decision)
{
    return u'#' + QString::number(decision.id) + u' ' + decision.rule.text();
}

// Until `ms` have passed or the server stops (its reply is then not sent anyway).
void hold(int ms, const httpTool::Interrupt* interrupt)
{
    // Sleeps in slices of at most 20 ms, so that a stop is noticed soon: 50 ms become about 20, 20
    // and 10. The steady clock keeps the length right when the system time is changed. Without an
    // interrupt the full time is waited.
    constexpr auto kStopPoll = std::chrono::milliseconds(20);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
        if (interrupt && interrupt->raised())
            return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, kStopPoll));
    }
}

} // namespace

QString ReplyRule::text() const
{
    QString text = QString::number(port) + u' ' + path + u'：' + actionText(*this);
    if (action == Action::Status && !body.isEmpty())
        text += QStringLiteral("（带正文）");
    if (scope == Scope::Next)
        text += QStringLiteral("，接下来 ") + QString::number(count) + QStringLiteral(" 个请求");
    else
        text += u'，' + QString::number(share) + QStringLiteral("% 的请求（种子 ") + QString::number(seed) +
                QStringLiteral("）");
    return text;
}

bool ReplyRule::valid() const
{
    // Only the numbers that the rule's action and scope use are checked, so a Delay rule passes
    // whatever its status. A Next rule with count 0 is valid too: that is how a used-up rule
    // looks, and it must survive saving and loading.
    if (port != sessionTool::kCallbackPort && port != sessionTool::kHeartbeatPort)
        return false;
    if (!path.startsWith(u'/'))
        return false;
    if (action == Action::Status && (status < 100 || status > 999))
        return false;
    if (action == Action::Delay && delayMs < 0)
        return false;
    if (scope == Scope::Next && count < 0)
        return false;
    return scope != Scope::Share || (share >= 0 && share <= 100);
}

QString reasonPhrase(int status)
{
    static const struct {
        int code;
        const char16_t* reason;
    } kReasons[] = {
        {200, u"OK"},
        {201, u"Created"},
        {202, u"Accepted"},
        {204, u"No Content"},
        {301, u"Moved Permanently"},
        {302, u"Found"},
        {400, u"Bad Request"},
        {401, u"Unauthorized"},
        {403, u"Forbidden"},
        {404, u"Not Found"},
        {405, u"Method Not Allowed"},
        {408, u"Request Timeout"},
        {409, u"Conflict"},
        {413, u"Content Too Large"},
        {429, u"Too Many Requests"},
        {500, u"Internal Server Error"},
        {501, u"Not Implemented"},
        {502, u"Bad Gateway"},
        {503, u"Service Unavailable"},
        {504, u"Gateway Timeout"},
    };
    for (const auto& row : kReasons) {
        if (row.code == status)
            return QString::fromUtf16(row.reason);
    }
    return QStringLiteral("Status");
}

ReplyRules::ReplyRules(QObject* parent) : QObject(parent) {}

int ReplyRules::add(ReplyRule rule)
{
    if (!rule.valid())
        return 0;
    int id = 0;
    bool summary = false;
    {
        const std::lock_guard lock(m_mutex);
        // Numbers are not reused after remove() or clear(); only load() starts again at 1. New
        // slots go to the back, which keeps the vector in number order, and decide() relies on
        // that for its "first by number".
        id = m_nextId++;
        append(id, std::move(rule));
        summary = recount();
    }
    announce(summary);
    return id;
}

bool ReplyRules::update(int id, ReplyRule rule)
{
    if (!rule.valid())
        return false;
    return changeRule(id, [&rule](std::vector<Slot>::iterator slot) {
        // The new rule comes in whole, its active flag and count included. The generator is
        // reseeded because it would otherwise go on from the old seed's sequence.
        slot->rule = std::move(rule);
        slot->draws.seed(slot->rule.seed);
        return true;
    });
}

bool ReplyRules::remove(int id)
{
    return changeRule(id, [this](std::vector<Slot>::iterator slot) {
        m_slots.erase(slot);
        return true;
    });
}

bool ReplyRules::setActive(int id, bool active)
{
    return changeRule(id, [active](std::vector<Slot>::iterator slot) {
        // decide() takes a request before it counts down, so a rule activated at count 0 would
        // still answer one. Switching off is not refused.
        if (active && slot->rule.scope == ReplyRule::Scope::Next && slot->rule.count <= 0)
            return false;
        slot->rule.active = active;
        if (active)
            slot->draws.seed(slot->rule.seed);
        return true;
    });
}

bool ReplyRules::changeRule(int id, const std::function<bool(std::vector<Slot>::iterator)>& change)
{
    bool summary = false;
    {
        // `change` runs with this non-recursive mutex held, so it must not call a method that
        // locks, such as rule() or rules(). When it refuses, nothing is recounted or announced.
        const std::lock_guard lock(m_mutex);
        const auto it =
            std::find_if(m_slots.begin(), m_slots.end(), [id](const Slot& s) { return s.id == id; });
        if (it == m_slots.end() || !change(it))
            return false;
        summary = recount();
    }
    announce(summary);
    return true;
}

void ReplyRules::append(int id, ReplyRule rule)
{
    // The generator gets a placeholder seed first; the real one is read from the stored rule,
    // since `rule` has been moved from by then.
    m_slots.push_back(Slot{id, std::move(rule), std::mt19937(0)});
    m_slots.back().draws.seed(m_slots.back().rule.seed);
}

void ReplyRules::clear()
{
    bool summary = false;
    {
        const std::lock_guard lock(m_mutex);
        m_slots.clear();
        summary = recount();
    }
    announce(summary);
}

QList<ReplyRules::Numbered> ReplyRules::rules() const
{
    // The caller gets copies, which it can walk while connection threads go on counting the
    // originals down.
    const std::lock_guard lock(m_mutex);
    QList<Numbered> list;
    list.reserve(static_cast<qsizetype>(m_slots.size()));
    for (const Slot& slot : m_slots)
        list.append(Numbered{slot.id, slot.rule});
    return list;
}

std::optional<ReplyRule> ReplyRules::rule(int id) const
{
    const std::lock_guard lock(m_mutex);
    for (const Slot& slot : m_slots) {
        if (slot.id == id)
            return slot.rule;
    }
    return std::nullopt;
}

QString ReplyRules::summary() const
{
    // Reads only the atomic count, so recount() can call this with the mutex already held.
    const int active = activeCount();
    if (active == 0)
        return QString();
    return QStringLiteral("应答规则：") + QString::number(active) + QStringLiteral(" 条生效");
}

quint32 ReplyRules::freshSeed()
{
    return QRandomGenerator::global()->generate();
}

std::optional<ReplyRules::Decision> ReplyRules::decide(quint16 port, const QString& path)
{
    // The receivers' every request passes here: with no rule active, nothing more.
    if (m_active.load(std::memory_order_relaxed) == 0)
        return std::nullopt;
    std::optional<Decision> decision;
    bool spent = false;
    bool summary = false;
    {
        // The count tested above only saves work. The flags are read again under the lock, so a
        // rule switched off in between takes nothing.
        const std::lock_guard lock(m_mutex);
        for (Slot& slot : m_slots) {
            ReplyRule& rule = slot.rule;
            // Port and path are tested before the share, so that unrelated requests use up no draw
            // and a seeded run stays repeatable. With share 30, a draw of 4711 gives 11 and takes
            // the request, while one ending in 30 leaves it to the next rule. Share 0 takes none,
            // share 100 takes all that get this far.
            if (!rule.active || rule.port != port || path.compare(rule.path, Qt::CaseInsensitive) != 0)
                continue;
            // The generator's raw output is the same on every platform, so a seed repeats a run.
            if (rule.scope == ReplyRule::Scope::Share &&
                slot.draws() % 100 >= static_cast<quint32>(rule.share))
                continue;
            // Copied before the countdown: a rule with count 3 is reported with 3 while the stored
            // one drops to 2. At count 1 the stored rule reaches 0 and goes inactive.
            decision = Decision{slot.id, rule};
            if (rule.scope == ReplyRule::Scope::Next && --rule.count <= 0) {
                rule.active = false;
                spent = true;
                summary = recount();
            }
            // One rule per request: those behind it neither draw nor count down for this one.
            break;
        }
    }
    // Only a rule that took its last request is announced; a step from 3 to 2 emits nothing.
    if (spent)
        announce(summary);
    return decision;
}

bool ReplyRules::recount()
{
    // The old text has to be taken before the new count is stored. Two texts are equal when the
    // count is, so switching a rule that leaves the total at 2 reports no change.
    const QString before = summary();
    const auto active =
        std::count_if(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.rule.active; });
    m_active.store(static_cast<int>(active), std::memory_order_relaxed);
    return summary() != before;
}

// Call without the lock: a directly connected slot may call rules(), which takes it.
void ReplyRules::announce(bool summaryChangedToo)
{
    emit changed();
    if (summaryChangedToo)
        emit summaryChanged(summary());
}

void ReplyRules::save(QSettings& settings) const
{
    // Works on a copy, so that requests are not held up by the mutex while the settings are
    // written.
    const QList<Numbered> list = rules();
    settings.beginGroup(kGroup);
    // An empty key removes everything in the current group. Without this, saving two rules over
    // five would leave the entries of the other three behind.
    settings.remove(QString());
    settings.beginWriteArray(kArray, static_cast<int>(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i) {
        const ReplyRule& rule = list[i].rule;
        settings.setArrayIndex(static_cast<int>(i));
        settings.setValue(QStringLiteral("port"), rule.port);
        settings.setValue(QStringLiteral("path"), rule.path);
        settings.setValue(QStringLiteral("action"), nameOf(kActions, rule.action));
        settings.setValue(QStringLiteral("body"), rule.body);
        settings.setValue(QStringLiteral("scope"), nameOf(kScopes, rule.scope));
        for (const auto& number : kNumbers)
            settings.setValue(QString::fromUtf16(number.key), rule.*number.member);
        settings.setValue(QStringLiteral("seed"), rule.seed);
    }
    settings.endArray();
    settings.endGroup();
}

void ReplyRules::load(QSettings& settings)
{
    std::vector<ReplyRule> loaded;
    settings.beginGroup(kGroup);
    const int size = settings.beginReadArray(kArray);
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        // Starts from the defaults, so a number missing from the settings keeps its own, such as
        // 503 for the status. A missing port reads as 0, which valid() refuses.
        ReplyRule rule;
        rule.port = static_cast<quint16>(settings.value(QStringLiteral("port")).toUInt());
        rule.path = settings.value(QStringLiteral("path")).toString();
        const auto action = valueNamed(kActions, settings.value(QStringLiteral("action")).toString());
        if (!action)
            continue;
        rule.action = *action;
        rule.body = settings.value(QStringLiteral("body")).toString();
        rule.scope = valueNamed(kScopes, settings.value(QStringLiteral("scope")).toString())
                         .value_or(ReplyRule::Scope::Next);
        for (const auto& number : kNumbers)
            rule.*number.member = settings.value(QString::fromUtf16(number.key), rule.*number.member).toInt();
        rule.seed = settings.value(QStringLiteral("seed")).toUInt();
        rule.active = false; // a saved rule never acts before the operator turns it on again
        if (rule.valid())
            loaded.push_back(std::move(rule));
    }
    settings.endArray();
    settings.endGroup();

    bool summary = false;
    {
        // The settings were read before taking the lock, and the whole set is swapped under it, so
        // decide() sees either the old rules or the new ones. Skipped entries leave no gap in the
        // numbers.
        const std::lock_guard lock(m_mutex);
        m_slots.clear();
        m_nextId = 1;
        for (ReplyRule& rule : loaded)
            append(m_nextId++, std::move(rule));
        summary = recount();
    }
    announce(summary);
}

void applyRule(const ReplyRules::Decision& decision, quint16 origin, sessionTool::LogKind kind,
               const httpTool::ServerRequest& request, httpTool::ServerReply& reply,
               const std::function<void(httpTool::ServerReply&)>& handle,
               const std::function<void(const sessionTool::LogBlockPtr&)>& log,
               const httpTool::TraceObserver& cutRow, const std::function<void()>& afterwards)
{
    const ReplyRule& rule = decision.rule;
    if (rule.action == ReplyRule::Action::Delay) {
        // The handler runs at once on a reply of its own; what it answered leaves once the
        // delay is over, exactly as it would have.
        auto held = std::make_shared<httpTool::ServerReply>();
        // Passes on the steps the handler registers on its own reply, including those added later,
        // since they are looked up only when this runs. The captured pointer keeps `held` alive
        // beyond this function.
        reply.afterReply([held] { held->runAfterReply(); });
        // A failure is kept until the delay is over and the answer copied, so that the caller sees
        // it as late as the terminal sees the reply.
        std::exception_ptr failure;
        try {
            handle(*held);
        } catch (...) {
            failure = std::current_exception();
        }
        // The delay starts when the handler is done: 200 ms of handling and a delay of 1000 make
        // about 1200. It blocks the calling thread.
        hold(rule.delayMs, request.interrupt);
        reply.setStatus(held->statusCode(), held->reasonPhrase());
        if (held->hasText())
            reply.setText(held->text());
        else if (held->noBody())
            reply.setNoBody();
        for (const auto& [name, value] : held->tags())
            reply.addTag(name, value);
        reply.addTag(QStringLiteral("rule"), numberedText(decision));
        // A handler that answered before it failed had its answer out: so it has here.
        if (held->sent())
            reply.sendNow();
        if (failure)
            std::rethrow_exception(failure);
        return;
    }

    // Filled in now, while the request is at hand; the steps after the reply hold the block by
    // shared pointer and do not refer to the request.
    auto block = std::make_shared<sessionTool::LogBlock>();
    block->kind = sessionTool::LogKind::Note;
    block->origin = QString::number(origin);
    block->peer = request.peerAddress;
    block->add(QStringLiteral("规则 #") + QString::number(decision.id) + QStringLiteral("：") +
               request.method + u' ' + request.path + u' ' + actionText(rule));
    reply.addTag(QStringLiteral("kind"), sessionTool::kindName(kind));
    reply.addTag(QStringLiteral("rule"), numberedText(decision));
    if (rule.action == ReplyRule::Action::Cut) {
        reply.setRaw(QByteArray());
        if (cutRow) {
            auto row = std::make_shared<httpTool::ExchangeTrace>();
            row->incoming = true;
            row->startedAt = QDateTime::currentMSecsSinceEpoch();
            row->peer = request.peerAddress;
            // The request line is put together again from its parts, with no headers, for example
            // "POST /a?x=1 HTTP/1.1", a blank line and the body. The question mark appears only
            // with a query.
            row->request = request.method.toUtf8() + ' ' + request.path.toUtf8() +
                           (request.query.isEmpty() ? QByteArray() : '?' + request.query.toUtf8()) +
                           " HTTP/1.1\r\n\r\n" + request.body;
            // A copy, so a tag must be on the reply before this point to reach the row;
            // answerByRule() adds the serial before it calls here for that reason.
            row->tags = reply.tags();
            // The log block goes first, then the row, then the sighting. The row is moved out, so
            // this step is good for one run only.
            reply.afterReply([block, log, row, cutRow, afterwards] {
                log(std::const_pointer_cast<const sessionTool::LogBlock>(block));
                cutRow(std::move(*row));
                if (afterwards)
                    afterwards();
            });
            // Leaves before the common step below, which would log the block a second time. A Cut
            // without `cutRow` does go on to that step.
            return;
        }
    } else {
        reply.setStatus(rule.status, reasonPhrase(rule.status));
        if (rule.body.isEmpty())
            reply.setNoBody();
        else
            reply.setText(rule.body);
    }
    reply.afterReply([block, log, afterwards] {
        log(std::const_pointer_cast<const sessionTool::LogBlock>(block));
        if (afterwards)
            afterwards();
    });
}

bool answerByRule(ReplyRules* rules, quint16 port, const httpTool::ServerRequest& request,
                  httpTool::ServerReply& reply, const std::function<void(httpTool::ServerReply&)>& handle,
                  const std::function<void(const sessionTool::LogBlockPtr&)>& log,
                  const httpTool::TraceObserver& cutRow, const std::function<void(const Sighting&)>& sighted)
{
    if (!rules)
        return false;
    const std::optional<ReplyRules::Decision> decision = rules->decide(port, request.path);
    if (!decision)
        return false;
    // Stays OtherPath when the route lookup does not set a kind; the lookup's own result is not
    // needed, because a rule may stand on a path without a route.
    sessionTool::LogKind kind = sessionTool::LogKind::OtherPath;
    sessionTool::pushRoute(port, request.path, &kind);
    // A delayed request runs its handler, which reads the serial and sights the terminal itself.
    std::function<void()> sight;
    if (decision->rule.action != ReplyRule::Action::Delay) {
        const QString serial = requestMember(request, "deviceKey");
        if (!serial.isEmpty()) {
            reply.addTag(QStringLiteral("deviceKey"), serial);
            // The kinds whose handlers sight their sender.
            using sessionTool::LogKind;
            // Requests of other kinds still get the serial as a tag, but no sighting.
            const bool sights = kind == LogKind::Heartbeat || kind == LogKind::Recognition ||
                                kind == LogKind::Task || kind == LogKind::TaskResult;
            // The sighting is built here, while the request can be read, and the lambda carries
            // the finished value. `sight` stays empty without a listener or a serial, and
            // applyRule() tests for that.
            if (sighted && sights)
                sight = [sighted, s = sightingOf(request, kind, serial, requestMember(request, "ip"))] {
                    sighted(s);
                };
        }
    }
    // A delayed handler's exception passes through this call to the caller, in which case no true
    // is returned.
    applyRule(*decision, port, kind, request, reply, handle, log, cutRow, sight);
    return true;
}

} // namespace callbackTool
