#pragma once

// Passwords in what the tool writes to disk or exports (the journal, the saved log, the
// history's rows, body files and exports): one rule, here, for every writer.
//
// By name: the values of `pass`, `password`, `oldPass` and `newPass`, names matched without
// regard to case,
//   - as form fields, query parameters and header-like lines ("pass=..." at the start of the
//     text or after "?", "&" or a blank): the value runs to the next "&", line break, end of
//     the text or, in a request line, " HTTP/", so a password holding a blank is masked whole;
//   - as JSON members at any depth ("password": ...): the value whole, a string (its escapes
//     and quotes included) or any other value, becomes the string "•••".
// By value: the passwords the tool holds (see KnownSecrets) wherever else they stand as a word
// of their own.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace dataTool {

// What stands in place of a password.
inline const QString kMask = QStringLiteral("•••");

// The values of the password fields and members of `text` masked; their clear values appended
// to `secrets` (when given) in order: a form or query value as it stood, a JSON value as its
// JSON text (a string with its quotes), so that revealPasswords() puts back the very bytes.
QByteArray maskPasswords(const QByteArray& text, QStringList* secrets = nullptr);
// The masked text with the clear values back in place, taken from `secrets` from index
// `*next` on (0 when null); `*next` is left after the last one used.
QByteArray revealPasswords(const QByteArray& masked, const QStringList& secrets, qsizetype* next = nullptr);

// As revealPasswords, but the login password fields and members (`pass`, `password`, `oldPass`)
// take `password` (a JSON member as a JSON string) in place of what was recorded; `newPass` and
// the rest get their recorded values back.
QByteArray revealWithPassword(const QByteArray& masked, const QStringList& secrets, const QString& password,
                              qsizetype* next = nullptr);

// Each mask of `masked` replaced by the bytes `value(name, json)` gives for it (a JSON member's
// bytes stand in place of the quoted mask), the masks it gives none for left as they are; `name`
// is the field's or member's name in lower case ("oldpass").
using MaskByName = std::function<std::optional<QByteArray>(const QByteArray& name, bool json)>;
QByteArray replaceMasksByName(const QByteArray& masked, const MaskByName& value);

// The passwords the tool holds (the terminal's current one, a new one about to be set, later
// those of other terminals), each under a key of its holder's choosing. Any thread.
class KnownSecrets {
public:
    // Free text is masked only for secrets of at least this many characters: a password "1"
    // (the terminal's default) or "12" would otherwise take every such digit with it.
    static constexpr qsizetype kMinLength = 4;

    // Replaces what `key` held; an empty value forgets it.
    void set(const QString& key, const QString& value);
    void clear();
    // The secrets of kMinLength or more, longest first.
    std::vector<QByteArray> values() const;

    // Every occurrence in `text` of a held secret standing as a word of its own (not inside a
    // longer run of letters and digits, such as a Base64 photo or a long number) masked.
    QByteArray mask(const QByteArray& text) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<QString, QString>> m_byKey;
    std::shared_ptr<const std::vector<QByteArray>> m_values = std::make_shared<std::vector<QByteArray>>();
};

// The process's one register, which the window feeds and every writer reads.
KnownSecrets& knownSecrets();

// Text about to be written to disk or exported: passwords masked by name (their clear values
// appended to `secrets` when given), then the held secrets.
QByteArray maskForDisk(const QByteArray& text, QStringList* secrets = nullptr);
QString maskForDisk(const QString& text);

} // namespace dataTool
