#pragma once

// The terminals the operator works with, apart from the window: added by hand, imported from a
// sheet, or found from what they push. A table model (no widgets) whose online state follows
// their heartbeats against a clock the caller can replace. Passwords are no part of it: they
// live in memory or the keyring (keyring.h).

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
    std::optional<std::chrono::steady_clock::time_point> lastHeartbeat;
    QDateTime lastHeartbeatWall;
    std::optional<std::chrono::milliseconds> setInterval;     // set or read by the tool
    QList<std::chrono::steady_clock::time_point> recentBeats; // a few, for their spacing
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
    static constexpr int kMaxFound = 256;

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit DeviceList(QObject* parent = nullptr);
    void setClock(Clock clock);

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const Device& device(int row) const;
    int count() const;
    int rowOfSerial(const QString& serial) const;
    int rowOfAddress(const QString& address) const;
    State state(int row) const;
    std::chrono::milliseconds interval(int row) const;
    int onlineCount() const;

    // By hand; a fault's text when refused (a bad address).
    std::optional<QString> add(const QString& name, const QString& address);
    std::optional<QString> edit(int row, const QString& name, const QString& address);
    void remove(int row);
    void keep(int row); // a found row becomes one of the kept list
    void setLastAction(int row, const QString& text);
    void setInterval(int row, std::chrono::milliseconds interval);

    // A receiver's push, from any thread through a queued call.
    void sighted(const Sighting& sighting);
    // Re-evaluates every row's state against the clock; emits stateChanged for each change.
    void tick();
    // When the next state change can happen, for a timer; nullopt: none pending.
    std::optional<std::chrono::steady_clock::time_point> nextChange() const;

    // The sheet: 名称, 地址 per line (a header line allowed). Nothing imported when a line is
    // bad; the fault names file and line.
    std::optional<QString> importCsv(const QString& path);
    // Every row: 名称, 地址, 序列号, 状态, 最后心跳, 人员数, 人脸数, 版本, 最近操作.
    bool exportCsv(const QString& path) const;

    // The kept rows (names, addresses, serials), between runs.
    void save(QSettings& settings) const;
    void load(QSettings& settings);

signals:
    void stateChanged(int row, State from, State to);
    void deviceAdded(int row); // a found one too
    void keptChanged();        // what save() writes changed
};

} // namespace fleetTool
