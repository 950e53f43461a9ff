// Shows the score window for a given score as the stage would after a song, then the details
// window when "Detalhes..." is clicked, on a recording MIDI device (no sound). The desktop test
// runs it under Xvfb and drives it with xdotool.
//
//   score_windows_demo SCORE [--tv]     prints the score when the windows have closed

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/MidiDeviceRecording.h"
#include "scoring/Detalhes.h"
#include "tests/score/ScoreSupport.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: score_windows_demo SCORE [--tv]\n");
        return 2;
    }
    ScopedMidiDevices devices({RecordingMidiDevice::Create()});
    std::vector<TSillable> syllables = SyllablesScoring(std::atoi(argv[1]));
    TScoreOptions options;
    options.MidiDevice = 0;
    options.TVMode = argc > 2 && std::strcmp(argv[2], "--tv") == 0;
    const int score = RunScoreWindows(syllables, options, nullptr, [] {});
    std::printf("%d\n", score);
    return 0;
}
