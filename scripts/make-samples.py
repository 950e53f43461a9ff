#!/usr/bin/env python3
"""Writes Vocalio's demo songs into samples/: karaoke MIDI files (.kar) of traditional Brazilian
children's songs, arranged by us, with Portuguese lyrics, a melody track, bass, chords and drums.

Each song is written out as data below: a melody of (syllable, note, length in eighths) and one chord
per bar. Syllables follow the karaoke text conventions: "/" at the start begins a new line, "\\" a
new paragraph; texts beginning with "@" carry information ("@T" lines give the title and credits).

Run: python3 scripts/make-samples.py   (writes samples/*.kar; the output is deterministic)
"""
import pathlib
import struct

from smf import meta, note_number, vlq

PPQN = 192
EIGHTH = PPQN // 2

CHORDS = {
    "C": ["C3", "E3", "G3"], "F": ["F3", "A3", "C4"], "G": ["G3", "B3", "D4"],
    "G7": ["G3", "B3", "F4"], "Am": ["A3", "C4", "E4"], "Dm": ["D3", "F3", "A3"],
    "C7": ["C3", "E3", "Bb3"],
}
BASS = {"C": "C2", "F": "F2", "G": "G2", "G7": "G2", "Am": "A2", "Dm": "D2", "C7": "C2"}


def track_chunk(events):
    """events: (tick, bytes) in any order; sorted stably by tick, End of Track appended."""
    events = sorted(events, key=lambda e: e[0])
    body, now = bytearray(), 0
    for tick, data in events:
        body += vlq(tick - now) + data
        now = tick
    body += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + bytes(body)


def name_event(text):
    return (0, meta(0x03, text.encode("ascii")))


def notes(channel, start, length, keys, velocity):
    """Note-on and note-off events of a chord (or single note) held for length ticks."""
    out = []
    for key in keys:
        out.append((start, bytes([0x90 | channel, key, velocity])))
        out.append((start + length - 1, bytes([0x80 | channel, key, 0])))
    return out


def song_file(song):
    beats_per_bar = song["beats"]
    bar = beats_per_bar * PPQN
    intro_bars = 2
    start = intro_bars * bar
    encoding = song["encoding"]

    conductor = [
        name_event(song["title"]),
        (0, meta(0x58, bytes([beats_per_bar, 2, 24, 8]))),
        (0, meta(0x51, (60_000_000 // song["bpm"]).to_bytes(3, "big"))),
        (0, meta(0x01, b"@KMIDI KARAOKE FILE")),
    ]
    if "slower_at_bar" in song:
        bar_no, bpm = song["slower_at_bar"]
        conductor.append(((intro_bars + bar_no) * bar, meta(0x51, (60_000_000 // bpm).to_bytes(3, "big"))))

    words = [name_event("Words"), (0, meta(0x01, b"@LENGL"))]
    words += [(0, meta(0x01, ("@T" + line).encode(encoding))) for line in song["info"]]

    melody = [name_event("Melodia"), (0, bytes([0xC0, song["melody_program"]]))]
    tick = start
    for syllable, key, eighths in song["melody"]:
        length = eighths * EIGHTH
        if syllable is not None:
            words.append((tick, meta(0x01, syllable.encode(encoding))))
        if key is not None:
            melody += notes(0, tick, length, [note_number(key)], 100)
        tick += length
    end = tick

    bars = (end - start + bar - 1) // bar
    chords = song["chords"]
    bass = [name_event("Baixo"), (0, bytes([0xC1, 33]))]
    harmony = [name_event("Violao"), (0, bytes([0xC2, 24])), (0, bytes([0xB2, 7, 80]))]
    drums = [name_event("Bateria"), (0, bytes([0xB9, 7, 90]))]
    for b in range(-intro_bars, bars):
        chord = chords[b % len(chords)] if b >= 0 else chords[-1]
        bar_start = start + b * bar
        for beat in range(beats_per_bar):
            at = bar_start + beat * PPQN
            key = note_number(BASS[chord]) + (7 if beat % 2 else 0)
            bass += notes(1, at, PPQN, [key], 90)
            harmony += notes(2, at + (PPQN // 2 if beat % 2 else 0), PPQN // 2,
                             [note_number(k) for k in CHORDS[chord]], 70)
            drums += notes(9, at, EIGHTH, [36 if beat % 2 == 0 else 38], 80)
            drums += notes(9, at + EIGHTH, EIGHTH, [42], 60)
    final = start + bars * bar
    bass += notes(1, final, 2 * PPQN, [note_number(BASS[chords[0]])], 90)
    harmony += notes(2, final, 2 * PPQN, [note_number(k) for k in CHORDS[chords[0]]], 70)

    tracks = [conductor, words, melody, bass, harmony, drums]
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), PPQN)
    return header + b"".join(track_chunk(t) for t in tracks)


def melody(text):
    """'Ci:G4:1 ran:G4:1 -:E4:2 ~::2' -> syllables; '_' is a space, '-' a note without a
    syllable, '~' a rest."""
    out = []
    for item in text.split():
        syllable, key, eighths = item.split(":")
        syllable = syllable.replace("_", " ")
        out.append((None if syllable in ("-", "~") else syllable, key or None, int(eighths)))
    return out


CIRANDA = {
    "file": "ciranda-cirandinha.kar",
    "title": "Ciranda, Cirandinha",
    "info": ["Ciranda, Cirandinha", "Cantiga de roda tradicional", "Arranjo: Vocalio"],
    "encoding": "utf-8",
    "bpm": 112,
    "beats": 2,
    "melody_program": 73,
    "chords": ["C", "C", "G7", "C", "C", "F", "G7", "C"],
    "melody": melody(
        "Ci:G4:1 ran:G4:1 da,_:E4:2 ci:G4:1 ran:G4:1 di:A4:1 nha_:G4:1 "
        "/Va:F4:1 mos_:F4:1 to:D4:1 dos_:D4:1 ci:F4:1 ran:E4:1 dar_:C4:2 "
        "/Va:G4:1 mos_:G4:1 dar_:E4:1 a_:E4:1 mei:G4:1 a_:G4:1 vol:A4:1 ta_:G4:1 "
        "/Vol:F4:1 ta_e_:F4:1 mei:D4:1 a_:D4:1 va:F4:1 mos_:E4:1 dar:C4:2 "
        "\\O_a:G4:1 nel_:G4:1 que_:E4:1 tu_:E4:1 me_:G4:1 des:A4:1 te_:G4:2 "
        "/E:F4:1 ra_:F4:1 vi:D4:1 dro_e_:D4:1 se_:F4:1 que:E4:1 brou_:C4:2 "
        "/O_a:G4:1 mor_:G4:1 que_:E4:1 tu_:E4:1 me_:G4:1 ti:A4:1 nhas_:G4:2 "
        "/E:F4:1 ra_:F4:1 pou:D4:1 co_e_:D4:1 se_a:F4:1 ca:E4:1 bou:C4:2"
    ),
}

MARCHA = {
    "file": "marcha-soldado.kar",
    "title": "Marcha Soldado",
    "info": ["Marcha Soldado", "Cantiga tradicional", "Arranjo: Vocalio"],
    # Older karaoke files carry their lyrics in Windows-1252: keep one sample that way.
    "encoding": "cp1252",
    "bpm": 120,
    "beats": 2,
    "melody_program": 56,
    "chords": ["C", "G7", "G7", "C", "C", "G7", "G7", "C"],
    "slower_at_bar": (14, 100),
    "melody": melody(
        "Mar:E4:1 cha_:E4:1 sol:G4:1 da:E4:1 do_:C4:2 ~::2 "
        "/Ca:D4:1 be:D4:1 ça_:F4:1 de_:D4:1 pa:B3:1 pel_:G3:1 ~::2 "
        "/Se_:D4:1 não_:D4:1 mar:F4:1 char_:D4:1 di:B3:1 rei:D4:1 to_:F4:2 "
        "/Vai_:E4:1 pre:E4:1 so_:G4:1 no_:E4:1 quar:D4:1 tel:C4:1 ~::2 "
        "\\O_:E4:1 quar:E4:1 tel_:G4:1 pe:E4:1 gou_:C4:1 fo:C4:1 go_:C4:2 "
        "/Fran:D4:1 cis:D4:1 co_:F4:1 deu_:D4:1 si:B3:1 nal_:G3:1 ~::2 "
        "/A:D4:1 co:D4:1 de,_a:F4:1 co:D4:1 de,_a:B3:1 co:D4:1 de_:F4:2 "
        "/A_ban:E4:1 dei:E4:1 ra_na:G4:1 ci:E4:1 o:D4:1 nal:C4:3"
    ),
}


def main():
    out = pathlib.Path(__file__).resolve().parent.parent / "samples"
    out.mkdir(exist_ok=True)
    for song in (CIRANDA, MARCHA):
        (out / song["file"]).write_bytes(song_file(song))
        print(out / song["file"])


if __name__ == "__main__":
    main()
