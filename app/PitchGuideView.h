#pragma once

#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "scoring/PitchTrack.h"

// One note of the melody on the guide, in the song's milliseconds.
struct TGuideNote {
    int32_t StartMs = 0;
    int32_t EndMs = 0;
    int32_t Key = 0;  // MIDI number as written
};

// The pitch guide's band on the stage: the melody's notes as bars on a pitch scale, scrolling
// from right to left with the song, a line for the present, and the singer's voice as a trace
// ending in a bright head at the present. The voice is moved by octaves onto the melody's
// octave, and a bar lights up in gold where the singer is on its note. The band sits above the
// two lyric lines and never covers them. It only draws: the song's time and the voice come in.
//
// It is drawn 60 times a second, so each frame is laid out first and only the parts of the band
// that change are painted again: the bars and the voice over a backdrop made once (the stage's
// picture under the band with the band's panel over it), with pictures made once for the bars'
// ends and the voice's head.
class TPitchGuideView {
  public:
    // What the band shows around the present: a little of what was sung, a few seconds ahead.
    static constexpr int32_t BehindMs = 1000;
    static constexpr int32_t AheadMs = 3000;
    // How far from the note the voice may be and still light it, in semitones.
    static constexpr float InTuneSemitones = 0.5f;

    TPitchGuideView();
    ~TPitchGuideView();

    // The band in a stage of that size whose lyric lines begin at lyricTop: as wide as the stage
    // less a margin, under a third of its height, just above the lyrics. Clear of `keepClear` (a
    // picture that stands over the stage, such as the phones' room badge): the band's top goes
    // below it, or, where that would leave the band too low to read, its right end before it.
    static QRect BandFor(QSize stage, int lyricTop, const QRect& keepClear = {});

    void SetBand(const QRect& band);
    const QRect& Band() const { return FBand; }
    // The melody, in order of start; its range sets the pitch scale.
    void SetMelody(std::vector<TGuideNote> notes);
    bool HasMelody() const { return !FNotes.empty(); }
    // The key shift in semitones: the bars move with the music.
    void SetKeyShift(int32_t semitones);
    int32_t KeyShift() const { return FKeyShift; }

    // Lays the band out as it is at heardMs (the song's time being heard) with the voice sung so
    // far; returns the parts of the band that look different from the last layout, as a few
    // rectangles (which may overlap) that cost little to paint.
    std::vector<QRect> Layout(int32_t heardMs, const std::deque<TPitchPoint>& sung);
    // Paints the last layout over `areas` (parts of the band, in the painter's coordinates,
    // which are the stage's). `stage` is the picture under the band (the stage's own bitmap),
    // which the band's backdrop is made of.
    void Paint(QPainter& painter, const QImage& stage, std::span<const QRect> areas);
    // Whether the picture under the band is no longer the one the backdrop was made of.
    bool PictureChanged(const QImage& stage) const;

    // The note sounding at ms (transposed), if any.
    std::optional<int32_t> NoteAt(int32_t ms) const;
    // Whether the latest voice at heardMs is on the note sounding then.
    bool InTuneAt(int32_t heardMs, const std::deque<TPitchPoint>& sung) const;

  private:
    enum class TLook { Coming, Past, Lit };
    struct TBar {
        QRect Rect;
        TLook Look;
        size_t Note;  // its index in the melody
    };
    // What a frame shows, laid out.
    struct TFrame {
        std::vector<TBar> Bars;
        std::optional<QRect> Glow;              // around the bar being sung right
        size_t GlowNote = 0;                    // that bar's note
        std::vector<QRect> LitParts;            // of the bars, where the voice was on them
        std::vector<QPolygonF> Outline, Trace;  // the voice's runs, filled
        std::vector<QRectF> RunBounds;          // each run's outline's bounds
        std::optional<QPoint> Head;
        bool HeadInTune = false;
        QRect Present;
        std::vector<QRect> Loose;  // what all but the bars cover
    };

    const TGuideNote* SoundingAt(int32_t ms) const;
    double YOf(double pitch) const;
    double XOf(int32_t ms, int32_t heardMs) const;
    void UpdateScale();
    // The pitch a voice at ms is folded against: the note sounding then, else the nearest one.
    TPitch ReferenceAt(int32_t ms) const;
    bool OnNote(const TPitchPoint& point) const;
    int BarThickness() const;
    QRect BarRect(int32_t key, int32_t fromMs, int32_t toMs, int32_t heardMs) const;
    void LayOutBars(TFrame& frame, int32_t heardMs, const std::deque<TPitchPoint>& sung,
                    bool inTune) const;
    void LayOutVoice(TFrame& frame, int32_t heardMs, const std::deque<TPitchPoint>& sung) const;
    // What differs on the band from the frame shown to the next one, in a few rectangles.
    std::vector<QRect> Changes(const TFrame& next) const;
    void MakePictures();
    std::vector<QRgb> SamplesOf(const QImage& stage) const;
    void PrepareBackdrop(const QImage& stage);
    static QColor BarColor(TLook look);
    // Paints all of the band's last layout within `area`, the backdrop first.
    void PaintArea(QPainter& painter, const QRect& area) const;
    // A bar of that length and look, made of the look's short bar (its ends, and its middle
    // between them), kept for the next bars of the same length.
    const QImage& BarPictureOf(int length, TLook look) const;

    QRect FBand;
    QRectF FInner;      // where bars and voice go
    double FScale = 1;  // band height / the band's height on a 768-line stage
    std::vector<TGuideNote> FNotes;
    int32_t FLowestKey = 60, FHighestKey = 72;
    int32_t FKeyShift = 0;
    double FLowPitch = 0, FRowHeight = 1;  // the pitch at the inner bottom, pixels per semitone
    TFrame FFrame;
    bool FRepaintAll = true;  // the next layout changes the whole band
    // Made again when the band, the scale or the picture under the band change.
    QImage FPanel;     // the band's panel and scale, to go over the stage's picture
    QImage FBackdrop;  // the stage's picture under the band with the panel over it
    mutable qint64 FBackdropKey = 0;
    std::vector<QRgb> FBackdropSamples;  // a grid of the stage's pixels the backdrop was made of
    QImage FBarEnds[3];                  // a whole short bar of each look, its ends to be cut
    mutable std::map<int, QImage> FBarPictures[3];  // by length, of each look
    QImage FGlowEnds;
    QImage FHeads[2];  // the voice's head off and on the note
};
