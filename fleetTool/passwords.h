#pragma once

// The terminals' passwords, held in memory by address, and those the operator ticked
// "记住密码" for kept in the keyring as well. Nothing here touches a file: a password is never
// in the settings, the session folder or an export. Every keyring step answers later; the
// signals say how it went.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace fleetTool {

class Keyring;

class PasswordBook : public QObject {
    Q_OBJECT
public:
    // The keyring must outlive the book.
    explicit PasswordBook(Keyring& keyring, QObject* parent = nullptr);
    ~PasswordBook() override;

    // Asks whether a keyring answers; availabilityKnown tells. Until then, unknown.
    void probe();
    std::optional<bool> keyringAvailable() const { return m_available; }
    // Why the tick is disabled: empty while the keyring answers (or has not been asked).
    QString unavailableReason() const { return m_reason; }

    std::optional<QString> password(const QString& address) const;
    // In memory; a remembered one is written to the keyring again.
    void setPassword(const QString& address, const QString& password);
    bool remembered(const QString& address) const;
    // The tick: its password goes to the keyring, or its entry there is deleted.
    void setRemembered(const QString& address, bool remember);
    // The terminal is gone: its password leaves memory, and its keyring entry is deleted.
    void forget(const QString& address);
    // A terminal's address changed: its password follows, in memory and in the keyring.
    void moved(const QString& from, const QString& to);
    // At start, for the kept terminals: those with a keyring entry are remembered, their
    // password held again (recalled for each).
    void recall(const QStringList& addresses);

    // The keyring entry's name for a terminal.
    static QString keyOf(const QString& address);

signals:
    void availabilityKnown(bool available, const QString& reason);
    void rememberedChanged(const QString& address, bool remembered);
    void recalled(const QString& address);
    // A keyring step failed for this terminal; a tick that could not be stored is undone.
    void keyringFailed(const QString& address, const QString& reason);

private:
    void store(const QString& address);
    void erase(const QString& address);
    // Guards the callbacks of steps still running when the book goes.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    Keyring& m_keyring;
    QHash<QString, QString> m_passwords; // by keyOf(address)
    QSet<QString> m_remembered;          // by keyOf(address)
    std::optional<bool> m_available;
    QString m_reason;
};

} // namespace fleetTool
