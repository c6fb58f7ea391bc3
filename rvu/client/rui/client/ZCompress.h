#pragma once

#include "Data.h"

#include <zlib.h>

#include <cstdint>

namespace pavo_rui {

// Deflates rows of pixels into the payload of an outgoing data frame, at
// zlib's default level; the frame's length becomes the compressed size.
//
// Threads: one user.
class ZCompress
{
public:
    // Room a payload needs for `length` bytes however badly they compress.
    static uint32_t bound(uint32_t length);
    // Room `length` bytes need at best: deflate codes a run in no less than
    // one byte per 1032, behind its header and check value.
    static uint32_t least(uint32_t length) { return length / 1032 + 16; }

    ZCompress() : mStream(), mData(nullptr), mActive(false) {}
    ~ZCompress();

    bool init(Data* data);   // borrowed: the caller keeps it until finish
    bool add(const uint8_t* bytes, uint32_t length);
    bool finish();

private:
    ZCompress(const ZCompress&) = delete;
    ZCompress& operator=(const ZCompress&) = delete;
    void endStream();

    z_stream mStream;
    Data* mData;
    bool mActive;
};

} // namespace pavo_rui
