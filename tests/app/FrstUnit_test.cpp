// The single-instance guard as real processes: tests/app/shell_probe runs it and prints what
// happens; every test has a runtime folder of its own.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/FrstUnit.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <memory>
#include <string>

#include "tests/support/TempFolder.h"

namespace {

class TProbe {
  public:
    TProbe(const QStringList& arguments, const QProcessEnvironment& environment,
           const QString& folder = {}) {
        FProcess.setProcessEnvironment(environment);
        if (!folder.isEmpty()) FProcess.setWorkingDirectory(folder);
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcess.start(QCoreApplication::applicationDirPath() + "/shell_probe", arguments);
        FProcess.waitForStarted(5000);
    }
    ~TProbe() {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }

    // Waits for a line that starts with `start`; returns it, or a null string after timeoutMs.
    QString WaitForLine(const QString& start, int timeoutMs = 10000) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            for (const QString& line : Lines())
                if (line.startsWith(start)) return line;
            const int left = timeoutMs - static_cast<int>(clock.elapsed());
            if (left <= 0 || FProcess.state() == QProcess::NotRunning) return {};
            FProcess.waitForReadyRead(left);
        }
    }
    // Everything printed so far, after letting it print for ms more.
    QStringList LinesAfter(int ms) {
        WaitForLine(QStringLiteral("\x01"), ms);
        return Lines();
    }
    QStringList Lines() {
        FOutput += QString::fromUtf8(FProcess.readAllStandardOutput());
        return FOutput.split('\n', Qt::SkipEmptyParts);
    }
    // Exit status, or -1 when it was still running after timeoutMs.
    int WaitForExit(int timeoutMs = 10000) {
        if (!FProcess.waitForFinished(timeoutMs)) return -1;
        return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
    }
    void KillHard() {
        ::kill(static_cast<pid_t>(FProcess.processId()), SIGKILL);
        FProcess.waitForFinished(5000);
    }

  private:
    QProcess FProcess;
    QString FOutput;
};

// A client of the ready socket that is not Vocalio.
class TRawClient {
  public:
    explicit TRawClient(const std::string& path) : Fd(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        Connected = connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~TRawClient() { close(Fd); }
    // True when the other side closes the line within timeoutMs. Writes `chunk` meanwhile.
    bool ClosedByPeer(int timeoutMs, const std::string& chunk = {}) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            pollfd watch{Fd, static_cast<short>(POLLIN | (chunk.empty() ? 0 : POLLOUT)), 0};
            if (poll(&watch, 1, 50) < 0) return false;
            if (watch.revents & (POLLHUP | POLLERR)) return true;
            char byte;
            if ((watch.revents & POLLIN) && recv(Fd, &byte, 1, MSG_DONTWAIT) <= 0) return true;
            if ((watch.revents & POLLOUT) &&
                send(Fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
                errno != EAGAIN)
                return true;
        }
        return false;
    }
    bool Connected = false;

  private:
    int Fd;
};

class InstanceGuardTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "frstunit_test";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) App = new QCoreApplication(argc, argv);
    }
    static inline QCoreApplication* App = nullptr;

    QProcessEnvironment Environment(const QStringList& settings = {}) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(Runtime.Path().string()));
        for (const QString& setting : settings)
            environment.insert(setting.section('=', 0, 0), setting.section('=', 1));
        return environment;
    }
    QString Folder() const { return QString::fromStdString(Runtime.Path().string()) + "/vocalio"; }
    std::string SocketPath() const { return (Folder() + "/ready").toStdString(); }

    // A socket's path has room for 107 bytes only: a short parent.
    TTempFolder Runtime{"rt", "/tmp"};
    TTempFolder Work{"guard-work"};
};

TEST_F(InstanceGuardTest, ASecondInstanceHandsItsSongsOverAndEnds) {
    TProbe first({}, Environment());
    ASSERT_EQ(first.WaitForLine("ready"), "ready");

    // Only this user may reach the socket: a folder only the owner enters, an owner-only socket.
    struct stat folder {
    }, socket{};
    ASSERT_EQ(stat(Folder().toUtf8().constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.st_uid, getuid());
    ASSERT_EQ(stat(SocketPath().c_str(), &socket), 0);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 077, 0u);

    // Relative paths are made absolute against the sender's folder; the text is UTF-8 and every
    // path passes (choosing songs by type is the stage's business).
    const QString work = QString::fromStdString(Work.Path().string());
    QElapsedTimer clock;
    clock.start();
    TProbe second({"/canções/Peixe Vivo.kar", "sub/Ciranda.MID", "notas.TXT", "/a*b.kar"},
                  Environment(), work);
    EXPECT_EQ(second.WaitForExit(), 0);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(second.Lines(), QStringList{"ended"});
    // A "*" in a path (a Linux file name may have one) goes behind a backslash on the way.
    EXPECT_EQ(first.WaitForLine("received"), "received /canções/Peixe Vivo.kar*" + work +
                                                 "/sub/Ciranda.MID*" + work +
                                                 "/notas.TXT*/a\\*b.kar*");

    // Without arguments it ends too, and the running one hears of it (to come to the front).
    TProbe third({}, Environment());
    EXPECT_EQ(third.WaitForExit(), 0);
    EXPECT_EQ(third.Lines(), QStringList{"ended"});
    EXPECT_EQ(first.LinesAfter(300).filter("received"),
              QStringList({first.Lines().filter("received").first(), "received "}));
}

TEST(HandOffText, PathsComeBackAsTheyWere) {
    const QStringList cases[] = {
        {}, {""}, {"/a.kar"}, {"/um*dois/*.kar", "/x**.mid", "*", "\\", "/c\\*d*\\"}};
    for (const QStringList& paths : cases)
        EXPECT_EQ(HandOffPaths(HandOffText(paths)), paths) << HandOffText(paths).toStdString();
    EXPECT_EQ(HandOffPaths("/a.kar*/b.kar*tail"), QStringList({"/a.kar", "/b.kar"}));
}

TEST_F(InstanceGuardTest, WhenTheRunningInstanceNeverGetsReadyTheUserDecides) {
    TProbe first({}, Environment({"PROBE_READY_MS=600000"}));
    ASSERT_EQ(first.WaitForLine("running"), "running");

    struct Case {
        const char* answer;
        int exitStatus;
        const char* last;
    };
    for (const Case& c : {Case{"no", 0, "ended"}, Case{"yes", -1, "running"}}) {
        QElapsedTimer clock;
        clock.start();
        TProbe second({"Ciranda.kar", "Peixe.kar"},
                      Environment({"PROBE_WAIT_MS=1000", QString("PROBE_ANSWER=") + c.answer}));
        EXPECT_EQ(second.WaitForLine("dialog"),
                  "dialog Já existe outra instância do Vocalio sendo executada e não foi "
                  "possível estabelecer contato com ela para agendar a música \"Ciranda.kar\"||"
                  "Se o problema voltar a ocorrer, tente REINICIAR o computador. Se precisar de "
                  "ajuda, entre em contato com o suporte técnico do Vocalio.||"
                  "Deseja executar essa instância do programa mesmo assim?")
            << c.answer;
        EXPECT_GE(clock.elapsed(), 1000);
        EXPECT_EQ(second.WaitForLine("buttons"), "buttons Sim Não");
        EXPECT_EQ(second.WaitForLine(c.last), c.last) << c.answer;
        EXPECT_EQ(second.WaitForExit(c.exitStatus == 0 ? 10000 : 300), c.exitStatus) << c.answer;
    }
}

TEST_F(InstanceGuardTest, AnInstanceStartedAnywayLeavesTheHandOffsToTheFirst) {
    TProbe first({}, Environment());
    ASSERT_EQ(first.WaitForLine("ready"), "ready");
    // No wait at all: the question comes at once, and the user runs this one anyway.
    TProbe anyway({}, Environment({"PROBE_WAIT_MS=0", "PROBE_ANSWER=yes"}));
    ASSERT_EQ(anyway.WaitForLine("ready"), "ready");

    TProbe third({"/músicas/Ciranda.kar"}, Environment());
    EXPECT_EQ(third.WaitForExit(), 0);
    EXPECT_EQ(first.WaitForLine("received"), "received /músicas/Ciranda.kar*");
    EXPECT_TRUE(anyway.LinesAfter(100).filter("received").isEmpty());
}

TEST_F(InstanceGuardTest, AKilledInstanceDoesNotHoldTheNextOneBack) {
    {
        TProbe crashed({}, Environment());
        ASSERT_EQ(crashed.WaitForLine("ready"), "ready");
        crashed.KillHard();  // its lock file and socket stay behind
    }
    QElapsedTimer clock;
    clock.start();
    TProbe next({}, Environment());  // with the full 20 s wait
    ASSERT_EQ(next.WaitForLine("ready"), "ready");
    EXPECT_LT(clock.elapsed(), 5000);

    TProbe second({"/músicas/Ciranda.kar"}, Environment());
    EXPECT_EQ(second.WaitForExit(), 0);
    EXPECT_EQ(next.WaitForLine("received"), "received /músicas/Ciranda.kar*");
}

TEST_F(InstanceGuardTest, AnInstanceThatEndsWhileAnotherWaitsLeavesItsPlaceToIt) {
    auto first = std::make_unique<TProbe>(QStringList{}, Environment({"PROBE_READY_MS=600000"}));
    ASSERT_EQ(first->WaitForLine("running"), "running");
    TProbe second({"Ciranda.kar"}, Environment());
    QThread::msleep(300);
    first.reset();
    EXPECT_EQ(second.WaitForLine("ready", 5000), "ready");
}

TEST_F(InstanceGuardTest, EndlessOrSilentSendersAreDroppedAndTheStageGoesOn) {
    TProbe first({}, Environment());
    ASSERT_EQ(first.WaitForLine("ready"), "ready");

    TRawClient endless(SocketPath());
    ASSERT_TRUE(endless.Connected);
    // Dropped once it has sent more than any command line holds, well before the time limit.
    EXPECT_TRUE(endless.ClosedByPeer(2000, std::string(64 * 1024, 'a')));

    TRawClient silent(SocketPath());
    ASSERT_TRUE(silent.Connected);
    // Meanwhile a real hand-off goes through.
    TProbe second({"/músicas/Ciranda.kar"}, Environment());
    EXPECT_EQ(second.WaitForExit(), 0);
    EXPECT_EQ(first.WaitForLine("received"), "received /músicas/Ciranda.kar*");
    EXPECT_TRUE(silent.ClosedByPeer(5000));
    EXPECT_EQ(first.LinesAfter(100).filter("received").size(), 1);
}

}  // namespace
