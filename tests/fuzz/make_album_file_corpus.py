#!/usr/bin/env python3
"""Writes the seed album files of fuzz_album_file into tests/fuzz/corpus/album_file/."""
import os

HEADER = b" *** Album do VOCALIO: Arquivo gerado automaticamente. NAO EDITAR! *** "


def string(b):
    if len(b) <= 255:
        return bytes([0x06, len(b)]) + b
    return bytes([0x0C]) + len(b).to_bytes(4, "little") + b


def integer(n):
    if -128 <= n <= 127:
        return b"\x02" + n.to_bytes(1, "little", signed=True)
    if -32768 <= n <= 32767:
        return b"\x03" + n.to_bytes(2, "little", signed=True)
    return b"\x04" + n.to_bytes(4, "little", signed=True)


def album(last, folder, pairs):
    out = b"\x01" + string(HEADER) + string(b"V100") + integer(last) + string(folder)
    out += integer(len(pairs))
    for path, number in pairs:
        out += string(path) + string(number)
    return out + b"\x00"


folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "album_file")
os.makedirs(folder, exist_ok=True)
seeds = {
    "linux.alb": album(3, b"/home/ana/Karaoke/", [(b"a.kar", b"000001"), (b"Sub/c.mid", b"000003")]),
    # As the Windows program writes it: backslashes, Windows-1252 names, a long path.
    "windows.alb": album(1234567, b"C:\\Karaoke\\",
                         [(b"Sertanejo\\Can\xe7\xe3o.kar", b"000300"), (b"x" * 300 + b".kar", b"000002")]),
}
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)
