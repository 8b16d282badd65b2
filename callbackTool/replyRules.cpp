#include "callbackTool/replyRules.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace callbackTool {

namespace {

const QString kGroup = QStringLiteral("replyRules");
const QString kArray = QStringLiteral("rules");

struct Named {
    ReplyRule::Action action;
    const char16_t* name;
};
constexpr Named kActions[] = {
    {ReplyRule::Action::Status, u"status"},
    {ReplyRule::Action::Delay, u"delay"},
    {ReplyRule::Action::Cut, u"cut"},
};

QString actionName(ReplyRule::Action action)
{
    for (const Named& named : kActions) {
        if (named.action == action)
            return QString::fromUtf16(named.name);
    }
    return QString();
}

std::optional<ReplyRule::Action> actionNamed(const QString& name)
{
    for (const Named& named : kActions) {
        if (name == QStringView(named.name))
            return named.action;
    }
    return std::nullopt;
}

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
        id = m_nextId++;
        m_slots.push_back(Slot{id, std::move(rule), std::mt19937(0)});
        m_slots.back().draws.seed(m_slots.back().rule.seed);
        summary = recount();
    }
    announce(summary);
    return id;
}

bool ReplyRules::update(int id, ReplyRule rule)
{
    if (!rule.valid())
        return false;
    bool summary = false;
    {
        const std::lock_guard lock(m_mutex);
        const auto it =
            std::find_if(m_slots.begin(), m_slots.end(), [id](const Slot& s) { return s.id == id; });
        if (it == m_slots.end())
            return false;
        it->rule = std::move(rule);
        it->draws.seed(it->rule.seed);
        summary = recount();
    }
    announce(summary);
    return true;
}

bool ReplyRules::remove(int id)
{
    bool summary = false;
    {
        const std::lock_guard lock(m_mutex);
        const auto it =
            std::find_if(m_slots.begin(), m_slots.end(), [id](const Slot& s) { return s.id == id; });
        if (it == m_slots.end())
            return false;
        m_slots.erase(it);
        summary = recount();
    }
    announce(summary);
    return true;
}

bool ReplyRules::setActive(int id, bool active)
{
    bool summary = false;
    {
        const std::lock_guard lock(m_mutex);
        const auto it =
            std::find_if(m_slots.begin(), m_slots.end(), [id](const Slot& s) { return s.id == id; });
        if (it == m_slots.end())
            return false;
        if (active && it->rule.scope == ReplyRule::Scope::Next && it->rule.count <= 0)
            return false;
        it->rule.active = active;
        if (active)
            it->draws.seed(it->rule.seed);
        summary = recount();
    }
    announce(summary);
    return true;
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
        const std::lock_guard lock(m_mutex);
        for (Slot& slot : m_slots) {
            ReplyRule& rule = slot.rule;
            if (!rule.active || rule.port != port || path.compare(rule.path, Qt::CaseInsensitive) != 0)
                continue;
            // The generator's raw output is the same on every platform, so a seed repeats a run.
            if (rule.scope == ReplyRule::Scope::Share &&
                slot.draws() % 100 >= static_cast<quint32>(rule.share))
                continue;
            decision = Decision{slot.id, rule};
            if (rule.scope == ReplyRule::Scope::Next && --rule.count <= 0) {
                rule.active = false;
                spent = true;
                summary = recount();
            }
            break;
        }
    }
    if (spent)
        announce(summary);
    return decision;
}

bool ReplyRules::recount()
{
    const QString before = summary();
    const auto active =
        std::count_if(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.rule.active; });
    m_active.store(static_cast<int>(active), std::memory_order_relaxed);
    return summary() != before;
}

void ReplyRules::announce(bool summaryChangedToo)
{
    emit changed();
    if (summaryChangedToo)
        emit summaryChanged(summary());
}

void ReplyRules::save(QSettings& settings) const
{
    const QList<Numbered> list = rules();
    settings.beginGroup(kGroup);
    settings.remove(QString());
    settings.beginWriteArray(kArray, static_cast<int>(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i) {
        const ReplyRule& rule = list[i].rule;
        settings.setArrayIndex(static_cast<int>(i));
        settings.setValue(QStringLiteral("port"), rule.port);
        settings.setValue(QStringLiteral("path"), rule.path);
        settings.setValue(QStringLiteral("action"), actionName(rule.action));
        settings.setValue(QStringLiteral("status"), rule.status);
        settings.setValue(QStringLiteral("body"), rule.body);
        settings.setValue(QStringLiteral("delayMs"), rule.delayMs);
        settings.setValue(QStringLiteral("scope"), rule.scope == ReplyRule::Scope::Next
                                                       ? QStringLiteral("next")
                                                       : QStringLiteral("share"));
        settings.setValue(QStringLiteral("count"), rule.count);
        settings.setValue(QStringLiteral("share"), rule.share);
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
        ReplyRule rule;
        rule.port = static_cast<quint16>(settings.value(QStringLiteral("port")).toUInt());
        rule.path = settings.value(QStringLiteral("path")).toString();
        const auto action = actionNamed(settings.value(QStringLiteral("action")).toString());
        if (!action)
            continue;
        rule.action = *action;
        rule.status = settings.value(QStringLiteral("status"), rule.status).toInt();
        rule.body = settings.value(QStringLiteral("body")).toString();
        rule.delayMs = settings.value(QStringLiteral("delayMs"), rule.delayMs).toInt();
        rule.scope = settings.value(QStringLiteral("scope")).toString() == u"share" ? ReplyRule::Scope::Share
                                                                                    : ReplyRule::Scope::Next;
        rule.count = settings.value(QStringLiteral("count"), rule.count).toInt();
        rule.share = settings.value(QStringLiteral("share"), rule.share).toInt();
        rule.seed = settings.value(QStringLiteral("seed")).toUInt();
        rule.active = false; // a saved rule never acts before the operator turns it on again
        if (rule.valid())
            loaded.push_back(std::move(rule));
    }
    settings.endArray();
    settings.endGroup();

    bool summary = false;
    {
        const std::lock_guard lock(m_mutex);
        m_slots.clear();
        m_nextId = 1;
        for (ReplyRule& rule : loaded) {
            m_slots.push_back(Slot{m_nextId++, std::move(rule), std::mt19937(0)});
            m_slots.back().draws.seed(m_slots.back().rule.seed);
        }
        summary = recount();
    }
    announce(summary);
}

void applyRule(const ReplyRules::Decision& decision, quint16 origin, sessionTool::LogKind kind,
               const httpTool::ServerRequest& request, httpTool::ServerReply& reply,
               const std::function<void(httpTool::ServerReply&)>& handle,
               const std::function<void(const sessionTool::LogBlockPtr&)>& log,
               const httpTool::TraceObserver& cutRow)
{
    const ReplyRule& rule = decision.rule;
    if (rule.action == ReplyRule::Action::Delay) {
        // The handler runs at once on a reply of its own; what it answered leaves once the
        // delay is over, exactly as it would have.
        auto held = std::make_shared<httpTool::ServerReply>();
        reply.afterReply([held] { held->runAfterReply(); });
        std::exception_ptr failure;
        try {
            handle(*held);
        } catch (...) {
            failure = std::current_exception();
        }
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
            row->request = request.method.toUtf8() + ' ' + request.path.toUtf8() +
                           (request.query.isEmpty() ? QByteArray() : '?' + request.query.toUtf8()) +
                           " HTTP/1.1\r\n\r\n" + request.body;
            row->tags = reply.tags();
            reply.afterReply([block, log, row, cutRow] {
                log(std::const_pointer_cast<const sessionTool::LogBlock>(block));
                cutRow(std::move(*row));
            });
            return;
        }
    } else {
        reply.setStatus(rule.status, reasonPhrase(rule.status));
        if (rule.body.isEmpty())
            reply.setNoBody();
        else
            reply.setText(rule.body);
    }
    reply.afterReply([block, log] { log(std::const_pointer_cast<const sessionTool::LogBlock>(block)); });
}

} // namespace callbackTool
