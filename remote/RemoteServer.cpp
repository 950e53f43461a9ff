/*
 * Accepts phone connections on the server thread and screens each request's raw bytes against the
 * size limits before the Qt HTTP server's parser reads them. It answers each connection once and
 * then closes it. TRemoteConnections counts open sockets overall and per client, sets a deadline
 * on each, and tracks each socket's progress in a TFrame that the socket owns. Refuse answers a
 * request directly and drains the rest. TRemoteServer builds a TApiRequest for TRemoteApi and
 * either answers at once or posts the desk work to the GUI thread's context. The reply is then
 * posted back to the server thread for Finish and Answer.
 */
#include "remote/RemoteServer.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Gives the reason phrases for the statuses this code produces. Any other status still gets a
// well-formed status line, with "Error".
const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        default:
            return "Error";
    }
}

// Only GET and POST are told apart. Every other method becomes OTHER, which no route in TRemoteApi
// matches, so it gets a 404.
QByteArray MethodName(QHttpServerRequest::Method method) {
    switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Post:
            return "POST";
        default:
            return "OTHER";
    }
}

// The value of a header in a request's head, or nothing ("Content-Length" and the like).
std::optional<QByteArray> HeaderValue(const QByteArray& head, const QByteArray& name) {
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0 && lines[i].left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return lines[i].mid(colon + 1).trimmed();
    }
    return std::nullopt;
}

}  // namespace

// What has come in on one connection so far.
struct TRemoteConnections::TFrame : QObject {
    using QObject::QObject;
    // Holds the bytes seen before the blank line is found. Afterwards it is cut to the request
    // line and headers alone.
    QByteArray Head;  // up to the blank line that ends the headers
    bool HeadDone = false;
    // Bytes past the head, including those that arrived in the same read as the head's end.
    qint64 BodyBytes = 0;  // after the head
    // Once set, every later byte is drained unread.
    bool Refused = false;
};

TRemoteConnections::TRemoteConnections(TLimits limits, QObject* parent)
    : QTcpServer(parent), FLimits(limits) {}

QString TRemoteConnections::ClientOf(const QTcpSocket& socket) {
    const QHostAddress address = socket.peerAddress();
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ipv4).toString() : address.toString();
}

void TRemoteConnections::Send(QTcpSocket& socket, const TApiAnswer& answer,
                              const QByteArray& extraHeaders) {
    // Connection: close and the disconnect below make each connection carry exactly one answer.
    // Content-Length is the body's size in bytes.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.Status) + ' ' +
                      Reason(answer.Status) + "\r\nContent-Type: " + answer.ContentType +
                      "\r\nContent-Length: " + QByteArray::number(answer.Body.size()) +
                      "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                      "Referrer-Policy: no-referrer\r\nConnection: close\r\n" +
                      extraHeaders + "\r\n";
    socket.write(head + answer.Body);
    // disconnectFromHost closes only after the written bytes are sent. The disconnected signal
    // then deletes the socket.
    socket.disconnectFromHost();
}

void TRemoteConnections::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QString client = ClientOf(*socket);
    // Over either cap the socket is dropped with no answer. The destroyed handler is not yet
    // connected, so the counts are not decremented for it.
    if (FOpen >= FLimits.MaxConnections || FOpenPerClient.value(client) >= FLimits.MaxPerClient) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++FOpen;
    ++FOpenPerClient[client];
    // Counts fall when the socket is destroyed, whatever deleted it: a disconnect, the deadline or
    // a refusal. A client's entry is removed at zero, so the hash holds only clients with open
    // connections.
    connect(socket, &QObject::destroyed, this, [this, client] {
        --FOpen;
        if (--FOpenPerClient[client] <= 0) FOpenPerClient.remove(client);
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A phone on the same network sends its request at once: a slow one holds a place others
    // need.
    QTimer::singleShot(FLimits.DeadlineMs, socket, [socket] {
        // The socket is the timer's context, so the timer is dropped if the socket goes first.
        // Otherwise the connection is cut at the deadline, whether it is still sending or still
        // being answered.
        socket->abort();
        socket->deleteLater();
    });
    // Connected before the HTTP server's own handler, so this one sees every byte first.
    auto* frame = new TFrame(socket);
    // The frame is a child of the socket, so it is freed with the socket and is never used after
    // it.
    connect(socket, &QTcpSocket::readyRead, socket,
            [this, socket, frame] { Inspect(*socket, *frame); });
    // Queued as a pending connection, which the HTTP server bound in Listen then takes.
    addPendingConnection(socket);
}

void TRemoteConnections::Refuse(QTcpSocket& socket, TFrame& frame, int status, const char* text) {
    frame.Refused = true;
    // The status is 413, 414 or 431.
    socket.readAll();  // nothing is left for the parser
    Send(socket, TRemoteApi::Refusal(status, QString::fromUtf8(text)));
}

void TRemoteConnections::Inspect(QTcpSocket& socket, TFrame& frame) {
    if (frame.Refused) {
        // Bytes keep arriving until the connection closes. They are drained so the parser still
        // gets none.
        socket.readAll();
        return;
    }
    // peek leaves the bytes in the socket for the HTTP server's handler, which runs after this one
    // on the same readyRead.
    const QByteArray bytes = socket.peek(socket.bytesAvailable());
    if (frame.HeadDone) {
        frame.BodyBytes += bytes.size();
    } else {
        frame.Head += bytes;
        const qsizetype end = frame.Head.indexOf("\r\n\r\n");
        const qsizetype firstLine = frame.Head.indexOf("\r\n");
        // The request line is measured even before its line break arrives. With the default 2048,
        // it is refused as soon as 2049 bytes have come without one.
        const qsizetype lineLength = firstLine < 0 ? frame.Head.size() : firstLine;
        if (lineLength > FLimits.RequestLineBytes)
            return Refuse(socket, frame, 414, "Endereço grande demais.");
        // Counts the blank line's 4 bytes once it is found; until then, every byte so far.
        const qsizetype headLength = end < 0 ? frame.Head.size() : end + 4;
        if (headLength > FLimits.HeadBytes)
            return Refuse(socket, frame, 431, "Cabeçalhos grandes demais.");
        if (end < 0) return;
        frame.HeadDone = true;
        // Bytes after the blank line in this read already belong to the body. If the head ends at
        // offset 100 and 150 bytes are held, then 150 - 104 = 46 body bytes are counted.
        frame.BodyBytes = frame.Head.size() - (end + 4);
        frame.Head.truncate(end);
        bool valid = true;
        const std::optional<QByteArray> length = HeaderValue(frame.Head, "Content-Length");
        // A Content-Length over BodyBytes, or one that is not a number, is refused before the body
        // is sent. Without the header, the running count below decides.
        if (length && (length->toLongLong(&valid) > FLimits.BodyBytes || !valid))
            return Refuse(socket, frame, 413, "Pedido grande demais.");
    }
    // The running count also catches a body longer than its declared length.
    if (frame.BodyBytes > FLimits.BodyBytes)
        return Refuse(socket, frame, 413, "Pedido grande demais.");
}

// FConnections is a child of this server and is destroyed with it.
TRemoteServer::TRemoteServer(TRemoteApi api, TRemoteConnections::TLimits limits,
                             IReservationDesk& desk, QObject& deskContext)
    : FApi(std::move(api)),
      FConnections(new TRemoteConnections(limits, this)),
      FDesk(desk),
      FDeskContext(deskContext) {}

TRemoteServer::~TRemoteServer() = default;

quint16 TRemoteServer::Listen(quint16 port, QString& error) {
    // Both families on one socket; a machine without IPv6 takes IPv4 alone.
    if (!FConnections->listen(QHostAddress::Any, port) &&
        !FConnections->listen(QHostAddress::AnyIPv4, port)) {
        error = FConnections->errorString();
        return 0;
    }
    // The listener is bound only after listen succeeds. serverPort then reports the real port,
    // also when port 0 was asked for.
    bind(FConnections);
    return FConnections->serverPort();
}

bool TRemoteServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // One request per connection: whatever follows the first is not answered.
    if (socket->property("answering").toBool()) return true;
    // A dynamic property on the socket, so the flag dies with the connection.
    socket->setProperty("answering", true);
    TApiRequest call;
    call.Method = MethodName(request.method());
    // The path keeps its percent-encoding, so routes match only the literal paths.
    call.Path = request.url().path(QUrl::FullyEncoded);
    call.Query = request.query();
    call.Body = request.body();
    call.Client = TRemoteConnections::ClientOf(*socket);
    const TRemoteApi::TStep step = FApi.Handle(call);
    if (step.Work.Kind == TDeskWork::None)
        Answer(*socket, step.Answer);
    else
        AskDesk(*socket, call.Client, step.Work);
    // True tells the base class the request was taken, so missingHandler is not called for it.
    return true;
}

void TRemoteServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    Answer(*socket, TRemoteApi::Refusal(404, QStringLiteral("Página não encontrada.")));
}

void TRemoteServer::Answer(QTcpSocket& socket, const TApiAnswer& answer) {
    // Only HTML answers, the page, carry the Content-Security-Policy; JSON answers go out without
    // it.
    const QByteArray policy = answer.ContentType.startsWith("text/html")
                                  ? "Content-Security-Policy: " + FApi.PagePolicy() + "\r\n"
                                  : QByteArray();
    TRemoteConnections::Send(socket, answer, policy);
}

void TRemoteServer::AskDesk(QTcpSocket& socket, const QString& client, const TDeskWork& work) {
    // The server is deleted on its own thread while the GUI thread waits for it (TPhoneRemote::
    // Stop), so a reply the GUI thread sends finds it alive or sees it gone; a socket dropped
    // meanwhile is seen gone here.
    const QPointer<TRemoteServer> server(this);
    const QPointer<QTcpSocket> connection(&socket);
    // The desk is captured by pointer and used only inside the lambda that runs in FDeskContext's
    // thread.
    IReservationDesk* desk = &FDesk;
    QMetaObject::invokeMethod(
        &FDeskContext,
        [server, connection, desk, client, work] {
            TDeskReply reply;
            // Waiting is read after Reserve, so the list already holds the new song.
            if (work.Kind == TDeskWork::Reserve) reply.Position = desk->Reserve(work.Number);
            reply.Waiting = desk->Waiting();
            // If the server is gone, the reply is dropped and nothing is sent.
            if (!server) return;
            QMetaObject::invokeMethod(
                server.data(),
                [server, connection, client, work, reply] {
                    // Back on the server thread, Finish updates the ledger even if the socket has
                    // closed meanwhile, so the marks keep following the queue.
                    const TApiAnswer answer = server->FApi.Finish(client, work, reply);
                    if (connection) server->Answer(*connection, answer);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}
