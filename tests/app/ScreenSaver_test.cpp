/*
 * Tests TScreenSaverInhibitor against a dbus-daemon that each test starts for itself. The first
 * test toggles the inhibitor where no bus or no screen saver service exists, and expects the
 * requested state to be kept with no delay. The second registers a fake
 * org.freedesktop.ScreenSaver on its own thread. It checks that repeated requests become one
 * Inhibit and one UnInhibit, and that destroying a still-inhibited inhibitor hands the receipt
 * back. The fake records calls under a mutex because its slots run on the service thread while the
 * test reads from the main thread.
 */
#include "app/ScreenSaver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <mutex>

// The desktop's screen saver service as far as the program uses it; it records what it is asked.
class TFakeScreenSaver : public QObject {
    Q_OBJECT
  public:
    // Returns a copy made under the lock, so the test thread never reads FCalls while a slot is
    // appending to it.
    QStringList Calls() {
        std::lock_guard lock(FMutex);
        return FCalls;
    }

  public slots:
    // The recorded text "Inhibit application: reason" is what the test compares against, so its
    // format must stay as it is.
    uint Inhibit(const QString& application, const QString& reason) {
        Record(QStringLiteral("Inhibit %1: %2").arg(application, reason));
        // The test later expects "UnInhibit 0", which shows the inhibitor sends this 0 back rather
        // than treating it as no receipt.
        return 0;  // a legitimate receipt, however it looks
    }
    void UnInhibit(uint cookie) { Record(QStringLiteral("UnInhibit %1").arg(cookie)); }

  private:
    void Record(const QString& call) {
        std::lock_guard lock(FMutex);
        FCalls.append(call);
    }
    // Guards FCalls: Record runs on the service thread and Calls runs on the test thread.
    std::mutex FMutex;
    QStringList FCalls;
};

namespace {

class ScreenSaverTest : public ::testing::Test {
  protected:
    // QProcess and QDBus need one QCoreApplication. argc and argv are static because the
    // application keeps referring to them for its whole life, and the instance check avoids
    // creating a second one.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "screensaver_test";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) App = new QCoreApplication(argc, argv);
    }
    static inline QCoreApplication* App = nullptr;

    // A private session bus for this test, never the desktop's.
    void SetUp() override {
        // --print-address makes the daemon write its bus address as the first line of its output.
        // --nofork keeps it the child process, so TearDown's kill really ends it.
        Daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address")});
        ASSERT_TRUE(Daemon.waitForStarted(5000));
        // The address line may not have arrived yet when the process starts; without this wait
        // readLine could return an empty address.
        ASSERT_TRUE(Daemon.waitForReadyRead(5000));
        Address = QString::fromUtf8(Daemon.readLine()).trimmed();
    }
    void TearDown() override {
        Daemon.kill();
        Daemon.waitForFinished();
    }

    QProcess Daemon;
    QString Address;
};

TEST_F(ScreenSaverTest, WithoutBusOrServiceNothingHappensAndNothingFails) {
    struct Case {
        const char* what;
        QString address;
    };
    // "no bus" names a socket path that does not exist, so the connection fails. "no service" is a
    // live bus on which nobody owns the screen saver name. Inhibited reports the requested state
    // in both cases.
    for (const Case& c : {Case{"no bus", QStringLiteral("unix:path=/nonexistent/bus")},
                          Case{"no service", Address}}) {
        // Each connection has its own name, so disconnectFromBus drops exactly this connection
        // before the next case.
        const QDBusConnection bus = QDBusConnection::connectToBus(c.address, c.what);
        QElapsedTimer clock;
        clock.start();
        {
            TScreenSaverInhibitor inhibitor(bus);
            inhibitor.SetInhibited(true);
            EXPECT_TRUE(inhibitor.Inhibited()) << c.what;
            inhibitor.SetInhibited(false);
            EXPECT_FALSE(inhibitor.Inhibited()) << c.what;
            // The inhibitor is left inhibited, so its destructor must also get past the missing
            // bus or service.
            inhibitor.SetInhibited(true);
        }
        // The one-second bound shows that no call waited for a reply that never comes.
        EXPECT_LT(clock.elapsed(), 1000) << c.what;
        QDBusConnection::disconnectFromBus(c.what);
    }
}

TEST_F(ScreenSaverTest, InhibitsOnceAndHandsTheReceiptBack) {
    QThread serviceThread;  // the service answers while the caller blocks
    TFakeScreenSaver fake;
    // The slots run in serviceThread's event loop. The test thread cannot serve them, because it
    // is blocked inside the inhibitor's call.
    fake.moveToThread(&serviceThread);
    serviceThread.start();
    QDBusConnection serviceBus = QDBusConnection::connectToBus(Address, "service");
    ASSERT_TRUE(serviceBus.registerService("org.freedesktop.ScreenSaver"));
    ASSERT_TRUE(serviceBus.registerObject("/org/freedesktop/ScreenSaver",
                                          "org.freedesktop.ScreenSaver", &fake,
                                          QDBusConnection::ExportAllSlots));
    const QDBusConnection bus = QDBusConnection::connectToBus(Address, "program");
    {
        TScreenSaverInhibitor inhibitor(bus);
        inhibitor.SetInhibited(true);
        // Repeating a state is a no-op: only changes reach the service, so four calls leave
        // exactly two records.
        inhibitor.SetInhibited(true);
        inhibitor.SetInhibited(false);
        inhibitor.SetInhibited(false);
        EXPECT_EQ(fake.Calls(), QStringList({"Inhibit Vocalio: Karaokê no palco", "UnInhibit 0"}));
        inhibitor.SetInhibited(true);
    }  // still inhibited when the stage goes: the receipt is handed back
    // The third record is the Inhibit of the last SetInhibited(true). The fourth is the
    // destructor's UnInhibit with the cookie 0 it got.
    EXPECT_EQ(fake.Calls().size(), 4);
    EXPECT_EQ(fake.Calls().value(3), "UnInhibit 0");

    // The object is unregistered before its thread stops, so no call reaches an object whose
    // thread has ended. The named connections are dropped so later tests can reuse the names.
    serviceBus.unregisterObject("/org/freedesktop/ScreenSaver");
    serviceThread.quit();
    serviceThread.wait();
    QDBusConnection::disconnectFromBus("program");
    QDBusConnection::disconnectFromBus("service");
}

}  // namespace

#include "ScreenSaver_test.moc"
