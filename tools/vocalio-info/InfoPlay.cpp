// The play mode: --play [--tempo PERCENT] [--key SEMITONES] [--device N] FILE... loads each song
// as the karaoke player does, plays it in real time on a MIDI device and writes its lyric to the
// terminal in time, syllable by syllable, as the stage would highlight it.

#include <QImage>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

#include "karaoke/MidiKar.h"
#include "platform/MidiDevice.h"
#include "platform/MidiDeviceFluidSynth.h"
#include "tools/vocalio-info/GuiApplication.h"
#include "tools/vocalio-info/InfoMode.h"

namespace {

constexpr const char* Usage = "--play [--tempo PERCENT] [--key SEMITONES] [--device N] FILE...";
// The control panel's limits.
constexpr int MinTempo = 10, MaxTempo = 400;
constexpr int MinKey = -24, MaxKey = 24;
// How often the lyric is compared with the player's position.
constexpr std::chrono::milliseconds PollInterval{25};
constexpr int StageWidth = 1024, StageHeight = 768;
constexpr int InterruptedStatus = 128 + SIGINT;

// Set by the signal handler, read by the lyric loop.
std::atomic<bool> Interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// Set at the end of the song, on the player's timer thread; only this flag crosses over to the
// lyric loop. It outlives the song object, so a late event never finds it gone.
std::atomic<bool> SongEnded{false};

void OnInterrupt(int) {
    Interrupted.store(true);
}

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    // A second Ctrl+C ends the program at once, should stopping ever hang.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A closed pipe on standard output shows as a failed write, so the device is still closed.
    std::signal(SIGPIPE, SIG_IGN);
}

struct TPlayOptions {
    int Tempo = 100;
    int Key = 0;
    int Device = MIDI_MAPPER;
    std::vector<std::string> Files;
};

std::optional<TPlayOptions> ParseOptions(const std::vector<std::string>& args) {
    TPlayOptions options;
    size_t i = 0;
    for (; i + 1 < args.size() && args[i].starts_with("--"); i += 2) {
        const std::string& name = args[i];
        const std::string& value = args[i + 1];
        bool valid = false;
        if (name == "--tempo")
            valid = ParseInt(value, MinTempo, MaxTempo, options.Tempo);
        else if (name == "--key")
            valid = ParseInt(value, MinKey, MaxKey, options.Key);
        else if (name == "--device")
            valid = ParseInt(value, MIDI_MAPPER, 9999, options.Device);
        else {
            std::cerr << "vocalio-info: unknown option " << name << '\n';
            return std::nullopt;
        }
        if (!valid) {
            std::cerr << "vocalio-info: " << name << " " << value << " is out of range (tempo "
                      << MinTempo << ".." << MaxTempo << ", key " << MinKey << ".." << MaxKey
                      << ", device -1 or a device number)\n";
            return std::nullopt;
        }
    }
    options.Files.assign(args.begin() + std::ptrdiff_t(i), args.end());
    // Options come before the songs.
    const auto isOption = [](const std::string& arg) { return arg.starts_with("--"); };
    if (options.Files.empty() ||
        std::any_of(options.Files.begin(), options.Files.end(), isOption)) {
        std::cerr << "usage: vocalio-info " << Usage << '\n';
        return std::nullopt;
    }
    return options;
}

// Texts come from the song file: control characters, C0 and C1 (which terminals read as escape
// sequences), never reach the terminal. A tab becomes a space.
std::string Printable(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\t') {
            result += ' ';
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            ++i;
        } else if (c >= 0x20 && c != 0x7F) {
            result += text[i];
        }
    }
    return result;
}

std::string TrimLeft(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

// The device list for a wrong device number.
void ReportDevices(int device) {
    std::cerr << "vocalio-info: there is no MIDI output " << device << "; the outputs are:\n"
              << "  -1  the default output\n";
    for (int id = 0; id < MidiOutGetNumDevs(); ++id) {
        MidiOutCaps caps;
        if (MidiOutGetDevCaps(id, caps) == MIDIOUT_NOERROR)
            std::cerr << "  " << id << "  " << Printable(caps.ProductName) << '\n';
    }
}

// The song's title lines (or the file name when it has none) and its length.
void PrintHeader(const TMidiKar& kar, const std::string& file) {
    bool titled = false;
    size_t start = 0;
    while (start <= kar.Info.size()) {
        const size_t end = std::min(kar.Info.find('\r', start), kar.Info.size());
        const std::string line = Printable(kar.Info.substr(start, end - start));
        if (!TrimLeft(line).empty()) {
            std::cout << line << '\n';
            titled = true;
        }
        start = end + 1;
    }
    if (!titled) std::cout << Printable(std::filesystem::path(file).stem().string()) << '\n';
    std::cout << "Duration " << kar.Duration << "\n\n" << std::flush;
}

// Writes the lyric as it is sung: a syllable when the player reaches its tick, a new terminal
// line with each lyric line, a blank line between paragraphs.
class TLyricPrinter {
  public:
    explicit TLyricPrinter(const TLyric& lyric) : Lyric(lyric) {}

    // Writes every syllable due at the player's position.
    void Advance(int32_t position) {
        const std::vector<TSillable>& sillables = Lyric.AllSillables();
        bool wrote = false;
        for (; Next < sillables.size() && sillables[Next].Tick <= position; ++Next) {
            Write(sillables[Next], Next > 0 ? &sillables[Next - 1] : nullptr);
            wrote = true;
        }
        if (wrote) std::cout << std::flush;
    }

    // Ends the last line.
    void Finish() {
        if (Next > 0) std::cout << '\n' << std::flush;
    }

  private:
    void Write(const TSillable& sillable, const TSillable* previous) {
        const bool newLine = previous == nullptr || sillable.Line != previous->Line;
        if (previous != nullptr && newLine)
            std::cout << (sillable.Paragraph != previous->Paragraph ? "\n\n" : "\n");
        const std::string text = Printable(sillable.Text);
        std::cout << (newLine ? TrimLeft(text) : text);
    }

    const TLyric& Lyric;
    size_t Next = 0;
};

// Plays the loaded song to its end or to an interrupt; true when it ended by itself.
// The song's OnStop must set SongEnded.
bool PlayWithLyric(TMidiKar& kar) {
    TLyricPrinter printer(*kar.Lyric());
    // The previous song's player has stopped for good: no late event can set the flag again.
    SongEnded.store(false);
    kar.Play();
    while (!SongEnded.load() && !Interrupted.load() && std::cout.good()) {
        printer.Advance(kar.Player().Position());
        std::this_thread::sleep_for(PollInterval);
    }
    const bool finished = SongEnded.load() && !Interrupted.load();
    if (finished) printer.Advance(kar.Player().Position());
    printer.Finish();
    // Waits for the timer thread, silences every note and closes the device (which finishes an
    // audio file).
    kar.Stop();
    return finished;
}

// Loads one song and plays it; the exit status of the song: 0 when it played to its end.
int PlaySong(TMidiKar& kar, const std::string& file, const TPlayOptions& options) {
    try {
        // A device that does not open fails here too, with the output port's message.
        kar.LoadSong(file, true);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    if (kar.LoadAborted()) return 1;  // the message is out already
    if (kar.Data().TrackCount() < 1) {
        std::cerr << "vocalio-info: " << file << " has no tracks\n";
        return 1;
    }
    kar.Player().SetTempoPercent(options.Tempo);
    kar.SetTranspose(options.Key);
    PrintHeader(kar, file);
    if (PlayWithLyric(kar)) return std::cout.good() ? 0 : 1;
    return Interrupted.load() ? InterruptedStatus : 1;
}

int RunPlay(const std::vector<std::string>& Args) {
    const std::optional<TPlayOptions> options = ParseOptions(Args);
    if (!options) return 2;
    if (options->Device != MIDI_MAPPER && options->Device >= MidiOutGetNumDevs()) {
        ReportDevices(options->Device);
        return 1;
    }
    const std::unique_ptr<QGuiApplication> app = CreateGuiApplication();

    QImage stage(StageWidth, StageHeight, QImage::Format_RGB32);
    stage.fill(Qt::black);
    TMidiKar kar(&stage, LoadLyricFont(), nullptr, options->Device);
    kar.ShowMessage = [](const std::string& text) { std::cerr << text << '\n'; };
    kar.OnStop = [] { SongEnded.store(true); };
    InstallInterruptHandler();
    // The songs play in turn, as reserved songs do; the first one that fails ends the list.
    int status = 0;
    for (size_t i = 0; i < options->Files.size() && status == 0; ++i) {
        if (i > 0) std::cout << '\n';
        status = PlaySong(kar, options->Files[i], *options);
    }
    if (options->Device == MIDI_MAPPER || options->Device == 0)
        std::cerr << "vocalio-info: " << SynthStreamSummary() << '\n';
    return status;
}

const bool registered = RegisterInfoMode(
    {"--play", Usage,
     "plays songs in turn on a MIDI device (-1, the default, is the embedded synthesizer) and "
     "writes their lyrics in time; Ctrl+C stops",
     &RunPlay});

}  // namespace
