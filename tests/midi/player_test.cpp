// The player with a clock and a timer moved by hand (exact figures), with a second player for
// the process-wide busy flag, and once in real time through the real timer thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "midi/cmpMidiPlayer.h"
#include "tests/midi/SongOnDevice.h"
#include "tests/support/MidiFileWriter.h"

using fixtures::MidiFileWriter;
using fixtures::TrackBuilder;
using Texts = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

// PPQN 96 at the default 600 ms a quarter: 6.25 ms a tick. One long note, so that time can run.
std::string LongNote() {
    return MidiFileWriter(1, 96)
        .AddTrack(TrackBuilder().EndOfTrack())
        .AddTrack(TrackBuilder().NoteOn(0, 0, 60, 100).NoteOff(96 * 100, 0, 60).EndOfTrack())
        .Bytes();
}

// A player on a song, with a hand-moved clock and timer; the events go to Log.
struct PlayerRig : SongOnDevice {
    explicit PlayerRig(const std::string& bytes) : SongOnDevice(bytes) {
        auto timer = std::make_unique<ManualPeriodicTimer>();
        Timer = timer.get();
        Player = std::make_unique<TMidiPlayer>(Time, std::move(timer));
        Player->SetTimerResolution(25);
        Player->SetTrackOutputs(&Outputs);
        Player->OnStop = [this] { Log.push_back("stop"); };
        Player->OnPause = [this] { Log.push_back("pause"); };
        Player->OnPlay = [this] { Log.push_back("play"); };
        Player->OnFastForward = [this] { Log.push_back("ff"); };
        Player->OnRewind = [this] { Log.push_back("rewind"); };
    }
    // The player goes before the outputs, and the outputs close while the rig's clock, which
    // their device may schedule on, is still there.
    ~PlayerRig() {
        Player.reset();
        Outputs.SetActive(false);
    }

    // One timer tick, Ms after the previous one.
    void TickAfter(uint32_t Ms) {
        Time.Advance(Ms);
        Timer->Fire();
    }
    Texts TakeLog() { return std::exchange(Log, {}); }

    ManualClock Time{50000};
    ManualPeriodicTimer* Timer = nullptr;
    std::unique_ptr<TMidiPlayer> Player;
    Texts Log;
};

}  // namespace

TEST(MidiPlayerTest, StepIsElapsedTimesTempoTimesSpeedWithTheFractionCarried) {
    struct Case {
        int32_t TempoPercent;
        bool FastForward;
        std::vector<uint32_t> Elapsed;
        int32_t Time;
    };
    const Case cases[] = {
        {50, false, {25}, 12},         // 12.5: the half waits for the next tick
        {50, false, {25, 25}, 25},     // and is played there
        {50, false, {27}, 13},         //
        {150, false, {25, 25}, 75},    // 37.5 twice
        {33, false, {1, 1, 1}, 0},     // 0.99 ms: nothing yet
        {33, false, {1, 1, 1, 1}, 1},  //
        {100, true, {25}, 100},        // fast-forward: 4 times
        {50, true, {25, 26}, 102},     //
        {250, false, {25, 25}, 125},   // 62.5 twice
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Elapsed) + " at " + std::to_string(c.TempoPercent));
        PlayerRig rig(LongNote());
        rig.Player->SetTempoPercent(c.TempoPercent);
        if (c.FastForward) {
            rig.Player->SetFastForward(true);
        } else {
            rig.Player->SetPlay(true);
        }
        for (uint32_t ms : c.Elapsed) rig.TickAfter(ms);
        EXPECT_EQ(rig.Player->Time(), c.Time);
    }
}

// A song of 3 s played to its end in 25 ms ticks: its length over the tempo percentage, to
// within one tick, whatever the percentage (rounding each tick alone made 50 % 4 % slow and
// 150 % 1.3 % fast).
TEST(MidiPlayerTest, SongLastsItsLengthOverTheTempoPercentage) {
    const std::string song = MidiFileWriter(1, 96)
                                 .AddTrack(TrackBuilder().Tempo(0, 500000).EndOfTrack())
                                 .AddTrack(TrackBuilder()
                                               .NoteOn(0, 0, 60, 100)
                                               .NoteOff(96 * 6, 0, 60)  // 3000 ms
                                               .EndOfTrack())
                                 .Bytes();
    for (const int32_t tempo : {50, 75, 100, 150, 200}) {
        SCOPED_TRACE(tempo);
        PlayerRig rig(song);
        rig.Player->SetTempoPercent(tempo);
        rig.Player->SetPlay(true);
        uint32_t playedMs = 0;
        bool noteOffSent = false;
        while (!noteOffSent && playedMs < 20000) {
            rig.TickAfter(25);
            playedMs += 25;
            for (const auto& text : rig.TakeMessages()) noteOffSent |= text == "80 3C 00";
        }
        const double exactMs = 3000.0 * 100 / tempo;
        EXPECT_GE(playedMs, exactMs);
        EXPECT_LE(playedMs, exactMs + 25);  // a last event exactly on a tick goes one tick later
    }
}

// Song A stops at tick 960; song B turns channel 1's expression down at tick 480 and plays its
// first note at tick 96. Starting B from its beginning must not send B's later controllers first.
TEST(MidiPlayerTest, AnotherSongOrARewindForgetsWhereTheLastOneStopped) {
    const auto songB = [] {
        return MidiFileWriter(1, 96)
            .AddTrack(TrackBuilder().EndOfTrack())
            .AddTrack(TrackBuilder()
                          .NoteOn(96, 0, 60, 100)
                          .NoteOff(96, 0, 60)
                          .Controller(288, 0, 11, 0)  // tick 480
                          .NoteOn(96, 0, 62, 100)
                          .NoteOff(96, 0, 62)
                          .EndOfTrack())
            .Bytes();
    };
    const std::string songA =
        MidiFileWriter(1, 96)
            .AddTrack(TrackBuilder().EndOfTrack())
            .AddTrack(TrackBuilder().NoteOn(0, 1, 50, 90).NoteOff(96 * 20, 1, 50).EndOfTrack())
            .Bytes();
    struct Case {
        const char* Name;
        bool NewSong;
    };
    for (const Case c : {Case{"new song", true}, Case{"rewind", false}}) {
        SCOPED_TRACE(c.Name);
        auto other = ReadSong(songB());  // outlives the player that plays it
        PlayerRig rig(c.NewSong ? songA : songB());
        rig.Player->SetPlay(true);
        rig.TickAfter(25);
        rig.Player->SetPosition(960);
        rig.Player->Stop();
        if (c.NewSong) {
            rig.Outputs.SetMidiData(other.get());
            rig.Player->Resync();
            rig.Player->SetPosition(0);
        } else {
            rig.Player->Rewind();
        }
        rig.TakeMessages();
        rig.Player->SetPlay(true);
        rig.TickAfter(700);  // past the first note (600 ms), before the controller (3000 ms)
        EXPECT_EQ(rig.TakeMessages(), Texts{"90 3C 64"});
    }
}

// The song's end stops the player on the timer thread while the GUI pauses it: whichever comes
// first wins, and the stage never hears a pause after the stop. The pause comes after a delay
// swept across the tick's length, so that some rounds land right on the stop.
TEST(MidiPlayerTest, PauseRacingTheSongsEndNeverFollowsTheStop) {
    PlayerRig rig(MidiFileWriter(1, 96)
                      .AddTrack(TrackBuilder().EndOfTrack())
                      .AddTrack(TrackBuilder().NoteOn(0, 0, 60, 100).EndOfTrack())
                      .Bytes());
    std::atomic<int> go{0};
    std::atomic<bool> quit{false};
    std::thread ticker([&] {
        for (int round = 1; !quit; ++round) {
            while (go.load() < round && !quit) {
            }
            if (quit) break;
            rig.Time.Advance(25);
            rig.Timer->Fire();  // the song ends in this tick
            go = -round;
        }
    });
    int wrong = 0;
    int paused = 0;
    const auto until = std::chrono::steady_clock::now() + 1s;
    for (int round = 1; std::chrono::steady_clock::now() < until && wrong == 0; ++round) {
        rig.Player->Rewind();
        rig.Player->SetPlay(true);
        rig.TakeLog();
        go = round;
        volatile int sink = 0;
        for (int spin = round % 4000; spin > 0; --spin) sink = sink + spin;
        rig.Player->SetPaused(true);
        while (go.load() != -round) {
        }
        const Texts log = rig.TakeLog();
        const bool stoppedLast = !log.empty() && log.back() == "stop";
        if (stoppedLast != (rig.Player->State() == TPlayerState::Stopped)) ++wrong;
        if (rig.Player->State() == TPlayerState::Paused) {
            ++paused;
            rig.Player->Stop();
        }
    }
    quit = true;
    ticker.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(paused, 0);  // the sweep did reach the pause before the stop
}

TEST(MidiPlayerTest, TransportFollowsTheStateTable) {
    PlayerRig rig(LongNote());
    auto& player = *rig.Player;
    rig.TakeLog();  // the rewind of taking the outputs

    player.SetBoostPriority(true);
    player.SetPlay(true);
    EXPECT_TRUE(player.Play());
    EXPECT_TRUE(rig.Timer->Running());
    EXPECT_EQ(rig.Timer->Interval(), 25);
    EXPECT_TRUE(rig.Timer->Realtime());
    rig.TickAfter(100);
    EXPECT_EQ(rig.TakeMessages(), Texts{"90 3C 64"});

    player.SetPaused(true);
    EXPECT_TRUE(player.Paused());
    EXPECT_FALSE(rig.Timer->Running());
    EXPECT_EQ(rig.TakeMessages(), Texts{"80 3C 00"});  // the sounding note is silenced
    player.SetPaused(true);                            // paused already: nothing
    rig.Time.Advance(5000);                            // paused time does not count

    player.SetPlay(true);
    rig.TickAfter(25);
    EXPECT_EQ(player.Time(), 125);
    player.SetFastForward(true);
    EXPECT_EQ(player.Speed(), 4);
    rig.TickAfter(25);  // the new speed counts from this tick on
    EXPECT_EQ(player.Time(), 150);
    player.SetPlay(true);  // back to normal speed, still running
    EXPECT_EQ(player.Speed(), 1);
    rig.TickAfter(25);
    EXPECT_EQ(player.Time(), 250);
    player.SetFastForward(false);  // written while playing: fast-forward
    player.SetFastForward(false);  // written while fast-forwarding: stop
    EXPECT_EQ(player.State(), TPlayerState::Stopped);
    EXPECT_FALSE(rig.Timer->Running());

    player.SetPlay(true);  // a stop keeps the position
    rig.TickAfter(25);
    EXPECT_EQ(player.Time(), 275);
    player.SetPaused(false);
    player.SetFastForward(true);  // from paused: starts the timer, fast
    EXPECT_TRUE(rig.Timer->Running());
    rig.TickAfter(25);
    EXPECT_EQ(player.Time(), 375);
    player.Stop();
    player.Stop();  // stopped already: no second event
    player.Rewind();
    EXPECT_EQ(player.Position(), 0);
    EXPECT_EQ(rig.TakeLog(), (Texts{"play", "pause", "play", "ff", "play", "ff", "stop", "play",
                                    "pause", "ff", "stop", "rewind"}));
}

TEST(MidiPlayerTest, StartFailuresEndStoppedWithOnStop) {
    struct Case {
        const char* Name;
        void (*Spoil)(PlayerRig&);
    };
    const Case cases[] = {
        {"no outputs", [](PlayerRig& rig) { rig.Player->SetTrackOutputs(nullptr); }},
        {"inactive outputs", [](PlayerRig& rig) { rig.Outputs.SetActive(false); }},
        {"no timer", [](PlayerRig& rig) { rig.Timer->FailStart = true; }},
        {"zero interval", [](PlayerRig& rig) { rig.Player->SetTimerResolution(0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        PlayerRig rig(LongNote());
        c.Spoil(rig);
        rig.TakeLog();
        rig.Player->SetPlay(true);
        EXPECT_EQ(rig.TakeLog(), Texts{"stop"});
        EXPECT_EQ(rig.Player->State(), TPlayerState::Stopped);
        EXPECT_FALSE(rig.Timer->Running());
    }
}

TEST(MidiPlayerTest, StopsByItselfAfterTheLastEvent) {
    PlayerRig rig(MidiFileWriter(1, 96)
                      .AddTrack(TrackBuilder().Tempo(0, 400000).EndOfTrack())
                      .AddTrack(TrackBuilder()
                                    .NoteOn(0, 0, 60, 100)
                                    .NoteOff(48, 0, 60)  // 200 ms
                                    .NoteOn(0, 0, 62, 100)
                                    .NoteOff(48, 0, 62)  // 400 ms
                                    .Text(480, "créditos")
                                    .EndOfTrack())
                      .Bytes());
    rig.TakeLog();
    rig.Player->SetPlay(true);
    int ticks = 0;
    while (rig.Player->Play() && ticks < 100) {
        rig.TickAfter(25);
        ++ticks;
    }
    // 400 ms reaches the last note-off's tick, 425 ms passes it and sends it, the next tick ends
    // the song.
    EXPECT_EQ(ticks, 18);
    EXPECT_EQ(rig.TakeLog(), (Texts{"play", "stop"}));
    EXPECT_FALSE(rig.Timer->Running());
    EXPECT_TRUE(rig.Player->EndOfSong());
    EXPECT_EQ(rig.TakeMessages(), (Texts{"90 3C 64", "80 3C 00", "90 3E 64", "80 3E 00"}));

    // Without StopAtEnd the player runs on at the end.
    rig.Player->Rewind();
    rig.Player->SetStopAtEnd(false);
    rig.Player->SetPlay(true);
    for (int i = 0; i < 30; ++i) rig.TickAfter(25);
    EXPECT_TRUE(rig.Player->Play());
    EXPECT_TRUE(rig.Player->EndOfSong());
}

TEST(MidiPlayerTest, PositionBackWhilePlayingSilencesResetsAndChasesControllers) {
    PlayerRig rig(MidiFileWriter(1, 96)
                      .AddTrack(TrackBuilder().EndOfTrack())
                      .AddTrack(TrackBuilder()
                                    .Controller(0, 0, 10, 20)  // pan
                                    .NoteOn(0, 0, 60, 100)
                                    .Controller(96, 0, 91, 0)  // reverb, 600 ms
                                    .Controller(96, 0, 10, 30)
                                    .NoteOn(0, 0, 64, 100)  // 1200 ms
                                    .NoteOff(960, 0, 64)
                                    .EndOfTrack())
                      .Bytes());
    rig.Player->SetPlay(true);
    for (int i = 0; i < 50; ++i) rig.TickAfter(25);  // 1250 ms
    rig.TakeMessages();
    rig.TakeLog();

    rig.Player->SetPosition(100);
    EXPECT_EQ(rig.TakeMessages(), (Texts{"80 3C 00", "80 40 00",     // silence
                                         "B0 0A 40", "B0 5B 28",     // defaults again
                                         "B0 0A 14", "B0 5B 00"}));  // the song up to tick 100
    EXPECT_TRUE(rig.Player->Play());
    EXPECT_TRUE(rig.TakeLog().empty());
    rig.TickAfter(25);
    EXPECT_EQ(rig.Player->Time(), 625 + 25);

    rig.Player->MoveToBarBeat(1, 0, 0);  // 4/4: bar 1 starts at tick 384
    EXPECT_EQ(rig.Player->Position(), 384);
    EXPECT_TRUE(rig.Player->Play());
}

TEST(MidiPlayerTest, TicksNeverOverlapAcrossPlayers) {
    PlayerRig other(LongNote());
    PlayerRig rig(MidiFileWriter(1, 96)
                      .AddTrack(TrackBuilder().EndOfTrack())
                      .AddTrack(TrackBuilder().NoteOn(0, 0, 60, 100).EndOfTrack())
                      .Bytes());
    // The song ends in the first tick; its OnStop, still inside that tick, ticks the other player.
    int32_t otherTimeDuringTick = -1;
    rig.Player->OnStop = [&] {
        other.TickAfter(40);
        otherTimeDuringTick = other.Player->Time();
    };
    rig.Player->SetPlay(true);
    other.Player->SetPlay(true);

    rig.TickAfter(25);
    EXPECT_EQ(rig.Player->State(), TPlayerState::Stopped);
    EXPECT_EQ(otherTimeDuringTick, 0);  // that tick found the busy flag set and did nothing
    other.TickAfter(10);
    EXPECT_EQ(other.Player->Time(), 50);  // the skipped tick's time is not lost
}

TEST(MidiPlayerTest, PlaysInRealTimeThroughTheTimerThread) {
    // Ten notes, one every 48 ticks at 100 ms a quarter: 50 ms apart.
    TrackBuilder notes;
    for (uint8_t i = 0; i < 10; ++i)
        notes.NoteOn(i == 0 ? 0 : 24, 0, 60 + i, 100).NoteOff(24, 0, 60 + i);
    SongOnDevice rig(MidiFileWriter(1, 96)
                         .AddTrack(TrackBuilder().Tempo(0, 100000).EndOfTrack())
                         .AddTrack(notes.EndOfTrack())
                         .Bytes());
    TMidiPlayer player;
    player.SetTrackOutputs(&rig.Outputs);
    std::promise<std::thread::id> stopped;
    player.OnStop = [&] { stopped.set_value(std::this_thread::get_id()); };

    player.SetPlay(true);
    auto stoppedOn = stopped.get_future();
    ASSERT_EQ(stoppedOn.wait_for(5s), std::future_status::ready);
    EXPECT_NE(stoppedOn.get(), std::this_thread::get_id());
    EXPECT_EQ(player.State(), TPlayerState::Stopped);

    std::vector<RecordingMidiDevice::Clock::time_point> noteOnTimes;
    Texts noteOns;
    for (const auto& entry : rig.Device->Log()) {
        if (entry.What != RecordingMidiDevice::Kind::ShortMsg) continue;
        if (MessageStatus(entry.Message) != 0x90) continue;
        noteOns.push_back(MessageText(entry.Message));
        noteOnTimes.push_back(entry.Time);
    }
    EXPECT_EQ(noteOns, (Texts{"90 3C 64", "90 3D 64", "90 3E 64", "90 3F 64", "90 40 64",
                              "90 41 64", "90 42 64", "90 43 64", "90 44 64", "90 45 64"}));
    ASSERT_EQ(noteOnTimes.size(), 10u);
    EXPECT_GE(noteOnTimes.back() - noteOnTimes.front(), 400ms);  // paced, not all at once
}

// The GUI seeks, silences and changes the tempo while the timer thread plays, on a device that
// sounds at once and on one that schedules: the player keeps the tick away while it does, so no
// note is left sounding and the device sees no garbage.
TEST(MidiPlayerTest, GuiCallsWhilePlayingDoNotRaceTheTick) {
    TrackBuilder notes;
    for (int i = 0; i < 2000; ++i) {
        const auto key = static_cast<uint8_t>(40 + i % 40);
        notes.NoteOn(i == 0 ? 0 : 1, i % 16, key, 100).Controller(0, i % 16, 1, i % 128);
        notes.NoteOff(1, i % 16, key);
    }
    const std::string song =
        MidiFileWriter(1, 96)
            .AddTrack(TrackBuilder().Tempo(0, 96000).EndOfTrack())  // 1 ms a tick
            .AddTrack(notes.EndOfTrack())
            .Bytes();
    for (const bool scheduling : {false, true}) {
        SCOPED_TRACE(scheduling ? "scheduling" : "at once");
        SongOnDevice rig(song);
        if (scheduling) {
            rig.Outputs.SetActive(false);
            rig.Device->SetScheduling(&SystemClock());
            rig.Outputs.SetActive(true);
        }
        TMidiPlayer player;
        player.SetTimerResolution(1);
        player.SetTrackOutputs(&rig.Outputs);
        player.SetPlay(true);
        const auto until = std::chrono::steady_clock::now() + 300ms;
        for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
            player.SetPosition((i * 397) % 3000);
            player.AllNotesOff();
            player.SetTempoPercent(50 + i % 200);
            if (i % 50 == 0) {
                player.SetPaused(true);
                player.SetPlay(true);
            }
            std::this_thread::sleep_for(1ms);
        }
        player.Stop();

        std::map<int, bool> sounding;  // channel * 128 + key
        for (const auto& sound : rig.Device->SoundedUntil(std::numeric_limits<int64_t>::max())) {
            const uint32_t message = sound.Message;
            const uint8_t kind = MessageStatus(message) & 0xF0;
            const int note = (MessageStatus(message) & 0x0F) * 128 + MessageData1(message);
            if (kind == 0x90 && MessageData2(message) > 0) sounding[note] = true;
            if (kind == 0x80 || (kind == 0x90 && MessageData2(message) == 0))
                sounding[note] = false;
            if (kind == 0xB0 && MessageData1(message) == 123)  // all notes off
                for (auto& [key, on] : sounding)
                    if (key / 128 == (MessageStatus(message) & 0x0F)) on = false;
            ASSERT_TRUE(kind >= 0x80 && kind != 0xF0) << MessageText(message);
        }
        for (const auto& [note, on] : sounding) EXPECT_FALSE(on) << "note " << note << " hangs";
    }
}

// ---- Sending ahead to a device that schedules ----

namespace {

// Notes of 24 ticks every 48 ticks (PPQN 96) on channel 1 through three tempos: 250 ms apart
// at first, 125 ms from tick 192, 500 ms from tick 384.
std::string TempoChangingNotes() {
    TrackBuilder notes;
    for (int i = 0; i < 12; ++i)
        notes.NoteOn(i == 0 ? 0 : 24, 0, static_cast<uint8_t>(60 + i), 100)
            .NoteOff(24, 0, static_cast<uint8_t>(60 + i));
    return MidiFileWriter(1, 96)
        .AddTrack(
            TrackBuilder().Tempo(0, 500000).Tempo(192, 250000).Tempo(192, 1000000).EndOfTrack())
        .AddTrack(notes.EndOfTrack())
        .Bytes();
}

// The rig's device schedules on the rig's clock.
void ScheduleOnRigClock(PlayerRig& rig) {
    rig.Outputs.SetActive(false);
    rig.Device->SetScheduling(&rig.Time);
    rig.Outputs.SetActive(true);
    rig.Device->Clear();
    rig.TakeLog();
}

// Channel and key of every note still sounding after the sounds given.
std::set<int> Hanging(const std::vector<RecordingMidiDevice::Sound>& sounds) {
    std::map<int, int> count;
    for (const auto& sound : sounds) {
        const uint8_t kind = MessageStatus(sound.Message) & 0xF0;
        const int note = (MessageStatus(sound.Message) & 0x0F) * 128 + MessageData1(sound.Message);
        if (kind == 0x90 && MessageData2(sound.Message) > 0) ++count[note];
        if ((kind == 0x80 || kind == 0x90) && MessageData2(sound.Message) == 0) count[note] = 0;
        if (kind == 0x80) count[note] = 0;
        if (kind == 0xB0 && MessageData1(sound.Message) == 123)  // all notes off
            for (auto& [key, n] : count)
                if (key / 128 == (MessageStatus(sound.Message) & 0x0F)) n = 0;
    }
    std::set<int> hanging;
    for (const auto& [note, n] : count)
        if (n > 0) hanging.insert(note);
    return hanging;
}

std::vector<int64_t> NoteOnTimes(const std::vector<RecordingMidiDevice::Sound>& sounds) {
    std::vector<int64_t> times;
    for (const auto& sound : sounds)
        if ((MessageStatus(sound.Message) & 0xF0) == 0x90 && MessageData2(sound.Message) > 0)
            times.push_back(sound.AtUs);
    return times;
}

}  // namespace

TEST(MidiPlayerTest, SendsAheadWithDueTimesOfTheTempoMapWhileTheLyricClockStaysPut) {
    for (const int32_t tempo : {50, 100, 150}) {
        SCOPED_TRACE(tempo);
        PlayerRig rig(TempoChangingNotes());
        ScheduleOnRigClock(rig);
        rig.Player->SetTempoPercent(tempo);
        const int64_t startUs = rig.Time.NowUs();
        rig.Player->SetPlay(true);
        std::vector<int64_t> dueUs;
        for (const auto& entry : rig.Device->Log())
            if (entry.What == RecordingMidiDevice::Kind::ShortMsg) dueUs.push_back(entry.DueUs);
        EXPECT_EQ(dueUs, std::vector<int64_t>{startUs});  // the first note, before any tick
        int ticks = 0;
        while (rig.Player->Play() && ticks < 2000) {
            rig.TickAfter(25);
            ++ticks;
            // The lyric clock is where the listener is, not where the sending is.
            if (ticks == 4) {
                EXPECT_EQ(rig.Player->Time(), 100 * tempo / 100);
            }
        }
        const auto sounds = rig.Device->SoundedUntil(std::numeric_limits<int64_t>::max());
        // Note-ons 250 ms apart for 4 notes, 125 ms for 4, then 500 ms, over the tempo.
        std::vector<int64_t> expected;
        for (const int64_t songMs :
             {0, 250, 500, 750, 1000, 1125, 1250, 1375, 1500, 2000, 2500, 3000})
            expected.push_back(startUs + songMs * 1000 * 100 / tempo);
        EXPECT_EQ(NoteOnTimes(sounds), expected);
        EXPECT_TRUE(Hanging(sounds).empty());
    }
}

// Stopping, pausing, seeking or silencing just before a note is due: the note does not sound on
// its old time, nothing sounds after a stop, and no note is left hanging.
TEST(MidiPlayerTest, WhatMovesOrSilencesTakesBackWhatHasNotSounded) {
    struct Case {
        const char* Name;
        void (*Act)(TMidiPlayer&);
        bool GoesOn;
        long OnItsOldTime;  // how often the note due at 250 ms sounds then
    };
    const Case cases[] = {
        {"stop", [](TMidiPlayer& p) { p.Stop(); }, false, 0},
        {"pause", [](TMidiPlayer& p) { p.SetPaused(true); }, false, 0},
        {"seek", [](TMidiPlayer& p) { p.SetPosition(24); }, true, 0},
        {"rewind", [](TMidiPlayer& p) { p.Rewind(); }, true, 0},
        {"all notes off", [](TMidiPlayer& p) { p.AllNotesOff(); }, true, 1},  // sent again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        PlayerRig rig(TempoChangingNotes());
        ScheduleOnRigClock(rig);
        const int64_t startUs = rig.Time.NowUs();
        rig.Player->SetPlay(true);
        for (int i = 0; i < 9; ++i) rig.TickAfter(25);  // 225 ms: the second note is out
        const int64_t actUs = rig.Time.NowUs();
        c.Act(*rig.Player);
        for (int i = 0; i < 12; ++i) rig.TickAfter(25);
        const auto sounds = rig.Device->SoundedUntil(std::numeric_limits<int64_t>::max());
        const auto noteOns = NoteOnTimes(sounds);
        EXPECT_EQ(std::count(noteOns.begin(), noteOns.end(), startUs + 250000), c.OnItsOldTime);
        if (!c.GoesOn) {
            for (const auto& sound : sounds)
                EXPECT_LE(sound.AtUs, actUs) << MessageText(sound.Message);
            EXPECT_TRUE(Hanging(sounds).empty());
        } else {
            EXPECT_GT(noteOns.back(), actUs);  // playing goes on
        }
    }
}

// A tempo or key change while playing is heard from the next event on: the note already out at
// the old tempo and key sounds once, on the new tempo's time, in the new key.
TEST(MidiPlayerTest, TempoAndKeyChangesSendAgainWhatWentAhead) {
    PlayerRig rig(TempoChangingNotes());
    ScheduleOnRigClock(rig);
    const int64_t startUs = rig.Time.NowUs();
    rig.Player->SetPlay(true);
    for (int i = 0; i < 8; ++i) rig.TickAfter(25);  // 200 ms; the note of 250 ms is out
    rig.Player->SetTempoPercent(50);
    for (int i = 0; i < rig.Outputs.Count(); ++i) rig.Outputs.Output(i)->Port()->SetKeyIncrement(2);
    for (int i = 0; i < 25; ++i) rig.TickAfter(25);
    rig.Player->Stop();
    std::vector<std::string> noteOns;
    std::vector<int64_t> times;
    const auto sounds = rig.Device->SoundedUntil(std::numeric_limits<int64_t>::max());
    for (const auto& sound : sounds) {
        if ((MessageStatus(sound.Message) & 0xF0) != 0x90) continue;
        noteOns.push_back(MessageText(sound.Message));
        times.push_back(sound.AtUs - startUs);
    }
    // The tick at 225 ms finds the change: 25 ms of song to the next note at half speed, 50 ms;
    // the note after it, 250 ms of song later, 500 ms later.
    EXPECT_EQ(noteOns, (Texts{"90 3C 64", "90 3F 64", "90 40 64"}));
    EXPECT_EQ(times, (std::vector<int64_t>{0, 275000, 775000}));
    EXPECT_TRUE(Hanging(sounds).empty());
}
