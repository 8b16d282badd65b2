#pragma once

// The terminal's password (the `oldPass` input) from where a command line may give it, in this
// order: --pass-file FILE ("-" for standard input; its first line), --pass VALUE (with a warning:
// the process list shows it), the environment variable DEVICE_PASS, asked without echo when
// standard input is a terminal, else none (the caller falls back on the catalogue's default).
// Whatever is found is registered with the known secrets, so that every text shown masks it.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <optional>

namespace devicectl {

inline constexpr char kPassVariable[] = "DEVICE_PASS";

struct PasswordOptions {
    std::optional<QString> file;     // --pass-file
    std::optional<QString> argument; // --pass
    bool mayAsk = true;              // standard input is not taken for something else
};

struct PasswordResult {
    std::optional<QString> password; // none given anywhere
    QString error;                   // a usage error: nothing is to be sent
};

PasswordResult findPassword(const PasswordOptions& options);

// The sources a parsed command line gives: its --pass-file and --pass options, where set.
PasswordOptions passwordOptions(const QCommandLineParser& parser, const QCommandLineOption& passFile,
                                const QCommandLineOption& pass);

// Registers a secret for masking (the known-secrets register).
void holdSecret(const QString& key, const QString& value);

} // namespace devicectl
