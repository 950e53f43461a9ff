#!/usr/bin/env python3
"""Writes a karaoke house's album for the album benchmarks: SONGS songs (100 000 unless told) in
FOLDERS folders (500 unless told), two levels deep (Gênero/Artista), names with accents, a few
files that are not songs (covers, notes) among them. The song files are empty: a scan reads
names, not songs. The output is deterministic.

Run: python3 scripts/make-album-tree.py FOLDER [SONGS [FOLDERS]]
"""
import os
import sys

GENRES = ["Sertanejo", "Forró", "MPB", "Axé", "Samba e Pagode", "Românticas", "Internacionais",
          "Infantis", "Gaúchas", "Bregas de Ouro"]
ARTISTS = ["Zé Ramalho", "Elis Regina", "Tião Carreiro", "João Gilberto", "Chitãozinho",
           "Luíza Possi", "Dona Ivone Lara", "Beto Guedes", "Ângela Maria", "Caçulinha"]
WORDS = ["Canção", "Coração", "Saudade", "Sertão", "Paixão", "Lua", "Estrela", "Ilusão",
         "Viola", "Manhã", "Maré", "Avião", "Luar", "Açaí", "Feliz", "Adeus"]
KINDS = [".kar", ".mid", ".KAR", ".st3"]


def title(song):
    first = WORDS[song % len(WORDS)]
    second = WORDS[(song * 7 + 3) % len(WORDS)]
    return f"{first} de {second} {song}"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    songs = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    folders = int(sys.argv[3]) if len(sys.argv) > 3 else 500
    song = 0
    for f in range(folders):
        genre = GENRES[f % len(GENRES)]
        folder = os.path.join(root, genre, f"{ARTISTS[f // len(GENRES) % len(ARTISTS)]} {f:03d}")
        os.makedirs(folder, exist_ok=True)
        if f % 10 == 0:
            open(os.path.join(folder, "capa.jpg"), "wb").close()
        here = songs // folders + (1 if f < songs % folders else 0)
        for _ in range(here):
            name = f"{song % 1000:03d}_{title(song)}{KINDS[song % len(KINDS)]}"
            open(os.path.join(folder, name), "wb").close()
            song += 1


if __name__ == "__main__":
    main()
