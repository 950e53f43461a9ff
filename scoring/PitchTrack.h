#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The singer's pitch moment by moment, for the live pitch guide and the --track report. The score
// does not use it: it keeps asking of each 128 ms block whether the melody note is there
// (Analysis.h). Here aubio's YIN estimator runs over the microphone's samples in short hops and
// tells, for each, the sung pitch as a MIDI number, or that nothing is sung (silence, breath,
// room noise). Plain C++ so that it runs on the capture thread and in tests without Qt.

// A pitch as a MIDI number with its fraction (69.0 = 440 Hz, 69.5 = a quarter tone above).
using TPitch = float;

enum class TPitchMethod {
    Yin,      // the difference function, in the time domain
    YinFast,  // the same difference function computed through an FFT
    YinFft,   // a tapered difference function through an FFT, with a spectral weighting
};

struct TPitchSettings {
    int32_t SampleRate = 8000;
    // Samples each estimate looks at: 32 ms at 8000 Hz, two periods of 62.5 Hz, below the
    // lowest note sung. A longer window hears a new note later.
    int32_t Window = 256;
    // Samples from one estimate to the next: 8 ms, 125 estimates a second.
    int32_t Hop = 64;
    // Samples the capture hands over at a time: 16 ms, two estimates. The guide paints a frame
    // as each piece's estimates come in, so a piece's wait is the only one between the window
    // and the screen; smaller pieces would wake the capture thread and the screen more often.
    int32_t Piece = 128;
    // YIN computed through an FFT: YIN's very estimates at a cost that noise does not raise.
    // (aubio's YIN-FFT gives no usable confidence, so it cannot tell breath from voice.)
    TPitchMethod Method = TPitchMethod::YinFast;
    // Below this level (dB of full scale over the window) nothing is sung.
    float SilenceDb = -45.0f;
    // How periodic the window must be (1 - the difference function's minimum): a voice is
    // above 0.9, breath and noise well below.
    float MinConfidence = 0.8f;
    // The range of singing voices, from a bass's low E flat to a soprano's high C.
    float LowestHz = 75.0f;
    float HighestHz = 1100.0f;
};

// One estimate: the pitch over the window that ends `EndSample` samples into the stream (counted
// from the estimator's start or last reset), or nothing sung.
struct TPitchEstimate {
    int64_t EndSample = 0;
    std::optional<TPitch> Pitch;
};

// aubio's pitch detection over a stream of 16-bit samples, one estimate per hop. Not thread-safe:
// one thread feeds it.
class TPitchEstimator {
  public:
    explicit TPitchEstimator(const TPitchSettings& settings = {});
    ~TPitchEstimator();
    TPitchEstimator(const TPitchEstimator&) = delete;
    TPitchEstimator& operator=(const TPitchEstimator&) = delete;

    const TPitchSettings& Settings() const { return FSettings; }
    // Appends the estimates of every hop the samples complete.
    void Feed(const int16_t* samples, size_t count, std::vector<TPitchEstimate>& out);
    // Forgets the samples heard so far: the next window starts empty at sample 0.
    void Reset();
    int64_t SamplesFed() const { return FSamples; }

  private:
    struct TAubio;
    TPitchEstimate Estimate();

    TPitchSettings FSettings;
    std::unique_ptr<TAubio> FAubio;
    int32_t FFilled = 0;  // samples of the current hop gathered
    int64_t FSamples = 0;
};

// The pitch of a frequency in Hz, and back.
TPitch PitchOfFrequency(double hz);
double FrequencyOfPitch(TPitch pitch);
// The pitch moved by whole octaves to lie within half an octave of `reference`: a voice an
// octave below the melody is shown on the melody's note.
TPitch FoldToOctave(TPitch pitch, TPitch reference);

// ---- the live track ----

// Steady-clock microseconds (CLOCK_MONOTONIC), the clock the estimates are stamped on.
int64_t PitchClockUs();

// An estimate stamped with the moment its window's middle was sung, on PitchClockUs.
struct TSungPitch {
    int64_t SungUs = 0;
    std::optional<TPitch> Pitch;
};

// The microphone's samples as they are read, on the capture thread: `count` 16-bit samples at
// the microphone's rate, the last of them sung at `lastSungUs` on PitchClockUs.
class ISampleListener {
  public:
    virtual ~ISampleListener() = default;
    virtual void SamplesHeard(const int16_t* samples, int32_t count, int64_t lastSungUs) = 0;
};

// The estimator between the capture thread, which feeds it, and the GUI thread, which takes the
// estimates stamped with the time they were sung. A gap in the samples (a new recording) or a
// Clear starts the estimator afresh.
class TLivePitch final : public ISampleListener {
  public:
    explicit TLivePitch(const TPitchSettings& settings = {});

    void SamplesHeard(const int16_t* samples, int32_t count, int64_t lastSungUs) override;
    // The estimates made since the last call, oldest first.
    std::vector<TSungPitch> TakeNew();
    // Drops what is waiting and starts the estimator over with the next samples.
    void Clear();
    // Called on the capture thread each time new estimates are waiting (null: nothing is). The
    // call in progress, if any, has ended when this returns.
    void SetNotice(std::function<void()> notice);
    const TPitchSettings& Settings() const { return FSettings; }

  private:
    const TPitchSettings FSettings;
    // The capture thread's own: only SamplesHeard touches them.
    TPitchEstimator FEstimator;
    std::vector<TPitchEstimate> FEstimates;
    int64_t FLastSungUs = 0;
    // Shared with the GUI thread.
    std::mutex FLock;
    std::vector<TSungPitch> FWaiting;
    bool FRestart = false;
    std::mutex FNoticeLock;
    std::function<void()> FNotice;
};

// ---- in song time ----

// A sung pitch at a moment of the song, in the song's milliseconds (as the syllables' times).
struct TPitchPoint {
    int32_t TimeMs = 0;
    std::optional<TPitch> Pitch;
};

// The sung pitch along the song: the live estimates placed in song time as they come in, each at
// the song's time being heard when it was sung (the singer sings to what they hear). The
// song's clock is read in whole milliseconds at each take; the history follows it smoothly, so
// that the points keep the even spacing they were sung with.
class TPitchHistory {
  public:
    // Takes the new estimates of `live` into song time; heardMs is the song's time being heard at
    // nowUs. Points that would go back in time (a move in the song) start the history over;
    // points before the song's start are left out.
    void Take(TLivePitch& live, int64_t nowUs, int32_t heardMs, int32_t tempoPercent);
    void Add(const TPitchPoint& point);
    // Forgets the points before fromMs.
    void DropBefore(int32_t fromMs);
    void Clear();
    const std::deque<TPitchPoint>& Points() const { return FPoints; }

  private:
    std::deque<TPitchPoint> FPoints;
    // Song time = FOffsetUs + sung time x tempo: the offset last settled on, at that tempo.
    std::optional<double> FOffsetUs;
    int32_t FTempo = 0;
};
