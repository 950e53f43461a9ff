// What sending MIDI costs: a message through an output port (accounting, limits, transposition)
// to a device that does nothing, the same into the FluidSynth synthesizer, and how long the
// synthesizer takes to open: the first time (SoundFont load) and again (reset only).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "midi/cmpMidiOutput.h"
#include "platform/MidiDeviceFluidSynth.h"

namespace {

class NullConnection : public MidiOutConnection {
  public:
    void ShortMsg(std::uint32_t Message) override { benchmark::DoNotOptimize(Message); }
    void Reset() override {}
};

class NullDevice : public MidiOutDevice {
  public:
    MidiOutCaps Caps() const override { return {"Null", MOD_SYNTH}; }
    unsigned Open(std::unique_ptr<MidiOutConnection>& Connection) override {
        Connection = std::make_unique<NullConnection>();
        return MIDIOUT_NOERROR;
    }
};

// The synthesizer renders into a file nobody keeps, in real time as it would play.
void SoundToNowhere() {
    setenv("VOCALIO_AUDIO_FILE", "/dev/null", 1);
}

// A note on, a volume change and the note off: what a song sends most.
void SendThree(TMidiOutputPort& Port, int I) {
    const auto Note = static_cast<uint8_t>(36 + I % 48);
    const auto Channel = static_cast<uint8_t>(I % 16);
    Port.SendShortMessage(0x90 | Channel, Note, 100);
    Port.SendShortMessage(0xB0 | Channel, 7, 100);
    Port.SendShortMessage(0x80 | Channel, Note, 0);
}

void BM_PortToNullDevice(benchmark::State& State) {
    ScopedMidiDevices Devices({std::make_shared<NullDevice>()});
    TMidiOutputPort Port;
    Port.SetActive(true);
    Port.SetKeyIncrement(2);
    TMidiOutputPort::SetVolumeLimit(3, 90);
    int I = 0;
    for (auto _ : State) SendThree(Port, I++);
    State.SetItemsProcessed(State.iterations() * 3);
}
BENCHMARK(BM_PortToNullDevice);

void BM_PortToFluidSynth(benchmark::State& State) {
    SoundToNowhere();
    ScopedMidiDevices Devices({CreateFluidSynthDevice()});
    TMidiOutputPort Port;
    try {
        Port.SetActive(true);
    } catch (const EMidiOutputPort& E) {
        State.SkipWithError(E.what());
        return;
    }
    int I = 0;
    for (auto _ : State) SendThree(Port, I++);
    State.SetItemsProcessed(State.iterations() * 3);
}
BENCHMARK(BM_PortToFluidSynth);

// Opening device 0 for the first time: the synthesizer starts and loads its SoundFont.
void BM_SynthFirstOpen(benchmark::State& State) {
    SoundToNowhere();
    State.SetLabel(FindSoundFont());
    for (auto _ : State) {
        auto Synth = CreateFluidSynthDevice();
        std::unique_ptr<MidiOutConnection> Handle;
        if (Synth->Open(Handle) != MIDIOUT_NOERROR) {
            State.SkipWithError("the synthesizer does not open");
            return;
        }
    }
}
BENCHMARK(BM_SynthFirstOpen)->Unit(benchmark::kMillisecond);

// Opening it again, as every new song does: the loaded synthesizer is only reset.
void BM_SynthReopen(benchmark::State& State) {
    SoundToNowhere();
    auto Synth = CreateFluidSynthDevice();
    for (auto _ : State) {
        std::unique_ptr<MidiOutConnection> Handle;
        if (Synth->Open(Handle) != MIDIOUT_NOERROR) {
            State.SkipWithError("the synthesizer does not open");
            return;
        }
    }
}
BENCHMARK(BM_SynthReopen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
