// Reservations from the guests' phones: the page's server on a thread of its own, the room code,
// and the address file. It lives on the GUI thread beside the desk it reserves through (which must
// outlive it). Off until started; stopping (or destroying it) closes every connection and removes
// the address file.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "remote/ClientGuard.h"
#include "remote/RemoteAddress.h"
#include "remote/RemoteServer.h"
#include "remote/ReservationDesk.h"

class QThread;
class QTimer;

// What tests change; unset members take the program's own.
struct TPhoneRemoteOptions {
    TClientGuard::TLimits Guard;
    TRemoteConnections::TLimits Connections;
    std::function<qint64()> Clock;  // steady milliseconds
    // Where remote.url goes: $XDG_RUNTIME_DIR/vocalio unless set.
    QString RuntimeFolder;
    std::function<QList<TInterfaceAddress>()> Addresses;
};

class TPhoneRemote : public QObject {
    Q_OBJECT
  public:
    static constexpr quint16 DefaultPort = 8737;

    using TOptions = TPhoneRemoteOptions;

    explicit TPhoneRemote(IReservationDesk& desk, TOptions options = {}, QObject* parent = nullptr);
    ~TPhoneRemote() override;

    // Listens on the port (0: any free one) on every address of the machine and writes the
    // address file. False with the reason in error; nothing then listens.
    bool Start(quint16 port, QString& error);
    void Stop();
    bool Running() const { return FThread != nullptr; }

    // A new room code: phones that have the old one must scan the stage again.
    void NewCode();
    QString Code() const { return FCode; }
    quint16 Port() const { return FPort; }
    // "http://192.168.0.10:8737" while running.
    QString Address() const;
    // The address with the room code, as the QR code and the address file give it.
    QString Url() const;
    QString UrlFile() const;

  public slots:
    // The album was built again: the phones search the new one.
    void AlbumChanged();

  signals:
    // Started, stopped, a new code or a new address.
    void Changed();

  private:
    void Publish();
    void RefreshAddress();

    IReservationDesk& FDesk;
    TOptions FOptions;
    QString FCode;
    quint16 FPort = 0;
    QHostAddress FHost;
    QThread* FThread = nullptr;
    TRemoteServer* FServer = nullptr;  // lives on FThread
    QTimer* FAddressTimer;
};
