#!/usr/bin/env python3
"""Writes the seed corpus of the song reader fuzzer (tests/fuzz/corpus/midi_reader/): small
songs of our own that reach every branch of the reader, good ones and a few broken ones."""

import pathlib
import struct

OUT = pathlib.Path(__file__).resolve().parent / "corpus" / "midi_reader"


def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def chunk(cid, data):
    return cid + struct.pack(">I", len(data)) + data


def meta(delta, mtype, payload=b""):
    return varlen(delta) + bytes([0xFF, mtype]) + varlen(len(payload)) + payload


def sysex(delta, status, data):
    return varlen(delta) + bytes([status]) + varlen(len(data)) + data


def ev(delta, *data):
    return varlen(delta) + bytes(data)


def smf(tracks, fmt=1, division=96, extra=b"", count=None, tail=b""):
    count = len(tracks) if count is None else count
    header = struct.pack(">HHH", fmt, count, division) + extra
    return chunk(b"MThd", header) + b"".join(chunk(b"MTrk", t) for t in tracks) + tail


def riff(song, before=b""):
    data = b"data" + struct.pack("<I", len(song)) + song + (b"\0" if len(song) % 2 else b"")
    form = b"RMID" + before + data
    return b"RIFF" + struct.pack("<I", len(form)) + form


EOT = meta(0, 0x2F)
CONDUCTOR = meta(0, 0x03, b"Ciranda") + meta(0, 0x58, b"\x04\x02\x18\x08") + \
    meta(0, 0x51, b"\x07\xa1\x20") + meta(384, 0x51, b"\x09\x27\xc0") + EOT
MELODY = meta(0, 0x03, b"Melodia") + ev(0, 0xC0, 73) + ev(0, 0x90, 60, 100) + \
    ev(96, 60, 0) + ev(0, 62, 90) + meta(0, 0x05, b"la") + ev(96, 62, 0) + \
    ev(0, 0xB0, 7, 100) + ev(0, 0xE0, 0, 64) + ev(0, 0xD0, 30) + EOT
LYRICS = meta(0, 0x03, b"Words") + meta(0, 0x01, b"@KMIDI KARAOKE FILE") + \
    meta(0, 0x01, b"@TCan\xe7\xe3o") + meta(96, 0x01, b"\\Ci") + meta(96, 0x01, b"ran") + \
    meta(96, 0x01, b"/da ") + EOT

SEEDS = {
    "format0.mid": smf([MELODY], fmt=0),
    "karaoke.kar": smf([CONDUCTOR, LYRICS, MELODY]),
    "sysex.mid": smf([sysex(0, 0xF0, b"\x7e\x7f\x09\x01\xf7") + sysex(0, 0xF0, b"\x43\x12") +
                      sysex(4, 0xF7, b"\x00\xf7") + sysex(0, 0xF7, b"\xf8") +
                      sysex(0, 0xF7, b"\xf7") + EOT]),
    "riff.rmi": riff(smf([CONDUCTOR, MELODY]), before=b"LIST" + struct.pack("<I", 7) +
                     b"INFOabc\0"),
    "header-extra.mid": smf([MELODY], extra=b"\x01\x02\x03\x04"),
    "no-end-of-track.mid": smf([ev(0, 0x90, 60, 100) + ev(10, 60, 0),
                                EOT + ev(5, 0x91, 64, 1)]),
    "names.mid": smf([meta(0, 0x01, b"texto") + meta(0, 0x03, b"Viol\xe3o") + meta(5, 0x03, b"B") +
                      ev(0, 0xFE) + ev(0, 0xF8) + ev(0, 0xC3, 5) + ev(0, 7) + EOT]),
    "extra-chunks.mid": smf([CONDUCTOR], tail=chunk(b"XFIH", b"ignored") + chunk(b"MTrk", EOT)),
    "smpte.mid": smf([MELODY], division=0xE728),
    "truncated.mid": smf([CONDUCTOR, MELODY])[:-5],
    "missing-track.mid": smf([CONDUCTOR], count=2),
    "running-status-error.mid": smf([ev(0, 60, 100)]),
}


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (OUT / name).write_bytes(data)


if __name__ == "__main__":
    main()
