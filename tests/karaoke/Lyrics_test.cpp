/*
 * Tests TLyric on its own. AddSillable is checked for how it folds spaces and turns line and
 * paragraph marks into Line and Paragraph numbers. Prepare is checked for where it places lines on
 * a stage image. DrawCurrent is checked for how it paints sung and unsung text into two
 * alternating slots, with results read back by counting exact pixel colours. The LyricStage
 * fixture points TReg at an empty temporary folder, so LoadLyricFont and LoadLyricColors give
 * their defaults unless a test writes a setting first. A QGuiApplication is made once per process
 * because the stage tests measure and draw fonts.
 */
#include "karaoke/Lyrics.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <functional>

#include "common/Reg.h"

namespace {

// Qt requires argc and argv to stay valid for as long as the application lives, so both are
// static. The application is never deleted and is reused by every later test.
void EnsureApplication() {
    static int argc = 1;
    static char name[] = "lyrics_test";
    static char* argv[] = {name, nullptr};
    if (QGuiApplication::instance() == nullptr) new QGuiApplication(argc, argv);
}

// One table row: the syllables added in order with their raw flag, and the Text, Line and
// Paragraph expected for each syllable that is kept. The expected lists can be shorter than the
// added one, because mark-only texts add no syllable: in the last case six are added and four are
// kept.
struct AddCase {
    const char* name;
    std::vector<std::pair<std::string, bool>> added;  // text, raw
    std::vector<std::string> texts;
    std::vector<int> lines;
    std::vector<int> paragraphs;
};

TEST(LyricAdd, SpacesLinesAndParagraphs) {
    const AddCase cases[] = {
        {"a leading space after a trailing one goes",
         {{"Hel", false}, {"lo ", false}, {" world", false}},
         {"Hel", "lo ", "world"},
         {0, 0, 0},
         {0, 0, 0}},
        {"runs of spaces become one; one character stays",
         {{"a", false}, {"   ", false}, {"x", false}, {"  b  c  ", false}},
         {"a", " ", "x", " b  c "},
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
        {"raw text keeps its spaces",
         {{"a ", false}, {"b ", false}, {"  c", true}},
         {"a ", "b ", "  c"},
         {0, 0, 0},
         {0, 0, 0}},
        {"\\r starts a line, \\r\\n a paragraph, a bare mark only counts",
         {{"\ra", false},
          {"b", false},
          {"\r", false},
          {"\r", false},
          {"c", false},
          {"\r\nd", false}},
         {"a", "b", "c", "d"},
         {0, 0, 1, 2},
         {0, 0, 0, 1}},
    };
    // Prepare is never called and no melody is given, so each syllable must keep the values it
    // starts with: Note 69, Duration -1 and LineLeft -1.
    for (const AddCase& c : cases) {
        QImage stage(64, 64, QImage::Format_RGB32);
        TLyric lyric(&stage, QFont());
        // Every syllable gets the same two leading numbers; only the text and the raw flag vary
        // between cases.
        for (const auto& [text, raw] : c.added) lyric.AddSillable(10, 20, raw, text);
        ASSERT_EQ(lyric.Count(), int(c.texts.size())) << c.name;
        for (int i = 0; i < lyric.Count(); ++i) {
            const TSillable s = lyric.GetSillable(i);
            EXPECT_EQ(s.Text, c.texts[i]) << c.name << " #" << i;
            EXPECT_EQ(s.Line, c.lines[i]) << c.name << " #" << i;
            EXPECT_EQ(s.Paragraph, c.paragraphs[i]) << c.name << " #" << i;
            EXPECT_EQ(s.Note, 69);
            EXPECT_EQ(s.Duration, -1);
            EXPECT_EQ(s.LineLeft, -1);
        }
    }
}

class LyricStage : public ::testing::Test {
  protected:
    // Dark blue, which no default lyric colour uses, so any pixel of another colour was painted by
    // the lyric.
    static constexpr QRgb Background = qRgb(0, 0, 128);

    void SetUp() override {
        EnsureApplication();
        ASSERT_TRUE(Settings.isValid());
        // This must run before LoadLyricFont or LoadLyricColors, so that both read the empty
        // temporary settings rather than whatever settings folder was used before.
        TReg::SetSettingsFolder(Settings.path());
        Stage.fill(Background);
    }

    // Counts pixels of one colour inside a rectangle of the stage.
    int CountColor(const QRect& area, const QColor& color) const {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (Stage.pixel(x, y) == color.rgb()) ++count;
        return count;
    }

    // Slot 0 is the upper line and slot 1 the lower one, one LineHeight further down. Each slot
    // has the size of the Line1 buffer. For example, with Top 550 and LineHeight 96, slot 1 starts
    // at y = 646.
    QRect Slot(const TLyric& lyric, int slot) const {
        return QRect(lyric.Left, lyric.Top + slot * lyric.LineHeight, lyric.Line1().width(),
                     lyric.Line1().height());
    }

    // Three lines of two syllables each.
    void AddThreeLines(TLyric& lyric) {
        const char* texts[] = {"MMMM", "MMMM", "\rOOOO", "OOOO", "\rWWWW", "WWWW"};
        for (int i = 0; i < 6; ++i) lyric.AddSillable(i * 100, i * 500, false, texts[i]);
    }

    QTemporaryDir Settings;
    QImage Stage{1024, 768, QImage::Format_RGB32};
};

// QFontInfo reports the font actually matched, so this expects the Liberation fonts to be
// installed. With no FontName setting the family is Liberation Serif in bold; writing FontName
// switches it.
TEST_F(LyricStage, FontComesFromTheSettingsWithASerifStandIn) {
    QFontInfo info(LoadLyricFont());
    EXPECT_TRUE(info.bold());
    EXPECT_EQ(info.family(), "Liberation Serif");
    TReg().WriteString("FontName", "Liberation Sans");
    EXPECT_EQ(QFontInfo(LoadLyricFont()).family(), "Liberation Sans");
}

// The integer setting is read as 0x00BBGGRR, so 0x00332211 gives red 0x11, green 0x22 and blue
// 0x33.
TEST_F(LyricStage, ColoursComeFromTheSettingsAsBGR) {
    const TLyricColors defaults = LoadLyricColors();
    EXPECT_EQ(defaults.NormalFill, QColor(255, 255, 0));
    EXPECT_EQ(defaults.NormalOutline, QColor(0, 0, 0));
    EXPECT_EQ(defaults.HighlightFill, QColor(255, 0, 255));
    EXPECT_EQ(defaults.HighlightOutline, QColor(255, 255, 255));
    TReg().WriteInteger("FontColor Normal Fill", 0x00332211);
    EXPECT_EQ(LoadLyricColors().NormalFill, QColor(0x11, 0x22, 0x33));
}

// Top is the smaller of the two expressions. For example, with a LineHeight of 96: 768 - 192 - 26
// = 550, which is below 576, so Top is 550. Left centres the Line1 buffer, which is two pixels
// wider than LineWidth. Only the first syllable of each line gets a LineLeft; mid-line syllable 1
// keeps -1.
TEST_F(LyricStage, PrepareFitsTheWidestLineAndCentresEachLine) {
    TLyric lyric(&Stage, LoadLyricFont());
    lyric.AddSillable(0, 0, false, "Pei");
    lyric.AddSillable(0, 0, false, "xe ");
    lyric.AddSillable(0, 0, false, "vi ");
    lyric.AddSillable(0, 0, false, "\rComo pode o peixe vivo viver fora");
    lyric.Prepare(1000);
    EXPECT_LE(lyric.LineWidth, 1000);
    EXPECT_GT(lyric.LineWidth, 800);  // close to the width asked for
    EXPECT_LE(lyric.LineHeight, 768 / 8 + 2);
    EXPECT_EQ(lyric.Top, std::min(768 - 2 * lyric.LineHeight - 26, 768 - 192));
    EXPECT_EQ(lyric.Left, (1024 - lyric.Line1().width()) / 2);
    EXPECT_EQ(lyric.Line1().width(), lyric.LineWidth + 2);
    EXPECT_EQ(lyric.GetSillable(2).Text, "vi");  // a line's last syllable loses its trailing space
    EXPECT_EQ(lyric.GetSillable(1).LineLeft, -1);
    // The longer line starts further left than the shorter one.
    EXPECT_LT(lyric.GetSillable(3).LineLeft, lyric.GetSillable(0).LineLeft);
    EXPECT_GE(lyric.GetSillable(3).LineLeft, 0);
}

// Four hundred W's cannot fit in 100 pixels, so Prepare must throw ELyricLayout carrying
// LyricLayoutErrorText. The substring check pins part of that text, double space included.
TEST_F(LyricStage, ALineThatCannotFitRaisesTheLayoutError) {
    TLyric lyric(&Stage, LoadLyricFont());
    lyric.AddSillable(0, 0, false, std::string(400, 'W'));
    try {
        lyric.Prepare(100);
        FAIL() << "no error";
    } catch (const ELyricLayout& e) {
        EXPECT_STREQ(e.what(), LyricLayoutErrorText);
        EXPECT_NE(std::string(e.what()).find("contato com  o produtor"), std::string::npos);
    }
}

// With no syllables, Prepare, ClearAll and DrawCurrent must all return and leave every pixel of
// the stage at the background colour.
TEST_F(LyricStage, EmptyLyricPreparesWithoutHanging) {
    TLyric lyric(&Stage, LoadLyricFont());
    lyric.Prepare(1000);
    lyric.ClearAll();
    lyric.DrawCurrent(true);  // nothing to draw
    EXPECT_EQ(CountColor(Stage.rect(), QColor(Background)), 1024 * 768);
}

TEST_F(LyricStage, SungPartIsHighlightedAndLinesAlternateSlots) {
    std::vector<QRect> repainted;
    // The callback records each rectangle the lyric reports as repainted.
    TLyric lyric(&Stage, LoadLyricFont(), [&](const QRect& r) { repainted.push_back(r); });
    AddThreeLines(lyric);
    lyric.Prepare(900);
    const TLyricColors c = lyric.Colors;
    const QRect upper = Slot(lyric, 0), lower = Slot(lyric, 1);
    // Where the first syllable ends, its outline included.
    const int sungEnd = lyric.Left + lyric.GetSillable(0).LineLeft + 3 +
                        QFontMetrics(lyric.LineFont(), &lyric.Line1()).horizontalAdvance("MMMM");
    // The first slot is split at sungEnd: the left part must hold the highlight colours, and the
    // right part only the normal ones.
    const QRect upperLeft(upper.left(), upper.top(), sungEnd - upper.left(), upper.height());
    const QRect upperRight(sungEnd + 1, upper.top(), upper.right() - sungEnd, upper.height());

    // First syllable of line 0 sung: its left half magenta, the rest of line 0 and line 1 yellow.
    lyric.Index = 0;
    lyric.DrawCurrent(true);
    EXPECT_GT(CountColor(upperLeft, c.HighlightFill), 50);
    EXPECT_GT(CountColor(upperLeft, c.HighlightOutline), 50);
    EXPECT_EQ(CountColor(upperRight, c.HighlightFill), 0);
    EXPECT_GT(CountColor(upperRight, c.NormalFill), 50);
    EXPECT_GT(CountColor(upperRight, c.NormalOutline), 50);
    EXPECT_GT(CountColor(lower, c.NormalFill), 50);
    EXPECT_EQ(CountColor(lower, c.HighlightFill), 0);
    // The first draw reports two repaints, and the last of them is the upper slot that holds the
    // sung line.
    EXPECT_EQ(repainted.size(), 2u);
    EXPECT_EQ(repainted[1], upper);

    // Line 1 sung in the lower slot; line 2 already waits in the upper one, unsung.
    lyric.Index = 3;
    lyric.DrawCurrent(true);
    EXPECT_GT(CountColor(lower, c.HighlightFill), 100);
    EXPECT_EQ(CountColor(upper, c.HighlightFill), 0);
    EXPECT_GT(CountColor(upper, c.NormalFill), 100);

    // Without highlight nothing is magenta; the last line leaves the other slot empty.
    lyric.Index = 5;
    lyric.DrawCurrent(false);
    EXPECT_EQ(CountColor(upper, c.HighlightFill), 0);
    EXPECT_GT(CountColor(upper, c.NormalFill), 100);
    EXPECT_EQ(CountColor(lower, QColor(Background)), lower.width() * lower.height());

    // Nothing is drawn outside the slots, and ClearAll gives the stage its background back.
    const int slotsArea = upper.united(lower).width() * upper.united(lower).height();
    // All background pixels on the stage, plus the non-background pixels inside the union of the
    // slots, add up to the whole stage only if nothing outside the slots was painted.
    EXPECT_EQ(CountColor(Stage.rect(), QColor(Background)) +
                  (slotsArea - CountColor(upper.united(lower), QColor(Background))),
              1024 * 768);
    lyric.ClearAll();
    EXPECT_EQ(CountColor(Stage.rect(), QColor(Background)), 1024 * 768);
}

// After the stage is refilled green, CaptureBackground takes it as the picture behind the lyric.
// ClearAll must then restore green, not the dark blue the lyric was prepared on.
TEST_F(LyricStage, CapturedBackgroundShowsThroughAfterAPictureChange) {
    TLyric lyric(&Stage, LoadLyricFont());
    AddThreeLines(lyric);
    lyric.Prepare(900);
    Stage.fill(qRgb(0, 100, 0));  // a new background picture
    lyric.CaptureBackground();
    lyric.DrawCurrent(false);
    lyric.ClearAll();
    EXPECT_EQ(CountColor(Stage.rect(), QColor(0, 100, 0)), 1024 * 768);
}

// The lines kept drawn in the normal colours between syllables never outlive their line, their
// background or their colours: after every step the stage shows what a new lyric shows when it
// draws the same syllable once.
TEST_F(LyricStage, EachDrawingShowsWhatAFreshLyricDraws) {
    // One drawing step: its label, the Index to draw, whether to highlight, and an optional change
    // applied to the lyric before drawing.
    struct TStep {
        const char* what;
        int index;
        bool highlight;
        std::function<void(TLyric&)> before;
    };
    // The background the fresh comparison lyric must start from; newPicture changes it.
    QRgb picture = Background;
    // The stage is refilled before CaptureBackground so that the lyric's stored background matches
    // the new picture.
    const auto newPicture = [&](TLyric& lyric) {
        picture = qRgb(120, 40, 0);
        Stage.fill(picture);
        lyric.CaptureBackground();
    };
    const auto newColours = [](TLyric& lyric) {
        lyric.Colors.NormalFill = QColor(0, 200, 0);
        lyric.Colors.NormalOutline = QColor(90, 90, 90);
    };
    // The order matters: the steps redraw the same line, seek back, move to the other slot, and
    // change colours and then the background between syllables. Each state must still match a
    // single fresh draw.
    const TStep steps[] = {
        {"the first line shown before it is sung", 0, false, {}},
        {"its first syllable sung", 0, true, {}},
        {"its second syllable sung", 1, true, {}},
        {"back to its start, as after a seek", 0, false, {}},
        {"the next line sung in the lower slot", 2, true, {}},
        {"new normal colours", 3, true, newColours},
        {"a new background picture", 4, true, newPicture},
        {"the last line", 5, true, {}},
        {"back to the first line, as after a rewind", 0, true, {}},
    };
    TLyric lyric(&Stage, LoadLyricFont());
    AddThreeLines(lyric);
    lyric.Prepare(900);
    for (const TStep& step : steps) {
        if (step.before) step.before(lyric);
        lyric.Index = step.index;
        lyric.DrawCurrent(step.highlight);

        // A new lyric is built on a blank copy for every step, so it carries nothing over from
        // earlier drawings.
        QImage expected(Stage.size(), Stage.format());
        expected.fill(picture);
        TLyric fresh(&expected, LoadLyricFont());
        AddThreeLines(fresh);
        fresh.Prepare(900);
        // The fresh lyric loads the default colours, so it takes the lyric's current ones,
        // including those set by newColours.
        fresh.Colors = lyric.Colors;
        fresh.Index = step.index;
        fresh.DrawCurrent(step.highlight);
        EXPECT_TRUE(Stage == expected) << step.what;
    }
}

}  // namespace
