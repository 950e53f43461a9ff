// The embedded synthesizer really sounds: notes played through an output port into a WAV file
// come out at the pitch asked for, transposed by KeyIncrement except on the drum channel, and a
// song played by the player comes out with its notes in place.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "midi/cmpMidiOutput.h"
#include "midi/cmpMidiPlayer.h"
#include "midi/cmpTrackOutputs.h"
#include "platform/MidiDeviceFluidSynth.h"
#include "tests/support/ClickSong.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToneAnalysis.h"
#include "tests/support/WavFile.h"

using namespace std::chrono_literals;

namespace {

// Cosine similarity of two spectra summed into bands of `band` values: 1 for the same sound.
// Noisy sounds (most drums) have ragged spectra; their band energies are what stays put.
double Similarity(const std::vector<double>& fineA, const std::vector<double>& fineB, size_t band) {
    std::vector<double> a(fineA.size() / band), b(a.size());
    for (size_t i = 0; i < a.size() * band; ++i) {
        a[i / band] += fineA[i];
        b[i / band] += fineB[i];
    }
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

class SynthSoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (FindSoundFont().empty()) GTEST_SKIP() << "no SoundFont (install timgm6mb-soundfont)";
        Temp.emplace("vocalio-synth");
        AudioFile.emplace("VOCALIO_AUDIO_FILE", (Temp->Path() / "out.wav").c_str());
    }
    void TearDown() override {
        AudioFile.reset();
        Temp.reset();
    }

    // Plays one note for 600 ms and returns 400 ms of its sound from 60 ms after it starts.
    std::vector<double> PlayNote(uint8_t channel, uint8_t note, int32_t keyIncrement) {
        {
            TMidiOutputPort port;
            port.SetPortId(0);
            port.SetActive(true);
            port.SelectInstrument(0, channel);
            port.SetKeyIncrement(keyIncrement);
            std::this_thread::sleep_for(100ms);
            port.SendShortMessage(0x90 | channel, note, 110);
            std::this_thread::sleep_for(600ms);
            port.SendShortMessage(0x80 | channel, note, 0);
        }  // the last port closes the device, which finishes the file
        const TWavData wav = ReadWavFile((Temp->Path() / "out.wav").string());
        EXPECT_EQ(wav.SampleRate, SynthSampleRate);
        Rate = wav.SampleRate;
        const std::vector<double> mono = wav.Mono();
        EXPECT_GT(*std::max_element(mono.begin(), mono.end()), 0.01) << "no sound";
        return AfterOnset(mono, size_t(Rate) * 60 / 1000, size_t(Rate) * 400 / 1000);
    }

    std::optional<TTempFolder> Temp;
    std::optional<TScopedEnv> AudioFile;
    ScopedMidiDevices Devices{{CreateFluidSynthDevice()}};
    int Rate = SynthSampleRate;
};

}  // namespace

TEST_F(SynthSoundTest, NoteSixtyNineIsFourHundredFortyHertzAndKeyIncrementMovesIt) {
    const double a4 = StrongestFrequency(PlayNote(0, 69, 0), Rate);
    EXPECT_NEAR(a4, 440.0, 440.0 * 0.02);
    const double b4 = StrongestFrequency(PlayNote(0, 69, 2), Rate);
    EXPECT_NEAR(b4, 493.88, 493.88 * 0.02);
}

TEST_F(SynthSoundTest, DrumChannelIsNotTransposed) {
    // Channel 10 plays percussion: key 69 is one instrument, key 71 another. With KeyIncrement
    // 2 key 69 must still sound like key 69, not like key 71.
    const auto spectrum = [&](const std::vector<double>& x) {
        return Spectrum(x, Rate, 100, 8000, 25);
    };
    const auto plain = spectrum(PlayNote(9, 69, 0));
    const auto shifted = spectrum(PlayNote(9, 69, 2));
    const auto other = spectrum(PlayNote(9, 71, 0));
    EXPECT_GT(Similarity(plain, shifted, 8), 0.85);  // 200 Hz bands
    EXPECT_LT(Similarity(plain, other, 8), 0.5);
}

// A click track of our own played by the player through the synthesizer into the file: every
// click is in the sound, in order, each near its time through the tempo map (the first click
// sets the start; a wrong click would be half a click away).
TEST_F(SynthSoundTest, PlayedClickTrackHasEveryClickInOrderAtItsTime) {
    constexpr int clicks = 24;
    const std::string bytes = fixtures::ClickSongBytes(clicks);
    TMidiData song;
    TMemoryStream stream{std::string_view(bytes)};
    song.ReadHeader(stream);
    song.ReadTracks(stream);
    {
        TTrackOutputs outputs;
        outputs.SetMidiData(&song);
        outputs.SetActive(true);
        TMidiPlayer player;
        player.SetTimerResolution(25);
        player.SetTrackOutputs(&outputs);
        std::promise<void> ended;
        player.OnStop = [&] { ended.set_value(); };
        player.SetPlay(true);
        ASSERT_EQ(ended.get_future().wait_for(30s), std::future_status::ready);
        player.StopTicks();
    }  // the outputs close the device, which finishes the file
    const TWavData wav = ReadWavFile((Temp->Path() / "out.wav").string());
    std::vector<double> onsetsMs;
    for (const size_t at : Onsets(wav.Mono(), 0.3, size_t(wav.SampleRate) / 20))
        onsetsMs.push_back(at * 1000.0 / wav.SampleRate);
    const std::vector<double> ideal = fixtures::ClickTimesMs(song, clicks, 100);
    ASSERT_EQ(onsetsMs.size(), ideal.size());
    for (size_t i = 1; i < ideal.size(); ++i)
        EXPECT_NEAR(onsetsMs[i] - onsetsMs[0], ideal[i] - ideal[0], 80) << "click " << i;
}
