#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QTableWidget>
#include <QTest>

#include "midi/cmpKeyboard.h"
#include "platform/MidiDeviceRecording.h"
#include "scoring/Detalhes.h"
#include "tests/score/QtTestApp.h"
#include "tests/score/ScoreSupport.h"

// The details window: its table, the keyboard fitted to the melody, and Down sounding the note.

namespace {

TSillable Sung(const char* text, int note, int duration, int bufferCount, int ratio, int level,
               int points) {
    TSillable s;
    s.Text = text;
    s.Note = note;
    s.Duration = duration;
    s.BufferCount = bufferCount;
    s.Ratio = ratio;
    s.Level = level;
    s.Points = points;
    return s;
}

QStringList Row(const QTableWidget& table, int row) {
    QStringList cells;
    for (int column = 0; column < table.columnCount(); ++column)
        cells << table.item(row, column)->text();
    return cells;
}

void Key(QWidget* target, QEvent::Type type, bool autoRepeat) {
    QKeyEvent event(type, Qt::Key_Down, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(target, &event);
}

}  // namespace

TEST(Detalhes, TableShowsEverySyllable) {
    const std::vector<TSillable> syllables = {
        Sung("  Ci", 60, 350, 3, 12, 49152, 48),
        Sung("ran ", 70, 200, 0, 9, 30000, 7),  // never heard: no results shown
        Sung("da", 55, 400, 2, 0, 32768, 0),
    };
    TFrmDetalhes window(syllables, MIDI_MAPPER);
    const QTableWidget& table = *window.Table();
    ASSERT_EQ(table.rowCount(), 3);
    ASSERT_EQ(table.columnCount(), 7);
    EXPECT_EQ(Row(table, 0), QStringList({"1", "Ci", "C5", "350", "12", "75%", "48"}));
    EXPECT_EQ(Row(table, 1), QStringList({"2", "ran", "A#5", "200", "-", "-", "-"}));
    EXPECT_EQ(Row(table, 2), QStringList({"3", "da", "G4", "400", "0", "50%", "0"}));
    const int widths[] = {29, 91, 66, 81, 62, 67, 48};
    for (int column = 0; column < 7; ++column) EXPECT_EQ(table.columnWidth(column), widths[column]);
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("Label4"))->text(),
              QStringLiteral("Índice de\nacerto"));

    // No syllables: an empty table, and keys that find no row.
    const std::vector<TSillable> none;
    TFrmDetalhes empty(none, MIDI_MAPPER);
    empty.show();
    EXPECT_EQ(empty.Table()->rowCount(), 0);
    Key(empty.Table(), QEvent::KeyPress, false);
    Key(empty.Table(), QEvent::KeyRelease, false);
    EXPECT_EQ(empty.Keyboard()->BaseOctave(), 4);
}

TEST(Detalhes, KeyboardFitsTheMelody) {
    struct TCase {
        int Lowest, Highest, NoteWidth, BaseOctave;
    };
    const TCase cases[] = {
        {5, 5, 15, 4},   // one octave: from the octave below
        {4, 5, 15, 3},   // two octaves: from the octave below
        {4, 6, 15, 4},   // notes 55..79: from the lowest
        {3, 6, 15, 3},   // four octaves: from the lowest
        {3, 8, 10, 3},   // notes 36..96: six octaves of narrow keys
        {3, 7, 10, 3},   // five: narrow keys from the lowest
        {1, 8, 10, 2},   // eight: one octave above the lowest
        {0, 0, 15, -1},  // the lowest octave: the keyboard starts below MIDI
    };
    for (const TCase& c : cases) {
        const TKeyboardFit fit = FitKeyboard(c.Lowest, c.Highest);
        EXPECT_EQ(fit.NoteWidth, c.NoteWidth) << c.Lowest << ".." << c.Highest;
        EXPECT_EQ(fit.BaseOctave, c.BaseOctave) << c.Lowest << ".." << c.Highest;
    }

    const std::vector<TSillable> syllables = {Sung("a", 36, 1, 0, 0, 0, 0),
                                              Sung("b", 96, 1, 0, 0, 0, 0)};
    TFrmDetalhes window(syllables, MIDI_MAPPER);
    EXPECT_EQ(window.Keyboard()->NoteWidth(), 10);
    EXPECT_EQ(window.Keyboard()->BaseOctave(), 3);
}

TEST(Detalhes, DownSoundsTheRowItLeavesOnceWhileHeld) {
    auto device = RecordingMidiDevice::Create();
    ScopedMidiDevices devices({device});
    const std::vector<TSillable> syllables = {Sung("Ci", 60, 300, 1, 1, 1, 1),
                                              Sung("ran", 62, 300, 1, 1, 1, 1),
                                              Sung("da", 64, 300, 1, 1, 1, 1)};
    TFrmDetalhes window(syllables, 0);
    window.show();
    QTableWidget* table = window.Table();
    ASSERT_EQ(table->currentRow(), 0);

    Key(table, QEvent::KeyPress, false);
    EXPECT_EQ(table->currentRow(), 1);  // the table moves on
    EXPECT_TRUE(window.Keyboard()->IsPressed(60));
    // Holding the key: the system repeats it as release-press pairs, which change nothing.
    for (int i = 0; i < 5; ++i) {
        Key(table, QEvent::KeyRelease, true);
        Key(table, QEvent::KeyPress, true);
    }
    EXPECT_EQ(table->currentRow(), 1);
    EXPECT_TRUE(window.Keyboard()->IsPressed(60));
    Key(table, QEvent::KeyRelease, false);
    EXPECT_FALSE(window.Keyboard()->IsPressed(60));

    Key(table, QEvent::KeyPress, false);
    Key(table, QEvent::KeyRelease, false);
    EXPECT_EQ(
        device->ShortMessages(),
        (std::vector<uint32_t>{PackShortMessage(0x93, 60, 127), PackShortMessage(0x83, 60, 0),
                               PackShortMessage(0x93, 62, 127), PackShortMessage(0x83, 62, 0)}));

    // Closing frees the keyboard and its device.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(window.result(), TFrmDetalhes::EscResult);
    EXPECT_EQ(window.Keyboard(), nullptr);
    EXPECT_EQ(device->OpenConnections(), 0);
}
