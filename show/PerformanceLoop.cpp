/*
 * Runs a song's lyric and microphone, one LyricTimerTimer step at a time: each step reads the time
 * being heard, lights the cue light, highlights the syllable whose time has come and moves the
 * microphone along behind the highlight. Two indexes advance separately: lyric->Index for the
 * highlight and MicIndex for the microphone, which trails it by the capture latency. Each ListenTo
 * first stores the measurement of PendingSyllable, then resets the microphone and aims it at the
 * next note. StartSong must run first, since it sets SyllableCount and the start indexes.
 */
#include "show/PerformanceLoop.h"

#include <algorithm>
#include <limits>

#include "karaoke/MidiKar.h"
#include "scoring/Mic.h"

TPerformanceLoop::TPerformanceLoop(TMidiKar& song, TMicrophone* microphone,
                                   IPerformanceStage& stage)
    : FSong(song), FMicrophone(microphone), FStage(stage) {}

void TPerformanceLoop::StartSong() {
    const TLyric* lyric = FSong.Lyric();
    SyllableCount = lyric ? lyric->Count() : 0;
    NoLyrics = FSong.HasNoLyrics();
    ListenFrom(0);
    SetTitle();
}

void TPerformanceLoop::SetTitle() {
    QString title = QString::fromStdString(FSong.Info);
    if (title.trimmed().isEmpty()) {
        const QString file = QString::fromStdString(FSong.SongFile);
        // With no song info, the title is the file name without its four-character extension, so
        // "/songs/abc.kar" gives "abc".
        title = file.mid(file.lastIndexOf(QLatin1Char('/')) + 1).chopped(4);
    }
    SongTitle = title + QStringLiteral(" - (") + QString::fromStdString(FSong.Duration) + ')';
}

void TPerformanceLoop::LyricTimerTimer() {
    TLyric* lyric = FSong.Lyric();
    const int i = lyric ? lyric->Index : 0;
    // What is lit follows what is heard.
    const int32_t heard = FSong.Player().HeardTime();
    if (lyric) FollowMicrophone(heard);
    // Every syllable is lit but the microphone has not reached the last ones yet, so the timer
    // keeps running until their measurements are stored.
    if (lyric && i >= SyllableCount && MicIndex < i) {
        // The last syllables' voice has yet to reach the microphone.
        RequestStep(MicrophoneDueIn(heard));
        return;
    }
    if (!lyric || i >= SyllableCount) {
        FStage.SetLyricTimerEnabled(false);
        // The last syllable listened to keeps the microphone open for its note's length; a
        // negative duration falls back to LastSyllableWithoutNote.
        if (lyric && FSong.MelodyTrack != -1 && PendingSyllable < lyric->Count()) {
            const int32_t duration = lyric->GetSillable(PendingSyllable).Duration;
            FStage.DisableMicrophoneAfterDelay(duration >= 0 ? duration : LastSyllableWithoutNote);
        }
        if (lyric) lyric->ClearAll();
        return;
    }
    const TSillable s = lyric->GetSillable(i);
    // Signed 32-bit arithmetic in a wider type, so that no sum overflows.
    const int64_t d = int64_t(s.Time) + MidiLatency - heard;
    // For example, with s.Time 5000 and no latency, heard 4000 gives d 1000 and "attention", while
    // heard 3000 gives d 2000 and "wait". Heard 4995 gives d 5, which is neither, so only a step
    // is asked for.
    if (d >= AttentionRangeStart && d <= AttentionRangeEnd) {
        if (CueState != csAttention && !NoLyrics && AttentionArmed) Atencao();
    } else if (d > AttentionRangeEnd && d <= WaitRangeEnd) {
        if (CueState != csWait && !NoLyrics) Espere();
    } else if (heard >= s.Time) {
        StartSyllable(i, heard);
        RequestStep(MicrophoneDueIn(heard));
        return;
    }
    RequestStep(std::min(HighlightDueIn(s, d, heard), MicrophoneDueIn(heard)));
}

// The syllable lights when it is within AttentionRangeStart of its time (latency included) and
// its time is heard; one ms more covers the rounding between the two.
int64_t TPerformanceLoop::HighlightDueIn(const TSillable& s, int64_t d, int32_t heard) const {
    // For example, with d 100 and the syllable 100 ms ahead, this is max(91, 101) = 101 song ms,
    // or 202 wall ms at tempo 50.
    return WallMs(std::max<int64_t>(d - AttentionRangeStart + 1, int64_t(s.Time) - heard + 1));
}

int64_t TPerformanceLoop::MicrophoneDueIn(int32_t heard) const {
    const TLyric* lyric = FSong.Lyric();
    // The largest value means no extra step is asked for the microphone.
    if (!lyric || MicIndex >= lyric->Index) return std::numeric_limits<int64_t>::max();
    return WallMs(int64_t(lyric->GetSillable(MicIndex).Time) + MicrophoneDelay() - heard + 1);
}

int64_t TPerformanceLoop::WallMs(int64_t songMs) const {
    const int32_t tempo = FSong.Player().TempoPercent();
    // At tempo 200, 110 song ms becomes 55 wall ms; a tempo of zero or less never asks for a step.
    return tempo > 0 ? songMs * 100 / tempo : std::numeric_limits<int64_t>::max();
}

void TPerformanceLoop::RequestStep(int64_t wallMs) {
    // Only in state 2, and only for waits shorter than one tick; longer waits are met by the
    // regular timer.
    if (FSong.State() == 2 && wallMs > 0 && wallMs < LyricTimerInterval)
        FStage.StepAgainIn(int32_t(wallMs));
}

int32_t TPerformanceLoop::MicrophoneDelay() const {
    if (!FMicrophone) return 0;
    // For example, a capture latency of 100 ms at tempo 150 is 150 song ms.
    return int32_t(int64_t(FMicrophone->CaptureLatencyMs()) * FSong.Player().TempoPercent() / 100);
}

void TPerformanceLoop::StartSyllable(int index, int32_t heard) {
    TLyric& lyric = *FSong.Lyric();
    if (CueState != csSing && !NoLyrics) Cante();
    lyric.DrawCurrent(true);
    // Index now points past the lit syllable, so the microphone can follow it up to and including
    // this one.
    lyric.Index = index + 1;
    FollowMicrophone(heard);
}

void TPerformanceLoop::FollowMicrophone(int32_t heard) {
    const TLyric& lyric = *FSong.Lyric();
    // The song's time whose singing reaches the analysis now: the microphone's blocks come one
    // capture latency after the singer sang them.
    const int64_t sung = int64_t(heard) - MicrophoneDelay();
    while (MicIndex < lyric.Index && sung >= lyric.GetSillable(MicIndex).Time) ListenTo(MicIndex++);
}

void TPerformanceLoop::ListenFrom(int32_t index) {
    // No measurement is stored here: whatever was gathered before the move belongs to no syllable.
    PendingSyllable = index;
    MicIndex = index;
}

void TPerformanceLoop::ListenTo(int index) {
    StoreMeasurement();
    PendingSyllable = index;
    if (!FMicrophone) return;
    FMicrophone->SetBufferCount(0);
    FMicrophone->SetPeakLevel(0);
    FMicrophone->SetCentrePower(0);
    FMicrophone->SetTargetNote(FSong.Lyric()->GetSillable(index).Note + FStage.KeyShift());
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
    // A hold of 1000 skips about 19 wait requests before the light may turn to wait again.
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
    // Only the first attention after Reset redraws the current lines unlit and disarms attention
    // until the next wait.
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
    // The microphone stops before its last measurement is handed over, so nothing more is added to
    // it.
    StoreMeasurement();
    FStage.ShowCueLight(TCueLight::Off);
}
