#!/usr/bin/env python3
"""Builds the E-EDID fixtures of the parser tests from their documented fields.

Each fixture is what a sink of that kind hands over its DDC line: a 128-byte
base block (E-EDID 1.3) and its CEA-861 extension blocks, checksums filled in.
Run it from anywhere; it rewrites the .bin files beside itself, and the seeds
of the fuzz entry (../fuzz/seeds) from the same images.

    hd_tv.bin         1080p TV: HDMI VSDB, LPCM and AC-3, no deep colour
    uhd_hdr_tv.bin    2160p60 TV: HDMI VSDB with deep colour and latency,
                      HF-VSDB, 4:2:0 video and capability map, BT.2020,
                      HDR static metadata (SDR, ST 2084, HLG), E-AC-3
    tv_3d.bin         1080p TV with frame packing and top-and-bottom 3D
    dvi_monitor.bin   DVI monitor: base block only
    rvu_tv.bin        the Norvik TV with its own RVU client (made 2016)

`edid-decode --check FILE` accepts every one of them. The video settings
tests also plug these (edid-decode accepts the first two; the third is
broken on purpose):

    hd_ready_tv.bin   720p and 1080i only: no 1080p anywhere
    uhd_tv_1x.bin     2160p TV without the HF-VSDB (an HDMI 1.4 sink)
    bad_checksum_tv.bin  hd_tv.bin whose extension block fails its checksum
    full_hd_only_tv.bin  base block only, whose one timing is 1080p60
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def manufacturer(letters):
    a, b, c = (ord(ch) - 0x40 for ch in letters)
    return struct.pack(">H", (a << 10) | (b << 5) | c)


def checksum(block):
    assert len(block) == 127, len(block)
    return bytes(block) + bytes([(-sum(block)) & 0xFF])


def dtd(pclk_khz, hact, hblank, vact, vblank, hso, hsw, vso, vsw, hmm, vmm, flags=0x1E):
    """One detailed timing descriptor (18 bytes)."""
    d = struct.pack("<H", pclk_khz // 10)
    d += bytes([hact & 0xFF, hblank & 0xFF, ((hact >> 8) << 4) | (hblank >> 8)])
    d += bytes([vact & 0xFF, vblank & 0xFF, ((vact >> 8) << 4) | (vblank >> 8)])
    d += bytes([hso & 0xFF, hsw & 0xFF, ((vso & 0xF) << 4) | (vsw & 0xF),
                ((hso >> 8) << 6) | ((hsw >> 8) << 4) | ((vso >> 4) << 2) | (vsw >> 4)])
    d += bytes([hmm & 0xFF, vmm & 0xFF, ((hmm >> 8) << 4) | (vmm >> 8), 0, 0, flags])
    return d


DTD_1080P60 = dtd(148500, 1920, 280, 1080, 45, 88, 44, 4, 5, 1600, 900)
DTD_720P60 = dtd(74250, 1280, 370, 720, 30, 110, 40, 5, 5, 1600, 900)
DTD_2160P60 = dtd(594000, 3840, 560, 2160, 90, 176, 88, 8, 10, 1600, 900)
DTD_1080I60 = dtd(74250, 1920, 280, 540, 22, 88, 44, 2, 5, 1600, 900, flags=0x9E)
DTD_1920X1200 = dtd(154000, 1920, 160, 1200, 35, 48, 32, 3, 6, 518, 324, flags=0x1A)


def text_descriptor(tag, text):
    raw = text.encode("ascii")
    assert len(raw) <= 13
    if len(raw) < 13:
        raw += b"\n" + b" " * (12 - len(raw))
    return bytes([0, 0, 0, tag, 0]) + raw


def range_limits(vmin, vmax, hmin_khz, hmax_khz, max_pclk_mhz):
    return bytes([0, 0, 0, 0xFD, 0, vmin, vmax, hmin_khz, hmax_khz,
                  (max_pclk_mhz + 9) // 10, 0, 0x0A]) + b" " * 6


def base_block(maker, product, serial, week, year, descriptors, extensions,
               size_cm=(160, 90), features=0x0E):
    assert len(descriptors) == 4
    b = bytes([0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0])
    b += manufacturer(maker) + struct.pack("<H", product) + struct.pack("<I", serial)
    b += bytes([week, year - 1990, 1, 3])                    # E-EDID 1.3
    b += bytes([0x80, size_cm[0], size_cm[1], 120, features])   # digital, gamma 2.2, sRGB
    b += bytes([0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54])
    b += bytes([0x21, 0x08, 0x00])                           # 640x480, 800x600, 1024x768
    b += bytes([0x81, 0xC0]) + bytes([0x01, 0x01]) * 7       # 1280x720@60
    for d in descriptors:
        assert len(d) == 18
        b += d
    b += bytes([extensions])
    return checksum(b)


def data_block(tag, payload):
    assert len(payload) <= 31
    return bytes([(tag << 5) | len(payload)]) + bytes(payload)


def extended_block(ext_tag, payload):
    return data_block(7, bytes([ext_tag]) + bytes(payload))


def sad(code, channels, rates, third):
    return bytes([(code << 3) | (channels - 1), rates, third])


def cea_block(flags, blocks, dtds):
    body = b"".join(blocks)
    offset = 4 + len(body)
    b = bytes([2, 3, offset, flags]) + body + b"".join(dtds)
    assert len(b) <= 127, len(b)
    return checksum(b + bytes(127 - len(b)))


LPCM_2CH = sad(1, 2, 0x07, 0x07)            # 32/44.1/48 kHz, 16/20/24 bit
AC3_6CH = sad(2, 6, 0x07, 640 // 8)
EAC3_8CH = sad(10, 8, 0x07, 0x01)
DTS_6CH = sad(7, 6, 0x06, 1536 // 8)
SPEAKERS = data_block(4, [0x01, 0x00, 0x00])    # front left/right
VIDEO_CAPABILITY = extended_block(0, [0xCA])    # selectable quantization, IT and CE underscanned


def hd_tv():
    base = base_block("XQT", 0x1234, 0x00012345, 20, 2012,
                      [DTD_1080P60, DTD_720P60, range_limits(23, 61, 15, 68, 150),
                       text_descriptor(0xFC, "HD TV")], 1)
    ext = cea_block(0xF0 | 1, [
        data_block(2, [0x90, 4, 5, 3, 2, 19, 20, 31, 32, 34]),   # 1080p60 native
        data_block(1, LPCM_2CH + AC3_6CH),
        SPEAKERS,
        data_block(3, [0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 165 // 5]),
        VIDEO_CAPABILITY,
    ], [DTD_1080I60, DTD_720P60])
    return base + ext


def uhd_hdr_tv():
    base = base_block("XQU", 0x5601, 0x0A0B0C0D, 33, 2019,
                      [DTD_2160P60, DTD_1080P60, range_limits(23, 76, 15, 136, 600),
                       text_descriptor(0xFC, "UHD HDR TV")], 1)
    ext = cea_block(0xF0 | 1, [
        data_block(2, [16, 4, 5, 31, 32, 34, 93, 94, 95, 2, 3]),
        data_block(1, LPCM_2CH + AC3_6CH + EAC3_8CH + DTS_6CH),
        SPEAKERS,
        # HDMI VSDB: 2.0.0.0, 30/36-bit and 4:4:4 deep colour, 300 MHz,
        # video and audio latency, HDMI video present (no 3D).
        data_block(3, [0x03, 0x0C, 0x00, 0x20, 0x00, 0x38, 300 // 5, 0xA0, 0x15, 0x15, 0x00, 0x00]),
        # HF-VSDB: version 1, 600 MHz, SCDC, 30/36-bit 4:2:0 deep colour.
        data_block(3, [0xD8, 0x5D, 0xC4, 0x01, 600 // 5, 0x80, 0x03]),
        VIDEO_CAPABILITY,
        extended_block(5, [0xC3, 0x00]),                        # BT2020 RGB/YCC, xvYCC
        extended_block(6, [0x0D, 0x01]),                        # SDR, ST 2084, HLG
        extended_block(14, [96, 97]),                           # 2160p50/60 in 4:2:0 only
        extended_block(15, [0xC0]),                             # 93 and 94 also in 4:2:0
    ], [DTD_1080I60])
    return base + ext


def tv_3d():
    base = base_block("XQD", 0x0302, 0x00000777, 8, 2013,
                      [DTD_1080P60, DTD_720P60, range_limits(23, 61, 15, 68, 150),
                       text_descriptor(0xFC, "3D TV")], 1)
    ext = cea_block(0xF0 | 1, [
        data_block(2, [0x90, 4, 5, 32, 34, 2, 3]),
        data_block(1, LPCM_2CH),
        # HDMI VSDB: 1.0.0.0, 225 MHz, HDMI video present; 3D present with
        # 3D_Multi_present 1: every listed format in frame packing and
        # top-and-bottom (3D_Structure_ALL 0x0041).
        data_block(3, [0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 225 // 5, 0x20, 0xA0, 0x02, 0x00, 0x41]),
        VIDEO_CAPABILITY,
    ], [DTD_720P60])
    return base + ext


def dvi_monitor():
    return base_block("XQM", 0x2201, 0x51000042, 12, 2010,
                      [DTD_1920X1200, range_limits(56, 61, 30, 81, 160),
                       text_descriptor(0xFC, "DVI Monitor"),
                       text_descriptor(0xFF, "SN0042")], 0,
                      size_cm=(52, 32))


def rvu_tv():
    base = base_block("NRK", 0x0501, 0x00000099, 10, 2016,
                      [DTD_1080P60, DTD_720P60, range_limits(23, 61, 15, 68, 150),
                       text_descriptor(0xFC, "Norvik TV RVU")], 1)
    ext = cea_block(0xF0 | 1, [
        data_block(2, [0x90, 4, 5, 2, 3]),
        data_block(1, LPCM_2CH + AC3_6CH),
        data_block(3, [0x03, 0x0C, 0x00, 0x30, 0x00, 0x00, 165 // 5]),
        VIDEO_CAPABILITY,
    ], [DTD_720P60])
    return base + ext


def sony_tv():
    base = base_block("SNY", 0xC403, 0x00001234, 30, 2015,
                      [DTD_1080P60, DTD_720P60, range_limits(23, 61, 15, 68, 150),
                       text_descriptor(0xFC, "TV")], 1)
    ext = cea_block(0xF0 | 1, [
        data_block(2, [0x90, 4, 5, 2, 3]),
        data_block(1, LPCM_2CH + AC3_6CH),
        data_block(3, [0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 165 // 5]),
        VIDEO_CAPABILITY,
    ], [DTD_720P60])
    return base + ext


def varnell_tv():
    base = base_block("VRN", 0x4412, 0x01000000, 5, 2017,
                      [DTD_1080P60, DTD_720P60, range_limits(23, 61, 15, 68, 150),
                       text_descriptor(0xFC, "VRN TV")], 1)
    ext = cea_block(0xF0 | 1, [
        data_block(2, [0x90, 4, 5, 2, 3]),
        data_block(1, LPCM_2CH + AC3_6CH),
        data_block(3, [0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 165 // 5]),
        VIDEO_CAPABILITY,
    ], [DTD_720P60])
    return base + ext


def hd_ready_tv():
    base = base_block("XQR", 0x0720, 0x00000720, 14, 2009,
                      [DTD_720P60, DTD_1080I60, range_limits(50, 61, 15, 68, 80),
                       text_descriptor(0xFC, "HD Ready TV")], 1)
    ext = cea_block(0xF0 | 1, [
        data_block(2, [0x84, 5, 2, 3]),                          # 720p60 native, 1080i60
        data_block(1, LPCM_2CH),
        data_block(3, [0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 80 // 5]),
        VIDEO_CAPABILITY,
    ], [DTD_1080I60])
    return base + ext


def uhd_tv_1x():
    base = base_block("XQV", 0x5602, 0x0000BEEF, 40, 2016,
                      [DTD_2160P60, DTD_1080P60, range_limits(23, 61, 15, 136, 600),
                       text_descriptor(0xFC, "UHD TV 1.4")], 1)
    ext = cea_block(0xF0 | 1, [
        data_block(2, [16, 4, 5, 31, 32, 34, 95, 97, 2, 3]),
        data_block(1, LPCM_2CH + AC3_6CH),
        # HDMI VSDB only, 340 MHz: no HF-VSDB follows.
        data_block(3, [0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 340 // 5]),
        VIDEO_CAPABILITY,
    ], [DTD_1080I60])
    return base + ext


def full_hd_only_tv():
    return base_block("XQF", 0x1080, 0x00001080, 22, 2014,
                      [DTD_1080P60, range_limits(23, 61, 15, 68, 150),
                       text_descriptor(0xFC, "Full HD TV"),
                       text_descriptor(0xFF, "FHD0001")], 0)


def bad_checksum_tv():
    image = bytearray(hd_tv())
    image[255] ^= 0x5A                                           # the extension's checksum
    return bytes(image)


# Plugged by the video settings tests only.
PLUG_ONLY = {
    "hd_ready_tv.bin": hd_ready_tv,
    "uhd_tv_1x.bin": uhd_tv_1x,
    "bad_checksum_tv.bin": bad_checksum_tv,
    "full_hd_only_tv.bin": full_hd_only_tv,
}

# Only seeds: TVs of the other makers the RVU-TV test knows.
SEEDS = {
    "sony_tv.bin": sony_tv,
    "varnell_tv.bin": varnell_tv,
}

FIXTURES = {
    "hd_tv.bin": hd_tv,
    "uhd_hdr_tv.bin": uhd_hdr_tv,
    "tv_3d.bin": tv_3d,
    "dvi_monitor.bin": dvi_monitor,
    "rvu_tv.bin": rvu_tv,
}

if __name__ == "__main__":
    corpus = os.path.join(HERE, "..", "fuzz", "seeds")
    os.makedirs(corpus, exist_ok=True)
    for name, build in list(FIXTURES.items()) + list(SEEDS.items()):
        image = build()
        assert len(image) % 128 == 0
        for folder in (HERE, corpus) if name in FIXTURES else (corpus,):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(image)
    for name, build in PLUG_ONLY.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(build())
