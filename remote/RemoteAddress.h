// Where phones find the page: the machine's address on the local network, and the file that
// tells other programs (and the tests) the page's address with the room code.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QString>

// One address of one of the machine's network interfaces.
struct TInterfaceAddress {
    QString Interface;  // "wlan0"
    QNetworkInterface::InterfaceType Type = QNetworkInterface::Unknown;
    QHostAddress Address;
};

// The addresses of the interfaces that are up, loopback included.
QList<TInterfaceAddress> MachineAddresses();
// The address phones on the same network reach the machine at: a private IPv4 address of a
// Wi-Fi or wired interface first, then any other IPv4, then IPv6; never a container's bridge or
// a link-local address. The machine itself (127.0.0.1) when there is no network.
QHostAddress LanAddress(const QList<TInterfaceAddress>& addresses);
// "http://192.168.0.10:8737", "http://[fd00::2]:8737".
QString PageAddress(const QHostAddress& host, quint16 port);

// Writes the text to the file, readable by its owner only (0600), in a folder only the owner may
// enter, replacing the file whole; false with the reason in error.
bool WritePrivateFile(const QString& path, const QByteArray& text, QString& error);
