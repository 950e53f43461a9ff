// The MIDI device layer: numbering, capabilities, open results, the recording device, the
// per-connection reset, the real-time WAV output and the synthesizer's failures.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/MidiDevice.h"
#include "platform/MidiDeviceAudioFile.h"
#include "platform/MidiDeviceFluidSynth.h"
#include "platform/MidiDeviceNotes.h"
#include "platform/MidiDeviceRecording.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFile.h"

namespace fs = std::filesystem;
using Kind = RecordingMidiDevice::Kind;

TEST(MidiDeviceRegistry, NumbersCapabilitiesAndOpenResults) {
    auto first = RecordingMidiDevice::Create("Primeiro", MOD_SYNTH);
    auto second = RecordingMidiDevice::Create("Segundo", MOD_MIDIPORT);
    ScopedMidiDevices devices({first, second});

    // Device numbers are positions in the installed list, so 0 and 1 are valid and 2 and -2 are
    // not; MIDI_MAPPER reports MOD_MAPPER as its technology.
    EXPECT_EQ(MidiOutGetNumDevs(), 2);
    MidiOutCaps caps;
    ASSERT_EQ(MidiOutGetDevCaps(1, caps), MIDIOUT_NOERROR);
    EXPECT_EQ(caps.ProductName, "Segundo");
    EXPECT_EQ(caps.Technology, MOD_MIDIPORT);
    ASSERT_EQ(MidiOutGetDevCaps(MIDI_MAPPER, caps), MIDIOUT_NOERROR);
    EXPECT_EQ(caps.Technology, MOD_MAPPER);
    EXPECT_EQ(MidiOutGetDevCaps(2, caps), MIDIOUT_BADDEVICEID);
    EXPECT_EQ(MidiOutGetDevCaps(-2, caps), MIDIOUT_BADDEVICEID);

    std::unique_ptr<MidiOutConnection> handle;
    EXPECT_EQ(MidiOutOpen(handle, 2), MIDIOUT_BADDEVICEID);
    EXPECT_FALSE(handle);
    // The mapper is the default device, number 0.
    ASSERT_EQ(MidiOutOpen(handle, MIDI_MAPPER), MIDIOUT_NOERROR);
    // Opening the mapper goes to device 0, and destroying the handle closes that connection.
    EXPECT_EQ(first->OpenConnections(), 1);
    EXPECT_EQ(second->OpenConnections(), 0);
    handle.reset();
    EXPECT_EQ(first->OpenConnections(), 0);

    // A forced open result makes MidiOutOpen fail with that code, leave the handle empty and log
    // no Open on the device.
    second->SetOpenResult(MIDIOUT_ALLOCATED);
    EXPECT_EQ(MidiOutOpen(handle, 1), MIDIOUT_ALLOCATED);
    EXPECT_FALSE(handle);
    EXPECT_EQ(second->Count(Kind::Open), 0);
}

TEST(MidiDeviceRegistry, ProductNameKeepsWholeUtf8Characters) {
    // 30 ASCII bytes, then "ç" (2 bytes) would end at byte 32: it must go as a whole.
    const std::string name = std::string(30, 'a') + "ç" + "zz";
    ScopedMidiDevices devices({RecordingMidiDevice::Create(name)});
    MidiOutCaps caps;
    ASSERT_EQ(MidiOutGetDevCaps(0, caps), MIDIOUT_NOERROR);
    // The name is cut before the two-byte character rather than through it, so only the 30 ASCII
    // bytes remain.
    EXPECT_EQ(caps.ProductName, std::string(30, 'a'));
}

TEST(MidiDeviceRegistry, CallbackHearsOpenAndCloseAndScopeRestoresTheSet) {
    auto outer = RecordingMidiDevice::Create("Fora");
    ScopedMidiDevices outerScope({outer});
    {
        auto inner = RecordingMidiDevice::Create("Dentro");
        // The same device listed twice still takes two numbers.
        ScopedMidiDevices innerScope({inner, inner});
        EXPECT_EQ(MidiOutGetNumDevs(), 2);
        std::vector<unsigned> heard;
        std::unique_ptr<MidiOutConnection> handle;
        // The callback hears MOM_OPEN when the connection opens and MOM_CLOSE when the handle is
        // destroyed.
        ASSERT_EQ(MidiOutOpen(handle, 0, [&](unsigned m) { heard.push_back(m); }), MIDIOUT_NOERROR);
        handle->ShortMsg(PackShortMessage(0x90, 60, 100));
        handle.reset();
        EXPECT_EQ(heard, (std::vector<unsigned>{MOM_OPEN, MOM_CLOSE}));
        // PackShortMessage puts the status in the lowest byte, then data1 and data2: 0x90, 60 =
        // 0x3C and 100 = 0x64 give 0x643C90.
        EXPECT_EQ(inner->ShortMessages(), (std::vector<uint32_t>{0x643C90}));
    }
    // Leaving the inner scope restores the outer set of one device.
    EXPECT_EQ(MidiOutGetNumDevs(), 1);
    MidiOutCaps caps;
    MidiOutGetDevCaps(0, caps);
    EXPECT_EQ(caps.ProductName, "Fora");
}

TEST(RecordingMidiDevice, KeepsEveryMessageFromSeveralThreadsInTimeOrder) {
    auto device = RecordingMidiDevice::Create();
    std::unique_ptr<MidiOutConnection> a, b;
    ASSERT_EQ(device->Open(a), MIDIOUT_NOERROR);
    // Connections are numbered in opening order, a as 1 and b as 2, which the loop below maps to
    // statuses 0x90 and 0x91.
    ASSERT_EQ(device->Open(b), MIDIOUT_NOERROR);
    auto send = [](MidiOutConnection* c, uint8_t status) {
        for (int i = 0; i < 2000; ++i) c->ShortMsg(PackShortMessage(status, i & 0x7F, 1));
    };
    std::thread ta(send, a.get(), 0x90), tb(send, b.get(), 0x91);
    ta.join();
    tb.join();
    // Only b is reset and closed, so the test expects one Reset, one Close and one connection
    // still open.
    b->Reset();
    b.reset();

    const auto log = device->Log();
    EXPECT_EQ(device->Count(Kind::ShortMsg), 4000);
    EXPECT_EQ(device->Count(Kind::Open), 2);
    EXPECT_EQ(device->Count(Kind::Reset), 1);
    EXPECT_EQ(device->Count(Kind::Close), 1);
    EXPECT_EQ(device->OpenConnections(), 1);
    for (size_t i = 1; i < log.size(); ++i) EXPECT_LE(log[i - 1].Time, log[i].Time);
    // Each connection's messages arrive in the order they were sent.
    int next[2] = {0, 0};
    for (const auto& e : log) {
        if (e.What != Kind::ShortMsg) continue;
        const int c = e.Connection - 1;
        EXPECT_EQ(MessageStatus(e.Message), 0x90 + c);
        // Data byte i wraps to i & 0x7F, so each connection's counter is compared the same way.
        EXPECT_EQ(MessageData1(e.Message), next[c]++ & 0x7F);
    }
}

TEST(MidiDeviceNotes, SilencesOnlyWhatIsStillSoundingOnce) {
    MidiDeviceNotes notes;
    // Note 60 starts twice and stops once, so it is still sounding. A note-on with velocity 0
    // counts as a stop. Controller 64 stays on for channel 5 and is released on channel 6.
    for (uint32_t m : {PackShortMessage(0x90, 60, 100), PackShortMessage(0x90, 60, 100),
                       PackShortMessage(0x80, 60, 0), PackShortMessage(0x92, 70, 90),
                       PackShortMessage(0x93, 71, 90), PackShortMessage(0x93, 71, 0),
                       PackShortMessage(0x80, 10, 0),  // never started: no counter below 0
                       PackShortMessage(0xB5, 64, 127), PackShortMessage(0xB6, 64, 127),
                       PackShortMessage(0xB6, 64, 0), PackShortMessage(0x90, 0xFF, 0xFF)})
        notes.Track(m);
    std::vector<uint32_t> sent;
    // Silence sends one note-off per sounding note, even one started twice, and a zero for the
    // held controller. It then forgets them, so a second call sends nothing.
    notes.Silence([&](uint32_t m) { sent.push_back(m); });
    // 0xFF data bytes arrive as note 127: a stray top bit is dropped, never used as an index.
    EXPECT_EQ(sent, (std::vector<uint32_t>{
                        PackShortMessage(0x80, 60, 0), PackShortMessage(0x80, 127, 0),
                        PackShortMessage(0x82, 70, 0), PackShortMessage(0xB5, 64, 0)}));
    sent.clear();
    notes.Silence([&](uint32_t m) { sent.push_back(m); });
    EXPECT_TRUE(sent.empty());
}

TEST(WavFileOutput, WritesInRealTimeAndFinishesTheHeader) {
    const TTempFolder dir("vocalio-mididev");
    const std::string path = (dir.Path() / "out.wav").string();
    int16_t next = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        auto output = WavFileOutput::Start(
            path,
            [&](int16_t* frames, int count) {
                // The callback fills count interleaved stereo frames of two int16 values each;
                // both channels get the running frame index.
                for (int i = 0; i < count; ++i, ++next) frames[2 * i] = frames[2 * i + 1] = next;
            },
            8000);
        ASSERT_TRUE(output);
        // Output is paced to real time, so 300 ms should give about 2400 frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Leaving the scope ends the output and writes the final sizes into the 44-byte header.
    const TWavSizes sizes = ReadWavSizes(path);
    EXPECT_EQ(sizes.FileSize, 44 + sizes.DataSize);
    EXPECT_EQ(sizes.RiffSize, 36 + sizes.DataSize);
    const TWavData wav = ReadWavFile(path);
    EXPECT_EQ(wav.SampleRate, 8000);
    EXPECT_EQ(wav.Channels, 2);
    // As many frames as the time it was open, within a pacing period; every frame in order.
    EXPECT_NEAR(double(wav.FrameCount()), 8000 * seconds, 8000 * 0.03);
    for (size_t i = 0; i < wav.FrameCount(); ++i) ASSERT_EQ(wav.Samples[2 * i], int16_t(i));

    // A folder that does not exist makes Start return an empty result.
    EXPECT_FALSE(WavFileOutput::Start((dir.Path() / "no/such/dir.wav").string(), {}, 8000));
}

TEST(FluidSynthDevice, SoundFontLookup) {
    const TTempFolder dir("vocalio-mididev");
    const std::string own = (dir.Path() / "own.sf2").string();
    std::ofstream(own) << "x";
    {
        TScopedEnv env("VOCALIO_SOUNDFONT", own.c_str());
        // A named SoundFont that exists is returned as given.
        EXPECT_EQ(FindSoundFont(), own);
    }
    {
        // A SoundFont named but missing is not silently replaced by another one.
        TScopedEnv env("VOCALIO_SOUNDFONT", "/no/such/font.sf2");
        EXPECT_EQ(FindSoundFont(), "");
    }
    TScopedEnv env("VOCALIO_SOUNDFONT", nullptr);
    const std::string found = FindSoundFont();
    // Without the variable, the lookup searches system locations; if none is installed, the rest
    // of the test is skipped.
    if (found.empty()) GTEST_SKIP() << "no Debian SoundFont installed";
    EXPECT_TRUE(found.starts_with("/usr/share/sounds/sf2/"));
}

// A synthesizer that cannot start is a failed open, never a crash; once the cause is gone the
// same device opens.
TEST(FluidSynthDevice, FailsToOpenWithoutSoundFontOrAudioOutputThenRecovers) {
    const TTempFolder dir("vocalio-mididev");
    auto synth = CreateFluidSynthDevice();
    std::unique_ptr<MidiOutConnection> handle;
    {
        // VOCALIO_AUDIO_FILE sends the synthesizer's audio to a WAV file, so no sound hardware is
        // needed.
        TScopedEnv font("VOCALIO_SOUNDFONT", "/no/such/font.sf2");
        TScopedEnv audio("VOCALIO_AUDIO_FILE", (dir.Path() / "a.wav").c_str());
        EXPECT_EQ(synth->Open(handle), MIDIOUT_NODRIVER);
        EXPECT_FALSE(handle);
    }
    {
        const std::string notFont = (dir.Path() / "not-a-font.sf2").string();
        // A file that exists but is not a valid SoundFont fails the same way.
        std::ofstream(notFont) << "RIFF but not really";
        TScopedEnv font("VOCALIO_SOUNDFONT", notFont.c_str());
        TScopedEnv audio("VOCALIO_AUDIO_FILE", (dir.Path() / "a.wav").c_str());
        EXPECT_EQ(synth->Open(handle), MIDIOUT_NODRIVER);
    }
    if (FindSoundFont().empty()) GTEST_SKIP() << "no SoundFont installed";
    {
        // A SoundFont is found, but the audio file's folder does not exist, so the open still
        // fails.
        TScopedEnv audio("VOCALIO_AUDIO_FILE", (dir.Path() / "missing/dir/a.wav").c_str());
        EXPECT_EQ(synth->Open(handle), MIDIOUT_NODRIVER);
    }
    const std::string path = (dir.Path() / "ok.wav").string();
    TScopedEnv audio("VOCALIO_AUDIO_FILE", path.c_str());
    std::unique_ptr<MidiOutConnection> second;
    // The same synth object that failed above now opens, because the causes are gone.
    ASSERT_EQ(synth->Open(handle), MIDIOUT_NOERROR);
    ASSERT_EQ(synth->Open(second), MIDIOUT_NOERROR);  // one synthesizer, shared
    handle->ShortMsg(PackShortMessage(0x90, 60, 100));
    handle->ShortMsg(PackShortMessage(0xFF, 0, 0));  // system reset byte: ignored
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Closing the first connection leaves the synthesizer running for the second, so the header
    // still shows no data.
    handle.reset();
    EXPECT_EQ(ReadWavSizes(path).DataSize, 0u) << "the file is finished by the last close";
    second.reset();
    // After the last close, at least 1/20 s at 44100 Hz (2205 frames) must have been written from
    // the 100 ms of sound.
    EXPECT_GT(ReadWavFile(path).FrameCount(), 44100 / 20);
}

TEST(SystemMidiDevices, DeviceZeroIsTheSynthesizer) {
    const auto devices = CreateSystemMidiDevices();
    ASSERT_GE(devices->Count(), 1);
    const MidiOutCaps caps = devices->Device(0)->Caps();
    EXPECT_EQ(caps.ProductName, "FluidSynth");
    EXPECT_EQ(caps.Technology, MOD_SYNTH);
    // Without the ALSA sequencer device no hardware ports can be listed, so the synthesizer is the
    // only device.
    if (!fs::exists("/dev/snd/seq")) {
        EXPECT_EQ(devices->Count(), 1);
    }
}
