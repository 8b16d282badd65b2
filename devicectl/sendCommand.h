#pragma once

// `devicectl list` and `devicectl COMMAND ...`: the catalogue, and one command sent exactly as
// the window's button sends it, its reply printed.

#include <QString>
#include <QStringList>

namespace devicectl {

// `arguments` are what follows the subcommand's name.
int listCommands(const QStringList& arguments);
int sendCommand(const QString& name, const QStringList& arguments);

// The address that stands for this computer in the callback addresses' defaults, as the window
// finds it: the first IPv4 address that is not a loopback one, else 192.168.1.10.
QString thisComputerAddress();

} // namespace devicectl
