#!/usr/bin/env python3
"""Prints the headers of a version-4 or version-5 firmware image, read with
struct alone: one "name = value" line per header field in header order, and
for version 5 a "BSS n:" line before each BSS header's fields. Text fields end
at their first zero byte or after 64 bytes."""

import struct
import sys

V4_HEADER = ">5I64s64s64s64s64s64s2I"
V4_NAMES = ["header_version", "header_length", "image_length", "bss_offset", "bss_length",
            "sw_build_date", "hw_make", "hw_model", "mfg_build_id", "mfg_info", "sw_build_id",
            "sw_major_version", "sw_minor_version"]
V5_HEADER = ">7I64s64s64s2I"
V5_NAMES = ["header_version", "image_length", "kernel_offset", "kernel_length", "rootfs_offset",
            "rootfs_length", "bss_count", "hw_model", "sw_build_date", "sw_build_id",
            "sw_major_version", "sw_minor_version"]
V5_BSS = ">64s2I64s64s"
V5_BSS_NAMES = ["hw_make", "bss_offset", "bss_length", "mfg_build_id", "mfg_info"]


def value(field):
    if isinstance(field, bytes):
        return field.split(b"\0", 1)[0].decode("latin-1")
    return str(field)


def show(names, fields):
    for name, field in zip(names, fields):
        print("%s = %s" % (name, value(field)))


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    (version,) = struct.unpack_from(">I", data, 0)
    if version == 4:
        show(V4_NAMES, struct.unpack_from(V4_HEADER, data, 0))
    elif version == 5:
        header = struct.unpack_from(V5_HEADER, data, 0)
        show(V5_NAMES, header)
        size = struct.calcsize(V5_HEADER)
        for i in range(header[6]):
            print("BSS %d:" % i)
            show(V5_BSS_NAMES, struct.unpack_from(V5_BSS, data, size + struct.calcsize(V5_BSS) * i))
    else:
        sys.exit("unknown header version %d" % version)


if __name__ == "__main__":
    main(sys.argv[1])
