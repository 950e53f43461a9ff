/*
 * Runs the phone remote's server on its own thread from the GUI thread. Start builds the API from
 * the page, room code, clock and limits, moves a new server onto a new thread and waits there for
 * it to listen; it then picks the LAN address, sends the album, writes the address file and
 * rechecks the address every 10 s. Later changes reach the server only through calls queued onto
 * its thread. Stop deletes the server on that thread, joins it and removes the file.
 */
#include "remote/PhoneRemote.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace {

// The network may come up (or change) after the program started.
constexpr int AddressCheckMs = 10000;

// Four digits with leading zeros, 0000 to 9999, from the system generator; the loop never returns
// other, so a new code always differs from the old one.
QString RandomCode(const QString& other) {
    QString code;
    do {
        code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(10000), 4, 10,
                                        QLatin1Char('0'));
    } while (code == other);
    return code;
}

QByteArray PageText() {
    QFile page(QStringLiteral(":/remote/index.html"));
    // The page comes from the Qt resources; an empty page when it is missing.
    return page.open(QIODevice::ReadOnly) ? page.readAll() : QByteArray();
}

}  // namespace

TPhoneRemote::TPhoneRemote(IReservationDesk& desk, TOptions options, QObject* parent)
    : QObject(parent), FDesk(desk), FOptions(std::move(options)), FCode(RandomCode({})) {
    // The QElapsedTimer is held by the lambda's shared pointer, so it lives as long as the clock
    // function.
    if (!FOptions.Clock) {
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        FOptions.Clock = [clock] { return clock->elapsed(); };
    }
    if (FOptions.RuntimeFolder.isEmpty())
        FOptions.RuntimeFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
                                 QStringLiteral("/vocalio");
    if (!FOptions.Addresses) FOptions.Addresses = MachineAddresses;
    FAddressTimer = new QTimer(this);
    FAddressTimer->setInterval(AddressCheckMs);
    connect(FAddressTimer, &QTimer::timeout, this, &TPhoneRemote::RefreshAddress);
}

TPhoneRemote::~TPhoneRemote() {
    Stop();
}

QString TPhoneRemote::UrlFile() const {
    return FOptions.RuntimeFolder + QStringLiteral("/remote.url");
}

QString TPhoneRemote::Address() const {
    return Running() ? PageAddress(FHost, FPort) : QString();
}

QString TPhoneRemote::Url() const {
    return Running() ? Address() + QStringLiteral("/?code=") + FCode : QString();
}

bool TPhoneRemote::Start(quint16 port, QString& error) {
    // A second Start first tears down the running server and thread.
    Stop();
    TRemoteApi api(PageText(), FCode, FOptions.Clock, FOptions.Guard);
    auto* server = new TRemoteServer(std::move(api), FOptions.Connections, FDesk, *this);
    auto* thread = new QThread(this);
    thread->setObjectName(QStringLiteral("PhoneRemote"));
    server->moveToThread(thread);
    thread->start();
    quint16 listening = 0;
    // The GUI thread blocks until Listen returns on the server thread, which is why locals can be
    // captured by reference. Listen gives the port, or 0 on failure.
    QMetaObject::invokeMethod(
        server, [&] { listening = server->Listen(port, error); }, Qt::BlockingQueuedConnection);
    // Set before the failure check so that Stop can tear the thread and server down.
    FThread = thread;
    FServer = server;
    if (listening == 0) {
        // FPort is still 0 here, so Stop neither removes the file nor emits Changed.
        Stop();
        return false;
    }
    FPort = listening;
    FHost = LanAddress(FOptions.Addresses());
    AlbumChanged();
    Publish();
    FAddressTimer->start();
    return true;
}

void TPhoneRemote::Stop() {
    if (!FThread) return;
    // FPort is non-zero only after a start that listened and published.
    const bool published = FPort != 0;
    FAddressTimer->stop();
    // The server goes on its own thread, its connections with it, while this thread waits: a
    // desk reply queued meanwhile then finds it gone.
    TRemoteServer* server = FServer;
    QMetaObject::invokeMethod(
        server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    // The server is already deleted, so the thread's event loop can end and be joined.
    FThread->quit();
    FThread->wait();
    delete FThread;
    FThread = nullptr;
    FServer = nullptr;
    FPort = 0;
    if (!published) return;
    QFile::remove(UrlFile());
    emit Changed();
}

void TPhoneRemote::NewCode() {
    FCode = RandomCode(FCode);
    if (!Running()) return;
    // Queued onto the server thread, with the code copied into the call.
    QMetaObject::invokeMethod(FServer, [server = FServer, code = FCode] { server->SetCode(code); });
    Publish();
}

void TPhoneRemote::AlbumChanged() {
    if (!Running()) return;
    // The songs are copied here, where the album lives; the index is built on the server thread.
    QMetaObject::invokeMethod(FServer, [server = FServer, songs = FDesk.AlbumSongs()]() mutable {
        server->SetSongs(TSongIndex(std::move(songs)));
    });
}

void TPhoneRemote::RefreshAddress() {
    const QHostAddress host = LanAddress(FOptions.Addresses());
    // The timer's check republishes only when the chosen address changed.
    if (host == FHost) return;
    FHost = host;
    Publish();
}

void TPhoneRemote::Publish() {
    QString error;
    // Without the file the stage still shows the address; nothing else depends on it.
    if (!WritePrivateFile(UrlFile(), Url().toUtf8() + '\n', error))
        qWarning("Vocalio: %s", qPrintable(error));
    emit Changed();
}
