// The phone page's HTTP server. It runs on a thread of its own, so the stage never waits for a
// phone; Qt HttpServer parses the requests, and the TCP side is ours, which is what lets us set
// every limit a party's network needs: connections capped (in all and per phone), a connection
// that has not sent its whole request within a few seconds dropped, the request line and headers
// and the body held to a few kilobytes (414, 431, 413), before the parser sees a byte. One request
// per connection; each answer closes it. The desk is asked on the GUI thread through queued calls,
// and its reply comes back the same way: the server thread never blocks on the GUI.
#pragma once

#include <QAbstractHttpServer>
#include <QHash>
#include <QPointer>
#include <QTcpServer>

#include "remote/RemoteApi.h"

class QTcpSocket;

// What the connections may take.
struct TConnectionLimits {
    int MaxConnections = 64;
    int MaxPerClient = 12;
    int RequestLineBytes = 2048;
    int HeadBytes = 8192;  // request line and headers
    int BodyBytes = 4096;
    int DeadlineMs = 8000;  // from connecting to the answer sent
};

// The listening socket and the accepted connections, with their limits.
class TRemoteConnections : public QTcpServer {
    Q_OBJECT
  public:
    using TLimits = TConnectionLimits;
    explicit TRemoteConnections(TLimits limits, QObject* parent = nullptr);

    // The phone behind a socket: its address, IPv4 addresses without their IPv6 dress.
    static QString ClientOf(const QTcpSocket& socket);
    // Writes an answer and closes the connection once it is sent.
    static void Send(QTcpSocket& socket, const TApiAnswer& answer,
                     const QByteArray& extraHeaders = {});

  protected:
    void incomingConnection(qintptr descriptor) override;

  private:
    struct TFrame;
    void Inspect(QTcpSocket& socket, TFrame& frame);
    void Refuse(QTcpSocket& socket, TFrame& frame, int status, const char* text);

    TLimits FLimits;
    int FOpen = 0;
    QHash<QString, int> FOpenPerClient;
};

// Lives on the server thread; made there by TPhoneRemote.
class TRemoteServer : public QAbstractHttpServer {
    Q_OBJECT
  public:
    // desk and deskContext live on the GUI thread; the desk is called only there.
    TRemoteServer(TRemoteApi api, TRemoteConnections::TLimits limits, IReservationDesk& desk,
                  QObject& deskContext);
    ~TRemoteServer() override;

    // Listens on every address of the machine, IPv6 and IPv4; port 0 takes a free one. The port
    // listened on, or 0 with the reason in error.
    quint16 Listen(quint16 port, QString& error);
    void SetCode(const QString& code) { FApi.SetCode(code); }
    void SetSongs(TSongIndex songs) { FApi.SetSongs(std::move(songs)); }

  protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

  private:
    void AskDesk(QTcpSocket& socket, const QString& client, const TDeskWork& work);
    void Answer(QTcpSocket& socket, const TApiAnswer& answer);

    TRemoteApi FApi;
    TRemoteConnections* FConnections;
    IReservationDesk& FDesk;
    QObject& FDeskContext;
};
