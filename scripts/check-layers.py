#!/usr/bin/env python3
"""Checks that the source folders stand in layers: a folder includes only folders of the layers
below it (the order of the README's layout table), so no include cycle can form between them.
Prints each include that goes the wrong way and exits 1 when there is one."""
import pathlib
import re
import sys

LAYERS = ["platform", "midi", "common", "karaoke", "scoring", "album", "show", "remote", "panel",
          "app"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
wrong = []
for level, folder in enumerate(LAYERS):
    for source in sorted((root / folder).glob("*.[ch]*")):
        for included in INCLUDE.findall(source.read_text(encoding="utf-8", errors="replace")):
            if included in LAYERS and LAYERS.index(included) > level:
                wrong.append(f"{source.relative_to(root)} includes {included}/")
for line in wrong:
    print(line)
sys.exit(1 if wrong else 0)
