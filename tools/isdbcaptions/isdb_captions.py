#!/usr/bin/env python3
"""ISDB-Tb caption statements written by hand, as PES packets or a transport
stream carrying them on a caption PID.

    isdb_captions.py basic.captions basic.ts          # a transport stream
    isdb_captions.py --pes basic.captions basic.pes   # the PES packets alone

The input is a small text form. '#' starts a comment. A line "@HH:MM:SS.mmm"
starts a caption statement shown at that time; the tokens after it, up to
the next "@" line, make up its body:

    "text"      characters, coded for the initial invocations: ASCII on GL
                (the alphanumeric set, so "\\" and "~" have no place and
                \u00a5 and \u00af take their codes), the Latin extension on
                GR, the special set's characters each after SS3; \\" and
                \\\\ inside the quotes
    NAME        a control code by its name (APS, CS, ESC, CSI, RPC, ...)
    0xNN        any byte

The transport stream has a PAT, a PMT naming PID 0x0130 as private PES data
(stream type 0x06) with the caption component's descriptors, and every
statement in a PES packet of its own with its presentation time, after a
caption management data group at the start. Data groups carry a CRC-16
(ITU-T, initial value 0) though a reader may not check it.
"""

import re
import sys

CAPTION_PID = 0x0130
PMT_PID = 0x1000

CONTROL = {
    # C0
    "NUL": 0x00, "BEL": 0x07, "APB": 0x08, "APF": 0x09, "APD": 0x0A, "APU": 0x0B, "CS": 0x0C,
    "APR": 0x0D, "LS1": 0x0E, "LS0": 0x0F, "PAPF": 0x16, "CAN": 0x18, "SS2": 0x19, "ESC": 0x1B,
    "APS": 0x1C, "SS3": 0x1D, "RS": 0x1E, "US": 0x1F, "SP": 0x20,
    # C1
    "BKF": 0x80, "RDF": 0x81, "GRF": 0x82, "YLF": 0x83, "BLF": 0x84, "MGF": 0x85, "CNF": 0x86,
    "WHF": 0x87, "SSZ": 0x88, "MSZ": 0x89, "NSZ": 0x8A, "SZX": 0x8B, "COL": 0x90, "FLC": 0x91,
    "CDC": 0x92, "POL": 0x93, "WMM": 0x94, "MACRO": 0x95, "HLC": 0x97, "RPC": 0x98, "SPL": 0x99,
    "STL": 0x9A, "CSI": 0x9B, "TIME": 0x9D,
}

# The Latin extension's upper half where it differs from ISO 8859-1; the
# characters it displaces are in the special set.
LATIN_GR = {0xA4: "\u20ac", 0xA6: "\u0160", 0xA8: "\u0161", 0xAD: "\u00ff", 0xB4: "\u017d",
            0xB8: "\u017e", 0xBC: "\u0152", 0xBD: "\u0153", 0xBE: "\u0178"}

SPECIAL = {"\u266a": 0x21, "\u25cb": 0x30, "\u00a6": 0x31, "\u00a8": 0x32, "\u00b4": 0x33,
           "\u00b8": 0x34, "\u00bc": 0x35, "\u00bd": 0x36, "\u00be": 0x37, "\u2026": 0x40,
           "\u2588": 0x41, "\u2018": 0x42, "\u2019": 0x43, "\u201c": 0x44, "\u201d": 0x45,
           "\u2022": 0x46, "\u2122": 0x47, "\u215b": 0x48, "\u215c": 0x49, "\u215d": 0x4A,
           "\u215e": 0x4B}


def character_codes():
    codes = {}
    for b in range(0x20, 0x7F):
        codes[chr(b)] = [b]
    del codes["\\"], codes["~"]
    codes["\u00a5"] = [0x5C]
    codes["\u00af"] = [0x7E]
    for b in range(0xA1, 0xFF):
        codes[LATIN_GR.get(b, chr(b))] = [b]
    for c, code in SPECIAL.items():
        codes[c] = [CONTROL["SS3"], code]
    return codes


CODES = character_codes()
TOKEN = re.compile(r'\s*(?:"((?:[^"\\]|\\.)*)"|(0x[0-9A-Fa-f]{2})\b|([A-Z][A-Z0-9]*)\b|(#.*))')
TIME = re.compile(r"^@(\d\d):(\d\d):(\d\d)\.(\d\d\d)\s*(#.*)?$")


def fail(where, why):
    sys.exit("%s: %s" % (where, why))


def parse(path):
    """[(time in ms, body bytes)] in the file's order."""
    statements = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            where = "%s:%d" % (path, number)
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            m = TIME.match(line.strip())
            if m:
                h, mi, s, ms = (int(g) for g in m.groups()[:4])
                statements.append((((h * 60 + mi) * 60 + s) * 1000 + ms, bytearray()))
                continue
            if not statements:
                fail(where, "a body before the first @ line")
            body = statements[-1][1]
            at = 0
            while at < len(line):
                if not line[at:].strip():
                    break
                t = TOKEN.match(line, at)
                if not t:
                    fail(where, "cannot read %r" % line[at:])
                at = t.end()
                text, byte, name, comment = t.groups()
                if comment is not None:
                    break
                if byte is not None:
                    body.append(int(byte, 16))
                elif name is not None:
                    if name not in CONTROL:
                        fail(where, "no control code %s" % name)
                    body.append(CONTROL[name])
                else:
                    text = re.sub(r"\\(.)", r"\1", text)
                    for c in text:
                        if c not in CODES:
                            fail(where, "no code for %r" % c)
                        body.extend(CODES[c])
    return statements


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def data_group(group_id, data):
    group = bytes([group_id << 2, 0x00, 0x00, len(data) >> 8, len(data) & 0xFF]) + data
    crc = crc16(group)
    return group + bytes([crc >> 8, crc & 0xFF])


def u24(n):
    return bytes([n >> 16 & 0xFF, n >> 8 & 0xFF, n & 0xFF])


def statement_group(body):
    unit = bytes([0x1F, 0x20]) + u24(len(body)) + bytes(body)
    return data_group(0x01, bytes([0x3F]) + u24(len(unit)) + unit)


def management_group():
    # Time mode free, one language: tag 0, display mode 0, Portuguese,
    # format and coding defaults, no data units.
    language = bytes([0x00 << 5 | 0x10]) + b"por" + bytes([0x00])
    return data_group(0x00, bytes([0x3F, 0x01]) + language + u24(0))


def pts_bytes(pts):
    return bytes([0x21 | (pts >> 29 & 0x0E), pts >> 22 & 0xFF, 0x01 | (pts >> 14 & 0xFE),
                  pts >> 7 & 0xFF, 0x01 | (pts << 1 & 0xFE)])


def pes(group, ms):
    # PTS, the extension flags with PES private data, 16 bytes of it, one
    # stuffing byte; then data identifier, private stream id and an empty
    # PES data packet header.
    header = bytes([0x80, 0x81, 0x17]) + pts_bytes(ms * 90) + bytes([0x8E]) + bytes(16) + bytes([0xFF])
    payload = header + bytes([0x80, 0xFF, 0xF0]) + group
    if len(payload) > 0xFFFF:
        sys.exit("a statement of %d bytes does not fit a PES packet" % len(payload))
    return bytes([0x00, 0x00, 0x01, 0xBD, len(payload) >> 8, len(payload) & 0xFF]) + payload


def mpeg_crc32(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def section(table_id, extension, body):
    length = 5 + len(body) + 4
    s = bytes([table_id, 0xB0 | length >> 8, length & 0xFF, extension >> 8, extension & 0xFF, 0xC1, 0x00, 0x00]) + body
    return s + mpeg_crc32(s).to_bytes(4, "big")


class Muxer:
    def __init__(self):
        self.counters = {}
        self.out = bytearray()

    def packets(self, pid, payload, start=True):
        first = True
        while payload or first:
            cc = self.counters.get(pid, 0)
            self.counters[pid] = (cc + 1) & 0x0F
            head = bytes([0x47, (0x40 if first and start else 0) | pid >> 8, pid & 0xFF])
            room = 184
            chunk = payload[:room]
            payload = payload[room:]
            if len(chunk) < room:
                fill = room - len(chunk)
                adaptation = bytes([fill - 1]) + (bytes([0x00]) + b"\xFF" * (fill - 2) if fill > 1 else b"")
                self.out += head + bytes([0x30 | cc]) + adaptation + chunk
            else:
                self.out += head + bytes([0x10 | cc]) + chunk
            first = False

    def tables(self):
        pat = section(0x00, 0x0001, bytes([0x00, 0x01, 0xE0 | PMT_PID >> 8, PMT_PID & 0xFF]))
        self.packets(0x0000, bytes([0x00]) + pat)
        # Stream identifier (component tag 0x87) and data component
        # (caption coding, 0x0008) descriptors.
        descriptors = bytes([0x52, 0x01, 0x87, 0xFD, 0x03, 0x00, 0x08, 0x3D])
        stream = bytes([0x06, 0xE0 | CAPTION_PID >> 8, CAPTION_PID & 0xFF, 0xF0, len(descriptors)]) + descriptors
        pmt = section(0x02, 0x0001, bytes([0xE0 | CAPTION_PID >> 8, CAPTION_PID & 0xFF, 0xF0, 0x00]) + stream)
        self.packets(PMT_PID, bytes([0x00]) + pmt)


def main(argv):
    args = argv[1:]
    pes_only = False
    if args and args[0] == "--pes":
        pes_only = True
        args = args[1:]
    if len(args) != 2:
        sys.exit(__doc__)
    statements = parse(args[0])
    packets = [pes(management_group(), statements[0][0] if statements else 0)]
    packets += [pes(statement_group(body), ms) for ms, body in statements]
    if pes_only:
        data = b"".join(packets)
    else:
        mux = Muxer()
        for packet in packets:
            mux.tables()
            mux.packets(CAPTION_PID, packet)
        data = bytes(mux.out)
    with open(args[1], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv)
