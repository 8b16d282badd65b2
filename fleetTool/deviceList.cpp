/*
 * Keeps one row per terminal in a list that views read as a table, and merges operator edits,
 * sheet imports and pushes from terminals into it. A push goes through sighted(), which finds or
 * creates the row by serial, settles which address it belongs to, records a heartbeat and then
 * re-evaluates the online state. That state is stored in the row and changes only in refresh(), so
 * time alone alters nothing until tick() runs; nextChange() tells a timer when that is worth
 * doing. Rows marked found are temporary and are neither saved nor announced by keptChanged. Row
 * numbers shift when a row is removed, so a number or reference held across a removal must be
 * looked up again.
 */
#include "fleetTool/deviceList.h"

#include <QFile>
#include <QSettings>
#include <QStringDecoder>

#include <algorithm>

#include "dataTool/csv.h"
#include "httpTool/atomicFile.h"

namespace fleetTool {

namespace {

using std::chrono::milliseconds;

// ASCII only, unlike QChar::isDigit(), which also accepts the digits of other scripts.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(QChar c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool isLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Four decimal parts of 0-255; a leading zero is refused, as some readers take it for octal.
bool isIpv4(QStringView text)
{
    const auto parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (QStringView part : parts) {
        // With at most three ASCII digits, the toInt() below can neither fail nor overflow.
        if (part.isEmpty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), isDigit))
            return false;
        if (part.size() > 1 && part.front() == u'0')
            return false;
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

// Groups of up to four hex digits, at most one "::", an IPv4 address as the last 32 bits
// allowed, and a zone ("%eth0") after it.
bool isIpv6(QStringView text)
{
    // The zone is checked and cut off first, so its letters and dots never reach the group parser.
    const qsizetype zone = text.indexOf(u'%');
    if (zone >= 0) {
        const QStringView name = text.mid(zone + 1);
        if (name.isEmpty() || !std::all_of(name.begin(), name.end(), [](QChar c) {
                return isLetter(c) || isDigit(c) || c == u'_' || c == u'-' || c == u'.';
            }))
            return false;
        text = text.left(zone);
    }
    const qsizetype gap = text.indexOf(QStringView(u"::"));
    // Searching from gap + 1 also catches overlapping pairs: ":::" has one at 0 and another at 1,
    // and is refused.
    if (gap >= 0 && text.indexOf(QStringView(u"::"), gap + 1) >= 0)
        return false;
    int groups = 0;
    // Adds the groups of one side of the "::" to the shared count. An empty side is valid and adds
    // none, as in "::1"; an empty field inside a side, left by a stray colon, is a fault. Only the
    // side marked last may end in an IPv4 address, which counts as two groups.
    const auto countGroups = [&groups](QStringView part, bool last) {
        if (part.isEmpty())
            return true;
        const auto fields = part.split(u':');
        for (qsizetype i = 0; i < fields.size(); ++i) {
            const QStringView field = fields[i];
            if (last && i == fields.size() - 1 && field.contains(u'.')) {
                if (!isIpv4(field))
                    return false;
                groups += 2;
                continue;
            }
            if (field.isEmpty() || field.size() > 4 || !std::all_of(field.begin(), field.end(), isHexDigit))
                return false;
            ++groups;
        }
        return true;
    };
    if (gap < 0)
        return countGroups(text, true) && groups == 8;
    return countGroups(text.left(gap), false) && countGroups(text.mid(gap + 2), true) && groups < 8;
}

// An unknown number gives an empty cell, while a known zero shows as "0".
QString displayed(const std::optional<qint64>& number)
{
    return number ? QString::number(*number) : QString();
}

const QString kFoundText = QStringLiteral("自动发现");

// The starting line is stored because blank lines are dropped and quoted cells may span lines, so
// a row's position in the vector does not give its line in the file.
struct CsvRow {
    int line = 0; // where the row starts, from 1
    QStringList cells;
};

// The sheet's rows (blank lines are none), quoted cells and the writer's escape undone; the
// line and reason of a quote that breaks the form.
std::optional<std::pair<int, QString>> readCsv(const QString& text, std::vector<CsvRow>& rows)
{
    CsvRow row{1, {}};
    QString cell;
    int line = 1;
    // quoted means inside an open quote; wasQuoted means this cell's quote has closed, so only a
    // separator may follow; hasText means the row holds more than unquoted spaces.
    bool quoted = false, wasQuoted = false, hasText = false;
    const auto endCell = [&] {
        row.cells << dataTool::csvCellText(cell);
        cell.clear();
        wasQuoted = false;
    };
    const auto endRow = [&] {
        endCell();
        // A row of one blank cell is a blank line and is dropped. A lone comma makes two cells and
        // is kept, and so is a quoted empty cell, since its quote sets hasText.
        if (hasText || row.cells.size() > 1)
            rows.push_back(row);
        // Runs before the caller advances line, hence the + 1 for the next row's start.
        row = {line + 1, {}};
        hasText = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (quoted) {
            // Inside quotes a doubled quote is one literal quote: "a""b" in quotes reads as a"b.
            // This test must come before the one for a closing quote.
            if (ch == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                cell += u'"';
                ++i;
            } else if (ch == u'"') {
                quoted = false;
            } else {
                // A line break inside quotes belongs to the cell, but still counts, so that later
                // faults name the right line.
                line += ch == u'\n';
                cell += ch;
            }
        } else if (ch == u'"') {
            if (!cell.isEmpty() || wasQuoted)
                return std::pair(line, QStringLiteral("引号只能出现在单元格开头"));
            quoted = wasQuoted = hasText = true;
        } else if (ch == u',') {
            endCell();
        } else if (ch == u'\r' || ch == u'\n') {
            // CR LF is taken as one line end; a CR or LF alone also ends the row.
            if (ch == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            endRow();
            ++line;
        } else {
            if (wasQuoted)
                return std::pair(line, QStringLiteral("引号后的单元格多出了文字"));
            cell += ch;
            hasText = hasText || !ch.isSpace();
        }
    }
    // Reports where the row started, since an unclosed quote swallows the rest of the text and the
    // current line would be the last one.
    if (quoted)
        return std::pair(row.line, QStringLiteral("引号没有闭合"));
    // Ends a last row that has no line break after it. When the text did end with one, this row is
    // blank and endRow() drops it.
    endRow();
    return std::nullopt;
}

} // namespace

QString stateText(State state)
{
    switch (state) {
    case State::Online:
        return QStringLiteral("在线");
    case State::Offline:
        return QStringLiteral("离线");
    case State::Unknown:
        break;
    }
    return QStringLiteral("未知");
}

// Returns nullopt for a valid address. The tests run from the most telling to the most general, so
// that a near miss gets a specific reason. Surrounding spaces count as a fault, so typed text has
// to be trimmed by the caller.
std::optional<QString> addressFault(const QString& text)
{
    if (text.isEmpty())
        return QStringLiteral("地址是空的");
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); }))
        return QStringLiteral("地址里不能有空白");
    if (text.startsWith(u'['))
        return QStringLiteral("IPv6地址不加方括号");
    if (text.contains(u':')) {
        if (isIpv6(text))
            return std::nullopt;
        const qsizetype colon = text.lastIndexOf(u':');
        if (text.count(u':') == 1 && colon + 1 < text.size() &&
            std::all_of(text.begin() + colon + 1, text.end(), isDigit))
            return QStringLiteral("地址不带端口");
        return QStringLiteral("不是有效的IPv6地址");
    }
    // Anything made only of digits and dots has to be a full IPv4 address; otherwise "10.0.1"
    // would pass as a host name below.
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return isDigit(c) || c == u'.'; }))
        return isIpv4(text) ? std::nullopt : std::optional(QStringLiteral("不是有效的IPv4地址"));
    // A host name: labels of letters, digits and hyphens, 1 to 63 each, no hyphen at either end.
    if (text.size() > 253)
        return QStringLiteral("主机名超过253个字符");
    for (QStringView label : QStringView(text).split(u'.')) {
        if (label.isEmpty() || label.size() > 63)
            return QStringLiteral("主机名的每一段应有1到63个字符");
        if (!std::all_of(label.begin(), label.end(),
                         [](QChar c) { return isLetter(c) || isDigit(c) || c == u'-'; }))
            return QStringLiteral("主机名只能有字母、数字和连字符");
        if (label.front() == u'-' || label.back() == u'-')
            return QStringLiteral("主机名的一段不能以连字符开头或结尾");
    }
    return std::nullopt;
}

DeviceList::DeviceList(QObject* parent)
    : QAbstractTableModel(parent), m_clock([] { return std::chrono::steady_clock::now(); })
{
    // Lets stateChanged carry a State through a queued connection.
    qRegisterMetaType<fleetTool::State>();
}

// Time points already stored in the rows are compared with the new clock's, so both clocks must
// share a time base, or the clock must be set before the first push.
void DeviceList::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

TimePoint DeviceList::now() const
{
    return m_clock();
}

int DeviceList::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and the cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int DeviceList::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString DeviceList::columnTitle(int column)
{
    // The order must follow the Column enum. exportCsv() writes these titles and importCsv()
    // recognises a header by the first two, so changing those affects sheets already exported.
    static const QStringList titles{
        QStringLiteral("名称"),   QStringLiteral("地址"),     QStringLiteral("序列号"),
        QStringLiteral("状态"),   QStringLiteral("最后心跳"), QStringLiteral("人员数"),
        QStringLiteral("人脸数"), QStringLiteral("版本"),     QStringLiteral("最近操作"),
    };
    return column >= 0 && column < titles.size() ? titles[column] : QString();
}

QVariant DeviceList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return columnTitle(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// StateRole, FoundRole, NoteRole and the tooltip describe the whole row and give the same answer
// in each column; only the display text depends on the column.
QVariant DeviceList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Device& d = m_rows[index.row()];
    switch (role) {
    case StateRole:
        return static_cast<int>(d.state);
    case FoundRole:
        return d.found;
    case NoteRole:
    case Qt::ToolTipRole:
        return d.note.isEmpty() ? QVariant() : QVariant(d.note);
    case Qt::DisplayRole:
        break;
    default:
        return {};
    }
    switch (index.column()) {
    case Name: {
        // A found row says so where its name goes; a note follows the name.
        QString text = d.name;
        // A found row named "Gate" with note "x" shows "Gate（自动发现） · x"; without a name, it shows
        // "自动发现 · x".
        if (d.found)
            text = text.isEmpty() ? kFoundText : QStringLiteral("%1（%2）").arg(text, kFoundText);
        if (!d.note.isEmpty())
            text += (text.isEmpty() ? QString() : QStringLiteral(" · ")) + d.note;
        return text;
    }
    case Address:
        if (!d.pushedIp.isEmpty() && d.pushedIp != d.address)
            return QStringLiteral("%1 (上报 %2)").arg(d.address, d.pushedIp);
        return d.address;
    case Serial:
        return d.serial;
    case StateColumn:
        return stateText(d.state);
    case LastHeartbeat:
        return d.lastHeartbeatWall.isValid()
                   ? d.lastHeartbeatWall.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                   : QString();
    case Persons:
        return displayed(d.personCount);
    case Faces:
        return displayed(d.faceCount);
    case Version:
        return d.version;
    case LastAction:
        return d.lastAction;
    default:
        return {};
    }
}

const Device& DeviceList::device(int row) const
{
    return m_rows.at(row);
}

int DeviceList::count() const
{
    return static_cast<int>(m_rows.size());
}

int DeviceList::foundCount() const
{
    return static_cast<int>(
        std::count_if(m_rows.begin(), m_rows.end(), [](const Device& d) { return d.found; }));
}

int DeviceList::rowOfSerial(const QString& serial) const
{
    // Rows added by hand may have no serial yet, so an empty one must not match the first of them.
    if (serial.isEmpty())
        return -1;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].serial == serial)
            return row;
    }
    return -1;
}

int DeviceList::rowOfAddress(const QString& address) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        // Case is ignored because host names and the hex digits of IPv6 addresses mean the same in
        // either case.
        if (m_rows[row].address.compare(address, Qt::CaseInsensitive) == 0)
            return row;
    }
    return -1;
}

State DeviceList::state(int row) const
{
    return m_rows.at(row).state;
}

milliseconds DeviceList::interval(int row) const
{
    return intervalOf(m_rows.at(row));
}

// An interval that was set wins, then the measured spacing, then the default. Two beats are the
// least that give a gap.
milliseconds DeviceList::intervalOf(const Device& d)
{
    if (d.setInterval)
        return *d.setInterval;
    if (d.recentBeats.size() >= 2) {
        // The median gap of the last few heartbeats: one late or doubled beat does not move it.
        std::vector<milliseconds> gaps;
        for (qsizetype i = 1; i < d.recentBeats.size(); ++i)
            gaps.push_back(std::chrono::duration_cast<milliseconds>(d.recentBeats[i] - d.recentBeats[i - 1]));
        std::sort(gaps.begin(), gaps.end());
        const std::size_t middle = gaps.size() / 2;
        // Five beats give four gaps, so the two middle ones are averaged: 60, 60, 61 and 180 s
        // give 60.5 s, and the late beat hardly counts.
        return gaps.size() % 2 ? gaps[middle] : (gaps[middle - 1] + gaps[middle]) / 2;
    }
    return kDefaultInterval;
}

int DeviceList::onlineCount() const
{
    return static_cast<int>(std::count_if(m_rows.begin(), m_rows.end(),
                                          [](const Device& d) { return d.state == State::Online; }));
}

// The caller must have checked that there is a heartbeat. With the default 60 s interval the limit
// is 181 s after the last beat.
TimePoint DeviceList::limitOf(const Device& d)
{
    return *d.lastHeartbeat + 3 * intervalOf(d) + std::chrono::seconds(1);
}

bool DeviceList::heardLately(const Device& d, TimePoint at)
{
    // Not shorter than for the default interval: until the second sender is known, its beats
    // pass for the row's own and shorten the spacing; and a terminal that moved never pushes
    // from the address it left again.
    return d.lastSeen &&
           at < *d.lastSeen + 3 * std::max(intervalOf(d), kDefaultInterval) + std::chrono::seconds(1);
}

State DeviceList::evaluate(const Device& d, TimePoint at)
{
    if (!d.lastHeartbeat)
        return State::Unknown;
    // Online while less than three intervals and a second have passed since the last beat.
    return at < limitOf(d) ? State::Online : State::Offline;
}

void DeviceList::changed(int row, int first, int last)
{
    emit dataChanged(index(row, first), index(row, last));
}

// The new state is stored before either signal goes out, so a slot that asks state() or
// onlineCount() sees it. An unchanged state emits nothing.
void DeviceList::refresh(int row, TimePoint at)
{
    Device& d = m_rows[row];
    const State to = evaluate(d, at);
    if (to == d.state)
        return;
    const State from = d.state;
    d.state = to;
    changed(row, StateColumn, StateColumn);
    emit stateChanged(row, from, to);
}

void DeviceList::tick()
{
    // One reading of the clock serves the whole pass, so rows are judged against the same instant.
    const TimePoint at = now();
    for (int row = 0; row < m_rows.size(); ++row)
        refresh(row, at);
}

std::optional<TimePoint> DeviceList::nextChange() const
{
    std::optional<TimePoint> next;
    for (const Device& d : m_rows) {
        // Only a row shown online changes with time; the others change with their next beat.
        if (d.state != State::Online || !d.lastHeartbeat)
            continue;
        const TimePoint at = limitOf(d);
        if (!next || at < *next)
            next = at;
    }
    return next;
}

// Records a heartbeat without signalling or re-evaluating; sighted() redraws from LastHeartbeat to
// the returned column and then calls refresh().
int DeviceList::beat(Device& d, const Sighting& s, TimePoint at)
{
    d.lastHeartbeat = at;
    // The wall time is for display only; the online state is worked out from the steady clock,
    // which a change of the system time does not move.
    d.lastHeartbeatWall = s.wallTime.isValid() ? s.wallTime : QDateTime::currentDateTime();
    d.recentBeats.append(at);
    if (d.recentBeats.size() > kSpacingBeats)
        d.recentBeats.removeFirst();
    // The last column whose text may have changed: only what a beat brings is redrawn.
    int last = LastHeartbeat;
    // A count the push does not carry leaves the known one in place. These tests follow the column
    // order, so the last one that matches gives the rightmost changed column.
    if (s.personCount && s.personCount != d.personCount) {
        d.personCount = s.personCount;
        last = Persons;
    }
    if (s.faceCount && s.faceCount != d.faceCount) {
        d.faceCount = s.faceCount;
        last = Faces;
    }
    if (!s.version.isEmpty() && s.version != d.version) {
        d.version = s.version;
        last = Version;
    }
    return last;
}

// Works in a fixed order: pick the row, decide whether the sender's address is to be believed,
// store what changed, then signal. A push without a serial cannot be matched to a terminal and is
// dropped.
void DeviceList::sighted(const Sighting& s)
{
    if (s.serial.isEmpty())
        return;
    // A sighting without a time of its own counts as seen now.
    const TimePoint at = s.at == TimePoint() ? now() : s.at;
    int row = rowOfSerial(s.serial);
    int waiting = -1; // a row added by hand at the sender's address, its serial not yet known
    // A waiting row takes precedence over a row that already has the serial, so the operator's
    // entry survives a merge.
    for (int r = 0; r < m_rows.size(); ++r) {
        if (m_rows[r].serial.isEmpty() && m_rows[r].address.compare(s.address, Qt::CaseInsensitive) == 0) {
            waiting = r;
            break;
        }
    }
    bool kept = false;
    const bool tookSerial = waiting >= 0;
    if (waiting >= 0) {
        Device& w = m_rows[waiting];
        w.serial = s.serial;
        kept = !w.found;
        if (row >= 0) {
            // The same terminal twice: the row typed in takes over what the other one knew.
            const Device other = m_rows[row];
            w.note = QStringLiteral("序列号重复，已合并");
            w.personCount = other.personCount;
            w.faceCount = other.faceCount;
            w.version = other.version;
            w.lastHeartbeat = other.lastHeartbeat;
            w.lastHeartbeatWall = other.lastHeartbeatWall;
            w.recentBeats = other.recentBeats;
            w.setInterval = w.setInterval ? w.setInterval : other.setInterval;
            kept = true;
            // Rows below the removed one move up: with row 2 removed, a waiting row 5 becomes 4.
            // The reference w is not to be used after this, and the other row's data had to be
            // copied before it.
            removeRow(row);
            if (row < waiting)
                --waiting;
        }
        row = waiting;
    } else if (row < 0) {
        row = addFound(s, at);
        // The list is full of online found rows, so this push leaves no trace.
        if (row < 0)
            return;
    }
    // Taken only now, because the insertion or removal above may have moved the rows in memory.
    Device& d = m_rows[row];
    // The cells to redraw: a terminal seen as before costs its heartbeat's cells only.
    int first = ColumnCount, last = -1;
    const auto touch = [&first, &last](int from, int to) {
        first = std::min(first, from);
        last = std::max(last, to);
    };
    const auto same = [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    };
    // Suppose the row is at A and B pushes its serial: the row moves to B and remembers A as
    // former. If A pushes while B is still heard, the row returns to A and B becomes the other
    // address, whose pushes are then ignored. Once A has been silent past the limit of
    // heardLately(), B is followed again.
    if (!tookSerial && !same(d.address, s.address)) {
        const bool heard = heardLately(d, at);
        if (heard && !d.otherAddress.isEmpty() && same(s.address, d.otherAddress))
            return; // the second sender, told already: the row stays with the first
        if (heard && !d.formerAddress.isEmpty() && same(s.address, d.formerAddress)) {
            // The address it left still pushes the serial: two terminals share it. The row goes
            // back where it was, and the other is told once.
            d.otherAddress = d.address;
            const QString note =
                QStringLiteral("序列号 %1 同时来自 %2 和 %3").arg(s.serial, s.address, d.otherAddress);
            d.formerAddress.clear();
            // The same pair of addresses gives the same note, so a repeat while that note still
            // stands is not signalled again.
            if (d.note != note) {
                d.note = note;
                touch(Name, Name);
                emit serialShared(row, note);
            }
        } else {
            d.formerAddress = d.address;
            d.otherAddress.clear();
        }
    }
    // Compared exactly, so a change of letter case alone is also stored. Only the address counts
    // towards kept, since the pushed IP is not saved.
    if (d.address != s.address || d.pushedIp != s.pushedIp) {
        kept = kept || (!d.found && d.address != s.address);
        d.address = s.address;
        d.pushedIp = s.pushedIp;
        touch(Address, Address);
    }
    // Taking a serial, perhaps with a merge, can alter cells anywhere in the row.
    if (tookSerial)
        touch(Name, LastAction);
    // Every push accepted this far counts as seen, but only a heartbeat extends the online time.
    // An ignored second sender returned earlier and so does not keep the row's own address fresh.
    d.lastSeen = at;
    if (s.heartbeat)
        touch(LastHeartbeat, beat(d, s, at));
    if (last >= 0)
        changed(row, first, last);
    // Uses the current time rather than at: a push that waited in a queue may already be too old
    // to make the row online.
    refresh(row, now());
    if (kept)
        emit keptChanged();
}

// Appends a found row and returns its number, or -1 when there is no room. May remove another row
// first, so row numbers taken before the call can be out of date. keptChanged is not emitted, as
// found rows are not saved.
int DeviceList::addFound(const Sighting& s, TimePoint at)
{
    if (foundCount() >= kMaxFound) {
        // The least recently seen found row that is not online gives way; when all are
        // online, the newcomer waits until one is not.
        int victim = -1;
        for (int r = 0; r < m_rows.size(); ++r) {
            const Device& d = m_rows[r];
            if (!d.found || d.state == State::Online)
                continue;
            if (victim < 0 ||
                d.lastSeen.value_or(TimePoint()) < m_rows[victim].lastSeen.value_or(TimePoint()))
                victim = r;
        }
        if (victim < 0)
            return -1;
        removeRow(victim);
    }
    Device d;
    d.address = s.address;
    d.serial = s.serial;
    d.found = true;
    d.lastSeen = at;
    // Two terminals behind one address (a relay, a NAT): both stay, both marked.
    const QString clash = QStringLiteral("同一地址有多个序列号");
    for (int r = 0; r < m_rows.size(); ++r) {
        if (m_rows[r].address.compare(s.address, Qt::CaseInsensitive) != 0)
            continue;
        d.note = clash;
        if (m_rows[r].note != clash) {
            m_rows[r].note = clash;
            changed(r, Name, Name);
        }
    }
    // Computed after the possible removal above, so it is the real end of the list.
    const int row = static_cast<int>(m_rows.size());
    beginInsertRows({}, row, row);
    m_rows.append(d);
    endInsertRows();
    emit deviceAdded(row);
    return row;
}

void DeviceList::removeRow(int row)
{
    // Copied first, because the row is gone by the time the signal needs it. The search below
    // likewise has to follow the removal, or the row would find itself.
    const QString address = m_rows[row].address;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    // Another terminal behind the same address keeps the password held for it.
    if (rowOfAddress(address) < 0)
        emit deviceRemoved(address);
}

std::optional<QString> DeviceList::add(const QString& name, const QString& address, const QString& serial)
{
    const QString typed = address.trimmed();
    if (const auto fault = addressFault(typed))
        return fault;
    // The serial decides before the address does: a known one updates its row, even a found one,
    // which becomes kept. An empty name leaves the existing name alone.
    if (const int row = rowOfSerial(serial.trimmed()); row >= 0) {
        Device& d = m_rows[row];
        if (!name.trimmed().isEmpty())
            d.name = name.trimmed();
        d.address = typed;
        d.found = false;
        d.note = QStringLiteral("序列号重复，已合并");
        changed(row, Name, LastAction);
        emit keptChanged();
        return std::nullopt;
    }
    // Without a serial the address is all that identifies a row, so it must be new. With one,
    // several terminals may share an address.
    if (serial.trimmed().isEmpty()) {
        if (const int row = rowOfAddress(typed); row >= 0)
            return QStringLiteral("地址已在列表中（第%1行）").arg(row + 1);
    }
    Device d;
    d.name = name.trimmed();
    d.address = typed;
    d.serial = serial.trimmed();
    const int row = static_cast<int>(m_rows.size());
    beginInsertRows({}, row, row);
    m_rows.append(d);
    endInsertRows();
    emit deviceAdded(row);
    emit keptChanged();
    return std::nullopt;
}

std::optional<QString> DeviceList::edit(int row, const QString& name, const QString& address)
{
    const QString typed = address.trimmed();
    if (const auto fault = addressFault(typed))
        return fault;
    for (int r = 0; r < m_rows.size(); ++r) {
        // Only a row still without a serial blocks the address, since sighted() would hand the
        // next new serial from there to that row. Rows with serials may share it.
        if (r != row && m_rows[r].address.compare(typed, Qt::CaseInsensitive) == 0 &&
            m_rows[r].serial.isEmpty())
            return QStringLiteral("地址已在列表中（第%1行）").arg(r + 1);
    }
    Device& d = m_rows[row];
    d.name = name.trimmed();
    d.address = typed;
    changed(row, Name, LastAction);
    // An edited found row stays found and unsaved until keep() or a merge makes it kept.
    if (!d.found)
        emit keptChanged();
    return std::nullopt;
}

void DeviceList::remove(int row)
{
    // Read before the removal, after which this number belongs to the next row or to none.
    const bool kept = !m_rows.at(row).found;
    removeRow(row);
    if (kept)
        emit keptChanged();
}

void DeviceList::keep(int row)
{
    Device& d = m_rows[row];
    if (!d.found)
        return;
    d.found = false;
    changed(row, Name, Name);
    emit keptChanged();
}

void DeviceList::setLastAction(int row, const QString& text)
{
    m_rows[row].lastAction = text;
    changed(row, LastAction, LastAction);
}

void DeviceList::setInterval(int row, milliseconds interval)
{
    // Replaces the measured spacing and moves the limit at once: with 10 s the limit is 31 s, so a
    // row last heard 40 s ago goes offline here.
    m_rows[row].setInterval = interval;
    refresh(row, now());
}

// Works in two passes: the whole sheet is parsed and checked into entries, and only then are rows
// touched, so a fault on the last line leaves the list as it was.
std::optional<QString> DeviceList::importCsv(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: 无法读取（%2）").arg(path, file.errorString());
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Stateless makes a character cut off at the end of the file an error, instead of being held
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts lazily, so the result has to become a QString here before hasError() means
    // anything.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QStringLiteral("%1: 不是UTF-8编码的文本").arg(path);
    const auto atLine = [&path](int line, const QString& reason) {
        return QStringLiteral("%1 第%2行: %3").arg(path).arg(line).arg(reason);
    };
    std::vector<CsvRow> rows;
    if (const auto fault = readCsv(text, rows))
        return atLine(fault->first, fault->second);

    struct Entry {
        QString name, address;
    };
    QList<Entry> entries;
    qsizetype width = 2; // cells a row must have: 名称, 地址, or what the header names
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QStringList& cells = rows[i].cells;
        // Only the first non-blank row can be a header, and only when its first two titles match;
        // otherwise it is read as a device.
        if (i == 0 && cells.size() >= 2 && cells[0].trimmed() == columnTitle(Name) &&
            cells[1].trimmed() == columnTitle(Address)) {
            // A header: ours, or the export's with its further columns; never a password.
            for (const QString& title : cells) {
                if (title.contains(QStringLiteral("密码")) ||
                    title.contains(QStringLiteral("password"), Qt::CaseInsensitive))
                    return atLine(rows[i].line,
                                  QStringLiteral("表格不能有密码列：密码不写进文件，在列表里输入"));
            }
            // Later rows must match the header exactly: under the export's nine titles each needs
            // nine cells, of which the first two are used.
            width = cells.size();
            continue;
        }
        if (cells.size() != width) {
            return atLine(rows[i].line,
                          QStringLiteral("有%1列，应有%2列（名称, 地址）").arg(cells.size()).arg(width));
        }
        const QString address = cells[1].trimmed();
        if (const auto fault = addressFault(address))
            return atLine(rows[i].line, QStringLiteral("地址“%1”%2").arg(address, *fault));
        entries.append({cells[0].trimmed(), address});
    }
    for (const Entry& e : entries) {
        // Looked up afresh for each entry, so an address that appears twice in the sheet gets one
        // row with the later name.
        if (const int row = rowOfAddress(e.address); row >= 0) {
            // An address already listed takes the sheet's name, and is kept from now on.
            Device& d = m_rows[row];
            d.name = e.name;
            d.found = false;
            changed(row, Name, Name);
            continue;
        }
        Device d;
        d.name = e.name;
        d.address = e.address;
        const int row = static_cast<int>(m_rows.size());
        beginInsertRows({}, row, row);
        m_rows.append(d);
        endInsertRows();
        emit deviceAdded(row);
    }
    // One signal for the whole sheet, so a listener that saves does so once.
    if (!entries.isEmpty())
        emit keptChanged();
    return std::nullopt;
}

bool DeviceList::exportCsv(const QString& path) const
{
    // Whole or not at all, private, never through a link planted under the name.
    httpTool::AtomicFile file(path);
    // ok carries the first failure through to the end: later writes are skipped and commit() is
    // not called.
    bool ok = file.open(QIODevice::WriteOnly) && file.write("\xEF\xBB\xBF") == 3;
    QStringList header;
    for (int column = 0; column < ColumnCount; ++column)
        header << columnTitle(column);
    ok = ok && file.write((dataTool::csvLine(header) + QStringLiteral("\r\n")).toUtf8()) >= 0;
    for (int row = 0; ok && row < m_rows.size(); ++row) {
        const Device& d = m_rows[row];
        // The name and address as typed, so that the file imports again.
        QStringList cells{d.name, d.address};
        // The remaining columns are written as displayed. This relies on Serial coming right after
        // Name and Address in the enum.
        for (int column = Serial; column < ColumnCount; ++column)
            cells << data(index(row, column)).toString();
        ok = file.write((dataTool::csvLine(cells) + QStringLiteral("\r\n")).toUtf8()) >= 0;
    }
    return ok && file.commit();
}

void DeviceList::save(QSettings& settings) const
{
    settings.beginGroup(QStringLiteral("devices"));
    // Clears the group first, so that a list shorter than the last one leaves no old entries
    // behind.
    settings.remove(QString());
    settings.beginWriteArray(QStringLiteral("device"));
    int i = 0;
    for (const Device& d : m_rows) {
        if (d.found)
            continue;
        // Counts saved rows rather than list rows: kept, found, kept are stored at 0 and 1,
        // without a gap.
        settings.setArrayIndex(i++);
        settings.setValue(QStringLiteral("name"), d.name);
        settings.setValue(QStringLiteral("address"), d.address);
        settings.setValue(QStringLiteral("serial"), d.serial);
    }
    settings.endArray();
    settings.endGroup();
}

// Builds the new list aside and swaps it in under a model reset. Found rows are dropped, states
// start as unknown until a heartbeat, and neither deviceAdded nor keptChanged is emitted.
void DeviceList::load(QSettings& settings)
{
    QList<Device> rows;
    settings.beginGroup(QStringLiteral("devices"));
    const int size = settings.beginReadArray(QStringLiteral("device"));
    const auto text = [&settings](const QString& key) -> std::optional<QString> {
        const QVariant value = settings.value(key);
        // A missing value is not damage and reads as empty: a device may lack a name or serial,
        // while an empty address is refused below.
        if (value.isValid() && value.typeId() != QMetaType::QString)
            return std::nullopt;
        return value.toString();
    };
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        const auto name = text(QStringLiteral("name"));
        const auto address = text(QStringLiteral("address"));
        const auto serial = text(QStringLiteral("serial"));
        // A damaged entry (a value of another type, a bad address) is skipped, not guessed at.
        if (!name || !address || !serial || addressFault(*address))
            continue;
        // Follows add(): a serial identifies a device wherever it is, and the address does so only
        // among entries without one. The first of two duplicates stays.
        const bool twice = std::any_of(rows.begin(), rows.end(), [&](const Device& d) {
            return serial->isEmpty()
                       ? d.serial.isEmpty() && d.address.compare(*address, Qt::CaseInsensitive) == 0
                       : d.serial == *serial;
        });
        if (twice)
            continue;
        Device d;
        d.name = *name;
        d.address = *address;
        d.serial = *serial;
        rows.append(d);
    }
    settings.endArray();
    settings.endGroup();
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

} // namespace fleetTool
