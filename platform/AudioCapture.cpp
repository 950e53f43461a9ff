#include "platform/AudioCapture.h"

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

static_assert(CaptureBusy == PA_ERR_BUSY && CaptureInvalid == PA_ERR_INVALID &&
              CaptureNoEntity == PA_ERR_NOENTITY && CaptureBadState == PA_ERR_BADSTATE &&
              CaptureNotSupported == PA_ERR_NOTSUPPORTED && CaptureIo == PA_ERR_IO);

namespace {

bool ValidFormat(const TCaptureFormat& format) {
    return (format.BitsPerSample == 8 || format.BitsPerSample == 16) && format.SampleRate >= 1000 &&
           format.SampleRate <= 192000;
}

}  // namespace

// ---- buffer queue and recording thread ----

TThreadedCapture::~TThreadedCapture() {
    JoinThread();
}

void TThreadedCapture::Shutdown() {
    if (IsOpen) Close();
    JoinThread();
}

int TThreadedCapture::Open(const TCaptureFormat& format, ICaptureListener* listener) {
    if (IsOpen) return CaptureBadState;
    if (!ValidFormat(format) || !listener) return CaptureInvalid;
    if (const int result = OpenSource(format)) return result;
    {
        std::lock_guard guard(Lock);
        Format = format;
        Listener = listener;
        IsOpen = true;
        Prepared = Queued = nullptr;
        PreparedBytes = 0;
    }
    listener->CaptureOpened();
    return CaptureOk;
}

int TThreadedCapture::PrepareBuffer(uint8_t* buffer, int32_t bytes) {
    std::lock_guard guard(Lock);
    if (!IsOpen) return CaptureBadState;
    if (!buffer || bytes <= 0 || bytes % (Format.BitsPerSample / 8) != 0) return CaptureInvalid;
    Prepared = buffer;
    PreparedBytes = bytes;
    Wake.notify_all();
    return CaptureOk;
}

int TThreadedCapture::AddBuffer(uint8_t* buffer) {
    std::lock_guard guard(Lock);
    if (!IsOpen) return CaptureBadState;
    if (!buffer || buffer != Prepared || Queued) return CaptureInvalid;
    Queued = buffer;
    Wake.notify_all();
    return CaptureOk;
}

int TThreadedCapture::UnprepareBuffer(uint8_t* buffer) {
    std::lock_guard guard(Lock);
    if (buffer && buffer == Queued) return CaptureBadState;  // still with the device
    if (buffer == Prepared) {
        Prepared = nullptr;
        PreparedBytes = 0;
    }
    return CaptureOk;
}

int TThreadedCapture::Start() {
    std::lock_guard guard(Lock);
    if (!IsOpen) return CaptureBadState;
    if (Worker.joinable()) return CaptureOk;
    Stopping = false;
    Worker = std::thread([this] { Run(); });
    return CaptureOk;
}

void TThreadedCapture::JoinThread() {
    {
        std::lock_guard guard(Lock);
        Stopping = true;
    }
    Wake.notify_all();
    if (Worker.joinable()) Worker.join();
}

int TThreadedCapture::Reset() {
    if (!IsOpen) return CaptureBadState;
    JoinThread();
    uint8_t* returned = nullptr;
    {
        std::lock_guard guard(Lock);
        std::swap(returned, Queued);
    }
    if (returned) Listener->BufferDone(returned, 0);
    return CaptureOk;
}

int TThreadedCapture::Stop() {
    if (!IsOpen) return CaptureBadState;
    JoinThread();
    return CaptureOk;
}

int TThreadedCapture::Close() {
    if (!IsOpen) return CaptureBadState;
    JoinThread();
    CloseSource();
    ICaptureListener* listener = nullptr;
    {
        std::lock_guard guard(Lock);
        IsOpen = false;
        Queued = nullptr;
        std::swap(listener, Listener);
    }
    listener->CaptureClosed();
    return CaptureOk;
}

bool TThreadedCapture::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(Lock);
    return !Wake.wait_until(guard, deadline, [this] { return Stopping; });
}

void TThreadedCapture::Run() {
    std::vector<uint8_t> block;
    for (;;) {
        int32_t bytes = 0;
        {
            std::unique_lock guard(Lock);
            Wake.wait(guard,
                      [this] { return Stopping || (PreparedBytes > 0 && (Queued || Live())); });
            if (Stopping) return;
            bytes = PreparedBytes;
        }
        block.resize(static_cast<size_t>(bytes));
        if (ReadBlock(block.data(), bytes) != TReadResult::Block) {
            // The source has nothing more (or failed): stay quiet until told to stop.
            std::unique_lock guard(Lock);
            Wake.wait(guard, [this] { return Stopping; });
            return;
        }
        uint8_t* done = nullptr;
        ICaptureListener* listener = nullptr;
        {
            std::lock_guard guard(Lock);
            if (Stopping) return;
            // Without a queued buffer the block is lost, as with a sound card.
            if (Queued && bytes <= PreparedBytes) {
                std::memcpy(Queued, block.data(), static_cast<size_t>(bytes));
                std::swap(done, Queued);
                listener = Listener;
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
    : AppName(std::move(appName)), Stream(std::make_unique<TStream>()) {}

TPulseCapture::~TPulseCapture() {
    Shutdown();
}

int TPulseCapture::Probe() {
    TPulseConnection connection;
    return connection.Connect(AppName);
}

int TPulseCapture::OpenSource(const TCaptureFormat& format) {
    const pa_sample_spec sampleFormat{format.BitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE,
                                      static_cast<uint32_t>(format.SampleRate), 1};
    // Small fragments, so that blocks arrive when they are full rather than in bursts.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(pa_bytes_per_second(&sampleFormat) / 16);
    int error = 0;
    Stream->Simple = pa_simple_new(nullptr, AppName.c_str(), PA_STREAM_RECORD, nullptr, "Microfone",
                                   &sampleFormat, nullptr, &attributes, &error);
    if (!Stream->Simple) return error ? error : PA_ERR_UNKNOWN;
    return CaptureOk;
}

TThreadedCapture::TReadResult TPulseCapture::ReadBlock(uint8_t* data, int32_t bytes) {
    int error = 0;
    if (pa_simple_read(Stream->Simple, data, static_cast<size_t>(bytes), &error) < 0)
        return TReadResult::Failed;
    return TReadResult::Block;
}

void TPulseCapture::CloseSource() {
    if (Stream->Simple) pa_simple_free(Stream->Simple);
    Stream->Simple = nullptr;
}

// ---- WAV files ----

TWavFileCapture::TWavFileCapture(std::string path, double speed)
    : Path(std::move(path)), Speed(speed > 0 ? speed : 1.0) {}

TWavFileCapture::~TWavFileCapture() {
    Shutdown();
}

int TWavFileCapture::Probe() {
    TWavSamples data;
    return LoadWavFile(Path, data);
}

int TWavFileCapture::OpenSource(const TCaptureFormat& format) {
    TWavSamples data;
    if (const int result = LoadWavFile(Path, data)) return result;
    Format = format;
    // Linear interpolation to the capture rate is plenty for a voice at 8 kHz.
    const double step = static_cast<double>(data.SampleRate) / format.SampleRate;
    const auto count = static_cast<size_t>(data.Samples.size() / step);
    Samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const double position = i * step;
        const auto index = static_cast<size_t>(position);
        const double fraction = position - index;
        const double next = index + 1 < data.Samples.size() ? data.Samples[index + 1] : 0.0;
        Samples[i] = static_cast<int16_t>(
            std::lround(data.Samples[index] * (1 - fraction) + next * fraction));
    }
    Next = 0;
    BlocksRead = 0;
    return CaptureOk;
}

TThreadedCapture::TReadResult TWavFileCapture::ReadBlock(uint8_t* data, int32_t bytes) {
    const int32_t bytesPerSample = Format.BitsPerSample / 8;
    const int32_t samples = bytes / bytesPerSample;
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::duration<double> blockDuration(samples / (Format.SampleRate * Speed));
    const auto blockTime =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockDuration);
    // After a pause (or at the first block) the file goes on from where it was, in step with now.
    if (BlocksRead == 0 || now > Started + (BlocksRead + 2) * blockTime)
        Started = now - BlocksRead * blockTime;
    if (!WaitUntil(Started + (BlocksRead + 1) * blockTime)) return TReadResult::End;
    ++BlocksRead;
    for (int32_t i = 0; i < samples; ++i) {
        const int16_t sample = Next < Samples.size() ? Samples[Next++] : 0;
        if (bytesPerSample == 1) {
            data[i] = static_cast<uint8_t>((sample >> 8) + 128);
        } else {
            const auto word = static_cast<uint16_t>(sample);
            data[2 * i] = static_cast<uint8_t>(word & 0xFF);
            data[2 * i + 1] = static_cast<uint8_t>(word >> 8);
        }
    }
    return TReadResult::Block;
}

void TWavFileCapture::CloseSource() {
    Samples.clear();
}

std::unique_ptr<IAudioCapture> CreateDefaultCapture() {
    const char* file = std::getenv("VOCALIO_MIC_FILE");
    if (file && *file) return std::make_unique<TWavFileCapture>(file);
    return std::make_unique<TPulseCapture>();
}

// ---- test double ----

int TFakeCapture::Call(const std::string& name) {
    Calls.push_back(name);
    const auto found = Results.find(name);
    return found == Results.end() ? CaptureOk : found->second;
}

int TFakeCapture::Open(const TCaptureFormat& format, ICaptureListener* listener) {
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
    if (Listener) Listener->CaptureClosed();
    return CaptureOk;
}

bool TFakeCapture::Deliver(const std::vector<uint8_t>& data) {
    if (!Queued) return false;
    const size_t bytes = std::min(data.size(), static_cast<size_t>(PreparedBytes));
    std::memcpy(Queued, data.data(), bytes);
    uint8_t* done = nullptr;
    std::swap(done, Queued);
    Listener->BufferDone(done, static_cast<int32_t>(bytes));
    return true;
}
