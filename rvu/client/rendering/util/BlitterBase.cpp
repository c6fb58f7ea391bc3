/*
 * Fills, copies, scales and blends rectangles of pixels between graphics buffers, on the
 * processor. An operation returns true at once for an empty area; otherwise it checks its
 * rectangles against the buffer sizes, locks the destination before any source, and runs a row
 * loop over the locked memory. Layouts that a loop can't handle directly go through per-thread
 * working rows of four bytes a pixel: readRow converts in, applyRule blends, writeRow converts
 * back. A source that shares memory with the area being written is read from a copy. Success is
 * reported through done(), and the lock holder's destructor then unlocks the buffers and marks the
 * destination dirty.
 */
#include "BlitterBase.h"

#include "PixelRows.h"

#include "kz/Log.h"

#include <cstring>
#include <cwchar>
#include <vector>

KZ_LOG_MODULE()

namespace pavo_rendering {

using namespace pixelrows;
using namespace PixelFormatEnum;

namespace {

// One buffer of an operation, locked, with what the row loops need of it.
struct Surface {
    IGraphicsBuffer* buffer = nullptr;
    uint8_t* mem = nullptr;
    uint32_t pitch = 0;
    int format = kPixelFormatARGB32;
    unsigned bpp = 4;
    // Set only for kPixelFormatCLUT8, and null otherwise. It points at the buffer's own table
    // rather than a copy, so that table has to stay in place while the operation runs.
    const CLUT* clut = nullptr;

    // Does no range check: x and y must already lie inside the buffer, since a negative value
    // would turn into a huge size_t. The widening comes before the multiplication so that a large
    // row times the pitch is not cut to 32 bits.
    uint8_t* at(int32_t x, int32_t y) const
    {
        return mem + size_t(y) * pitch + size_t(x) * bpp;
    }
};

bool fits(const Rect& r, const RectSize& size)
{
    // The sign tests come first because the casts to unsigned are only meaningful for values of
    // zero or more. The sums are 64-bit: x = 10 with width = 4294967290 would wrap to 4 in 32 bits
    // and appear to fit.
    return r.x >= 0 && r.y >= 0 && uint64_t(r.x) + r.width <= size.width &&
           uint64_t(r.y) + r.height <= size.height;
}

bool overlaps(const Rect& a, const Rect& b)
{
    // The right and bottom edges are exclusive, so areas that merely touch do not overlap: x = 0,
    // width 4 against x = 4 fails the test 4 < 0 + 4. The 64-bit sums keep an edge past the 32-bit
    // range from wrapping.
    return int64_t(a.x) < int64_t(b.x) + b.width && int64_t(b.x) < int64_t(a.x) + a.width &&
           int64_t(a.y) < int64_t(b.y) + b.height && int64_t(b.y) < int64_t(a.y) + a.height;
}

// Checks that every rectangle lies inside its buffer, so that no row loop can
// reach outside the pixel memory whatever the caller passed.
bool inside(const char* op, IGraphicsBuffer* buffer, const Rect& r)
{
    // The null test must precede getSize(). Locks::lock() uses its buffer without such a test and
    // relies on this function having run first.
    if (!buffer) {
        KZ_LOG(0, "%s: no buffer", op);
        return false;
    }
    const RectSize size = buffer->getSize();
    if (!fits(r, size)) {
        KZ_LOG(2, "%s: rectangle (%d, %d, %u, %u) outside the %ux%u buffer", op, r.x, r.y,
               r.width, r.height, size.width, size.height);
        return false;
    }
    return true;
}

// Locks the destination, then the sources; unlocks what it locked when it is
// destroyed, and marks the destination dirty once the operation succeeded.
class Locks
{
public:
    ~Locks()
    {
        // Only the first mCount entries were really locked; an entry whose lockBuffer() failed is
        // not counted and so is not unlocked.
        for (unsigned i = 0; i < mCount; ++i)
            mSurfaces[i].buffer->unlockBuffer();
        // Entry 0 is taken to be the destination, which is why every operation has to lock it
        // first. Without a call to done(), as on an early return, the buffer is unlocked but not
        // marked.
        if (mDone && mCount > 0)
            mSurfaces[0].buffer->setDirty(true);
    }

    // The destination of a one-buffer operation, its area checked first.
    bool lockDestination(const char* op, IGraphicsBuffer* dst, const Rect& area)
    {
        return inside(op, dst, area) && lock(dst, "Failed to lock dst buffer");
    }

    // Takes the next free entry, so the order of calls decides the index used later: 0 for the
    // destination, then the sources. There is room for three buffers. After a false result the
    // caller should just return, and the destructor releases whatever was locked.
    bool lock(IGraphicsBuffer* buffer, const char* failText)
    {
        Surface& s = mSurfaces[mCount];
        s.buffer = buffer;
        if (!buffer->lockBuffer(s.mem, s.pitch)) {
            KZ_LOG(0, "%s", failText);
            return false;
        }
        // Counted before the format and pitch are examined, so that a buffer rejected below is
        // still unlocked by the destructor.
        ++mCount;
        s.format = buffer->getPixelFormat();
        s.bpp = bytesPerPixel(s.format);
        const RectSize size = buffer->getSize();
        // Together with the rectangle check this keeps a row inside its pitch: 100 pixels of 4
        // bytes need a pitch of at least 400. A bytesPerPixel() of 0 is treated as a format the
        // loops can't handle.
        if (s.bpp == 0 || !s.mem || uint64_t(size.width) * s.bpp > s.pitch) {
            KZ_LOG(2, "Unusable buffer: format %d, pitch %u, width %u", s.format, s.pitch,
                   size.width);
            return false;
        }
        if (s.format == kPixelFormatCLUT8)
            s.clut = &buffer->getCLUT();
        return true;
    }

    Surface& operator[](unsigned i) { return mSurfaces[i]; }
    // Returns true so that an operation can end with "return locks.done()". The dirty mark itself
    // waits for the destructor, after the unlocking.
    bool done()
    {
        mDone = true;
        return true;
    }

private:
    Surface mSurfaces[3];
    unsigned mCount = 0;
    bool mDone = false;
};

// Working rows, kept per thread so a blit allocates only when it is wider
// than every blit before it on that thread.
uint8_t* scratch(unsigned slot, size_t bytes)
{
    // Separate slots let one operation hold two rows at once: slot 0 has the row to draw, or the
    // only working row, and slot 1 the converted destination. A row keeps old contents, so callers
    // must fill it before reading, and a later, larger request for the same slot on this thread
    // can move it.
    thread_local std::vector<uint8_t> rows[3];
    if (rows[slot].size() < bytes)
        rows[slot].resize(bytes);
    return rows[slot].data();
}

// A source and destination in the same memory whose areas overlap would read
// pixels already written; such a source is read from a copy of its area.
void detachIfOverlapping(Surface& src, Rect& srcRect, const Surface& dst, const Rect& dstArea,
                         std::vector<uint8_t>& store)
{
    // Sharing is recognised by equal base addresses, so the rectangles are compared only when both
    // surfaces start at the same memory.
    if (src.mem != dst.mem || !overlaps(srcRect, dstArea))
        return;
    const size_t rowBytes = size_t(srcRect.width) * src.bpp;
    // The copy holds just the source rectangle, with no padding between rows. The store belongs to
    // the caller and must outlive every read through src.
    store.resize(rowBytes * srcRect.height);
    for (uint32_t j = 0; j < srcRect.height; ++j)
        std::memcpy(store.data() + j * rowBytes, src.at(srcRect.x, srcRect.y + int32_t(j)),
                    rowBytes);
    // From here src describes the copy, so the pitch shrinks to one packed row and the rectangle
    // moves to the origin. This must follow the copying loop, which still needs the old address,
    // pitch and position.
    src.mem = store.data();
    src.pitch = uint32_t(rowBytes);
    srcRect.x = 0;
    srcRect.y = 0;
}

bool isEmpty(const Rect& r)
{
    return r.width == 0 || r.height == 0;
}

// The buffers of an operation from one source to the destination: both
// rectangles checked, the destination locked and then the source, and a
// source that overlaps the destination read from a copy of its area.
class SourceAndDestination
{
public:
    bool lock(const char* op, IGraphicsBuffer* dst, const Rect& dstArea, IGraphicsBuffer* src,
              const Rect& srcRect)
    {
        // Both rectangles are checked before either lock is taken, so a bad rectangle fails
        // without locking anything. When one buffer is both source and destination it is locked
        // twice and unlocked twice.
        if (!inside(op, dst, dstArea) || !inside(op, src, srcRect) ||
            !mLocks.lock(dst, "Failed to lock dst buffer") ||
            !mLocks.lock(src, "Failed to lock src buffer"))
            return false;
        // A copy of the entry, so that redirecting it to the detached pixels leaves the one held
        // by mLocks as it was.
        mSource = mLocks[1];
        mSourceRect = srcRect;
        detachIfOverlapping(mSource, mSourceRect, mLocks[0], dstArea, mDetached);
        return true;
    }

    const Surface& dst() { return mLocks[0]; }
    const Surface& src() const { return mSource; }
    const Rect& srcRect() const { return mSourceRect; }   // in src(), which may be the copy
    bool done() { return mLocks.done(); }

private:
    Locks mLocks;
    Surface mSource;
    Rect mSourceRect{};
    // Holds the pixels that mSource points at after an overlap, so src() is usable only while this
    // object lives.
    std::vector<uint8_t> mDetached;
};

// Output column i reads source column ⌊i × srcWidth / dstWidth⌋.
std::vector<uint32_t> columnMap(uint32_t srcWidth, uint32_t dstWidth)
{
    // Widening 3 columns to 6 gives 0, 0, 1, 1, 2, 2, and narrowing 6 to 3 gives 0, 2, 4. As i
    // stays below dstWidth, the result stays below srcWidth. The product is formed in 64 bits so
    // that large widths do not wrap.
    std::vector<uint32_t> map(dstWidth);
    for (uint32_t i = 0; i < dstWidth; ++i)
        map[i] = uint32_t(uint64_t(i) * srcWidth / dstWidth);
    return map;
}

// The row counterpart of columnMap(). dstHeight must not be 0, which the callers ensure by
// returning early on empty rectangles. The result never falls as j grows, so output rows that
// share a source row are adjacent, and the scaling loops can reuse the row before.
uint32_t sourceRow(uint32_t j, uint32_t srcHeight, uint32_t dstHeight)
{
    return uint32_t(uint64_t(j) * srcHeight / dstHeight);
}

bool alphaLast(int format)
{
    return format == kPixelFormatARGB32_Swapped || format == kPixelFormatRGBA32;
}

// Formats whose rows the rules can work on in place: premultiplied, four
// bytes, alpha first or last.
bool ruleInPlace(int format)
{
    // kPixelFormatARGB32_NPM has four bytes too but is left out because its colours are not
    // multiplied by alpha; it takes the route through the working row.
    return format == kPixelFormatARGB32 || alphaLast(format);
}

// A colour's bytes in a four-byte format: the working pixel of an in-place
// rule, or any colour written to a 32-bit buffer.
void layOut(int format, const Color& c, uint8_t out[4])
{
    switch (format) {
    case kPixelFormatARGB32_Swapped:
        out[0] = c.blue, out[1] = c.green, out[2] = c.red, out[3] = c.alpha;
        break;
    case kPixelFormatRGBA32:
        out[0] = c.red, out[1] = c.green, out[2] = c.blue, out[3] = c.alpha;
        break;
    // Serves both alpha-first formats. The bytes are stored as given, so premultiplying or undoing
    // it is the caller's task.
    default:
        out[0] = c.alpha, out[1] = c.red, out[2] = c.green, out[3] = c.blue;
        break;
    }
}

void fillPattern(uint8_t* row, const uint8_t* pixel, unsigned bpp, size_t n)
{
    if (bpp == 4) {
        // Pixels are written with memcpy because a row need not start on a four-byte boundary.
        uint32_t word;
        std::memcpy(&word, pixel, 4);
        for (size_t i = 0; i < n; ++i)
            std::memcpy(row + 4 * i, &word, 4);
    } else if (bpp == 3) {
        for (size_t i = 0; i < n; ++i) {
            row[3 * i + 0] = pixel[0];
            row[3 * i + 1] = pixel[1];
            row[3 * i + 2] = pixel[2];
        }
    } else {
        // One byte per pixel: only pixel[0] is read, and callers for CLUT-8 may leave the rest
        // unset.
        std::memset(row, pixel[0], n);
    }
}

// Draws a premultiplied alpha-red-green-blue row onto a destination row by
// the rule: in place when the destination has that layout, else through
// the working row and back in the destination's format.
inline void ruleOntoRow(int rule, const uint8_t* first, const Surface& d, uint8_t* row, size_t w,
                        uint8_t* work, NearestMemo& memo)
{
    // The 0 passed to applyRule() is the position of the alpha byte; callers that work in place on
    // alpha-last layouts pass 3 instead. Those layouts come through the working row when they are
    // handed to this function.
    if (d.format == kPixelFormatARGB32) {
        applyRule(rule, 0, first, row, row, w);
        return;
    }
    // The destination is read even though it is about to be overwritten, because the rule combines
    // its present pixels with the new ones. The first row is left for the caller to reuse, so work
    // must be a different buffer.
    readRow(d.format, row, Identity(), w, d.clut, work);
    applyRule(rule, 0, first, work, work, w);
    writeRow(d.format, work, w, d.clut, memo, row);
}

// Pixel access of the multi-source blend and the colour key, which take
// their own reading rules; used one pixel at a time with the format hoisted
// by the caller's switch where it matters.
Color readPixel(int format, const uint8_t* p, const CLUT* clut)
{
    // Returns the stored values unchanged: colours in kPixelFormatARGB32_NPM are not yet
    // multiplied by alpha, and the caller must do that if it needs it. RGB24 has no alpha and
    // reads as opaque.
    switch (format) {
    case kPixelFormatARGB32_Swapped:
        return Color{p[3], p[2], p[1], p[0]};
    case kPixelFormatRGBA32:
        return Color{p[3], p[0], p[1], p[2]};
    case kPixelFormatRGB24:
        return Color{255, p[0], p[1], p[2]};
    case kPixelFormatCLUT8:
        return (*clut)[p[0]];
    default:
        return Color{p[0], p[1], p[2], p[3]};
    }
}

void writePixel(int format, const Color& c, const CLUT* clut, NearestMemo& memo, uint8_t* p)
{
    switch (format) {
    case kPixelFormatRGB24:
        // Alpha is dropped here, so the colour channels are stored exactly as the caller scaled
        // them.
        p[0] = c.red, p[1] = c.green, p[2] = c.blue;
        break;
    case kPixelFormatCLUT8: {
        const uint8_t argb[4] = {c.alpha, c.red, c.green, c.blue};
        p[0] = nearestIndexMemo(*clut, argb, memo);
        break;
    }
    default:   // the four-byte layouts, whatever their alpha means
        layOut(format, c, p);
        break;
    }
}

} // namespace

uint8_t BlitterBase::nearestIndex(const CLUT& clut, const Color& color)
{
    // The namespace is needed: the bare name would find this member again and recurse without end.
    return pixelrows::nearestIndex(clut, color);
}

// Copies without scaling, the destination area taking its size from srcRect. The common format
// pairs have their own loops; the rest are converted a row at a time through the four-byte working
// layout.
bool BlitterBase::copyBlit(IGraphicsBuffer* dst, const Point& dstPoint, IGraphicsBuffer* src,
                           const Rect& srcRect, bool, bool)
{
    if (isEmpty(srcRect))
        return true;
    const Rect dstArea{dstPoint.x, dstPoint.y, srcRect.width, srcRect.height};
    SourceAndDestination buffers;
    if (!buffers.lock("copyBlit", dst, dstArea, src, srcRect))
        return false;
    const Surface& d = buffers.dst();
    const Surface& s = buffers.src();
    const Rect& sr = buffers.srcRect();

    const size_t w = sr.width;
    const uint32_t h = sr.height;
    if (s.format == kPixelFormatARGB32_NPM && d.format == kPixelFormatARGB32) {
        // Alpha 255 keeps the colour and alpha 0 gives zero, so one formula
        // covers every pixel.
        for (uint32_t j = 0; j < h; ++j) {
            const uint8_t* in = s.at(sr.x, sr.y + j);
            uint8_t* out = d.at(dstArea.x, dstArea.y + j);
            for (size_t i = 0; i < w; ++i) {
                const unsigned a = in[4 * i];
                out[4 * i + 0] = uint8_t(a);
                out[4 * i + 1] = premul(in[4 * i + 1], a);
                out[4 * i + 2] = premul(in[4 * i + 2], a);
                out[4 * i + 3] = premul(in[4 * i + 3], a);
            }
        }
    } else if (s.format == kPixelFormatARGB32 && d.format == kPixelFormatRGBA32) {
        for (uint32_t j = 0; j < h; ++j) {
            const uint8_t* in = s.at(sr.x, sr.y + j);
            uint8_t* out = d.at(dstArea.x, dstArea.y + j);
            for (size_t i = 0; i < w; ++i) {
                uint32_t word;
                std::memcpy(&word, in + 4 * i, 4);
                // This relies on little-endian words. Bytes 80 10 20 30 (hex) load as 0x30201080;
                // the shifts give 0x00302010 and 0x80000000, which combine to 0x80302010 and are
                // stored as 10 20 30 80.
                word = (word >> 8) | (word << 24);   // a r g b -> r g b a in memory
                std::memcpy(out + 4 * i, &word, 4);
            }
        }
    } else if (s.format == d.format) {
        // Whole rows can go through memcpy because an overlapping source has already been moved to
        // a copy. For CLUT-8 this carries the indexes over without consulting either colour table.
        for (uint32_t j = 0; j < h; ++j)
            std::memcpy(d.at(dstArea.x, dstArea.y + j), s.at(sr.x, sr.y + j), w * s.bpp);
    } else if ((s.format == kPixelFormatARGB32_Swapped && d.format == kPixelFormatARGB32) ||
               (s.format == kPixelFormatARGB32 && d.format == kPixelFormatARGB32_Swapped)) {
        for (uint32_t j = 0; j < h; ++j) {
            const uint8_t* in = s.at(sr.x, sr.y + j);
            uint8_t* out = d.at(dstArea.x, dstArea.y + j);
            for (size_t i = 0; i < w; ++i) {
                uint32_t word;
                std::memcpy(&word, in + 4 * i, 4);
                // Reversing the four bytes turns a r g b into b g r a and back again, so one loop
                // serves both directions.
                word = __builtin_bswap32(word);
                std::memcpy(out + 4 * i, &word, 4);
            }
        }
    } else {
        uint8_t* work = scratch(0, 4 * w);
        // Declared outside the loop so that one memo, always used with the same destination table,
        // serves every row.
        NearestMemo memo;
        for (uint32_t j = 0; j < h; ++j) {
            readRow(s.format, s.at(sr.x, sr.y + j), Identity(), w, s.clut, work);
            writeRow(d.format, work, w, d.clut, memo, d.at(dstArea.x, dstArea.y + j));
        }
    }
    return buffers.done();
}

// Works out the pixel once in the destination's format and then only repeats it, so the cost of a
// palette search or a premultiplication does not depend on the area.
bool BlitterBase::fillBlit(IGraphicsBuffer* dst, const Rect& rect, const Color& color, bool, bool)
{
    if (isEmpty(rect))
        return true;
    Locks locks;
    if (!locks.lockDestination("fillBlit", dst, rect))
        return false;
    const Surface& d = locks[0];

    uint8_t pixel[4];
    switch (d.format) {
    case kPixelFormatCLUT8:
        pixel[0] = nearestIndex(*d.clut, color);
        break;
    case kPixelFormatARGB32:
    case kPixelFormatARGB32_NPM:
        // The colour goes in as given for both formats, with no multiplication by alpha, whereas
        // the default case below premultiplies it.
        layOut(kPixelFormatARGB32, color, pixel);
        break;
    case kPixelFormatRGB24: {
        // With no alpha byte to store, the colour is scaled by its alpha first, which amounts to
        // drawing it over black.
        const Color p = premultiplied(color);
        pixel[0] = p.red, pixel[1] = p.green, pixel[2] = p.blue;
        break;
    }
    default:
        layOut(d.format, premultiplied(color), pixel);
        break;
    }
#if WCHAR_MAX > 0xFFFF
    if (d.bpp == 4) {
        // A 32-bit pixel is a wide character to the C library, whose fill
        // picks the widest stores the processor has.
        static_assert(sizeof(wchar_t) == 4, "wide characters of four bytes");
        wchar_t word;
        std::memcpy(&word, pixel, 4);
        for (uint32_t j = 0; j < rect.height; ++j) {
            uint8_t* row = d.at(rect.x, rect.y + j);
            // wmemset needs an aligned pointer. The test is made for every row, since a pitch that
            // is not a multiple of four changes the alignment from one row to the next.
            if ((reinterpret_cast<uintptr_t>(row) & 3) == 0) {
                std::wmemset(reinterpret_cast<wchar_t*>(row), word, rect.width);
            } else {
                fillPattern(row, pixel, 4, rect.width);
            }
        }
        return locks.done();
    }
#endif
    // One row of the pattern, then the library's block copy for every row.
    const size_t rowBytes = size_t(rect.width) * d.bpp;
    uint8_t* pattern = scratch(0, rowBytes);
    fillPattern(pattern, pixel, d.bpp, rect.width);
    for (uint32_t j = 0; j < rect.height; ++j)
        std::memcpy(d.at(rect.x, rect.y + j), pattern, rowBytes);
    return locks.done();
}

bool BlitterBase::resizeBlit(IGraphicsBuffer* dst, const Rect& dstRect, IGraphicsBuffer* src,
                             const Rect& srcRect, bool, bool)
{
    if (isEmpty(dstRect) || isEmpty(srcRect))
        return true;
    // Equal sizes need no column map. The call is made before any lock is taken, because
    // copyBlit() does its own checking and locking.
    if (dstRect.width == srcRect.width && dstRect.height == srcRect.height)
        return copyBlit(dst, Point{dstRect.x, dstRect.y}, src, srcRect, false, false);
    SourceAndDestination buffers;
    if (!buffers.lock("resizeBlit", dst, dstRect, src, srcRect))
        return false;
    KZ_LOG(7, "Blit from (%d, %d, %d, %d) -> (%d, %d, %d, %d)", srcRect.x, srcRect.y,
           srcRect.width, srcRect.height, dstRect.x, dstRect.y, dstRect.width, dstRect.height);
    const Surface& d = buffers.dst();
    const Surface& s = buffers.src();
    const Rect& sr = buffers.srcRect();

    const std::vector<uint32_t> columns = columnMap(sr.width, dstRect.width);
    const uint32_t* map = columns.data();
    const size_t w = dstRect.width;
    const size_t rowBytes = w * d.bpp;
    uint8_t* work = scratch(0, 4 * w);
    NearestMemo memo;
    // No source row can have this number, so the first output row is always built from the source
    // and the copy from the row above never reaches outside dstRect.
    uint32_t lastRow = UINT32_MAX;
    for (uint32_t j = 0; j < dstRect.height; ++j) {
        const uint32_t sy = sourceRow(j, sr.height, dstRect.height);
        uint8_t* out = d.at(dstRect.x, dstRect.y + j);
        if (sy == lastRow) {   // an enlarged row repeats the one above it
            // Going from 2 rows to 4, the source rows are 0, 0, 1, 1, so output rows 1 and 3 are
            // copied. Copying finished output also spares the format conversion.
            std::memcpy(out, out - d.pitch, rowBytes);
            continue;
        }
        lastRow = sy;
        const uint8_t* in = s.at(sr.x, sr.y + sy);
        // Pixels of equal format are moved undecoded, by size alone; CLUT-8 indexes pass through
        // as they are.
        if (s.format == d.format) {
            if (s.bpp == 4) {
                for (size_t i = 0; i < w; ++i)
                    std::memcpy(out + 4 * i, in + 4 * size_t(map[i]), 4);
            } else if (s.bpp == 3) {
                for (size_t i = 0; i < w; ++i)
                    std::memcpy(out + 3 * i, in + 3 * size_t(map[i]), 3);
            } else {
                for (size_t i = 0; i < w; ++i)
                    out[i] = in[map[i]];
            }
        } else {
            readRow(s.format, in, Columns{map}, w, s.clut, work);
            writeRow(d.format, work, w, d.clut, memo, out);
        }
    }
    return buffers.done();
}

bool BlitterBase::shadeBlit(IGraphicsBuffer* dst, const Rect& rect, const Color& color,
                            BlitFlags flags, bool, bool)
{
    // The rule is tested before the empty area, so an unsupported rule fails even when there is
    // nothing to draw.
    if (!isRule(flags)) {
        KZ_LOG(2, "Shade Rule not supported");
        return false;
    }
    if (isEmpty(rect))
        return true;
    Locks locks;
    if (!locks.lockDestination("shadeBlit", dst, rect))
        return false;
    const Surface& d = locks[0];

    const Color shade = premultiplied(color);
    KZ_LOG(7, "color ARGB (%d, %d, %d, %d)", color.alpha, color.red, color.green, color.blue);
    KZ_LOG(7, "premult color ARGB (%d, %d, %d, %d)", shade.alpha, shade.red, shade.green,
           shade.blue);
    const size_t w = rect.width;
    const bool inPlace = ruleInPlace(d.format);
    // The shade row must have the same byte order as the row it meets: the destination's own when
    // the rule works in place, otherwise the alpha-first order that ruleOntoRow() expects.
    const int layoutFormat = inPlace ? d.format : int(kPixelFormatARGB32);
    uint8_t pixel[4];
    layOut(layoutFormat, shade, pixel);
    uint8_t* first = scratch(0, 4 * w);
    // Filled once and used for every row, as the shade is the same everywhere.
    fillPattern(first, pixel, 4, w);
    uint8_t* work = scratch(1, 4 * w);
    NearestMemo memo;
    for (uint32_t j = 0; j < rect.height; ++j) {
        uint8_t* row = d.at(rect.x, rect.y + j);
        if (inPlace)
            applyRule(flags, alphaLast(d.format) ? 3 : 0, first, row, row, w);
        else
            ruleOntoRow(flags, first, d, row, w, work, memo);
    }
    return locks.done();
}

bool BlitterBase::shadeAlphaBlit(IGraphicsBuffer* dst, const Point& dstPoint, const Color& color,
                                 const uint8_t* alpha, const RectSize& size, BlitFlags flags, bool,
                                 bool)
{
    if (!isRule(flags)) {
        KZ_LOG(2, "Shade Rule not supported");
        return false;
    }
    if (size.width == 0 || size.height == 0)
        return true;
    if (!alpha) {
        KZ_LOG(2, "shadeAlphaBlit: no alpha values");
        return false;
    }
    const Rect area{dstPoint.x, dstPoint.y, size.width, size.height};
    Locks locks;
    if (!locks.lockDestination("shadeAlphaBlit", dst, area))
        return false;
    const Surface& d = locks[0];

    const size_t w = size.width;
    uint8_t* first = scratch(0, 4 * w);
    uint8_t* work = scratch(1, 4 * w);
    NearestMemo memo;
    const unsigned ca = color.alpha;
    for (uint32_t j = 0; j < size.height; ++j) {
        const uint8_t* mask = alpha + size_t(j) * w;
        for (size_t i = 0; i < w; ++i) {
            // Mask and colour alpha are combined first, and the colour is then scaled by the
            // result, which makes the row premultiplied. A mask of 51 with alpha 200 gives 10200,
            // which divided by 255 is 40.
            const unsigned a = div255(mask[i] * ca);
            first[4 * i + 0] = uint8_t(a);
            first[4 * i + 1] = premul(color.red, a);
            first[4 * i + 2] = premul(color.green, a);
            first[4 * i + 3] = premul(color.blue, a);
        }
        uint8_t* row = d.at(area.x, area.y + j);
        ruleOntoRow(flags, first, d, row, w, work, memo);
    }
    return locks.done();
}

bool BlitterBase::blendBlit(IGraphicsBuffer* dst, const Point& dstPoint, IGraphicsBuffer* src,
                            const Rect& srcRect, BlitFlags flags, bool, bool)
{
    if (!isRule(flags)) {
        KZ_LOG(2, "Blend rule %d not supported", int(flags));
        return false;
    }
    if (isEmpty(srcRect))
        return true;
    const Rect dstArea{dstPoint.x, dstPoint.y, srcRect.width, srcRect.height};
    SourceAndDestination buffers;
    if (!buffers.lock("blendBlit", dst, dstArea, src, srcRect))
        return false;
    const Surface& d = buffers.dst();
    const Surface& s = buffers.src();
    const Rect& sr = buffers.srcRect();
    KZ_LOG(7, "src %d, dst %d", s.format, d.format);

    const size_t w = sr.width;
    // Equal formats alone are not enough: the layout must also be one that the rules accept
    // directly. The source row is then used where it lies, with no conversion on either side.
    const bool sameLayout = s.format == d.format && ruleInPlace(d.format);
    uint8_t* first = scratch(0, 4 * w);
    uint8_t* work = scratch(1, 4 * w);
    NearestMemo memo;
    for (uint32_t j = 0; j < sr.height; ++j) {
        const uint8_t* in = s.at(sr.x, sr.y + j);
        uint8_t* row = d.at(dstArea.x, dstArea.y + j);
        if (sameLayout) {
            applyRule(flags, alphaLast(d.format) ? 3 : 0, in, row, row, w);
            continue;
        }
        readRow(s.format, in, Identity(), w, s.clut, first);
        ruleOntoRow(flags, first, d, row, w, work, memo);
    }
    return buffers.done();
}

// Scales like resizeBlit() and blends like blendBlit(), but always prepares the source in a
// working row, because the pixels must be resampled and perhaps faded before the rule sees them.
bool BlitterBase::resizeAndBlendBlit(IGraphicsBuffer* dst, const Rect& dstRect,
                                     IGraphicsBuffer* src, const Rect& srcRect, BlitFlags flags,
                                     uint8_t globalAlpha, bool, bool)
{
    if (!isRule(flags)) {
        KZ_LOG(2, "Blend rule %d not supported", int(flags));
        return false;
    }
    if (isEmpty(dstRect) || isEmpty(srcRect))
        return true;
    SourceAndDestination buffers;
    if (!buffers.lock("resizeAndBlendBlit", dst, dstRect, src, srcRect))
        return false;
    const Surface& d = buffers.dst();
    const Surface& s = buffers.src();
    const Rect& sr = buffers.srcRect();

    const std::vector<uint32_t> columns = columnMap(sr.width, dstRect.width);
    const size_t w = dstRect.width;
    uint8_t* first = scratch(0, 4 * w);
    uint8_t* work = scratch(1, 4 * w);
    NearestMemo memo;
    const unsigned ga = globalAlpha;
    uint32_t lastRow = UINT32_MAX;
    for (uint32_t j = 0; j < dstRect.height; ++j) {
        const uint32_t sy = sourceRow(j, sr.height, dstRect.height);
        if (sy != lastRow) {   // the scaled source row serves every output row it repeats on
            lastRow = sy;
            readRow(s.format, s.at(sr.x, sr.y + sy), Columns{columns.data()}, w, s.clut, first);
            if (ga != 255) {
                // All four bytes are scaled, since the colours are premultiplied and must fade
                // along with alpha. It has to happen only when a row is freshly read: at 128 a
                // byte of 200 becomes 100, and a second pass on a repeated row would make it 50.
                for (size_t k = 0; k < 4 * w; ++k)
                    first[k] = premulRounded(first[k], ga);
            }
        }
        uint8_t* row = d.at(dstRect.x, dstRect.y + j);
        // Runs for repeated source rows too, because each output row has its own destination
        // pixels to blend with.
        ruleOntoRow(flags, first, d, row, w, work, memo);
    }
    return buffers.done();
}

// Blends src1, or a colour standing in for some or all of its channels, with src2 and writes the
// result. The old destination pixels take no part. The output has the size of src2Rect, and
// src1Rect is stretched to match it.
bool BlitterBase::multiSourceBlendBlit(IGraphicsBuffer* dst, const Point& dstPoint,
                                       IGraphicsBuffer* src1, const Rect& src1Rect,
                                       IGraphicsBuffer* src2, const Rect& src2Rect,
                                       const Color& color, BlitFlags flags, bool useColorRGB,
                                       bool useColorAlpha, bool premultiplySrc1, bool, bool)
{
    if (isEmpty(src1Rect) || isEmpty(src2Rect))
        return true;
    const Rect dstArea{dstPoint.x, dstPoint.y, src2Rect.width, src2Rect.height};
    if (!inside("multiSourceBlendBlit", dst, dstArea) ||
        !inside("multiSourceBlendBlit", src1, src1Rect) ||
        !inside("multiSourceBlendBlit", src2, src2Rect))
        return false;
    Locks locks;
    if (!locks.lock(dst, "Failed to lock dst buffer") ||
        !locks.lock(src1, "Failed to lock src1 buffer") ||
        !locks.lock(src2, "Failed to lock src2 buffer"))
        return false;
    const Surface& d = locks[0];
    // Local copies of the surfaces and rectangles, because either source may be redirected to its
    // own detached pixels. The stores are separate since both sources can overlap the destination
    // at once.
    Surface s1 = locks[1];
    Surface s2 = locks[2];
    Rect r1 = src1Rect;
    Rect r2 = src2Rect;
    std::vector<uint8_t> detached1, detached2;
    detachIfOverlapping(s1, r1, d, dstArea, detached1);
    detachIfOverlapping(s2, r2, d, dstArea, detached2);

    const Color pc = premultipliedRounded(color);
    const bool colorOnly = useColorRGB && useColorAlpha;
    const bool premultiply1 = s1.format == kPixelFormatARGB32_NPM || premultiplySrc1;
    const std::vector<uint32_t> columns = columnMap(r1.width, r2.width);
    NearestMemo memo;
    for (uint32_t j = 0; j < r2.height; ++j) {
        const uint8_t* in1 = s1.at(r1.x, r1.y + sourceRow(j, r1.height, r2.height));
        const uint8_t* in2 = s2.at(r2.x, r2.y + j);
        uint8_t* out = d.at(dstArea.x, dstArea.y + j);
        for (uint32_t i = 0; i < r2.width; ++i) {
            Color a;
            // src1 is not read in this case, yet it must still be a valid buffer that can be
            // locked, as the checks above have already required.
            if (colorOnly) {
                a = pc;
            } else {
                a = readPixel(s1.format, in1 + size_t(columns[i]) * s1.bpp, s1.clut);
                // Alpha is adjusted before the colour is multiplied by it, so the final alpha
                // counts: a stored 200 with a colour alpha of 128 becomes 100, and 100 is then
                // what scales the channels when premultiply1 is set.
                if (useColorAlpha)
                    a.alpha = premulRounded(a.alpha, color.alpha);
                if (useColorRGB)
                    a.red = pc.red, a.green = pc.green, a.blue = pc.blue;
                if (premultiply1)
                    a = premultipliedRounded(a);
            }
            Color b = readPixel(s2.format, in2 + size_t(i) * s2.bpp, s2.clut);
            if (s2.format == kPixelFormatARGB32_NPM)
                b = premultipliedRounded(b);

            // Weights out of 255 for the src1 pixel (w1) and the src2 pixel (w2). A rule without a
            // case leaves both at 0, which makes every channel of the result 0.
            unsigned w1 = 0, w2 = 0;
            switch (flags) {
            case kBlitSourceOver:
                w1 = 255, w2 = 255 - a.alpha;
                break;
            case kBlitSourceIn:
                w1 = b.alpha, w2 = 0;
                break;
            case kBlitSourceOut:
                w1 = 255 - b.alpha, w2 = 0;
                break;
            case kBlitDestinationOver:
                w1 = 255 - b.alpha, w2 = 255;
                break;
            case kBlitDestinationIn:
                w1 = 0, w2 = a.alpha;
                break;
            case kBlitDestinationOut:
                w1 = 0, w2 = 255 - a.alpha;
                break;
            default:
                break;
            }
            // Adding 127 rounds to the nearest value. For source-over with a at alpha 128 and red
            // 128 on opaque black, w2 is 127, red is 32767 / 255 = 128 and alpha 65152 / 255 =
            // 255. The clamp matters when a channel exceeds its alpha: red 255 at alpha 100 over
            // red 255 would come to 410.
            Color r{sat255((w2 * b.alpha + w1 * a.alpha + 127) / 255),
                    sat255((w2 * b.red + w1 * a.red + 127) / 255),
                    sat255((w2 * b.green + w1 * a.green + 127) / 255),
                    sat255((w2 * b.blue + w1 * a.blue + 127) / 255)};
            if (d.format == kPixelFormatARGB32_NPM || d.format == kPixelFormatCLUT8)
                r = unpremultipliedRounded(r);
            writePixel(d.format, r, d.clut, memo, out + size_t(i) * d.bpp);
        }
    }
    return locks.done();
}

// Scales the source while sorting its pixels by the key. Skip leaves the destination alone on a
// match and copies the rest, replace paints color2 on a match and copies the rest, and
// paint-others leaves matches alone and paints color2 everywhere else.
bool BlitterBase::colorKeyResizeBlit(IGraphicsBuffer* dst, const Rect& dstRect,
                                     IGraphicsBuffer* src, const Rect& srcRect,
                                     const Color& keyColor, const Color& color2,
                                     ColorKeyActions action, bool, bool)
{
    if (action != kColorKeySkip && action != kColorKeyReplace && action != kColorKeyPaintOthers) {
        KZ_LOG(2, "Unknown action");
        return false;
    }
    if (isEmpty(dstRect) || isEmpty(srcRect))
        return true;
    SourceAndDestination buffers;
    if (!buffers.lock("colorKeyResizeBlit", dst, dstRect, src, srcRect))
        return false;
    const Surface& d = buffers.dst();
    const Surface& s = buffers.src();
    const Rect& sr = buffers.srcRect();

    const Color key = premultipliedRounded(keyColor);
    const Color second = premultipliedRounded(color2);
    const uint8_t keyIndex = keyColor.red;      // a CLUT-8 key is an index
    const uint8_t secondIndex = color2.red;
    const bool srcClut = s.format == kPixelFormatCLUT8;
    const bool dstClut = d.format == kPixelFormatCLUT8;
    const bool srcNpm = s.format == kPixelFormatARGB32_NPM;
    const bool dstNpm = d.format == kPixelFormatARGB32_NPM;
    const std::vector<uint32_t> columns = columnMap(sr.width, dstRect.width);
    NearestMemo memo;
    for (uint32_t j = 0; j < dstRect.height; ++j) {
        const uint8_t* in = s.at(sr.x, sr.y + sourceRow(j, sr.height, dstRect.height));
        uint8_t* out = d.at(dstRect.x, dstRect.y + j);
        for (uint32_t i = 0; i < dstRect.width; ++i) {
            const uint8_t* p = in + size_t(columns[i]) * s.bpp;
            uint8_t* q = out + size_t(i) * d.bpp;
            const Color pixel = readPixel(s.format, p, s.clut);
            // For a CLUT-8 source the index is compared, not the colour behind it, so two entries
            // with equal colours remain distinct. Other formats are compared as read, before any
            // conversion for the destination.
            const bool match = srcClut ? p[0] == keyIndex : pixel == key;
            bool paintSecond;
            if (action == kColorKeySkip) {
                if (match)
                    continue;
                paintSecond = false;
            } else if (action == kColorKeyReplace) {
                paintSecond = match;
            } else {
                if (match)
                    continue;
                paintSecond = true;
            }
            if (paintSecond) {
                if (dstClut)
                    q[0] = secondIndex;
                else
                    writePixel(d.format, dstNpm ? unpremultipliedRounded(second) : second,
                               d.clut, memo, q);
                continue;
            }
            if (dstClut && srcClut) {
                // Keeps the exact index; going through the colour could land on a different entry
                // of similar colour.
                q[0] = p[0];
                continue;
            }
            Color c = pixel;
            // Converts only when the two sides differ in how they store colour: with both or
            // neither in kPixelFormatARGB32_NPM the pixel passes unchanged and loses nothing to
            // rounding.
            if (srcNpm && !dstNpm)
                c = premultipliedRounded(c);
            else if (dstNpm && !srcNpm)
                c = unpremultipliedRounded(c);
            writePixel(d.format, c, d.clut, memo, q);
        }
    }
    return buffers.done();
}

} // namespace pavo_rendering
