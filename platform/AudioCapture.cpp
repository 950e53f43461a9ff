/*
 * Implements the capture layer: TThreadedCapture keeps one prepared buffer and at most one queued
 * caller buffer under a lock, and runs a recording thread that reads each block in pieces from a
 * source, reports every piece, then copies the block into the queued buffer and hands it back
 * through the listener. TPulseCapture reads a PulseAudio record stream. TWavFileCapture resamples
 * a whole WAV file at open and paces it with the steady clock. TFakeCapture performs the same
 * handshake synchronously for tests. Stop, Reset and Close join the thread first, and each
 * source's destructor calls Shutdown while its own members still exist.
 */
#include "platform/AudioCapture.h"

#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/PulseMixer.h"

// Compilation fails if the capture codes drift from PulseAudio's error numbers, so a code from
// pa_simple_new and one from the threaded layer read the same to the caller.
static_assert(CaptureBusy == PA_ERR_BUSY && CaptureInvalid == PA_ERR_INVALID &&
              CaptureNoEntity == PA_ERR_NOENTITY && CaptureBadState == PA_ERR_BADSTATE &&
              CaptureNotSupported == PA_ERR_NOTSUPPORTED && CaptureIo == PA_ERR_IO);

namespace {

bool ValidFormat(const TCaptureFormat& format) {
    // Keeps BitsPerSample / 8 at 1 or 2, which PrepareBuffer and Run divide by.
    return (format.BitsPerSample == 8 || format.BitsPerSample == 16) && format.SampleRate >= 1000 &&
           format.SampleRate <= 192000;
}

}  // namespace

// ---- buffer queue and recording thread ----

TThreadedCapture::~TThreadedCapture() {
    // Only joins: Run calls the virtual ReadBlock, so the source's own destructor must already
    // have stopped the thread through Shutdown.
    JoinThread();
}

void TThreadedCapture::Shutdown() {
    // Closing here runs CloseSource while the derived object is still whole; JoinThread also
    // covers a capture that was never opened.
    if (FIsOpen) Close();
    JoinThread();
}

int TThreadedCapture::Open(const TCaptureFormat& format, ICaptureListener* listener) {
    if (FIsOpen) return CaptureBadState;
    if (!ValidFormat(format) || !listener) return CaptureInvalid;
    // The source opens before any state is published, so a failure leaves the capture closed with
    // no listener.
    if (const int result = OpenSource(format)) return result;
    {
        std::lock_guard guard(FLock);
        FFormat = format;
        FListener = listener;
        FIsOpen = true;
        // Buffers of an earlier session are forgotten; after each Open the caller must prepare and
        // queue again.
        FPrepared = FQueued = nullptr;
        FPreparedBytes = 0;
    }
    // Called outside the lock on the caller's thread, so a listener that calls back in cannot
    // deadlock.
    listener->CaptureOpened();
    return CaptureOk;
}

int TThreadedCapture::PrepareBuffer(uint8_t* buffer, int32_t bytes) {
    std::lock_guard guard(FLock);
    if (!FIsOpen) return CaptureBadState;
    // The size must be whole samples: at 16 bits, 801 bytes is refused. A new prepared buffer
    // replaces the old one, and the notify wakes Run, which waits for FPreparedBytes > 0.
    if (!buffer || bytes <= 0 || bytes % (FFormat.BitsPerSample / 8) != 0) return CaptureInvalid;
    FPrepared = buffer;
    FPreparedBytes = bytes;
    FWake.notify_all();
    return CaptureOk;
}

int TThreadedCapture::AddBuffer(uint8_t* buffer) {
    std::lock_guard guard(FLock);
    if (!FIsOpen) return CaptureBadState;
    // Only the prepared buffer may be queued, and only once until BufferDone or Reset returns it.
    if (!buffer || buffer != FPrepared || FQueued) return CaptureInvalid;
    FQueued = buffer;
    FWake.notify_all();
    return CaptureOk;
}

int TThreadedCapture::UnprepareBuffer(uint8_t* buffer) {
    std::lock_guard guard(FLock);
    // Any other pointer is accepted and changes nothing, even while closed.
    if (buffer && buffer == FQueued) return CaptureBadState;  // still with the device
    if (buffer == FPrepared) {
        FPrepared = nullptr;
        FPreparedBytes = 0;
    }
    return CaptureOk;
}

int TThreadedCapture::Start() {
    std::lock_guard guard(FLock);
    if (!FIsOpen) return CaptureBadState;
    // A running thread makes Start succeed without effect; FStopping is cleared only for a new
    // thread, since JoinThread leaves it true.
    if (FWorker.joinable()) return CaptureOk;
    FStopping = false;
    FWorker = std::thread([this] { Run(); });
    return CaptureOk;
}

void TThreadedCapture::JoinThread() {
    {
        std::lock_guard guard(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    // Joined outside the lock, because Run needs the lock to see FStopping and leave.
    if (FWorker.joinable()) FWorker.join();
}

int TThreadedCapture::Reset() {
    if (!FIsOpen) return CaptureBadState;
    // The thread stops before the buffer is taken back, so it cannot be filled meanwhile; Start is
    // needed to record again.
    JoinThread();
    uint8_t* returned = nullptr;
    {
        std::lock_guard guard(FLock);
        std::swap(returned, FQueued);
    }
    if (returned) FListener->BufferDone(returned, 0);
    return CaptureOk;
}

int TThreadedCapture::Stop() {
    if (!FIsOpen) return CaptureBadState;
    // Unlike Reset, the queued buffer stays queued for the next Start.
    JoinThread();
    return CaptureOk;
}

int TThreadedCapture::Close() {
    if (!FIsOpen) return CaptureBadState;
    JoinThread();
    // The thread is already joined, so no ReadBlock is in flight while the source closes.
    CloseSource();
    ICaptureListener* listener = nullptr;
    {
        std::lock_guard guard(FLock);
        FIsOpen = false;
        FQueued = nullptr;
        std::swap(listener, FListener);
    }
    listener->CaptureClosed();
    return CaptureOk;
}

bool TThreadedCapture::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(FLock);
    // wait_until returns the predicate, true when stopping, hence the negation.
    return !FWake.wait_until(guard, deadline, [this] { return FStopping; });
}

void TThreadedCapture::Run() {
    pthread_setname_np(pthread_self(), "vocalio-capture");  // for per-thread views (top -H, perf)
    std::vector<uint8_t> block;
    for (;;) {
        int32_t bytes = 0, pieceBytes = 0;
        ICaptureListener* listener = nullptr;
        {
            std::unique_lock guard(FLock);
            FWake.wait(guard,
                       [this] { return FStopping || (FPreparedBytes > 0 && (FQueued || Live())); });
            if (FStopping) return;
            bytes = FPreparedBytes;
            const int32_t bytesPerSample = FFormat.BitsPerSample / 8;
            // With PieceSamples 80 at 16 bits, pieces are 160 bytes: a 1000-byte buffer reads six
            // of them, then 40 bytes.
            pieceBytes = FFormat.PieceSamples > 0 ? FFormat.PieceSamples * bytesPerSample : bytes;
            listener = FListener;
        }
        // Written and read only on this thread, so it needs no lock.
        FBufferBytes = bytes;
        block.resize(static_cast<size_t>(bytes));
        for (int32_t offset = 0; offset < bytes; offset += pieceBytes) {
            const int32_t piece = std::min(pieceBytes, bytes - offset);
            if (ReadBlock(block.data() + offset, piece) != TReadResult::Block) {
                // The source has nothing more (or failed): stay quiet until told to stop.
                std::unique_lock guard(FLock);
                FWake.wait(guard, [this] { return FStopping; });
                return;
            }
            listener->SamplesRead(block.data() + offset, piece);
        }
        uint8_t* done = nullptr;
        {
            std::lock_guard guard(FLock);
            if (FStopping) return;
            // Without a queued buffer the block is lost, as with a sound card.
            if (FQueued && bytes <= FPreparedBytes) {
                std::memcpy(FQueued, block.data(), static_cast<size_t>(bytes));
                // FQueued is cleared before BufferDone, so the listener can queue the buffer again
                // from inside the call.
                std::swap(done, FQueued);
            }
        }
        if (done) listener->BufferDone(done, bytes);
    }
}

// ---- PulseAudio ----

struct TPulseCapture::TStream {
    pa_simple* Simple = nullptr;
};

TPulseCapture::TPulseCapture(std::string appName)
    : FAppName(std::move(appName)), FStream(std::make_unique<TStream>()) {}

TPulseCapture::~TPulseCapture() {
    Shutdown();
}

int TPulseCapture::Probe() {
    TPulseConnection connection;
    return connection.Connect(FAppName);
}

int TPulseCapture::OpenSource(const TCaptureFormat& format) {
    // Mono, U8 or S16LE, matching the format's 8 or 16 bits.
    const pa_sample_spec sampleFormat{format.BitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE,
                                      static_cast<uint32_t>(format.SampleRate), 1};
    // Small fragments, so that blocks arrive when they are full rather than in bursts; pieces
    // asked for are fragments of their own.
    pa_buffer_attr attributes{};
    // (uint32_t)-1 asks the server for its default; tlength, prebuf and minreq concern playback
    // only.
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
    // At 8000 Hz and 16 bits, 16000 bytes per second / 16 gives 1000-byte fragments (62.5 ms);
    // 80-sample pieces give 160 bytes.
    attributes.fragsize =
        format.PieceSamples > 0
            ? static_cast<uint32_t>(format.PieceSamples * pa_frame_size(&sampleFormat))
            : static_cast<uint32_t>(pa_bytes_per_second(&sampleFormat) / 16);
    int error = 0;
    FStream->Simple = pa_simple_new(nullptr, FAppName.c_str(), PA_STREAM_RECORD, nullptr,
                                    "Microfone", &sampleFormat, nullptr, &attributes, &error);
    // A failure may leave error at 0, so PA_ERR_UNKNOWN keeps the result non-zero.
    if (!FStream->Simple) return error ? error : PA_ERR_UNKNOWN;
    return CaptureOk;
}

TThreadedCapture::TReadResult TPulseCapture::ReadBlock(uint8_t* data, int32_t bytes) {
    int error = 0;
    if (pa_simple_read(FStream->Simple, data, static_cast<size_t>(bytes), &error) < 0)
        return TReadResult::Failed;
    // The block's last sample is as old as what the server still holds for us.
    const pa_usec_t latency = pa_simple_get_latency(FStream->Simple, &error);
    // On failure the previous value is kept. For example, 45600 µs stores 45 ms, and the atomic
    // lets LatencyMs read it from any thread.
    if (latency != static_cast<pa_usec_t>(-1)) FLatencyMs = static_cast<int32_t>(latency / 1000);
    return TReadResult::Block;
}

void TPulseCapture::CloseSource() {
    if (FStream->Simple) pa_simple_free(FStream->Simple);
    FStream->Simple = nullptr;
}

// ---- WAV files ----

TWavFileCapture::TWavFileCapture(std::string path, double speed)
    : FPath(std::move(path)), FSpeed(speed > 0 ? speed : 1.0) {}

TWavFileCapture::~TWavFileCapture() {
    Shutdown();
}

int TWavFileCapture::Probe() {
    // The samples are discarded; only the load's result code matters.
    TWavSamples data;
    return LoadWavFile(FPath, data);
}

int TWavFileCapture::OpenSource(const TCaptureFormat& format) {
    TWavSamples data;
    if (const int result = LoadWavFile(FPath, data)) return result;
    FFormat = format;
    // Linear interpolation to the capture rate is plenty for a voice at 8 kHz.
    const double step = static_cast<double>(data.SampleRate) / format.SampleRate;
    const auto count = static_cast<size_t>(data.Samples.size() / step);
    FSamples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const double position = i * step;
        const auto index = static_cast<size_t>(position);
        const double fraction = position - index;
        // The last sample interpolates toward silence past the file's end.
        const double next = index + 1 < data.Samples.size() ? data.Samples[index + 1] : 0.0;
        FSamples[i] = static_cast<int16_t>(
            std::lround(data.Samples[index] * (1 - fraction) + next * fraction));
    }
    // 1500 ms at 8000 Hz starts at sample 12000; a start past the end gives silence.
    FNext = std::min(FSamples.size(), size_t(int64_t(FStartMs) * format.SampleRate / 1000));
    // Zero makes the first ReadBlock anchor the clock at now.
    FSamplesRead = 0;
    return CaptureOk;
}

TThreadedCapture::TReadResult TWavFileCapture::ReadBlock(uint8_t* data, int32_t bytes) {
    const int32_t bytesPerSample = FFormat.BitsPerSample / 8;
    const int32_t samples = bytes / bytesPerSample;
    const auto now = std::chrono::steady_clock::now();
    const auto timeOf = [this](int64_t count) {
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(count / (FFormat.SampleRate * FSpeed)));
    };
    // After a pause of more than two buffers (or at the first one) the file goes on from where it
    // was, in step with now.
    const auto lateness = 2 * timeOf(BufferBytes() / bytesPerSample);
    // With 800-sample buffers (100 ms), falling more than 200 ms behind moves FStarted so the next
    // block is due one block from now rather than a burst of catching up.
    if (FSamplesRead == 0 || now > FStarted + timeOf(FSamplesRead) + lateness)
        FStarted = now - timeOf(FSamplesRead);
    // When stopping, the block is neither counted nor filled, and Run waits for the stop.
    if (!WaitUntil(FStarted + timeOf(FSamplesRead + samples))) return TReadResult::End;
    FSamplesRead += samples;
    for (int32_t i = 0; i < samples; ++i) {
        // Past the end, zeros are delivered as silence.
        const int16_t sample = FNext < FSamples.size() ? FSamples[FNext++] : 0;
        if (bytesPerSample == 1) {
            // The top byte is shifted to unsigned: -32768 becomes 0, and 0 becomes 128.
            data[i] = static_cast<uint8_t>((sample >> 8) + 128);
        } else {
            const auto word = static_cast<uint16_t>(sample);
            // Little-endian: low byte first.
            data[2 * i] = static_cast<uint8_t>(word & 0xFF);
            data[2 * i + 1] = static_cast<uint8_t>(word >> 8);
        }
    }
    return TReadResult::Block;
}

void TWavFileCapture::CloseSource() {
    // The next OpenSource reloads and resamples the file.
    FSamples.clear();
}

std::unique_ptr<IAudioCapture> CreateDefaultCapture() {
    const char* file = std::getenv("VOCALIO_MIC_FILE");
    // An unset or empty variable falls back to PulseAudio.
    if (file && *file) return std::make_unique<TWavFileCapture>(file);
    return std::make_unique<TPulseCapture>();
}

// ---- test double ----

int TFakeCapture::Call(const std::string& name) {
    // Every call is recorded, even a failing one; a name missing from Results answers CaptureOk.
    Calls.push_back(name);
    const auto found = Results.find(name);
    return found == Results.end() ? CaptureOk : found->second;
}

int TFakeCapture::Open(const TCaptureFormat& format, ICaptureListener* listener) {
    // A configured failure returns before any state changes, and CaptureOpened is not called.
    if (const int result = Call("Open")) return result;
    Format = format;
    Listener = listener;
    listener->CaptureOpened();
    return CaptureOk;
}

int TFakeCapture::PrepareBuffer(uint8_t*, int32_t bytes) {
    if (const int result = Call("PrepareBuffer")) return result;
    PreparedBytes = bytes;
    return CaptureOk;
}

int TFakeCapture::AddBuffer(uint8_t* buffer) {
    if (const int result = Call("AddBuffer")) return result;
    Queued = buffer;
    return CaptureOk;
}

int TFakeCapture::Reset() {
    if (const int result = Call("Reset")) return result;
    uint8_t* returned = nullptr;
    std::swap(returned, Queued);
    if (returned) Listener->BufferDone(returned, 0);
    return CaptureOk;
}

int TFakeCapture::Close() {
    if (const int result = Call("Close")) return result;
    Queued = nullptr;
    // Close may come without Open, so there may be no listener.
    if (Listener) Listener->CaptureClosed();
    return CaptureOk;
}

bool TFakeCapture::Deliver(const std::vector<uint8_t>& data) {
    if (!Queued) return false;
    // Data longer than the prepared size is cut: 300 bytes with 200 prepared delivers 200.
    const size_t bytes = std::min(data.size(), static_cast<size_t>(PreparedBytes));
    Listener->SamplesRead(data.data(), static_cast<int32_t>(bytes));
    std::memcpy(Queued, data.data(), bytes);
    uint8_t* done = nullptr;
    std::swap(done, Queued);
    Listener->BufferDone(done, static_cast<int32_t>(bytes));
    return true;
}
