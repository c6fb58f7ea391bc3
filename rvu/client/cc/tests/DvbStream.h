#pragma once

// Subtitle PES packets built by hand: segments with the fields the tests
// set, pixel data coded from rows of pixel codes, and the PES packet around
// them.

#include <cstdint>
#include <vector>

namespace dvb_test {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, unsigned v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

inline Bytes segment(uint8_t type, uint16_t page, const Bytes& payload)
{
    Bytes b{0x0F, type};
    put16(b, page);
    put16(b, unsigned(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

inline Bytes dds(uint16_t width, uint16_t height, bool window = false, uint16_t x = 0, uint16_t y = 0)
{
    Bytes p{uint8_t(window ? 0x08 : 0x00)};
    put16(p, width - 1u);
    put16(p, height - 1u);
    if (window) {
        put16(p, x);
        put16(p, width - 1u);
        put16(p, y);
        put16(p, height - 1u);
    }
    return segment(0x14, 1, p);
}

struct RegionAt {
    uint8_t id;
    uint16_t x, y;
};

inline Bytes pcs(uint8_t timeOut, uint8_t state, const std::vector<RegionAt>& regions, uint16_t page = 1)
{
    Bytes p{timeOut, uint8_t(state << 2)};
    for (const RegionAt& r : regions) {
        p.push_back(r.id);
        p.push_back(0xFF);
        put16(p, r.x);
        put16(p, r.y);
    }
    return segment(0x10, page, p);
}

struct ObjectAt {
    uint16_t id;
    uint8_t type;   // 1 and 2 carry two more bytes
    uint16_t x, y;
};

inline Bytes rcs(uint8_t id, uint16_t width, uint16_t height, uint8_t depth, const std::vector<ObjectAt>& objects,
                 uint8_t clutId = 0, bool fill = false, uint8_t compatibility = 0, uint16_t page = 1,
                 uint8_t background8 = 0, uint8_t background4 = 0, uint8_t background2 = 0)
{
    if (compatibility == 0)
        compatibility = depth;
    Bytes p{id, uint8_t(fill ? 0x08 : 0)};
    put16(p, width);
    put16(p, height);
    p.push_back(uint8_t((compatibility << 5) | (depth << 2)));
    p.push_back(clutId);
    p.push_back(background8);
    p.push_back(uint8_t((background4 << 4) | ((background2 & 3) << 2)));
    for (const ObjectAt& o : objects) {
        put16(p, o.id);
        p.push_back(uint8_t((o.type << 6) | ((o.x >> 8) & 0x0F)));
        p.push_back(uint8_t(o.x));
        p.push_back(uint8_t((o.y >> 8) & 0x0F));
        p.push_back(uint8_t(o.y));
        if (o.type == 1 || o.type == 2) {
            p.push_back(0x01);
            p.push_back(0x00);
        }
    }
    return segment(0x11, page, p);
}

struct ClutEntry {
    uint8_t id;
    uint8_t flags;   // 0x80 2-bit, 0x40 4-bit, 0x20 8-bit
    uint8_t y, cr, cb, t;
};

inline Bytes cds(uint8_t clutId, const std::vector<ClutEntry>& entries, uint16_t page = 1)
{
    Bytes p{clutId, 0x00};
    for (const ClutEntry& e : entries) {
        p.push_back(e.id);
        p.push_back(uint8_t(e.flags | 0x01));
        p.insert(p.end(), {e.y, e.cr, e.cb, e.t});
    }
    return segment(0x12, page, p);
}

// A colour table of reduced-range entries: Y in 6 bits, Cr and Cb in 4, T in 2.
inline Bytes reducedCds(uint8_t clutId, const std::vector<ClutEntry>& entries, uint16_t page = 1)
{
    Bytes p{clutId, 0x00};
    for (const ClutEntry& e : entries) {
        p.push_back(e.id);
        p.push_back(e.flags);
        p.push_back(uint8_t((e.y & 0x3F) << 2 | (e.cr & 0x0F) >> 2));
        p.push_back(uint8_t((e.cr & 0x03) << 6 | (e.cb & 0x0F) << 2 | (e.t & 0x03)));
    }
    return segment(0x12, page, p);
}

inline Bytes ods(uint16_t id, const Bytes& top, const Bytes& bottom, uint16_t page = 1)
{
    Bytes p;
    put16(p, id);
    p.push_back(0x00);
    put16(p, unsigned(top.size()));
    put16(p, unsigned(bottom.size()));
    p.insert(p.end(), top.begin(), top.end());
    p.insert(p.end(), bottom.begin(), bottom.end());
    return segment(0x13, page, p);
}

inline Bytes eds(uint16_t page = 1)
{
    return segment(0x80, page, {});
}

class BitWriter
{
public:
    void put(unsigned value, unsigned bits)
    {
        for (unsigned i = bits; i-- > 0;) {
            if (mBits == 0)
                mBytes.push_back(0);
            if ((value >> i) & 1)
                mBytes.back() |= uint8_t(0x80 >> mBits);
            mBits = (mBits + 1) % 8;
        }
    }
    void align() { mBits = 0; }
    Bytes take()
    {
        Bytes b;
        b.swap(mBytes);
        mBits = 0;
        return b;
    }

private:
    Bytes mBytes;
    unsigned mBits = 0;
};

// Field data of 2-bit (bits 2) or 4-bit (bits 4) code strings, one per row,
// each pixel coded on its own, each row ended by an end-of-line sub-block.
inline Bytes pixelRows(const std::vector<Bytes>& rows, unsigned bits)
{
    Bytes out;
    for (const Bytes& row : rows) {
        BitWriter w;
        w.put(bits == 2 ? 0x10 : 0x11, 8);
        for (uint8_t code : row) {
            if (code != 0)
                w.put(code, bits);
            else if (bits == 2)
                w.put(0x1, 4);    // 00 0 1: one pixel of code 0
            else
                w.put(0x0C, 8);   // 0000 1 1 00
        }
        w.put(0, 8);   // end of string
        Bytes b = w.take();
        out.insert(out.end(), b.begin(), b.end());
        out.push_back(0xF0);
    }
    return out;
}

inline Bytes pes(uint64_t pts, const std::vector<Bytes>& segments, bool endMarker = true)
{
    Bytes body{0x80, 0x80, 0x05,
               uint8_t(0x21 | ((pts >> 29) & 0x0E)),
               uint8_t(pts >> 22),
               uint8_t(((pts >> 14) & 0xFE) | 1),
               uint8_t(pts >> 7),
               uint8_t(((pts << 1) & 0xFE) | 1),
               0x20, 0x00};
    for (const Bytes& s : segments)
        body.insert(body.end(), s.begin(), s.end());
    if (endMarker)
        body.push_back(0xFF);
    Bytes b{0x00, 0x00, 0x01, 0xBD};
    put16(b, unsigned(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The packet as the decoder hands it on: from the stream id byte.
inline Bytes packetBuffer(const Bytes& pesPacket)
{
    return Bytes(pesPacket.begin() + 3, pesPacket.end());
}

// A simple display set: a 4-bit region of width x height at (x, y) with
// one object filling its first rows with code 1, white.
inline Bytes simpleDisplay(uint64_t pts, uint16_t x, uint16_t y, uint16_t width = 8, uint16_t height = 4,
                           uint8_t timeOut = 5)
{
    std::vector<Bytes> rows(height / 2, Bytes(width, 1));
    return pes(pts, {pcs(timeOut, 2, {{0, x, y}}), rcs(0, width, height, 2, {{0, 0, 0, 0}}),
                     cds(0, {{1, 0x40, 235, 128, 128, 0}}), ods(0, pixelRows(rows, 4), {}), eds()});
}

// The display set that takes the page down.
inline Bytes emptyDisplay(uint64_t pts)
{
    return pes(pts, {pcs(5, 2, {}), eds()});
}

} // namespace dvb_test
