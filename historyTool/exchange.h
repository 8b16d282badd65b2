#pragma once

// One row of the history: an exchange with the terminal, a command the tool sent (or the
// receiver's person lookup) or a request one of the two servers received, with what crossed
// the wire both ways. Passwords are masked in everything it holds (dataTool/secrets.h: both
// ways, as everything written to disk) but `secrets`, which keeps their clear values in memory
// only, for the "显示密码" toggle.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

namespace historyTool {

enum class Direction { Sent, Received };

// A body kept in memory, or (past the spill size) in a file of the session folder.
struct Body {
    QByteArray bytes; // empty when on disk
    QString file;     // the file's path when on disk
    qsizetype size = 0;
    bool onDisk() const { return !file.isEmpty(); }
};

struct Exchange {
    quint64 id = 0; // numbered in the order the history took them, from 1
    Direction direction = Direction::Sent;
    qint64 time = 0;       // milliseconds since 1970
    qint64 durationUs = 0; // until the reply was whole
    QString origin;        // the button's caption, "人员查询", or the server's port
    QString peer;          // the terminal's address, or the sender's
    QString method;
    QString target; // path and query, passwords masked
    int status = 0; // 0: no reply
    QString failure;
    QString kind; // see kindNames()
    QString serial, personId, personName, taskNo;
    QString deviceIp;       // the terminal's own address, as a pushed record gives it
    QByteArray requestHead; // request line and headers, passwords masked
    QByteArray replyHead;   // status line and headers, passwords masked
    Body requestBody;       // passwords masked
    Body replyBody;         // passwords masked
    qsizetype requestSize = 0;
    bool unsent = false; // the connection failed: the request shown never went out
    qsizetype replySize = 0;
    QStringList secrets;        // clear password values, in the order of their masks
    qsizetype replySecrets = 0; // where the reply's secrets begin in `secrets`
    QString rule;               // the reply rule that answered or held it: "#n <what it does>"
    quint64 related = 0;        // the exchange this one answers or is answered by
    QString relation;           // what the link is
    QString command;            // the catalogue command that sent it ("person.create"); empty: none
    // That command's inputs as given (masked, a secret one as the mask); empty when they were not
    // kept (a value the catalogue's checks refuse), apart from a photo, which only the body holds.
    QList<QPair<QString, QString>> inputs;
    bool photoInput = false; // the command carried a photo, left out of `inputs`

    bool hasSecrets() const { return !secrets.isEmpty(); }
    qint64 memoryBytes() const;
};

using ExchangePtr = std::shared_ptr<Exchange>;

// What a redelivery row's origin reads (a push passed on to the operator's server).
inline const QString kRedeliveryOrigin = QStringLiteral(u"重新投递");

// A row the tool sent to a terminal (a command, the person lookup), not a push passed on to the
// operator's server: only such a row is sent again or exported as a scenario, so that nothing
// meant for a terminal, its password least of all, goes to another address.
inline bool isCommandRow(const Exchange& x)
{
    return x.direction == Direction::Sent && x.origin != kRedeliveryOrigin;
}

// The variable an export of `x` (a cURL line, a scenario) puts in place of a masked password,
// by the field's name in lower case: for a row sent to a terminal, its password (`pass`,
// `oldpass`) is DEVICE_PASS and the one a command sets (`newpass`) DEVICE_NEW_PASS; any other (a
// person's `password`), and every one of a row that no terminal was sent (a push), none: it stays
// masked, so that nothing puts the terminal's password where it did not go.
QString passwordVariable(const Exchange& x, const QByteArray& name);

// The kinds of exchange, in the order the kind filter offers them; and how each reads.
QStringList kindNames();
QString kindCaption(const QString& kind);

} // namespace historyTool
