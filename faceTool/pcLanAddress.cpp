#include "faceTool/pcLanAddress.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace faceTool {

QString pcLanAddress()
{
    static const QString address = [] {
        for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
            const auto flags = nic.flags();
            if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
                continue;
            for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
                const QHostAddress ip = entry.ip();
                if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() && !ip.isLinkLocal())
                    return ip.toString();
            }
        }
        // No network yet: an address of the usual office LAN, for the operator to correct.
        return QStringLiteral("192.168.1.10");
    }();
    return address;
}

} // namespace faceTool
