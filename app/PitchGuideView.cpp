#include "app/PitchGuideView.h"

#include <QLinearGradient>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "common/Pictures.h"

namespace {
// The night stage's blues, the accent, gold for what shines, and the voice in a light green
// taken from the cue light's "sing".
const QColor NightTop(0x0B, 0x10, 0x30);
const QColor NightBottom(0x1B, 0x2A, 0x5A);
const QColor AccentBright(0xE6, 0xFA, 0xFA);
const QColor Gold(0xFF, 0xC9, 0x4A);
const QColor Voice(0x6C, 0xE8, 0x8C);
const QColor Outline(0x05, 0x08, 0x1C);

constexpr double ReferenceHeight = 768.0;
constexpr double BandShare = 0.30;     // of the stage's height
constexpr double MinBandShare = 0.22;  // when something over the stage takes some of it
constexpr double SideMargin = 0.04;    // of the stage's width, each side
constexpr int PanelAlpha = 205;
constexpr int PastAlpha = 120;
// Semitones of room above the highest note and below the lowest; the scale spans an octave at
// least.
constexpr double RangeMargin = 1.5;
constexpr double MinimumSpan = 12.0;
// A voice this long ago is no longer at the present: no head.
constexpr int32_t HeadAgeMs = 150;
// Two points further apart than this are not joined.
constexpr int32_t TraceGapMs = 60;
// The trace's parts whose bounds are repainted one by one, in points.
constexpr int TraceChunk = 8;
// The notes that may sound at once in a melody, looking back from a moment.
constexpr int MaxHeldNotes = 4;
// The voice's trace keeps a point every so many pixels at least.
constexpr double TraceStep = 6.0;
// The grid of the stage's pixels that tells whether the picture under the band has changed.
constexpr int SampleColumns = 16, SampleRows = 8;
// A rectangle repainted, and a line of one, cost as much as painting so many pixels (measured on
// the stage at 1920x1080 with bench/playing_cpu_bench).
constexpr qint64 RectangleCost = 1600, LineCost = 16;
// The bars' pictures kept, of each look: a melody's notes come in a few lengths.
constexpr size_t MaxBarPictures = 64;

double Scaled(double pixels, double scale) {
    return std::max(1.0, pixels * scale);
}

QColor WithAlpha(QColor color, int alpha) {
    color.setAlpha(alpha);
    return color;
}

// A filled ribbon `width` wide along the points: each point moved either way across the line's
// direction there.
QPolygonF Ribbon(const QPolygonF& line, double width) {
    const int n = int(line.size());
    QPolygonF ribbon(2 * n);
    for (int i = 0; i < n; ++i) {
        const QPointF before = line[std::max(0, i - 1)], after = line[std::min(n - 1, i + 1)];
        QPointF along = after - before;
        const double length = std::hypot(along.x(), along.y());
        along = length > 0 ? along / length : QPointF(1, 0);
        const QPointF across(-along.y() * width / 2, along.x() * width / 2);
        ribbon[i] = line[i] - across;
        ribbon[2 * n - 1 - i] = line[i] + across;
    }
    return ribbon;
}

// A bar of the band, ends rounded, twice as long as thick: its ends and a slice of its middle
// make bars of any length.
QImage BarPicture(int thickness, double outline, const QColor& fill) {
    QImage picture(2 * thickness, thickness, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Outline, outline));
    p.setBrush(fill);
    const QRectF shape =
        QRectF(picture.rect()).adjusted(outline / 2, outline / 2, -outline / 2, -outline / 2);
    p.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    return picture;
}

// The same with a soft gold glow fading outwards.
QImage GlowPicture(int thickness) {
    QImage picture(2 * thickness, thickness, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    constexpr int Layers = 4;
    for (int i = 0; i < Layers; ++i) {
        const double inset = thickness * 0.12 * i;
        const QRectF shape = QRectF(picture.rect()).adjusted(inset, inset, -inset, -inset);
        p.setBrush(WithAlpha(Gold, 28 + 14 * i));
        p.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    }
    return picture;
}

// The voice's head: a white core in a glow of the given colour.
QImage HeadPicture(double radius, const QColor& rim, double outline) {
    const int side = int(std::ceil(radius * 2 * 1.8)) + 2;
    QImage picture(side, side, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(side / 2.0, side / 2.0);
    QRadialGradient glow(centre, radius * 1.8);
    glow.setColorAt(0, Qt::white);
    glow.setColorAt(0.45, rim);
    glow.setColorAt(1, WithAlpha(rim, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, radius * 1.8, radius * 1.8);
    p.setPen(QPen(Outline, outline));
    p.setBrush(Qt::white);
    p.drawEllipse(centre, radius * 0.55, radius * 0.55);
    return picture;
}

// A long shape from a picture of a short one: its two ends as they are, a slice of its middle
// stretched between them.
void DrawStretched(QPainter& painter, const QRect& target, const QImage& picture) {
    const int end = picture.height() / 2;
    if (target.width() < 2 * end) {
        painter.drawImage(target, picture);
        return;
    }
    const int w = picture.width(), h = picture.height();
    painter.drawImage(QRect(target.left(), target.top(), end, h), picture, QRect(0, 0, end, h));
    painter.drawImage(QRect(target.left() + end, target.top(), target.width() - 2 * end, h),
                      picture, QRect(w / 2, 0, 1, h));
    painter.drawImage(QRect(target.right() + 1 - end, target.top(), end, h), picture,
                      QRect(w - end, 0, end, h));
}

qint64 Area(const QRect& r) {
    return qint64(r.width()) * r.height();
}

// What painting a rectangle again costs, in pixels: each rectangle takes a clip, a copy and a walk
// through the shapes of its own, and each of its lines a visit to memory far from the last.
qint64 RepaintCost(const QRect& r) {
    return RectangleCost + LineCost * r.height() + Area(r);
}

// The same area repainted at less cost: two rectangles become their bounds where painting these
// costs no more than painting the two, until no two do.
std::vector<QRect> Coalesced(std::vector<QRect> rects) {
    std::erase_if(rects, [](const QRect& r) { return r.isEmpty(); });
    for (bool merging = true; merging;) {
        merging = false;
        for (size_t i = 0; i < rects.size(); ++i)
            for (size_t j = i + 1; j < rects.size(); ++j) {
                const QRect bounds = rects[i] | rects[j];
                if (RepaintCost(bounds) > RepaintCost(rects[i]) + RepaintCost(rects[j])) continue;
                rects[i] = bounds;
                rects[j] = rects.back();
                rects.pop_back();
                j = i;  // the grown rectangle against all the others again
                merging = true;
            }
    }
    return rects;
}

}  // namespace

TPitchGuideView::TPitchGuideView() = default;
TPitchGuideView::~TPitchGuideView() = default;

QRect TPitchGuideView::BandFor(QSize stage, int lyricTop, const QRect& keepClear) {
    const double scale = stage.height() / ReferenceHeight;
    const int gap = int(std::lround(Scaled(10, scale)));
    const int margin = int(std::lround(stage.width() * SideMargin));
    const int bottom = lyricTop - gap;
    const int height = std::min(int(std::lround(stage.height() * BandShare)), bottom);
    QRect band(margin, bottom - height, stage.width() - 2 * margin, std::max(0, height));
    if (!keepClear.isEmpty() && band.intersects(keepClear)) {
        const int lowered = bottom - (keepClear.bottom() + 1 + gap);
        if (lowered >= int(std::lround(stage.height() * MinBandShare)))
            band.setTop(keepClear.bottom() + 1 + gap);
        else
            band.setRight(keepClear.left() - 1 - gap);
    }
    return band;
}

void TPitchGuideView::SetBand(const QRect& band) {
    if (band == FBand) return;
    FBand = band;
    UpdateScale();
}

void TPitchGuideView::SetMelody(std::vector<TGuideNote> notes) {
    FNotes = std::move(notes);
    if (!FNotes.empty()) {
        const auto [low, high] = std::minmax_element(
            FNotes.begin(), FNotes.end(),
            [](const TGuideNote& a, const TGuideNote& b) { return a.Key < b.Key; });
        FLowestKey = low->Key;
        FHighestKey = high->Key;
    }
    UpdateScale();
}

void TPitchGuideView::SetKeyShift(int32_t semitones) {
    if (semitones == FKeyShift) return;
    FKeyShift = semitones;
    UpdateScale();
}

void TPitchGuideView::UpdateScale() {
    // The scale is the transposed melody's: the bars keep their place, the grid moves under them.
    const double low = FLowestKey + FKeyShift - RangeMargin;
    const double high = FHighestKey + FKeyShift + RangeMargin;
    const double span = std::max(MinimumSpan, high - low);
    FLowPitch = (low + high) / 2 - span / 2;
    FScale = std::max(0.5, FBand.height() / (ReferenceHeight * BandShare));
    const double padding = Scaled(8, FScale);
    FInner = QRectF(FBand).adjusted(padding, padding, -padding, -padding);
    FRowHeight = FInner.height() / span;
    // Everything is drawn anew.
    FPanel = FBackdrop = QImage();
    FFrame = TFrame();
    FRepaintAll = true;
    MakePictures();
}

double TPitchGuideView::YOf(double pitch) const {
    return FInner.bottom() - (pitch - FLowPitch) * FRowHeight;
}

double TPitchGuideView::XOf(int32_t ms, int32_t heardMs) const {
    const double perMs = FInner.width() / double(BehindMs + AheadMs);
    return FInner.left() + (BehindMs + double(ms - heardMs)) * perMs;
}

const TGuideNote* TPitchGuideView::SoundingAt(int32_t ms) const {
    // The last notes to start by then; a melody holds few notes at once.
    auto n = std::upper_bound(FNotes.begin(), FNotes.end(), ms,
                              [](int32_t t, const TGuideNote& note) { return t < note.StartMs; });
    for (int back = 0; back < MaxHeldNotes && n != FNotes.begin(); ++back)
        if (ms < (--n)->EndMs) return &*n;
    return nullptr;
}

std::optional<int32_t> TPitchGuideView::NoteAt(int32_t ms) const {
    if (const TGuideNote* n = SoundingAt(ms)) return n->Key + FKeyShift;
    return std::nullopt;
}

TPitch TPitchGuideView::ReferenceAt(int32_t ms) const {
    if (const TGuideNote* n = SoundingAt(ms)) return TPitch(n->Key + FKeyShift);
    // Between notes: the one that ended last or the next one, whichever is nearer.
    const auto next =
        std::upper_bound(FNotes.begin(), FNotes.end(), ms,
                         [](int32_t t, const TGuideNote& note) { return t < note.StartMs; });
    const TGuideNote* nearest = next != FNotes.end() ? &*next : nullptr;
    if (next != FNotes.begin()) {
        const TGuideNote& before = *std::prev(next);
        if (!nearest || ms - before.EndMs < nearest->StartMs - ms) nearest = &before;
    }
    if (nearest) return TPitch(nearest->Key + FKeyShift);
    return TPitch((FLowestKey + FHighestKey) / 2.0 + FKeyShift);
}

bool TPitchGuideView::OnNote(const TPitchPoint& point) const {
    if (!point.Pitch) return false;
    const std::optional<int32_t> note = NoteAt(point.TimeMs);
    return note && std::abs(FoldToOctave(*point.Pitch, TPitch(*note)) - *note) <= InTuneSemitones;
}

bool TPitchGuideView::InTuneAt(int32_t heardMs, const std::deque<TPitchPoint>& sung) const {
    if (sung.empty() || sung.back().TimeMs < heardMs - HeadAgeMs) return false;
    const std::optional<int32_t> now = NoteAt(heardMs);
    return now && OnNote(sung.back()) && NoteAt(sung.back().TimeMs) == now;
}

int TPitchGuideView::BarThickness() const {
    return 2 * int(std::lround(std::max(8.0 * FScale, FRowHeight * 0.9) / 2));
}

QRect TPitchGuideView::BarRect(int32_t key, int32_t fromMs, int32_t toMs, int32_t heardMs) const {
    const int thickness = BarThickness();
    const int left = int(std::lround(XOf(fromMs, heardMs)));
    const int right = int(std::lround(XOf(toMs, heardMs)));
    const int top = int(std::lround(YOf(key + FKeyShift))) - thickness / 2;
    return QRect(left, top, std::max(right - left, 1), thickness);
}

QColor TPitchGuideView::BarColor(TLook look) {
    switch (look) {
        case TLook::Past:
            return WithAlpha(AccentColor, PastAlpha);
        case TLook::Lit:
            return Gold;
        default:
            return AccentColor;
    }
}

void TPitchGuideView::MakePictures() {
    if (FBand.isEmpty()) return;
    const int thickness = BarThickness();
    const double outline = std::max(1.0, std::round(Scaled(1.5, FScale)));
    for (const TLook look : {TLook::Coming, TLook::Past, TLook::Lit}) {
        FBarEnds[int(look)] = BarPicture(thickness, outline, BarColor(look));
        FBarPictures[int(look)].clear();
    }
    FGlowEnds = GlowPicture(thickness + 2 * int(std::lround(Scaled(6, FScale))));
    const double radius = std::max(8.0 * FScale, FRowHeight * 0.75);
    FHeads[0] = HeadPicture(radius, Voice, outline);
    FHeads[1] = HeadPicture(radius, Gold, outline);
}

void TPitchGuideView::LayOutBars(TFrame& frame, int32_t heardMs,
                                 const std::deque<TPitchPoint>& sung, bool inTune) const {
    const int32_t from = heardMs - BehindMs, to = heardMs + AheadMs;
    for (size_t i = 0; i < FNotes.size(); ++i) {
        const TGuideNote& n = FNotes[i];
        if (n.StartMs >= to) break;
        if (n.EndMs <= from) continue;
        const bool now = n.StartMs <= heardMs && heardMs < n.EndMs;
        const QRect rect = BarRect(n.Key, n.StartMs, n.EndMs, heardMs);
        const TLook look = now && inTune        ? TLook::Lit
                           : n.EndMs <= heardMs ? TLook::Past
                                                : TLook::Coming;
        frame.Bars.push_back({rect, look, i});
        if (look == TLook::Lit) {
            const int spread = (FGlowEnds.height() - rect.height()) / 2;
            frame.Glow = rect.adjusted(-spread, -spread, spread, spread);
            frame.GlowNote = i;
        }
    }
    // What was sung on the note lights its part of the bar, short of its rounded ends.
    const int inset = int(std::ceil(Scaled(1.5, FScale)));
    const int end = BarThickness() / 4;
    for (size_t i = 0; i + 1 < sung.size(); ++i) {
        const TPitchPoint& a = sung[i];
        if (a.TimeMs < from || !OnNote(a)) continue;
        const TGuideNote& note = *SoundingAt(a.TimeMs);
        const QRect bar = BarRect(note.Key, note.StartMs, note.EndMs, heardMs);
        const int32_t next = std::min(sung[i + 1].TimeMs, a.TimeMs + TraceGapMs);
        QRect part = BarRect(note.Key, a.TimeMs, std::max(next, a.TimeMs + 1), heardMs);
        part.setLeft(std::max(part.left(), bar.left() + end));
        part.setRight(std::min(part.right(), bar.right() - end));
        if (part.width() <= 0) continue;
        part.adjust(0, inset, 0, -inset);
        // Joined to the part before on the same bar.
        QRect* last = frame.LitParts.empty() ? nullptr : &frame.LitParts.back();
        if (last && last->top() == part.top() && part.left() <= last->right() + 1)
            last->setRight(std::max(last->right(), part.right()));
        else
            frame.LitParts.push_back(part);
    }
}

void TPitchGuideView::LayOutVoice(TFrame& frame, int32_t heardMs,
                                  const std::deque<TPitchPoint>& sung) const {
    const int32_t from = heardMs - BehindMs;
    std::vector<QPolygonF> runs(1);
    double lastY = 0;
    int32_t lastMs = 0;
    for (const TPitchPoint& point : sung) {
        if (point.TimeMs < from) continue;
        if (!point.Pitch) {
            if (!runs.back().isEmpty()) runs.emplace_back();
            continue;
        }
        const double x = XOf(point.TimeMs, heardMs);
        const double y = YOf(FoldToOctave(*point.Pitch, ReferenceAt(point.TimeMs)));
        // A new note's octave, or a gap: the line breaks.
        if (!runs.back().isEmpty() &&
            (std::abs(y - lastY) > 6 * FRowHeight || point.TimeMs - lastMs > TraceGapMs))
            runs.emplace_back();
        // Points closer than a few pixels add nothing to see.
        if (runs.back().size() >= 2 && x - runs.back().back().x() < TraceStep)
            runs.back().back() = QPointF(x, y);
        else
            runs.back().append(QPointF(x, y));
        lastY = y;
        lastMs = point.TimeMs;
    }
    // The head: where the voice is now, on the present line, joined to the trace.
    const bool head =
        !sung.empty() && sung.back().Pitch && sung.back().TimeMs >= heardMs - HeadAgeMs;
    if (head) {
        const QPointF at(XOf(heardMs, heardMs),
                         YOf(FoldToOctave(*sung.back().Pitch, ReferenceAt(sung.back().TimeMs))));
        if (!runs.back().isEmpty()) runs.back().append(at);
        const QSize side = FHeads[0].size();
        frame.Head = at.toPoint() - QPoint(side.width() / 2, side.height() / 2);
        frame.HeadInTune = InTuneAt(heardMs, sung);
        frame.Loose.push_back(QRect(*frame.Head, side));
    }
    const double width = std::max(5.0 * FScale, FRowHeight * 0.45);
    const double outlined = width + Scaled(3, FScale);
    for (const QPolygonF& run : runs) {
        if (run.size() < 2) continue;
        frame.Outline.push_back(Ribbon(run, outlined));
        frame.Trace.push_back(Ribbon(run, width));
        frame.RunBounds.push_back(frame.Outline.back().boundingRect());
        // Repainted piece by piece: a long run's bounds would take in most of the band. The
        // ribbon keeps within half its width of its line (and a pixel of rounding).
        const double reach = outlined / 2 + 1;
        for (qsizetype i = 0; i + 1 < run.size(); i += TraceChunk) {
            const QPolygonF piece = run.mid(i, TraceChunk + 1);
            frame.Loose.push_back(
                piece.boundingRect().adjusted(-reach, -reach, reach, reach).toAlignedRect());
        }
    }
}

std::vector<QRect> TPitchGuideView::Changes(const TFrame& next) const {
    std::vector<QRect> changed = FFrame.Loose;
    changed.insert(changed.end(), next.Loose.begin(), next.Loose.end());
    // A bar (or the glow around one) that only moved along looks the same but at its ends: its
    // middle is one picture column from end to end.
    const auto moved = [&changed](const QRect& was, const QRect& is, bool sameLook) {
        const int end = is.height() / 2 + 1;
        if (!sameLook || was.top() != is.top() || was.height() != is.height() ||
            is.width() < 2 * end || was.width() < 2 * end) {
            changed.push_back(was);
            changed.push_back(is);
            return;
        }
        const int top = is.top(), height = is.height();
        const int left = std::min(was.left(), is.left());
        const int right = std::max(was.right(), is.right());
        changed.emplace_back(left, top, std::abs(was.left() - is.left()) + end, height);
        changed.emplace_back(std::min(was.right(), is.right()) - end + 1, top,
                             right - std::min(was.right(), is.right()) + end, height);
    };
    if (FFrame.Glow && next.Glow)
        moved(*FFrame.Glow, *next.Glow, FFrame.GlowNote == next.GlowNote);
    else if (FFrame.Glow || next.Glow)
        changed.push_back(FFrame.Glow ? *FFrame.Glow : *next.Glow);
    size_t j = 0;
    const std::vector<TBar>& was = FFrame.Bars;
    for (const TBar& bar : next.Bars) {
        while (j < was.size() && was[j].Note < bar.Note) changed.push_back(was[j++].Rect);
        if (j < was.size() && was[j].Note == bar.Note) {
            moved(was[j].Rect, bar.Rect, was[j].Look == bar.Look);
            ++j;
        } else
            changed.push_back(bar.Rect);
    }
    while (j < was.size()) changed.push_back(was[j++].Rect);
    const QRect inner = FInner.toAlignedRect() & FBand;
    for (QRect& r : changed) r &= inner;
    return Coalesced(std::move(changed));
}

std::vector<QRect> TPitchGuideView::Layout(int32_t heardMs, const std::deque<TPitchPoint>& sung) {
    if (FBand.isEmpty() || FNotes.empty()) return {};
    TFrame frame;
    const bool inTune = InTuneAt(heardMs, sung);
    LayOutBars(frame, heardMs, sung, inTune);
    frame.Loose.insert(frame.Loose.end(), frame.LitParts.begin(), frame.LitParts.end());
    const int lineWidth = int(std::lround(Scaled(3, FScale)));
    frame.Present = QRect(int(std::lround(XOf(heardMs, heardMs))) - lineWidth / 2,
                          int(FInner.top()), lineWidth, int(FInner.height()));
    LayOutVoice(frame, heardMs, sung);
    std::vector<QRect> changed = FRepaintAll ? std::vector<QRect>{FBand} : Changes(frame);
    FRepaintAll = false;
    FFrame = std::move(frame);
    return changed;
}

std::vector<QRgb> TPitchGuideView::SamplesOf(const QImage& stage) const {
    std::vector<QRgb> samples;
    samples.reserve(SampleColumns * SampleRows);
    for (int row = 0; row < SampleRows; ++row)
        for (int column = 0; column < SampleColumns; ++column)
            samples.push_back(stage.pixel(FBand.left() + FBand.width() * column / SampleColumns,
                                          FBand.top() + FBand.height() * row / SampleRows));
    return samples;
}

// The stage's picture changes under the band only with a new picture; a lyric drawn below the
// band changes the bitmap too, which a grid of its pixels under the band tells apart.
bool TPitchGuideView::PictureChanged(const QImage& stage) const {
    if (FBackdropKey == stage.cacheKey()) return false;
    if (SamplesOf(stage) != FBackdropSamples) return true;
    FBackdropKey = stage.cacheKey();
    return false;
}

void TPitchGuideView::PrepareBackdrop(const QImage& stage) {
    if (FPanel.isNull()) {
        FPanel = QImage(FBand.size(), QImage::Format_ARGB32_Premultiplied);
        FPanel.fill(Qt::transparent);
        QPainter p(&FPanel);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF panel = QRectF(FPanel.rect()).adjusted(1, 1, -1, -1);
        QLinearGradient night(panel.topLeft(), panel.bottomLeft());
        night.setColorAt(0, WithAlpha(NightTop, PanelAlpha));
        night.setColorAt(1, WithAlpha(NightBottom, PanelAlpha));
        const double radius = Scaled(12, FScale);
        p.setPen(QPen(AccentColor, Scaled(2, FScale)));
        p.setBrush(night);
        p.drawRoundedRect(panel, radius, radius);
        // A faint line for every semitone, a clearer one for every C: the scale the bars sit on.
        const QRectF inner = FInner.translated(-FBand.topLeft());
        p.setRenderHint(QPainter::Antialiasing, false);
        for (int key = int(std::ceil(FLowPitch)); YOf(key) >= FInner.top(); ++key) {
            const bool octave = key % 12 == 0;
            p.setPen(
                QPen(WithAlpha(AccentColor, octave ? 70 : 22), octave ? Scaled(2, FScale) : 1));
            const double y = YOf(key) - FBand.top();
            p.drawLine(QPointF(inner.left(), y), QPointF(inner.right(), y));
        }
        FBackdrop = QImage();
    }
    if (!FBackdrop.isNull() && !PictureChanged(stage)) return;
    FBackdropSamples = SamplesOf(stage);
    FBackdropKey = stage.cacheKey();
    FBackdrop = stage.copy(FBand).convertToFormat(QImage::Format_RGB32);
    QPainter p(&FBackdrop);
    p.drawImage(0, 0, FPanel);
}

const QImage& TPitchGuideView::BarPictureOf(int length, TLook look) const {
    std::map<int, QImage>& pictures = FBarPictures[int(look)];
    if (const auto found = pictures.find(length); found != pictures.end()) return found->second;
    if (pictures.size() >= MaxBarPictures) pictures.clear();
    const QImage& ends = FBarEnds[int(look)];
    QImage picture(length, ends.height(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    const int end = ends.height() / 2;
    if (length < 2 * end) {
        p.drawImage(picture.rect(), ends);
    } else {
        p.drawImage(0, 0, ends, 0, 0, end, ends.height());
        p.drawImage(length - end, 0, ends, ends.width() - end, 0, end, ends.height());
        // The middle in plain fills: its outline above and below, its colour between.
        const QRect middle(end, 0, length - 2 * end, ends.height());
        const int line = std::max(1, int(std::lround(Scaled(1.5, FScale))));
        p.fillRect(middle.adjusted(0, 0, 0, line - middle.height()), Outline);
        p.fillRect(middle.adjusted(0, middle.height() - line, 0, 0), Outline);
        p.fillRect(middle.adjusted(0, line, 0, -line), BarColor(look));
    }
    p.end();
    return pictures.emplace(length, std::move(picture)).first->second;
}

void TPitchGuideView::Paint(QPainter& painter, const QImage& stage, std::span<const QRect> areas) {
    if (FBand.isEmpty() || FNotes.empty()) return;
    PrepareBackdrop(stage);
    painter.save();
    painter.setPen(Qt::NoPen);
    // Rectangle by rectangle, all of the band in each: under a rectangular clip Qt copies a
    // picture line by line, and where two rectangles overlap the second puts back the backdrop and
    // all that goes over it again.
    for (const QRect& area : areas) PaintArea(painter, area & FBand);
    painter.restore();
}

void TPitchGuideView::PaintArea(QPainter& painter, const QRect& area) const {
    if (area.isEmpty()) return;
    painter.setClipRect(area);
    painter.drawImage(area.topLeft(), FBackdrop, area.translated(-FBand.topLeft()));
    // Only where the backdrop was put back: outside it the picture already shows these shapes.
    const QRect shapes = area & FInner.toAlignedRect();
    if (shapes.isEmpty()) return;
    if (shapes != area) painter.setClipRect(shapes);
    if (FFrame.Glow && FFrame.Glow->intersects(shapes))
        DrawStretched(painter, *FFrame.Glow, FGlowEnds);
    for (const TBar& bar : FFrame.Bars) {
        if (bar.Rect.left() > shapes.right()) break;  // the bars come in the order they start
        if (bar.Rect.intersects(shapes))
            painter.drawImage(bar.Rect.topLeft(), BarPictureOf(bar.Rect.width(), bar.Look));
    }
    for (const QRect& part : FFrame.LitParts)
        if (part.intersects(shapes)) painter.fillRect(part, Gold);
    // Plain colours: Qt hands fills in a translucent one to its threads.
    if (FFrame.Present.intersects(shapes)) painter.fillRect(FFrame.Present, AccentBright);
    // The voice in plain colours without antialiasing: smoothed, its fills cost the most of the
    // whole frame.
    for (const auto& [ribbons, color] :
         {std::pair{&FFrame.Outline, Outline}, std::pair{&FFrame.Trace, Voice}}) {
        painter.setBrush(color);
        for (size_t run = 0; run < ribbons->size(); ++run)
            if (FFrame.RunBounds[run].intersects(shapes))
                painter.drawPolygon((*ribbons)[run], Qt::WindingFill);
    }
    if (FFrame.Head) {
        const QImage& head = FHeads[FFrame.HeadInTune ? 1 : 0];
        if (QRect(*FFrame.Head, head.size()).intersects(shapes))
            painter.drawImage(*FFrame.Head, head);
    }
}
