#!/usr/bin/env python3
"""Makes a QRT transport stream for tests from an MPEG-2 video elementary
stream and an MPEG audio (layer II) file, as ffmpeg writes them.

QRT packets are 130 bytes: PID in the low nibble of byte 0 and byte 1, byte 0
bit 6 on the first packet of a video frame, a continuity counter in the high
nibble of byte 2 and the packet type in its low nibble (4: audio PES data or
video data), then 127 payload bytes.

Video: each frame (its sequence and GOP headers included) is cut into
payloads, the last one padded with zeros. The frame's first user data
(00 00 01 B2, placed after the picture's coding extension) holds a chain of
items (length, type, data): type 2, the frame's presentation time as a 32-bit
count of a 27 MHz clock; type 9, one caption byte pair. The stream ends with a
packet that starts a frame holding only a sequence end code, so that the last
real frame is complete.

Audio: every audio frame becomes one PES (00 00 01 C0, length, the time stamp
straight after the length as a 5-byte PES time field holding the 27 MHz
count, then the frame); the PES follow each other across payloads, the last
payload padded with 0xFF.

With --tts every packet gets a 4-byte prefix (a 27 MHz arrival count).

usage: qrtgen.py --video in.m2v --audio in.mp2 --out out.qrt
                 [--video-pid 0x31] [--audio-pid 0x34] [--tts]
                 [--captions N] [--start TICKS] [--audio-lead N]
"""

import argparse
import struct
import sys

CLOCK = 27000000
FRAME_RATES = {1: (24000, 1001), 2: (24, 1), 3: (25, 1), 4: (30000, 1001),
               5: (30, 1), 6: (50, 1), 7: (60000, 1001), 8: (60, 1)}
MP2_BITRATES = [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384]
MP2_RATES = [44100, 48000, 32000]


def start_codes(data):
    at = data.find(b"\x00\x00\x01")
    while at >= 0 and at + 3 < len(data):
        yield at, data[at + 3]
        at = data.find(b"\x00\x00\x01", at + 3)


def video_frames(es):
    """[(frame bytes, display index, ticks per frame)] in stream order."""
    codes = list(start_codes(es))
    frames = []
    begin = 0
    seen_picture = False
    picture_at = None
    rate = (25, 1)
    for at, code in codes:
        if code in (0xB3, 0xB8, 0x00, 0xB7) and seen_picture:
            frames.append((begin, at, picture_at))
            begin = at
            seen_picture = False
        if code == 0xB3 and at + 8 <= len(es):
            rate = FRAME_RATES.get(es[at + 7] & 0x0F, rate)
        if code == 0x00:
            seen_picture = True
            picture_at = at
        if code == 0xB7:
            begin = at + 4   # our own end code goes last
    if seen_picture:
        frames.append((begin, len(es), picture_at))
    ticks = CLOCK * rate[1] // rate[0]
    out = []
    gop_base = 0
    count = 0
    for begin, end, picture in frames:
        frame = es[begin:end]
        if frame.find(b"\x00\x00\x01\xb8") >= 0 or frame.find(b"\x00\x00\x01\xb3") >= 0:
            gop_base = count
        temporal = (es[picture + 4] << 2) | (es[picture + 5] >> 6)
        out.append((frame, picture - begin, gop_base + temporal))
        count += 1
    return out, ticks


def stamp_item(value):
    value &= 0xFFFFFFFF
    return bytes([6, 2,
                  (value >> 30) & 0x03,
                  0x80 | ((value >> 23) & 0x7F),
                  (value >> 15) & 0xFF,
                  0x80 | ((value >> 8) & 0x7F),
                  value & 0xFF])


def with_user_data(frame, picture, value, captions, index):
    """The frame with user data after its picture header and coding extension."""
    items = stamp_item(value)
    for c in range(captions):
        # Odd-parity caption bytes, never zero: cannot form a start code.
        a = 0x80 | ((index + c) & 0x7F)
        b = 0x80 | ((index * 3 + c) & 0x7F)
        items += bytes([3, 9, a, b])
    at = frame.find(b"\x00\x00\x01", picture + 4)
    if at >= 0 and frame[at + 3] == 0xB5 and (frame[at + 4] >> 4) == 8:
        at = frame.find(b"\x00\x00\x01", at + 4)
    if at < 0:
        at = len(frame)
    return frame[:at] + b"\x00\x00\x01\xb2" + items + frame[at:]


def audio_frames(data):
    """[(frame bytes, samples, sample rate)] of an MPEG audio layer II file."""
    out = []
    at = 0
    while at + 4 <= len(data):
        h = data[at:at + 4]
        if h[0] != 0xFF or (h[1] & 0xE0) != 0xE0:
            at += 1
            continue
        version = (h[1] >> 3) & 3   # 3: MPEG-1, 2: MPEG-2
        rate_index = (h[2] >> 2) & 3
        bitrate_index = h[2] >> 4
        if rate_index == 3 or bitrate_index in (0, 15) or version not in (2, 3):
            at += 1
            continue
        rate = MP2_RATES[rate_index] // (1 if version == 3 else 2)
        length = 144 * MP2_BITRATES[bitrate_index] * 1000 // rate + ((h[2] >> 1) & 1)
        out.append((data[at:at + length], 1152, rate))
        at += length
    return out


def pes_time(value):
    value &= 0x1FFFFFFFF
    return bytes([0x21 | ((value >> 29) & 0x0E),
                  (value >> 22) & 0xFF,
                  ((value >> 14) & 0xFE) | 1,
                  (value >> 7) & 0xFF,
                  ((value << 1) & 0xFE) | 1])


class Writer:
    def __init__(self, out, tts):
        self.out = out
        self.tts = tts
        self.arrival = 0
        self.cc = {}

    def packet(self, pid, payload, first=False):
        assert len(payload) == 127
        cc = self.cc.get(pid, 0)
        self.cc[pid] = (cc + 1) & 0x0F
        header = bytes([(0x40 if first else 0) | ((pid >> 8) & 0x0F), pid & 0xFF, (cc << 4) | 0x04])
        if self.tts:
            self.out.write(struct.pack(">I", self.arrival & 0xFFFFFFFF))
            self.arrival += 1000
        self.out.write(header + payload)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--video", required=True)
    parser.add_argument("--audio", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--video-pid", type=lambda s: int(s, 0), default=0x31)
    parser.add_argument("--audio-pid", type=lambda s: int(s, 0), default=0x34)
    parser.add_argument("--tts", action="store_true")
    parser.add_argument("--captions", type=int, default=0, help="caption pairs per frame")
    parser.add_argument("--start", type=int, default=CLOCK, help="27 MHz time of the first frame")
    parser.add_argument("--audio-lead", type=int, default=2,
                        help="audio frames written before the first video frame")
    args = parser.parse_args()

    with open(args.video, "rb") as f:
        frames, ticks = video_frames(f.read())
    with open(args.audio, "rb") as f:
        audio = audio_frames(f.read())
    if not frames or not audio:
        sys.exit("qrtgen: no video frames or no audio frames found")

    with open(args.out, "wb") as out:
        w = Writer(out, args.tts)
        pending_audio = b""
        a = 0
        audio_time = args.start
        lead = args.audio_lead

        def write_audio_until(limit):
            nonlocal pending_audio, a, audio_time, lead
            while a < len(audio) and (audio_time <= limit or lead > 0):
                frame, samples, rate = audio[a]
                pes = b"\x00\x00\x01\xc0" + struct.pack(">H", 5 + len(frame)) + pes_time(audio_time) + frame
                pending_audio += pes
                while len(pending_audio) >= 127:
                    w.packet(args.audio_pid, pending_audio[:127])
                    pending_audio = pending_audio[127:]
                audio_time += samples * CLOCK // rate
                a += 1
                lead = max(0, lead - 1)

        for index, (frame, picture, display) in enumerate(frames):
            value = args.start + display * ticks
            write_audio_until(args.start + index * ticks)
            data = with_user_data(frame, picture, value, args.captions, index)
            for at in range(0, len(data), 127):
                piece = data[at:at + 127]
                w.packet(args.video_pid, piece + b"\x00" * (127 - len(piece)), first=(at == 0))
        write_audio_until(1 << 62)
        if pending_audio:
            w.packet(args.audio_pid, pending_audio + b"\xff" * (127 - len(pending_audio)))
        w.packet(args.video_pid, b"\x00\x00\x01\xb7" + b"\x00" * 123, first=True)


if __name__ == "__main__":
    main()
