/*
 * Finds the terminal's password in the first source that applies and registers it for masking
 * before handing it back. passwordOptions() collects what the command line set, and findPassword()
 * works through those sources, then the environment, then a prompt. Errors leave early with no
 * password.
 */
#include "devicectl/password.h"

#include <QFile>

#include <string>

#include "dataTool/secrets.h"
#include "devicectl/console.h"
#include "platformTool/platform.h"

namespace devicectl {
namespace {

// Cuts at the first line feed and drops one carriage return before it: "abc\r\nxyz" gives "abc".
// Spaces are kept, as they may belong to the password.
QString firstLine(QByteArray bytes)
{
    const qsizetype end = bytes.indexOf('\n');
    if (end >= 0)
        bytes.truncate(end);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    return QString::fromUtf8(bytes);
}

} // namespace

void holdSecret(const QString& key, const QString& value)
{
    dataTool::knownSecrets().set(key, value);
}

PasswordOptions passwordOptions(const QCommandLineParser& parser, const QCommandLineOption& passFile,
                                const QCommandLineOption& pass)
{
    PasswordOptions sources;
    // isSet() tells an option given with an empty value from one not given at all.
    if (parser.isSet(passFile))
        sources.file = parser.value(passFile);
    if (parser.isSet(pass))
        sources.argument = parser.value(pass);
    return sources;
}

PasswordResult findPassword(const PasswordOptions& options)
{
    PasswordResult result;
    if (options.file && options.argument) {
        result.error = QStringLiteral("give the password one way: --pass-file or --pass");
        return result;
    }
    if (options.file) {
        if (*options.file == u"-") {
            std::string line;
            if (!platformTool::readSecretLine(line)) {
                result.error = QStringLiteral("--pass-file -: standard input holds no line");
                return result;
            }
            result.password = QString::fromStdString(line);
        } else {
            QFile file(*options.file);
            if (!file.open(QIODevice::ReadOnly)) {
                result.error = QStringLiteral("--pass-file %1: cannot be read (%2)")
                                   .arg(*options.file, file.errorString());
                return result;
            }
            // The read is bounded, so naming a huge file does not load it whole.
            result.password = firstLine(file.read(64 * 1024));
        }
    } else if (options.argument) {
        complain(
            QStringLiteral("warning: --pass shows the password in the process list; prefer --pass-file or %1")
                .arg(QString::fromLatin1(kPassVariable)));
        result.password = *options.argument;
    } else if (qEnvironmentVariableIsSet(kPassVariable)) {
        // A variable that is set but empty still counts as given and prevents the prompt.
        result.password = qEnvironmentVariable(kPassVariable);
    } else if (options.mayAsk && platformTool::inputIsTerminal()) {
        std::string line;
        // A failed prompt leaves the password unset without an error, as if none had been given.
        if (platformTool::readSecretLine(line, "Password: "))
            result.password = QString::fromStdString(line);
    }
    // Tests presence, not content, so an empty password is registered as well.
    if (result.password)
        holdSecret(QStringLiteral("oldPass"), *result.password);
    return result;
}

} // namespace devicectl
