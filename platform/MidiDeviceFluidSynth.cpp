#include "platform/MidiDeviceFluidSynth.h"

#include <fluidsynth.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/MidiDeviceAudioFile.h"
#include "platform/MidiDeviceNotes.h"

namespace {

const char* const DebianSoundFonts[] = {
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
};

// FluidSynth talks on stderr by default. Its warnings and errors are kept here instead and
// shown only when the synthesizer fails to start.
std::mutex LogMutex;
std::string LogText;

void KeepLog(int level, const char* message, void*) {
    // Warnings also come while playing (a preset missing from the SoundFont); only the start
    // of a session matters, so the text stays small.
    constexpr std::size_t MaxLogText = 8192;
    if (level > FLUID_WARN) return;
    std::lock_guard Lock(LogMutex);
    if (LogText.size() > MaxLogText) return;
    LogText += "  FluidSynth: ";
    LogText += message ? message : "";
    LogText += '\n';
}

void QuietFluidSynthLog() {
    static std::once_flag Once;
    std::call_once(Once, [] {
        for (int Level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(Level, KeepLog, nullptr);
    });
    std::lock_guard Lock(LogMutex);
    LogText.clear();
}

void ReportFailure(const std::string& why) {
    std::string Details;
    {
        std::lock_guard Lock(LogMutex);
        Details.swap(LogText);
    }
    std::cerr << "Vocalio: the synthesizer cannot start: " << why << '\n' << Details;
}

// The synthesizer with its SoundFont loaded. Loading takes a while for the big SoundFonts, so
// it is kept between sessions and reset instead of reloaded.
class Synth {
  public:
    static std::unique_ptr<Synth> Load(const std::string& soundFont) {
        std::unique_ptr<Synth> S(new Synth(soundFont));
        if (!S->FSettings || !S->FSynth) return nullptr;
        if (fluid_synth_sfload(S->FSynth, soundFont.c_str(), 1) == FLUID_FAILED) return nullptr;
        return S;
    }
    ~Synth() {
        if (FSynth) delete_fluid_synth(FSynth);
        if (FSettings) delete_fluid_settings(FSettings);
    }
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    const std::string& SoundFont() const { return FSoundFont; }
    fluid_synth_t* Handle() const { return FSynth; }
    fluid_settings_t* Settings() const { return FSettings; }

  private:
    explicit Synth(std::string soundFont)
        : FSoundFont(std::move(soundFont)), FSettings(new_fluid_settings()) {
        if (!FSettings) return;
        fluid_settings_setnum(FSettings, "synth.sample-rate", SynthSampleRate);
        fluid_settings_setstr(FSettings, "audio.pulseaudio.media-role", "music");
        // 8 periods of 256 frames (46 ms): a busy desktop does not starve the sound.
        fluid_settings_setint(FSettings, "audio.period-size", 256);
        fluid_settings_setint(FSettings, "audio.periods", 8);
        // The library's default gain (0.2) leaves a typical song peaking near -20 dBFS, too quiet
        // beside other programs; 0.5 brings it near -8 dBFS with room for dense arrangements.
        fluid_settings_setnum(FSettings, "synth.gain", 0.5);
        FSynth = new_fluid_synth(FSettings);
    }

    std::string FSoundFont;
    fluid_settings_t* FSettings = nullptr;
    fluid_synth_t* FSynth = nullptr;
};

// Sound through the desktop's audio server, or ALSA when there is none.
class DriverOutput : public SynthAudioOutput {
  public:
    static std::unique_ptr<DriverOutput> Start(const Synth& s) {
        for (const char* Driver : {"pulseaudio", "alsa"}) {
            fluid_settings_setstr(s.Settings(), "audio.driver", Driver);
            if (auto* D = new_fluid_audio_driver(s.Settings(), s.Handle()))
                return std::unique_ptr<DriverOutput>(new DriverOutput(D));
        }
        return nullptr;
    }
    ~DriverOutput() override { delete_fluid_audio_driver(FDriver); }

  private:
    explicit DriverOutput(fluid_audio_driver_t* driver) : FDriver(driver) {}
    fluid_audio_driver_t* FDriver;
};

void Dispatch(fluid_synth_t* s, std::uint32_t message) {
    const std::uint8_t Status = MessageStatus(message);
    const int Channel = Status & 0x0F;
    const int Data1 = MessageData1(message) & 0x7F;
    const int Data2 = MessageData2(message) & 0x7F;
    switch (Status & 0xF0) {
        case 0x80:
            fluid_synth_noteoff(s, Channel, Data1);
            break;
        case 0x90:
            if (Data2 == 0)
                fluid_synth_noteoff(s, Channel, Data1);
            else
                fluid_synth_noteon(s, Channel, Data1, Data2);
            break;
        case 0xA0:
            fluid_synth_key_pressure(s, Channel, Data1, Data2);
            break;
        case 0xB0:
            fluid_synth_cc(s, Channel, Data1, Data2);
            break;
        case 0xC0:
            fluid_synth_program_change(s, Channel, Data1);
            break;
        case 0xD0:
            fluid_synth_channel_pressure(s, Channel, Data1);
            break;
        case 0xE0:
            fluid_synth_pitch_bend(s, Channel, Data1 | (Data2 << 7));
            break;
        default:  // system messages mean nothing to the synthesizer
            break;
    }
}

class FluidSynthDevice : public MidiOutDevice,
                         public std::enable_shared_from_this<FluidSynthDevice> {
  public:
    MidiOutCaps Caps() const override { return {"FluidSynth", MOD_SYNTH}; }

    unsigned Open(std::unique_ptr<MidiOutConnection>& connection) override;

    // Called by a connection as it closes.
    void Release() {
        std::lock_guard Lock(FMutex);
        if (--FConnections > 0) return;
        FOutput.reset();  // nothing renders any more: the sequencer can go
        FSequencer.reset();
    }

  private:
    struct SequencerDeleter {
        void operator()(fluid_sequencer_t* Sequencer) const { delete_fluid_sequencer(Sequencer); }
    };

    unsigned StartSession();

    std::mutex FMutex;
    std::unique_ptr<Synth> FSynth;
    // Runs on the synthesizer's sample clock: the connections' scheduled messages come out of
    // it inside the synthesizer's rendering, each in the block where it falls.
    std::unique_ptr<fluid_sequencer_t, SequencerDeleter> FSequencer;
    std::unique_ptr<SynthAudioOutput> FOutput;
    int FConnections = 0;
};

// The sequencer's clock (milliseconds of rendered sound) is taken to run with the monotonic
// clock from an anchor: the first scheduled message, placed this much later than the
// sequencer's reading then. Its reading moves by whole rendered blocks, and a message must not
// fall into a block already rendered. The anchor is kept while the sequencer stays behind the
// mapping, so that the notes of one stretch of playing keep their spacing exactly.
constexpr std::int64_t AnchorMarginMs = 10;

class FluidSynthConnection : public MidiOutConnection {
  public:
    FluidSynthConnection(std::shared_ptr<FluidSynthDevice> device, fluid_synth_t* s,
                         fluid_sequencer_t* sequencer)
        : FDevice(std::move(device)), FSynth(s), FSequencer(sequencer) {
        if (FSequencer)
            FClient = fluid_sequencer_register_client(FSequencer, "Vocalio", &Deliver, this);
    }
    ~FluidSynthConnection() override {
        Reset();
        if (FClient >= 0) fluid_sequencer_unregister_client(FSequencer, FClient);
        FDevice->Release();
    }
    void ShortMsg(std::uint32_t message) override { Sound(message); }
    void Reset() override { CancelScheduled(); }
    bool Schedules() const override { return FClient >= 0; }
    void ShortMsgAt(std::uint32_t message, std::int64_t dueUs) override;
    void CancelScheduled() override;
    void CancelScheduledFrom(std::int64_t fromUs) override;

  private:
    struct Pending {
        std::int64_t DueUs;
        unsigned int Tick;
        std::uint32_t Message;
    };

    static void Deliver(unsigned int, fluid_event_t* event, fluid_sequencer_t*, void* data) {
        if (fluid_event_get_type(event) != FLUID_SEQ_TIMER) return;  // unregistering
        const auto Message = static_cast<std::uint32_t>(
            reinterpret_cast<std::uintptr_t>(fluid_event_get_data(event)));
        static_cast<FluidSynthConnection*>(data)->Sound(Message);
    }
    void Sound(std::uint32_t message) {
        FSounding.Track(message);
        Dispatch(FSynth, message);
    }
    unsigned int TickFor(std::int64_t dueUs);
    void Schedule(const Pending& entry);
    // Takes every pending message out of the sequencer; returns those it had not delivered.
    std::vector<Pending> TakePending();

    std::shared_ptr<FluidSynthDevice> FDevice;
    fluid_synth_t* FSynth;  // valid while any connection is open
    fluid_sequencer_t* FSequencer;
    fluid_seq_id_t FClient = -1;
    // Guards the anchor and the pending list. Never taken by Deliver: the sequencer holds its
    // own lock there, which this connection takes under this one.
    std::mutex FMutex;
    bool FAnchored = false;
    std::int64_t FAnchorUs = 0;
    std::int64_t FAnchorTick = 0;
    std::vector<Pending> FPending;  // in the order sent; delivered ones go lazily
    MidiDeviceNotes FSounding;      // what has reached the synthesizer
};

unsigned int FluidSynthConnection::TickFor(std::int64_t dueUs) {
    const std::int64_t now = fluid_sequencer_get_tick(FSequencer);
    const std::int64_t nowUs = MonotonicMicroseconds();
    // Where the mapping puts the present; a sequencer running into it (or far behind it, after
    // the sound stalled) takes a new anchor.
    const std::int64_t mappedNow = FAnchored ? FAnchorTick + (nowUs - FAnchorUs) / 1000 : 0;
    if (!FAnchored || now > mappedNow - 2 || now < mappedNow - AnchorMarginMs - 200) {
        FAnchored = true;
        FAnchorUs = nowUs;
        FAnchorTick = now + AnchorMarginMs;
    }
    // Rounded to the nearest millisecond, the sequencer's unit; never in the past.
    const std::int64_t offsetUs = dueUs - FAnchorUs;
    const std::int64_t tick =
        FAnchorTick + (offsetUs >= 0 ? offsetUs + 500 : offsetUs - 500) / 1000;
    return static_cast<unsigned int>(std::max(tick, now));
}

void FluidSynthConnection::Schedule(const Pending& entry) {
    fluid_event_t* Event = new_fluid_event();
    fluid_event_set_source(Event, -1);
    fluid_event_set_dest(Event, FClient);
    fluid_event_timer(Event, reinterpret_cast<void*>(static_cast<std::uintptr_t>(entry.Message)));
    fluid_sequencer_send_at(FSequencer, Event, entry.Tick, 1);
    delete_fluid_event(Event);
    FPending.push_back(entry);
}

void FluidSynthConnection::ShortMsgAt(std::uint32_t message, std::int64_t dueUs) {
    if (FClient < 0) {
        ShortMsg(message);
        return;
    }
    std::lock_guard Lock(FMutex);
    const unsigned int Tick = TickFor(dueUs);
    // Delivered messages leave the list now and then, not on every send.
    if (FPending.size() >= 4096) {
        const unsigned int Now = fluid_sequencer_get_tick(FSequencer);
        std::erase_if(FPending, [Now](const Pending& P) { return P.Tick <= Now; });
    }
    Schedule({dueUs, Tick, message});
}

std::vector<FluidSynthConnection::Pending> FluidSynthConnection::TakePending() {
    fluid_sequencer_remove_events(FSequencer, -1, FClient, -1);
    // Read after the removal: everything up to this tick was delivered before it.
    const unsigned int Now = fluid_sequencer_get_tick(FSequencer);
    std::vector<Pending> Undelivered;
    for (const Pending& P : FPending)
        if (P.Tick > Now) Undelivered.push_back(P);
    FPending.clear();
    return Undelivered;
}

void FluidSynthConnection::CancelScheduled() {
    if (FClient >= 0) {
        std::lock_guard Lock(FMutex);
        TakePending();
    }
    FSounding.Silence([this](std::uint32_t Message) { Dispatch(FSynth, Message); });
}

void FluidSynthConnection::CancelScheduledFrom(std::int64_t fromUs) {
    if (FClient < 0) return;
    std::lock_guard Lock(FMutex);
    for (const Pending& P : TakePending())
        if (P.DueUs < fromUs) Schedule(P);
}

unsigned FluidSynthDevice::Open(std::unique_ptr<MidiOutConnection>& connection) {
    std::lock_guard Lock(FMutex);
    if (FConnections == 0) {
        const unsigned Result = StartSession();
        if (Result != MIDIOUT_NOERROR) return Result;
    }
    ++FConnections;
    connection = std::make_unique<FluidSynthConnection>(shared_from_this(), FSynth->Handle(),
                                                        FSequencer.get());
    return MIDIOUT_NOERROR;
}

// Readies the synthesizer and its sound output for the first connection.
unsigned FluidSynthDevice::StartSession() {
    FSequencer.reset();  // a failed start may have left one, bound to a synthesizer that may go
    QuietFluidSynthLog();
    const std::string SoundFont = FindSoundFont();
    if (SoundFont.empty()) {
        const char* Named = std::getenv("VOCALIO_SOUNDFONT");
        ReportFailure(Named && *Named
                          ? std::string("VOCALIO_SOUNDFONT names no file: ") + Named
                          : "no SoundFont (set VOCALIO_SOUNDFONT or install timgm6mb-soundfont)");
        return MIDIOUT_NODRIVER;
    }
    if (FSynth && FSynth->SoundFont() == SoundFont) {
        fluid_synth_system_reset(FSynth->Handle());  // a fresh device: programs and controllers
    } else {
        FSynth.reset();
        FSynth = Synth::Load(SoundFont);
        if (!FSynth) {
            ReportFailure("cannot load the SoundFont " + SoundFont);
            return MIDIOUT_NODRIVER;
        }
    }
    // Without a sequencer the connections send at once, as a device that cannot schedule.
    FSequencer.reset(new_fluid_sequencer2(0));
    if (FSequencer && fluid_sequencer_register_fluidsynth(FSequencer.get(), FSynth->Handle()) < 0)
        FSequencer.reset();
    const char* AudioFile = std::getenv("VOCALIO_AUDIO_FILE");
    if (AudioFile && *AudioFile) {
        FOutput = WavFileOutput::Start(
            AudioFile,
            [S = FSynth->Handle()](std::int16_t* Frames, int Count) {
                fluid_synth_write_s16(S, Count, Frames, 0, 2, Frames, 1, 2);
            },
            SynthSampleRate);
        if (!FOutput) {
            ReportFailure(std::string("cannot write the audio file ") + AudioFile);
            return MIDIOUT_NODRIVER;
        }
    } else {
        FOutput = DriverOutput::Start(*FSynth);
        if (!FOutput) {
            ReportFailure("no audio output (neither an audio server nor ALSA answers)");
            return MIDIOUT_NODRIVER;
        }
    }
    return MIDIOUT_NOERROR;
}

}  // namespace

std::string FindSoundFont() {
    if (const char* Named = std::getenv("VOCALIO_SOUNDFONT"); Named && *Named) {
        std::error_code Error;
        return std::filesystem::is_regular_file(Named, Error) ? Named : "";
    }
    for (const char* Path : DebianSoundFonts) {
        std::error_code Error;
        if (std::filesystem::is_regular_file(Path, Error)) return Path;
    }
    return "";
}

std::shared_ptr<MidiOutDevice> CreateFluidSynthDevice() {
    return std::make_shared<FluidSynthDevice>();
}
