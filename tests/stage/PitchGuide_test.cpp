// The pitch guide ("Guia de afinação"): its band above the lyric lines at the stage's sizes, and
// on the real stage the singer's voice, heard through the microphone, on the melody's bars.

#include "app/PitchGuide.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLinearGradient>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/Main.h"
#include "common/Reg.h"
#include "karaoke/Lyrics.h"
#include "tests/support/StageFixture.h"
#include "tests/support/VoiceWriter.h"

namespace {

using stagetest::TSyllableAt;

const QColor Gold(0xFF, 0xC9, 0x4A);
const QColor VoiceGreen(0x6C, 0xE8, 0x8C);

// Pictures for a person to look at, when VOCALIO_KEEP_SCREENSHOTS names a folder.
void Keep(const QImage& image, const QString& name) {
    if (const char* keep = std::getenv("VOCALIO_KEEP_SCREENSHOTS"))
        image.save(QString::fromLocal8Bit(keep) + "/" + name);
}

int CountNear(const QImage& image, const QRect& area, const QColor& color, int tolerance = 24) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) +
                    std::abs(c.blue() - color.blue()) <=
                tolerance)
                ++count;
        }
    return count;
}

// A night sky with a bright horizon: the kind of picture the lyrics and the band sit on.
QImage StagePicture(QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(20, 30, 90));
    sky.setColorAt(1, QColor(230, 140, 60));
    painter.fillRect(picture.rect(), sky);
    return picture;
}

// A melody around middle C for the band, and what a singer made of it: on the notes, a little
// flat on one, an octave low on another, a breath between.
std::vector<TGuideNote> Melody() {
    return {{0, 900, 60},     {1000, 1900, 64}, {2000, 2900, 67}, {3000, 3900, 72},
            {4000, 4900, 67}, {5000, 5900, 64}, {6000, 7500, 60}, {7600, 8000, 62},
            {8000, 8400, 64}, {8400, 8800, 65}, {8800, 9800, 67}, {9900, 11000, 69}};
}

std::deque<TPitchPoint> SungUpTo(int32_t heardMs) {
    std::deque<TPitchPoint> sung;
    for (int32_t t = 0; t <= std::min(heardMs, 5999); t += 8) {
        std::optional<TPitch> pitch;
        if (t % 1000 < 850) {
            const int32_t note = Melody()[size_t(t / 1000)].Key;
            pitch = TPitch(note) + (t / 1000 == 1 ? -0.3f : 0.05f) - (t / 1000 == 2 ? 12 : 0);
        }
        sung.push_back({t, pitch});
    }
    return sung;
}

TEST(PitchGuideBand, StaysAboveTheLyricLinesAtEveryStageSize) {
    EnsureQApplication();
    struct TCase {
        QSize Stage;
        const char* Line;  // the song's longest line sets the lyric's font
    };
    const TCase cases[] = {
        {{1024, 768}, "Ci-ran-da, ci-ran-di-nha"},
        {{1024, 768}, "Va-mos to-dos ci-ran-dar, va-mos dar a mei-a vol-ta, vol-ta e mei-a"},
        {{1280, 720}, "Ci-ran-da, ci-ran-di-nha"},
        {{1366, 768}, "Va-mos to-dos ci-ran-dar"},
        {{1920, 1080}, "Ci-ran-da, ci-ran-di-nha"},
        {{1920, 1080}, "Va-mos to-dos ci-ran-dar, va-mos dar a mei-a vol-ta, vol-ta e mei-a"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.Stage.width() << "x" << c.Stage.height() << " " << c.Line);
        QImage stage = StagePicture(c.Stage);
        TLyric lyric(&stage, LoadLyricFont());
        // The line, syllable by syllable, and a short second line.
        int32_t time = 0;
        for (const QString& part : QString::fromUtf8(c.Line).split('-')) {
            lyric.AddSillable(time, time, false, (time == 0 ? "\r" : "") + part.toStdString());
            time += 300;
        }
        lyric.AddSillable(time, time, false, "\rmeia volta");
        lyric.Prepare(stage.width());
        lyric.Index = 2;
        lyric.DrawCurrent(true);
        const QRect lyrics(lyric.Left, lyric.Top, lyric.Line1().width(),
                           lyric.Line1().height() + lyric.LineHeight);

        TPitchGuideView view;
        view.SetBand(TPitchGuideView::BandFor(stage.size(), lyric.Top));
        view.SetMelody(Melody());
        const QRect band = view.Band();
        EXPECT_FALSE(band.intersects(lyrics));
        EXPECT_TRUE(stage.rect().contains(band));
        // Large enough to read from across the room: a fifth of the stage's height at least.
        EXPECT_GE(band.height(), stage.height() / 5);

        const QImage before = stage.copy();
        view.Layout(2500, SungUpTo(2500));
        {
            QPainter painter(&stage);
            view.Paint(painter, before, {&band, 1});
        }
        for (int y = 0; y < stage.height(); ++y)
            for (int x = 0; x < stage.width(); ++x)
                if (!band.contains(x, y) && stage.pixel(x, y) != before.pixel(x, y))
                    FAIL() << "painted outside the band at " << x << "," << y;
        // The octave-low note is folded onto its bar, and what was sung on the notes is lit.
        EXPECT_GT(CountNear(stage, band, Gold), band.height());
        EXPECT_GT(CountNear(stage, band, VoiceGreen), band.height());
        Keep(stage, QStringLiteral("guide-%1x%2-%3.png")
                        .arg(c.Stage.width())
                        .arg(c.Stage.height())
                        .arg(int(&c - cases)));
    }
}

// The key shift moves the notes with the music: the voice that lights a bar is the transposed
// note's, or an octave of it.
TEST(PitchGuideBand, TheKeyShiftMovesTheNotesTheVoiceIsHeldTo) {
    TPitchGuideView view;
    view.SetBand(TPitchGuideView::BandFor(QSize(1024, 768), 576));
    view.SetMelody(Melody());
    struct TCase {
        int32_t Shift;
        TPitch Sung;  // at 1500 ms, on the written E4 (64)
        bool InTune;
    };
    const TCase cases[] = {
        {0, 64.2f, true},  {2, 64.2f, false}, {2, 66.1f, true},
        {-3, 61.0f, true}, {-3, 49.0f, true}, {12, 64.0f, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Shift << " " << c.Sung);
        view.SetKeyShift(c.Shift);
        EXPECT_EQ(view.NoteAt(1500), 64 + c.Shift);
        const std::deque<TPitchPoint> sung = {{1492, c.Sung}, {1500, c.Sung}};
        EXPECT_EQ(view.InTuneAt(1500, sung), c.InTune);
    }
}

// A picture over the stage where the band would go (the phones' room badge in the top right
// corner): the band's top goes below it while enough height is left, else its right end stops
// before it.
TEST(PitchGuideBand, KeepsClearOfAPictureOverTheStage) {
    const QSize stage(1024, 768);
    const int lyricTop = 576;
    const QRect free = TPitchGuideView::BandFor(stage, lyricTop);
    struct TCase {
        const char* Name;
        QRect Badge;
        bool Lowered, Shortened;
    };
    const TCase cases[] = {
        {"above the band", QRect(800, 28, 216, free.top() - 40), false, false},
        {"into its top", QRect(800, 28, 216, free.top() + 10), true, false},
        {"down to the lyrics", QRect(800, 28, 216, 480), false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QRect band = TPitchGuideView::BandFor(stage, lyricTop, c.Badge);
        EXPECT_FALSE(band.intersects(c.Badge));
        EXPECT_EQ(band.bottom(), free.bottom());
        EXPECT_EQ(band.top() > free.top(), c.Lowered);
        EXPECT_EQ(band.right() < free.right(), c.Shortened);
        EXPECT_GE(band.height(), stage.height() / 5);
    }
}

TEST(PitchGuideBand, FrameAfterFrameShowsWhatAWholePaintingShows) {
    EnsureQApplication();
    for (const QSize size : {QSize(1024, 768), QSize(1920, 1080)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const QImage picture = StagePicture(size);
        const int lyricTop = size.height() * 3 / 4;
        TPitchGuideView shown;
        shown.SetBand(TPitchGuideView::BandFor(size, lyricTop));
        shown.SetMelody(Melody());
        QImage screen = picture.copy();
        // 60 frames a second through the melody, each painting only what changed; the voice
        // comes in as the song goes, on, off and beside the notes. Compared with a whole
        // painting while a bar shines under the voice, and at the end.
        const auto wholePainting = [&](int32_t heard) {
            TPitchGuideView whole;
            whole.SetBand(shown.Band());
            whole.SetMelody(Melody());
            QImage expected = picture.copy();
            whole.Layout(heard, SungUpTo(heard));
            QPainter painter(&expected);
            whole.Paint(painter, picture, {&whole.Band(), 1});
            painter.end();
            return expected;
        };
        constexpr int32_t Shining = 17 * 265, End = 17 * 382;
        for (int32_t heard = 0; heard <= End; heard += 17) {
            std::deque<TPitchPoint> sung = SungUpTo(heard);
            const std::vector<QRect> changed = shown.Layout(heard, sung);
            {
                QPainter painter(&screen);
                // As the window does: the painter clipped to what is repainted.
                QRegion repainted;
                for (const QRect& r : changed) repainted += r;
                painter.setClipRegion(repainted);
                shown.Paint(painter, picture, changed);
            }
            if (heard == Shining) {
                ASSERT_TRUE(shown.InTuneAt(heard, sung));
                EXPECT_EQ(screen, wholePainting(heard));
            }
        }
        EXPECT_EQ(screen, wholePainting(End));
        Keep(screen, QStringLiteral("guide-frames-%1.png").arg(size.width()));
    }
}

// ---- on the stage ----

// Each note held for 900 ms, a second apart, with the lyric over them.
const std::vector<TSyllableAt> Phrase = {
    {1000, "/Ci", 60, 900}, {2000, "ran", 64, 900}, {3000, "da, ", 67, 900}, {4000, "ci", 72, 900},
    {5000, "ran", 67, 900}, {6000, "/di", 64, 900}, {7000, "nha", 62, 900},  {8000, "!", 60, 900}};

// One block of the microphone (1024 samples at 8000 Hz) of a voice on `note`, as raw PCM.
std::vector<uint8_t> Block(int32_t note, bool silent, int index) {
    const std::vector<int16_t> voice =
        silent ? std::vector<int16_t>(4096, 0) : SynthesizeVoice({{0, 600, note}}, 600);
    std::vector<uint8_t> raw;
    for (size_t i = size_t(index) * 1024; i < size_t(index + 1) * 1024; ++i) {
        raw.push_back(uint8_t(uint16_t(voice[i]) & 0xFF));
        raw.push_back(uint8_t(uint16_t(voice[i]) >> 8));
    }
    return raw;
}

class PitchGuideStageTest : public TStageFixture {
  protected:
    void MakeStage() {
        TStageServices services = Services();
        services.RunScore = [](std::vector<TSillable>&, const TScoreOptions&, QWidget*,
                               const auto&) { return 0; };
        TStageFixture::MakeStage({Song("ciranda.kar", Phrase, 9500)}, std::move(services));
    }
};

TEST_F(PitchGuideStageTest, TheVoiceFromTheMicrophoneLightsTheBarItIsOn) {
    TReg().WriteInteger("PitchGuide", 1);
    MakeStage();
    Stage->show();
    ASSERT_TRUE(WaitFor([&] { return Capture->Queued != nullptr; }));
    // The microphone reads in pieces for the guide.
    EXPECT_EQ(Capture->Format.PieceSamples, Stage->PitchGuide().Live()->Settings().Piece);
    PlayTo(2450);  // the second note, E4, is sounding
    Stage->PitchGuide().Frame();
    const QRect band = Stage->PitchGuide().ShownArea();
    ASSERT_FALSE(band.isEmpty());

    struct TCase {
        const char* Name;
        int32_t Note;
        bool Silent;
        bool InTune;
    };
    const TCase cases[] = {
        {"on-the-note", 64, false, true},
        {"a-semitone-sharp", 65, false, false},
        {"an-octave-below", 52, false, true},
        {"silence", 0, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Stage->PitchGuide().Restart();
        // Block after block, as a sound card fills them.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(WaitFor([&] { return Capture->Queued != nullptr; }));
            ASSERT_TRUE(Capture->Deliver(Block(c.Note, c.Silent, i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(128));
        }
        Stage->PitchGuide().Frame();
        const QImage shot = Stage->grab().toImage();
        Keep(shot, QStringLiteral("stage-guide-%1.png").arg(c.Name));
        const auto& sung = Stage->PitchGuide().Sung().Points();
        ASSERT_FALSE(sung.empty());
        EXPECT_EQ(Stage->PitchGuide().View().InTuneAt(Stage->Song().Player().HeardTime(), sung),
                  c.InTune);
        EXPECT_EQ(CountNear(shot, band, Gold) > band.height(), c.InTune);
        // The voice's trace and head, unless nothing was sung.
        EXPECT_EQ(CountNear(shot, band, VoiceGreen) > band.height() / 2, !c.Silent);
    }

    // The stage goes to a screen of another size: the band follows it, above the lyric lines.
    Stage->resize(1280, 720);
    ASSERT_EQ(Stage->StageBitmap().size(), QSize(1280, 720));
    Stage->PitchGuide().Frame();
    const QRect moved = Stage->PitchGuide().ShownArea();
    EXPECT_TRUE(Stage->rect().contains(moved));
    EXPECT_GT(moved.width(), 1100);
    EXPECT_LT(moved.bottom(), Stage->Song().Lyric()->Top);
}

TEST_F(PitchGuideStageTest, TheVoicesPiecesBringFramesAtOnceAndTheTimerGoesOnWithoutThem) {
    TReg().WriteInteger("PitchGuide", 1);
    MakeStage();
    Stage->show();
    PlayTo(2450);
    TPitchGuide& guide = Stage->PitchGuide();
    guide.Frame();
    ASSERT_FALSE(guide.ShownArea().isEmpty());
    const std::vector<int16_t> voice = SynthesizeVoice({{0, 600, 64}}, 600);
    const int32_t piece = guide.Live()->Settings().Piece;
    const auto hearPiece = [&](int index) {
        guide.Live()->SamplesHeard(voice.data() + index * piece, piece, PitchClockUs());
        // What the capture thread asked of the guide, and nothing else: no timer runs here.
        QCoreApplication::sendPostedEvents(&guide, QEvent::MetaCall);
    };
    const auto sungPoints = [&] { return guide.Sung().Points().size(); };

    // A piece a while after the last frame is on the band at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * guide.FrameIntervalMs()));
    const size_t before = sungPoints();
    QElapsedTimer sinceFrame;
    sinceFrame.start();
    hearPiece(0);
    EXPECT_GT(sungPoints(), before);
    // One right behind it waits for the next frame, which comes all the same. (A machine so busy
    // that the test stood still for half a frame between the two cannot tell.)
    const size_t shown = sungPoints();
    hearPiece(1);
    if (sinceFrame.elapsed() < guide.FrameIntervalMs() / 2) EXPECT_EQ(sungPoints(), shown);
    EXPECT_TRUE(WaitFor([&] { return sungPoints() > shown; }, 1000));

    // No more pieces: the band goes on moving with the song, at the display's rate.
    QWidget* band = Stage->findChild<QWidget*>(QStringLiteral("PitchGuide"));
    ASSERT_NE(band, nullptr);
    const QImage first = band->grab().toImage();
    Clock.Set(2600);
    EXPECT_TRUE(WaitFor([&] { return band->grab().toImage() != first; }, 1000));
}

}  // namespace
