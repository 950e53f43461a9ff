#include "show/PerformanceLoop.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "common/Reg.h"
#include "karaoke/MidiKar.h"
#include "platform/AudioCapture.h"
#include "platform/Clock.h"
#include "platform/MidiDeviceRecording.h"
#include "platform/PeriodicTimer.h"
#include "platform/PulseMixer.h"
#include "scoring/Mic.h"
#include "tests/stage/StageSong.h"
#include "tests/support/QtApp.h"

namespace {

using stagetest::TSyllableAt;

// The window side of the loop, recorded.
class TRecordingStage : public IPerformanceStage {
  public:
    void SetLyricTimerEnabled(bool enabled) override { TimerEnabled = enabled; }
    void ShowCueLight(TCueLight light) override { Lights.push_back(light); }
    void ChangeImage() override { ++ImageChanges; }
    void DisableMicrophoneAfterDelay(int32_t ms) override { MicrophoneDelays.push_back(ms); }
    int KeyShift() const override { return Shift; }
    void StepAgainIn(int32_t ms) override { StepsAsked.push_back(ms); }

    bool TimerEnabled = true;
    std::vector<int32_t> StepsAsked;
    std::vector<TCueLight> Lights;
    int ImageChanges = 0;
    std::vector<int32_t> MicrophoneDelays;
    int Shift = 0;
};

struct TLightChange {
    int32_t PlayerTime;
    TCueLight Light;
    bool operator==(const TLightChange&) const = default;
};

class PerformanceLoopTest : public testing::Test {
  protected:
    void SetUp() override {
        EnsureQApplication();
        ASSERT_TRUE(Folder.isValid());
        TReg::SetSettingsFolder(Folder.path());
        Song = std::make_unique<TMidiKar>(
            &Bitmap, LoadLyricFont(), nullptr, 0, Clock,
            std::unique_ptr<PeriodicTimer>(Timer = new ManualPeriodicTimer));
        TMicrophoneServices services;
        auto capture = std::make_unique<TFakeCapture>();
        Capture = capture.get();
        services.Capture = std::move(capture);
        services.Mixer = std::make_unique<TFakeRecordingMixer>();
        services.AutoAdjustMixer = false;
        Mic = std::make_unique<TMicrophone>(nullptr, 1024, 8000, 16, std::move(services));
        Loop = std::make_unique<TPerformanceLoop>(*Song, Mic.get(), Stage);
    }

    // Loads the song and starts it at clock 0, as the stage does when a reserved song starts.
    void Start(const std::vector<TSyllableAt>& syllables, bool withMelody = true) {
        const std::string path = Folder.filePath("song.kar").toStdString();
        fixtures::WriteFile(path, stagetest::KaraokeFile(syllables, withMelody));
        Clock.Set(0);
        Song->LoadSong(path, true);
        Song->FirstLinePending = true;
        Song->Play();
        Loop->StartSong();
        Loop->ListenFrom(0);  // the control panel's part when a song starts
    }

    // Moves the player to ms and runs one step of the loop.
    void TickAt(uint32_t ms) {
        Clock.Set(ms);
        Timer->Fire();
        Loop->LyricTimerTimer();
    }

    // Steps every 55 ms from 0 while the loop's timer runs, up to `until`; the light's changes.
    std::vector<TLightChange> Run(uint32_t until) {
        std::vector<TLightChange> changes;
        for (uint32_t ms = 0; ms <= until && Stage.TimerEnabled; ms += 55) {
            const size_t before = Stage.Lights.size();
            TickAt(ms);
            for (size_t i = before; i < Stage.Lights.size(); ++i)
                changes.push_back({Song->Player().Time(), Stage.Lights[i]});
        }
        return changes;
    }

    QTemporaryDir Folder;
    QImage Bitmap{1024, 768, QImage::Format_RGB32};
    std::shared_ptr<RecordingMidiDevice> Device = RecordingMidiDevice::Create();
    ScopedMidiDevices Devices{std::vector<std::shared_ptr<MidiOutDevice>>{Device}};
    ManualClock Clock;
    ManualPeriodicTimer* Timer = nullptr;
    std::unique_ptr<TMidiKar> Song;
    TFakeCapture* Capture = nullptr;  // the microphone's
    std::unique_ptr<TMicrophone> Mic;
    TRecordingStage Stage;
    std::unique_ptr<TPerformanceLoop> Loop;
};

// A syllable due between two ticks gets a step of its own, so its highlight is not up to a tick
// late.
TEST_F(PerformanceLoopTest, AsksForAStepWhenASyllableFallsDueBetweenTicks) {
    struct TCase {
        int32_t Latency, Tempo;
        uint32_t At;                 // the clock
        std::vector<int32_t> Asked;  // wall-clock ms
    };
    const TCase cases[] = {
        // Due after the next tick anyway.
        {0, 100, 1900, {}},
        {0, 100, 1980, {21}},
        // Half speed: 11 ms of song take 22 ms.
        {0, 50, 3980, {22}},
        // With an output that late, lit 190 ms after its note.
        {200, 100, 2150, {41}},
        // Due now: lit at once.
        {0, 100, 2000, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.At);
        Start({{2000, "/Ci", 60, 300}, {2400, "ran", 62, 300}});
        Loop->MidiLatency = c.Latency;
        Song->Player().SetTempoPercent(c.Tempo);
        TickAt(0);  // the player takes the tempo on its next tick
        Stage.StepsAsked.clear();
        TickAt(c.At);
        EXPECT_EQ(Stage.StepsAsked, c.Asked);
        if (c.Asked.empty()) continue;
        // The step asked for lights the syllable.
        TickAt(c.At + uint32_t(c.Asked[0]));
        EXPECT_EQ(Song->Lyric()->Index, 1);
    }
}

TEST_F(PerformanceLoopTest, CueLightWaitsGetsReadyAndSingsAcrossGaps) {
    Start({{2000, "/Ci", 60, 300},
           {2400, "ran", 62, 300},
           {2800, "da", 64, 300},
           // A gap of 2.7 s: about 1 s of wait requests lets the light turn to wait again.
           {5500, "/Ci", 60, 300},
           {5900, "ran", 62, 300},
           // A gap of 2 s right after: too little waiting since the last wait, it stays on sing.
           {7900, "/da", 64, 300}});
    const std::vector<TLightChange> expected = {
        {0, TCueLight::Wait},    {550, TCueLight::Attention},  {2035, TCueLight::Sing},
        {3905, TCueLight::Wait}, {4015, TCueLight::Attention}, {5500, TCueLight::Sing}};
    EXPECT_EQ(Run(8500), expected);
    EXPECT_EQ(Stage.ImageChanges, 2);  // the slide show moves once per wait
    EXPECT_EQ(Song->Lyric()->Index, 6);
}

TEST_F(PerformanceLoopTest, RangeBordersAndLatency) {
    struct TCase {
        int32_t Latency;
        uint32_t PlayerTime;
        uint8_t Cue;
        int Index;
    };
    // The first syllable is due at 2000 ms.
    const TCase cases[] = {
        {0, 499, csWait, 0},          // 1501 ms ahead
        {0, 500, csAttention, 0},     // 1500 ms ahead
        {0, 1990, csAttention, 0},    // 10 ms ahead
        {0, 1991, csNone, 0},         // 9 ms ahead: its tick is not reached yet
        {0, 2000, csSing, 1},         // reached
        {200, 699, csWait, 0},        // everything 200 ms later
        {200, 700, csAttention, 0},   //
        {200, 2000, csAttention, 0},  // the tick is reached, but the latency holds it back
        {200, 2191, csSing, 1},       //
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "latency " << c.Latency << ", at " << c.PlayerTime);
        Start({{2000, "/La", 60, 300}, {2500, "la", 62, 300}});
        Loop->CueState = csNone;
        Loop->WaitHold = 0;
        Loop->Reset();
        Loop->MidiLatency = c.Latency;
        TickAt(c.PlayerTime);
        EXPECT_EQ(Loop->CueState, c.Cue);
        EXPECT_EQ(Song->Lyric()->Index, c.Index);
    }
}

TEST_F(PerformanceLoopTest, OneSyllablePerTickAndTheMeasurementGoesToTheOneBefore) {
    Start({{2000, "/La", 60, 20}, {2020, "le", 67, 300}, {3000, "li", 64, 300}});
    Stage.Shift = 2;
    TickAt(2030);
    EXPECT_EQ(Song->Lyric()->Index, 1);
    EXPECT_EQ(Mic->TargetNote(), 62);
    Mic->SetCentrePower(7.5);
    Mic->SetBufferCount(3);
    Mic->SetPeakLevel(9000);
    TickAt(2085);  // the syllable 20 ms later starts on the next tick
    EXPECT_EQ(Song->Lyric()->Index, 2);
    const TSillable first = Song->Lyric()->GetSillable(0);
    EXPECT_DOUBLE_EQ(first.PowerCentre, 7.5);
    EXPECT_EQ(first.BufferCount, 3);
    EXPECT_EQ(first.Level, 9000);
    EXPECT_EQ(Mic->TargetNote(), 69);
    EXPECT_EQ(Mic->BufferCount(), 0);
    EXPECT_EQ(Mic->PeakLevel(), 0);
}

// What is lit is what is heard: a syllable lights when its note comes out of the speakers, the
// output's delay later; the microphone moves on to it when the singing of it reaches the
// analysis, the capture's latency later still. Until then, what the microphone measures belongs
// to the syllable before.
TEST_F(PerformanceLoopTest, LightAndMicrophoneFollowWhatIsHeardAndSung) {
    struct TCase {
        int32_t OutputDelayMs, CaptureMs;
    };
    for (const TCase& c : {TCase{0, 0}, TCase{150, 0}, TCase{40, 30}}) {
        SCOPED_TRACE(testing::Message()
                     << "output " << c.OutputDelayMs << " ms, capture " << c.CaptureMs << " ms");
        Device->SetHeardDelayUs(c.OutputDelayMs * 1000);
        Capture->Latency = c.CaptureMs;
        Start({{2000, "/La", 60, 300}, {2500, "le", 64, 300}, {3500, "li", 67, 300}});
        const int32_t lit = 2500 + c.OutputDelayMs, listened = lit + c.CaptureMs;
        TickAt(2000 + c.OutputDelayMs);
        ASSERT_EQ(Song->Lyric()->Index, 1);
        TickAt(uint32_t(lit - 1));
        EXPECT_EQ(Song->Lyric()->Index, 1);
        TickAt(uint32_t(lit));
        EXPECT_EQ(Song->Lyric()->Index, 2);
        if (c.CaptureMs > 0) {
            EXPECT_EQ(Mic->TargetNote(), 60);
            EXPECT_EQ(Stage.StepsAsked.back(), c.CaptureMs + 1);
            Mic->SetCentrePower(3.0);  // a block sung before the new syllable reached the analysis
            TickAt(uint32_t(listened - 1));
            EXPECT_EQ(Mic->TargetNote(), 60);
        }
        TickAt(uint32_t(listened));
        EXPECT_EQ(Mic->TargetNote(), 64);
        EXPECT_DOUBLE_EQ(Song->Lyric()->GetSillable(0).PowerCentre, c.CaptureMs > 0 ? 3.0 : 0.0);
    }
}

TEST_F(PerformanceLoopTest, MicrophoneListensToTheLastNoteThenTheLightGoesOff) {
    // 20 syllables 100 ms apart; the last one's note as given (0: none, so no length).
    const auto song = [](uint32_t lastLength) {
        std::vector<TSyllableAt> syllables;
        for (uint32_t i = 0; i < 20; ++i)
            syllables.push_back(
                {1000 + 100 * i, i == 0 ? "/la" : "la", 60, i < 19 ? 90 : lastLength});
        return syllables;
    };
    struct TCase {
        const char* What;
        uint32_t LastLength;
        bool WithMelody;
        std::vector<int32_t> Delays;
    };
    const TCase cases[] = {
        {"last note 400 ms", 400, true, {400}},
        {"last syllable without a note", 0, true, {TPerformanceLoop::LastSyllableWithoutNote}},
        {"no melody track", 400, false, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Stage = TRecordingStage();
        Start(song(c.LastLength), c.WithMelody);
        ASSERT_EQ(Song->MelodyTrack != -1, c.WithMelody);
        Run(4000);
        EXPECT_FALSE(Stage.TimerEnabled);
        EXPECT_EQ(Song->Lyric()->Index, 20);
        EXPECT_EQ(Stage.MicrophoneDelays, c.Delays);
        EXPECT_EQ(Loop->PendingSyllable, 19);
    }
    Mic->SetCentrePower(4.0);
    Loop->MicrophoneTimerTimer();
    EXPECT_EQ(Stage.Lights.back(), TCueLight::Off);
    EXPECT_DOUBLE_EQ(Song->Lyric()->GetSillable(19).PowerCentre, 4.0);
}

TEST_F(PerformanceLoopTest, SongWithoutLyricsKeepsTheLightButHighlights) {
    fixtures::TrackBuilder conductor;
    conductor.Name("Conductor").Tempo(0, 500000).NoteOn(0, 0, 48, 100).NoteOff(10, 0, 48);
    conductor.NoteOn(2990, 0, 60, 100).NoteOff(2500, 0, 60);
    conductor.EndOfTrack(0);
    const std::string path = Folder.filePath("instrumental.mid").toStdString();
    fixtures::WriteFile(path, fixtures::MidiFileWriter(1, 500).AddTrack(conductor).Bytes());
    Song->LoadSong(path, true);
    Song->Play();
    Loop->StartSong();
    ASSERT_TRUE(Loop->NoLyrics);
    Run(6000);
    EXPECT_TRUE(Stage.Lights.empty());
    EXPECT_EQ(Song->Lyric()->Index, Song->Lyric()->Count());
}

TEST_F(PerformanceLoopTest, TitleIsTheSongInfoOrItsFileName) {
    Start({{1000, "/La", 60, 300}});
    const QString length = QString::fromStdString(Song->Duration);
    EXPECT_EQ(Loop->SongTitle, QStringLiteral("song - (%1)").arg(length));
    Song->Info = "Ciranda\rTradicional";
    Loop->StartSong();
    EXPECT_EQ(Loop->SongTitle, QStringLiteral("Ciranda\rTradicional - (%1)").arg(length));
}

}  // namespace
