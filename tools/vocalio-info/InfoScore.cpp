// The score mode: --score --mic VOICE.wav [--difficulty N] [--key K] [--track] SONG plays SONG in
// real time as the stage does (its performance loop, the microphone, the scoring) with VOICE.wav
// sung into the microphone, and prints the score and what was heard of each syllable as JSON;
// with --track also the sung pitch along the song, as the stage's pitch guide follows it.

#include <QImage>
#include <QTimer>
#include <cmath>
#include <deque>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

#include "show/PerformanceLoop.h"
#include "karaoke/MidiKar.h"
#include "platform/AudioCapture.h"
#include "platform/MidiDevice.h"
#include "scoring/Analysis.h"
#include "scoring/Mic.h"
#include "scoring/PitchTrack.h"
#include "tools/vocalio-info/GuiApplication.h"
#include "tools/vocalio-info/InfoMode.h"
#include "tools/vocalio-info/JsonWriter.h"

namespace {

constexpr const char* Usage = "--score --mic VOICE.wav [--difficulty N] [--key K] [--track] SONG";
// The levels of the difficulty menu, from "Muito fácil" (1) to "Muito difícil" (5).
constexpr int MinDifficulty = 1, MaxDifficulty = 5, NormalDifficulty = 3;
constexpr int MinKey = -24, MaxKey = 24;
constexpr int StageWidth = 1024, StageHeight = 768;
// What the stage waits between a song's end and its score.
constexpr int ScoreDelayMs = 100;
// The pitch guide's frames at 60 a second.
constexpr int TrackFrameMs = 16;

struct TScoreModeOptions {
    std::string Voice;
    int Difficulty = NormalDifficulty;
    int Key = 0;
    bool Track = false;
    std::string Song;
};

std::optional<TScoreModeOptions> ParseOptions(const std::vector<std::string>& args) {
    TScoreModeOptions options;
    size_t i = 0;
    while (i + 1 < args.size() && args[i].starts_with("--")) {
        const std::string& name = args[i];
        if (name == "--track") {
            options.Track = true;
            ++i;
            continue;
        }
        const std::string& value = args[i + 1];
        bool valid = true;
        if (name == "--mic")
            options.Voice = value;
        else if (name == "--difficulty")
            valid = ParseInt(value, MinDifficulty, MaxDifficulty, options.Difficulty);
        else if (name == "--key")
            valid = ParseInt(value, MinKey, MaxKey, options.Key);
        else {
            std::cerr << "vocalio-info: unknown option " << name << '\n';
            return std::nullopt;
        }
        if (!valid) {
            std::cerr << "vocalio-info: " << name << " " << value << " is out of range (difficulty "
                      << MinDifficulty << ".." << MaxDifficulty << ", key " << MinKey << ".."
                      << MaxKey << ")\n";
            return std::nullopt;
        }
        i += 2;
    }
    if (i + 1 != args.size() || options.Voice.empty() || args[i].starts_with("--")) {
        std::cerr << "usage: vocalio-info " << Usage << '\n';
        return std::nullopt;
    }
    options.Song = args[i];
    return options;
}

// The stage without a window: the lyric timer and the microphone's last-note timer on the event
// loop, the cue light and the pictures nowhere.
class TScoreRunner : private IPerformanceStage {
  public:
    // track: follow the sung pitch as the pitch guide does.
    TScoreRunner(TMidiKar& song, TMicrophone& microphone, int keyShift, bool track)
        : FSong(song),
          FMicrophone(microphone),
          FKeyShift(keyShift),
          FLoop(song, &microphone, *this) {
        if (track) {
            FLive = std::make_shared<TLivePitch>();
            FMicrophone.SetSampleListener(FLive, FLive->Settings().Piece);
            // The estimates are placed in the song's time soon after they are made, at the rate
            // of the guide's frames.
            FTrackTimer.setInterval(TrackFrameMs);
            QObject::connect(&FTrackTimer, &QTimer::timeout, [this] { TakeTrack(); });
        }
        FLyricTimer.setInterval(TPerformanceLoop::LyricTimerInterval);
        QObject::connect(&FLyricTimer, &QTimer::timeout, [this] { FLoop.LyricTimerTimer(); });
        FMicrophoneTimer.setSingleShot(true);
        QObject::connect(&FMicrophoneTimer, &QTimer::timeout,
                         [this] { FLoop.MicrophoneTimerTimer(); });
        // The song's end is raised on the player's thread: the rest happens on this one.
        FSong.OnStop = [this] {
            QMetaObject::invokeMethod(
                &FLyricTimer, [this] { SongEnded(); }, Qt::QueuedConnection);
        };
    }

    ~TScoreRunner() {
        FSong.OnStop = nullptr;
        if (FLive) FMicrophone.SetSampleListener(nullptr, 0);
    }

    const TPitchHistory& Track() const { return FTrack; }

    // Plays the song to its end; the lyric then holds what the microphone heard.
    void Perform(TWavFileCapture& capture) {
        FSong.SetTranspose(FKeyShift);
        FSong.Play();
        FLoop.StartSong();
        FLoop.ListenFrom(0);
        // The voice was recorded from the song's time 0; playback starts at its first note.
        capture.SetStartMs(FSong.Player().Time());
        FMicrophone.Start(true);
        FLoop.Espere();
        FLyricTimer.start();
        if (FLive) FTrackTimer.start();
        QCoreApplication::exec();
    }

  private:
    void SetLyricTimerEnabled(bool enabled) override {
        if (enabled)
            FLyricTimer.start();
        else
            FLyricTimer.stop();
    }
    void ShowCueLight(TCueLight) override {}
    void ChangeImage() override {}
    void DisableMicrophoneAfterDelay(int32_t ms) override { FMicrophoneTimer.start(ms); }
    int KeyShift() const override { return FKeyShift; }

    // As on the stage: the last syllable's measurement is kept, the microphone stops, and the
    // score comes a moment later.
    void SongEnded() {
        FLyricTimer.stop();
        if (FMicrophoneTimer.isActive()) {
            FMicrophoneTimer.stop();
            FLoop.MicrophoneTimerTimer();
        } else {
            FLoop.StoreMeasurement();
        }
        FMicrophone.Stop();
        if (FLive) {
            TakeTrack();
            FTrackTimer.stop();
        }
        QTimer::singleShot(ScoreDelayMs, [] { QCoreApplication::quit(); });
    }

    void TakeTrack() {
        FTrack.Take(*FLive, PitchClockUs(), FSong.Player().HeardTime(),
                    FSong.Player().TempoPercent());
    }

    TMidiKar& FSong;
    TMicrophone& FMicrophone;
    const int FKeyShift;
    TPerformanceLoop FLoop;
    QTimer FLyricTimer;
    QTimer FMicrophoneTimer;
    std::shared_ptr<TLivePitch> FLive;
    QTimer FTrackTimer;
    TPitchHistory FTrack;
};

void PrintReport(int score, int difficulty, const std::vector<TSillable>& syllables,
                 const std::deque<TPitchPoint>* track) {
    TJsonWriter json(std::cout);
    json.BeginObject().Field("score", score).Field("difficulty", difficulty);
    json.Key("syllables").BeginArray();
    for (size_t i = 0; i < syllables.size(); ++i) {
        const TSillable& s = syllables[i];
        json.BeginObject()
            .Field("index", int64_t(i))
            .Field("text", std::string_view(s.Text))
            .Field("note", s.Note)
            .Field("time", s.Time)
            .Field("points", s.Points)
            .Field("ratio", s.Ratio)
            .Field("level", s.Level)
            .Field("blocks", s.BufferCount)
            .EndObject();
    }
    json.EndArray();
    if (track) {
        json.Key("track").BeginArray();
        for (const TPitchPoint& point : *track) {
            json.BeginObject().Field("time", point.TimeMs).Key("pitch");
            if (point.Pitch)
                json.Number(std::round(double(*point.Pitch) * 100) / 100);
            else
                json.Null();
            json.EndObject();
        }
        json.EndArray();
    }
    json.EndObject();
    json.Flush();
    std::cout << '\n' << std::flush;
}

int RunScore(const std::vector<std::string>& args) {
    const std::optional<TScoreModeOptions> options = ParseOptions(args);
    if (!options) return 2;
    auto capture = std::make_unique<TWavFileCapture>(options->Voice);
    if (const int result = capture->Probe(); result != CaptureOk) {
        std::cerr << "vocalio-info: " << options->Voice
                  << " is not a voice to score (a PCM WAV file of 8 or 16 bits), error " << result
                  << '\n';
        return 1;
    }
    TWavFileCapture& voice = *capture;
    const std::unique_ptr<QGuiApplication> app = CreateGuiApplication();

    QImage stage(StageWidth, StageHeight, QImage::Format_RGB32);
    stage.fill(Qt::black);
    TMidiKar kar(&stage, LoadLyricFont(), nullptr, MIDI_MAPPER);
    kar.ShowMessage = [](const std::string& text) { std::cerr << text << '\n'; };
    try {
        kar.LoadSong(options->Song, true);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    if (kar.LoadAborted()) return 1;
    if (kar.MelodyTrack == -1 || !kar.Lyric() || kar.Lyric()->Count() == 0) {
        std::cerr << "vocalio-info: " << options->Song
                  << " has no melody under its lyric: there is nothing to score\n";
        return 1;
    }

    TMicrophoneServices services;
    services.Capture = std::move(capture);
    services.AutoAdjustMixer = false;
    bool microphoneFailed = false;
    services.ShowError = [&](const QString& text) {
        std::cerr << text.toStdString() << '\n';
        microphoneFailed = true;
    };
    TMicrophone microphone(nullptr, 1024, 8000, 16, std::move(services));
    std::deque<TPitchPoint> track;
    {
        TScoreRunner runner(kar, microphone, options->Key, options->Track);
        runner.Perform(voice);
        track = runner.Track().Points();
    }
    std::vector<TSillable> syllables = kar.Lyric()->AllSillables();
    kar.Stop();
    if (microphoneFailed) return 1;
    const double factor = DifficultyFactorOf(TDifficulty(options->Difficulty - 1));
    const int score = ComputeScore(syllables, DefaultMinVolumeLevel, factor);
    PrintReport(score, options->Difficulty, syllables, options->Track ? &track : nullptr);
    return std::cout.good() ? 0 : 1;
}

const bool registered = RegisterInfoMode(
    {"--score", Usage,
     "plays a song in real time as the stage does, with the WAV file VOICE.wav (recorded along "
     "the song from its start) as the microphone, and prints the score and each syllable's "
     "measurement as JSON; difficulty 1 \"Muito fácil\" .. 5 \"Muito difícil\", 3 \"Normal\" by "
     "default; --track adds the sung pitch along the song (\"track\": time in ms, pitch as a MIDI "
     "number or null when nothing is sung), as the pitch guide follows it",
     &RunScore});

}  // namespace
