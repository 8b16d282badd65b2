/*
 * Holds the history's rows and feeds them to the table views. The Recorder's wake is queued to the
 * model's thread as drainSoon, which runs flush at once or through the batch timer; flush drains
 * the Recorder, numbers and appends the rows, has link tie related ones together, then lets trim
 * drop the oldest. Numbers are consecutive and rows leave only at the front, which is what lets
 * rowOf find a row by subtraction. Row bodies that leave the history are handed back to the
 * Recorder.
 */
#include "historyTool/historyModel.h"

#include <QDateTime>
#include <QMetaObject>

#include <algorithm>
#include <optional>

#include "sessionTool/kindTable.h"

namespace historyTool {

namespace {

// An address as both sides write it: without brackets or the IPv4-mapped prefix.
QString plainAddress(QString address)
{
    if (address.startsWith(u'[') && address.endsWith(u']'))
        address = address.mid(1, address.size() - 2);
    if (address.startsWith(QStringLiteral("::ffff:"), Qt::CaseInsensitive))
        address = address.mid(7);
    return address;
}

QString statusText(const Exchange& x)
{
    // Only the first line of a failure fits the cell; the tooltip gives all of it. A failure
    // "timeout" with status 500 reads "timeout (500)". With no failure, status or rule the text
    // stays empty.
    QString text;
    if (!x.failure.isEmpty())
        text =
            x.failure.section(u'\n', 0, 0) + (x.status ? QStringLiteral(" (%1)").arg(x.status) : QString());
    else if (x.status)
        text = QString::number(x.status);
    // A reply rule's answer (or cut, or held reply) never reads as the handler's.
    if (!x.rule.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("应答规则 ") + x.rule;
    return text;
}

} // namespace

HistoryModel::HistoryModel(std::shared_ptr<Recorder> recorder, QObject* parent)
    : QAbstractTableModel(parent), m_recorder(std::move(recorder))
{
    m_batchTimer.setSingleShot(true);
    connect(&m_batchTimer, &QTimer::timeout, this, &HistoryModel::flush);
    // Started before the wake is set, because drainSoon reads the elapsed time.
    m_sinceDrain.start();
    // The wake itself only posts an event, whatever thread calls it; the rows are touched on the
    // model's own thread, so they need no lock.
    m_recorder->setWake(
        [this] { QMetaObject::invokeMethod(this, &HistoryModel::drainSoon, Qt::QueuedConnection); });
}

HistoryModel::~HistoryModel()
{
    // The wake captures `this`, and the Recorder is shared and may outlive the model, so it has to
    // be cleared here.
    m_recorder->setWake(nullptr);
}

int HistoryModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Null for a row out of range, -1 included, so at(rowOf(id)) is a complete lookup: it gives null
// when the row has left the history.
ExchangePtr HistoryModel::at(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[std::size_t(row)] : nullptr;
}

int HistoryModel::rowOf(quint64 id) const
{
    if (m_rows.empty() || id < m_rows.front()->id)
        return -1;
    // With the oldest row numbered 41, number 43 is row 2. The subtraction is unsigned, so the
    // test above for numbers below the first must come before it.
    const quint64 row = id - m_rows.front()->id;
    return row < m_rows.size() ? int(row) : -1;
}

QString HistoryModel::text(const Exchange& x, int column)
{
    switch (column) {
    case Time:
        return QDateTime::fromMSecsSinceEpoch(x.time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    case Way:
        return x.direction == Direction::Sent ? QStringLiteral("发送") : QStringLiteral("接收");
    case Origin:
        return x.origin;
    case Peer:
        return x.peer;
    case Method:
        return x.method;
    case Target:
        return x.target;
    case Kind:
        return kindCaption(x.kind);
    case Serial:
        return x.serial;
    case PersonId:
        return x.personId;
    case PersonName:
        return x.personName;
    case Status:
        return statusText(x);
    case Duration:
        // Microseconds shown as milliseconds with one decimal: 1234 reads "1.2".
        return QString::number(double(x.durationUs) / 1000.0, 'f', 1);
    case RequestSize:
        return QString::number(x.requestSize);
    case ReplySize:
        return QString::number(x.replySize);
    case Related:
        // What the link is and the other row's number ("重发自 #12"), never a bare word.
        return x.related ? x.relation : QString();
    }
    return QString();
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const
{
    const ExchangePtr x = at(index.row());
    if (!x || index.column() < 0 || index.column() >= ColumnCount)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return text(*x, index.column());
    case Qt::ToolTipRole:
        if (index.column() == Related && x->related)
            return x->relation;
        if (index.column() == Status && !x->failure.isEmpty())
            return x->failure;
        return {};
    // Numbers are given as numbers, since as text "10" would sort before "9".
    case SortRole:
        switch (index.column()) {
        // The time shown, not the order the exchanges ended in (a slow reply ends after a
        // quicker later one); rows of the same millisecond keep the history's order.
        case Time:
            return QVariant::fromValue(x->time);
        case Status:
            // Sorts by the code alone, so rows without a reply (0) come together whatever their
            // failure text says.
            return x->status;
        case Duration:
            return QVariant::fromValue(x->durationUs);
        case RequestSize:
            return QVariant::fromValue(qint64(x->requestSize));
        case ReplySize:
            return QVariant::fromValue(qint64(x->replySize));
        default:
            return text(*x, index.column());
        }
    case KindRole:
        return x->kind;
    case WayRole:
        // Fixed words for the filters to compare with, independent of the caption the column
        // shows.
        return x->direction == Direction::Sent ? QStringLiteral("sent") : QStringLiteral("received");
    default:
        return {};
    }
}

QString HistoryModel::columnTitle(int column)
{
    static const char16_t* const kHeaders[ColumnCount] = {
        u"时间",   u"方向", u"来源", u"对方地址", u"方法",     u"路径",     u"类型", u"设备序列号",
        u"人员ID", u"姓名", u"状态", u"耗时(ms)", u"请求字节", u"回复字节", u"关联"};
    return column >= 0 && column < ColumnCount ? QString::fromUtf16(kHeaders[column]) : QString();
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return columnTitle(section);
}

void HistoryModel::drainSoon()
{
    // A pending timer will take whatever is queued by then, so further wakes need nothing more.
    if (m_batchTimer.isActive())
        return;
    const qint64 waited = m_sinceDrain.elapsed();
    if (waited >= kBatchInterval)
        flush();
    else
        m_batchTimer.start(int(kBatchInterval - waited));
}

// Called by flush once `x` has its number and is in m_rows. A copy with a preset link marks its
// original; the rest is matched by kind, through the tables of latest numbers.
void HistoryModel::link(Exchange& x)
{
    // Each side says what the other row is to it, with its number.
    const auto tie = [this, &x](quint64 otherId, const QString& mine, const QString& theirs) {
        // The tables are not cleared when rows leave, so a stored number may have no row any more;
        // then neither side is changed.
        const ExchangePtr other = at(rowOf(otherId));
        if (!other)
            return;
        x.related = other->id;
        x.relation = mine + QStringLiteral(" #%1").arg(other->id);
        other->related = x.id;
        other->relation = theirs + QStringLiteral(" #%1").arg(x.id);
        const int row = rowOf(other->id);
        emit dataChanged(index(row, Related), index(row, Related));
    };
    if (x.related) {
        // A resend or a redelivery names its original; the original points at its latest copy,
        // unless it is tied to a row of another kind (a photo to its command).
        static const QString kResent = QStringLiteral("重发自 #");
        static const QString kRedelivered = QStringLiteral("重新投递自 #");
        static const QString kResentAs = QStringLiteral("已重发为");
        static const QString kRedeliveredAs = QStringLiteral("已重新投递为");
        const bool resent = x.relation.startsWith(kResent);
        const ExchangePtr original = at(rowOf(x.related));
        // If #5 is resent as #9 and again as #12, it ends up pointing at #12, while both copies
        // keep naming #5.
        if (original && (resent || x.relation.startsWith(kRedelivered)) &&
            (!original->related || original->relation.startsWith(kResentAs) ||
             original->relation.startsWith(kRedeliveredAs))) {
            original->related = x.id;
            original->relation = (resent ? kResentAs : kRedeliveredAs) + QStringLiteral(" #%1").arg(x.id);
            const int row = rowOf(original->id);
            emit dataChanged(index(row, Related), index(row, Related));
        }
    }
    using sessionTool::LogKind;
    // An unknown kind gives an empty optional, which equals none of the kinds below, so the row is
    // left unmatched.
    const std::optional<LogKind> kind = sessionTool::kindNamed(x.kind);
    if (kind == LogKind::Command && x.target.startsWith(QStringLiteral("/face/takeImg"))) {
        m_takeImage.insert(plainAddress(x.peer), x.id);
    } else if (kind == LogKind::RegistrationPhoto) {
        // The address the terminal reports comes first, then the one the connection came from, as
        // the two can differ. The first that yields a link ends the search.
        for (const QString& address : {plainAddress(x.deviceIp), plainAddress(x.peer)}) {
            const auto found = m_takeImage.constFind(address);
            if (address.isEmpty() || found == m_takeImage.constEnd())
                continue;
            const ExchangePtr command = at(rowOf(*found));
            // A command at 1000 ms takes photos timed from 1000 to 31000 ms, both ends included;
            // an earlier photo cannot be its answer.
            if (command && x.time - command->time <= kPhotoLinkMs && x.time >= command->time) {
                tie(command->id, QStringLiteral("设备拍照"), QStringLiteral("注册照"));
                break;
            }
        }
    } else if (kind == LogKind::Task && !x.taskNo.isEmpty()) {
        m_tasks.insert(x.taskNo, x.id);
        // An exchange reaches the history once its connection has ended, so a result answered
        // quickly can be here before its task: it waits for it, unless already tied.
        if (const auto found = m_taskResults.constFind(x.taskNo); found != m_taskResults.constEnd()) {
            const ExchangePtr result = at(rowOf(*found));
            if (result && !result->related && result->time >= x.time)
                tie(result->id, QStringLiteral("任务结果"), QStringLiteral("任务"));
        }
    } else if (kind == LogKind::TaskResult && !x.taskNo.isEmpty()) {
        // Stored even when the task is not here yet, so that the task can find it on arriving.
        m_taskResults.insert(x.taskNo, x.id);
        if (const auto found = m_tasks.constFind(x.taskNo); found != m_tasks.constEnd()) {
            const ExchangePtr task = at(rowOf(*found));
            if (task && task->time <= x.time)
                tie(task->id, QStringLiteral("任务"), QStringLiteral("任务结果"));
        }
    }
}

void HistoryModel::flush()
{
    // flush may also be called directly; stopping the timer and restarting the clock makes the
    // next wait count from this drain.
    m_batchTimer.stop();
    m_sinceDrain.restart();
    std::vector<ExchangePtr> batch = m_recorder->drain();
    // An empty batch must not reach beginInsertRows, whose last row would come before its first.
    if (!batch.empty()) {
        // A batch larger than the history keeps only its newest rows.
        const std::size_t keep = std::size_t(std::max<qsizetype>(1, m_recorder->bounds().maxRows));
        // With 120 queued and room for 100, the first 20 are skipped. They get no number, so the
        // numbers in m_rows stay without gaps, as rowOf needs.
        std::size_t skip = batch.size() > keep ? batch.size() - keep : 0;
        for (std::size_t i = 0; i < skip; ++i) {
            m_recorder->forget(batch[i]->requestBody);
            m_recorder->forget(batch[i]->replyBody);
        }
        m_dropped += skip;
        const int first = int(m_rows.size());
        beginInsertRows({}, first, first + int(batch.size() - skip) - 1);
        for (std::size_t i = skip; i < batch.size(); ++i) {
            ExchangePtr& x = batch[i];
            x->id = m_nextId++;
            m_bytes += x->memoryBytes();
            m_rows.push_back(x);
            link(*x);
        }
        endInsertRows();
        // Only after endInsertRows: a removal must not be announced inside an insertion.
        trim();
    }
    // Outside the test for an empty batch, because the Recorder's own drops count too and can grow
    // without a new row.
    if (dropped() != m_reportedDropped) {
        m_reportedDropped = dropped();
        emit droppedChanged(m_reportedDropped);
    }
}

void HistoryModel::trim()
{
    const Bounds& bounds = m_recorder->bounds();
    std::size_t count = 0;
    qint64 bytes = m_bytes;
    // Counts first and removes after, as beginRemoveRows needs the whole range beforehand. 103
    // rows against a limit of 100 give a count of 3. The newest row always stays, even if it alone
    // exceeds the byte limit.
    while (count + 1 < m_rows.size() &&
           (qsizetype(m_rows.size() - count) > bounds.maxRows || bytes > bounds.maxBytes)) {
        bytes -= m_rows[count]->memoryBytes();
        ++count;
    }
    if (count == 0)
        return;
    beginRemoveRows({}, 0, int(count) - 1);
    for (std::size_t i = 0; i < count; ++i) {
        // A reference into the deque, valid only until pop_front below.
        const ExchangePtr& x = m_rows.front();
        m_recorder->forget(x->requestBody);
        m_recorder->forget(x->replyBody);
        m_rows.pop_front();
    }
    m_bytes = bytes;
    m_dropped += count;
    endRemoveRows();
}

} // namespace historyTool
