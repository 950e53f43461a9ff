/*
 * Picks the address phones should use and writes files only the owner can read. MachineAddresses
 * lists every address of every interface that is up; LanAddress ranks them with Preference and
 * keeps the best; PageAddress turns the choice and port into an http address; WritePrivateFile
 * writes through a temporary file and a rename.
 */
#include "remote/RemoteAddress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Interfaces of containers and virtual machines: phones are not behind them.
bool IsVirtualBridge(const QString& name) {
    // Matched as name prefixes, so "br-" catches every interface named like it.
    for (const char* prefix : {"docker", "br-", "veth", "virbr", "lxc", "podman", "cni", "vmnet"})
        if (name.startsWith(QLatin1String(prefix))) return true;
    return false;
}

// The three private IPv4 ranges: 10/8, 172.16/12 and 192.168/16.
bool IsPrivateIPv4(const QHostAddress& address) {
    return address.isInSubnet(QHostAddress(QStringLiteral("10.0.0.0")), 8) ||
           address.isInSubnet(QHostAddress(QStringLiteral("172.16.0.0")), 12) ||
           address.isInSubnet(QHostAddress(QStringLiteral("192.168.0.0")), 16);
}

// Lower is better; -1 for an address phones cannot use.
int Preference(const TInterfaceAddress& entry) {
    const QHostAddress& address = entry.Address;
    if (address.isLoopback() || address.isLinkLocal() || address.isMulticast() ||
        address.isNull() || IsVirtualBridge(entry.Interface))
        return -1;
    // Ranks run 0..5: Wi-Fi or Ethernet adds 0, any other type 1; private IPv4 adds 0, public IPv4
    // 2, IPv6 4. So private IPv4 on Ethernet is 0, on another interface type 1, and IPv6 on Wi-Fi
    // 4.
    const bool physical =
        entry.Type == QNetworkInterface::Wifi || entry.Type == QNetworkInterface::Ethernet;
    int rank = physical ? 0 : 1;
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        rank += IsPrivateIPv4(address) ? 0 : 2;
    else
        rank += 4;
    return rank;
}

}  // namespace

QList<TInterfaceAddress> MachineAddresses() {
    QList<TInterfaceAddress> found;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp)) continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            found.append({interface.name(), interface.type(), entry.ip()});
    }
    return found;
}

QHostAddress LanAddress(const QList<TInterfaceAddress>& addresses) {
    const TInterfaceAddress* best = nullptr;
    int bestRank = 0;
    for (const TInterfaceAddress& entry : addresses) {
        const int rank = Preference(entry);
        // The strict comparison keeps the first of equally ranked addresses.
        if (rank >= 0 && (!best || rank < bestRank)) best = &entry, bestRank = rank;
    }
    return best ? best->Address : QHostAddress(QHostAddress::LocalHost);
}

QString PageAddress(const QHostAddress& host, quint16 port) {
    QHostAddress plain = host;
    plain.setScopeId(QString());
    const QString text = plain.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + plain.toString() + QLatin1Char(']')
                             : plain.toString();
    return QStringLiteral("http://%1:%2").arg(text).arg(port);
}

bool WritePrivateFile(const QString& path, const QByteArray& text, QString& error) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder) ||
        !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        error = QStringLiteral("%1: não foi possível criar a pasta").arg(folder);
        return false;
    }
    // Written beside it and renamed over it, so a reader never sees half an address.
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".new"));
    // O_NOFOLLOW refuses a symbolic link at the temporary name, and O_TRUNC empties a leftover
    // file.
    const int fd = ::open(temporary.constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // fchmod sets 0600 on a file that already existed, where open's mode does not apply; a short
    // write counts as failure.
    bool written = fd >= 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
                   ::write(fd, text.constData(), size_t(text.size())) == text.size();
    // Kept before close, which may change errno, so the message names the earlier failing call.
    const int savedErrno = errno;
    if (fd >= 0 && ::close(fd) != 0) written = false;
    // The rename replaces the old file in one step.
    if (written && ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    error = QStringLiteral("%1: %2").arg(
        path, QString::fromLocal8Bit(std::strerror(savedErrno ? savedErrno : errno)));
    ::unlink(temporary.constData());
    return false;
}
