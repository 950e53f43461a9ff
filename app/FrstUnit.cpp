#include "app/FrstUnit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>

#include "common/Utils.h"

namespace {

constexpr int PollMs = 100;
// The largest hand-off taken; far more than any command line carries.
constexpr qsizetype MaxHandOffBytes = 1024 * 1024;
// A sender writes its text at once; one that dawdles longer is dropped.
constexpr int ReceiveTimeoutMs = 3000;
// Connections read at the same time; more are turned away.
constexpr int MaxOpenHandOffs = 8;
// How long a sender waits for the stage to take its songs before it ends anyway.
constexpr int AnswerTimeoutMs = 30000;
constexpr char HandOffEnd = '\0';
constexpr char HandOffTaken = '\x06';

// The lock file's descriptor while this process holds the lock; kept open until the process ends.
int PoleLock = -1;

// The program's folder in the user's runtime folder; only its owner may enter it, so nobody else
// can reach the socket or take the lock. Empty when no such folder can be had.
QString InstanceFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) return {};
    const QString folder = runtime + QStringLiteral("/vocalio");
    const QByteArray path = QFile::encodeName(folder);
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return {};
    struct stat info {};
    if (lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid())
        return {};
    if ((info.st_mode & 077) != 0 && chmod(path.constData(), 0700) != 0) return {};
    return folder;
}

QString LockPath(const QString& folder) {
    return folder + QStringLiteral("/instance.lock");
}
QString SocketPath(const QString& folder) {
    return folder + QStringLiteral("/ready");
}

// Takes the lock unless this process already holds it or another one does.
bool HoldPoleLock(const QString& folder) {
    if (PoleLock >= 0) return true;
    const int fd = open(QFile::encodeName(LockPath(folder)).constData(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    PoleLock = fd;
    return true;
}

// Made absolute, so that the running instance, whose working folder may be another, finds the
// files.
QStringList AbsolutePaths(const QStringList& arguments) {
    QStringList paths;
    for (const QString& argument : arguments)
        paths.append(argument.isEmpty() ? argument : QFileInfo(argument).absoluteFilePath());
    return paths;
}

// Without songs the hand-off is empty: the running instance comes to the front.
void SendHandOff(QLocalSocket& socket, const QStringList& arguments) {
    socket.write(HandOffText(AbsolutePaths(arguments)).toUtf8() + HandOffEnd);
    if (!socket.waitForBytesWritten(AnswerTimeoutMs)) return;
    // Synchronous: the songs are reserved when the answer (or the end of the line) arrives.
    socket.waitForReadyRead(AnswerTimeoutMs);
}

bool AskToRunAnyway(const QStringList& arguments) {
    const QString message =
        TranslateText(
            "Já existe outra instância do Vocalio sendo executada e não foi possível estabelecer "
            "contato com ela para agendar a música \"%1\"\n\n"
            "Se o problema voltar a ocorrer, tente REINICIAR o computador. Se precisar de ajuda, "
            "entre em contato com o suporte técnico do Vocalio.\n\n"
            "Deseja executar essa instância do programa mesmo assim?")
            .arg(arguments.value(0));
    return QMessageBox::warning(nullptr, QStringLiteral("Vocalio"), message,
                                QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// One incoming hand-off: the text up to its NUL, bounded in size and time.
class THandOffReader : public QObject {
  public:
    THandOffReader(QLocalSocket* socket, const std::function<void(const QStringList&)>& onHandOff)
        : QObject(socket), FSocket(socket), FOnHandOff(onHandOff) {
        // Qt reads no further ahead than this, so a sender that never stops cannot fill memory.
        socket->setReadBufferSize(64 * 1024);
        connect(socket, &QLocalSocket::readyRead, this, [this] { Read(); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(ReceiveTimeoutMs, this, [this] { Drop(); });
        Read();
    }

  private:
    void Read() {
        if (FDone) return;
        FText += FSocket->read(MaxHandOffBytes + 1 - FText.size());
        const qsizetype end = FText.indexOf(HandOffEnd);
        if (end < 0) {
            if (FText.size() > MaxHandOffBytes) Drop();
            return;
        }
        FDone = true;
        // Handled once the socket's signal is over: the handler may open a message box, and the
        // sender may vanish meanwhile, taking the socket and this reader with it.
        QMetaObject::invokeMethod(
            qApp,
            [socket = QPointer<QLocalSocket>(FSocket), handler = FOnHandOff,
             paths = HandOffPaths(QString::fromUtf8(FText.left(end)))] {
                handler(paths);
                if (socket.isNull()) return;
                socket->write(QByteArray(1, HandOffTaken));
                socket->flush();
                socket->disconnectFromServer();
            },
            Qt::QueuedConnection);
    }
    void Drop() {
        if (FDone) return;
        FDone = true;
        FSocket->abort();
        FSocket->deleteLater();
    }

    QLocalSocket* FSocket;
    std::function<void(const QStringList&)> FOnHandOff;
    QByteArray FText;
    bool FDone = false;
};

}  // namespace

bool RunInstanceGuard(const QStringList& arguments, int waitBudgetMs) {
    const QString folder = InstanceFolder();
    // Without a private folder there is no safe meeting point: this instance runs alone.
    if (folder.isEmpty() || HoldPoleLock(folder)) return true;

    for (int budget = waitBudgetMs; budget > 0; budget -= PollMs) {
        QLocalSocket socket;
        socket.connectToServer(SocketPath(folder));
        if (socket.waitForConnected(PollMs)) {
            SendHandOff(socket, arguments);
            return false;
        }
        // The running instance ended meanwhile: this one takes its place.
        if (HoldPoleLock(folder)) return true;
        QThread::msleep(PollMs);
    }
    return AskToRunAnyway(arguments);
}

QStringList HandOffPaths(const QString& text) {
    QStringList paths;
    QString path;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            path += text[++i];
        } else if (text[i] == QLatin1Char('*')) {
            paths.append(path);
            path.clear();
        } else {
            path += text[i];
        }
    }
    return paths;  // what follows the last "*" is no path
}

QString HandOffText(const QStringList& paths) {
    QString text;
    for (const QString& path : paths) {
        for (const QChar c : path) {
            if (c == QLatin1Char('*') || c == QLatin1Char('\\')) text += QLatin1Char('\\');
            text += c;
        }
        text += QLatin1Char('*');
    }
    return text;
}

void AcceptHandOffs(QObject* owner, std::function<void(const QStringList& paths)> onHandOff) {
    const QString folder = InstanceFolder();
    if (folder.isEmpty() || !HoldPoleLock(folder)) return;
    auto* server = new QLocalServer(owner);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by an instance that died is ours to replace: we hold the lock.
    QLocalServer::removeServer(SocketPath(folder));
    if (!server->listen(SocketPath(folder))) {
        delete server;
        return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server, onHandOff] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            if (server->findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly).size() >
                MaxOpenHandOffs) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            new THandOffReader(socket, onHandOff);
        }
    });
}
