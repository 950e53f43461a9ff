#!/usr/bin/env python3
"""Writes the score window's jingles into resources/jingles/ as Standard MIDI Files: "Suspense",
played while the score counts up, and one jingle per score band, "Nota20" (the lowest scores)
to "Nota100" (a perfect song). All of them are our own short General MIDI pieces.

The suspense runs at least 7 s, a little longer than the slowest count-up (a score of 100), so
that the music never stops before the score lands. Each band's jingle lasts 6 s at most, the time
the score stays on screen, and says the score with its mood: a sliding sad trombone for the lowest
band, a shrug in minor, a hopeful little tune, bright major runs, and full brass with timpani and
cymbals for 90 and 100.

Run: python3 scripts/make-jingles.py   (writes resources/jingles/*.mid; the output is deterministic)
"""
import pathlib
import struct

from smf import meta, note_number, vlq

PPQN = 480
DRUMS = 9  # channel 10
SNARE, BASS_DRUM, CRASH, RIDE, CHINESE = 38, 36, 49, 51, 52


def ticks(beats):
    return round(beats * PPQN)


class Part:
    """One instrument on one channel: its own track with a name and a program."""

    def __init__(self, name, channel, program=None, volume=100):
        self.channel = channel
        self.events = [(0, 0, meta(0x03, name.encode("ascii")))]
        if program is not None:
            self.events.append((0, 1, bytes([0xC0 | channel, program])))
        self.events.append((0, 1, bytes([0xB0 | channel, 7, volume])))
        self.end = 0

    def note(self, beat, length, name_or_key, velocity=100):
        """A note held for length beats (a note-off just before the next beat boundary)."""
        k = note_number(name_or_key) if isinstance(name_or_key, str) else name_or_key
        start, stop = ticks(beat), ticks(beat + length) - 1
        self.events.append((start, 2, bytes([0x90 | self.channel, k, velocity])))
        self.events.append((stop, 0, bytes([0x80 | self.channel, k, 0])))
        self.end = max(self.end, stop)
        return self

    def chord(self, beat, length, names, velocity=90):
        for name in names:
            self.note(beat, length, name, velocity)
        return self

    def melody(self, beat, notes, velocity=100):
        """notes: (name, length in beats) in a row; None as a name is a rest."""
        for name, length in notes:
            if name is not None:
                self.note(beat, length, name, velocity)
            beat += length
        return beat

    def controller(self, beat, number, value):
        self.events.append((ticks(beat), 1, bytes([0xB0 | self.channel, number, value])))
        return self

    def bend(self, beat, semitones):
        """Pitch bend, with the General MIDI default range of two semitones."""
        value = max(0, min(16383, 8192 + round(semitones / 2 * 8192)))
        self.events.append((ticks(beat), 1, bytes([0xE0 | self.channel, value & 0x7F, value >> 7])))
        return self

    def chunk(self, end):
        events = sorted(self.events, key=lambda e: (e[0], e[1]))
        body, now = bytearray(), 0
        for tick, _, data in events:
            body += vlq(tick - now) + data
            now = tick
        body += vlq(end - now) + b"\xff\x2f\x00"
        return b"MTrk" + struct.pack(">I", len(body)) + bytes(body)


def jingle(title, bpm, parts, tail_beats=0.5):
    """A format 1 file: the conductor track (title, tempo, 4/4), then one track per part, all
    ending together a little after the last note."""
    end = max(p.end for p in parts) + ticks(tail_beats)
    conductor = Part(title, 0)
    conductor.events = [
        (0, 0, meta(0x03, title.encode("ascii"))),
        (0, 0, meta(0x51, struct.pack(">I", round(60_000_000 / bpm))[1:])),
        (0, 0, meta(0x58, bytes([4, 2, 24, 8]))),
    ]
    tracks = [conductor.chunk(end)] + [p.chunk(end) for p in parts]
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), PPQN)
    return header + b"".join(tracks), end / PPQN * 60 / bpm


def suspense():
    """A drum roll that swells for seven and a half seconds over tremolo strings climbing in
    half steps and a timpani pulse: the score is about to land."""
    bpm, beats = 120, 15
    roll = Part("Caixa", DRUMS, volume=110)
    steps = beats * 8
    for i in range(steps):
        roll.note(i / 8, 1 / 8, SNARE, 30 + round(85 * i / steps))
    strings = Part("Cordas", 0, program=44, volume=100)  # tremolo strings
    chords = [["C3", "Eb3", "Gb3", "A3"], ["Db3", "E3", "G3", "Bb3"], ["D3", "F3", "Ab3", "B3"]]
    for i in range(7):
        base = chords[i % 3]
        lift = 12 * (i // 3)
        strings.chord(2 * i, 2, [note_number(n) + lift for n in base], 60 + 8 * i)
    strings.chord(14, 1, ["Eb4", "Gb4", "A4", "C5"], 120)
    for i in range(beats * 2):
        strings.controller(i / 2, 11, 70 + round(57 * i / (beats * 2)))
    timpani = Part("Timpanos", 1, program=47, volume=110)
    for beat in range(0, beats, 2):
        timpani.note(beat, 1, "G2" if beat % 4 else "C2", 70 + 3 * beat)
    for i in range(8):  # a closing roll on the last beat
        timpani.note(14 + i / 8, 1 / 8, "C2", 100 + 3 * i)
    return jingle("Suspense", bpm, [roll, strings, timpani], tail_beats=0.5)


def nota20():
    """The lowest scores: a sad trombone sliding down, the last note wobbling."""
    bpm = 84
    trombone = Part("Trombone", 0, program=57, volume=127)
    trombone.melody(0, [("G3", 1), ("F#3", 1), ("F3", 1), ("E3", 3)], 127)
    for i in range(20):  # the wail of the last note
        trombone.bend(3.25 + i * 0.125, 0.35 if i % 2 else -0.35)
    trombone.bend(5.9, 0)
    tuba = Part("Tuba", 1, program=58, volume=110)
    tuba.note(3, 3, "C2", 100)
    return jingle("Nota20", bpm, [trombone, tuba])


def nota30():
    """Still low: a bassoon walking down in D minor over plucked strings, ending on a shrug."""
    bpm = 96
    bassoon = Part("Fagote", 0, program=70, volume=110)
    end = bassoon.melody(0, [("D4", 0.5), ("C4", 0.5), ("Bb3", 0.5), ("A3", 0.5), ("G3", 1),
                             ("A3", 0.5), (None, 0.5), ("D3", 2)], 100)
    pizz = Part("Pizzicato", 1, program=45, volume=100)
    pizz.chord(0, 1, ["D3", "F3", "A3"], 80).chord(2, 1, ["G2", "Bb2", "D3"], 80)
    pizz.chord(end - 2, 1, ["D2", "A2", "D3", "F3"], 90)
    return jingle("Nota30", bpm, [bassoon, pizz])


def nota40():
    """Below the middle: a clarinet asks a question in A minor and gets no answer."""
    bpm = 100
    clarinet = Part("Clarinete", 0, program=71, volume=110)
    end = clarinet.melody(0, [("A4", 0.5), ("C5", 0.5), ("B4", 0.5), ("A4", 0.5), ("G#4", 1),
                              ("E4", 0.5), ("A4", 0.5), ("B4", 2)], 100)
    strings = Part("Cordas", 1, program=48, volume=85)
    strings.chord(0, 2, ["A3", "C4", "E4"], 70).chord(2, end - 2, ["E3", "G#3", "B3", "D4"], 75)
    bass = Part("Baixo", 2, program=32, volume=100)
    bass.note(0, 2, "A2", 90).note(2, end - 2, "E2", 90)
    return jingle("Nota40", bpm, [clarinet, strings, bass])


def nota50():
    """Half way: a plain piano tune, neither happy nor sad, that lands home."""
    bpm = 112
    piano = Part("Piano", 0, program=0, volume=127)
    end = piano.melody(0, [("E5", 0.5), ("D5", 0.5), ("C5", 0.5), ("D5", 0.5), ("E5", 0.5),
                           ("E5", 0.5), ("D5", 1), ("C5", 2)], 120)
    piano.chord(0, 2, ["C4", "E4", "G4"], 95).chord(2, 2, ["G3", "B3", "D4"], 95)
    piano.chord(4, end - 4, ["C4", "E4", "G4"], 100)
    piano.note(0, 4, "C3", 100).note(4, end - 4, "C3", 100)
    return jingle("Nota50", bpm, [piano])


def nota60():
    """Above the middle: a marimba skipping up and down a C major arpeggio, a small cheer."""
    bpm = 126
    marimba = Part("Marimba", 0, program=12, volume=127)
    end = marimba.melody(0, [("C5", 0.5), ("E5", 0.5), ("G5", 0.5), ("C6", 0.5), ("G5", 0.5),
                             ("E5", 0.5), ("F5", 0.5), ("D5", 0.5), ("C5", 2)], 124)
    bass = Part("Baixo", 1, program=45, volume=120)
    bass.note(0, 1, "C3", 95).note(2, 1, "G2", 95).note(4, 1, "C3", 100)
    drums = Part("Bateria", DRUMS, volume=108)
    drums.note(4, 1, BASS_DRUM, 100).note(4, 1, RIDE, 80)
    return jingle("Nota60", bpm, [marimba, bass, drums])


def nota70():
    """Good: a vibraphone runs up a G major scale over warm strings and rings out."""
    bpm = 132
    vibes = Part("Vibrafone", 0, program=11, volume=80)
    run = ["G4", "A4", "B4", "C5", "D5", "E5", "F#5"]
    end = vibes.melody(0, [(n, 0.5) for n in run] + [("G5", 0.5), ("D5", 0.5), ("G5", 2.5)], 100)
    strings = Part("Cordas", 1, program=48, volume=66)
    strings.chord(0, 2, ["G3", "B3", "D4"], 75).chord(2, 2, ["C4", "E4", "G4"], 80)
    strings.chord(4, end - 4, ["G3", "B3", "D4", "G4"], 90)
    bass = Part("Baixo", 2, program=33, volume=70)
    bass.note(0, 2, "G2", 95).note(2, 2, "C3", 95).note(4, end - 4, "G2", 100)
    return jingle("Nota70", bpm, [vibes, strings, bass])


def nota80():
    """Very good: a trumpet call with a short brass chord and a timpani stroke."""
    bpm = 120
    trumpet = Part("Trompete", 0, program=56, volume=115)
    end = trumpet.melody(0, [("G4", 1 / 3), ("G4", 1 / 3), ("G4", 1 / 3), ("C5", 1),
                             ("E5", 0.5), ("D5", 0.5), ("E5", 2.5)], 110)
    brass = Part("Metais", 1, program=61, volume=100)
    brass.chord(1, 1, ["C4", "E4", "G4"], 90).chord(3, end - 3, ["C4", "E4", "G4", "C5"], 100)
    timpani = Part("Timpanos", 2, program=47, volume=110)
    timpani.note(1, 1, "C2", 100).note(3, 1, "G2", 95).note(3.5, 1, "C2", 110)
    drums = Part("Pratos", DRUMS, volume=100)
    drums.note(3, 2, CRASH, 100)
    return jingle("Nota80", bpm, [trumpet, brass, timpani, drums])


def nota90():
    """Excellent: a brass fanfare climbing a C major arpeggio in triplets to a held high chord,
    with timpani and cymbals."""
    bpm = 116
    trumpet = Part("Trompetes", 0, program=56, volume=96)
    end = trumpet.melody(0, [("C5", 1 / 3), ("E5", 1 / 3), ("G5", 1 / 3), ("C6", 1),
                             ("A5", 0.5), ("B5", 0.5), ("C6", 1), ("G5", 0.5), ("C6", 2)], 115)
    horns = Part("Trompas", 1, program=60, volume=84)
    horns.chord(1, 2, ["E4", "G4", "C5"], 95).chord(3, 1, ["F4", "A4", "C5"], 95)
    horns.chord(4.5, end - 4.5, ["E4", "G4", "C5", "E5"], 105)
    trombones = Part("Trombones", 2, program=57, volume=84)
    trombones.note(1, 2, "C3", 100).note(3, 1, "F2", 100).note(4.5, end - 4.5, "C3", 105)
    timpani = Part("Timpanos", 3, program=47, volume=92)
    for i in range(6):
        timpani.note(4 + i / 12, 1 / 12, "G2", 90 + 4 * i)
    timpani.note(4.5, 1, "C2", 120)
    drums = Part("Pratos", DRUMS, volume=88)
    drums.note(1, 1, CRASH, 110).note(4.5, 2, CRASH, 120)
    return jingle("Nota90", bpm, [trumpet, horns, trombones, timpani, drums])


def nota100():
    """A perfect song: the whole orchestra. Trumpets climb to a high C twice, strings race up,
    the timpani rolls under the last chord and the cymbals crash."""
    bpm = 120
    trumpet = Part("Trompetes", 0, program=56, volume=74)
    end = trumpet.melody(0, [("G4", 1 / 3), ("C5", 1 / 3), ("E5", 1 / 3), ("G5", 1),
                             ("E5", 1 / 3), ("G5", 1 / 3), ("A5", 1 / 3), ("C6", 1),
                             ("B5", 0.5), ("D6", 0.5), ("C6", 3)], 120)
    horns = Part("Trompas", 1, program=60, volume=66)
    horns.chord(1, 1, ["E4", "G4", "C5"], 100).chord(3, 1, ["F4", "A4", "C5"], 100)
    horns.chord(4, 1, ["G4", "B4", "D5"], 105).chord(5, end - 5, ["E4", "G4", "C5", "E5"], 115)
    strings = Part("Cordas", 2, program=48, volume=63)
    for i, n in enumerate(["C4", "D4", "E4", "F4", "G4", "A4", "B4", "C5"]):
        strings.note(4 + i / 8, 1 / 8, n, 90 + 3 * i)
    strings.chord(5, end - 5, ["C4", "G4", "C5", "E5", "G5"], 110)
    bass = Part("Trombones", 3, program=57, volume=66)
    bass.note(1, 1, "C3", 105).note(3, 1, "F2", 105).note(4, 1, "G2", 105)
    bass.note(5, end - 5, "C2", 115)
    timpani = Part("Timpanos", 4, program=47, volume=72)
    timpani.note(1, 1, "C2", 110).note(3, 1, "F2", 105).note(4, 1, "G2", 110)
    for i in range(int((end - 5 - 0.5) * 8)):
        timpani.note(5 + i / 8, 1 / 8, "C2", 75 + min(30, 2 * i))
    timpani.note(end - 0.5, 0.5, "C2", 105)
    drums = Part("Pratos", DRUMS, volume=69)
    drums.note(1, 1, CRASH, 95).note(5, 2, CRASH, 105).note(5, 2, CHINESE, 80)
    drums.note(5, 1, BASS_DRUM, 100).note(end - 0.5, 0.5, CRASH, 105)
    return jingle("Nota100", bpm, [trumpet, horns, strings, bass, timpani, drums])


JINGLES = [suspense, nota20, nota30, nota40, nota50, nota60, nota70, nota80, nota90, nota100]


def main():
    folder = pathlib.Path(__file__).resolve().parent.parent / "resources" / "jingles"
    folder.mkdir(parents=True, exist_ok=True)
    for make in JINGLES:
        data, seconds = make()
        name = make.__name__.capitalize()
        (folder / f"{name}.mid").write_bytes(data)
        print(f"{name}.mid: {seconds:.2f} s, {len(data)} bytes")


if __name__ == "__main__":
    main()
