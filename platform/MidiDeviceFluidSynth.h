#pragma once
// Device 0: the FluidSynth synthesizer inside the process, with a General MIDI SoundFont.
//
// SoundFont: the file named by VOCALIO_SOUNDFONT when set, else the first of the Debian
// General MIDI SoundFonts that exists. Sound goes to the desktop's audio server (PulseAudio or
// PipeWire through its PulseAudio interface, falling back to ALSA), or, when VOCALIO_AUDIO_FILE
// names a file, into that WAV file in real time (44100 Hz, 16-bit stereo), finished when the
// last connection closes. Several connections may be open at once; they play on one
// synthesizer. A synthesizer that cannot start answers MIDIOUT_NODRIVER and says why on stderr.
// The connections schedule: FluidSynth's sequencer, bound to the synthesizer's sample clock,
// sounds each message in the block of sound where its due time falls.

#include <memory>
#include <string>

#include "platform/MidiDevice.h"

std::shared_ptr<MidiOutDevice> CreateFluidSynthDevice();

// The SoundFont the synthesizer loads; empty when there is none.
std::string FindSoundFont();

constexpr int SynthSampleRate = 44100;

// FluidSynth's PulseAudio driver connects as this client and names its playback stream so; the
// mixer knows the synthesizer's stream by these names and our process id.
constexpr const char* SynthClientName = "FluidSynth";
constexpr const char* SynthStreamName = "FluidSynth output";
