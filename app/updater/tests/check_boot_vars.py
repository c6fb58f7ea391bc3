#!/usr/bin/env python3
"""Reads a boot-variable block the way the bootloader's side would: nine
little-endian 32-bit words, the last the zlib CRC-32 of the first 32 bytes.

usage: check_boot_vars.py PARTITION [FIELD=VALUE ...]
Exits 1, naming what differs, when the CRC, magic or length is wrong or a
field does not hold the value given."""

import struct
import sys
import zlib

FIELDS = ("magic", "length", "booted", "booted_image_newer", "flash_cleared_word",
          "last_download_major", "last_download_minor", "last_download_count", "crc")


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read(36)
    if len(data) != 36:
        print("short block: %d bytes" % len(data))
        return 1
    block = dict(zip(FIELDS, struct.unpack("<9I", data)))
    problems = []
    if block["crc"] != zlib.crc32(data[:32]) & 0xFFFFFFFF:
        problems.append("crc 0x%08x, computed 0x%08x" % (block["crc"], zlib.crc32(data[:32]) & 0xFFFFFFFF))
    if block["magic"] != 0x56789ABF:
        problems.append("magic 0x%08x" % block["magic"])
    if block["length"] != 36:
        problems.append("length %d" % block["length"])
    for expectation in sys.argv[2:]:
        name, value = expectation.split("=")
        if block[name] != int(value, 0):
            problems.append("%s %d, expected %s" % (name, block[name], value))
    print(" ".join("%s=%d" % (name, block[name]) for name in FIELDS[2:8]))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
