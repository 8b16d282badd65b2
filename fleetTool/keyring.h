#pragma once

// Where a remembered password is kept: the desktop's keyring, behind an interface whose every
// step answers later through a callback, on the thread that asked, so that the window never
// waits on it. MemoryKeyring stands in for it where no desktop keyring may be touched.

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace fleetTool {

class Keyring {
public:
    // nullopt: done; else why not, in words for the operator.
    using Done = std::function<void(std::optional<QString> fault)>;
    // The password; nullopt with an empty fault: no entry; with a fault: the keyring failed.
    using Read = std::function<void(std::optional<QString> password, QString fault)>;

    virtual ~Keyring() = default;
    // Whether a keyring answers: nullopt when it does, else the reason.
    virtual void probe(Done done) = 0;
    virtual void write(const QString& key, const QString& password, Done done) = 0;
    virtual void read(const QString& key, Read done) = 0;
    // Removing an entry that is not there is done, not a fault.
    virtual void remove(const QString& key, Done done) = 0;
};

// The desktop's keyring through QtKeychain, never its plain-file fallback.
class QtKeyring : public QObject, public Keyring {
    Q_OBJECT
public:
    explicit QtKeyring(QString service = QStringLiteral("DeviceTool"), QObject* parent = nullptr);
    void probe(Done done) override;
    void write(const QString& key, const QString& password, Done done) override;
    void read(const QString& key, Read done) override;
    void remove(const QString& key, Done done) override;

private:
    const QString m_service;
};

// Entries in memory; unavailable with a reason when told so, and holding its answers until
// released when told so (to see what waits for them).
class MemoryKeyring : public Keyring {
public:
    void probe(Done done) override;
    void write(const QString& key, const QString& password, Done done) override;
    void read(const QString& key, Read done) override;
    void remove(const QString& key, Done done) override;

    void setUnavailable(const QString& reason) { m_unavailable = reason; }
    void setHeld(bool held) { m_held = held; }
    void release(); // the held answers, in the order asked

    const QMap<QString, QString>& entries() const { return m_entries; }
    QMap<QString, QString>& entries() { return m_entries; }
    int pending() const { return static_cast<int>(m_pending.size()); }

private:
    void answer(std::function<void()> step);

    QMap<QString, QString> m_entries;
    std::optional<QString> m_unavailable;
    bool m_held = false;
    std::vector<std::function<void()>> m_pending;
};

} // namespace fleetTool
