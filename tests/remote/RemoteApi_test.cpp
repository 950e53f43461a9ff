// The phone page's server as a phone meets it: raw HTTP requests on a real socket against the
// real server thread, with a desk that records what reaches the queue. Every refused request
// leaves the queue as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <memory>

#include "remote/PhoneRemote.h"
#include "tests/support/QtApp.h"
#include "tests/support/RawHttp.h"

namespace {

using namespace rawhttp;

// The album and queue of a show, on the test's (GUI) thread.
class TFakeDesk : public IReservationDesk {
  public:
    // Song 7's title carries markup, to show that titles are sent as plain text; the folder
    // strings let a search match "forro", and 12 and 120 test numbers that begin alike.
    std::vector<TRemoteSong> Album = {{1, "Asa Branca", "Nacionais/Forró"},
                                      {2, "Canção do Mar", "Nacionais"},
                                      {12, "Garota de Ipanema", "Bossa"},
                                      {120, "Águas de Março", "Bossa"},
                                      {7, "<b>Sem Título</b>", ""}};
    std::vector<TRemoteSong> Queue;
    int ReserveCalls = 0;

    std::vector<TRemoteSong> AlbumSongs() const override { return Album; }
    // Every call is counted, even for unknown numbers; a known song is appended and its 1-based
    // queue position returned, an unknown one gives nullopt.
    std::optional<int> Reserve(int number) override {
        ++ReserveCalls;
        for (const TRemoteSong& song : Album)
            if (song.Number == number) {
                Queue.push_back(song);
                return int(Queue.size());
            }
        return std::nullopt;
    }
    std::vector<TRemoteSong> Waiting() const override { return Queue; }
};

class RemoteApiTest : public testing::Test {
  protected:
    void SetUp() override {
        EnsureQApplication();
        ASSERT_TRUE(Runtime.isValid());
    }
    // The remote on a free port, its clock in the test's hands.
    void StartRemote(TPhoneRemote::TOptions options = {}) {
        // The server thread reads the clock while the test thread moves Now forward, hence the
        // atomic; values are in milliseconds, as the 61000 for a minute shows.
        options.Clock = [this] { return Now.load(); };
        options.RuntimeFolder = Runtime.filePath("vocalio");
        Remote = std::make_unique<TPhoneRemote>(Desk, options);
        QString error;
        // Port 0 lets the system pick a free port, which Port() then reports.
        ASSERT_TRUE(Remote->Start(0, error)) << error.toStdString();
        Port = Remote->Port();
        Code = Remote->Code().toStdString();
    }
    std::string Ask(const std::string& request) { return Exchange(Port, request); }
    int StatusOf(const std::string& request) { return Status(Ask(request)); }
    // Builds the JSON body with the number and the current code, so a reservation is valid
    // whenever the number is in the album.
    std::string Reservation(int number) {
        return Post("/api/queue",
                    R"({"number":)" + std::to_string(number) + R"(,"code":")" + Code + R"("})");
    }

    QTemporaryDir Runtime;
    TFakeDesk Desk;
    std::atomic<qint64> Now = 1000;
    std::unique_ptr<TPhoneRemote> Remote;
    int Port = 0;
    std::string Code;
};

QJsonDocument JsonOf(const std::string& answer) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(Body(answer)));
}

TEST_F(RemoteApiTest, AnswersTheTableOfRequestsAndOnlyGoodReservationsReachTheQueue) {
    StartRemote();
    // Any code that differs from the real one will do.
    const std::string wrong = Code == "1111" ? "2222" : "1111";
    const std::string oversize(5000, ' ');
    // Each chunk is declared as bb8 hex, 3000 bytes; the two total 6000, over the 4 KB limit
    // though no Content-Length is sent.
    const std::string chunk(3000, 'a');
    struct TCase {
        const char* Name;
        std::string Request;
        int Status;
        const char* BodyHolds;
    };
    // The cases share one server in order: "a reservation" puts song 2 first, so "the queue" at
    // the end sees it marked as this phone's. Only four requests carry a wrong or missing code,
    // fewer than the five 403s answered before the lockout's 429. "a list" has no code yet is
    // expected to get 400 rather than 403.
    const std::vector<TCase> cases = {
        {"the page", Get("/?code=" + Code), 200, "<input id=\"search\" type=\"search\""},
        {"a search", Get("/api/songs?q=CANCAO%20mar&code=" + Code), 200, "Canção do Mar"},
        {"a search by folder", Get("/api/songs?q=forro&code=" + Code), 200, "Asa Branca"},
        {"a search with a wrong code", Get("/api/songs?q=a&code=" + wrong), 403, "error"},
        {"a search without a code", Get("/api/songs?q=a"), 403, "error"},
        {"a reservation", Reservation(2), 201, R"({"position":1})"},
        {"a number the album lacks", Reservation(999), 404, "999"},
        {"a wrong code", Post("/api/queue", R"({"number":2,"code":")" + wrong + R"("})"), 403, ""},
        {"no code", Post("/api/queue", R"({"number":2})"), 403, ""},
        {"a number as text", Post("/api/queue", R"({"number":"2","code":")" + Code + R"("})"), 400,
         ""},
        {"a fraction", Post("/api/queue", R"({"number":2.5,"code":")" + Code + R"("})"), 400, ""},
        {"no JSON", Post("/api/queue", "number=2&code=" + Code), 400, ""},
        {"a list", Post("/api/queue", "[2]"), 400, ""},
        {"a body over 4 KB",
         Post("/api/queue", R"({"number":2,"code":")" + Code + R"(","x":")" + oversize + R"("})"),
         413, ""},
        {"a chunked body over 4 KB",
         "POST /api/queue HTTP/1.1\r\nHost: v\r\nTransfer-Encoding: chunked\r\n\r\nbb8\r\n" +
             chunk + "\r\nbb8\r\n" + chunk + "\r\n0\r\n\r\n",
         413, ""},
        {"dot segments", Get("/../../etc/passwd"), 404, ""},
        {"encoded dot segments", Get("/%2e%2e/%2e%2e/etc/passwd"), 404, ""},
        {"encoded slashes", Get("/..%2f..%2fetc%2fpasswd"), 404, ""},
        {"dots after the API", Get("/api/songs/../../../etc/passwd?code=" + Code), 404, ""},
        {"a file name", Get("/index.html"), 404, ""},
        {"an encoded API path", Get("/api%2Fsongs?q=a&code=" + Code), 404, ""},
        {"a double slash", Get("//etc/passwd"), 404, ""},
        {"another method", "DELETE /api/queue?code=" + Code + " HTTP/1.1\r\nHost: v\r\n\r\n", 404,
         ""},
        {"an address of 3000 characters", Get("/api/songs?q=" + std::string(3000, 'a')), 414, ""},
        {"a header of 9000 bytes",
         "GET / HTTP/1.1\r\nHost: v\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n", 431, ""},
        {"the queue", Get("/api/queue?code=" + Code), 200, R"("mine":true)"},
    };
    for (const TCase& c : cases) {
        const std::string answer = Ask(c.Request);
        EXPECT_EQ(Status(answer), c.Status) << c.Name << "\n" << answer.substr(0, 300);
        // An empty BodyHolds is found at position 0 in any body, so those cases check only the
        // status.
        EXPECT_NE(Body(answer).find(c.BodyHolds), std::string::npos) << c.Name << "\n" << answer;
    }
    // Only the good reservation and the unknown number reached the desk; one song is waiting.
    EXPECT_EQ(Desk.ReserveCalls, 2);
    ASSERT_EQ(Desk.Queue.size(), 1u);
    EXPECT_EQ(Desk.Queue[0].Number, 2);
    // Garbage is no request: no answer and no crash, and the server goes on.
    const char garbage[] = "\x16\x03\x01\x00\xff garbage\r\n\r\n";
    EXPECT_NE(StatusOf(std::string(garbage, sizeof garbage - 1)), 200);
    EXPECT_EQ(StatusOf(Get("/")), 200);
}

TEST_F(RemoteApiTest, AnswersAreJsonWithTitlesAsTheyAreAndThePageAllowsOnlyItsOwnScript) {
    StartRemote();
    const std::string page = Ask(Get("/"));
    // The policy allows no source but one script identified by its hash.
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'none'; script-src 'sha256-"),
              std::string::npos);
    EXPECT_NE(page.find("textContent"), std::string::npos);
    EXPECT_EQ(page.find("innerHTML"), std::string::npos);

    // "sem titulo" finds "<b>Sem Título</b>" regardless of case and accent, and the title comes
    // back with its markup untouched.
    const QJsonArray found = JsonOf(Ask(Get("/api/songs?q=sem%20titulo&code=" + Code))).array();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].toObject().value("title").toString(), "<b>Sem Título</b>");
    EXPECT_EQ(found[0].toObject().value("number").toInt(), 7);

    // "12" finds song 12 first, then the numbers that begin so.
    const QJsonArray byNumber = JsonOf(Ask(Get("/api/songs?q=0012&code=" + Code))).array();
    ASSERT_GE(byNumber.size(), 2);
    EXPECT_EQ(byNumber[0].toObject().value("number").toInt(), 12);
    EXPECT_EQ(byNumber[1].toObject().value("number").toInt(), 120);

    // A song reserved by its file (no number) waits as null.
    Desk.Queue = {{0, "Do disco", ""}};
    const QJsonArray waiting = JsonOf(Ask(Get("/api/queue?code=" + Code))).array();
    ASSERT_EQ(waiting.size(), 1);
    EXPECT_TRUE(waiting[0].toObject().value("number").isNull());
    EXPECT_FALSE(waiting[0].toObject().value("mine").toBool());
}

TEST_F(RemoteApiTest, WrongCodesShutThePhoneOutForAMinute) {
    StartRemote();
    const std::string wrong =
        Get("/api/songs?q=a&code=" + std::string(Code == "1111" ? "2222" : "1111"));
    // Five wrong codes get 403; the sixth gets 429.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(StatusOf(wrong), 403) << i;
    EXPECT_EQ(StatusOf(wrong), 429);
    // Shut out: even the right code and a good reservation are refused, and reach nothing.
    EXPECT_EQ(StatusOf(Get("/api/songs?q=a&code=" + Code)), 429);
    EXPECT_EQ(StatusOf(Reservation(2)), 429);
    EXPECT_EQ(Desk.ReserveCalls, 0);
    // 61000 ms passes the minute of the lockout by one second.
    Now += 61000;
    EXPECT_EQ(StatusOf(Get("/api/songs?q=a&code=" + Code)), 200);
}

TEST_F(RemoteApiTest, ReservingTooFastAndFloodingAreRefused) {
    StartRemote();
    // Three reservations pass within the window, the fourth is refused, and 31000 ms later one is
    // allowed again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(StatusOf(Reservation(1)), 201) << i;
    EXPECT_EQ(StatusOf(Reservation(1)), 429);
    EXPECT_EQ(Desk.Queue.size(), 3u);
    Now += 31000;
    EXPECT_EQ(StatusOf(Reservation(1)), 201);

    // The clock stands still: a burst of 40 requests passes, the next ones are refused.
    Now += 60000;
    int refused = 0;
    for (int i = 0; i < 45; ++i) refused += StatusOf(Get("/api/songs?q=a&code=" + Code)) == 429;
    EXPECT_EQ(refused, 5);
}

TEST_F(RemoteApiTest, SlowPhonesAreDroppedAndConnectionsCapped) {
    TPhoneRemote::TOptions options;
    // With room for three connections and a 400 ms deadline, three stalled requests fill the
    // server.
    options.Connections.MaxConnections = 3;
    options.Connections.DeadlineMs = 400;
    StartRemote(options);
    std::atomic<int> dropped = 0;
    std::atomic<bool> fourthRefused = false;
    std::thread phones([&] {
        int slow[3];
        for (int& fd : slow) {
            fd = Connect(Port);
            ::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);  // and nothing more
        }
        ::usleep(100000);
        // The fourth counts as refused if it cannot connect within 300 ms or the server closes it
        // at once.
        const int fourth = Connect(Port, 300);
        fourthRefused = fourth < 0 || ClosedByServer(fourth);
        if (fourth >= 0) ::close(fourth);
        for (const int fd : slow) {
            dropped += ClosedByServer(fd);  // within the deadline, long before the 5 s timeout
            ::close(fd);
        }
    });
    // The predicate is never true, so this waits the full 2000 ms while the phones thread runs.
    WaitFor([] { return false; }, 2000);
    phones.join();
    EXPECT_TRUE(fourthRefused);
    EXPECT_EQ(dropped, 3);
    EXPECT_EQ(StatusOf(Get("/")), 200);
}

TEST_F(RemoteApiTest, TheAddressFileIsTheOwnersAloneAndGoesWithTheServer) {
    StartRemote();
    const QString file = Remote->UrlFile();
    QFile url(file);
    ASSERT_TRUE(url.open(QIODevice::ReadOnly));
    EXPECT_EQ(url.readAll().trimmed(), Remote->Url().toUtf8());
    url.close();
    EXPECT_TRUE(Remote->Url().endsWith("/?code=" + Remote->Code()));
    struct stat info {};
    ASSERT_EQ(::stat(file.toLocal8Bit().constData(), &info), 0);
    // Only the owner may read or write the file holding the code.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A new code: the file follows, and the old code no longer opens the songs.
    const std::string old = Code;
    // A new code rewrites the address file, and the old code is refused from then on.
    Remote->NewCode();
    EXPECT_NE(Remote->Code().toStdString(), old);
    ASSERT_TRUE(url.open(QIODevice::ReadOnly));
    EXPECT_TRUE(url.readAll().contains(Remote->Code().toUtf8()));
    EXPECT_EQ(StatusOf(Get("/api/songs?q=a&code=" + old)), 403);

    // A second server cannot take the same port: a clear reason, and nothing listens for it.
    TPhoneRemote::TOptions elsewhere;
    // The second remote uses its own runtime folder, so only the taken port can make its start
    // fail.
    elsewhere.RuntimeFolder = Runtime.filePath("other");
    TPhoneRemote other(Desk, elsewhere);
    QString error;
    EXPECT_FALSE(other.Start(quint16(Port), error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(other.Running());

    // Stopping removes the address file and closes the port, so a new connection fails.
    Remote->Stop();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(Connect(Port), -1);
}

}  // namespace
