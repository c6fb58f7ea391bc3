/*
 * Builds a whole PNG file in memory from an RGB buffer and then writes it to disk in one go. The
 * rows are first copied with a filter byte in front of each, then packed by zlib, then wrapped in
 * chunks behind the signature. Nothing touches the path until all this has succeeded, so a refused
 * picture leaves an existing file alone.
 */
#include "PngWriter.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cdisim {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// The checksum covers the type and the data but not the length, so its start is taken after the
// length is written.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    put32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    put32(out, static_cast<uint32_t>(crc));
}

} // namespace

bool writePng(const std::string& path, uint32_t width, uint32_t height,
              const std::vector<uint8_t>& rgb, std::string& why)
{
    const size_t row = size_t(width) * 3;
    // The row copies below rely on this exact size: a 2 by 2 picture needs 12 bytes.
    if (width == 0 || height == 0 || rgb.size() != row * height) {
        why = "no picture to write";
        return false;
    }
    // Every row carries filter type 0: the picture as it is.
    std::vector<uint8_t> raw;
    raw.reserve((row + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgb.begin() + y * row, rgb.begin() + (y + 1) * row);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) {
        why = "compression failed";
        return false;
    }
    // compress2 has replaced the worst-case size with the real one; without this cut the data
    // chunk would carry unused bytes.
    packed.resize(packedSize);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, width);
    put32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});   // 8 bits, RGB, deflate, no filter set, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});

    FILE* file = fopen(path.c_str(), "wb");
    if (!file) {
        why = path + ": " + strerror(errno);
        return false;
    }
    const bool written = fwrite(png.data(), 1, png.size(), file) == png.size();
    // Closed even after a short write, and checked too, because buffered bytes may fail only when
    // fclose flushes them.
    const bool closed = fclose(file) == 0;
    if (!written || !closed) {
        why = path + ": write failed";
        return false;
    }
    return true;
}

} // namespace cdisim
