/*
 * Tests the choice of a recording source through SelectMixerMicrophone, first against a fake mixer
 * and then through TPulseMixer on a real PulseAudio server. SelectMixerMicrophone is called twice
 * with the same optional saved choice. The tests expect the first call to move the default to a
 * non-monitor source, preferring a microphone, and to store the previous and the chosen default.
 * They expect the second call to put the previous default back only if the chosen one is still
 * current, and to clear the saved choice. Each failed step goes to a check callback with a result
 * and an operation tag, which TChecks collects.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/PulseMixer.h"
#include "tests/support/PulseServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace {

// One failure as handed to the check callback; the defaulted == lets a whole list of reports be
// compared in one EXPECT_EQ.
struct TReport {
    int Result;
    std::string Operation;
    bool operator==(const TReport&) const = default;
};

// Records what would be shown; every non-zero result is a failure.
struct TChecks {
    std::vector<TReport> Reports;
    // The lambda captures this, so the TChecks must outlive every use of the callback; it returns
    // true exactly when the result is non-zero.
    TMixerCheck Check() {
        return [this](int result, const char* operation) {
            if (result) Reports.push_back({result, operation});
            return result != 0;
        };
    }
};

// Only Mic sets the last flag, and the cases below expect it to win over LineIn when both exist.
const TRecordingSource Monitor{"speakers.monitor", "Monitor dos alto-falantes", true, false};
const TRecordingSource LineIn{"line", "Entrada de linha", false, false};
const TRecordingSource Mic{"mic", "Microfone", false, true};

}  // namespace

TEST(SelectMixerMicrophone, SelectsAMicrophoneAndRestoresThePreviousDefault) {
    struct Case {
        const char* Name;
        std::vector<TRecordingSource> Sources;
        std::string Default;
        std::string Selected;               // default after the first call
        std::vector<std::string> SetCalls;  // over both calls
    };
    // In "monitor to microphone", the first call sets "mic" and the second sets "speakers.monitor"
    // back, giving SetCalls {"mic", "speakers.monitor"}; when the default is already the one that
    // would be chosen, neither call sets anything.
    const Case cases[] = {
        {"monitor to microphone",
         {Monitor, LineIn, Mic},
         "speakers.monitor",
         "mic",
         {"mic", "speakers.monitor"}},
        {"line-in to microphone", {Monitor, LineIn, Mic}, "line", "mic", {"mic", "line"}},
        {"already the microphone", {Monitor, Mic}, "mic", "mic", {}},
        {"a real input without a microphone stays", {Monitor, LineIn}, "line", "line", {}},
        {"monitor to the only real input",
         {Monitor, LineIn},
         "speakers.monitor",
         "line",
         {"line", "speakers.monitor"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeRecordingMixer mixer;
        mixer.SourceList = c.Sources;
        mixer.Default = c.Default;
        TChecks checks;
        std::optional<TMicrophoneChoice> saved;
        EXPECT_TRUE(SelectMixerMicrophone(mixer, saved, checks.Check()));
        EXPECT_EQ(mixer.Default, c.Selected);
        // The saved pair is kept even when both names are equal ("already the microphone"), so the
        // second call can still tell whether the user changed the default.
        EXPECT_EQ(saved, (TMicrophoneChoice{c.Default, c.Selected}));
        EXPECT_TRUE(SelectMixerMicrophone(mixer, saved, checks.Check()));
        EXPECT_EQ(mixer.Default, c.Default);
        EXPECT_FALSE(saved);
        EXPECT_EQ(mixer.SetCalls, c.SetCalls);
        EXPECT_TRUE(checks.Reports.empty());
    }
}

// At the end only what the program itself changed is undone, and only while the user has left
// it so: a source the user chose meanwhile stays chosen.
TEST(SelectMixerMicrophone, TheUsersOwnChoiceMeanwhileStays) {
    struct Case {
        const char* Name;
        std::string Default;    // before the program starts
        std::string Meanwhile;  // what the user chose while it ran
        std::string AtTheEnd;
    };
    // In the last case the user's choice is the program's own "mic", so it counts as untouched and
    // "speakers.monitor" comes back.
    const Case cases[] = {
        {"the program chose the microphone, the user line-in", "speakers.monitor", "line", "line"},
        {"the microphone was kept, the user chose line-in", "mic", "line", "line"},
        {"the program's choice left as it was", "speakers.monitor", "mic", "speakers.monitor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeRecordingMixer mixer;
        mixer.SourceList = {Monitor, LineIn, Mic};
        mixer.Default = c.Default;
        TChecks checks;
        std::optional<TMicrophoneChoice> saved;
        ASSERT_TRUE(SelectMixerMicrophone(mixer, saved, checks.Check()));
        // Writing the fake's default directly stands for the user choosing a source between the
        // two calls.
        mixer.Default = c.Meanwhile;
        EXPECT_TRUE(SelectMixerMicrophone(mixer, saved, checks.Check()));
        EXPECT_EQ(mixer.Default, c.AtTheEnd);
        EXPECT_TRUE(checks.Reports.empty());
    }
}

// One TChecks and one saved choice are shared by every mixer, so the final list shows each
// failure's tag in the order the steps failed.
TEST(SelectMixerMicrophone, ReportsEachFailedStep) {
    TChecks checks;
    std::optional<TMicrophoneChoice> saved;

    TFakeRecordingMixer noServer;
    // Failing the read of the default is reported as "SelMic.1"; failing the source list, below,
    // as "SelMic.2".
    noServer.DefaultResult = 6;
    EXPECT_FALSE(SelectMixerMicrophone(noServer, saved, checks.Check()));

    TFakeRecordingMixer noList;
    noList.SourcesResult = 7;
    EXPECT_FALSE(SelectMixerMicrophone(noList, saved, checks.Check()));

    TFakeRecordingMixer refused;
    refused.SourceList = {Monitor, Mic};
    refused.Default = Monitor.Name;
    refused.SetResult = 1;
    EXPECT_FALSE(SelectMixerMicrophone(refused, saved, checks.Check()));
    EXPECT_FALSE(saved);  // nothing to restore after a failed selection

    TFakeRecordingMixer onlyMonitors;
    onlyMonitors.SourceList = {Monitor};
    onlyMonitors.Default = Monitor.Name;
    // With only monitors there is nothing to choose: false is returned, yet no report is added, as
    // the final list shows.
    EXPECT_FALSE(SelectMixerMicrophone(onlyMonitors, saved, checks.Check()));
    EXPECT_TRUE(onlyMonitors.SetCalls.empty());

    // The previous default has gone meanwhile (a USB headset unplugged): reported, forgotten.
    TFakeRecordingMixer unplugged;
    unplugged.SourceList = {Monitor, Mic};
    unplugged.Default = Monitor.Name;
    ASSERT_TRUE(SelectMixerMicrophone(unplugged, saved, checks.Check()));
    // The restore in the second call now fails and is reported as "SelMic.7"; the saved choice is
    // dropped anyway.
    unplugged.SetResult = 5;
    EXPECT_FALSE(SelectMixerMicrophone(unplugged, saved, checks.Check()));
    EXPECT_FALSE(saved);

    EXPECT_EQ(
        checks.Reports,
        (std::vector<TReport>{{6, "SelMic.1"}, {7, "SelMic.2"}, {1, "SelMic.6"}, {5, "SelMic.7"}}));
}

TEST(PulseMixer, WithoutAServerFailsQuickly) {
    // The socket path does not exist, so every request must fail rather than wait.
    const TScopedEnv server("PULSE_SERVER", "unix:/nonexistent/vocalio/native");
    TPulseMixer mixer;
    std::string name;
    EXPECT_NE(mixer.DefaultSource(name), 0);
    std::vector<TRecordingSource> sources;
    EXPECT_NE(mixer.Sources(sources), 0);
    EXPECT_NE(mixer.SetDefaultSource("x"), 0);
}

TEST(PulseMixer, ASilentServerDoesNotHangTheProgram) {
    // A socket that takes connections and never answers: the request gives up after 5 s.
    const TTempFolder folder("vocalio-mute", "/tmp");
    ASSERT_TRUE(std::filesystem::is_directory(folder.Path()));
    const std::string path = (folder.Path() / "native").string();
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most size - 1 bytes into the zeroed address keeps sun_path terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The kernel completes connections into the backlog of 4 even though accept is never called,
    // so the client connects and then hears nothing.
    ASSERT_EQ(listen(listener, 4), 0);
    const TScopedEnv server("PULSE_SERVER", ("unix:" + path).c_str());

    const auto started = std::chrono::steady_clock::now();
    std::string name;
    EXPECT_NE(TPulseMixer().DefaultSource(name), 0);
    // Ten seconds leaves room above the 5 s the request is meant to take before it gives up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    close(listener);
}

// The private server offers the null sink "vocalio_sink", with its monitor, and the input
// "vocalio_source".
TEST(PulseMixer, SelectsAndRestoresOnARealServer) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "pulseaudio is not installed";
    TPulseServer server;
    ASSERT_TRUE(server.Start()) << server.Log();

    TPulseMixer mixer;
    std::vector<TRecordingSource> sources;
    ASSERT_EQ(mixer.Sources(sources), 0);
    // On a miss the lambda records a failure but returns an empty source, so the test goes on to
    // report the remaining checks.
    const auto find = [&](const std::string& name) {
        for (const auto& s : sources)
            if (s.Name == name) return s;
        ADD_FAILURE() << "no source " << name;
        return TRecordingSource{};
    };
    EXPECT_TRUE(find("vocalio_sink.monitor").Monitor);
    EXPECT_FALSE(find("vocalio_source").Monitor);

    // Someone recorded the speakers last; we sing into the (null) input and give it back.
    ASSERT_EQ(mixer.SetDefaultSource("vocalio_sink.monitor"), 0);
    std::string current;
    ASSERT_EQ(mixer.DefaultSource(current), 0);
    ASSERT_EQ(current, "vocalio_sink.monitor");
    TChecks checks;
    std::optional<TMicrophoneChoice> saved;
    ASSERT_TRUE(SelectMixerMicrophone(mixer, saved, checks.Check()));
    ASSERT_EQ(mixer.DefaultSource(current), 0);
    EXPECT_EQ(current, "vocalio_source");
    ASSERT_TRUE(SelectMixerMicrophone(mixer, saved, checks.Check()));
    ASSERT_EQ(mixer.DefaultSource(current), 0);
    EXPECT_EQ(current, "vocalio_sink.monitor");
    EXPECT_TRUE(checks.Reports.empty());

    // An unknown source name must be refused by the real server.
    EXPECT_NE(mixer.SetDefaultSource("no_such_source"), 0);
}
