#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "midi/cmpKeyboard.h"
#include "platform/MidiDeviceRecording.h"
#include "tests/score/QtTestApp.h"

// The drawn keyboard: where the mouse hits, what a key is called, and what it sends.

namespace {

struct TKeyboardCase {
    int X, Y;
    int Note;
};

}  // namespace

TEST(Keyboard, NoteAtFindsWhiteAndBlackKeys) {
    TKeys keys;
    keys.resize(421, 59);
    keys.SetBaseOctave(4);
    keys.SetNoteWidth(15);
    // Black keys: 9 pixels wide (half 4), 35 pixels long; C# sits 1 pixel left of the C-D line,
    // D# 1 pixel right of the D-E line.
    const TKeyboardCase cases[] = {
        {20, 55, 50},   // D, below the black keys
        {14, 10, 49},   // C#, over the right part of C
        {14, 40, 48},   // the same column below the black keys: C
        {9, 10, 48},    // C, left of C#
        {10, 10, 49},   // first column of C#
        {18, 10, 49},   // C#'s right part over D
        {19, 10, 50},   // D between the black keys
        {26, 10, 50},   // D left of D#
        {27, 10, 51},   // D#, 1 pixel right of the D-E line
        {35, 10, 51},   // D# reaches over E
        {36, 10, 52},   // E
        {46, 10, 53},   // F (nothing below it is black)
        {105, 55, 60},  // C of the next octave
    };
    for (const auto& c : cases)
        EXPECT_EQ(keys.NoteAt(c.X, c.Y).Note, c.Note) << "x " << c.X << ", y " << c.Y;

    // Velocity grows toward the front edge; always 127 without velocity mode.
    EXPECT_EQ(keys.NoteAt(20, 58).Velocity, 58 * 127 / 59);
    EXPECT_EQ(keys.NoteAt(14, 17).Velocity, 17 * 127 / 35);
    EXPECT_EQ(keys.NoteAt(20, 0).Velocity, 1);  // the edge still sounds
    keys.SetVelocityMode(false);
    EXPECT_EQ(keys.NoteAt(20, 5).Velocity, 127);

    // Vertical: the low end is the bottom edge, keys extend from the left edge.
    TKeys vertical;
    vertical.SetOrientation(TKeys::TOrientation::Vertical);
    vertical.resize(59, 421);
    vertical.SetBaseOctave(4);
    vertical.SetNoteWidth(15);
    EXPECT_EQ(vertical.NoteAt(55, 420 - 20).Note, 50);
    EXPECT_EQ(vertical.NoteAt(10, 420 - 14).Note, 49);
}

TEST(Keyboard, NoteNames) {
    const std::pair<int, const char*> cases[] = {{0, "C0"},  {60, "C5"},   {61, "C#5"}, {70, "A#5"},
                                                 {71, "B5"}, {127, "G10"}, {-1, ""},    {128, ""}};
    for (const auto& [note, name] : cases) EXPECT_EQ(NoteName(note), QString::fromLatin1(name));
}

TEST(Keyboard, MarkedKeysAreInvertedAndNotesOutsideMidiAreIgnored) {
    TKeys keys;
    keys.resize(421, 59);
    keys.SetBaseOctave(4);
    keys.SetNoteWidth(15);
    int ons = 0, offs = 0;
    keys.OnNoteOn = [&](TKeys*, int, int) { ++ons; };
    keys.OnNoteOff = [&](TKeys*, int, int) { ++offs; };

    const QImage before = keys.grab().toImage();
    keys.PressKey(50, 100, true);
    keys.PressKey(50, 100, true);  // already marked: told again, drawn once
    EXPECT_EQ(ons, 2);
    const QImage pressed = keys.grab().toImage();
    // D's lower part turns from white to black, the key beside it stays.
    EXPECT_EQ(before.pixelColor(22, 50), QColor(Qt::white));
    EXPECT_EQ(pressed.pixelColor(22, 50), QColor(Qt::black));
    EXPECT_EQ(pressed.pixelColor(37, 50), QColor(Qt::white));
    // C#'s black rectangle turns white inside, keeping its edge.
    keys.PressKey(49, 100, false);
    const QImage black = keys.grab().toImage();
    EXPECT_EQ(black.pixelColor(14, 10), QColor(Qt::white));
    keys.ReleaseAll(true);
    EXPECT_EQ(offs, 2);  // C# was pressed silently, but its release is told too
    EXPECT_EQ(keys.grab().toImage(), before);

    // A keyboard starting below note 0, and notes outside MIDI: nothing marked, nothing raised.
    keys.SetBaseOctave(-1);
    ons = offs = 0;
    keys.PressKey(-5, 100, true);
    keys.PressKey(128, 100, true);
    keys.ReleaseKey(200, true);
    EXPECT_EQ(ons + offs, 0);
    EXPECT_EQ(keys.NoteAt(20, 55).Note, -10);
    QTest::mouseClick(&keys, Qt::LeftButton, {}, QPoint(20, 55));
    EXPECT_EQ(ons + offs, 0);
    EXPECT_EQ(keys.LastNote(), -1);
}

TEST(MIDIKeys, PressedKeySoundsOnTheDeviceOnChannel) {
    auto device = RecordingMidiDevice::Create("Teclado");
    ScopedMidiDevices devices({device});
    {
        TMIDIKeys keys;
        keys.resize(421, 59);
        keys.SetBaseOctave(4);
        keys.SetNoteWidth(15);
        keys.SetMIDIChannel(4);
        EXPECT_FALSE(keys.MIDIPortOk());
        keys.SetMIDIDevice(0);
        EXPECT_EQ(keys.MIDIPortName(), QStringLiteral("Teclado"));
        EXPECT_EQ(device->OpenConnections(), 0);  // opened on the first note only

        QTest::mousePress(&keys, Qt::LeftButton, {}, QPoint(20, 58));
        EXPECT_TRUE(keys.MIDIPortOk());
        EXPECT_TRUE(keys.IsPressed(50));
        QTest::mouseRelease(&keys, Qt::LeftButton, {}, QPoint(20, 58));
        EXPECT_FALSE(keys.IsPressed(50));
        EXPECT_EQ(device->ShortMessages(),
                  (std::vector<uint32_t>{PackShortMessage(0x93, 50, 58 * 127 / 59),
                                         PackShortMessage(0x83, 50, 0)}));
    }
    // Going away resets and closes the device.
    EXPECT_EQ(device->OpenConnections(), 0);
    EXPECT_EQ(device->Count(RecordingMidiDevice::Kind::Reset), 1);

    // A number past the last device never sounds.
    TMIDIKeys beyond;
    beyond.SetMIDIDevice(1);
    EXPECT_TRUE(beyond.MIDIPortName().isEmpty());
    beyond.PressKey(60, 127, true);
    EXPECT_FALSE(beyond.MIDIPortOk());
    EXPECT_EQ(device->Count(RecordingMidiDevice::Kind::Open), 1);
}
