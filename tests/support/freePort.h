#pragma once

// Ports for the servers under test, so that the tests pass while the tool itself (or anything
// else) holds 8888 and 9999.

#include <cstdint>
#include <vector>

namespace testSupport {

// `count` different ports that are free right now on every IPv4 and IPv6 address, as a server
// of the tool binds them. They are taken below the range the system hands out to outgoing
// connections, so that a test's own clients cannot take one meanwhile.
std::vector<std::uint16_t> freePorts(int count);

} // namespace testSupport
