#pragma once

// `devicectl run FILE`: a scenario from a YAML file, run against the terminal it names, with the
// receivers it asks for feeding its awaited pushes.

#include <QStringList>

namespace devicectl {

int runScenario(const QStringList& arguments);

} // namespace devicectl
