/*
 * Holds passwords and ticks in memory under a normalized key and mirrors the ticked ones to the
 * keyring. Memory changes first, and the keyring's answer comes through a callback that may undo a
 * tick or report a fault. Each callback carries a copy of m_alive and checks it before touching
 * the book.
 */
#include "fleetTool/passwords.h"

#include "fleetTool/keyring.h"

namespace fleetTool {

PasswordBook::PasswordBook(Keyring& keyring, QObject* parent) : QObject(parent), m_keyring(keyring) {}

// The callbacks share ownership of the flag, so it can still be read after the book is gone.
PasswordBook::~PasswordBook()
{
    *m_alive = false;
}

QString PasswordBook::keyOf(const QString& address)
{
    // Spaces around the address and its letter case do not matter: " Gate-A " and "gate-a" both
    // give "terminal:gate-a".
    return QStringLiteral("terminal:%1").arg(address.trimmed().toLower());
}

void PasswordBook::probe()
{
    m_keyring.probe([this, alive = m_alive](std::optional<QString> fault) {
        if (!*alive)
            return;
        m_available = !fault;
        m_reason = fault.value_or(QString());
        emit availabilityKnown(*m_available, m_reason);
    });
}

std::optional<QString> PasswordBook::password(const QString& address) const
{
    const auto it = m_passwords.constFind(keyOf(address));
    return it == m_passwords.constEnd() ? std::nullopt : std::optional(*it);
}

void PasswordBook::setPassword(const QString& address, const QString& password)
{
    // Must come before store(), which takes the password from memory.
    m_passwords.insert(keyOf(address), password);
    if (remembered(address))
        store(address);
}

bool PasswordBook::remembered(const QString& address) const
{
    return m_remembered.contains(keyOf(address));
}

void PasswordBook::setRemembered(const QString& address, bool remember)
{
    if (remember == remembered(address))
        return;
    // True only once a probe has failed. While availability is unknown the tick is accepted, and a
    // failing write takes it back.
    if (remember && m_available == false) {
        emit keyringFailed(address, m_reason);
        return;
    }
    if (remember) {
        m_remembered.insert(keyOf(address));
        emit rememberedChanged(address, true);
        // A tick without a password writes nothing yet; the next setPassword() finds the tick and
        // stores it.
        if (password(address))
            store(address);
    } else {
        m_remembered.remove(keyOf(address));
        emit rememberedChanged(address, false);
        erase(address);
    }
}

void PasswordBook::forget(const QString& address)
{
    m_passwords.remove(keyOf(address));
    // An address without a tick causes no signal and no keyring call.
    if (m_remembered.remove(keyOf(address))) {
        emit rememberedChanged(address, false);
        erase(address);
    }
}

void PasswordBook::moved(const QString& from, const QString& to)
{
    // A change of case or outer spaces keeps the key; going on would delete and rewrite the same
    // entry.
    if (keyOf(from) == keyOf(to))
        return;
    // Both are read before forget() wipes them.
    const std::optional<QString> held = password(from);
    const bool wasRemembered = remembered(from);
    forget(from);
    // The password goes first, so that the tick below has something to store. If the new address
    // was already ticked, this call does the write and setRemembered() returns early.
    if (held)
        setPassword(to, *held);
    if (wasRemembered)
        setRemembered(to, true);
}

void PasswordBook::recall(const QStringList& addresses)
{
    for (const QString& address : addresses) {
        m_keyring.read(keyOf(address),
                       [this, alive = m_alive, address](std::optional<QString> stored, QString fault) {
                           if (!*alive)
                               return;
                           if (!fault.isEmpty()) {
                               emit keyringFailed(address, fault);
                               return;
                           }
                           // A password typed meanwhile is the newer one.
                           if (!stored)
                               return;
                           if (!password(address))
                               m_passwords.insert(keyOf(address), *stored);
                           // A stored entry implies the tick, which is signalled only if it was
                           // not set already.
                           if (!m_remembered.contains(keyOf(address))) {
                               m_remembered.insert(keyOf(address));
                               emit rememberedChanged(address, true);
                           }
                           emit recalled(address);
                       });
    }
}

void PasswordBook::store(const QString& address)
{
    m_keyring.write(keyOf(address), password(address).value_or(QString()),
                    [this, alive = m_alive, address](std::optional<QString> fault) {
                        if (!*alive || !fault)
                            return;
                        // Not stored: the tick does not stay, so that it never claims so.
                        if (m_remembered.remove(keyOf(address)))
                            emit rememberedChanged(address, false);
                        emit keyringFailed(address, *fault);
                    });
}

void PasswordBook::erase(const QString& address)
{
    // A failed deletion is only reported: the tick, already removed by the caller, does not come
    // back.
    m_keyring.remove(keyOf(address), [this, alive = m_alive, address](std::optional<QString> fault) {
        if (*alive && fault)
            emit keyringFailed(address, *fault);
    });
}

} // namespace fleetTool
