#pragma once

// The terminals the operator works with, apart from the window: added by hand, imported from a
// sheet, or found from what they push. A table model (no widgets) whose online state follows
// their heartbeats against a clock the caller can replace. Passwords are no part of it: they
// live in memory or the keyring (passwords.h, keyring.h).

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

#include "callbackTool/sighting.h"

class QSettings;

namespace fleetTool {

enum class State { Unknown, Online, Offline };

// "在线", "离线", "未知".
QString stateText(State state);

using Sighting = callbackTool::Sighting;
using TimePoint = std::chrono::steady_clock::time_point;

struct Device {
    QString name;
    QString address;
    QString serial;
    QString pushedIp;   // shown beside the address when it differs
    bool found = false; // "自动发现", not kept until the operator keeps it
    QString note;       // a merge's or a clash's note, shown in the row
    std::optional<qint64> personCount, faceCount;
    QString version;
    QString lastAction; // 最近操作
    std::optional<TimePoint> lastHeartbeat;
    QDateTime lastHeartbeatWall;
    std::optional<std::chrono::milliseconds> setInterval; // set or read by the tool
    QList<TimePoint> recentBeats;                         // a few, for their spacing
    std::optional<TimePoint> lastSeen;                    // any push; which found row gives way
    QString formerAddress;        // where it pushed from before it last followed a sender elsewhere
    QString otherAddress;         // a second sender of the serial: ignored while this row's own is heard
    State state = State::Unknown; // as last evaluated, as shown
};

// An address as typed: an IPv4 or IPv6 address or a host name; the reason when it is none.
std::optional<QString> addressFault(const QString& text);

class DeviceList : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        Name,
        Address,
        Serial,
        StateColumn,
        LastHeartbeat,
        Persons,
        Faces,
        Version,
        LastAction,
        ColumnCount
    };
    enum Role {
        StateRole = Qt::UserRole + 1, // the row's State as an int, for the page's colours
        FoundRole,                    // bool: found and not kept
        NoteRole,                     // the row's note
    };
    // Found rows beyond this: the least recently seen found row that is not online gives way;
    // when every one is online, the new terminal is not added.
    static constexpr int kMaxFound = 256;
    static constexpr std::chrono::milliseconds kDefaultInterval{60000};
    static constexpr int kSpacingBeats = 5; // heartbeats whose gaps give the spacing

    using Clock = std::function<TimePoint()>;
    explicit DeviceList(QObject* parent = nullptr);
    void setClock(Clock clock);

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    static QString columnTitle(int column);

    const Device& device(int row) const;
    int count() const;
    int foundCount() const;
    int rowOfSerial(const QString& serial) const;   // -1: none
    int rowOfAddress(const QString& address) const; // the first; -1: none
    // As last evaluated (tick(), a heartbeat, setInterval()): what the row shows.
    State state(int row) const;
    std::chrono::milliseconds interval(int row) const;
    int onlineCount() const;

    // By hand; a fault's text when refused (a bad address, an address already listed). A
    // serial already in the list merges into that row, with a note.
    std::optional<QString> add(const QString& name, const QString& address, const QString& serial = {});
    std::optional<QString> edit(int row, const QString& name, const QString& address);
    void remove(int row);
    void keep(int row); // a found row becomes one of the kept list
    void setLastAction(int row, const QString& text);
    void setInterval(int row, std::chrono::milliseconds interval);

    // A receiver's push, from any thread through a queued call. A known serial's row follows
    // the sender's address, but no password moves with it (anyone can push a serial); an
    // operator's edit() moves it (PasswordBook::moved). When the address it left pushes the
    // serial again while the new one is still heard, two terminals share the serial: the row goes
    // back and stays there, the other sender ignored while the row's own is heard, and
    // serialShared tells it once.
    void sighted(const Sighting& sighting);
    // Re-evaluates every row's state against the clock; emits stateChanged for each change.
    void tick();
    // When the next state change can happen, for a timer; nullopt: none pending.
    std::optional<TimePoint> nextChange() const;

    // The sheet: 名称, 地址 per line (a header line allowed, and then the export's further
    // columns, which are ignored). Nothing imported when a line is bad; the fault names file
    // and line. An address already listed takes the sheet's name.
    std::optional<QString> importCsv(const QString& path);
    // Every row: 名称, 地址, 序列号, 状态, 最后心跳, 人员数, 人脸数, 版本, 最近操作; UTF-8 with
    // a byte order mark, written whole and private. The name and address as typed.
    bool exportCsv(const QString& path) const;

    // The kept rows (names, addresses, serials), between runs, in the group "devices".
    void save(QSettings& settings) const;
    // Replaces the list with the saved one; a damaged entry is skipped.
    void load(QSettings& settings);

signals:
    void stateChanged(int row, fleetTool::State from, fleetTool::State to);
    void deviceAdded(int row); // a found one too
    // A row went (removed, a found row giving way, merged into another) and no other row has
    // its address: time to forget the password held for it.
    void deviceRemoved(const QString& address);
    // The kept list changed: time to save it.
    void keptChanged();
    // Two senders of one serial: "序列号 <serial> 同时来自 <the row's address> 和 <the other>",
    // also the row's note.
    void serialShared(int row, const QString& note);

private:
    static std::chrono::milliseconds intervalOf(const Device& d);
    static TimePoint limitOf(const Device& d); // from then on offline
    static State evaluate(const Device& d, TimePoint now);
    // Its own address pushed lately enough (three intervals and a second, the interval at least
    // the default one) that another sender is a second terminal.
    static bool heardLately(const Device& d, TimePoint at);
    void refresh(int row, TimePoint now);
    void changed(int row, int first, int last);
    TimePoint now() const;
    int addFound(const Sighting& s, TimePoint at);
    int beat(Device& d, const Sighting& s, TimePoint at);
    void removeRow(int row);

    QList<Device> m_rows;
    Clock m_clock;
};

} // namespace fleetTool

Q_DECLARE_METATYPE(fleetTool::State)
