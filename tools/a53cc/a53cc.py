#!/usr/bin/env python3
"""Puts caption data into the pictures of an MPEG-2 video elementary stream.

    a53cc.py CC_DATA IN.m2v OUT.m2v

CC_DATA holds one line per picture, in display order: the picture's cc_data
triplets, each six hex digits (the type byte, then the two data bytes, as
cdictl cc and ccplay --ccdata take them); blanks are ignored and '#' starts
a comment. A line without triplets is a picture without caption
data. The type byte is cc_valid and cc_type in its low three bits: 04 and
05 are CEA-608 field 1 and 2, 06 and 07 caption-channel packet data and
start; the marker bits above them are set here.

Each picture with triplets gets ATSC A/53 user data ("GA94", type 3) after
its header and extensions, before its first slice:

    00 00 01 B2 'G' 'A' '9' '4' 03 (40 | cc_count) FF triplets... FF

Pictures after the last line are left alone. The input must have no
B-pictures (ffmpeg -c:v mpeg2video -bf 0), so that coding order is display
order; a file with more lines than pictures is refused, as are lines that
are not triplets or hold more than 31 of them.

Exit status 0 on success, 1 with the reason on standard error.
"""

import re
import sys

START = b"\x00\x00\x01"
PICTURE = 0x00
FIRST_SLICE, LAST_SLICE = 0x01, 0xAF
MAX_TRIPLETS = 31
HEX = re.compile(r"^[0-9a-fA-F]*$")


def fail(text):
    print("a53cc: %s" % text, file=sys.stderr)
    sys.exit(1)


def read_cc_data(path):
    """The triplets of each line as bytes, one entry per picture."""
    pictures = []
    try:
        with open(path, encoding="ascii") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError) as error:
        fail("%s: %s" % (path, error))
    for number, line in enumerate(lines, 1):
        digits = "".join(line.split("#", 1)[0].split())
        if len(digits) % 6 or len(digits) > 6 * MAX_TRIPLETS or not HEX.match(digits):
            fail("%s line %d: not up to %d triplets of six hex digits" % (path, number, MAX_TRIPLETS))
        data = bytearray()
        for at in range(0, len(digits), 6):
            triplet = bytes.fromhex(digits[at:at + 6])
            data += bytes([0xF8 | (triplet[0] & 0x07)]) + triplet[1:]
        pictures.append(bytes(data))
    return pictures


def user_data(triplets):
    count = len(triplets) // 3
    return START + b"\xB2GA94\x03" + bytes([0x40 | count, 0xFF]) + triplets + b"\xFF"


def insert(video, pictures):
    out = bytearray()
    picture = -1           # index of the picture being read
    pending = False        # its user data still to be written
    at = 0
    while True:
        found = video.find(START, at)
        if found < 0 or found + 3 >= len(video):
            out += video[at:]
            break
        code = video[found + 3]
        if code == PICTURE:
            picture += 1
            if found + 5 < len(video) and (video[found + 5] >> 3) & 0x07 == 3:
                fail("picture %d is a B-picture: coding order is not display order (make it with -bf 0)"
                     % picture)
            pending = picture < len(pictures) and len(pictures[picture]) > 0
        elif FIRST_SLICE <= code <= LAST_SLICE and pending:
            out += video[at:found] + user_data(pictures[picture])
            at = found
            pending = False
        out += video[at:found + 3]
        at = found + 3
    if picture + 1 < len(pictures):
        fail("%d lines of caption data but only %d pictures" % (len(pictures), picture + 1))
    return bytes(out)


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        sys.exit(2)
    pictures = read_cc_data(sys.argv[1])
    try:
        with open(sys.argv[2], "rb") as f:
            video = f.read()
    except OSError as error:
        fail("%s: %s" % (sys.argv[2], error))
    if not video.startswith(START + b"\xB3"):
        fail("%s: not an MPEG-2 video elementary stream (no sequence header first)" % sys.argv[2])
    result = insert(video, pictures)
    try:
        with open(sys.argv[3], "wb") as f:
            f.write(result)
    except OSError as error:
        fail("%s: %s" % (sys.argv[3], error))


if __name__ == "__main__":
    main()
