#pragma once

// The score details: one row per syllable of the song just sung (text, melody note, its length,
// hit index, loudness, points) under a piano keyboard. Down sounds the melody note of the row it
// leaves, so the singer hears what should have been sung.
//
// The stage opens it modally after the score window answered "Detalhes...", with the song
// stopped, so that the keyboard has the MIDI output to itself, and frees it when it returns.

#include <QDialog>
#include <QImage>
#include <cstdint>
#include <functional>
#include <vector>

#include "karaoke/Sillable.h"
#include "scoring/Score.h"

class QTableWidget;
class TImageButton;
class TMIDIKeys;

// How the keyboard shows a melody whose notes span the octaves lowest..highest (note div 12):
// four octaves of 15-pixel keys, or six of 10-pixel keys for a range of five octaves or more,
// with the melody in the middle.
struct TKeyboardFit {
    int NoteWidth;
    int BaseOctave;
};
TKeyboardFit FitKeyboard(int lowestOctave, int highestOctave);

class TFrmDetalhes : public QDialog {
    Q_OBJECT

  public:
    static constexpr int Width = 497, Height = 281;
    static constexpr int EscResult = 1;
    static constexpr int KeyboardChannel = 4;

    // midiDevice: the device the keyboard plays on (the song's).
    TFrmDetalhes(const std::vector<TSillable>& syllables, int32_t midiDevice,
                 QWidget* parent = nullptr);
    ~TFrmDetalhes() override;

    QTableWidget* Table() const { return FTable; }
    // Null once the window has closed (closing frees it, and with it its MIDI device).
    TMIDIKeys* Keyboard() const { return FKeys; }

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  public slots:
    void done(int result) override;

  private:
    void FillTable();
    bool TableKey(QKeyEvent* event, bool pressed);

    const std::vector<TSillable>& FSyllables;
    QImage FPanel;
    QTableWidget* FTable;
    TMIDIKeys* FKeys;
    TImageButton* FPwrBtn;
    // Down is held: its auto-repeats neither move the row nor sound the note again.
    bool FDownHeld = false;
};

// What the stage runs when a scored song has ended: the score window, modally, and when the
// singer asks for "Detalhes...", beforeDetails (the stage stops the song there, so the keyboard
// has the device to itself) and then the details window on the same syllables. Both windows are
// freed before it returns. Returns the score.
int RunScoreWindows(std::vector<TSillable>& syllables, const TScoreOptions& options,
                    QWidget* parent, const std::function<void()>& beforeDetails);
