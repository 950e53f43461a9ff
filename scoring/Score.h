#pragma once

// The score window. After a scored song the stage opens it modally: it computes the score, counts
// up to suspense music, lands on the score with a jingle chosen by the score's band and a remark,
// and closes by itself 6 s later, on Esc, or through "Detalhes..." (result DetailsResult: the
// stage then opens the details window).

#include <QDialog>
#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "karaoke/Sillable.h"
#include "midi/cmpMidiData.h"
#include "midi/cmpMidiPlayer.h"
#include "midi/cmpTrackOutputs.h"
#include "platform/MidiDevice.h"
#include "scoring/Analysis.h"

class QLabel;
class TImageButton;

// A one-shot timer of the GUI thread. The window counts up and closes with these; tests give
// their own to step through the count-up without waiting.
class TScoreTimer {
  public:
    virtual ~TScoreTimer() = default;
    // Calls onTimeout once, ms from now; replaces a pending call.
    virtual void Start(int ms, std::function<void()> onTimeout) = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
};
using TScoreTimerFactory = std::function<std::unique_ptr<TScoreTimer>()>;

// One number of the count-up: shown WaitMs after the previous one.
struct TCountUpStep {
    int WaitMs;
    int Value;
};
// The count-up before a score lands: seven random numbers 10..99 at waits growing from 135 ms by
// 15 ms, then score mod 10 + 10, + 20, ... up to the score, the waits growing by 15 ms more each
// time. Nothing for a score of 0. random gives a number 10..99.
std::vector<TCountUpStep> CountUpSteps(int score, const std::function<int()>& random);

// The jingle of a score's band: "Nota20" for 0..30, "Nota30" for 31..40, ... "Nota100" for 100.
QString PegaMidi(int score);
// The remarks of a score's band (one for 0: the microphone hint).
QStringList RemarksFor(int score);

struct TScoreOptions {
    // The difficulty menu's factor; 0 computes nothing and shows no score.
    double DifficultyFactor = 2.0;
    int32_t MinVolumeLevel = DefaultMinVolumeLevel;
    // Twice the size, no "Detalhes..." button.
    bool TVMode = false;
    // The device the song played on; the jingles play there too.
    int32_t MidiDevice = MIDI_MAPPER;
    // Qt timers when unset.
    TScoreTimerFactory Timers;
};

class TFrmScore : public QDialog {
    Q_OBJECT

  public:
    static constexpr int DetailsResult = 1111;
    static constexpr int EscResult = 1;
    static constexpr int ClosedResult = 2;  // closed by itself after ScoreShownMs
    static constexpr int ScoreShownMs = 6000;
    static constexpr int Width = 248, Height = 194;

    // Computes the score of syllables (writing their Ratio and Points) and starts the suspense.
    // syllables must outlive the window.
    TFrmScore(std::vector<TSillable>& syllables, const TScoreOptions& options,
              QWidget* parent = nullptr);
    ~TFrmScore() override;  // frees the jingle player

    int Score() const { return FScore; }
    // The band jingle's name once the score has landed ("Suspense" before).
    const QString& Jingle() const { return FJingle; }
    // A remark of the score's band, picked at random.
    QString PegaMensagem(int score) const;
    // Plays a built-in jingle once on the window's MIDI device, replacing the one playing. A
    // jingle that cannot be read or whose device does not open plays nothing: false.
    bool PlayJingle(const QString& name);
    // The private jingle player (tests watch it).
    const TMidiPlayer& JinglePlayer() const { return *FPlayer; }

    // The built-in jingle's bytes (names compare without regard to case); empty when missing.
    static QByteArray JingleBytes(const QString& name);

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  public slots:
    void done(int result) override;

  private:
    void BuildButtonFaces();
    void NextStep();
    void Land();
    void ShowNumber(int value);
    void StopJingle();
    int Scaled(int value) const { return value * FScale; }
    // A height on the panel: in TV mode the panel is drawn into a window cut short, so places
    // on it follow the panel's own scale.
    int PanelY(int value) const { return value * height() / Height; }

    std::vector<TSillable>& FSyllables;
    const TScoreOptions FOptions;
    const int FScale;
    int FScore = 0;
    QString FJingle;
    bool FStarted = false;
    bool FClosed = false;
    std::vector<TCountUpStep> FSteps;
    size_t FNextStep = 0;

    QImage FPanel;
    QLabel* FLabelScoreBG;
    QLabel* FLabelScoreFG;
    QLabel* FLabelMsg;
    TImageButton* FDetBtn;
    std::unique_ptr<TScoreTimer> FStepTimer;
    std::unique_ptr<TScoreTimer> FTimer1;

    // The jingle player of the window, apart from the song's: song data, outputs, player.
    std::unique_ptr<TMidiData> FData;
    std::unique_ptr<TTrackOutputs> FOutputs;
    std::unique_ptr<TMidiPlayer> FPlayer;
};
