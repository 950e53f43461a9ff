#include "platform/MidiDeviceFluidSynth.h"

#include <alsa/asoundlib.h>
#include <fluidsynth.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Clock.h"
#include "platform/MidiDeviceAudioFile.h"
#include "platform/MidiDeviceNotes.h"
#include "platform/PulseSynthOutput.h"

namespace {

constexpr int AlsaPeriodFrames = 256;
constexpr int AlsaPeriods = 8;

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
        // For the ALSA driver: 8 periods of 256 frames (46 ms), so that a busy desktop does not
        // starve the sound.
        fluid_settings_setint(FSettings, "audio.period-size", AlsaPeriodFrames);
        fluid_settings_setint(FSettings, "audio.periods", AlsaPeriods);
        // The library's default gain (0.2) leaves a typical song peaking near -20 dBFS, too quiet
        // beside other programs; 0.5 brings it near -8 dBFS with room for dense arrangements.
        fluid_settings_setnum(FSettings, "synth.gain", 0.5);
        FSynth = new_fluid_synth(FSettings);
    }

    std::string FSoundFont;
    fluid_settings_t* FSettings = nullptr;
    fluid_synth_t* FSynth = nullptr;
};

void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Sound through ALSA directly, where no audio server answers. FluidSynth's driver renders on
// its own: what was heard is only known as the rendered sound less the driver's buffer.
class AlsaDriverOutput : public SynthAudioOutput {
  public:
    static std::unique_ptr<AlsaDriverOutput> Start(const Synth& s) {
        fluid_settings_setstr(s.Settings(), "audio.driver", "alsa");
        // ALSA tells of a missing device on stderr; the caller says it in its own words.
        snd_lib_error_set_handler(QuietAlsaError);
        auto* driver = new_fluid_audio_driver(s.Settings(), s.Handle());
        snd_lib_error_set_handler(nullptr);
        return driver ? std::unique_ptr<AlsaDriverOutput>(new AlsaDriverOutput(driver)) : nullptr;
    }
    ~AlsaDriverOutput() override { delete_fluid_audio_driver(FDriver); }

    std::optional<double> HeardFrames(std::int64_t) const override { return std::nullopt; }
    std::int64_t RenderStepUs() const override {
        return std::int64_t{AlsaPeriodFrames} * AlsaPeriods * 1000000 / SynthSampleRate;
    }

  private:
    explicit AlsaDriverOutput(fluid_audio_driver_t* driver) : FDriver(driver) {}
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

// What the rest of the program knows of the synthesizer's sound, whichever device plays: the
// stream now playing on the audio server and the figures of the streams so far.
struct StreamRegistry {
    std::mutex Mutex;
    std::string MediaName;
    SynthAudioOutput* Output = nullptr;  // while a device plays
    std::uint32_t Index = NoSynthStream;
    SynthStreamReport Report;
    int PastUnderruns = 0;  // of the streams that have ended
    // The observers have a lock of their own, held while they are told: one that goes away
    // waits until it is no longer being called, and they may ask the registry meanwhile.
    std::mutex ObserversMutex;
    int NextObserver = 1;
    std::vector<std::pair<int, std::function<void()>>> Observers;

    static StreamRegistry& Get() {
        static StreamRegistry Registry;
        return Registry;
    }

    void Publish(SynthAudioOutput* output, std::uint32_t index) {
        {
            std::lock_guard Lock(Mutex);
            if (Output && !output) {
                PastUnderruns += Output->Underruns();
                Report.ReportedLatencyUs = Output->ReportedLatencyUs();
            }
            Output = output;
            if (output) Report.AskedLatencyUs = output->AskedLatencyUs();
            if (Index == index) return;
            Index = index;
        }
        std::lock_guard Lock(ObserversMutex);
        for (const auto& Entry : Observers) Entry.second();
    }
};

constexpr double UsToFrames(std::int64_t us) {
    return static_cast<double>(us) * SynthSampleRate / 1e6;
}
constexpr double MarginFrames = UsToFrames(10000);

// The sequencer hands a message to the synthesizer before rendering the first block whose start,
// in whole milliseconds, has reached the message's tick: the tick that puts a message in block
// Block exactly.
unsigned int BlockTick(std::int64_t block) {
    return static_cast<unsigned int>(block * SynthAudioOutput::BlockFrames * 1000 /
                                     SynthSampleRate);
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
        StreamRegistry::Get().Publish(nullptr, NoSynthStream);
        FOutput.reset();  // nothing renders any more: the sequencer can go
        FSequencer.reset();
        std::lock_guard ClockLock(FClockMutex);
        FAnchored = false;
    }

    // The sequencer tick at which a message due at DueUs on the monotonic clock sounds.
    unsigned int TickFor(std::int64_t dueUs);
    // How long after its due time a message is heard, now.
    std::int64_t HeardDelayUs();

  private:
    struct SequencerDeleter {
        void operator()(fluid_sequencer_t* Sequencer) const { delete_fluid_sequencer(Sequencer); }
    };

    unsigned StartSession();
    unsigned StartOutput();
    // The sound rendered since the session's output started, in frames: the sequencer counts
    // milliseconds at the start of each block it has rendered, so this is near the end of it.
    double RenderedFrames() const {
        return fluid_sequencer_get_tick(FSequencer.get()) * SynthSampleRate / 1000.0 +
               SynthAudioOutput::BlockFrames;
    }
    double HeardFrames(std::int64_t nowUs) const;
    double StepFrames() const { return UsToFrames(FOutput->RenderStepUs()); }
    // How far ahead of the sound heard a new anchor puts the mapping.
    double LeadFrames(double rendered, double heard) const {
        return rendered - heard + StepFrames() + MarginFrames;
    }

    std::mutex FMutex;
    std::unique_ptr<Synth> FSynth;
    // Runs on the synthesizer's sample clock: the connections' scheduled messages come out of
    // it inside the synthesizer's rendering, each in the block where it falls.
    std::unique_ptr<fluid_sequencer_t, SequencerDeleter> FSequencer;
    std::unique_ptr<SynthAudioOutput> FOutput;
    int FConnections = 0;

    // The sound's frames are taken to run with the monotonic clock from an anchor: at FAnchorUs,
    // FLead frames ahead of the sound heard then. Messages on that mapping are heard FLead
    // after their due time; the lead covers what the output has rendered and not played yet,
    // one more rendering step and a margin, so that no message falls into sound already
    // rendered. The anchor is kept while the sound heard keeps to the mapping within a step and
    // the margin: the notes of one stretch of playing keep their spacing exactly. A sound that
    // stalled, or a sound card whose clock runs apart from ours, takes a new anchor.
    std::mutex FClockMutex;
    bool FAnchored = false;
    std::int64_t FAnchorUs = 0;
    double FAnchorFrame = 0;
    double FLead = 0;
};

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
    std::int64_t HeardDelayUs() const override { return FDevice->HeardDelayUs(); }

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
    void Schedule(const Pending& entry);
    // Takes every pending message out of the sequencer; returns those it had not delivered.
    std::vector<Pending> TakePending();

    std::shared_ptr<FluidSynthDevice> FDevice;
    fluid_synth_t* FSynth;  // valid while any connection is open
    fluid_sequencer_t* FSequencer;
    fluid_seq_id_t FClient = -1;
    // Guards the pending list. Never taken by Deliver: the sequencer holds its own lock there,
    // which this connection takes under this one.
    std::mutex FMutex;
    std::vector<Pending> FPending;  // in the order sent; delivered ones go lazily
    MidiDeviceNotes FSounding;      // what has reached the synthesizer
};

double FluidSynthDevice::HeardFrames(std::int64_t nowUs) const {
    return FOutput->HeardFrames(nowUs).value_or(RenderedFrames() - StepFrames());
}

unsigned int FluidSynthDevice::TickFor(std::int64_t dueUs) {
    std::lock_guard Lock(FClockMutex);
    const std::int64_t NowUs = MonotonicMicroseconds();
    const double Rendered = RenderedFrames();
    const double Heard = std::min(HeardFrames(NowUs), Rendered);
    const double MappedNow = FAnchorFrame + UsToFrames(NowUs - FAnchorUs);
    if (!FAnchored || Rendered > MappedNow - SynthAudioOutput::BlockFrames ||
        std::abs(MappedNow - Heard - FLead) > StepFrames() + MarginFrames) {
        FAnchored = true;
        FAnchorUs = NowUs;
        FLead = LeadFrames(Rendered, Heard);
        FAnchorFrame = Heard + FLead;
    }
    // The block nearest the message's frame, never one already rendered.
    const double Frame = FAnchorFrame + UsToFrames(dueUs - FAnchorUs);
    const auto Block = std::max(std::llround(Frame / SynthAudioOutput::BlockFrames),
                                std::llround(Rendered / SynthAudioOutput::BlockFrames) + 1);
    return BlockTick(Block);
}

std::int64_t FluidSynthDevice::HeardDelayUs() {
    std::lock_guard Lock(FClockMutex);
    const std::int64_t NowUs = MonotonicMicroseconds();
    const double Rendered = RenderedFrames();
    const double Heard = std::min(HeardFrames(NowUs), Rendered);
    if (!FAnchored) return std::llround(LeadFrames(Rendered, Heard) * 1e6 / SynthSampleRate);
    // The frame heard now was due on the monotonic clock at:
    const double DueOfHeard =
        static_cast<double>(FAnchorUs) + (Heard - FAnchorFrame) * 1e6 / SynthSampleRate;
    return std::max<std::int64_t>(0, std::llround(static_cast<double>(NowUs) - DueOfHeard));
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
    const unsigned int Tick = FDevice->TickFor(dueUs);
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
    // Without a sequencer the connections send at once, as a device that cannot schedule. Made
    // just before the output: its clock counts the output's sound from the first frame on.
    FSequencer.reset(new_fluid_sequencer2(0));
    if (FSequencer && fluid_sequencer_register_fluidsynth(FSequencer.get(), FSynth->Handle()) < 0)
        FSequencer.reset();
    return StartOutput();
}

unsigned FluidSynthDevice::StartOutput() {
    fluid_synth_t* S = FSynth->Handle();
    const char* AudioFile = std::getenv("VOCALIO_AUDIO_FILE");
    if (AudioFile && *AudioFile) {
        FOutput = WavFileOutput::Start(
            AudioFile,
            [S](std::int16_t* Frames, int Count) {
                fluid_synth_write_s16(S, Count, Frames, 0, 2, Frames, 1, 2);
            },
            SynthSampleRate);
        if (!FOutput) {
            ReportFailure(std::string("cannot write the audio file ") + AudioFile);
            return MIDIOUT_NODRIVER;
        }
        StreamRegistry::Get().Publish(FOutput.get(), NoSynthStream);
        return MIDIOUT_NOERROR;
    }
    std::string Why;
    std::unique_ptr<PulseSynthOutput> Stream = PulseSynthOutput::Start(
        [S](float* Frames, int Count) {
            fluid_synth_write_float(S, Count, Frames, 0, 2, Frames, 1, 2);
        },
        SynthSampleRate, SynthMediaName(), Why);
    if (Stream) {
        const std::uint32_t Index = Stream->StreamIndex();
        FOutput = std::move(Stream);
        StreamRegistry::Get().Publish(FOutput.get(), Index);
        return MIDIOUT_NOERROR;
    }
    FOutput = AlsaDriverOutput::Start(*FSynth);
    if (!FOutput) {
        ReportFailure("no audio output (" + Why + "; ALSA does not answer either)");
        return MIDIOUT_NODRIVER;
    }
    StreamRegistry::Get().Publish(FOutput.get(), NoSynthStream);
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

std::uint32_t SynthStreamIndex() {
    auto& Registry = StreamRegistry::Get();
    std::lock_guard Lock(Registry.Mutex);
    return Registry.Index;
}

SynthStreamObserver::SynthStreamObserver(std::function<void()> changed) {
    auto& Registry = StreamRegistry::Get();
    std::lock_guard Lock(Registry.ObserversMutex);
    FId = Registry.NextObserver++;
    Registry.Observers.emplace_back(FId, std::move(changed));
}

SynthStreamObserver::~SynthStreamObserver() {
    auto& Registry = StreamRegistry::Get();
    std::lock_guard Lock(Registry.ObserversMutex);
    std::erase_if(Registry.Observers, [this](const auto& Entry) { return Entry.first == FId; });
}

std::string SynthMediaName() {
    auto& Registry = StreamRegistry::Get();
    std::lock_guard Lock(Registry.Mutex);
    return Registry.MediaName;
}

void SetSynthMediaName(const std::string& name) {
    auto& Registry = StreamRegistry::Get();
    std::lock_guard Lock(Registry.Mutex);
    if (Registry.MediaName == name) return;
    Registry.MediaName = name;
    if (Registry.Output) Registry.Output->SetMediaName(name.c_str());
}

SynthStreamReport SynthStreamFigures() {
    auto& Registry = StreamRegistry::Get();
    std::lock_guard Lock(Registry.Mutex);
    SynthStreamReport Report = Registry.Report;
    Report.Underruns = Registry.PastUnderruns;
    if (Registry.Output) {
        Report.Underruns += Registry.Output->Underruns();
        Report.ReportedLatencyUs = Registry.Output->ReportedLatencyUs();
    }
    return Report;
}

std::string SynthStreamSummary() {
    const SynthStreamReport Report = SynthStreamFigures();
    char Text[160];
    if (Report.AskedLatencyUs > 0)
        std::snprintf(Text, sizeof Text,
                      "synthesizer stream: %d underruns, latency asked %.1f ms, reported %.1f ms",
                      Report.Underruns, Report.AskedLatencyUs / 1000.0,
                      Report.ReportedLatencyUs / 1000.0);
    else
        std::snprintf(Text, sizeof Text, "synthesizer stream: %d underruns", Report.Underruns);
    return Text;
}
