#!/usr/bin/env python3
"""Writes the seed WAV files of fuzz_wav into tests/fuzz/corpus/wav/: small PCM files of each kind
the file microphone reads, and a few with odd chunk layouts."""
import os
import struct


def chunk(kind, body):
    pad = b"\0" if len(body) % 2 else b""
    return kind + struct.pack("<I", len(body)) + body + pad


def wav(channels, rate, bits, frames, extra=b"", tag=1):
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    data = bytes((i * 37) & 0xFF for i in range(frames * align))
    body = b"WAVE" + chunk(b"fmt ", fmt) + extra + chunk(b"data", data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


SEEDS = {
    "mono16.wav": wav(1, 8000, 16, 64),
    "stereo16-44k.wav": wav(2, 44100, 16, 32),
    "mono8.wav": wav(1, 8000, 8, 65),
    "list-chunk.wav": wav(1, 8000, 16, 16, extra=chunk(b"LIST", b"INFOISFT\x03\0\0\0abc")),
    "extensible.wav": wav(1, 16000, 16, 16, tag=0xFFFE),
    "truncated.wav": wav(1, 8000, 16, 64)[:60],
}


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "wav")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
