#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "scoring/Mic.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VoiceWriter.h"

// A song sung into the microphone from a WAV file made by our own voice synthesiser, heard block
// by block through the capture layer, stored per syllable the way the stage's performance loop
// does it, and scored.

namespace {

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "end_to_end_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The first verse of our "Ciranda, Cirandinha" arrangement (112 bpm, an eighth is 268 ms):
// melody note and length in eighths of each syllable.
struct TMelodyStep {
    int32_t Note;
    int32_t Eighths;
};
const TMelodyStep Verse[] = {
    {67, 1}, {67, 1}, {64, 2}, {67, 1}, {67, 1}, {69, 1}, {67, 1},  // Ci-ran-da, ci-ran-di-nha
    {65, 1}, {65, 1}, {62, 1}, {62, 1}, {65, 1}, {64, 1}, {60, 2},  // Va-mos to-dos ci-ran-dar
    {67, 1}, {67, 1}, {64, 1}, {64, 1}, {67, 1}, {67, 1}, {69, 1},
    {67, 1},                                                        // Va-mos dar a mei-a vol-ta
    {65, 1}, {65, 1}, {62, 1}, {62, 1}, {65, 1}, {64, 1}, {60, 2},  // Vol-ta e mei-a va-mos dar
};
constexpr int32_t EighthMs = 268;
constexpr int32_t FirstSyllableMs = 500;
constexpr int32_t BlockMs = 128;  // 1024 samples at 8000 Hz
constexpr double Speed = 8;       // the file plays eight times faster than real time

std::vector<TSillable> VerseSyllables() {
    std::vector<TSillable> out;
    int32_t time = FirstSyllableMs;
    for (const TMelodyStep& step : Verse) {
        TSillable s;
        s.Time = time;
        s.Note = step.Note;
        s.Duration = step.Eighths * EighthMs;
        out.push_back(s);
        time += s.Duration;
    }
    return out;
}

// The singer: each syllable's note for its length, with a breath between notes.
std::vector<TVoiceNote> Singing(const std::vector<TSillable>& syllables) {
    std::vector<TVoiceNote> notes;
    for (const TSillable& s : syllables) notes.push_back({s.Time, s.Duration - 20, s.Note});
    return notes;
}

int32_t SongMs(const std::vector<TSillable>& syllables) {
    return syllables.back().Time + syllables.back().Duration + 500;
}

struct TPerformance {
    int32_t Score = 0;
    std::vector<TSillable> Syllables;
    QStringList Errors;
};

// Plays the WAV into the microphone and stores each syllable's measurement when the next one
// starts (audio time is counted in blocks, so the result does not depend on the machine's load).
TPerformance Perform(const std::string& wavPath, double difficulty = 2.0) {
    TPerformance result;
    result.Syllables = VerseSyllables();
    std::vector<TSillable>& syllables = result.Syllables;
    TMicrophoneServices services;
    services.Capture = std::make_unique<TWavFileCapture>(wavPath, Speed);
    services.AutoAdjustMixer = false;
    services.ShowError = [&](const QString& text) { result.Errors << text; };
    TMicrophone mic(nullptr, 1024, 8000, 16, std::move(services));

    int pending = -1;
    size_t next = 0;
    int32_t blocks = 0;
    const auto store = [&] {
        if (pending < 0) return;
        TSillable& s = syllables[pending];
        s.PowerLow = mic.LowPower();
        s.PowerCentre = mic.CentrePower();
        s.PowerHigh = mic.HighPower();
        s.BufferCount = mic.BufferCount();
        s.Level = mic.PeakLevel();
    };
    const int32_t end = syllables.back().Time + syllables.back().Duration;
    QObject::connect(&mic, &TMicrophone::BlockAnalysed, [&] {
        const int32_t now = ++blocks * BlockMs;
        while (next < syllables.size() && syllables[next].Time <= now) {
            store();
            pending = static_cast<int>(next);
            mic.SetBufferCount(0);
            mic.SetPeakLevel(0);
            mic.SetCentrePower(0);
            mic.SetTargetNote(syllables[next].Note);
            ++next;
        }
        if (next == syllables.size() && now >= end && mic.Active()) {
            mic.Stop();
            store();
        }
    });
    mic.Start(true);
    QElapsedTimer clock;
    clock.start();
    while (mic.Active() && clock.elapsed() < 30000) App().processEvents(QEventLoop::AllEvents, 5);
    App().processEvents();
    result.Score = ComputeScore(syllables, DefaultMinVolumeLevel, difficulty);
    return result;
}

class EndToEndTest : public testing::Test {
  protected:
    const TTempFolder Dir{"vocalio-e2e"};
    void SetUp() override { App(); }

    std::string Voice(const char* name, const TVoiceOptions& options, int32_t channels = 1) {
        const std::vector<TSillable> syllables = VerseSyllables();
        const std::string path = (Dir.Path() / name).string();
        WriteWavFile(path, SynthesizeVoice(Singing(syllables), SongMs(syllables), options),
                     options.SampleRate, 16, channels);
        return path;
    }
};

int CountedSyllables(const std::vector<TSillable>& syllables) {
    return static_cast<int>(
        std::count_if(syllables.begin(), syllables.end(), [](const TSillable& s) {
            return s.BufferCount >= 1 && s.Ratio >= 1 && s.Level >= DefaultMinVolumeLevel;
        }));
}

}  // namespace

TEST_F(EndToEndTest, SingingInTuneScoresHigh) {
    TPerformance p = Perform(Voice("in-tune.wav", {}));
    EXPECT_TRUE(p.Errors.empty()) << p.Errors.join("\n").toStdString();
    EXPECT_GE(p.Score, 80);
    // Every syllable got at least one block of its own and was heard on its note.
    for (const TSillable& s : p.Syllables) {
        EXPECT_GE(s.BufferCount, 1) << s.Time;
        EXPECT_GT(s.PowerCentre, s.PowerLow + s.PowerHigh) << s.Time;
    }
    // The same singing is worth less on the hardest level.
    EXPECT_LT(ComputeScore(p.Syllables, DefaultMinVolumeLevel, 3.6), p.Score);
}

TEST_F(EndToEndTest, AFileAtAnotherRateAndInStereoIsHeardTheSame) {
    const TPerformance p = Perform(Voice("cd.wav", {.SampleRate = 44100}, 2));
    EXPECT_TRUE(p.Errors.empty()) << p.Errors.join("\n").toStdString();
    EXPECT_GE(p.Score, 80);
}

TEST_F(EndToEndTest, WrongNotesScoreLow) {
    struct Case {
        const char* Name;
        int32_t Shift;
        int32_t MaxScore;
    };
    for (const Case c : {Case{"semitone-sharp.wav", 1, 10}, Case{"semitone-flat.wav", -1, 10},
                         Case{"octave-up.wav", 12, 30}}) {
        SCOPED_TRACE(c.Name);
        const TPerformance p = Perform(Voice(c.Name, {.SemitoneShift = c.Shift}));
        EXPECT_TRUE(p.Errors.empty()) << p.Errors.join("\n").toStdString();
        EXPECT_LE(p.Score, c.MaxScore);
    }
}

TEST_F(EndToEndTest, SilenceScoresNothing) {
    // Digital silence, and a voice too faint to be anything but background (about -54 dBFS).
    for (const double amplitude : {0.0, 0.002}) {
        SCOPED_TRACE(amplitude);
        const TPerformance p = Perform(Voice("quiet.wav", {.Amplitude = amplitude}));
        EXPECT_TRUE(p.Errors.empty()) << p.Errors.join("\n").toStdString();
        EXPECT_EQ(p.Score, 0);
        EXPECT_EQ(CountedSyllables(p.Syllables), 0);
    }
}
