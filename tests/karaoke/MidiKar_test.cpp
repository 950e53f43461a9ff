/*
 * Tests TMidiKar loading karaoke MIDI and ST3 files. The checks cover which tracks hold the lyric
 * and the melody, the syllables with their tick, time, line, note and duration, the splitting of
 * single-track files, playback states, outputs and errors. They also cover PreviewSong and
 * LengthText. Songs are built in memory with the Track helper, which turns events at absolute
 * ticks into a delta-timed TrackBuilder. MidiFileWriter writes them into a temporary folder that
 * also holds the settings. A recording MIDI device captures the messages sent, and time moves only
 * through Clock.Advance and Timer->Fire, so every playback step is deterministic.
 */
#include "karaoke/MidiKar.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>

#include "common/Reg.h"
#include "karaoke/ST3.h"
#include "platform/Clock.h"
#include "platform/MidiDeviceRecording.h"
#include "platform/PeriodicTimer.h"
#include "tests/support/MidiFileWriter.h"
#include "tests/support/St3Writer.h"

namespace {

// Same once-per-process application as in the lyric tests; argc and argv are static because Qt
// keeps using them.
void EnsureApplication() {
    static int argc = 1;
    static char name[] = "midikar_test";
    static char* argv[] = {name, nullptr};
    if (QGuiApplication::instance() == nullptr) new QGuiApplication(argc, argv);
}

// Events placed at absolute ticks in any order; End() sorts them (stably) into a track.
class Track {
  public:
    using TWrite = std::function<void(fixtures::TrackBuilder&, uint32_t delta)>;

    // Two Name events can sit at different ticks; KaraokeFileGivesSyllablesInfoAndMelody uses a
    // second one at tick 1.
    Track& Name(std::string_view name, uint32_t tick = 0) {
        return Add(tick, [n = std::string(name)](auto& b, uint32_t d) { b.Name(n, d); });
    }
    Track& Lyric(uint32_t tick, std::string_view text) {
        return Add(tick, [t = std::string(text)](auto& b, uint32_t d) { b.Lyric(d, t); });
    }
    Track& Text(uint32_t tick, std::string_view text) {
        return Add(tick, [t = std::string(text)](auto& b, uint32_t d) { b.Text(d, t); });
    }
    Track& Tempo(uint32_t tick, uint32_t usPerQuarter) {
        return Add(tick, [=](auto& b, uint32_t d) { b.Tempo(d, usPerQuarter); });
    }
    // A velocity of 0 is passed through as written; several tests use it as a note-on that ends a
    // note.
    Track& On(uint32_t tick, uint8_t channel, uint8_t key, uint8_t velocity = 100) {
        return Add(tick, [=](auto& b, uint32_t d) { b.NoteOn(d, channel, key, velocity); });
    }
    Track& Off(uint32_t tick, uint8_t channel, uint8_t key) {
        return Add(tick, [=](auto& b, uint32_t d) { b.NoteOff(d, channel, key); });
    }
    // Note(96, 48, 0, 60) gives a note-on at tick 96 and a note-off at tick 144.
    Track& Note(uint32_t tick, uint32_t length, uint8_t channel, uint8_t key) {
        return On(tick, channel, key).Off(tick + length, channel, key);
    }
    Track& Controller(uint32_t tick, uint8_t channel, uint8_t number, uint8_t value) {
        return Add(tick, [=](auto& b, uint32_t d) { b.Controller(d, channel, number, value); });
    }
    // The stable sort keeps events that share a tick in the order they were added. That is why the
    // "@" texts at tick 0 come out in sequence and the padding controllers stay in place. Each
    // delta is the tick minus the previous event's tick, and the end-of-track event follows the
    // last event with delta 0.
    fixtures::TrackBuilder End() const {
        std::vector<std::pair<uint32_t, TWrite>> sorted = Events;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        fixtures::TrackBuilder builder;
        uint32_t last = 0;
        for (const auto& [tick, write] : sorted) {
            write(builder, tick - last);
            last = tick;
        }
        builder.EndOfTrack(0);
        return builder;
    }

  private:
    Track& Add(uint32_t tick, TWrite write) {
        Events.emplace_back(tick, std::move(write));
        return *this;
    }
    // Absolute tick plus a deferred writer, run only by End once the ticks are sorted.
    std::vector<std::pair<uint32_t, TWrite>> Events;
};

constexpr uint32_t Q = 96;  // ticks per quarter note; 500 ms each with the tempo below

// Members are built in declaration order and destroyed in reverse. Device therefore exists before
// Devices is built from it, and Kar, declared after Clock and Devices, is destroyed before them.
class KaraokeSong : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureApplication();
        ASSERT_TRUE(Folder.isValid());
        TReg::SetSettingsFolder(Folder.path());
        // The raw timer pointer is copied into Timer while the unique_ptr hands ownership to
        // TMidiKar. Timer is only valid while this Kar lives, and is reassigned whenever Kar is
        // replaced.
        Kar = std::make_unique<TMidiKar>(
            &Stage, LoadLyricFont(), nullptr, 0, Clock,
            std::unique_ptr<PeriodicTimer>(Timer = new ManualPeriodicTimer));
        // Messages that TMidiKar shows are collected here, so tests can check whether a load
        // showed one or threw instead.
        Kar->ShowMessage = [this](const std::string& text) { Messages.push_back(text); };
    }

    std::string Save(const std::string& name, const std::string& bytes) {
        const std::string path = Folder.path().toStdString() + "/" + name;
        fixtures::WriteFile(path, bytes);
        return path;
    }

    // 500000 microseconds per quarter note gives 500 ms for each Q of 96 ticks.
    static fixtures::TrackBuilder Conductor() {
        return Track().Name("Conductor").Tempo(0, 500000).End();
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const TSillable& s : Kar->Lyric()->AllSillables()) texts.push_back(s.Text);
        return texts;
    }

    QTemporaryDir Folder;
    QImage Stage{1024, 768, QImage::Format_RGB32};
    std::shared_ptr<RecordingMidiDevice> Device = RecordingMidiDevice::Create();
    ScopedMidiDevices Devices{std::vector<std::shared_ptr<MidiOutDevice>>{Device}};
    ManualClock Clock;
    ManualPeriodicTimer* Timer = nullptr;
    std::unique_ptr<TMidiKar> Kar;
    std::vector<std::string> Messages;
};

// A .kar file whose lyrics are Text events carrying "@" control texts. Only the two "@T" texts
// reach Info, joined by "\r". The "Words" track stays the lyric track despite the later "Melody"
// name. Drums on channel 9 hit every syllable but never become the melody.
TEST_F(KaraokeSong, KaraokeFileGivesSyllablesInfoAndMelody) {
    Track words;
    words.Name("Words")
        .Text(0, "@KMIDI KARAOKE FILE")
        .Text(0, "@LENGL")
        .Text(0, "@TPeixe Vivo")
        .Text(0, "@TCantiga de roda")
        .Name("Melody", 1)  // a later name must not hide the lyric track
        .Text(Q, "\\Quan")
        .Text(2 * Q, "do o")
        .Text(3 * Q, "lhei ")
        .Text(4 * Q, "/a ter")
        .Text(5 * Q, std::string("ra\xE7\xE3o"))  // Windows-1252: "ração"
        .Text(6 * Q, "/")
        .Text(7 * Q, "\\ar");
    Track melody;
    melody.Name("Melodia").Note(Q, Q / 2, 0, 60).Note(2 * Q, Q / 2, 0, 62).Note(3 * Q, Q, 0, 64);
    melody.Note(4 * Q, Q, 0, 65).Note(5 * Q, Q, 0, 67).Note(7 * Q, 2 * Q, 0, 69);
    Track drums;  // hits on every syllable, but drums never carry the melody
    for (uint32_t t = Q; t <= 8 * Q; t += Q / 2) drums.Note(t, 10, 9, 36);
    const std::string path = Save("peixe.kar", fixtures::MidiFileWriter(1, Q)
                                                   .AddTrack(Conductor())
                                                   .AddTrack(words.End())
                                                   .AddTrack(melody.End())
                                                   .AddTrack(drums.End())
                                                   .Bytes());
    // With true the song loads without starting, which is why State is 0 at the end. The playback
    // test loads with false and gets State 2.
    Kar->LoadSong(path, true);

    EXPECT_EQ(Kar->LyricTrack, 1);
    EXPECT_EQ(Kar->MelodyTrack, 2);
    EXPECT_FALSE(Kar->HasNoLyrics());
    EXPECT_EQ(Kar->Info, "Peixe Vivo\rCantiga de roda");
    EXPECT_EQ(Kar->SongFile, path);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Quan", "do o", "lhei", "a ter", "ração", "ar"}));
    const std::vector<TSillable>& s = Kar->Lyric()->AllSillables();
    const int lines[] = {0, 0, 0, 1, 1, 2};  // a bare "/" counts one new line
    const int paragraphs[] = {0, 0, 0, 0, 0, 1};
    const int notes[] = {60, 62, 64, 65, 67, 69};
    // Durations come from the melody notes at 500 ms per quarter: Q/2 is 48 ticks, which is 250
    // ms; 2Q is 1000 ms.
    const int durations[] = {250, 250, 500, 500, 500, 1000};
    for (int i = 0; i < 6; ++i) {
        // Syllable 5 sits at 7Q, because the text at 6Q was a bare "/" and gave no syllable. 7Q
        // times 500 ms is 3500 ms.
        EXPECT_EQ(s[i].Tick, int(Q) * (i < 5 ? i + 1 : 7)) << i;
        EXPECT_EQ(s[i].Time, 500 * (i < 5 ? i + 1 : 7)) << i;
        EXPECT_EQ(s[i].Line, lines[i]) << i;
        EXPECT_EQ(s[i].Paragraph, paragraphs[i]) << i;
        EXPECT_EQ(s[i].Note, notes[i]) << i;
        EXPECT_EQ(s[i].Duration, durations[i]) << i;
    }
    EXPECT_GE(s[0].LineLeft, 0);
    // The last note starts at 7Q and lasts 2Q, so the song ends at tick 9Q. That is 4500 ms, shown
    // truncated as "00:04".
    EXPECT_EQ(Kar->EndTick, int(9 * Q));
    EXPECT_EQ(Kar->LengthMs, 4500);
    EXPECT_EQ(Kar->Duration, "00:04");
    EXPECT_EQ(Kar->State(), 0);
    EXPECT_TRUE(Kar->TrackOutputs().Active());
}

// A format 0 file is rebuilt as five tracks. "Other" holds the tempo and the ten texts, "" holds
// channel 0, "Words" holds the lyrics, and one "Track N" is made per remaining channel.
TEST_F(KaraokeSong, SingleTrackSongIsSplitIntoWordsOtherAndChannelTracks) {
    Track single;
    single.Name("Song").Tempo(0, 500000);
    for (uint32_t i = 0; i < 40; ++i) single.Lyric(Q + i * Q, "la ");
    for (uint32_t i = 0; i < 10; ++i) single.Text(Q + i * Q, "@ignored");
    for (uint32_t i = 0; i < 40; ++i) single.Note(Q + i * Q, Q / 2, 0, 60);
    single.Note(Q, 10, 9, 36).Note(2 * Q, 10, 9, 38).Note(3 * Q, 10, 3, 50);
    const std::string path =
        Save("single.mid", fixtures::MidiFileWriter(0, Q).AddTrack(single.End()).Bytes());
    const TMidiData* before = &Kar->Data();
    Kar->LoadSong(path, true);

    TMidiData& data = Kar->Data();
    EXPECT_EQ(&data, before);  // the split song fills the same object
    ASSERT_EQ(data.TrackCount(), 5);
    EXPECT_EQ(data.Format(), 1);
    EXPECT_EQ(data.HeaderTrackCount(), 5);
    EXPECT_EQ(data.PPQN(), int(Q));
    const char* names[] = {"Other", "", "Words", "Track 9", "Track 3"};
    for (int t = 0; t < 5; ++t) EXPECT_EQ(data.Track(t)->TrackName(), names[t]) << t;
    const auto count = [&](int t, auto predicate) {
        int n = 0;
        for (int32_t i = 0; i < data.Track(t)->EventCount(); ++i)
            n += predicate(*data.Track(t)->EventAt(i));
        return n;
    };
    const auto lyric = [](const TMidiEvent& e) { return e.IsMeta(midi::MetaLyric); };
    const auto text = [](const TMidiEvent& e) { return e.IsMeta(midi::MetaText); };
    const auto tempo = [](const TMidiEvent& e) { return e.IsMeta(midi::MetaTempo); };
    const auto channelOf = [](int ch) {
        return [ch](const TMidiEvent& e) { return e.IsChannelMessage() && (e.Status & 15) == ch; };
    };
    EXPECT_EQ(count(2, lyric), 40);
    EXPECT_EQ(count(0, text), 10);
    EXPECT_EQ(count(0, tempo), 1);
    // Forty notes on channel 0 give 80 events, one note-on and one note-off each. The two drum
    // notes give 4, and the single channel 3 note gives 2.
    EXPECT_EQ(count(1, channelOf(0)), 80);
    EXPECT_EQ(count(3, channelOf(9)), 4);
    EXPECT_EQ(count(4, channelOf(3)), 2);
    EXPECT_EQ(data.Track(3)->Channel(), 9);
    for (int t = 0; t < 5; ++t) {
        const TMidiTrackStream& track = *data.Track(t);
        EXPECT_TRUE(track.EventAt(track.EventCount() - 1)->IsEndOfTrack()) << t;
    }
    EXPECT_EQ(Kar->LyricTrack, 2);
    EXPECT_EQ(Kar->Lyric()->Count(), 40);
    EXPECT_EQ(Kar->MelodyTrack, 1);
    // The lyric at 2Q is timed by the tempo that now lives in "Other": 2 × 500 ms = 1000 ms.
    EXPECT_EQ(Kar->Lyric()->GetSillable(1).Time, 1000);  // the tempo still applies from "Other"
}

// One candidate track: notes on the first `matched` of `syllables` syllable ticks, padded with
// controllers so that it has enough events to stay in the search.
fixtures::TrackBuilder Candidate(uint8_t channel, int matched, int syllables, int padding,
                                 bool noteOffs) {
    Track track;
    // The padding controllers sit at tick 0 and only raise the event count. For example, 10
    // controllers plus 20 note-ons and 20 note-offs make 50 events, above the 40 needed for n =
    // 20.
    for (int i = 0; i < padding; ++i) track.Controller(0, channel, 7, 100);
    for (int i = 0; i < matched; ++i) {
        // Each channel uses its own key, so tracks differ in the notes they hold.
        track.On(Q + i * Q, channel, 60 + channel);
        if (noteOffs) track.Off(Q + i * Q + Q / 2, channel, 60 + channel);
    }
    // Unmatched notes fall between syllables.
    for (int i = matched; i < syllables; ++i) track.Note(Q + i * Q + Q / 4, Q / 8, channel, 40);
    return track.End();
}

TEST_F(KaraokeSong, MelodySearchWantsANoteOnAt95PercentOfTheSyllables) {
    constexpr int n = 20;  // 19 matches are enough, 18 are not
    struct Case {
        const char* name;
        std::vector<std::tuple<uint8_t, int, int, bool>> candidates;  // channel, matches,
                                                                      // padding, note-offs
        int melody;  // track index; the conductor is 0, the lyric track 1
    };
    // Melody indices count the conductor as 0 and the lyric track as 1, so the first candidate is
    // 2 and the second is 3. The last case has 20 note-ons and no padding or note-offs, which
    // leaves it short of 2n events.
    const Case cases[] = {
        {"a lone full candidate is counted and kept", {{0, 20, 10, true}}, 2},
        {"a lone candidate at 95 % is kept", {{0, 19, 10, true}}, 2},
        {"below 95 % none is kept", {{0, 18, 10, true}, {1, 17, 10, true}}, -1},
        {"the last full candidate wins", {{0, 20, 10, true}, {1, 20, 10, true}}, 3},
        {"a full candidate beats a later partial one", {{0, 20, 10, true}, {1, 19, 10, true}}, 2},
        {"without a full one the best partial one wins", {{0, 19, 10, true}, {1, 19, 10, true}}, 2},
        {"drums are never the melody", {{9, 20, 10, true}, {1, 19, 10, true}}, 3},
        {"fewer than 2n events drop out", {{0, 20, 0, false}}, -1},
    };
    for (const Case& c : cases) {
        Track words;
        words.Name("Words");
        for (int i = 0; i < n; ++i) words.Lyric(Q + i * Q, "la ");
        fixtures::MidiFileWriter writer(1, Q);
        writer.AddTrack(Conductor()).AddTrack(words.End());
        for (const auto& [channel, matches, padding, offs] : c.candidates)
            writer.AddTrack(Candidate(channel, matches, n, padding, offs));
        // Every case overwrites the same file and loads it into the same TMidiKar, so each result
        // must come from that load alone.
        Kar->LoadSong(Save("melody.kar", writer.Bytes()), true);
        EXPECT_EQ(Kar->MelodyTrack, c.melody) << c.name;
    }
}

// Each syllable takes a sounding note from its tick onward. A note struck again before its
// note-off, or one that never ends, gets Duration -1. A velocity 0 note-on ends a note, as at 2Q +
// Q/2, which gives 250 ms. At 3Q the silent start is passed and the note 65 at 4Q is taken; its
// note-off at 6Q makes 2Q, or 1000 ms. At 9Q no sounding note follows, so the default note 69
// stays. Four controllers bring the track to 16 events, above twice the six syllables.
TEST_F(KaraokeSong, MelodyNotesEndAtTheirNoteOffOrHaveNone) {
    Track words;
    words.Name("Words").Lyric(Q, "a").Lyric(2 * Q, "b").Lyric(3 * Q, "c").Lyric(5 * Q, "d");
    words.Lyric(7 * Q, "e").Lyric(9 * Q, "f");
    Track melody;
    for (int i = 0; i < 4; ++i) melody.Controller(0, 0, 7, 100);
    melody.On(Q, 0, 60).On(Q + 10, 0, 60).Off(Q + 20, 0, 60);       // struck again before its end
    melody.On(2 * Q, 0, 62).On(2 * Q + Q / 2, 0, 62, 0);            // ended by a silent note-on
    melody.On(3 * Q, 0, 64, 0).On(4 * Q, 0, 65).Off(6 * Q, 0, 65);  // a silent start is passed
    melody.Note(5 * Q, Q, 0, 67);
    melody.On(7 * Q, 0, 70);     // never ends
    melody.On(9 * Q, 0, 72, 0);  // matches the syllable, but no sounding note is left
    fixtures::MidiFileWriter writer(1, Q);
    writer.AddTrack(Conductor()).AddTrack(words.End()).AddTrack(melody.End());
    Kar->LoadSong(Save("notes.kar", writer.Bytes()), true);
    ASSERT_EQ(Kar->MelodyTrack, 2);
    const int notes[] = {60, 62, 65, 67, 70, 69};
    const int durations[] = {-1, 250, 1000, 500, -1, -1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Kar->Lyric()->GetSillable(i).Note, notes[i]) << i;
        EXPECT_EQ(Kar->Lyric()->GetSillable(i).Duration, durations[i]) << i;
    }
}

TEST_F(KaraokeSong, OddLyricTextsAreCutDecodedOrSkipped) {
    Track words;
    // The name check ignores surrounding spaces and letter case.
    words
        .Name(" words ")                     // found whatever its spaces and case
        .Lyric(Q, std::string("ab\0cd", 5))  // cut at the NUL
        .Lyric(2 * Q, "")                    // nothing to sing
        .Lyric(3 * Q, "\x81\xFF")            // not UTF-8: Windows-1252, unassigned byte too
        .Lyric(4 * Q, "@ kept out")          // a control text
        .Lyric(5 * Q, " @sung")              // a space first: a syllable
        .Lyric(6 * Q, "//\\")                // marks only
        .Lyric(7 * Q, "fim");
    Kar->LoadSong(
        Save("odd.kar",
             fixtures::MidiFileWriter(1, Q).AddTrack(Conductor()).AddTrack(words.End()).Bytes()),
        true);
    EXPECT_EQ(Kar->LyricTrack, 1);
    ASSERT_EQ(Kar->Lyric()->Count(), 4);
    EXPECT_EQ(Kar->Lyric()->GetSillable(0).Text, "ab");
    EXPECT_EQ(Kar->Lyric()->GetSillable(1).Text, "\xC2\x81\xC3\xBF");
    EXPECT_EQ(Kar->Lyric()->GetSillable(2).Text, " @sung");
    EXPECT_EQ(Kar->Lyric()->GetSillable(3).Text, "fim");
    EXPECT_EQ(Kar->Lyric()->GetSillable(3).Line, 1);
    EXPECT_EQ(Kar->Lyric()->GetSillable(3).Paragraph, 1);
}

// With no lyric events, two syllables are made: the "Apenas Instrumental" caption at tick 2Q and a
// blank one at 8Q.
TEST_F(KaraokeSong, SongWithoutLyricsIsInstrumental) {
    Track music;
    music.Name("Piano").Note(0, Q, 0, 60).Note(4 * Q, Q, 0, 62);
    Kar->LoadSong(
        Save("instr.mid",
             fixtures::MidiFileWriter(1, Q).AddTrack(Conductor()).AddTrack(music.End()).Bytes()),
        true);
    EXPECT_TRUE(Kar->HasNoLyrics());
    EXPECT_EQ(Kar->LyricTrack, -1);
    // The blank closing syllable loses its space like any line end.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Apenas Instrumental", ""}));
    EXPECT_EQ(Kar->Lyric()->GetSillable(0).Tick, int(2 * Q));  // the tick of 1000 ms
    EXPECT_EQ(Kar->Lyric()->GetSillable(1).Tick, int(8 * Q));
    EXPECT_EQ(Kar->Lyric()->GetSillable(0).Time, 0);
}

// No track is named as a words track, so the lyric is taken from the track that holds lyric
// events. There its "@Ci" is sung rather than treated as a control text, and the "@T" text still
// fills Info.
TEST_F(KaraokeSong, LyricsOutsideAWordsTrackAreFoundByCount) {
    Track voice;  // lyric events in the melody track, with its own "@" text kept
    voice.Name("Voz").Lyric(Q, "@Ci").Lyric(2 * Q, "ran").Lyric(3 * Q, "da").Text(0, "@TCiranda");
    voice.Note(Q, Q / 2, 0, 60).Note(2 * Q, Q / 2, 0, 62).Note(3 * Q, Q / 2, 0, 64);
    Kar->LoadSong(
        Save("fallback.kar",
             fixtures::MidiFileWriter(1, Q).AddTrack(Conductor()).AddTrack(voice.End()).Bytes()),
        true);
    EXPECT_FALSE(Kar->HasNoLyrics());
    EXPECT_EQ(Kar->LyricTrack, 0);
    EXPECT_EQ(Kar->Info, "Ciranda");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"@Ci", "ran", "da"}));
    EXPECT_EQ(Kar->MelodyTrack, 1);
    EXPECT_EQ(Kar->Lyric()->GetSillable(2).Note, 64);
}

// Playback starts at the first note (20Q), not at tick 0. The states read 0 stopped, 1 paused, 2
// playing and 3 fast forward. OnPlay fires once: resuming from pause and fast forward add no
// event. Rewind returns to the first note and keeps playing.
TEST_F(KaraokeSong, PlayStartsAtTheFirstNoteAndReportsStates) {
    Track words;
    words.Name("Words").Lyric(20 * Q, "Mar").Lyric(21 * Q, "cha");
    Track melody;
    melody.Note(20 * Q, Q, 0, 60).Note(21 * Q, Q, 0, 62);
    const std::string path = Save("late.kar", fixtures::MidiFileWriter(1, Q)
                                                  .AddTrack(Conductor())
                                                  .AddTrack(words.End())
                                                  .AddTrack(melody.End())
                                                  .Bytes());
    std::vector<std::string> events;
    Kar->OnPlay = [&] { events.push_back("play"); };
    Kar->OnPause = [&] { events.push_back("pause"); };
    Kar->OnStop = [&] { events.push_back("stop"); };
    Kar->OnRewind = [&] { events.push_back("rewind"); };
    Kar->LoadSong(path, false);
    EXPECT_EQ(Kar->Player().Position(), int(20 * Q));
    EXPECT_EQ(Kar->State(), 2);

    // 500 ms of clock and one timer tick move the player one quarter note, from 20Q to 21Q.
    Clock.Advance(500);
    Timer->Fire();
    EXPECT_EQ(Kar->Player().Position(), int(21 * Q));
    Kar->Pause();
    EXPECT_EQ(Kar->State(), 1);
    Kar->Play();  // resuming keeps the later position and is no new start
    EXPECT_EQ(Kar->Player().Position(), int(21 * Q));
    EXPECT_EQ(Kar->State(), 2);
    Kar->FastForward();
    EXPECT_EQ(Kar->State(), 3);
    Kar->Rewind();
    EXPECT_EQ(Kar->Player().Position(), int(20 * Q));
    EXPECT_EQ(Kar->State(), 2);
    Kar->Stop();
    EXPECT_EQ(Kar->State(), 0);
    EXPECT_FALSE(Kar->Data().Active());
    EXPECT_EQ(Kar->Lyric()->Index, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"play", "pause", "rewind", "stop"}));
}

TEST_F(KaraokeSong, TransposeAndChannelVolumeReachTheOutputs) {
    Track melody;
    melody.Note(0, Q, 0, 60);
    Kar->LoadSong(
        Save("t.mid",
             fixtures::MidiFileWriter(1, Q).AddTrack(Conductor()).AddTrack(melody.End()).Bytes()),
        true);
    // The transpose reaches every output port as a key increment.
    Kar->SetTranspose(-3);
    for (int i = 0; i < Kar->TrackOutputs().Count(); ++i)
        EXPECT_EQ(Kar->TrackOutputs().Output(i)->Port()->KeyIncrement(), -3);
    Device->Clear();
    // One control change (status 0xB4 for channel 4, controller 7, value 90) is sent, and the
    // limit is stored on the class.
    Kar->SetChannelVolume(4, 90);
    EXPECT_EQ(Device->ShortMessages(), std::vector<uint32_t>{PackShortMessage(0xB4, 7, 90)});
    EXPECT_EQ(TMidiOutputPort::VolumeLimit(4), 90);
    // The limit is read through the class, not an instance, so it is set back to 127 for the tests
    // that follow.
    Kar->SetChannelVolume(4, 127);
}

// File errors and layout errors propagate as exceptions; nothing goes through ShowMessage.
TEST_F(KaraokeSong, ErrorsOfTheFileAndTheLayoutPassOn) {
    EXPECT_ANY_THROW(Kar->LoadSong(Save("bad.kar", std::string("MThd\0\0\0\6garbage", 15)), true));
    EXPECT_ANY_THROW(Kar->LoadSong(Folder.path().toStdString() + "/missing.kar", true));

    Track words;
    words.Name("Words").Lyric(Q, std::string(300, 'W'));
    Kar->LyricWidth = 100;
    try {
        Kar->LoadSong(
            Save(
                "long.kar",
                fixtures::MidiFileWriter(1, Q).AddTrack(Conductor()).AddTrack(words.End()).Bytes()),
            true);
        FAIL() << "no error";
    } catch (const ELyricLayout& e) {
        EXPECT_STREQ(e.what(), LyricLayoutErrorText);
    }
    EXPECT_TRUE(Messages.empty());
}

// A single-track song is split before its lyric is laid out and its outputs opened; when either
// fails, the player must still be on a song that exists: seeking, playing and quitting read it.
TEST_F(KaraokeSong, FailedLoadAfterTheSplitLeavesThePlayerOnTheLiveSong) {
    struct TCase {
        const char* Failure;
        bool LongLine;
        bool DeviceBusy;
    };
    // Each case first loads a song that is playing, then loads a single-track song that fails
    // after being split. The failure comes either from a line too wide for LyricWidth 100 or from
    // the device reporting MIDIOUT_ALLOCATED on open.
    for (const TCase& c : {TCase{"layout", true, false}, TCase{"device busy", false, true}}) {
        SCOPED_TRACE(c.Failure);
        // Both settings are reset at the start of each round, because the previous case changed
        // one of them.
        Kar->LyricWidth = Stage.width();
        Device->SetOpenResult(MIDIOUT_NOERROR);
        Track melody;
        melody.Note(Q, 8 * Q, 0, 60);
        Kar->LoadSong(Save("playing.mid", fixtures::MidiFileWriter(1, Q)
                                              .AddTrack(Conductor())
                                              .AddTrack(melody.End())
                                              .Bytes()),
                      false);
        ASSERT_EQ(Kar->State(), 2);

        Track single;
        single.Tempo(0, 500000)
            .Lyric(Q, c.LongLine ? std::string(300, 'W') : "la")
            .Note(Q, Q, 0, 60);
        if (c.LongLine) Kar->LyricWidth = 100;
        if (c.DeviceBusy) Device->SetOpenResult(MIDIOUT_ALLOCATED);
        EXPECT_ANY_THROW(Kar->LoadSong(
            Save("single.mid", fixtures::MidiFileWriter(0, Q).AddTrack(single.End()).Bytes()),
            false));

        // After the failure the player's iterator may be empty or point at Kar's own data; the
        // seek, play and stop below must all work on it.
        const TMidiData* iterated = Kar->Player().Iterator().MidiData();
        EXPECT_TRUE(iterated == nullptr || iterated == &Kar->Data());
        Device->SetOpenResult(MIDIOUT_NOERROR);
        Kar->Player().SetPosition(2 * Q);
        Kar->Play();
        Kar->Stop();
    }
}

// The player's clock must follow each new song's own division and tempo, also when the song
// before it never moved from its start.
TEST_F(KaraokeSong, EachSongIsTimedByItsOwnDivisionAndTempo) {
    struct TSong {
        uint32_t Division;
        uint32_t UsPerQuarter;
    };
    // Times follow from the tempo: 2 × 96 ticks at 500000 µs per quarter is 1000 ms, and 2 × 480
    // ticks at 1000000 is 2000 ms. The third song repeats the first to check that the timing
    // switches back.
    for (const TSong& song : {TSong{Q, 500000}, TSong{480, 1000000}, TSong{Q, 500000}}) {
        SCOPED_TRACE(song.Division);
        Track conductor;
        conductor.Name("Conductor").Tempo(0, song.UsPerQuarter);
        Track melody;
        melody.Note(0, 8 * song.Division, 0, 60);
        Kar->LoadSong(Save("song" + std::to_string(song.Division) + ".mid",
                           fixtures::MidiFileWriter(1, song.Division)
                               .AddTrack(conductor.End())
                               .AddTrack(melody.End())
                               .Bytes()),
                      true);
        Kar->Player().SetPosition(int32_t(2 * song.Division));
        EXPECT_EQ(Kar->Player().Time(), int32_t(2 * song.UsPerQuarter / 1000));
        // Returning to position 0 means the next song is loaded after a song that never moved from
        // its start.
        Kar->Player().SetPosition(0);
    }
}

// A song that follows another in the same karaoke song starts as it does alone: the controllers
// of its own later bars (an expression fade) must not be sent before its first note because the
// song before it stopped further on.
TEST_F(KaraokeSong, NextSongStartsWithNoneOfItsLaterControllers) {
    Track longMelody;
    for (uint32_t beat = 0; beat < 16; ++beat) longMelody.Note(beat * Q, Q / 2, 0, 60);
    Track fade;
    // Controllers 11 and 7 drop to 0 at 5Q, after the first note.
    fade.Controller(0, 0, 7, 100).Note(Q, 4 * Q, 0, 64).Controller(5 * Q, 0, 11, 0);
    fade.Controller(5 * Q, 0, 7, 0).Note(6 * Q, Q, 0, 64);
    const std::string first = Save(
        "first.mid",
        fixtures::MidiFileWriter(1, Q).AddTrack(Conductor()).AddTrack(longMelody.End()).Bytes());
    const std::string second =
        Save("second.mid",
             fixtures::MidiFileWriter(1, Q).AddTrack(Conductor()).AddTrack(fade.End()).Bytes());

    // Messages are packed with the status in the low byte, so (message & 0xF0) == 0x90 marks the
    // first note-on on any channel. Everything before it is collected.
    const auto sentBeforeFirstNote = [this] {
        std::vector<uint32_t> sent;
        for (uint32_t message : Device->ShortMessages()) {
            if ((message & 0xF0) == 0x90) break;
            sent.push_back(message);
        }
        return sent;
    };
    const auto fadeSent = [](const std::vector<uint32_t>& sent) {
        return std::count(sent.begin(), sent.end(), PackShortMessage(0xB0, 11, 0)) +
               std::count(sent.begin(), sent.end(), PackShortMessage(0xB0, 7, 0));
    };
    for (const bool firstPlayedToItsEnd : {true, false}) {
        SCOPED_TRACE(firstPlayedToItsEnd ? "after a song that ended" : "after a stopped song");
        Kar->LoadSong(first, false);
        // 40 steps of 250 ms make 10 s, past the 8 s of the 16 beats, so the first song ends by
        // itself (State 0). 14 steps make 3.5 s, so it is still playing.
        for (int step = 0; step < (firstPlayedToItsEnd ? 40 : 14); ++step) {
            Clock.Advance(250);
            Timer->Fire();
        }
        ASSERT_EQ(Kar->State(), firstPlayedToItsEnd ? 0 : 2);
        Kar->Stop();
        Device->Clear();
        Kar->LoadSong(second, false);
        Clock.Advance(250);
        Timer->Fire();
        EXPECT_EQ(fadeSent(sentBeforeFirstNote()), 0);
        Kar->Stop();
    }
}

// The colours are read once, when the karaoke song is made, and every song's lyric uses them.
TEST_F(KaraokeSong, LyricColoursOfTheSettingsReachEverySong) {
    const QColor fill(0x80, 0x40, 0x20), sung(0x10, 0x90, 0x30);
    {
        TReg reg;
        // 0x00204080 gives red 0x80, green 0x40 and blue 0x20. The braces end the TReg object
        // before the new TMidiKar reads the settings.
        reg.WriteInteger("FontColor Normal Fill", 0x00204080);  // 0x00BBGGRR
        reg.WriteInteger("FontColor Highlight Fill", 0x00309010);
    }
    // Replacing Kar destroys the fixture's instance and its timer; Timer is pointed at the new
    // one.
    Kar =
        std::make_unique<TMidiKar>(&Stage, LoadLyricFont(), nullptr, 0, Clock,
                                   std::unique_ptr<PeriodicTimer>(Timer = new ManualPeriodicTimer));
    const auto pixelsOf = [this](const QColor& color) {
        int n = 0;
        for (int y = 0; y < Stage.height(); ++y)
            for (int x = 0; x < Stage.width(); ++x) n += Stage.pixelColor(x, y) == color;
        return n;
    };
    for (const char* name : {"first.kar", "second.kar"}) {
        SCOPED_TRACE(name);
        Stage.fill(Qt::black);
        Track words;
        words.Name("Words").Lyric(Q, "Pei").Lyric(2 * Q, "xe");
        Kar->LoadSong(
            Save(
                name,
                fixtures::MidiFileWriter(1, Q).AddTrack(Conductor()).AddTrack(words.End()).Bytes()),
            true);
        // With index 0 sung, the highlight fill appears on "Pei" and the normal fill on "xe".
        Kar->Lyric()->DrawCurrent(true);
        EXPECT_GT(pixelsOf(fill), 20);
        EXPECT_GT(pixelsOf(sung), 20);
    }
}

TEST_F(KaraokeSong, StarFileLoadsWithTheMelodyTrackItNames) {
    fixtures::St3Song350 song;
    song.Header.Texts = {"Mar", "", "", "Joao", "", "", "Ana"};
    song.Division = 120;
    song.MelodyTrack = 1;
    song.Blocks.push_back(fixtures::St3Block().Tempo(0, 500000).TimeSignature(0, 4, 2));
    song.Blocks.push_back(fixtures::St3Block()
                              .Note(0, 96, 0, 60, 100)
                              .Lyric(0, 0, 3)
                              .Note(120, 96, 0, 62, 90)
                              .Lyric(0, 3, 7));
    song.Lyrics = {"", "Mar aberto"};
    // The note at tick 120, with a division of 120 and 500000 µs per quarter, is 500 ms in, which
    // is the second syllable's Time.
    Kar->LoadSong(Save("mar.ST3", fixtures::St3V350(song, St3Key(1))), true);
    EXPECT_FALSE(Kar->LoadAborted());
    EXPECT_EQ(Kar->St3MelodyTrack, 1);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Mar", " aberto"}));
    // The notes share the lyric track, which the search leaves out: the file's word decides.
    EXPECT_EQ(Kar->MelodyTrack, Kar->St3MelodyTrack + 1);
    EXPECT_EQ(Kar->Lyric()->GetSillable(1).Note, 62);
    EXPECT_EQ(Kar->Lyric()->GetSillable(1).Time, 500);
    EXPECT_NE(Kar->Info.find("Mar"), std::string::npos);
    EXPECT_TRUE(Messages.empty());
}

TEST_F(KaraokeSong, BrokenStarFileShowsTheMessageAndLoadsNothing) {
    // Unlike a broken MIDI file, a broken ST3 file throws nothing. The load is marked aborted,
    // InvalidSongText is shown once, and no track or output is left.
    Kar->LoadSong(Save("bad.st3", "STAR DATA V9.99 and nothing more"), true);
    EXPECT_TRUE(Kar->LoadAborted());
    EXPECT_EQ(Messages, std::vector<std::string>{InvalidSongText});
    EXPECT_EQ(Kar->Data().TrackCount(), 0);
    EXPECT_FALSE(Kar->TrackOutputs().Active());
}

}  // namespace

namespace {

class SongPreview : public KaraokeSong {
  protected:
    // The fixture's QTemporaryDir member is also named Folder, so it is reached through
    // KaraokeSong:: here.
    std::string Folder() const { return KaraokeSong::Folder.path().toStdString() + "/"; }

    // The words end a line with "/" and start a paragraph with "\\". The last syllable is a Lyric
    // event rather than Text, and the preview includes it too.
    std::string KaraokeBytes() const {
        Track words;
        words.Name("Words")
            .Text(0, "@KMIDI KARAOKE FILE")
            .Text(0, "@LENGL")
            .Text(0, "@TPeixe Vivo");
        words.Text(Q, "Pei")
            .Text(2 * Q, "xe/")
            .Text(3 * Q, "\\vo")
            .Lyric(4 * Q, std::string("c\xEA"));
        Track melody;
        melody.Note(Q, 185 * 2 * Q, 0, 60);  // ends 3:05.5 into the song
        return fixtures::MidiFileWriter(1, Q)
            .AddTrack(Conductor())
            .AddTrack(words.End())
            .AddTrack(melody.End())
            .Bytes();
    }
};

TEST_F(SongPreview, TypeLabelFollowsTheExtension) {
    const std::string song = KaraokeBytes();
    struct Case {
        const char* file;
        std::string bytes;
        const char* label;
        QColor color;
    };
    // The label depends only on the extension, in any letter case. The .rmi case wraps the same
    // song in a RIFF container.
    const Case cases[] = {
        {"a.kar", song, "KAR", QColor(0, 255, 0)},
        {"b.KAR", song, "KAR", QColor(0, 255, 0)},
        {"c.mid", song, "MID", QColor(255, 255, 255)},
        {"d.midi", song, "MID", QColor(255, 255, 255)},
        {"e.rmi", fixtures::RiffMidi(song), "RMI", QColor(255, 255, 255)},
    };
    for (const Case& c : cases) {
        Save(c.file, c.bytes);
        const TPreview preview = PreviewSong(Folder(), c.file);
        EXPECT_FALSE(preview.ErrorSign) << c.file;
        EXPECT_EQ(preview.LabelExt.value_or("?"), c.label) << c.file;
        EXPECT_EQ(preview.LabelExtColor, c.color) << c.file;
        EXPECT_EQ(preview.LabelTime.value_or("?"), "03:05") << c.file;
        EXPECT_EQ(preview.Text, QString::fromUtf8("Peixe\r\r\nvocê")) << c.file;
    }
}

TEST_F(SongPreview, DamagedFileShowsTheErrorWithItsName) {
    Save("broken.kar", "MThd");
    const TPreview preview = PreviewSong(Folder(), "broken.kar");
    EXPECT_TRUE(preview.ErrorSign);
    EXPECT_FALSE(preview.LabelExt.has_value());
    EXPECT_FALSE(preview.LabelTime.has_value());
    // The message is padded with 43 spaces before "\r" and the file name in parentheses. A file
    // that does not exist is also shown as an error.
    EXPECT_EQ(preview.Text, "Erro no arquivo:" + QString(43, ' ') + "\r(broken.kar)");
    EXPECT_TRUE(PreviewSong(Folder(), "missing.st3").ErrorSign);
}

TEST_F(SongPreview, WithoutAWordsTrackTheMostLyricsOrInstrumental) {
    Track voice;
    voice.Name("Voz").Lyric(Q, "@Ci").Lyric(2 * Q, "ran/").Text(3 * Q, "da");
    Save("voice.mid", fixtures::MidiFileWriter(1, Q).AddTrack(voice.End()).Bytes());
    // Only lyric events are previewed: the Text "da" is left out, "/" becomes "\r", and "@Ci"
    // stays since no track is named as a words track.
    EXPECT_EQ(PreviewSong(Folder(), "voice.mid").Text, "@Ciran\r");
    Track piano;
    piano.Note(0, Q, 0, 60);
    Save("piano.mid", fixtures::MidiFileWriter(1, Q).AddTrack(piano.End()).Bytes());
    EXPECT_EQ(PreviewSong(Folder(), "piano.mid").Text, "Apenas Instrumental");
}

// Milliseconds are truncated to whole seconds and shown as minutes:seconds. Minutes are not
// wrapped at 60, and may take more than two digits. For example, 185900 ms is 185 s, shown as
// "03:05".
TEST(SongLength, MinutesAndSecondsTruncated) {
    EXPECT_EQ(LengthText(0), "00:00");
    EXPECT_EQ(LengthText(185900), "03:05");
    EXPECT_EQ(LengthText(75 * 60000), "75:00");
    EXPECT_EQ(LengthText(125 * 60000 + 59999), "125:59");
}

}  // namespace
