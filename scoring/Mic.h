#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/AudioCapture.h"
#include "platform/PulseMixer.h"
#include "scoring/Analysis.h"
#include "scoring/PitchTrack.h"

// The microphone: records the singer in blocks (1024 samples, 128 ms at 8000 Hz), analyses each
// block on the GUI thread against the note the singer should be on, and keeps the measurement the
// performance loop stores per syllable. At creation it makes a microphone the recording source
// and at the end it puts the previous one back. Every failure is shown and the program goes on.

// Messages, with "\r" for a line break as everywhere in the program's texts.
extern const char* const MixerMessageFormat;   // %d result, %s operation
extern const char* const WaveInMessageFormat;  // %d result, %s operation
extern const char* const DeviceBusyMessage;
extern const char* const MemoryMessage;
extern const char* const MixerDialogCaption;
extern const char* const MixerDialogCheckBoxCaption;
QString MixerMessage(int result, const char* operation);
QString WaveInMessage(int result, const char* operation);

// What the microphone needs from the rest of the program. Empty members take the defaults: the
// default capture (PulseAudio, or the WAV file VOCALIO_MIC_FILE), PulseAudio as the mixer,
// message boxes, and "MicErrorDlg" read as true and not stored.
struct TMicrophoneServices {
    std::unique_ptr<IAudioCapture> Capture;
    std::unique_ptr<IRecordingMixer> Mixer;
    bool AutoAdjustMixer = true;          // setting "AutoAdjustMixer"
    bool ShowAllOptionalDialogs = false;  // Shift was held at start-up
    std::function<bool()> ReadMicErrorDlg;
    std::function<void(bool)> WriteMicErrorDlg;
    std::function<void(const QString& text)> ShowError;
    // Shows the mixer failure with its "do not show again" box ticked as given; returns whether
    // the box is ticked when the dialog closes.
    std::function<bool(const QString& text, bool dontShowAgain)> ShowMixerDialog;
};

class TMicrophone : public QObject, private ICaptureListener {
    Q_OBJECT
  public:
    TMicrophone(QObject* owner, int32_t bufferSamples, int32_t sampleRate, int32_t bitsPerSample,
                TMicrophoneServices services = {});
    ~TMicrophone() override;

    // Opens the capture and starts recording; the buffer is queued once the open is confirmed.
    // reAddBuffer: keep recording after each block (false records a single block).
    void Start(bool reAddBuffer);
    // Ends recording; nothing happens when not recording. A block handed back by the stop is
    // still analysed.
    void Stop();
    // The MIDI note the analysis listens for; anything outside 0..127 becomes 0.
    void SetTargetNote(int32_t note);
    // How long a sung sound takes to reach the analysis (the capture's latency).
    int32_t CaptureLatencyMs() const;
    // Hears the samples as they are read, on the capture thread, whatever the blocks' analysis
    // does (the live pitch guide); null for none. While a listener is set, the recordings started
    // from then on are read in pieces of pieceSamples, so that the listener hears the singer
    // within a piece's time rather than a block's; the blocks stay as they are.
    void SetSampleListener(std::shared_ptr<ISampleListener> listener, int32_t pieceSamples);

    int32_t SampleRate() const { return FSampleRate; }
    int32_t BitsPerSample() const { return FBitsPerSample; }
    int32_t BufferSamples() const { return FBufferSamples; }
    int32_t BufferBytes() const { return FBufferBytes; }
    int32_t ZeroLevel() const { return FZeroLevel; }
    int32_t TargetNote() const { return FTargetNote; }
    bool ReAddBuffer() const { return FReAddBuffer; }
    bool Active() const { return FActive; }
    bool AnalyserReady() const { return FAnalyserReady; }
    bool MicDialogShown() const { return FMicDialogShown; }
    const TCoefficientTables& Tables() const { return FCoefficients; }
    // The converted samples of the last completed block.
    const std::array<int32_t, MaxBufferSamples>& SampleBlock() const { return FSamples; }

    // The measurement since the performance loop last reset it (at each syllable start).
    double LowPower() const { return FMeasure.LowPower; }
    double CentrePower() const { return FMeasure.CentrePower; }
    double HighPower() const { return FMeasure.HighPower; }
    int32_t BufferCount() const { return FMeasure.BufferCount; }
    int32_t PeakLevel() const { return FMeasure.PeakLevel; }
    void SetCentrePower(double power) { FMeasure.CentrePower = power; }
    void SetBufferCount(int32_t count) { FMeasure.BufferCount = count; }
    void SetPeakLevel(int32_t level) { FMeasure.PeakLevel = level; }

    // Shows a failed mixer call (result not 0) in the microphone set-up dialog when the user has
    // not switched it off; returns whether the call failed.
    bool CheckMixerResult(int result, const char* operation);

  signals:
    // A block was analysed (BufferCount went up by one).
    void BlockAnalysed();

  private:
    // From the capture layer, on any thread: hand over to the GUI thread.
    void CaptureOpened() override;
    void BufferDone(uint8_t* buffer, int32_t bytes) override;
    void CaptureClosed() override;
    void SamplesRead(const uint8_t* data, int32_t bytes) override;

    void OpenNotification(uint64_t session);
    void DataNotification(uint64_t session);
    void CloseNotification(uint64_t session);
    void SetBitsPerSample(int32_t bits);
    void ReportWaveIn(int result, const char* operation);
    bool ReadMicErrorDlg() const;

    TMicrophoneServices FServices;
    TCoefficientTables FCoefficients;
    int32_t FSampleRate = 0;
    int32_t FBitsPerSample = 0;
    int32_t FBufferSamples = 0;
    int32_t FBufferBytes = 0;
    int32_t FZeroLevel = 32768;
    int32_t FTargetNote = 0;
    bool FReAddBuffer = false;
    bool FActive = false;
    bool FAnalyserReady = true;
    bool FDestroying = false;
    bool FMicDialogShown = false;
    TMeasurement FMeasure;
    std::vector<uint8_t> FBuffer;
    std::array<int32_t, MaxBufferSamples> FSamples{};
    std::optional<TMicrophoneChoice> FSavedMixerState;
    // Each Start opens a new recording session; notifications of an earlier one must not touch
    // the buffer queue of the current one. Read by the capture thread.
    std::atomic<uint64_t> FSession{0};
    // The sample listener, set on the GUI thread and called on the capture thread.
    std::mutex FListenerLock;
    std::shared_ptr<ISampleListener> FSampleListener;
    int32_t FPieceSamples = 0;
    std::vector<int16_t> FHeard;  // the capture thread's own
};
