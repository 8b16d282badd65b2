/*
 * Appends entries to a log block, stamped with the wall clock.
 */
#include "sessionTool/logBlock.h"

#include <QDateTime>

namespace sessionTool {

void LogBlock::add(QString text)
{
    entries.push_back({QDateTime::currentMSecsSinceEpoch(), std::move(text)});
}

} // namespace sessionTool
