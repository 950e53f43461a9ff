#include "scoring/PitchTrack.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace {

constexpr double A4Hz = 440.0;
constexpr TPitch A4Pitch = 69.0f;
// The stamps follow the samples' own count; when the capture's clock and ours part by more than
// this, the count starts again from what the capture says.
constexpr int64_t StampDriftUs = 20000;
// A new recording (or samples lost) leaves a gap at least this long.
constexpr int64_t GapUs = 100000;
// A point this far before the last one means the song moved back: the history starts over.
constexpr int32_t BackwardMoveMs = 250;
// The song's clock as read may stray this far from the history's before the history jumps to
// it; closer, the history drifts towards it by this share at each take.
constexpr double OffsetJumpUs = 10000;
constexpr double OffsetFollow = 0.05;

const char* MethodName(TPitchMethod method) {
    switch (method) {
        case TPitchMethod::YinFast:
            return "yinfast";
        case TPitchMethod::YinFft:
            return "yinfft";
        default:
            return "yin";
    }
}

}  // namespace

// ---- the estimator ----

struct TPitchEstimator::TAubio {
    aubio_pitch_t* Pitch = nullptr;
    fvec_t* In = nullptr;
    fvec_t* Out = nullptr;
    const TPitchSettings Settings;

    explicit TAubio(const TPitchSettings& settings) : Settings(settings) { Create(); }
    ~TAubio() { Destroy(); }

    void Create() {
        Pitch = new_aubio_pitch(MethodName(Settings.Method), uint_t(Settings.Window),
                                uint_t(Settings.Hop), uint_t(Settings.SampleRate));
        In = new_fvec(uint_t(Settings.Hop));
        Out = new_fvec(1);
        if (!Pitch || !In || !Out) {
            Destroy();
            throw std::runtime_error("aubio cannot estimate pitch with these settings");
        }
        aubio_pitch_set_unit(Pitch, "Hz");
        aubio_pitch_set_silence(Pitch, Settings.SilenceDb);
    }

    void Destroy() {
        if (Pitch) del_aubio_pitch(Pitch);
        if (In) del_fvec(In);
        if (Out) del_fvec(Out);
        Pitch = nullptr;
        In = Out = nullptr;
    }
};

TPitchEstimator::TPitchEstimator(const TPitchSettings& settings) : FSettings(settings) {
    if (FSettings.SampleRate <= 0 || FSettings.Hop <= 0 || FSettings.Window < FSettings.Hop)
        throw std::invalid_argument("pitch estimator: the hop must fit in the window");
    FAubio = std::make_unique<TAubio>(FSettings);
}

TPitchEstimator::~TPitchEstimator() = default;

void TPitchEstimator::Reset() {
    // aubio keeps the last window inside; a new object is the only way to forget it.
    FAubio->Destroy();
    FAubio->Create();
    FFilled = 0;
    FSamples = 0;
}

void TPitchEstimator::Feed(const int16_t* samples, size_t count, std::vector<TPitchEstimate>& out) {
    smpl_t* hop = FAubio->In->data;
    for (size_t i = 0; i < count; ++i) {
        hop[FFilled++] = smpl_t(samples[i]) / smpl_t(32768);
        ++FSamples;
        if (FFilled == FSettings.Hop) {
            out.push_back(Estimate());
            FFilled = 0;
        }
    }
}

TPitchEstimate TPitchEstimator::Estimate() {
    aubio_pitch_do(FAubio->Pitch, FAubio->In, FAubio->Out);
    TPitchEstimate estimate{FSamples, std::nullopt};
    const double hz = FAubio->Out->data[0];
    // 0 Hz is aubio's word for a window below the silence level.
    if (hz < FSettings.LowestHz || hz > FSettings.HighestHz) return estimate;
    if (aubio_pitch_get_confidence(FAubio->Pitch) < FSettings.MinConfidence) return estimate;
    estimate.Pitch = PitchOfFrequency(hz);
    return estimate;
}

TPitch PitchOfFrequency(double hz) {
    return A4Pitch + TPitch(12.0 * std::log2(hz / A4Hz));
}

double FrequencyOfPitch(TPitch pitch) {
    return A4Hz * std::exp2((pitch - A4Pitch) / 12.0);
}

TPitch FoldToOctave(TPitch pitch, TPitch reference) {
    return pitch + 12.0f * std::round((reference - pitch) / 12.0f);
}

// ---- the live track ----

int64_t PitchClockUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

TLivePitch::TLivePitch(const TPitchSettings& settings)
    : FSettings(settings), FEstimator(settings) {}

void TLivePitch::SamplesHeard(const int16_t* samples, int32_t count, int64_t lastSungUs) {
    if (count <= 0) return;
    const double usPerSample = 1e6 / FSettings.SampleRate;
    {
        std::lock_guard guard(FLock);
        if (FRestart) {
            FEstimator.Reset();
            FRestart = false;
        }
    }
    // The samples' own count gives even stamps; the capture's word on when they were sung takes
    // over when the two drift apart. Samples later than counted by far mean a new recording or
    // samples lost: the estimator starts over.
    const int64_t counted = FLastSungUs + int64_t(count * usPerSample);
    const int64_t drift = lastSungUs - counted;
    if (FLastSungUs == 0 || drift > GapUs) FEstimator.Reset();
    const bool keepCount = FLastSungUs != 0 && std::abs(drift) <= StampDriftUs;
    FLastSungUs = keepCount ? counted : lastSungUs;

    FEstimates.clear();
    const int64_t samplesBefore = FEstimator.SamplesFed();
    FEstimator.Feed(samples, size_t(count), FEstimates);
    if (FEstimates.empty()) return;
    const int64_t lastSample = samplesBefore + count;
    {
        std::lock_guard guard(FLock);
        for (const TPitchEstimate& e : FEstimates) {
            // The window's middle, counted back from the last sample heard.
            const double back = double(lastSample - e.EndSample) + FSettings.Window / 2.0;
            FWaiting.push_back({FLastSungUs - int64_t(back * usPerSample), e.Pitch});
        }
    }
    std::lock_guard guard(FNoticeLock);
    if (FNotice) FNotice();
}

void TLivePitch::SetNotice(std::function<void()> notice) {
    std::lock_guard guard(FNoticeLock);
    FNotice = std::move(notice);
}

std::vector<TSungPitch> TLivePitch::TakeNew() {
    std::lock_guard guard(FLock);
    std::vector<TSungPitch> taken;
    taken.swap(FWaiting);
    return taken;
}

void TLivePitch::Clear() {
    std::lock_guard guard(FLock);
    FWaiting.clear();
    FRestart = true;
}

// ---- in song time ----

void TPitchHistory::Take(TLivePitch& live, int64_t nowUs, int32_t heardMs, int32_t tempoPercent) {
    const std::vector<TSungPitch> sung = live.TakeNew();
    if (sung.empty()) return;
    const double rate = tempoPercent / 100.0;
    const double offsetUs = heardMs * 1000.0 - double(nowUs) * rate;
    if (!FOffsetUs || tempoPercent != FTempo || std::abs(offsetUs - *FOffsetUs) > OffsetJumpUs)
        FOffsetUs = offsetUs;
    else
        *FOffsetUs += (offsetUs - *FOffsetUs) * OffsetFollow;
    FTempo = tempoPercent;
    for (const TSungPitch& s : sung) {
        const double songMs = (*FOffsetUs + double(s.SungUs) * rate) / 1000.0;
        if (songMs >= 0) Add({int32_t(std::lround(songMs)), s.Pitch});
    }
}

void TPitchHistory::Clear() {
    FPoints.clear();
    FOffsetUs.reset();
}

void TPitchHistory::Add(const TPitchPoint& point) {
    if (!FPoints.empty() && point.TimeMs < FPoints.back().TimeMs) {
        if (point.TimeMs < FPoints.back().TimeMs - BackwardMoveMs) {
            FPoints.clear();
        } else {
            // The clocks' jitter: the point goes right after the last one.
            FPoints.push_back({FPoints.back().TimeMs, point.Pitch});
            return;
        }
    }
    FPoints.push_back(point);
}

void TPitchHistory::DropBefore(int32_t fromMs) {
    while (!FPoints.empty() && FPoints.front().TimeMs < fromMs) FPoints.pop_front();
}
