#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Choosing the microphone as the recording source through PulseAudio: the server's default source
// is what every recording program (ours included) hears, so selecting the microphone means making
// a microphone source the default, and putting the previous default back at the end.
// Result codes are PulseAudio error numbers; 0 = success.

struct pa_context;
struct pa_operation;

// A synchronous connection to the PulseAudio server (the one PULSE_SERVER names, or the user's).
class TPulseConnection {
  public:
    TPulseConnection();
    ~TPulseConnection();
    TPulseConnection(const TPulseConnection&) = delete;
    TPulseConnection& operator=(const TPulseConnection&) = delete;

    // Connects without starting a server; 0 or the error number.
    int Connect(const std::string& clientName);
    pa_context* Context() const;
    // Runs the main loop until `operation` is done; 0, or the context's error when the connection
    // failed meanwhile. Takes ownership of the operation.
    int Wait(pa_operation* operation);
    // Error number of the last failure on the context.
    int LastError() const;

  private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

struct TRecordingSource {
    std::string Name;
    std::string Description;
    bool Monitor = false;     // the sound of an output, not something recorded
    bool Microphone = false;  // the source or its active port says it is a microphone
};

class IRecordingMixer {
  public:
    virtual ~IRecordingMixer() = default;
    virtual int DefaultSource(std::string& name) = 0;
    virtual int Sources(std::vector<TRecordingSource>& sources) = 0;
    virtual int SetDefaultSource(const std::string& name) = 0;
};

class TPulseMixer final : public IRecordingMixer {
  public:
    int DefaultSource(std::string& name) override;
    int Sources(std::vector<TRecordingSource>& sources) override;
    int SetDefaultSource(const std::string& name) override;
};

// In memory, for tests: sources and default as set; failures on demand.
class TFakeRecordingMixer final : public IRecordingMixer {
  public:
    std::vector<TRecordingSource> SourceList;
    std::string Default;
    int DefaultResult = 0;
    int SourcesResult = 0;
    int SetResult = 0;
    std::vector<std::string> SetCalls;

    int DefaultSource(std::string& name) override;
    int Sources(std::vector<TRecordingSource>& sources) override;
    int SetDefaultSource(const std::string& name) override;
};

// The best source to sing into: a microphone, else any real (non-monitor) input; nullptr if none.
const TRecordingSource* PickMicrophone(const std::vector<TRecordingSource>& sources);

// Called after every mixer call with its result and operation code ("SelMic.1"...); shows the
// failure and returns true when the call failed.
using TMixerCheck = std::function<bool(int result, const char* operation)>;

// What selecting the microphone did: the default source before, and the one it made the default
// (the same when it left the default as it was).
struct TMicrophoneChoice {
    std::string Previous;
    std::string Chosen;
    bool operator==(const TMicrophoneChoice&) const = default;
};

// The first call (nothing saved) makes a microphone the default source, remembering what it did
// in `saved`; the next call undoes that and forgets it: the previous default comes back only when
// this call had changed it and the user has not chosen another source since. Returns success.
// Operation codes: "SelMic.1" reading the default, "SelMic.2" listing the sources, "SelMic.6"
// selecting the microphone, "SelMic.7" restoring the previous default.
bool SelectMixerMicrophone(IRecordingMixer& mixer, std::optional<TMicrophoneChoice>& saved,
                           const TMixerCheck& check);
