/*
 * Turns a PNG file into rows of plain samples in three passes: walk the chunks and join the IDAT
 * data, inflate it with zlib, then undo each row's filter. A failure returns false with the reason
 * in why, and image may by then hold a size or some of its rows, so use it only after true. Chunk
 * types other than IHDR, IDAT and IEND are skipped once their CRC has been checked.
 */
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Reads the PNG files the tests compare: 8 bits a sample, RGB or RGBA, not
// interlaced, any filter. Written apart from the simulator's writer, so
// that a picture the writer got wrong does not read back right.
struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    unsigned channels = 0;        // 3 RGB, 4 RGBA
    std::vector<uint8_t> pixels;  // row after row, channels bytes a pixel

    const uint8_t* at(uint32_t x, uint32_t y) const
    {
        // Widening y first keeps the product out of 32 bits. There is no range check: x and y must
        // lie inside the picture.
        return pixels.data() + (size_t(y) * width + x) * channels;
    }
};

inline bool readPng(const std::string& path, PngImage& image, std::string& why)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) {
        why = "not a PNG file";
        return false;
    }
    auto be32 = [&](size_t at) {
        return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3];
    };
    std::vector<uint8_t> packed;
    bool header = false, end = false;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes is the
    // smallest one and the subtraction below cannot wrap.
    for (size_t at = 8; at + 12 <= file.size() && !end;) {
        const uint32_t length = be32(at);
        if (length > file.size() - at - 12) {
            why = "chunk runs past the file";
            return false;
        }
        const std::string type(file.begin() + at + 4, file.begin() + at + 8);
        const uint8_t* data = file.data() + at + 8;
        // The CRC covers the type and the data but not the length, hence the start at at + 4 and
        // the 4 extra bytes.
        const uLong crc = crc32(0L, file.data() + at + 4, length + 4);
        if (crc != be32(at + 8 + length)) {
            why = "bad CRC in " + type;
            return false;
        }
        if (type == "IHDR" && length == 13) {
            image.width = be32(at + 8);
            image.height = be32(at + 12);
            const uint8_t depth = data[8], colour = data[9], interlace = data[12];
            if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0) {
                why = "unsupported PNG kind";
                return false;
            }
            image.channels = colour == 2 ? 3 : 4;
            header = true;
        } else if (type == "IDAT") {
            packed.insert(packed.end(), data, data + length);
        } else if (type == "IEND") {
            end = true;
        }
        at += 12 + length;
    }
    // The size limit also bounds the buffers below to about 1 GiB each.
    if (!header || !end || image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
        why = "incomplete PNG";
        return false;
    }
    const size_t stride = size_t(image.width) * image.channels;
    // Each row is preceded by one byte naming its filter.
    std::vector<uint8_t> raw((stride + 1) * image.height);
    uLongf rawSize = static_cast<uLongf>(raw.size());
    // rawSize goes in as the capacity and comes back as the bytes written, so data that is too
    // long fails in zlib and data that is too short fails the comparison.
    if (uncompress(raw.data(), &rawSize, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
        rawSize != raw.size()) {
        why = "bad image data";
        return false;
    }
    image.pixels.assign(stride * image.height, 0);
    const unsigned bpp = image.channels;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t filter = raw[y * (stride + 1)];
        const uint8_t* line = raw.data() + y * (stride + 1) + 1;
        uint8_t* out = image.pixels.data() + y * stride;
        const uint8_t* up = y ? out - stride : nullptr;
        for (size_t i = 0; i < stride; ++i) {
            // Left, above and above-left are bytes already restored, one whole pixel apart rather
            // than one byte; those outside the picture count as 0.
            const int a = i >= bpp ? out[i - bpp] : 0;
            const int b = up ? up[i] : 0;
            const int c = up && i >= bpp ? up[i - bpp] : 0;
            int predicted = 0;
            switch (filter) {
            case 0: predicted = 0; break;
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: {
                // Takes the neighbour nearest to a + b - c, ties going to a, then b. With a=50,
                // b=60, c=52, p is 58 and the distances are 8, 2 and 6, so b is chosen.
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                why = "unknown filter";
                return false;
            }
            // The sum wraps modulo 256 as the filters require: 200 + 100 gives 44.
            out[i] = uint8_t(line[i] + predicted);
        }
    }
    return true;
}
