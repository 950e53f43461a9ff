#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/WavFile.h"

// The capture layer under the microphone analyser: mono PCM at a given rate and sample size,
// delivered into one caller-owned buffer at a time, in the order of the system's wave input:
// open, prepare the buffer, queue it, start; every filled buffer comes back through the listener
// and must be queued again to keep recording; reset hands back a queued buffer unfilled.
//
// Result codes (platform/WavFile.h) are PulseAudio error numbers (0 = success) whatever the
// source, so one message format serves them all. CaptureBusy is the one the microphone treats
// apart.

struct TCaptureFormat {
    int32_t SampleRate = 8000;
    int32_t BitsPerSample = 16;  // 8: unsigned bytes; 16: signed little-endian
    // Read each buffer in pieces of this many samples, each heard by the listener as it comes
    // (SamplesRead); 0 reads whole buffers.
    int32_t PieceSamples = 0;
};

// Called from the capture layer's own thread (BufferDone) or from inside the call that causes it
// (Opened during Open, Closed during Close, BufferDone during Reset). Implementations hand the
// work to their own thread and return at once.
class ICaptureListener {
  public:
    virtual ~ICaptureListener() = default;
    virtual void CaptureOpened() = 0;
    // `bytes` of the buffer were filled; 0 when it comes back from Reset.
    virtual void BufferDone(uint8_t* buffer, int32_t bytes) = 0;
    virtual void CaptureClosed() = 0;
    // Every piece as it is read from the source, on the capture thread, before the buffer it
    // belongs to is done; also while no buffer is queued (a live source then loses the buffer,
    // not the piece). The data is only valid during the call.
    virtual void SamplesRead(const uint8_t* data, int32_t bytes) {
        (void)data;
        (void)bytes;
    }
};

class IAudioCapture {
  public:
    virtual ~IAudioCapture() = default;
    // Is there a source to record from at all?
    virtual int Probe() = 0;
    virtual int Open(const TCaptureFormat& format, ICaptureListener* listener) = 0;
    virtual int PrepareBuffer(uint8_t* buffer, int32_t bytes) = 0;
    virtual int AddBuffer(uint8_t* buffer) = 0;
    virtual int Start() = 0;
    // Stops recording and hands a queued buffer back through BufferDone.
    virtual int Reset() = 0;
    virtual int Stop() = 0;
    virtual int Close() = 0;
    virtual int UnprepareBuffer(uint8_t* buffer) = 0;
    // How long the sound takes from the microphone to a filled buffer, last measured (the
    // source's own latency and what waits to be read); may be asked from any thread.
    virtual int32_t LatencyMs() const { return 0; }
};

// The buffer queue and the recording thread; a source only opens, reads one block, and closes.
class TThreadedCapture : public IAudioCapture {
  public:
    ~TThreadedCapture() override;
    int Open(const TCaptureFormat& format, ICaptureListener* listener) override;
    int PrepareBuffer(uint8_t* buffer, int32_t bytes) override;
    int AddBuffer(uint8_t* buffer) override;
    int Start() override;
    int Reset() override;
    int Stop() override;
    int Close() override;
    int UnprepareBuffer(uint8_t* buffer) override;

  protected:
    enum class TReadResult { Block, End, Failed };
    virtual int OpenSource(const TCaptureFormat& format) = 0;
    // Fills `bytes` bytes (a buffer, or a piece of one); may block for about their duration.
    virtual TReadResult ReadBlock(uint8_t* data, int32_t bytes) = 0;
    virtual void CloseSource() = 0;
    // A live source drops what it records while no buffer is queued; a file waits instead, so
    // none of it is lost.
    virtual bool Live() const = 0;
    // Sleeps until `deadline`; false when recording is being stopped meanwhile.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);

    // Must be called by the destructor of every source, before its own members go.
    void Shutdown();
    // The size of the buffer being filled, in bytes (on the recording thread, from ReadBlock).
    int32_t BufferBytes() const { return FBufferBytes; }

  private:
    void Run();
    void JoinThread();

    std::mutex FLock;
    std::condition_variable FWake;
    std::thread FWorker;
    bool FStopping = false;
    bool FIsOpen = false;
    ICaptureListener* FListener = nullptr;
    TCaptureFormat FFormat;
    uint8_t* FPrepared = nullptr;
    int32_t FPreparedBytes = 0;
    uint8_t* FQueued = nullptr;
    int32_t FBufferBytes = 0;  // the recording thread's own
};

// Records from the default source of the PulseAudio server (the microphone).
class TPulseCapture final : public TThreadedCapture {
  public:
    // appName is what the sound settings show for the recording stream.
    explicit TPulseCapture(std::string appName = "Vocalio");
    ~TPulseCapture() override;
    int Probe() override;
    int32_t LatencyMs() const override { return FLatencyMs.load(); }

  protected:
    int OpenSource(const TCaptureFormat& format) override;
    TReadResult ReadBlock(uint8_t* data, int32_t bytes) override;
    void CloseSource() override;
    bool Live() const override { return true; }

  private:
    struct TStream;
    std::string FAppName;
    std::unique_ptr<TStream> FStream;
    std::atomic<int32_t> FLatencyMs{0};
};

// Plays a PCM WAV file (8 or 16 bits, any channel count, mixed to mono, any rate, resampled) as
// if it were sung into the microphone, one block per block duration; silence after its end. A
// block waits for its buffer rather than being lost, so the file is heard whole and in order.
class TWavFileCapture final : public TThreadedCapture {
  public:
    // speed > 1 delivers faster than real time (tests).
    explicit TWavFileCapture(std::string path, double speed = 1.0);
    ~TWavFileCapture() override;
    int Probe() override;
    // The recording starts this far into the file from the next open on: a voice recorded along
    // a song from its time 0 lines up with a song whose playback starts later.
    void SetStartMs(int32_t ms) { FStartMs = ms > 0 ? ms : 0; }

  protected:
    int OpenSource(const TCaptureFormat& format) override;
    TReadResult ReadBlock(uint8_t* data, int32_t bytes) override;
    void CloseSource() override;
    bool Live() const override { return false; }

  private:
    std::string FPath;
    double FSpeed;
    int32_t FStartMs = 0;
    TCaptureFormat FFormat;
    std::vector<int16_t> FSamples;  // the whole file at the capture rate
    size_t FNext = 0;
    int64_t FSamplesRead = 0;
    std::chrono::steady_clock::time_point FStarted;
};

// VOCALIO_MIC_FILE names a WAV file to use instead of the microphone; otherwise PulseAudio.
std::unique_ptr<IAudioCapture> CreateDefaultCapture();

// A stand-in for tests: records the calls, answers with the codes it is told, and fills the
// queued buffer when the test calls Deliver, all on the caller's thread.
class TFakeCapture final : public IAudioCapture {
  public:
    std::map<std::string, int> Results;  // operation name ("Open", "AddBuffer"...) -> code
    std::vector<std::string> Calls;
    ICaptureListener* Listener = nullptr;
    uint8_t* Queued = nullptr;
    int32_t PreparedBytes = 0;

    int Probe() override { return Call("Probe"); }
    int Open(const TCaptureFormat& format, ICaptureListener* listener) override;
    int PrepareBuffer(uint8_t* buffer, int32_t bytes) override;
    int AddBuffer(uint8_t* buffer) override;
    int Start() override { return Call("Start"); }
    int Reset() override;
    int Stop() override { return Call("Stop"); }
    int Close() override;
    int UnprepareBuffer(uint8_t*) override { return Call("UnprepareBuffer"); }
    int32_t LatencyMs() const override { return Latency; }

    TCaptureFormat Format;
    int32_t Latency = 0;
    // Copies `data` (at most the prepared size) into the queued buffer and completes it; false
    // when no buffer is queued (the data is lost, as with a real device). The listener hears the
    // data read first, as one piece.
    bool Deliver(const std::vector<uint8_t>& data);

  private:
    int Call(const std::string& name);
};
