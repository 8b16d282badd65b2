#pragma once

#include <QString>

namespace faceTool {

// The first IPv4 address of this computer that is not a loopback one, found once; the fixed
// LAN address 192.168.1.10 when there is none. The callback addresses start with it.
QString pcLanAddress();

} // namespace faceTool
