// devicectl: the terminal's commands, what it pushes and whole scenarios from the command line.

#include <QCoreApplication>
#include <QStringList>

#include "deviceToolVersion.h"
#include "devicectl/console.h"
#include "devicectl/listen.h"
#include "devicectl/runScenario.h"
#include "devicectl/sendCommand.h"

namespace {

const QString kHelp = QStringLiteral(
    "Usage: devicectl SUBCOMMAND [options]   (devicectl SUBCOMMAND --help for its options)\n"
    "Drives the terminal from the command line, beside the window and without a display.\n"
    "  list                          the commands of the catalogue, their inputs and defaults\n"
    "  COMMAND --ip ADDRESS [name=value ...]\n"
    "                                send one command (e.g. device.info) and print its reply\n"
    "  listen                        receive what the terminal pushes (ports 8888 and 9999)\n"
    "  run FILE                      run a scenario file (YAML) and report each step\n"
    "  --version                     the version\n"
    "Exit status: 0 success, 1 the terminal said no (or a step failed), 2 a usage error, a\n"
    "terminal out of reach, a port taken or an invalid file.\n");

} // namespace

// Picks the subcommand from the first argument and returns the handler's result as the exit
// status. The reserved words are compared first, so a terminal command with one of those names
// could not be reached.
int main(int argc, char** argv)
{
    // The image plug-ins check a photo's JPEG; nothing here opens a window.
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) {
        // Called without arguments, the help goes to err() with the usage status; asked for by
        // name, it goes to out() and counts as success.
        devicectl::err(kHelp);
        return devicectl::kUsage;
    }
    // Taken off the list, so a handler sees only what follows: "listen --help" hands listen() just
    // "--help".
    const QString first = arguments.takeFirst();
    if (first == u"--help" || first == u"-h" || first == u"help") {
        devicectl::out(kHelp);
        return devicectl::kPassed;
    }
    if (first == u"--version" || first == u"-v") {
        // The literals are joined at compile time, so DEVICETOOL_VERSION has to be a string
        // literal itself.
        devicectl::out(QStringLiteral("devicectl " DEVICETOOL_VERSION "\n"));
        return devicectl::kPassed;
    }
    if (first == u"list")
        return devicectl::listCommands(arguments);
    if (first == u"listen")
        return devicectl::listen(arguments);
    if (first == u"run")
        return devicectl::runScenario(arguments);
    // Has to follow the known options above; without it, a mistyped option would be passed on as a
    // command name.
    if (first.startsWith(u'-')) {
        devicectl::complain(QStringLiteral("unknown option %1 (devicectl --help)").arg(first));
        return devicectl::kUsage;
    }
    // Any other word is taken as a command name, even a misspelt subcommand, and left to
    // sendCommand() to judge.
    return devicectl::sendCommand(first, arguments);
}
