#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/PitchGuideView.h"
#include "scoring/PitchTrack.h"

// What the pitch guide needs from the stage it is shown on. Every member must be set.
struct TPitchGuideHost {
    // The song's time being heard, in ms, and its tempo in percent.
    std::function<int32_t()> HeardTimeMs;
    std::function<int32_t()> TempoPercent;
    // A song is under way (playing, fast-forwarding or paused).
    std::function<bool()> SongActive;
    // The key shift of the control panel, in semitones.
    std::function<int32_t()> KeyShift;
    // What stands over the stage where the band would go (the phones' room badge), empty for
    // nothing: the band keeps clear of it.
    std::function<QRect()> KeepClear;
    // Lets the live pitch hear the microphone's samples as they are read, in pieces of the size
    // its settings ask for; null stops it.
    std::function<void(std::shared_ptr<TLivePitch>)> Listen;
};

// The live pitch guide on the stage: listens to the microphone while it is on, keeps what the
// singer sang in the song's time, and shows its band in a widget of its own over the stage,
// repainted where it changed while a song is under way: as the voice's pieces come in, and at
// the display's rate where none come (the microphone off). The band shows
// the stage's own picture under its panel, so the stage needs to do nothing for it. Off, it does
// nothing at all: no listening, no timer, no widget.
class TPitchGuide : public QObject {
  public:
    // stage: the window the band goes over; picture: what the stage shows, which the band is
    // drawn over (the stage's bitmap, which must outlive the guide).
    TPitchGuide(QWidget* stage, const QImage& picture, TPitchGuideHost host);
    ~TPitchGuide() override;

    void SetEnabled(bool on);
    bool Enabled() const { return FEnabled; }
    // A new song: its melody (empty for a song without one: no band) and where its lyric lines
    // begin on the stage. What was sung before goes.
    void SetSong(std::vector<TGuideNote> melody, int lyricTop);
    // The stage took another size, or its lyric lines moved: the band goes where they now are.
    void MoveBand(int lyricTop);
    // The song moved (a rewind, a jump): what was sung goes.
    void Restart();

    // Where the band is on the stage, empty while it shows nothing.
    QRect ShownArea() const;

    // One frame: takes the voice heard since the last one into the song's time, lays the band out
    // and repaints what moved on it. The voice's estimates call it as they come in, so that they
    // show at once, and the timer where none come within a frame's time (at the display's rate).
    void Frame();
    // The time between frames: the display's, at most 60 frames a second.
    int FrameIntervalMs() const { return FFrames.interval(); }

    const TPitchHistory& Sung() const { return FSung; }
    TPitchGuideView& View() { return FView; }
    const std::shared_ptr<TLivePitch>& Live() const { return FLive; }

  private:
    class TBand;
    // New estimates of the voice are waiting: a frame now, unless one was just painted.
    void EstimatesCame();
    void UpdateTimer();
    // Places the band for the stage as it is now (the lyric lines, what stands over the stage).
    void PlaceBand();
    void Hide();

    const QImage& FPicture;
    TPitchGuideHost FHost;
    TPitchGuideView FView;
    QPointer<TBand> FBand;
    std::shared_ptr<TLivePitch> FLive;
    TPitchHistory FSung;
    QTimer FFrames;
    QElapsedTimer FSinceFrame;
    std::atomic<bool> FEstimatesPosted{false};
    bool FEnabled = false;
    bool FSongLoaded = false;
    int FLyricTop = 0;
    QRect FKeptClear;
};
