/*
 * Draws a piano keyboard, laid out horizontally or vertically, and turns mouse presses and drags
 * into note-on and note-off calls with a velocity taken from how far along the key the press fell.
 * Pressed notes are kept in a 128-bit set and shown inverted; only their rectangles are repainted
 * when the set changes. TMIDIKeys wires those callbacks to a MIDI output port, which it opens on
 * the first note-on and closes when the device changes or the widget is destroyed.
 */
#include "midi/cmpKeyboard.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <array>

namespace {

constexpr int WhiteKeysPerOctave = 7;

// Per white key of an octave (C D E F G A B): whether a black key follows it, and how far that
// black key sits from the boundary line, so that the black keys group as on a real piano.
constexpr std::array<bool, WhiteKeysPerOctave> HasBlackAbove{true, true, false, true,
                                                             true, true, false};
// Shift of each black key from its boundary line: C# moves 1 pixel toward C, D# 1 toward E, F# 1
// toward F, A# 1 toward B, and G# stays centred. Entries for E and B are unused.
constexpr std::array<int, WhiteKeysPerOctave> BlackOffset{-1, 1, 0, -1, 0, 1, 0};

// Division and remainder that round toward minus infinity, so that keys below note 0 (a
// keyboard starting at a negative octave) still fall into octaves of seven white keys.
int FloorDiv(int a, int b) {
    // C++ division truncates toward zero: -1/12 gives 0 with remainder -1, so one is subtracted to
    // give -1; FloorMod(-1, 12) is then -1 + 12 = 11, the B of the octave below.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}
int FloorMod(int a, int b) {
    return a - FloorDiv(a, b) * b;
}

struct TKeyPlace {
    int Octave;  // counted from the keyboard's first octave
    int White;   // white key index 0..6; for a black key, the white key below it
    bool Black;
};

// A gap is inserted between E (4) and F (5) so that white keys fall on even t and black keys on
// odd t. F# = 6 gives t = 7, white 3 (F), black; B = 11 gives t = 12, white 6.
TKeyPlace PlaceOf(int relativeNote) {
    const int semitone = FloorMod(relativeNote, 12);
    const int t = semitone >= 5 ? semitone + 1 : semitone;
    return {FloorDiv(relativeNote, 12), t / 2, t % 2 == 1};
}

// Inverse of that mapping for white keys: whites 0..2 give 0, 2, 4; whites 3..6 give 5, 7, 9, 11.
int WhiteSemitone(int white) {
    return 2 * white >= 6 ? 2 * white - 1 : 2 * white;
}

}  // namespace

// The octave number is note/12, so note 60 is "C5" and note 69 is "A5"; notes outside 0..127 give
// an empty string.
QString NoteName(int note) {
    static const char* const Names[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                          "F#", "G",  "G#", "A",  "A#", "B"};
    if (note < 0 || note > 127) return {};
    return QString::fromLatin1(Names[note % 12]) + QString::number(note / 12);
}

// --- TKeys ---------------------------------------------------------------------------------

TKeys::TKeys(QWidget* parent) : QWidget(parent) {
    resize(200, 50);
}

void TKeys::SetOrientation(TOrientation value) {
    if (value == FOrientation) return;
    FOrientation = value;
    update();
}

// At least 1, because NoteAt divides by the width and the paint loop steps by it; a width of 0
// would divide by zero and never end the loop.
void TKeys::SetNoteWidth(int value) {
    value = std::max(1, value);
    if (value == FNoteWidth) return;
    FNoteWidth = value;
    update();
}

void TKeys::SetBaseOctave(int value) {
    if (value == FBaseOctave) return;
    FBaseOctave = value;
    update();
}

void TKeys::SetBlackBrush(const QBrush& value) {
    FBlackBrush = value;
    update();
}

void TKeys::SetWhiteBrush(const QBrush& value) {
    FWhiteBrush = value;
    update();
}

void TKeys::SetPen(const QPen& value) {
    FPen = value;
    update();
}

int TKeys::KeyLength() const {
    return FOrientation == TOrientation::Horizontal ? height() : width();
}

int TKeys::Extent() const {
    return FOrientation == TOrientation::Horizontal ? width() : height();
}

int TKeys::BlackLength() const {
    return KeyLength() * 3 / 5;
}

// Forced odd so that the key can sit centred on a boundary, with half = bw/2 pixels on each side.
// Width 10 gives 6, then 7, half 3.
int TKeys::BlackWidth() const {
    const int w = FNoteWidth * 3 / 5;
    return w % 2 == 0 ? w + 1 : w;
}

// p runs along the keyboard from its low end and a runs across the keys from their outer edge.
QRect TKeys::ToControl(int p, int a, int along, int across) const {
    if (FOrientation == TOrientation::Horizontal) return {p, a, along, across};
    // Vertical: the low end is the bottom edge and the keys extend from the left edge.
    return {a, Extent() - p - along, across, along};
}

// Repainting happens only when the state changes, but notify is honoured even for a key that is
// already down.
void TKeys::PressKey(int note, int velocity, bool notify) {
    if (note < 0 || note > 127) return;
    if (!FPressed.test(note)) {
        FPressed.set(note);
        for (const QRect& r : MarkRects(note)) update(r);
    }
    if (notify && OnNoteOn) OnNoteOn(this, note, velocity);
}

void TKeys::ReleaseKey(int note, bool notify) {
    if (note < 0 || note > 127) return;
    if (FPressed.test(note)) {
        FPressed.reset(note);
        for (const QRect& r : MarkRects(note)) update(r);
    }
    if (notify && OnNoteOff) OnNoteOff(this, note, 0);
}

void TKeys::ReleaseAll(bool notify) {
    for (int note = 0; note < 128; ++note)
        if (FPressed.test(note)) ReleaseKey(note, notify);
}

TKeyHit TKeys::NoteAt(int x, int y) const {
    const bool horizontal = FOrientation == TOrientation::Horizontal;
    // The vertical mapping mirrors ToControl: y at the bottom pixel gives p = 0.
    const int p = horizontal ? x : Extent() - y - 1;
    const int a = horizontal ? y : x;
    const int half = BlackWidth() / 2;
    const int k = FloorDiv(p, FNoteWidth);
    const int r = FloorMod(p, FNoteWidth);
    const int octave = FloorDiv(k, WhiteKeysPerOctave);
    const int w = FloorMod(k, WhiteKeysPerOctave);
    // The white key to the left; for C it is B, which has no black key above it, so C never
    // matches on its left edge.
    const int below = w == 0 ? WhiteKeysPerOctave - 1 : w - 1;

    int semitone = WhiteSemitone(w);
    int length = KeyLength();
    // Only the outer part of a key, within the black keys' length, can belong to a black key. With
    // width 10, half 3: on C, r >= 10-3-1 = 6 gives C#; on D, r < 7-3-1 = 3 gives C# too.
    if (a < BlackLength()) {
        if (HasBlackAbove[w] && r >= FNoteWidth - half + BlackOffset[w]) {
            semitone = WhiteSemitone(w) + 1;
            length = BlackLength();
        } else if (HasBlackAbove[below] && r < BlackWidth() - half + BlackOffset[below]) {
            semitone = WhiteSemitone(below) + 1;
            length = BlackLength();
        }
    }
    TKeyHit hit;
    // The result can fall outside 0..127 when the base octave is negative or high; callers check
    // it.
    hit.Note = (octave + FBaseOctave) * 12 + semitone;
    // A hit on the very edge would give velocity 0, which MIDI reads as a note-off: the softest
    // hit still sounds.
    hit.Velocity = FVelocityMode ? std::clamp(length > 0 ? a * 127 / length : 127, 1, 127) : 127;
    return hit;
}

std::vector<QRect> TKeys::MarkRects(int note) const {
    const int relative = note - FBaseOctave * 12;
    if (relative < 0) return {};
    const TKeyPlace place = PlaceOf(relative);
    const int nw = FNoteWidth;
    const int length = KeyLength();
    const int bw = BlackWidth();
    const int bl = BlackLength();
    const int half = bw / 2;
    const int k = (WhiteKeysPerOctave * place.Octave + place.White) * nw;
    if (k >= Extent()) return {};
    // next is where the black key above this white key starts, and prev is where the one below it
    // starts, both measured along the keyboard.
    const int next = k + nw - half + BlackOffset[place.White];
    const int belowWhite = place.White == 0 ? WhiteKeysPerOctave - 1 : place.White - 1;
    const int prev = k - half + BlackOffset[belowWhite];

    // A black key is marked inside its outline, inset by one pixel on each side.
    if (place.Black) return {ToControl(next + 1, 1, bw - 2, bl - 2)};

    // A white key is marked in two parts: the full-width part below the black keys, plus the strip
    // between its black neighbours.
    std::vector<QRect> rects{ToControl(k + 2, bl + 1, nw - 3, length - bl - 3)};
    const bool blackAbove = HasBlackAbove[place.White];
    const bool blackBelow = place.White != 0 && HasBlackAbove[belowWhite];
    if (blackAbove && !blackBelow)  // C and F
        rects.push_back(ToControl(k + 2, 2, next - k - 3, bl - 1));
    else if (blackAbove && blackBelow)  // D, G and A
        rects.push_back(ToControl(prev + bw + 1, 2, next - prev - bw - 2, bl - 1));
    else  // E and B
        rects.push_back(ToControl(prev + bw + 1, 2, k + nw - prev - bw - 2, bl - 1));
    return rects;
}

void TKeys::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(FPen);
    painter.setBrush(FWhiteBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));

    const int length = KeyLength();
    const int bw = BlackWidth();
    const int bl = BlackLength();
    const int half = bw / 2;
    // The white key to the left of boundary j is j-1. Drawing always starts at C; the base octave
    // only shifts note numbers.
    for (int j = 1; j * FNoteWidth < Extent(); ++j) {
        const int boundary = j * FNoteWidth;
        painter.setPen(FPen);
        const QRect line = ToControl(boundary, 0, 1, length);
        painter.drawLine(line.topLeft(), line.bottomRight());
        const int white = (j - 1) % WhiteKeysPerOctave;
        if (!HasBlackAbove[white]) continue;
        painter.setPen(Qt::NoPen);
        painter.fillRect(ToControl(boundary - half + BlackOffset[white], 0, bw, bl), FBlackBrush);
    }

    // Marked keys show inverted, as a pressed key catches the light.
    painter.setCompositionMode(QPainter::RasterOp_NotDestination);
    for (int note = 0; note < 128; ++note) {
        if (!FPressed.test(note)) continue;
        // The white fill colour is ignored under this raster op; each pixel below is inverted.
        for (const QRect& r : MarkRects(note)) painter.fillRect(r, Qt::white);
    }
}

void TKeys::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // FLastNote records the note the mouse holds, so the release ends that note even if the
    // pointer has moved.
    const TKeyHit hit = NoteAt(event->position().toPoint().x(), event->position().toPoint().y());
    if (hit.Note < 0 || hit.Note > 127) return;
    FLastNote = hit.Note;
    PressKey(hit.Note, hit.Velocity, true);
}

void TKeys::mouseReleaseEvent(QMouseEvent* event) {
    // Releases the note held by the mouse, whatever key is now under the pointer.
    if (event->button() != Qt::LeftButton || FLastNote < 0) return;
    const int note = FLastNote;
    FLastNote = -1;
    ReleaseKey(note, true);
}

void TKeys::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (!(event->buttons() & Qt::LeftButton) || !rect().contains(at)) return;
    const TKeyHit hit = NoteAt(at.x(), at.y());
    // Dragging across keys releases the old note before pressing the new one. Outside the widget
    // the held note stays down.
    if (hit.Note == FLastNote) return;
    if (FLastNote >= 0) ReleaseKey(FLastNote, true);
    FLastNote = hit.Note >= 0 && hit.Note <= 127 ? hit.Note : -1;
    if (FLastNote >= 0) PressKey(hit.Note, hit.Velocity, true);
}

// --- TMIDIKeys -----------------------------------------------------------------------------

TMIDIKeys::TMIDIKeys(QWidget* parent) : TKeys(parent) {
    MidiOutCaps caps;
    if (MidiOutGetDevCaps(MIDI_MAPPER, caps) == MIDIOUT_NOERROR)
        FMIDIPortName = QString::fromStdString(caps.ProductName);
    // The keyboard's callbacks drive the port directly; velocity from ReleaseKey is 0.
    OnNoteOn = [this](TKeys*, int note, int velocity) { SendNoteOn(note, velocity); };
    OnNoteOff = [this](TKeys*, int note, int velocity) { SendNoteOff(note, velocity); };
}

TMIDIKeys::~TMIDIKeys() {
    CloseDevice();
}

void TMIDIKeys::SetMIDIDevice(int value) {
    if (value == FMIDIDevice) return;
    CloseDevice();
    FMIDIDevice = value;
    MidiOutCaps caps;
    // The old connection is closed at once and the new device opens on the next note-on. The name
    // is empty when the index is past the device count or its capabilities cannot be read.
    FMIDIPortName = value < MidiOutGetNumDevs() && MidiOutGetDevCaps(value, caps) == MIDIOUT_NOERROR
                        ? QString::fromStdString(caps.ProductName)
                        : QString();
}

void TMIDIKeys::SetMIDIChannel(int value) {
    // The channel is 1-based, so channel 10 sends status 0x99 for a note-on.
    FMIDIChannel = std::clamp(value, 1, 16);
}

void TMIDIKeys::OpenDevice() {
    CloseDevice();
    if (FMIDIDevice >= MidiOutGetNumDevs()) return;
    std::unique_ptr<MidiOutConnection> connection;
    // On failure FConnection stays empty, so the next note-on tries again.
    if (MidiOutOpen(connection, FMIDIDevice) == MIDIOUT_NOERROR)
        FConnection = std::move(connection);
}

void TMIDIKeys::CloseDevice() {
    if (!FConnection) return;
    // Reset is sent before the connection is dropped.
    FConnection->Reset();
    FConnection.reset();
}

void TMIDIKeys::SendNoteOn(int note, int velocity) {
    if (!FConnection) OpenDevice();
    if (!FConnection) return;
    FConnection->ShortMsg(PackShortMessage(static_cast<uint8_t>(0x90 + FMIDIChannel - 1),
                                           static_cast<uint8_t>(note),
                                           static_cast<uint8_t>(std::clamp(velocity, 0, 127))));
}

void TMIDIKeys::SendNoteOff(int note, int velocity) {
    // A note-off never opens the port; without a connection it is dropped.
    if (!FConnection) return;
    FConnection->ShortMsg(PackShortMessage(static_cast<uint8_t>(0x80 + FMIDIChannel - 1),
                                           static_cast<uint8_t>(note),
                                           static_cast<uint8_t>(std::clamp(velocity, 0, 127))));
}
