/*
 * Reads, lists and sets the PulseAudio server's default recording source, and decides which source
 * to make the default. TPulseConnection runs its own main loop by hand: Connect and Wait step it
 * until the context is ready or an operation ends, each bounded by a five-second deadline. Each
 * TPulseMixer call opens a fresh connection through WithConnection and fills its output from a C
 * callback given a pointer to the caller's variable. SelectMixerMicrophone alternates: with
 * nothing saved it picks and sets a microphone and records the choice, and with a choice saved it
 * restores and clears it.
 */
#include "platform/PulseMixer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>

struct TPulseConnection::TImpl {
    pa_mainloop* Loop = nullptr;
    pa_context* Context = nullptr;
    // Connect and Wait each reset this before their loops, so the timeout counts from the start of
    // the current wait, not from each Step.
    std::chrono::steady_clock::time_point Deadline;

    // One turn of the main loop, waiting at most 100 ms; false once the server has taken too
    // long (a hung server must not hang the program) or the loop failed.
    bool Step() {
        if (std::chrono::steady_clock::now() > Deadline) return false;
        // Prepare waits at most 100000 µs (100 ms); a negative result from prepare, poll or
        // dispatch ends the wait as a failure.
        return pa_mainloop_prepare(Loop, 100000) >= 0 && pa_mainloop_poll(Loop) >= 0 &&
               pa_mainloop_dispatch(Loop) >= 0;
    }
};

namespace {
constexpr std::chrono::seconds ServerTimeout{5};
}

TPulseConnection::TPulseConnection() : FImpl(std::make_unique<TImpl>()) {}

TPulseConnection::~TPulseConnection() {
    // Connect can fail halfway, so each handle is released only if it was created, and the context
    // before the loop whose API it was built on.
    if (FImpl->Context) {
        pa_context_disconnect(FImpl->Context);
        pa_context_unref(FImpl->Context);
    }
    if (FImpl->Loop) pa_mainloop_free(FImpl->Loop);
}

int TPulseConnection::Connect(const std::string& clientName) {
    FImpl->Loop = pa_mainloop_new();
    if (!FImpl->Loop) return PA_ERR_INTERNAL;
    FImpl->Context = pa_context_new(pa_mainloop_get_api(FImpl->Loop), clientName.c_str());
    if (!FImpl->Context) return PA_ERR_INTERNAL;
    if (pa_context_connect(FImpl->Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return LastError();
    FImpl->Deadline = std::chrono::steady_clock::now() + ServerTimeout;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(FImpl->Context);
        if (state == PA_CONTEXT_READY) return PA_OK;
        // A failed or terminated context will never become ready, so its error is returned rather
        // than waiting out the deadline.
        if (!PA_CONTEXT_IS_GOOD(state)) return LastError();
        // A failing loop is also reported as PA_ERR_TIMEOUT here, not as the context's error.
        if (!FImpl->Step()) return PA_ERR_TIMEOUT;
    }
}

pa_context* TPulseConnection::Context() const {
    return FImpl->Context;
}

int TPulseConnection::LastError() const {
    const int error = FImpl->Context ? pa_context_errno(FImpl->Context) : PA_ERR_INTERNAL;
    // An errno of 0 is mapped to PA_ERR_UNKNOWN so that a failure is never returned as 0, which
    // callers read as success.
    return error ? error : PA_ERR_UNKNOWN;
}

int TPulseConnection::Wait(pa_operation* operation) {
    // A null operation means the request was never sent; the reason is on the context.
    if (!operation) return LastError();
    int result = PA_OK;
    FImpl->Deadline = std::chrono::steady_clock::now() + ServerTimeout;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(FImpl->Context))) {
            result = LastError();
            break;
        }
        if (!FImpl->Step()) {
            // Cancelled so that its callback is not called after the wait has given up.
            pa_operation_cancel(operation);
            result = PA_ERR_TIMEOUT;
            break;
        }
    }
    // An operation cancelled without our timeout, such as when the connection drops, is a failure
    // too.
    if (result == PA_OK && pa_operation_get_state(operation) == PA_OPERATION_CANCELLED)
        result = LastError();
    pa_operation_unref(operation);
    return result;
}

namespace {

constexpr const char* ClientName = "Vocalio";

bool IsMicrophonePort(const pa_source_port_info* port) {
    if (!port) return false;
    switch (port->type) {
        case PA_DEVICE_PORT_TYPE_MIC:
        case PA_DEVICE_PORT_TYPE_HEADSET:
        case PA_DEVICE_PORT_TYPE_HANDSET:
        case PA_DEVICE_PORT_TYPE_HANDSFREE:
            return true;
        default:
            // Other port types count only by name: a port named "analog-input-mic" is a
            // microphone.
            return port->name && std::strstr(port->name, "mic") != nullptr;
    }
}

bool IsMicrophoneSource(const pa_source_info& info) {
    if (IsMicrophonePort(info.active_port)) return true;
    const char* formFactor = pa_proplist_gets(info.proplist, PA_PROP_DEVICE_FORM_FACTOR);
    if (!formFactor) return false;
    const std::string factor = formFactor;
    return factor == "microphone" || factor == "headset" || factor == "handset" ||
           factor == "webcam";
}

// Runs one request on a fresh connection: mixer calls are rare (start and end of the program).
template <typename Request>
int WithConnection(Request request) {
    TPulseConnection connection;
    // A failed connect returns its error and the request never runs.
    if (const int result = connection.Connect(ClientName)) return result;
    return request(connection);
}

}  // namespace

int TPulseMixer::DefaultSource(std::string& name) {
    return WithConnection([&name](TPulseConnection& connection) {
        auto callback = [](pa_context*, const pa_server_info* info, void* target) {
            // With no default source on the server, the name stays empty and the result is still
            // 0.
            if (info && info->default_source_name)
                *static_cast<std::string*>(target) = info->default_source_name;
        };
        name.clear();
        return connection.Wait(pa_context_get_server_info(connection.Context(), callback, &name));
    });
}

int TPulseMixer::Sources(std::vector<TRecordingSource>& sources) {
    return WithConnection([&sources](TPulseConnection& connection) {
        auto callback = [](pa_context*, const pa_source_info* info, int eol, void* target) {
            // The list callback runs once per source, then once more with eol set, which adds
            // nothing.
            if (eol || !info) return;
            TRecordingSource source;
            source.Name = info->name ? info->name : "";
            source.Description = info->description ? info->description : "";
            source.Monitor = info->monitor_of_sink != PA_INVALID_INDEX;
            // A monitor is never marked as a microphone, whatever its port says.
            source.Microphone = !source.Monitor && IsMicrophoneSource(*info);
            static_cast<std::vector<TRecordingSource>*>(target)->push_back(std::move(source));
        };
        sources.clear();
        return connection.Wait(
            pa_context_get_source_info_list(connection.Context(), callback, &sources));
    });
}

int TPulseMixer::SetDefaultSource(const std::string& name) {
    return WithConnection([&name](TPulseConnection& connection) {
        struct TOutcome {
            int Success = 0;
        } outcome;
        auto callback = [](pa_context*, int success, void* target) {
            static_cast<TOutcome*>(target)->Success = success;
        };
        const int result = connection.Wait(
            pa_context_set_default_source(connection.Context(), name.c_str(), callback, &outcome));
        if (result) return result;
        // Wait reports only failures of the connection; a refusal by the server arrives through
        // the callback's success flag.
        return outcome.Success ? PA_OK : connection.LastError();
    });
}

int TFakeRecordingMixer::DefaultSource(std::string& name) {
    // The output is written only on success, as the real mixer leaves it unfilled on failure.
    if (DefaultResult == 0) name = Default;
    return DefaultResult;
}

int TFakeRecordingMixer::Sources(std::vector<TRecordingSource>& sources) {
    if (SourcesResult == 0) sources = SourceList;
    return SourcesResult;
}

int TFakeRecordingMixer::SetDefaultSource(const std::string& name) {
    // Every attempt is recorded, failed ones too.
    SetCalls.push_back(name);
    if (SetResult == 0) Default = name;
    return SetResult;
}

const TRecordingSource* PickMicrophone(const std::vector<TRecordingSource>& sources) {
    // List order decides: [monitor, line-in, mic] gives mic, [monitor, line-in] gives line-in, and
    // only monitors give nullptr.
    const auto microphone = std::find_if(sources.begin(), sources.end(), [](const auto& source) {
        return source.Microphone && !source.Monitor;
    });
    if (microphone != sources.end()) return &*microphone;
    const auto input = std::find_if(sources.begin(), sources.end(),
                                    [](const auto& source) { return !source.Monitor; });
    return input != sources.end() ? &*input : nullptr;
}

namespace {

bool SelectMicrophone(IRecordingMixer& mixer, std::optional<TMicrophoneChoice>& saved,
                      const TMixerCheck& check) {
    std::string current;
    // check returns true on failure; saved is left empty, so the next call selects again.
    if (check(mixer.DefaultSource(current), "SelMic.1")) return false;
    std::vector<TRecordingSource> sources;
    if (check(mixer.Sources(sources), "SelMic.2")) return false;
    const auto currentSource = std::find_if(
        sources.begin(), sources.end(), [&](const auto& source) { return source.Name == current; });
    const TRecordingSource* microphone = PickMicrophone(sources);
    // Nothing to sing into: leave the mixer as it is; the capture will say what is wrong.
    if (!microphone) return false;
    // A real input stays chosen unless a microphone proper is there to replace it.
    const bool keep = currentSource != sources.end() && !currentSource->Monitor &&
                      (currentSource->Microphone || !microphone->Microphone);
    if (!keep && check(mixer.SetDefaultSource(microphone->Name), "SelMic.6")) return false;
    // When the default was kept, Previous equals Chosen, so the restoring call changes nothing.
    saved = TMicrophoneChoice{current, keep ? current : microphone->Name};
    return true;
}

bool RestoreSource(IRecordingMixer& mixer, std::optional<TMicrophoneChoice>& saved,
                   const TMixerCheck& check) {
    const TMicrophoneChoice choice = *saved;
    // Forgotten before any call, so even a failed restore leaves the next call selecting afresh.
    saved.reset();
    if (choice.Previous == choice.Chosen) return true;  // nothing was changed
    std::string current;
    if (check(mixer.DefaultSource(current), "SelMic.1")) return false;
    // The user chose another source meanwhile: theirs stays.
    if (current != choice.Chosen) return true;
    return !check(mixer.SetDefaultSource(choice.Previous), "SelMic.7");
}

}  // namespace

bool SelectMixerMicrophone(IRecordingMixer& mixer, std::optional<TMicrophoneChoice>& saved,
                           const TMixerCheck& check) {
    // Whether a choice is saved decides the direction: select when empty, restore when set.
    return saved ? RestoreSource(mixer, saved, check) : SelectMicrophone(mixer, saved, check);
}
