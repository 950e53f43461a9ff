/*
 * Connects to a PulseAudio server on a loop thread of its own and keeps three of its objects bound
 * to the panel's mixer lines: the default sink, the default source and the synthesizer's playback
 * stream. TImpl subscribes to server events and follows default changes, so each TBinding holds
 * the object it stands for plus its last volume, map and mute. Changes are posted to the GUI
 * thread through RaiseMixerChange. TAudio's public methods lock the loop, find the binding and
 * then either read its cached name or send a request and wait for the answer through Await and
 * WaitFor. The lines are unbound on every path that disconnects the context, either when the
 * server fails or when a request times out.
 */
#include "panel/Audio.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/MidiDeviceFluidSynth.h"
#include "platform/PulseLoopLock.h"

namespace {

// Bounds each single wait in WaitFor, both the wait for the connection in Open and the wait for
// each request's answer.
constexpr pa_usec_t RequestTimeout = 2 * PA_USEC_PER_SEC;
constexpr const char* ClientName = "Vocalio";

// Chooses which family of server getters and setters a binding uses: sink, sink input (playback
// stream) or source.
enum class TLineKind { Sink, SinkInput, Source };

struct TLineSpec {
    int Destination;
    int Source;
    uint16_t ComponentType;
};

// The fixed table that ComponentType reads. It does not depend on the bindings, so a line answers
// its type even while it has no server object behind it.
constexpr TLineSpec LineLayout[] = {
    {SpeakersDestination, DestinationLine, ComponentSpeakers},
    {SpeakersDestination, SynthesizerSource, ComponentSynthesizer},
    {RecordingDestination, DestinationLine, ComponentWaveIn},
    {RecordingDestination, MicrophoneSource, ComponentMicrophone},
};

// The server object a line stands for, as it last reported itself.
struct TBinding {
    // Kind, Destination and Source never change after construction; Update and Unbind replace the
    // rest, and PA_INVALID_INDEX in Index is what marks the line unbound.
    TBinding(TLineKind kind, int destination, int source)
        : Kind(kind), Destination(destination), Source(source) {}

    const TLineKind Kind;
    const int Destination;
    const int Source;
    uint32_t Index = PA_INVALID_INDEX;
    std::string Description;
    // The cached channel volumes and map let SetVolume build a write with the object's own channel
    // count and positions without first asking the server.
    pa_cvolume Volume{};
    pa_channel_map Map{};
    bool Muted = false;

    bool Bound() const { return Index != PA_INVALID_INDEX; }
};

// What sinks, sources and streams report alike.
struct TLineState {
    uint32_t Index = PA_INVALID_INDEX;
    std::string Description;
    pa_cvolume Volume{};
    pa_channel_map Map{};
    bool Muted = false;
};

// Works for sink, source and sink input infos alike because they share these field names. The
// caller picks the text: the description for sinks and sources, the stream's name for a sink
// input. A null text becomes empty.
template <typename Info>
TLineState StateOf(const Info& info, const char* description) {
    return {info.index, description ? description : "", info.volume, info.channel_map,
            info.mute != 0};
}

// Rounds to the nearest step. 65535 maps to PA_VOLUME_NORM, and 0 maps to 0; the multiplication is
// widened to 64 bits because 65535 × PA_VOLUME_NORM does not fit in 32.
pa_volume_t ToPulseVolume(uint16_t volume) {
    return static_cast<pa_volume_t>((uint64_t{volume} * PA_VOLUME_NORM + MaxLineVolume / 2) /
                                    MaxLineVolume);
}

// Volumes above 100 % (the server allows them) read as the slider's top.
uint16_t FromPulseVolume(pa_volume_t volume) {
    // Example: PA_VOLUME_NORM gives (65536 × 65535 + 32768) / 65536, which rounds down to 65535. A
    // volume of 1.5 × PA_VOLUME_NORM is clamped first and so gives 65535 too.
    const uint64_t clamped = std::min<pa_volume_t>(volume, PA_VOLUME_NORM);
    return static_cast<uint16_t>((clamped * MaxLineVolume + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM);
}

// Rear, side, top and of-centre left positions all count as the left side; IsRightSide mirrors
// this, and every other position (centre, LFE, mono, aux) is on neither.
bool IsLeftSide(pa_channel_position_t position) {
    switch (position) {
        case PA_CHANNEL_POSITION_FRONT_LEFT:
        case PA_CHANNEL_POSITION_REAR_LEFT:
        case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
        case PA_CHANNEL_POSITION_SIDE_LEFT:
        case PA_CHANNEL_POSITION_TOP_FRONT_LEFT:
        case PA_CHANNEL_POSITION_TOP_REAR_LEFT:
            return true;
        default:
            return false;
    }
}

bool IsRightSide(pa_channel_position_t position) {
    switch (position) {
        case PA_CHANNEL_POSITION_FRONT_RIGHT:
        case PA_CHANNEL_POSITION_REAR_RIGHT:
        case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
        case PA_CHANNEL_POSITION_SIDE_RIGHT:
        case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT:
        case PA_CHANNEL_POSITION_TOP_REAR_RIGHT:
            return true;
        default:
            return false;
    }
}

// A line with a left and a right has two sides; anything else is treated as mono.
bool HasTwoSides(const pa_cvolume& volume, const pa_channel_map& map) {
    // Both front positions must be present and the map must describe exactly the volume's
    // channels; a stream with only rear-left and rear-right, for instance, counts as mono.
    return volume.channels >= 2 && map.channels == volume.channels &&
           pa_channel_map_has_position(&map, PA_CHANNEL_POSITION_FRONT_LEFT) &&
           pa_channel_map_has_position(&map, PA_CHANNEL_POSITION_FRONT_RIGHT);
}

// A mono (or one-sided) line reports its loudest channel for both sides, so a slider never shows
// lower than what is heard.
TLineVolume ReadSides(const pa_cvolume& volume, const pa_channel_map& map, bool muted) {
    TLineVolume sides;
    sides.Muted = muted;
    if (HasTwoSides(volume, map)) {
        sides.Left =
            FromPulseVolume(pa_cvolume_get_position(&volume, &map, PA_CHANNEL_POSITION_FRONT_LEFT));
        sides.Right = FromPulseVolume(
            pa_cvolume_get_position(&volume, &map, PA_CHANNEL_POSITION_FRONT_RIGHT));
    } else {
        sides.Left = sides.Right = FromPulseVolume(pa_cvolume_max(&volume));
    }
    return sides;
}

// Keeps the current channel count and layout. On a 5.1 sink with left 30000 and right 60000, all
// left-side channels get ToPulseVolume(30000), all right-side ones ToPulseVolume(60000), and the
// centre and LFE channels take the louder value. On a mono line only `left` is used.
pa_cvolume WriteSides(const pa_cvolume& current, const pa_channel_map& map, uint16_t left,
                      uint16_t right) {
    pa_cvolume volume = current;
    if (!HasTwoSides(current, map)) {
        pa_cvolume_set(&volume, current.channels, ToPulseVolume(left));
        return volume;
    }
    const pa_volume_t louder = ToPulseVolume(std::max(left, right));
    for (uint8_t channel = 0; channel < volume.channels; ++channel) {
        const pa_channel_position_t position = map.map[channel];
        volume.values[channel] = IsLeftSide(position)    ? ToPulseVolume(left)
                                 : IsRightSide(position) ? ToPulseVolume(right)
                                                         : louder;
    }
    return volume;
}

struct TServerDefaults {
    std::string Sink;
    std::string Source;
};

// Filled by ReadCallback. Found stays false when the server answers with no item, for example when
// the index vanished between the event and the read.
struct TRead {
    bool Found = false;
    pa_cvolume Volume{};
    pa_channel_map Map{};
    bool Muted = false;
};

// The server calls this once per item and then once more with eol set; only the item call carries
// data.
template <typename Info>
void ReadCallback(pa_context*, const Info* info, int eol, void* target) {
    if (eol || !info) return;
    auto& read = *static_cast<TRead*>(target);
    read.Found = true;
    read.Volume = info->volume;
    read.Map = info->channel_map;
    read.Muted = info->mute != 0;
}

// Writes the server's verdict into the caller's bool; the caller keeps it false until this runs.
void SuccessCallback(pa_context*, int success, void* target) {
    *static_cast<bool*>(target) = success != 0;
}

using TVolumeWriter = pa_operation* (*)(pa_context*, uint32_t, const pa_cvolume*,
                                        pa_context_success_cb_t, void*);
using TMuteWriter = pa_operation* (*)(pa_context*, uint32_t, int, pa_context_success_cb_t, void*);

// TLineKind::Source, and any value outside the enum, falls through to the source setter after the
// switch; MuteWriter below does the same.
TVolumeWriter VolumeWriter(TLineKind kind) {
    switch (kind) {
        case TLineKind::Sink:
            return pa_context_set_sink_volume_by_index;
        case TLineKind::SinkInput:
            return pa_context_set_sink_input_volume;
        case TLineKind::Source:
            break;
    }
    return pa_context_set_source_volume_by_index;
}

TMuteWriter MuteWriter(TLineKind kind) {
    switch (kind) {
        case TLineKind::Sink:
            return pa_context_set_sink_mute_by_index;
        case TLineKind::SinkInput:
            return pa_context_set_sink_input_mute;
        case TLineKind::Source:
            break;
    }
    return pa_context_set_source_mute_by_index;
}

}  // namespace

// Owner is the TAudio that queued notifications are posted to. Loop and Context live from Open
// until Close.
struct TAudio::TImpl {
    TAudio* Owner;
    pa_threaded_mainloop* Loop = nullptr;
    pa_context* Context = nullptr;
    // Atomic because Opened() reads it on the GUI thread without locking the loop, while
    // OnContextState clears it on the loop thread.
    std::atomic<bool> Opened{false};
    // The lines and defaults below belong to the connection thread; others read them with the
    // loop locked.
    bool Ready = false;  // changes are reported once the lines were first read
    TServerDefaults Defaults;
    TBinding Speakers{TLineKind::Sink, SpeakersDestination, DestinationLine};
    TBinding Synthesizer{TLineKind::SinkInput, SpeakersDestination, SynthesizerSource};
    TBinding Microphone{TLineKind::Source, RecordingDestination, MicrophoneSource};
    // Created last in Open and reset first in Close. While it exists it calls FollowSynthesizer
    // whenever the synthesizer's stream changes.
    std::unique_ptr<SynthStreamObserver> SynthesizerObserver;

    explicit TImpl(TAudio* owner) : Owner(owner) {}

    bool Open();
    void Close();
    // Our synthesizer's stream came or went: the line follows it.
    void FollowSynthesizer();

    TBinding* Binding(int destination, int source);
    bool WaitFor(const std::function<bool()>& done);
    bool Await(pa_operation* operation);
    std::vector<pa_operation*> ApplyDefaults(const TServerDefaults& defaults);
    void Update(TBinding& binding, const TLineState& state);
    void Unbind(TBinding& binding);
    void Notify(const TBinding& binding);
    void OnEvent(pa_subscription_event_type_t event, uint32_t index);
    void OnContextState();

    // Requests whose answers arrive on the connection thread.
    pa_operation* RequestSink(const char* name, uint32_t index);
    pa_operation* RequestSource(const char* name, uint32_t index);
    pa_operation* RequestSinkInput(uint32_t index);
};

// Maps panel numbers to a binding. The recording destination line (destination 1, source 0) has no
// binding, so it gets null here and reads as unavailable.
TBinding* TAudio::TImpl::Binding(int destination, int source) {
    for (TBinding* binding : {&Speakers, &Synthesizer, &Microphone})
        if (binding->Destination == destination && binding->Source == source) return binding;
    return nullptr;
}

// Waits on the calling thread (loop locked) until `done`, the connection fails or the server
// has taken too long.
bool TAudio::TImpl::WaitFor(const std::function<bool()>& done) {
    // Lives on this stack frame; the timer event that points to it is freed before returning, so
    // the loop thread never touches it afterwards.
    struct TTimer {
        pa_threaded_mainloop* Loop;
        bool Fired = false;
    } timer{Loop};
    // Runs on the loop thread when the deadline passes. It wakes the waiting thread, which then
    // sees Fired and stops waiting.
    auto fire = [](pa_mainloop_api*, pa_time_event*, const timeval*, void* target) {
        auto& expired = *static_cast<TTimer*>(target);
        expired.Fired = true;
        pa_threaded_mainloop_signal(expired.Loop, 0);
    };
    pa_time_event* event =
        pa_context_rttime_new(Context, pa_rtclock_now() + RequestTimeout, fire, &timer);
    // pa_threaded_mainloop_wait releases the loop lock while it sleeps, so the loop thread can run
    // callbacks that change what `done` checks. A context that failed also ends the wait, because
    // OnContextState signals.
    while (!done() && !timer.Fired && PA_CONTEXT_IS_GOOD(pa_context_get_state(Context)))
        pa_threaded_mainloop_wait(Loop);
    if (event) pa_threaded_mainloop_get_api(Loop)->time_free(event);
    // `done` is asked again rather than trusting why the loop ended, so an answer that arrives
    // just as the timer fires still counts as success.
    return done();
}

// Takes ownership of the operation: it waits, cancels it if it is still running, and unrefs it. A
// null operation (the request could not be sent) is a failure. Success means the server finished
// it, not that the request's own callback found anything.
bool TAudio::TImpl::Await(pa_operation* operation) {
    if (!operation) return false;
    pa_operation_set_state_callback(
        operation,
        [](pa_operation*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        Loop);
    const bool done = WaitFor([operation] {
                          return pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
                      }) &&
                      pa_operation_get_state(operation) == PA_OPERATION_DONE;
    // Only a timeout or a wait that ended on a failed context leaves the operation running. A
    // cancelled operation never calls the caller's callback afterwards, so the caller's stack data
    // is no longer referenced.
    const bool timedOut = pa_operation_get_state(operation) == PA_OPERATION_RUNNING;
    if (timedOut) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    // A server that stopped answering is let go, as if it had gone away: otherwise every slider
    // move would wait for it again.
    if (timedOut && PA_CONTEXT_IS_GOOD(pa_context_get_state(Context)))
        pa_context_disconnect(Context);
    return done;
}

// Looks a sink up by name when one is given, else by index; both paths share the same answer
// handler.
pa_operation* TAudio::TImpl::RequestSink(const char* name, uint32_t index) {
    auto take = [](pa_context*, const pa_sink_info* info, int eol, void* target) {
        auto& impl = *static_cast<TImpl*>(target);
        // An answer for any sink other than the current default is dropped. This covers an answer
        // that arrives after the default moved on, and a new sink announced while the speakers
        // were unbound.
        if (eol || !info || !info->name || impl.Defaults.Sink != info->name) return;
        impl.Update(impl.Speakers, StateOf(*info, info->description));
    };
    return name ? pa_context_get_sink_info_by_name(Context, name, take, this)
                : pa_context_get_sink_info_by_index(Context, index, take, this);
}

pa_operation* TAudio::TImpl::RequestSource(const char* name, uint32_t index) {
    auto take = [](pa_context*, const pa_source_info* info, int eol, void* target) {
        auto& impl = *static_cast<TImpl*>(target);
        if (eol || !info || !info->name || impl.Defaults.Source != info->name) return;
        impl.Update(impl.Microphone, StateOf(*info, info->description));
    };
    return name ? pa_context_get_source_info_by_name(Context, name, take, this)
                : pa_context_get_source_info_by_index(Context, index, take, this);
}

// Index PA_INVALID_INDEX lists every stream.
pa_operation* TAudio::TImpl::RequestSinkInput(uint32_t index) {
    // Runs on the loop thread for each stream listed. Only the stream whose index SynthStreamIndex
    // reports now is bound, and its name serves as the description.
    auto take = [](pa_context*, const pa_sink_input_info* info, int eol, void* target) {
        auto& impl = *static_cast<TImpl*>(target);
        if (eol || !info) return;
        if (info->index == SynthStreamIndex())
            impl.Update(impl.Synthesizer, StateOf(*info, info->name));
    };
    return index == PA_INVALID_INDEX ? pa_context_get_sink_input_info_list(Context, take, this)
                                     : pa_context_get_sink_input_info(Context, index, take, this);
}

// A new default sink or source: the line follows it.
std::vector<pa_operation*> TAudio::TImpl::ApplyDefaults(const TServerDefaults& defaults) {
    // Returns the requests it sent, unowned by anyone else: the caller must await or unref each of
    // them. A sink or source name that is unchanged is asked again when its line is unbound, so a
    // default whose first answer never bound it gets another try on the next server event.
    std::vector<pa_operation*> requests;
    if (defaults.Sink != Defaults.Sink || !Speakers.Bound()) {
        Defaults.Sink = defaults.Sink;
        // An empty default name means the server has no default of that kind, so the line loses
        // its object.
        if (Defaults.Sink.empty())
            Unbind(Speakers);
        else
            requests.push_back(RequestSink(Defaults.Sink.c_str(), PA_INVALID_INDEX));
    }
    if (defaults.Source != Defaults.Source || !Microphone.Bound()) {
        Defaults.Source = defaults.Source;
        if (Defaults.Source.empty())
            Unbind(Microphone);
        else
            requests.push_back(RequestSource(Defaults.Source.c_str(), PA_INVALID_INDEX));
    }
    return requests;
}

// Reports the line when it was bound anew or its volume or mute changed.
void TAudio::TImpl::Update(TBinding& binding, const TLineState& state) {
    // Description and map changes alone do not notify; a new index does, even when the volume is
    // equal. Every field is stored in either case, so the cache always holds the latest answer.
    const bool changed = binding.Index != state.Index ||
                         !pa_cvolume_equal(&binding.Volume, &state.Volume) ||
                         binding.Muted != state.Muted;
    binding.Index = state.Index;
    binding.Description = state.Description;
    binding.Volume = state.Volume;
    binding.Map = state.Map;
    binding.Muted = state.Muted;
    if (changed) Notify(binding);
}

// Unbinding a line that is already unbound does nothing and sends no notification, so repeated
// removals or disconnects report once.
void TAudio::TImpl::Unbind(TBinding& binding) {
    if (!binding.Bound()) return;
    binding.Index = PA_INVALID_INDEX;
    binding.Description.clear();
    Notify(binding);
}

// Silent until Open has read every line, and again after Close clears Ready. Only the line's
// numbers are captured, not the binding, so the GUI thread later asks TAudio for fresh state.
void TAudio::TImpl::Notify(const TBinding& binding) {
    if (!Ready) return;
    QMetaObject::invokeMethod(
        Owner,
        [owner = Owner, destination = binding.Destination, source = binding.Source] {
            owner->RaiseMixerChange(destination, source);
        },
        Qt::QueuedConnection);
}

void TAudio::TImpl::OnEvent(pa_subscription_event_type_t event, uint32_t index) {
    // Splits the event into its kind (new, change, remove) and, below, the facility it concerns.
    const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const bool removed = type == PA_SUBSCRIPTION_EVENT_REMOVE;
    const bool added = type == PA_SUBSCRIPTION_EVENT_NEW;
    pa_operation* request = nullptr;
    switch (event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
        // A server change may mean a new default sink or source. The answer is taken on the loop
        // thread and passed to ApplyDefaults; its requests are unreffed at once, so their own
        // handlers bind the lines later.
        case PA_SUBSCRIPTION_EVENT_SERVER:
            request = pa_context_get_server_info(
                Context,
                [](pa_context*, const pa_server_info* info, void* target) {
                    if (!info) return;
                    auto& impl = *static_cast<TImpl*>(target);
                    const TServerDefaults defaults{
                        info->default_sink_name ? info->default_sink_name : "",
                        info->default_source_name ? info->default_source_name : ""};
                    for (pa_operation* operation : impl.ApplyDefaults(defaults))
                        if (operation) pa_operation_unref(operation);
                },
                this);
            break;
        case PA_SUBSCRIPTION_EVENT_SINK:
            // Removal of the bound sink unbinds it. A change to it re-reads it, and a new sink
            // while unbound is read in case it is the default (RequestSink's handler decides).
            // Events for other sinks are ignored. The source and sink input cases below follow the
            // same rule.
            if (index == Speakers.Index && removed)
                Unbind(Speakers);
            else if (index == Speakers.Index || (added && !Speakers.Bound()))
                request = RequestSink(nullptr, index);
            break;
        case PA_SUBSCRIPTION_EVENT_SOURCE:
            if (index == Microphone.Index && removed)
                Unbind(Microphone);
            else if (index == Microphone.Index || (added && !Microphone.Bound()))
                request = RequestSource(nullptr, index);
            break;
        case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
            if (index == Synthesizer.Index && removed)
                Unbind(Synthesizer);
            else if (index == Synthesizer.Index || (added && !Synthesizer.Bound()))
                request = RequestSinkInput(index);
            break;
        default:
            break;
    }
    // The request's answer arrives later through its handler, so only the reference is dropped
    // here.
    if (request) pa_operation_unref(request);
}

// Always signals first, because WaitFor, including Open's wait for READY, sleeps on this. Before
// Ready a failure is left to Open's waits to notice; after it, every line is unbound and notified.
void TAudio::TImpl::OnContextState() {
    pa_threaded_mainloop_signal(Loop, 0);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(Context)) || !Ready) return;
    // The server went away: every line is gone with it.
    Opened = false;
    for (TBinding* binding : {&Speakers, &Synthesizer, &Microphone}) Unbind(*binding);
}

// Every failure returns false with the loop and context left for Close to free, which the
// constructor does. The order matters: the state callback is set before connecting, and the loop
// thread starts before the wait for READY.
bool TAudio::TImpl::Open() {
    Loop = pa_threaded_mainloop_new();
    if (!Loop) return false;
    Context = pa_context_new(pa_threaded_mainloop_get_api(Loop), ClientName);
    if (!Context) return false;
    pa_context_set_state_callback(
        Context, [](pa_context*, void* target) { static_cast<TImpl*>(target)->OnContextState(); },
        this);
    // PA_CONTEXT_NOAUTOSPAWN: an absent server is not started on demand, so Open fails instead.
    if (pa_context_connect(Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(Loop) < 0) return false;

    // Held for the rest of Open, so no server callback runs except while WaitFor sleeps.
    TPulseLoopLock lock(Loop);
    if (!WaitFor([this] { return pa_context_get_state(Context) == PA_CONTEXT_READY; }))
        return false;
    // Installed before subscribing, so no event that arrives right after the subscription is lost.
    pa_context_set_subscribe_callback(
        Context,
        [](pa_context*, pa_subscription_event_type_t event, uint32_t index, void* target) {
            static_cast<TImpl*>(target)->OnEvent(event, index);
        },
        this);
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT |
        PA_SUBSCRIPTION_MASK_SERVER);
    if (!Await(pa_context_subscribe(Context, mask, nullptr, nullptr))) return false;

    TServerDefaults defaults;
    auto takeDefaults = [](pa_context*, const pa_server_info* info, void* target) {
        if (!info) return;
        auto& found = *static_cast<TServerDefaults*>(target);
        found.Sink = info->default_sink_name ? info->default_sink_name : "";
        found.Source = info->default_source_name ? info->default_source_name : "";
    };
    // The current defaults are read into a local first, then ApplyDefaults binds them. While Ready
    // is false, the bindings made here do not notify.
    if (!Await(pa_context_get_server_info(Context, takeDefaults, &defaults))) return false;
    bool answered = true;
    // Await comes before the && so that every request is awaited and unreffed even after an
    // earlier one failed.
    for (pa_operation* request : ApplyDefaults(defaults)) answered = Await(request) && answered;
    answered = Await(RequestSinkInput(PA_INVALID_INDEX)) && answered;
    if (!answered) return false;
    // Ready is set only after all initial answers arrived, so the panel's first refresh sees
    // complete lines. The observer is created after that, so its calls find a finished object.
    Ready = true;
    Opened = true;
    SynthesizerObserver = std::make_unique<SynthStreamObserver>([this] { FollowSynthesizer(); });
    return true;
}

// May be called from the observer's thread, so it locks the loop itself. A stream that is gone
// unbinds the line; a different stream is requested, and RequestSinkInput's handler binds it once
// the answer arrives.
void TAudio::TImpl::FollowSynthesizer() {
    TPulseLoopLock lock(Loop);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(Context))) return;
    const uint32_t index = SynthStreamIndex();
    if (index == NoSynthStream) {
        Unbind(Synthesizer);
    } else if (index != Synthesizer.Index) {
        if (pa_operation* request = RequestSinkInput(index)) pa_operation_unref(request);
    }
}

// Safe after a failed Open and safe to call twice, since Loop is nulled at the end.
void TAudio::TImpl::Close() {
    if (!Loop) return;
    SynthesizerObserver.reset();  // before the loop goes: it may be called until then
    {
        TPulseLoopLock lock(Loop);
        // Cleared before disconnecting so that the unbinds and state changes caused by the
        // disconnect post nothing to an owner that may be in destruction.
        Ready = false;
        Opened = false;
        if (Context) {
            // Callbacks are removed first so that the disconnect does not run OnContextState or
            // OnEvent on a TImpl that is going away.
            pa_context_set_state_callback(Context, nullptr, nullptr);
            pa_context_set_subscribe_callback(Context, nullptr, nullptr);
            pa_context_disconnect(Context);
        }
    }
    // Called after the lock is released: stopping joins the loop thread, which may be waiting for
    // that lock.
    pa_threaded_mainloop_stop(Loop);
    if (Context) pa_context_unref(Context);
    pa_threaded_mainloop_free(Loop);
    Context = nullptr;
    Loop = nullptr;
}

// Example: value 127 on a line reading left 30000 and right 60000 gives balance (60000 − 30000) ×
// 50 / 60000 = 25. The level is 65535, so Right = 65535 and Left = 65535 × 25 / 50 = 32767. Value
// 0 gives level 0 on both sides and Muted true.
TLineVolume SliderVolume(int value, uint16_t left, uint16_t right) {
    const int32_t clamped = std::clamp(value, 0, MaxSliderValue);
    const int32_t louder = std::max(left, right);
    // Balance ranges −50..50, with the sign telling which side is louder; a silent line (both 0)
    // counts as centred, which also avoids dividing by zero.
    const int32_t balance = louder == 0 ? 0 : (int32_t{right} - int32_t{left}) * 50 / louder;
    // value × 65535 / 127 to the nearest: 127 is odd, so there is never a tie.
    const int32_t level = (clamped * MaxLineVolume + MaxSliderValue / 2) / MaxSliderValue;
    TLineVolume volume;
    if (balance >= 0) {
        volume.Right = static_cast<uint16_t>(level);
        volume.Left = static_cast<uint16_t>(level * (50 - balance) / 50);
    } else {
        volume.Left = static_cast<uint16_t>(level);
        volume.Right = static_cast<uint16_t>(level * (50 + balance) / 50);
    }
    volume.Muted = clamped == 0;
    return volume;
}

// A failed Open is cleaned up at once, so a TAudio without a server holds no loop thread and
// answers every query with its empty result.
TAudio::TAudio(QObject* owner, TMixerChangeEvent onMixerChange)
    : QObject(owner),
      FOnMixerChange(std::move(onMixerChange)),
      FImpl(std::make_unique<TImpl>(this)) {
    if (!FImpl->Open()) FImpl->Close();
}

TAudio::~TAudio() {
    FImpl->Close();
}

// Read without locking the loop; it turns false on the loop thread as soon as the server goes
// away.
bool TAudio::Opened() const {
    return FImpl->Opened;
}

// Always two entries when open, speakers then microphone, taken from cached descriptions; an
// unbound line gives an empty name.
QStringList TAudio::DestinationNames() const {
    if (!Opened()) return {};
    TPulseLoopLock lock(FImpl->Loop);
    return {QString::fromStdString(FImpl->Speakers.Description),
            QString::fromStdString(FImpl->Microphone.Description)};
}

// The recording destination's first entry is always empty because that line has no binding behind
// it.
QStringList TAudio::LineNames(int destination) const {
    if (!Opened()) return {};
    TPulseLoopLock lock(FImpl->Loop);
    if (destination == SpeakersDestination)
        return {QString::fromStdString(FImpl->Speakers.Description),
                QString::fromStdString(FImpl->Synthesizer.Description)};
    if (destination == RecordingDestination)
        return {QString(), QString::fromStdString(FImpl->Microphone.Description)};
    return {};
}

// Reads only the fixed LineLayout table; the loop is not locked because no binding is involved.
uint16_t TAudio::ComponentType(int destination, int source) const {
    if (!Opened()) return 0;
    for (const TLineSpec& line : LineLayout)
        if (line.Destination == destination && line.Source == source) return line.ComponentType;
    return 0;
}

bool TAudio::LineAvailable(int destination, int source) const {
    if (!Opened()) return false;
    TPulseLoopLock lock(FImpl->Loop);
    const TBinding* binding = FImpl->Binding(destination, source);
    return binding && binding->Bound();
}

// Asks the server now, by the bound index, instead of trusting the cache, so the result reflects
// changes whose event has not been handled yet. It blocks the GUI thread for at most
// RequestTimeout.
std::optional<TLineVolume> TAudio::GetVolume(int destination, int source) const {
    if (!Opened()) return std::nullopt;
    TPulseLoopLock lock(FImpl->Loop);
    const TBinding* binding = FImpl->Binding(destination, source);
    if (!binding || !binding->Bound()) return std::nullopt;
    pa_context* context = FImpl->Context;
    TRead read;
    pa_operation* request = nullptr;
    switch (binding->Kind) {
        case TLineKind::Sink:
            request = pa_context_get_sink_info_by_index(context, binding->Index,
                                                        ReadCallback<pa_sink_info>, &read);
            break;
        case TLineKind::SinkInput:
            request = pa_context_get_sink_input_info(context, binding->Index,
                                                     ReadCallback<pa_sink_input_info>, &read);
            break;
        case TLineKind::Source:
            request = pa_context_get_source_info_by_index(context, binding->Index,
                                                          ReadCallback<pa_source_info>, &read);
            break;
    }
    if (!FImpl->Await(request) || !read.Found) return std::nullopt;
    return ReadSides(read.Volume, read.Map, read.Muted);
}

bool TAudio::SetVolume(int destination, int source, bool mute, uint16_t left, uint16_t right) {
    if (!Opened()) return false;
    TPulseLoopLock lock(FImpl->Loop);
    const TBinding* binding = FImpl->Binding(destination, source);
    if (!binding || !binding->Bound()) return false;
    // Built from the cached volume so the write has the object's channel count and positions; a
    // cache that is out of date only affects channels that lie on neither side.
    const pa_cvolume volume = WriteSides(binding->Volume, binding->Map, left, right);
    bool volumeSet = false;
    // The volume goes first and must succeed, so a failure never leaves the mute changed without
    // the level.
    if (!FImpl->Await(VolumeWriter(binding->Kind)(FImpl->Context, binding->Index, &volume,
                                                  SuccessCallback, &volumeSet)) ||
        !volumeSet)
        return false;
    bool muteSet = false;
    return FImpl->Await(MuteWriter(binding->Kind)(FImpl->Context, binding->Index, mute,
                                                  SuccessCallback, &muteSet)) &&
           muteSet;
}

// Two round trips in turn: a fresh read, so the balance kept is the server's, then a write. Each
// step can fail on its own, and a failed read writes nothing.
bool TAudio::SetSliderVolume(int destination, int source, int value) {
    const std::optional<TLineVolume> current = GetVolume(destination, source);
    if (!current) return false;
    const TLineVolume wanted = SliderVolume(value, current->Left, current->Right);
    return SetVolume(destination, source, wanted.Muted, wanted.Left, wanted.Right);
}

void TAudio::SetOnMixerChange(TMixerChangeEvent onMixerChange) {
    FOnMixerChange = std::move(onMixerChange);
}

// Reached only through the queued lambda in Notify, so the handler always runs on this object's
// thread from its event loop.
void TAudio::RaiseMixerChange(int destination, int source) {
    if (FOnMixerChange) FOnMixerChange(this, destination, source);
}
