// Preparing a long karaoke song for playing (TMidiKar::LoadSong without playing): reading,
// lyric extraction with times, layout on a 1024x768 stage, melody search and notes.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "common/Reg.h"
#include "karaoke/MidiKar.h"
#include "platform/MidiDevice.h"
#include "platform/MidiDeviceRecording.h"
#include "tests/support/MidiFileWriter.h"

namespace {

// Ticks per quarter note; 600 quarters make the song 288 000 ticks long.
constexpr uint32_t Ppqn = 480;
constexpr int Quarters = 600;  // 5 minutes at 120 beats per minute
constexpr int Syllables = 2000;
// 600 * 480 / 2000 divides evenly, so syllables fall exactly 144 ticks apart and never drift from
// the conductor's length.
constexpr uint32_t SyllableTicks = Quarters * Ppqn / Syllables;  // 144

// 16 tracks: conductor, words, melody, and 13 accompaniment tracks of eighth notes.
std::string LongKaraokeSong() {
    fixtures::MidiFileWriter song(1, Ppqn);
    fixtures::TrackBuilder conductor;
    // A tempo of 500000 µs a quarter is 120 beats a minute; the end of track at tick 288 000 sets
    // the song's length.
    conductor.Name("Longa").Tempo(0, 500000).TimeSignature(0, 4, 2).Text(0, "@TMusica longa");
    song.AddTrack(conductor.EndOfTrack(Quarters * Ppqn));

    fixtures::TrackBuilder words;
    words.Name("Words").Text(0, "@KMIDI KARAOKE FILE").Text(0, "@TMusica longa");
    fixtures::TrackBuilder melody;
    melody.Name("Melodia").Program(0, 0, 73);
    for (int i = 0; i < Syllables; ++i) {
        // Eight syllables a line, four lines a paragraph.
        std::string text = i % 32 == 0 ? "\\can" : i % 8 == 0 ? "/ção " : "ta ";
        words.Lyric(i == 0 ? 0 : SyllableTicks, text);
        // Each note starts 24 ticks after the last one ends and lasts 120, so 24 + 120 = 144 keeps
        // every note under its syllable; pitches cycle from 60 to 71.
        melody.NoteOn(i == 0 ? 0 : 24, 0, uint8_t(60 + i % 12), 100)
            .NoteOff(120, 0, uint8_t(60 + i % 12));
    }
    song.AddTrack(words.EndOfTrack(0)).AddTrack(melody.EndOfTrack(0));

    for (int t = 0; t < 13; ++t) {
        // Channel 0 is the melody's; t = 6 gives 7, t = 7 gives 9, and t = 12 gives 14.
        const uint8_t channel = uint8_t(t < 7 ? t + 1 : t + 2);  // around the drums
        fixtures::TrackBuilder accompaniment;
        accompaniment.Name("Track").Program(0, channel, uint8_t(t * 8));
        // 1200 notes of 20 + 220 = 240 ticks (an eighth at 480 ticks a quarter) make 288 000
        // ticks, the conductor's length.
        for (int n = 0; n < Quarters * 2; ++n)
            accompaniment.NoteOn(n == 0 ? 0 : 20, channel, uint8_t(40 + (n + t) % 24), 80)
                .NoteOff(220, channel, uint8_t(40 + (n + t) % 24));
        song.AddTrack(accompaniment.EndOfTrack(0));
    }
    return song.Bytes();
}

void LoadLongKaraokeSong(benchmark::State& state) {
    // With no display, the offscreen platform must be chosen before the application is made.
    if (std::getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "karaoke_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    QTemporaryDir folder;
    TReg::SetSettingsFolder(folder.path());
    const std::string path = folder.path().toStdString() + "/longa.kar";
    fixtures::WriteFile(path, LongKaraokeSong());
    // Output goes to a recording device, so loading makes no sound.
    const ScopedMidiDevices silent(
        std::vector<std::shared_ptr<MidiOutDevice>>{RecordingMidiDevice::Create()});

    QImage stage(1024, 768, QImage::Format_RGB32);
    TMidiKar kar(&stage, LoadLyricFont(), nullptr, 0);
    for (auto _ : state) {
        kar.LoadSong(path, true);
        benchmark::DoNotOptimize(kar.MelodyTrack);
    }
    // Checked after timing: 2000 syllables, the melody found as the third track (index 2), and 16
    // tracks; otherwise the run is reported as an error.
    if (kar.Lyric()->Count() != Syllables || kar.MelodyTrack != 2 || kar.Data().TrackCount() != 16)
        state.SkipWithError("the song was not prepared as expected");
    state.counters["syllables"] = kar.Lyric()->Count();
    state.counters["length_ms"] = kar.LengthMs;
}
BENCHMARK(LoadLongKaraokeSong)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
