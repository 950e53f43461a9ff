// The karaoke mode: --json --karaoke [--stage WxH] FILE loads the song as the player does
// (lyric and melody tracks, syllables with times, notes and layout) without playing it, and adds
// what it found to the song's JSON.

#include <QImage>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>

#include "karaoke/MidiKar.h"
#include "platform/MidiDevice.h"
#include "platform/MidiDeviceRecording.h"
#include "tools/vocalio-info/GuiApplication.h"
#include "tools/vocalio-info/InfoMode.h"
#include "tools/vocalio-info/SongJson.h"

namespace {

// The same text serves as the usage line and as the registered usage.
constexpr const char* Usage = "--json --karaoke [--stage WxH] FILE";

// Accepts only a number, x or X, and a number, each within 1..16384. The scan must match exactly
// three items; any trailing character is taken by the fourth %c, which raises the count to 4 and
// fails. "800x600" passes and "800x600px" does not.
bool ParseStage(const std::string& text, int& width, int& height) {
    char separator = 0;
    char rest = 0;
    return std::sscanf(text.c_str(), "%d%c%d%c", &width, &separator, &height, &rest) == 3 &&
           (separator == 'x' || separator == 'X') && width > 0 && height > 0 && width <= 16384 &&
           height <= 16384;
}

// Writes the karaoke findings as one nested object. The syllables come from kar.Lyric(), which
// RunKaraoke checks for null before calling this.
void WriteKaraoke(TJsonWriter& json, TMidiKar& kar) {
    json.BeginObject()
        .Field("lyric_track", kar.LyricTrack)
        .Field("melody_track", kar.MelodyTrack)
        .Field("info", kar.Info)
        .Field("duration", kar.Duration)
        .Field("length_ms", kar.LengthMs)
        .Field("end_tick", kar.EndTick)
        .Field("has_no_lyrics", kar.HasNoLyrics());
    json.Key("syllables").BeginArray();
    for (const TSillable& s : kar.Lyric()->AllSillables())
        json.BeginObject()
            .Field("tick", s.Tick)
            .Field("time", s.Time)
            .Field("note", s.Note)
            .Field("duration", s.Duration)
            .Field("line", s.Line)
            .Field("paragraph", s.Paragraph)
            .Field("line_left", s.LineLeft)
            .Field("text", s.Text)
            .EndObject();
    json.EndArray().EndObject();
}

int RunKaraoke(const std::vector<std::string>& Args) {
    int width = 1024, height = 768;
    std::vector<std::string> rest = Args;
    // --stage is only recognized as the first argument with exactly one file after it; "--stage
    // 800x600" on its own falls through to the usage message.
    if (rest.size() == 3 && rest[0] == "--stage") {
        if (!ParseStage(rest[1], width, height)) {
            std::cerr << "vocalio-info: --stage wants WIDTHxHEIGHT, such as 1024x768\n";
            return 2;
        }
        // Drops the option and its value so that rest holds only the file.
        rest.erase(rest.begin(), rest.begin() + 2);
    }
    if (rest.size() != 1) {
        std::cerr << "usage: vocalio-info " << Usage << '\n';
        return 2;
    }
    // Created before LoadLyricFont and the song load, which need the application for fonts; it
    // lives until the function returns.
    const std::unique_ptr<QGuiApplication> app = CreateGuiApplication();
    // The song is prepared for playing but never played: its outputs go to a silent device.
    const ScopedMidiDevices silent(
        std::vector<std::shared_ptr<MidiOutDevice>>{RecordingMidiDevice::Create("Silent")});

    QImage stage(width, height, QImage::Format_RGB32);
    stage.fill(Qt::black);
    // The stage is the surface the layout works on, so layout values such as line_left depend on
    // --stage.
    TMidiKar kar(&stage, LoadLyricFont(), nullptr, 0);
    bool failed = false;
    // The loader can report problems through ShowMessage without throwing, so the flag turns any
    // printed message into exit status 1.
    kar.ShowMessage = [&failed](const std::string& text) {
        std::cerr << text << '\n';
        failed = true;
    };
    try {
        kar.LoadSong(rest[0], true);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    if (failed) return 1;
    // Checked after loading because WriteKaraoke dereferences Lyric().
    if (kar.Lyric() == nullptr) {
        std::cerr << "vocalio-info: " << rest[0] << " has no tracks\n";
        return 1;
    }
    TSongJsonExtras extras;
    // WriteSongJson runs this callback while it writes the document, so it reads kar by reference
    // while kar is still a live local.
    extras.Fields.emplace_back("karaoke", [&kar](TJsonWriter& json) { WriteKaraoke(json, kar); });
    TJsonWriter json(std::cout);
    WriteSongJson(json, rest[0], kar.Data(), extras);
    std::cout << '\n';
    // A failed write to standard output turns into status 1.
    return std::cout.good() ? 0 : 1;
}

// Runs during static initialization; the variable exists only so that the registration call runs
// before main.
const bool registered = RegisterInfoMode(
    {"--json --karaoke", Usage,
     "the song as the karaoke player prepares it: lyric and melody tracks, syllables with "
     "times, notes and layout, on a stage of 1024x768 unless given",
     &RunKaraoke});

}  // namespace
