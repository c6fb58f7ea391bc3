#!/usr/bin/env python3
"""Writes the box's own sounds into app/pavo/assets/sounds.

"bonk.pcm", the sound of a key a screen rejects: a short falling tone with a
quick fade, raw PCM as the clip decoder plays it (signed 16-bit little
endian, two channels, 48000 samples a second; 192000 bytes a second).
Run: python3 tools/assetgen/make_sounds.py
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "app", "pavo", "assets", "sounds")

RATE = 48000
SECONDS = 0.12


def bonk():
    frames = int(RATE * SECONDS)
    out = bytearray()
    phase = 0.0
    for i in range(frames):
        t = i / frames
        frequency = 440.0 - 220.0 * t            # falls an octave
        phase += 2 * math.pi * frequency / RATE
        envelope = min(1.0, i / 96.0) * (1.0 - t) ** 2
        sample = int(12000 * envelope * math.sin(phase))
        out += struct.pack("<hh", sample, sample)
    return bytes(out)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "bonk.pcm"), "wb") as f:
        f.write(bonk())
