#include "platform/PulseSynthOutput.h"

#include <pthread.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <cmath>

#include "platform/Clock.h"
#include "platform/PulseLoopLock.h"

namespace {

constexpr const char* ApplicationName = "Vocalio";
constexpr const char* IconName = "vocalio";
constexpr int Channels = 2;
constexpr std::size_t FrameBytes = Channels * sizeof(float);

struct ProplistDeleter {
    void operator()(pa_proplist* list) const { pa_proplist_free(list); }
};
using Proplist = std::unique_ptr<pa_proplist, ProplistDeleter>;

Proplist MediaProperties(const std::string& mediaName) {
    Proplist list(pa_proplist_new());
    pa_proplist_sets(list.get(), PA_PROP_MEDIA_NAME,
                     mediaName.empty() ? ApplicationName : mediaName.c_str());
    pa_proplist_sets(list.get(), PA_PROP_MEDIA_ROLE, "music");
    pa_proplist_sets(list.get(), PA_PROP_MEDIA_ICON_NAME, IconName);
    return list;
}

// The sound is rendered on the stream's thread: named for per-thread views (top -H, perf), and
// given real-time scheduling where the system allows it, so that a busy desktop does not starve
// it. Where it does not, the buffer alone has to carry the sound through.
void PrepareRenderThread() {
    pthread_setname_np(pthread_self(), "vocalio-synth");
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 2;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace

std::unique_ptr<PulseSynthOutput> PulseSynthOutput::Start(RenderFunction render, int sampleRate,
                                                          const std::string& mediaName,
                                                          std::string& why) {
    std::unique_ptr<PulseSynthOutput> output(new PulseSynthOutput(std::move(render), sampleRate));
    if (!output->Connect(mediaName, why)) return nullptr;
    return output;
}

PulseSynthOutput::PulseSynthOutput(RenderFunction render, int sampleRate)
    : FRender(std::move(render)), FSampleRate(sampleRate) {}

PulseSynthOutput::~PulseSynthOutput() {
    if (!FLoop) return;
    {
        TPulseLoopLock lock(FLoop);
        if (FStream) {
            // The server runs dry as the stream goes: that is no underrun of the song.
            pa_stream_set_write_callback(FStream, nullptr, nullptr);
            pa_stream_set_underflow_callback(FStream, nullptr, nullptr);
            pa_stream_set_latency_update_callback(FStream, nullptr, nullptr);
            pa_stream_disconnect(FStream);
            pa_stream_unref(FStream);
        }
        if (FContext) {
            pa_context_set_state_callback(FContext, nullptr, nullptr);
            pa_context_disconnect(FContext);
        }
    }
    pa_threaded_mainloop_stop(FLoop);
    if (FContext) pa_context_unref(FContext);
    pa_threaded_mainloop_free(FLoop);
}

bool PulseSynthOutput::Connect(const std::string& mediaName, std::string& why) {
    FLoop = pa_threaded_mainloop_new();
    if (!FLoop) {
        why = "no memory for the audio server's connection";
        return false;
    }
    Proplist client(pa_proplist_new());
    pa_proplist_sets(client.get(), PA_PROP_APPLICATION_NAME, ApplicationName);
    pa_proplist_sets(client.get(), PA_PROP_APPLICATION_ICON_NAME, IconName);
    FContext = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(FLoop), ApplicationName,
                                            client.get());
    const auto signal = [](pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    };
    pa_context_set_state_callback(FContext, signal, FLoop);
    if (pa_context_connect(FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(FLoop) < 0) {
        why = std::string("no audio server: ") + pa_strerror(pa_context_errno(FContext));
        return false;
    }

    TPulseLoopLock lock(FLoop);
    if (!WaitFor([this] { return pa_context_get_state(FContext) == PA_CONTEXT_READY; })) {
        why = std::string("no audio server: ") + pa_strerror(pa_context_errno(FContext));
        return false;
    }
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(FSampleRate), Channels};
    FStream = pa_stream_new_with_proplist(FContext,
                                          mediaName.empty() ? ApplicationName : mediaName.c_str(),
                                          &format, nullptr, MediaProperties(mediaName).get());
    if (!FStream) {
        why = "the audio server refused the stream";
        return false;
    }
    pa_stream_set_state_callback(
        FStream,
        [](pa_stream*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        FLoop);
    pa_stream_set_write_callback(
        FStream,
        [](pa_stream*, std::size_t bytes, void* self) {
            static_cast<PulseSynthOutput*>(self)->Write(bytes);
        },
        this);
    pa_stream_set_underflow_callback(
        FStream, [](pa_stream*, void* self) { ++static_cast<PulseSynthOutput*>(self)->FUnderruns; },
        this);
    pa_stream_set_latency_update_callback(
        FStream, [](pa_stream*, void* self) { static_cast<PulseSynthOutput*>(self)->TakeTiming(); },
        this);

    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(TargetLatencyUs, &format));
    // Playing never waits for the buffer to fill again: should the sound run dry, the server
    // plays on in silence and what comes late is dropped, so that the music keeps its time.
    // The stream starts corked and plays once its first buffer is full.
    attributes.prebuf = 0;
    attributes.minreq = static_cast<uint32_t>(pa_usec_to_bytes(RequestUs, &format));
    attributes.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_START_CORKED);
    if (pa_stream_connect_playback(FStream, nullptr, &attributes, flags, nullptr, nullptr) < 0 ||
        !WaitFor([this] { return pa_stream_get_state(FStream) == PA_STREAM_READY; })) {
        why = std::string("the audio server refused the stream: ") +
              pa_strerror(pa_context_errno(FContext));
        return false;
    }
    FIndex = pa_stream_get_index(FStream);
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(FStream);
    FRequestFrames = granted ? granted->minreq / FrameBytes : 0;
    FStartFrames = granted ? granted->tlength / FrameBytes : 0;
    WaitUntilHeard();
    return true;
}

void PulseSynthOutput::WaitUntilHeard() {
    // A server whose sink was idle may take a while to start a new stream: the song starts when
    // its first frame can be heard, not before (the sound would start late, and the first notes
    // with it). A server that never says so is let be after a while: the sound then goes on
    // however the server plays it.
    const std::int64_t deadlineUs = MonotonicMicroseconds() + StartTimeoutUs;
    const auto heard = [this] {
        std::lock_guard lock(FTimingMutex);
        return FTiming.Playing && FTiming.HeardFrames >= 0;
    };
    while (!heard() && MonotonicMicroseconds() < deadlineUs &&
           PA_STREAM_IS_GOOD(pa_stream_get_state(FStream))) {
        FTimingAskedUs = 0;
        AskForTiming();
        WaitFor(heard, TimingIntervalUs);
    }
}

bool PulseSynthOutput::WaitFor(const std::function<bool()>& done, std::int64_t timeoutUs) {
    struct Alarm {
        pa_threaded_mainloop* Loop;
        bool Rang = false;
    } alarm{FLoop};
    pa_time_event* event = pa_context_rttime_new(
        FContext, pa_rtclock_now() + static_cast<pa_usec_t>(timeoutUs),
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* target) {
            auto& rung = *static_cast<Alarm*>(target);
            rung.Rang = true;
            pa_threaded_mainloop_signal(rung.Loop, 0);
        },
        &alarm);
    const auto failed = [this] {
        return !PA_CONTEXT_IS_GOOD(pa_context_get_state(FContext)) ||
               (FStream && !PA_STREAM_IS_GOOD(pa_stream_get_state(FStream)));
    };
    while (!done() && !alarm.Rang && !failed()) pa_threaded_mainloop_wait(FLoop);
    if (event) pa_threaded_mainloop_get_api(FLoop)->time_free(event);
    return done();
}

void PulseSynthOutput::Write(std::size_t bytes) {
    if (!FThreadSet) {
        PrepareRenderThread();
        FThreadSet = true;
    }
    // The first buffer is filled whole before the stream plays; then whole blocks, so that the
    // synthesizer's clock counts exactly the frames the stream took.
    std::int64_t frames = std::max<std::int64_t>(static_cast<std::int64_t>(bytes / FrameBytes), 1);
    if (!FPlaying) frames = std::max<std::int64_t>(frames, FStartFrames - FRendered);
    frames = (frames + BlockFrames - 1) / BlockFrames * BlockFrames;
    FBuffer.resize(static_cast<std::size_t>(frames) * Channels);
    FRender(FBuffer.data(), static_cast<int>(frames));
    pa_stream_write(FStream, FBuffer.data(), static_cast<std::size_t>(frames) * FrameBytes, nullptr,
                    0, PA_SEEK_RELATIVE);
    FRendered += frames;
    {
        std::lock_guard lock(FTimingMutex);
        FTiming.RenderedFrames = FRendered;
    }
    if (!FPlaying && FRendered >= FStartFrames) {
        FPlaying = true;
        if (pa_operation* operation = pa_stream_cork(FStream, 0, nullptr, nullptr))
            pa_operation_unref(operation);
    }
    AskForTiming();
}

void PulseSynthOutput::TakeTiming() {
    const pa_timing_info* info = pa_stream_get_timing_info(FStream);
    if (!info) return;
    // The read index is what the server has taken; what is heard is that less the sink's own
    // latency, at the moment the report was true.
    const double readFrames = static_cast<double>(info->read_index) / FrameBytes;
    const double sinkFrames = static_cast<double>(info->sink_usec) * FSampleRate / 1e6;
    const std::int64_t atUs =
        MonotonicMicroseconds() - static_cast<std::int64_t>(pa_timeval_age(&info->timestamp));
    {
        std::lock_guard lock(FTimingMutex);
        FTiming.AtUs = atUs;
        FTiming.HeardFrames = readFrames - sinkFrames;
        FTiming.Playing = info->playing != 0;
    }
    pa_threaded_mainloop_signal(FLoop, 0);
}

void PulseSynthOutput::AskForTiming() {
    const std::int64_t nowUs = MonotonicMicroseconds();
    if (nowUs - FTimingAskedUs < TimingIntervalUs) return;
    FTimingAskedUs = nowUs;
    if (pa_operation* operation = pa_stream_update_timing_info(
            FStream,
            [](pa_stream*, int success, void* self) {
                if (success) static_cast<PulseSynthOutput*>(self)->TakeTiming();
            },
            this))
        pa_operation_unref(operation);
}

std::optional<double> PulseSynthOutput::HeardFrames(std::int64_t nowUs) const {
    std::lock_guard lock(FTimingMutex);
    if (!FTiming.Playing) return FTiming.HeardFrames;
    // The server plays on at its rate since the report: through what it was given, or, run dry,
    // on in silence past it.
    return FTiming.HeardFrames + static_cast<double>(nowUs - FTiming.AtUs) * FSampleRate / 1e6;
}

std::int64_t PulseSynthOutput::RenderStepUs() const {
    const std::int64_t frames =
        (std::max<std::int64_t>(FRequestFrames, 1) + BlockFrames - 1) / BlockFrames * BlockFrames;
    return frames * 1000000 / FSampleRate;
}

std::int64_t PulseSynthOutput::ReportedLatencyUs() const {
    const double heard = HeardFrames(MonotonicMicroseconds()).value_or(0);
    std::lock_guard lock(FTimingMutex);
    return std::llround((static_cast<double>(FTiming.RenderedFrames) - heard) * 1e6 / FSampleRate);
}

void PulseSynthOutput::SetMediaName(const char* name) {
    TPulseLoopLock lock(FLoop);
    const Proplist list = MediaProperties(name ? name : "");
    if (pa_operation* operation =
            pa_stream_proplist_update(FStream, PA_UPDATE_REPLACE, list.get(), nullptr, nullptr))
        pa_operation_unref(operation);
}
