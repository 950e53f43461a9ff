/*
 * Holds a song's lyric syllables with their line and paragraph numbers, and draws them karaoke
 * style into two line slots on a shared stage image. AddSillable builds the list in song order and
 * numbers lines and paragraphs from "\r" and "\n" markers; SetAnalysis attaches pitch data to a
 * syllable. Prepare must run after all syllables are added and before any drawing: it picks a
 * pixel font size, sizes the slot images, places them on the stage, saves the background under
 * them and centres each line. DrawCurrent draws the current line, with its sung part highlighted,
 * next to the following line, reusing cached plain renderings from FNormal. ShowSlot copies a slot
 * onto the stage and reports the changed area through FInvalidate.
 */
#include "karaoke/Lyrics.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "common/Reg.h"

// The message of the ELyricLayout that Prepare throws when the text cannot fit the stage even at
// the smallest font.
const char* const LyricLayoutErrorText =
    "Arquivo fora do padrão: o arquivo que você está tentando executar possui frases muito longas, "
    "sem as devidas quebras de linha. Se você é o produtor do arquivo, edite-o e corrija o "
    "problema. Caso contrário, entre em contato com  o produtor do arquivo para que este o "
    "corrija.";

namespace {

// Bounds of the font size search: a size below 1 does not exist, and a song whose lines are all
// blank would otherwise grow the font forever.
constexpr int MinFontSize = 1;
constexpr int MaxFontSize = 1000;

// Counts characters rather than bytes, so a two-byte "é" still counts as one character.
bool HasTwoCharacters(const std::string& text) {
    // Counts UTF-8 lead bytes; continuation bytes are 10xxxxxx.
    int count = 0;
    for (const unsigned char c : text)
        if ((c & 0xC0) != 0x80 && ++count >= 2) return true;
    return false;
}

// A run of leading and a run of trailing spaces each become one space.
std::string SqueezeOuterSpaces(const std::string& text) {
    // Text that is empty or all spaces becomes a single space. "  ab   " becomes " ab ".
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return " ";
    const size_t last = text.find_last_not_of(' ');
    std::string result = text.substr(first, last - first + 1);
    if (first > 0) result.insert(result.begin(), ' ');
    if (last + 1 < text.size()) result.push_back(' ');
    return result;
}

std::string TrimLeft(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string TrimRight(const std::string& text) {
    const size_t last = text.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

struct TTextSize {
    int Width;
    int Height;
};

// The metrics are built for the given image, so measurements use the same resolution that drawing
// on it uses.
TTextSize MeasureText(const QFont& font, const QImage& device, const QString& text) {
    const QFontMetrics metrics(font, &device);
    return {metrics.horizontalAdvance(text), metrics.height()};
}

}  // namespace

// The low byte is red, the next green, the third blue: 0x00FFFF gives red 255, green 255, blue 0,
// and 0xFF00FF gives red 255, green 0, blue 255.
QColor ColorFromBGR(int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

TLyricColors LoadLyricColors() {
    const TReg reg;
    TLyricColors colors;
    colors.NormalFill = ColorFromBGR(reg.ReadInteger("FontColor Normal Fill", 0x00FFFF));
    colors.NormalOutline = ColorFromBGR(reg.ReadInteger("FontColor Normal Outline", 0));
    colors.HighlightFill = ColorFromBGR(reg.ReadInteger("FontColor Highlight Fill", 0xFF00FF));
    colors.HighlightOutline =
        ColorFromBGR(reg.ReadInteger("FontColor Highlight Outline", 0xFFFFFF));
    return colors;
}

QFont LoadLyricFont() {
    QFont font(TReg().ReadString("FontName", QStringLiteral("Times New Roman")), 14, QFont::Bold);
    // Where the face is missing, fontconfig's substitute for a serif face stands in.
    font.setStyleHint(QFont::Serif);
    return font;
}

// The stage image is not owned. It is drawn into by ShowSlot and read by Prepare and
// CaptureBackground, so it must stay alive while this object is used.
TLyric::TLyric(QImage* stageBitmap, const QFont& stageFont, TInvalidate invalidate)
    : FStageBitmap(stageBitmap), FFont(stageFont), FInvalidate(std::move(invalidate)) {}

// Counters advance only when a syllable has been added since the last break, so repeated markers,
// or a marker before the first syllable, leave no empty line numbers. The markers are then
// stripped. A raw syllable keeps its spaces unchanged.
void TLyric::AddSillable(int32_t tick, int32_t time, bool raw, const std::string& text) {
    if (text.find('\r') != std::string::npos && FAddedSinceLine) {
        ++FLineCounter;
        FAddedSinceLine = false;
    }
    if (text.find('\n') != std::string::npos && FAddedSinceParagraph) {
        ++FParagraphCounter;
        FAddedSinceParagraph = false;
    }
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text)
        if (c != '\r' && c != '\n') clean.push_back(c);
    if (!raw) {
        // Only texts of two or more characters have their outer spaces squeezed. A leading space
        // is then dropped when the previous syllable already ends with one, provided the list
        // holds more than one syllable.
        if (HasTwoCharacters(clean)) clean = SqueezeOuterSpaces(clean);
        // Two syllables never put two spaces between them.
        if (!clean.empty() && clean.front() == ' ' && FSillables.size() > 1 &&
            !FSillables.back().Text.empty() && FSillables.back().Text.back() == ' ')
            clean = TrimLeft(clean);
    }
    // A syllable made only of markers adds nothing, but its line or paragraph break still counts
    // for the next syllable.
    if (clean.empty()) return;
    TSillable sillable;
    sillable.Tick = tick;
    sillable.Time = time;
    sillable.Line = FLineCounter;
    sillable.Paragraph = FParagraphCounter;
    sillable.Text = std::move(clean);
    FSillables.push_back(std::move(sillable));
    FAddedSinceLine = true;
    FAddedSinceParagraph = true;
}

void TLyric::SetAnalysis(int index, double powerLow, double powerCentre, double powerHigh,
                         int32_t bufferCount, int32_t level) {
    // at() throws std::out_of_range for an index outside the list.
    TSillable& s = FSillables.at(index);
    s.PowerLow = powerLow;
    s.PowerCentre = powerCentre;
    s.PowerHigh = powerHigh;
    s.BufferCount = bufferCount;
    s.Level = level;
}

// The binary searches depend on the order that AddSillable produces. A line without syllables
// gives Last = First - 1, which callers test for.
TLyric::TLineRange TLyric::RangeOfLine(int line) const {
    // Line numbers never decrease along the list.
    const auto from = std::lower_bound(FSillables.begin(), FSillables.end(), line,
                                       [](const TSillable& s, int l) { return s.Line < l; });
    const auto to = std::upper_bound(from, FSillables.end(), line,
                                     [](int l, const TSillable& s) { return l < s.Line; });
    return {int(from - FSillables.begin()), int(to - FSillables.begin()) - 1};
}

std::string TLyric::LineText(int line) const {
    const TLineRange range = RangeOfLine(line);
    std::string text;
    for (int i = range.First; i <= range.Last; ++i) text += FSillables[i].Text;
    return text;
}

void TLyric::Prepare(int width) {
    const int stageWidth = FStageBitmap->width();
    const int stageHeight = FStageBitmap->height();
    // A 1x1 image in the stage's format serves only as the measuring device until the slots are
    // allocated below.
    FLines[0] = QImage(1, 1, FStageBitmap->format());

    // The widest and the tallest line; the first one wins a tie.
    QString widest, tallest;
    int widestWidth = -1, tallestHeight = -1;
    for (int line = FirstLine(); line <= LastLine(); ++line) {
        const QString text = FromUtf8(LineText(line));
        const TTextSize size = MeasureText(FFont, FLines[0], text);
        if (size.Width > widestWidth) widestWidth = size.Width, widest = text;
        if (size.Height > tallestHeight) tallestHeight = size.Height, tallest = text;
    }

    // Sizes are in pixels: the stage is a picture, and measuring and drawing then agree whatever
    // resolution the picture claims.
    int fontSize =
        std::max(MinFontSize, FFont.pixelSize() > 0 ? FFont.pixelSize() : FFont.pointSize());
    const auto widthAt = [&](int size) {
        QFont f = FFont;
        f.setPixelSize(size);
        return MeasureText(f, FLines[0], widest).Width;
    };
    const auto heightAt = [&](int size) {
        QFont f = FFont;
        f.setPixelSize(size);
        return MeasureText(f, FLines[0], tallest).Height;
    };
    // When the widest line is too wide, the size shrinks until it fits. Otherwise it grows until
    // the line reaches the width or the tallest line passes one eighth of the stage height (60
    // pixels on a 480-pixel stage). The height limit is then enforced again.
    if (widthAt(fontSize) >= width) {
        while (fontSize > MinFontSize && widthAt(fontSize) > width) --fontSize;
    } else {
        // Sizes taller than the height allows are taken back below anyway: stop growing there.
        while (fontSize < MaxFontSize && widthAt(fontSize) < width &&
               heightAt(fontSize) <= stageHeight / 8)
            ++fontSize;
    }
    while (fontSize > MinFontSize && heightAt(fontSize) > stageHeight / 8) --fontSize;
    // One size smaller keeps the outline inside the width.
    fontSize = std::max(MinFontSize, fontSize - 1);
    FFont.setPixelSize(fontSize);

    LineWidth = MeasureText(FFont, FLines[0], widest).Width;
    LineHeight = MeasureText(FFont, FLines[0], tallest).Height + 2;
    // Even at size 1 a line can still be too wide, and the stage can be too short for one line;
    // both refuse the song.
    if (width < LineWidth || stageHeight < LineHeight) throw ELyricLayout(LyricLayoutErrorText);

    for (QImage& image : FLines) {
        // The 2 extra pixels make room for the outline, which is drawn up to 2 pixels right and
        // down of the text.
        image = QImage(LineWidth + 2, LineHeight + 2, FStageBitmap->format());
        image.fill(Qt::transparent);
    }
    for (QImage& image : FBacks) image = FLines[0].copy();
    // The higher of two positions: the pair of slots ending 26 pixels above the stage's bottom, or
    // the top three quarters of the way down. On a 480-pixel stage with LineHeight 50, min(354,
    // 360) = 354.
    Top = std::min(stageHeight - 2 * LineHeight - 26, stageHeight - stageHeight / 4);
    Left = (stageWidth - FLines[0].width()) / 2;
    // Must follow the setting of Top, Left and the slot sizes, because it copies the stage area
    // under each slot.
    CaptureBackground();

    for (int line = FirstLine(); line <= LastLine(); ++line) {
        const TLineRange range = RangeOfLine(line);
        if (range.Last < range.First) continue;
        // The outer spaces of each line are removed in place, so the line is centred on its
        // visible text. With a 402-pixel slot and 300 pixels of text, LineLeft on the line's first
        // syllable becomes 51.
        FSillables[range.First].Text = TrimLeft(FSillables[range.First].Text);
        FSillables[range.Last].Text = TrimRight(FSillables[range.Last].Text);
        const int textWidth =
            MeasureText(FFont, FLines[0], FromUtf8(TrimRight(LineText(line)))).Width;
        FSillables[range.First].LineLeft = (FLines[0].width() - textWidth) / 2;
    }
}

// Slot 1 lies LineHeight below slot 0. The cached normal lines were drawn over the old background,
// so they are dropped.
void TLyric::CaptureBackground() {
    for (int slot = 0; slot < 2; ++slot)
        FBacks[slot] = FStageBitmap->copy(Left, Top + slot * LineHeight, FLines[slot].width(),
                                          FLines[slot].height());
    ForgetNormalLines();
}

void TLyric::ForgetNormalLines() {
    for (TNormalLine& normal : FNormal) normal = TNormalLine();
}

// The cache of each slot is keyed on the line number and the normal colours, so a change to Colors
// forces a redraw. The returned image is a copy, so drawing on it leaves the cache untouched.
QImage TLyric::NormalLine(int slot, int line) {
    TNormalLine& normal = FNormal[slot];
    if (normal.Line != line || normal.Outline != Colors.NormalOutline ||
        normal.Fill != Colors.NormalFill) {
        normal.Line = line;
        normal.Outline = Colors.NormalOutline;
        normal.Fill = Colors.NormalFill;
        normal.Image = FBacks[slot].copy();
        const TLineRange range = RangeOfLine(line);
        if (range.First <= range.Last)
            DrawText(normal.Image, FSillables[range.First].LineLeft, FromUtf8(LineText(line)),
                     normal.Outline, normal.Fill);
    }
    return normal.Image;
}

void TLyric::RestoreSlot(int slot) {
    // Copying the saved background erases whatever text the slot held.
    FLines[slot] = FBacks[slot].copy();
}

void TLyric::ShowSlot(int slot) {
    const QRect area(Left, Top + slot * LineHeight, FLines[slot].width(), FLines[slot].height());
    {
        QPainter painter(FStageBitmap);
        // Source mode replaces the stage pixels, alpha included, rather than blending, so the old
        // text under the slot disappears.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(area.topLeft(), FLines[slot]);
    }
    if (FInvalidate) FInvalidate(area);
}

void TLyric::DrawText(QImage& image, int x, const QString& text, const QColor& outline,
                      const QColor& fill) const {
    QPainter painter(&image);
    painter.setFont(FFont);
    // Putting the baseline at the ascent places the tops of the glyphs at the image's top edge;
    // offsets of up to 2 fit in the extra height.
    const int baseline = QFontMetrics(FFont, &image).ascent();
    // The outline is the text drawn four times around the fill's place.
    painter.setPen(outline);
    // Offsets of 0 and 2 around the fill's offset of 1 leave a one-pixel outline on every side.
    for (const auto& [dx, dy] : {std::pair{0, 0}, {0, 2}, {2, 0}, {2, 2}})
        painter.drawText(x + dx, baseline + dy, text);
    painter.setPen(fill);
    painter.drawText(x + 1, baseline + 1, text);
}

void TLyric::DrawCurrent(bool highlight) {
    // An Index outside the syllable list draws nothing.
    if (Index < 0 || Index >= Count()) return;
    const TSillable& current = FSillables[Index];
    const int line = current.Line;
    // Even lines sit in the upper slot, odd lines in the lower one; the next line fills the other.
    const int slot = line % 2;
    const int other = 1 - slot;

    // After the last line, the other slot returns to plain background.
    if (line + 1 <= LastLine())
        FLines[other] = NormalLine(other, line + 1);
    else
        RestoreSlot(other);
    ShowSlot(other);

    FLines[slot] = NormalLine(slot, line);
    const TLineRange range = RangeOfLine(line);
    const int x = FSillables[range.First].LineLeft;
    // The sung part, from the line's start through Index, is drawn at the same x over the normal
    // rendering, so the highlighted glyphs cover the normal ones exactly.
    if (highlight) {
        std::string sung;
        for (int i = range.First; i <= Index; ++i) sung += FSillables[i].Text;
        DrawText(FLines[slot], x, FromUtf8(sung), Colors.HighlightOutline, Colors.HighlightFill);
    }
    ShowSlot(slot);
}

// Both slots return to the saved background on the stage. The cache of normal lines is kept, so a
// later DrawCurrent can reuse it.
void TLyric::ClearAll() {
    for (int slot = 0; slot < 2; ++slot) {
        RestoreSlot(slot);
        ShowSlot(slot);
    }
}
