#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "karaoke/Sillable.h"

// Raised by TLyric::Prepare when a line cannot fit the stage at any font size.
class ELyricLayout : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

extern const char* const LyricLayoutErrorText;

// The four lyric colours; stored in the settings as 0x00BBGGRR integers.
struct TLyricColors {
    QColor NormalFill{255, 255, 0};
    QColor NormalOutline{0, 0, 0};
    QColor HighlightFill{255, 0, 255};
    QColor HighlightOutline{255, 255, 255};
};

QColor ColorFromBGR(int32_t value);
// The colours from "FontColor Normal Fill" and its siblings, each with its default.
TLyricColors LoadLyricColors();
// The stage's lyric font: face from "FontName" (default "Times New Roman"), 14 points, bold.
QFont LoadLyricFont();

// The lyric of one song and its drawing: two line slots near the bottom of the stage, the line
// being sung and the next one, the sung part overdrawn in the highlight colours.
class TLyric {
  public:
    using TInvalidate = std::function<void(const QRect&)>;

    // stageBitmap is the stage's back buffer (not owned, must outlive the lyric); stageFont the
    // lyric font whose size Prepare fits to the stage; invalidate asks the window to repaint a
    // rectangle of the stage.
    TLyric(QImage* stageBitmap, const QFont& stageFont, TInvalidate invalidate = {});

    // Adds one syllable. "\r" in the text starts a new line, "\n" a new paragraph; raw keeps the
    // text's spaces as they are.
    void AddSillable(int32_t tick, int32_t time, bool raw, const std::string& text);
    // Fits the font to width and places the two slots; raises ELyricLayout.
    void Prepare(int width);

    int Count() const { return static_cast<int>(FSillables.size()); }
    TSillable GetSillable(int index) const { return FSillables.at(index); }
    const std::vector<TSillable>& AllSillables() const { return FSillables; }
    void SetDuration(int index, int32_t value) { FSillables.at(index).Duration = value; }
    void SetNote(int index, int32_t value) { FSillables.at(index).Note = value; }
    void SetPoints(int index, int32_t value) { FSillables.at(index).Points = value; }
    void SetRatio(int index, int32_t value) { FSillables.at(index).Ratio = value; }
    void SetAnalysis(int index, double powerLow, double powerCentre, double powerHigh,
                     int32_t bufferCount, int32_t level);

    int FirstLine() const { return FSillables.empty() ? 0 : FSillables.front().Line; }
    int LastLine() const { return FSillables.empty() ? -1 : FSillables.back().Line; }
    std::string LineText(int line) const;

    // Draws the line of the syllable at Index and the next line; with highlight, the part of the
    // line sung up to and including that syllable in the highlight colours.
    void DrawCurrent(bool highlight);
    void ClearAll();
    void ResetIndex() { Index = 0; }
    // Takes the stage pixels under both slots as their background.
    void CaptureBackground();

    int Index = 0;
    int LineWidth = 0;
    int LineHeight = 0;
    int Left = 0;
    int Top = 0;
    TLyricColors Colors;

    const QFont& LineFont() const { return FFont; }
    const QImage& Line1() const { return FLines[0]; }
    const QImage& Line2() const { return FLines[1]; }

  private:
    struct TLineRange {
        int First = 0;  // index of its first syllable
        int Last = -1;  // index of its last syllable
    };

    TLineRange RangeOfLine(int line) const;
    void RestoreSlot(int slot);
    void ShowSlot(int slot);
    void DrawText(QImage& image, int x, const QString& text, const QColor& outline,
                  const QColor& fill) const;
    // The slot's background with the line in the normal colours.
    QImage NormalLine(int slot, int line);
    void ForgetNormalLines();

    std::vector<TSillable> FSillables;
    QImage* FStageBitmap;
    QFont FFont;
    TInvalidate FInvalidate;
    QImage FBacks[2];
    QImage FLines[2];
    // What NormalLine drew last in each slot, kept while its background, line and colours stay:
    // the text is drawn as paths at stage sizes, and each syllable would otherwise draw both
    // lines again.
    struct TNormalLine {
        int Line = -1;
        QColor Outline, Fill;
        QImage Image;
    };
    TNormalLine FNormal[2];
    // Line numbering while syllables are added.
    int FLineCounter = 0;
    int FParagraphCounter = 0;
    bool FAddedSinceLine = false;
    bool FAddedSinceParagraph = false;
};
