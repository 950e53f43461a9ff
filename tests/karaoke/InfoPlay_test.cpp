// vocalio-info --play: a song played in real time through the synthesizer into a WAV file, its
// lyric written to the terminal as it is sung, run as a program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "karaoke/MidiKar.h"
#include "midi/cmpMidiOutput.h"
#include "tests/support/MidiFileWriter.h"
#include "tests/support/ToneAnalysis.h"
#include "tests/support/WavFile.h"

extern char** environ;

namespace {

using fixtures::MidiFileWriter;
using fixtures::TrackBuilder;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct TRun {
    int Status = -1;  // -1 when the program did not exit by itself
    std::string Out, Err;
    // When each piece of standard output arrived: the output's size after it, and the time.
    std::vector<std::pair<size_t, Clock::time_point>> Arrivals;

    Clock::time_point ArrivalOf(const std::string& text) const {
        const size_t at = Out.find(text);
        for (const auto& [size, time] : Arrivals)
            if (at != std::string::npos && size > at) return time;
        ADD_FAILURE() << "no \"" << text << "\" in the output:\n" << Out;
        return {};
    }
};

// What the test does to a playing program once its output shows Text.
struct TCut {
    std::string Text;          // empty: nothing
    bool CloseOutput = false;  // close the reading end of its standard output, else Ctrl+C
};

class InfoPlay : public ::testing::Test {
  protected:
    // Runs the program with the synthesizer writing into Wav(), settings in the temporary
    // folder, no display; cut says what happens once the output shows a text.
    TRun Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
             const TCut& cut = {}) const {
        const std::string tool =
            (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin" /
             "vocalio-info")
                .string();
        std::vector<std::string> argStrings{tool};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        const std::string errFile = Path("stderr.txt");

        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::vector<std::string> envStrings = Environment(extraEnv);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr,
                                        Pointers(argStrings).data(), Pointers(envStrings).data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        TRun run;
        if (spawned != 0) {
            close(out[0]);
            ADD_FAILURE() << "cannot start " << tool;
            return run;
        }

        // Every run here ends within seconds; a hung player fails instead of blocking the suite.
        const Clock::time_point deadline = Clock::now() + 60s;
        bool interrupted = false;
        for (bool reading = true; reading;) {
            pollfd fd{out[0], POLLIN, 0};
            const int remaining =
                int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                        .count());
            if (remaining <= 0 || poll(&fd, 1, remaining) <= 0) {
                ADD_FAILURE() << "the program did not end";
                kill(pid, SIGKILL);
                break;
            }
            char buffer[4096];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            run.Out.append(buffer, size_t(n));
            run.Arrivals.emplace_back(run.Out.size(), Clock::now());
            if (!cut.Text.empty() && !interrupted && run.Out.find(cut.Text) != std::string::npos) {
                if (cut.CloseOutput)
                    reading = false;
                else
                    kill(pid, SIGINT);
                interrupted = true;
            }
        }
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::stringstream text;
        text << std::ifstream(errFile).rdbuf();
        run.Err = text.str();
        return run;
    }

    std::string Path(const std::string& name) const {
        return Folder.path().toStdString() + "/" + name;
    }
    std::string Save(const std::string& name, const std::string& bytes) const {
        fixtures::WriteFile(Path(name), bytes);
        return Path(name);
    }
    std::string Wav() const { return Path("out.wav"); }

    // The WAV was finished (sizes in its header), so the device was closed.
    void ExpectFinishedWav() const {
        const TWavSizes sizes = ReadWavSizes(Wav());
        EXPECT_GT(sizes.DataSize, 0u);
        EXPECT_EQ(uint64_t{sizes.RiffSize} + 8, sizes.FileSize);
    }

    QTemporaryDir Folder;

  private:
    std::vector<std::string> Environment(const std::vector<std::string>& extra) const {
        static const char* const replaced[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_CONFIG_HOME=",
                                               "VOCALIO_AUDIO_FILE=", "VOCALIO_SOUNDFONT="};
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            if (std::none_of(std::begin(replaced), std::end(replaced),
                             [text](const char* name) { return text.starts_with(name); }))
                env.emplace_back(text);
        }
        env.push_back("XDG_CONFIG_HOME=" + Folder.path().toStdString());
        env.push_back("VOCALIO_AUDIO_FILE=" + Wav());
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    static std::vector<char*> Pointers(const std::vector<std::string>& strings) {
        std::vector<char*> pointers;
        for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
        pointers.push_back(nullptr);
        return pointers;
    }
};

// A short karaoke song at 96 ticks a quarter of 500 ms: a title line, two lines in the first
// paragraph and one in the second, a piano note under every syllable. An intro note a beat
// before the singing; the silence before it is skipped.
std::string ShortSong(const std::string& title = "@TCan\xC3\xA7\xC3\xA3o de teste",
                      const std::string& secondSyllable = "ta ") {
    TrackBuilder conductor;
    conductor.Name("Conductor").Tempo(0, 500000).EndOfTrack(480);
    TrackBuilder words;
    words.Name("Words")
        .Text(0, title)
        .Lyric(96, "Can")
        .Lyric(48, secondSyllable)
        .Lyric(48, "/bem")
        .Lyric(96, "\\al")
        .Lyric(48, "to")
        .EndOfTrack(144);
    TrackBuilder melody;
    melody.Name("Melodia").Program(0, 0, 0);
    // tick, key, length; the last note ends with the song.
    uint32_t previous = 0;
    for (const auto& [tick, key, length] :
         std::vector<std::tuple<uint32_t, uint8_t, uint32_t>>{{48, 60, 40},
                                                              {96, 62, 40},
                                                              {144, 64, 40},
                                                              {192, 65, 40},
                                                              {288, 67, 40},
                                                              {336, 69, 144}}) {
        melody.NoteOn(tick - previous, 0, key, 100).NoteOff(length, 0, key);
        previous = tick + length;
    }
    melody.EndOfTrack(0);
    return MidiFileWriter(1, 96).AddTrack(conductor).AddTrack(words).AddTrack(melody).Bytes();
}

TEST_F(InfoPlay, WritesTheLyricInTimeAndPlaysTheSongToItsEnd) {
    const TRun run = Run({"--play", "--tempo", "200", Save("song.kar", ShortSong())});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out,
              "Can\xC3\xA7\xC3\xA3o de teste\n"
              "Duration 00:02\n\n"
              "Canta\n"
              "bem\n\n"
              "alto\n");
    // At 200 % the 240 ticks from "Can" to "al" last 625 ms: written as they are sung, not at
    // once, and not at the song's own tempo (1250 ms).
    const auto gap = run.ArrivalOf("al") - run.ArrivalOf("Can");
    EXPECT_GT(gap, 350ms);
    EXPECT_LT(gap, 1000ms);

    ExpectFinishedWav();
    const TWavData wav = ReadWavFile(Wav());
    const std::vector<double> mono = wav.Mono();
    ASSERT_FALSE(mono.empty());
    EXPECT_GT(*std::max_element(mono.begin(), mono.end()), 0.01) << "the WAV is silent";
}

TEST_F(InfoPlay, KeyMovesEveryNote) {
    // One long A4 under one syllable.
    TrackBuilder words, melody;
    words.Name("Words").Lyric(0, "L\xC3\xA1").EndOfTrack(192);
    melody.Name("Melodia").Program(0, 0, 0).NoteOn(0, 0, 69, 110).NoteOff(192, 0, 69);
    const std::string song =
        Save("a4.kar", MidiFileWriter(1, 96)
                           .AddTrack(TrackBuilder().Tempo(0, 500000).EndOfTrack(192))
                           .AddTrack(words)
                           .AddTrack(melody)
                           .Bytes());
    struct TCase {
        const char* Key;
        double Hz;
    };
    for (const TCase c : {TCase{"0", 440.0}, TCase{"+12", 880.0}, TCase{"-12", 220.0}}) {
        SCOPED_TRACE(std::string("--key ") + c.Key);
        const TRun run = Run({"--play", "--key", c.Key, song});
        ASSERT_EQ(run.Status, 0) << run.Err;
        const TWavData wav = ReadWavFile(Wav());
        const std::vector<double> note = AfterOnset(wav.Mono(), size_t(wav.SampleRate) * 60 / 1000,
                                                    size_t(wav.SampleRate) * 400 / 1000);
        ASSERT_FALSE(note.empty()) << "the WAV is silent";
        EXPECT_NEAR(StrongestFrequency(note, wav.SampleRate), c.Hz, c.Hz * 0.02);
    }
}

TEST_F(InfoPlay, CtrlCStopsAndClosesTheDevice) {
    // At 10 % the song would last over 20 s.
    const TRun run =
        Run({"--play", "--tempo", "10", Save("slow.kar", ShortSong())}, {}, {"\n\nCan"});
    EXPECT_EQ(run.Status, 128 + SIGINT) << run.Err;
    EXPECT_TRUE(run.Out.ends_with("Can\n")) << run.Out;
    ExpectFinishedWav();
    const TWavData wav = ReadWavFile(Wav());
    EXPECT_LT(wav.FrameCount(), size_t(wav.SampleRate) * 10) << "it played on after Ctrl+C";
}

TEST_F(InfoPlay, ClosedOutputStopsTheSongAndClosesTheDevice) {
    // As when the output goes through "| head": the next syllable cannot be written.
    const TRun run =
        Run({"--play", "--tempo", "50", Save("slow.kar", ShortSong())}, {}, {"\n\nCan", true});
    EXPECT_EQ(run.Status, 1) << "ended by SIGPIPE or played on; " << run.Err;
    ExpectFinishedWav();
}

TEST_F(InfoPlay, SongsPlayInTurnAndTheFirstFailureEndsTheList) {
    const std::string song = Save("song.kar", ShortSong());
    const TRun both = Run({"--play", "--tempo", "400", song, song});
    ASSERT_EQ(both.Status, 0) << both.Err;
    const std::string once =
        "Can\xC3\xA7\xC3\xA3o de teste\nDuration 00:02\n\nCanta\nbem\n\nalto\n";
    EXPECT_EQ(both.Out, once + "\n" + once);

    const TRun failed = Run({"--play", "--tempo", "400", song, Path("missing.kar"), song});
    EXPECT_EQ(failed.Status, 1);
    EXPECT_EQ(failed.Out, once + "\n");
    EXPECT_NE(failed.Err.find("missing.kar"), std::string::npos) << failed.Err;
}

TEST_F(InfoPlay, SongTextsCannotSendTerminalControls) {
    // An escape sequence in a syllable, a C1 control (CSI) and a bell in the title.
    const TRun run = Run({"--play", "--tempo", "400",
                          Save("odd.kar", ShortSong("@TT\xC2\x9B"
                                                    "2Ji\atle",
                                                    "\x1B[2Jta "))});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "T2Jitle\nDuration 00:02\n\nCan[2Jta\nbem\n\nalto\n");
}

TEST_F(InfoPlay, FailuresExitWithAMessage) {
    const std::string song = Save("song.kar", ShortSong());
    const std::string st3 = Save("broken.st3", "not a STAR song");
    struct TCase {
        std::vector<std::string> Args;
        std::vector<std::string> Env;
        int Status;
        std::string Message;
    };
    const std::vector<TCase> cases = {
        {{"--play", Path("missing.kar")}, {}, 1, "missing.kar"},
        {{"--play", st3}, {}, 1, InvalidSongText},
        {{"--play", song}, {"VOCALIO_SOUNDFONT=" + Path("none.sf2")}, 1, midi::MsgOutputUnusable},
        {{"--play", "--device", "999", song}, {}, 1, "no MIDI output 999"},
        {{"--play", "--tempo", "401", song}, {}, 2, "--tempo 401"},
        {{"--play", "--key", "x", song}, {}, 2, "--key x"},
        {{"--play", song, "--tempo", "200"}, {}, 2, "usage"},
        {{"--play"}, {}, 2, "usage"},
    };
    for (const TCase& c : cases) {
        std::string name;
        for (const std::string& arg : c.Args) name += arg + " ";
        SCOPED_TRACE(name);
        const TRun run = Run(c.Args, c.Env);
        EXPECT_EQ(run.Status, c.Status) << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out.find("Duration"), std::string::npos) << run.Out;
    }
}

}  // namespace
