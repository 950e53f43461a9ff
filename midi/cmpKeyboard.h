#pragma once

// A drawn piano keyboard: it shows a range of octaves, marks pressed keys, and turns mouse presses
// into note-on and note-off events with a velocity taken from where the key was hit (near the
// key's front edge is loud). TMIDIKeys adds a MIDI output of its own, so pressing a key sounds.
// GUI thread only.

#include <QBrush>
#include <QPen>
#include <QRect>
#include <QString>
#include <QWidget>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/MidiDevice.h"

// "C5" for 60, "C#5" for 61: the letter, "#" for a black key, the octave note div 12. Empty for a
// number outside 0..127.
QString NoteName(int note);

// A note and the velocity it was hit with.
struct TKeyHit {
    int Note = -1;
    int Velocity = 0;
};

class TKeys : public QWidget {
    Q_OBJECT

  public:
    enum class TOrientation { Horizontal, Vertical };
    using TNoteEvent = std::function<void(TKeys* sender, int note, int velocity)>;

    explicit TKeys(QWidget* parent = nullptr);

    // Horizontal: low notes on the left, keys hang from the top edge. Vertical: low notes at the
    // bottom, keys extend from the left edge.
    TOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TOrientation value);
    // Width of a white key in pixels (at least 1).
    int NoteWidth() const { return FNoteWidth; }
    void SetNoteWidth(int value);
    // The first key drawn is note BaseOctave × 12 (it may lie below 0: those keys never sound).
    int BaseOctave() const { return FBaseOctave; }
    void SetBaseOctave(int value);

    const QBrush& BlackBrush() const { return FBlackBrush; }
    void SetBlackBrush(const QBrush& value);
    const QBrush& WhiteBrush() const { return FWhiteBrush; }
    void SetWhiteBrush(const QBrush& value);
    const QPen& Pen() const { return FPen; }
    void SetPen(const QPen& value);

    // Velocity from the hit position (true) or always 127.
    bool VelocityMode() const { return FVelocityMode; }
    void SetVelocityMode(bool value) { FVelocityMode = value; }

    // Marks the key and, with notify, raises OnNoteOn (also when it was marked already). Notes
    // outside 0..127 are ignored.
    void PressKey(int note, int velocity, bool notify);
    // Unmarks the key and, with notify, raises OnNoteOff(note, 0). Notes outside 0..127 are
    // ignored.
    void ReleaseKey(int note, bool notify);
    void ReleaseAll(bool notify);
    bool IsPressed(int note) const { return note >= 0 && note < 128 && FPressed.test(note); }

    // The note under a point of the control and the velocity of a hit there. The note may lie
    // outside 0..127 when the keyboard reaches beyond the MIDI range.
    TKeyHit NoteAt(int x, int y) const;
    // The area inverted to mark the note's key, in control coordinates (one or two rectangles;
    // none when the key is outside the control's range).
    std::vector<QRect> MarkRects(int note) const;
    // The note the mouse holds down; -1 when none.
    int LastNote() const { return FLastNote; }

    // Raised by presses and releases the user makes, and by PressKey/ReleaseKey with notify.
    TNoteEvent OnNoteOn, OnNoteOff;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    int KeyLength() const;
    int Extent() const;
    int BlackLength() const;
    int BlackWidth() const;
    // A rectangle in keyboard coordinates (p along the keys from the low end, a across from the
    // keys' hanging edge) turned into control coordinates.
    QRect ToControl(int p, int a, int along, int across) const;

    TOrientation FOrientation = TOrientation::Horizontal;
    int FNoteWidth = 10;
    int FBaseOctave = 3;
    QBrush FBlackBrush{Qt::black};
    QBrush FWhiteBrush{Qt::white};
    QPen FPen{Qt::black};
    bool FVelocityMode = true;
    std::bitset<128> FPressed;
    int FLastNote = -1;
};

// A keyboard that plays its keys on a MIDI output device of its own, opened on the first note.
class TMIDIKeys : public TKeys {
    Q_OBJECT

  public:
    explicit TMIDIKeys(QWidget* parent = nullptr);
    ~TMIDIKeys() override;  // resets and closes the device

    // The output device number (-1: the default device). Changing it closes the open device; the
    // next note opens the new one.
    int MIDIDevice() const { return FMIDIDevice; }
    void SetMIDIDevice(int value);
    // 1..16.
    int MIDIChannel() const { return FMIDIChannel; }
    void SetMIDIChannel(int value);
    // The device's product name; empty for a number that names no device.
    const QString& MIDIPortName() const { return FMIDIPortName; }
    // The device is open.
    bool MIDIPortOk() const { return FConnection != nullptr; }

  private:
    void SendNoteOn(int note, int velocity);
    void SendNoteOff(int note, int velocity);
    void OpenDevice();
    void CloseDevice();

    int FMIDIDevice = MIDI_MAPPER;
    int FMIDIChannel = 1;
    QString FMIDIPortName;
    std::unique_ptr<MidiOutConnection> FConnection;
};
