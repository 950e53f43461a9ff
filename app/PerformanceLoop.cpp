/*
 * Keeps a karaoke song's lyric in step with its player, one lyric-timer tick at a time. Each tick
 * compares the next syllable's time, shifted by MidiLatency, with the player's time. From that gap
 * it sets the cue light to wait or attention, or lights the syllable once the player reaches its
 * tick. Starting a syllable stores the microphone's measurement for the previous one
 * (PendingSyllable) and aims the microphone at the new note. StartSong must run first, because the
 * ticks rely on the SyllableCount and NoLyrics it sets.
 */
#include "app/PerformanceLoop.h"

#include <algorithm>

#include "karaoke/MidiKar.h"
#include "scoring/Mic.h"

TPerformanceLoop::TPerformanceLoop(TMidiKar& song, TMicrophone* microphone,
                                   IPerformanceStage& stage)
    : FSong(song), FMicrophone(microphone), FStage(stage) {}

void TPerformanceLoop::StartSong() {
    const TLyric* lyric = FSong.Lyric();
    // A song without a lyric counts zero syllables, so its first tick stops the timer.
    SyllableCount = lyric ? lyric->Count() : 0;
    NoLyrics = FSong.HasNoLyrics();
    SetTitle();
}

void TPerformanceLoop::SetTitle() {
    QString title = QString::fromStdString(FSong.Info);
    if (title.trimmed().isEmpty()) {
        const QString file = QString::fromStdString(FSong.SongFile);
        // Without an Info line, the title is the file's name without its folder and last four
        // characters: "/a/Song.kar" gives "Song".
        title = file.mid(file.lastIndexOf(QLatin1Char('/')) + 1).chopped(4);
    }
    SongTitle = title + QStringLiteral(" - (") + QString::fromStdString(FSong.Duration) + ')';
}

void TPerformanceLoop::LyricTimerTimer() {
    TLyric* lyric = FSong.Lyric();
    const int i = lyric ? lyric->Index : 0;
    if (!lyric || i >= SyllableCount) {
        FStage.SetLyricTimerEnabled(false);
        // After the last syllable, the microphone keeps listening for that syllable's duration, or
        // LastSyllableWithoutNote when its duration is negative, and then stops.
        if (lyric && FSong.MelodyTrack != -1 && PendingSyllable < lyric->Count()) {
            const int32_t duration = lyric->GetSillable(PendingSyllable).Duration;
            FStage.DisableMicrophoneAfterDelay(duration >= 0 ? duration : LastSyllableWithoutNote);
        }
        if (lyric) lyric->ClearAll();
        return;
    }
    const TSillable s = lyric->GetSillable(i);
    // Signed 32-bit arithmetic in a wider type, so that no sum overflows.
    const int64_t d = int64_t(s.Time) + MidiLatency - FSong.Player().Time();
    // The attention range is checked first, so a gap in both ranges shows attention.
    if (d >= AttentionRangeStart && d <= AttentionRangeEnd) {
        if (CueState != csAttention && !NoLyrics && AttentionArmed) Atencao();
    } else if (d > AttentionRangeEnd && d <= WaitRangeEnd) {
        if (CueState != csWait && !NoLyrics) Espere();
    } else if (FSong.Player().Position() >= s.Tick) {
        StartSyllable(i);
        return;
    }
    StepWhenDue(s, d);
}

// The syllable lights when it is within AttentionRangeStart of its time (latency included) and
// the player has reached its tick; one ms more covers the rounding between the two.
void TPerformanceLoop::StepWhenDue(const TSillable& s, int64_t d) {
    const TMidiPlayer& player = FSong.Player();
    const int32_t tempo = player.TempoPercent();
    if (FSong.State() != 2 || tempo <= 0) return;
    // Takes the later of the two due times in song ms. For example, with d = 30,
    // AttentionRangeStart = 20 and 5 ms to the syllable's time, max(11, 6) gives 11.
    const int64_t songMs =
        std::max<int64_t>(d - AttentionRangeStart + 1, int64_t(s.Time) - player.Time() + 1);
    // Song ms become wall ms at the tempo: 11 ms at 50 % gives 22 ms.
    const int64_t wallMs = songMs * 100 / tempo;
    if (wallMs > 0 && wallMs < LyricTimerInterval) FStage.StepAgainIn(int32_t(wallMs));
}

void TPerformanceLoop::StartSyllable(int index) {
    TLyric& lyric = *FSong.Lyric();
    if (CueState != csSing && !NoLyrics) Cante();
    lyric.DrawCurrent(true);
    // Must come before PendingSyllable changes, or the previous syllable's measurement would go to
    // the new one.
    StoreMeasurement();
    PendingSyllable = index;
    if (FMicrophone) {
        // Clears the counters so the new syllable's measurement starts from zero.
        FMicrophone->SetBufferCount(0);
        FMicrophone->SetPeakLevel(0);
        FMicrophone->SetCentrePower(0);
        FMicrophone->SetTargetNote(lyric.GetSillable(index).Note + FStage.KeyShift());
    }
    lyric.Index = index + 1;
}

// The measurement gathered since the previous syllable started belongs to that syllable.
void TPerformanceLoop::StoreMeasurement() {
    TLyric* lyric = FSong.Lyric();
    if (!FMicrophone || !lyric || PendingSyllable < 0 || PendingSyllable >= lyric->Count()) return;
    lyric->SetAnalysis(PendingSyllable, FMicrophone->LowPower(), FMicrophone->CentrePower(),
                       FMicrophone->HighPower(), FMicrophone->BufferCount(),
                       FMicrophone->PeakLevel());
}

void TPerformanceLoop::Espere() {
    // Once the wait light is shown, ticks during WaitHoldTime only count the hold down, so the
    // light and the picture stay as they are.
    if (WaitHold > 0) {
        WaitHold -= LyricTimerInterval;
        return;
    }
    if (CueState == csWait) return;
    FStage.ShowCueLight(TCueLight::Wait);
    AttentionArmed = true;
    CueState = csWait;
    WaitHold = WaitHoldTime;
    FStage.ChangeImage();
}

void TPerformanceLoop::Atencao() {
    if (CueState == csAttention) return;
    FStage.ShowCueLight(TCueLight::Attention);
    // The first line is drawn only on the first attention after Reset; disarming keeps it from
    // being drawn again.
    if (FSong.FirstLinePending) {
        if (TLyric* lyric = FSong.Lyric()) lyric->DrawCurrent(false);
        FSong.FirstLinePending = false;
        AttentionArmed = false;
    }
    CueState = csAttention;
}

void TPerformanceLoop::Cante() {
    if (CueState == csSing) return;
    FStage.ShowCueLight(TCueLight::Sing);
    AttentionArmed = false;
    CueState = csSing;
}

void TPerformanceLoop::Reset() {
    FSong.FirstLinePending = true;
    AttentionArmed = true;
}

void TPerformanceLoop::MicrophoneTimerTimer() {
    if (FMicrophone) FMicrophone->Stop();
    // The last syllable has no next syllable to store its measurement, so it is stored here.
    StoreMeasurement();
    FStage.ShowCueLight(TCueLight::Off);
}
