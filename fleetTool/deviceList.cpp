#include "fleetTool/deviceList.h"

namespace fleetTool {

QString stateText(State state)
{
    switch (state) {
    case State::Online:
        return QStringLiteral("在线");
    case State::Offline:
        return QStringLiteral("离线");
    case State::Unknown:
        break;
    }
    return QStringLiteral("未知");
}

} // namespace fleetTool
