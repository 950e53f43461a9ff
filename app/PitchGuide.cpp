#include "app/PitchGuide.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace {

constexpr double MaxFrameRate = 60.0;
// The sung points kept behind the band's left edge, for a frame late in coming.
constexpr int32_t KeptBehindMs = 250;
// The rectangles waiting for the band's next painting, at most.
constexpr size_t MaxPendingAreas = 256;

int FrameInterval() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double rate = screen && screen->refreshRate() > 1 ? screen->refreshRate() : MaxFrameRate;
    return int(std::lround(1000.0 / std::min(rate, MaxFrameRate)));
}

}  // namespace

// The band's widget: paints the view's last layout where asked, over every pixel it covers.
// Clicks, drops and keys go to the stage under it.
class TPitchGuide::TBand : public QWidget {
  public:
    TBand(QWidget* stage, TPitchGuideView& view, const QImage& picture)
        : QWidget(stage), FView(view), FPicture(picture) {
        setObjectName(QStringLiteral("PitchGuide"));
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
        lower();  // under the stage's messages
    }

    // Repaints the parts of the band (in the stage's coordinates) that changed, at once: a frame
    // is laid out and painted in one go, without an event of its own in between.
    void Repaint(const std::vector<QRect>& changed) {
        QRegion region;
        for (const QRect& r : changed) region += r;
        FPending.insert(FPending.end(), changed.begin(), changed.end());
        FPendingRegion += region;
        // Not painted for long (the stage minimised): the whole band, when it is painted again.
        if (FPending.size() > MaxPendingAreas) FPending = {FPendingRegion.boundingRect()};
        repaint(region.translated(-pos()));
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.translate(-pos());  // the view works in the stage's coordinates
        const QRegion asked = event->region().translated(pos());
        std::vector<QRect> areas;
        if (FView.PictureChanged(FPicture))
            areas = {geometry()};  // the stage's picture changed under the band: all of it anew
        else if (asked == FPendingRegion)
            areas = std::move(FPending);  // as laid out: fewer rectangles than the region's
        else
            areas.assign(asked.begin(), asked.end());
        FView.Paint(painter, FPicture, areas);
        FPending.clear();
        FPendingRegion = QRegion();
    }

  private:
    TPitchGuideView& FView;
    const QImage& FPicture;
    std::vector<QRect> FPending;  // changed since the last paint, as the view laid them out
    QRegion FPendingRegion;
};

TPitchGuide::TPitchGuide(QWidget* stage, const QImage& picture, TPitchGuideHost host)
    : QObject(stage),
      FPicture(picture),
      FHost(std::move(host)),
      FBand(new TBand(stage, FView, picture)),
      FLive(std::make_shared<TLivePitch>()) {
    FFrames.setTimerType(Qt::PreciseTimer);
    FFrames.setInterval(FrameInterval());
    connect(&FFrames, &QTimer::timeout, this, &TPitchGuide::Frame);
    FLive->SetNotice([this] {
        // On the capture thread: one frame asked for at a time.
        if (!FEstimatesPosted.exchange(true))
            QMetaObject::invokeMethod(this, &TPitchGuide::EstimatesCame, Qt::QueuedConnection);
    });
}

TPitchGuide::~TPitchGuide() {
    FLive->SetNotice(nullptr);
    if (FEnabled) FHost.Listen(nullptr);
    delete FBand.data();
}

void TPitchGuide::SetEnabled(bool on) {
    if (on == FEnabled) return;
    FEnabled = on;
    FHost.Listen(on ? FLive : nullptr);
    Restart();
    if (!on) Hide();
    UpdateTimer();
}

void TPitchGuide::SetSong(std::vector<TGuideNote> melody, int lyricTop) {
    Hide();
    FView.SetMelody(std::move(melody));
    FLyricTop = lyricTop;
    PlaceBand();
    FSongLoaded = true;
    Restart();
    UpdateTimer();
}

void TPitchGuide::MoveBand(int lyricTop) {
    FLyricTop = lyricTop;
    PlaceBand();
}

void TPitchGuide::PlaceBand() {
    FKeptClear = FHost.KeepClear();
    FView.SetBand(TPitchGuideView::BandFor(FPicture.size(), FLyricTop, FKeptClear));
    if (FBand && FBand->isVisible()) FBand->setGeometry(FView.Band());
}

void TPitchGuide::Restart() {
    FLive->Clear();
    FSung.Clear();
}

void TPitchGuide::UpdateTimer() {
    if (FEnabled && FSongLoaded && FView.HasMelody())
        FFrames.start();
    else
        FFrames.stop();
}

void TPitchGuide::Hide() {
    if (FBand) FBand->hide();
}

QRect TPitchGuide::ShownArea() const {
    return FBand && FBand->isVisible() ? FBand->geometry() : QRect();
}

void TPitchGuide::EstimatesCame() {
    FEstimatesPosted = false;
    // Not much faster than the display: smaller pieces, or a piece just after the timer's frame,
    // wait for the next frame.
    const qint64 minimumGapMs = FFrames.interval() * 2 / 3;
    if (!FFrames.isActive() || FSinceFrame.isValid() && FSinceFrame.elapsed() < minimumGapMs)
        return;
    FFrames.start();  // the next frame of the timer's a whole interval from this one
    Frame();
}

void TPitchGuide::Frame() {
    FSinceFrame.start();
    if (!FBand) return;
    if (!FHost.SongActive()) {
        // The song is over: the band goes, and the timer with it until the next song.
        Hide();
        FSongLoaded = false;
        UpdateTimer();
        return;
    }
    const int32_t heard = FHost.HeardTimeMs();
    FSung.Take(*FLive, PitchClockUs(), heard, FHost.TempoPercent());
    FSung.DropBefore(heard - TPitchGuideView::BehindMs - KeptBehindMs);
    FView.SetKeyShift(FHost.KeyShift());
    if (FHost.KeepClear() != FKeptClear) PlaceBand();
    const std::vector<QRect> changed = FView.Layout(heard, FSung.Points());
    if (FBand->isHidden()) {
        FBand->setGeometry(FView.Band());
        FBand->show();  // painted whole
        return;
    }
    FBand->Repaint(changed);
}
