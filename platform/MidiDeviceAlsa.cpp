/*
 * Lists the ALSA sequencer ports that other programs may write to, each as a device, and opens one
 * by creating a port of its own connected to it. Each open takes a sequencer handle of its own.
 * Short messages are encoded into sequencer events by an ALSA MIDI event parser and sent straight
 * to the port's subscribers, with no queue. MidiDeviceNotes records what each connection has
 * sounding, so Reset and destruction can silence it.
 */
#include "platform/MidiDeviceAlsa.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <string>

#include "platform/MidiDeviceNotes.h"

namespace {

// ALSA reports a missing sequencer on stderr; a machine without one simply has no ports.
void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Lets SeqHandle close the sequencer on every early return.
struct SeqCloser {
    void operator()(snd_seq_t* Seq) const { snd_seq_close(Seq); }
};
using SeqHandle = std::unique_ptr<snd_seq_t, SeqCloser>;

SeqHandle OpenSequencer() {
    // The quiet handler is installed only around the open; the default one is restored right
    // after.
    snd_lib_error_set_handler(QuietAlsaError);
    snd_seq_t* Seq = nullptr;
    const int Error = snd_seq_open(&Seq, "default", SND_SEQ_OPEN_OUTPUT, 0);
    snd_lib_error_set_handler(nullptr);
    if (Error < 0) return nullptr;
    // The name other sequencer clients see for this connection.
    snd_seq_set_client_name(Seq, "Vocalio");
    return SeqHandle(Seq);
}

// Program change and channel pressure carry one data byte, every other channel message two; the
// encoder is given exactly status plus that many bytes.
int DataBytes(std::uint8_t status) {
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0:
            return 1;
        default:
            return 2;
    }
}

class AlsaConnection : public MidiOutConnection {
  public:
    AlsaConnection(SeqHandle Seq, int port, snd_midi_event_t* parser)
        : FSeq(std::move(Seq)), FPort(port), FParser(parser) {}
    ~AlsaConnection() override {
        // Reset sends its note-offs through Send while the parser still exists; FSeq closes
        // afterwards, when the members are destroyed.
        Reset();
        snd_midi_event_free(FParser);
    }
    void ShortMsg(std::uint32_t message) override {
        // Only channel messages (0x80 to 0xEF) pass; system messages and stray data bytes are
        // dropped.
        if (MessageStatus(message) < 0x80 || MessageStatus(message) >= 0xF0) return;
        FNotes.Track(message);
        Send(message);
    }
    void Reset() override {
        // Silence messages go to Send, not ShortMsg, so they are not tracked again.
        FNotes.Silence([this](std::uint32_t Message) { Send(Message); });
    }

  private:
    void Send(std::uint32_t message) {
        const std::uint8_t Status = MessageStatus(message);
        // Data bytes are masked to 7 bits, so the encoder never finds a status byte where data
        // should be.
        const unsigned char Bytes[3] = {Status,
                                        static_cast<unsigned char>(MessageData1(message) & 0x7F),
                                        static_cast<unsigned char>(MessageData2(message) & 0x7F)};
        std::lock_guard Lock(FMutex);
        snd_seq_event_t Event;
        snd_seq_ev_clear(&Event);
        // Clears the encoder's state so that each message is encoded on its own.
        snd_midi_event_reset_encode(FParser);
        // A result of zero or less, or an event of type NONE, means the bytes were not a complete
        // message; it is dropped without a word.
        if (snd_midi_event_encode(FParser, Bytes, 1 + DataBytes(Status), &Event) <= 0 ||
            Event.type == SND_SEQ_EVENT_NONE)
            return;
        snd_seq_ev_set_source(&Event, FPort);
        // subs sends to every subscriber of our port, here the connected target; direct delivers
        // at once instead of through a queue.
        snd_seq_ev_set_subs(&Event);
        snd_seq_ev_set_direct(&Event);
        snd_seq_event_output_direct(FSeq.get(), &Event);
    }

    std::mutex FMutex;  // the sequencer handle and the parser serve one thread at a time
    SeqHandle FSeq;
    int FPort;
    snd_midi_event_t* FParser;
    MidiDeviceNotes FNotes;
};

class AlsaPortDevice : public MidiOutDevice {
  public:
    AlsaPortDevice(int client, int port, std::string name, std::uint16_t technology)
        : FClient(client), FPort(port), FCaps{std::move(name), technology} {}

    MidiOutCaps Caps() const override { return FCaps; }

    unsigned Open(std::unique_ptr<MidiOutConnection>& connection) override {
        SeqHandle Seq = OpenSequencer();
        // No sequencer at all means the device cannot run here.
        if (!Seq) return MIDIOUT_NODRIVER;
        const int Port = snd_seq_create_simple_port(
            Seq.get(), "Vocalio", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (Port < 0) return MIDIOUT_ERROR;
        // EBUSY means another program holds the port, which the classic API reports as
        // MIDIOUT_ALLOCATED.
        if (const int Error = snd_seq_connect_to(Seq.get(), Port, FClient, FPort); Error < 0)
            return Error == -EBUSY ? MIDIOUT_ALLOCATED : MIDIOUT_ERROR;
        snd_midi_event_t* Parser = nullptr;
        // The parser needs room for one three-byte short message only.
        if (snd_midi_event_new(16, &Parser) < 0) return MIDIOUT_ERROR;
        connection = std::make_unique<AlsaConnection>(std::move(Seq), Port, Parser);
        return MIDIOUT_NOERROR;
    }

  private:
    int FClient;
    int FPort;
    MidiOutCaps FCaps;
};

// A port of any of these types is reported as MOD_SYNTH; any other is reported as MOD_MIDIPORT.
constexpr unsigned SynthTypes = SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_DIRECT_SAMPLE |
                                SND_SEQ_PORT_TYPE_SAMPLE | SND_SEQ_PORT_TYPE_SYNTHESIZER;
// A port must accept both direct writes and write subscriptions.
constexpr unsigned Writable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

}  // namespace

std::vector<std::shared_ptr<MidiOutDevice>> EnumerateAlsaOutputPorts() {
    std::vector<std::shared_ptr<MidiOutDevice>> Ports;
    SeqHandle Seq = OpenSequencer();
    if (!Seq) return Ports;
    const int Self = snd_seq_client_id(Seq.get());
    snd_seq_client_info_t* Client;
    snd_seq_port_info_t* Port;
    snd_seq_client_info_alloca(&Client);
    snd_seq_port_info_alloca(&Port);
    // -1 places the query before the first client, so the first query_next returns the first
    // client.
    snd_seq_client_info_set_client(Client, -1);
    while (snd_seq_query_next_client(Seq.get(), Client) >= 0) {
        const int Id = snd_seq_client_info_get_client(Client);
        // The system client announces; "Midi Through" only passes MIDI on and makes no sound.
        if (Id == SND_SEQ_CLIENT_SYSTEM || Id == Self ||
            std::string(snd_seq_client_info_get_name(Client)) == "Midi Through")
            continue;
        snd_seq_port_info_set_client(Port, Id);
        snd_seq_port_info_set_port(Port, -1);
        while (snd_seq_query_next_port(Seq.get(), Port) >= 0) {
            const unsigned Caps = snd_seq_port_info_get_capability(Port);
            // NO_EXPORT ports are private to their client and not offered.
            if ((Caps & Writable) != Writable || (Caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
            const unsigned Type = snd_seq_port_info_get_type(Port);
            // Devices are numbered in the order the sequencer lists clients and ports.
            Ports.push_back(std::make_shared<AlsaPortDevice>(
                Id, snd_seq_port_info_get_port(Port), snd_seq_port_info_get_name(Port),
                (Type & SynthTypes) ? MOD_SYNTH : MOD_MIDIPORT));
        }
    }
    return Ports;
}
