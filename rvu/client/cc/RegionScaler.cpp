#include "RegionScaler.h"

#include "IDisplayService.h"
#include "IGraphicsBuffer.h"

#include "kz/Log.h"

#include <algorithm>

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_cc {

namespace {

// Weights are 1/256 of an output pixel on each axis, so a pixel's weights
// add up to exactly 1 << 16 and a plain area keeps its colour exactly.
const unsigned kShift = 8;
const uint32_t kOne = 1u << kShift;
const Color kClear{0, 0, 0, 0};

} // namespace

void RegionScaler::shares(uint32_t from, uint32_t to, std::vector<Share>& out)
{
    // Source pixel k covers [edge(k - 1), edge(k)) of the output, in
    // weight units. The edges are rounded once, so the spans tile the
    // output without gap or overlap whatever the ratio.
    out.resize(from);
    uint64_t lo = 0;
    for (uint32_t k = 0; k < from; ++k) {
        const uint64_t hi = ((uint64_t(k) + 1) * to * kOne + from / 2) / from;
        const uint32_t index = uint32_t(lo >> kShift);
        const uint64_t boundary = (uint64_t(index) + 1) << kShift;
        if (index >= to)
            out[k] = Share{to - 1, 0, 0};   // a span of nothing at the very end
        else if (hi <= boundary)
            out[k] = Share{index, uint32_t(hi - lo), 0};
        else   // no wider than one output pixel: it reaches the next one at most
            out[k] = Share{index, uint32_t(boundary - lo), uint32_t(hi - boundary)};
        lo = hi;
    }
}

bool RegionScaler::ensureOutput(IDisplayService* display, RectSize size)
{
    if (mOutput) {
        const RectSize have = mOutput->getSize();
        if (have.width >= size.width && have.height >= size.height)
            return true;
        size = RectSize{std::max(have.width, size.width), std::max(have.height, size.height)};
    }
    mOutput = nullptr;
    if (display)
        mOutput = display->allocateGfxBuffer(size, PixelFormatEnum::kPixelFormatARGB32);
    if (!mOutput) {
        KZ_LOG(1, "No %u x %u buffer to shrink a region into", size.width, size.height);
        return false;
    }
    return true;
}

IGraphicsBuffer* RegionScaler::shrink(IDisplayService* display, IGraphicsBuffer* region, Rect source, RectSize size)
{
    if (!region || region->getPixelFormat() != PixelFormatEnum::kPixelFormatCLUT8)
        return nullptr;
    const RectSize have = region->getSize();
    if (source.x < 0 || source.y < 0 || uint64_t(source.x) + source.width > have.width ||
        uint64_t(source.y) + source.height > have.height || size.width == 0 || size.height == 0 ||
        size.width > source.width || size.height > source.height) {
        KZ_LOG(1, "Region area (%d, %d, %u, %u) of a %u x %u buffer cannot shrink to %u x %u", source.x, source.y,
               source.width, source.height, have.width, have.height, size.width, size.height);
        return nullptr;
    }
    if (!ensureOutput(display, size))
        return nullptr;
    uint8_t* in = nullptr;
    uint32_t inPitch = 0;
    if (!region->lockBuffer(in, inPitch)) {
        KZ_LOG(1, "Could not lock the region to shrink it");
        return nullptr;
    }
    uint8_t* out = nullptr;
    uint32_t outPitch = 0;
    if (!in || inPitch < have.width || !mOutput->lockBuffer(out, outPitch)) {
        region->unlockBuffer();
        KZ_LOG(1, "Could not lock the region and a buffer to shrink it into");
        return nullptr;
    }
    if (!out || outPitch < size_t(mOutput->getSize().width) * 4) {
        mOutput->unlockBuffer();
        region->unlockBuffer();
        KZ_LOG(1, "Unusable buffer to shrink a region into");
        return nullptr;
    }
    const CLUT& clut = region->getCLUT();
    shares(source.width, size.width, mColumns);
    shares(source.height, size.height, mRows);
    // One spare pixel: the second share of a column may be 0 and is then
    // added past the last output pixel, which keeps the loop free of tests.
    const size_t words = 4 * (size_t(size.width) + 1);
    mRow.assign(words, 0);
    mSum.assign(words, 0);

    // Plain pointers: the compiler cannot tell that a byte written through
    // the output does not change the vectors, and would not vectorise.
    uint32_t* row = mRow.data();   // all 0 between source rows
    uint32_t* sum = mSum.data();
    const Share* columns = mColumns.data();
    auto emit = [&](uint32_t y) {
        uint8_t* o = out + size_t(y) * outPitch;
        for (size_t i = 0; i < 4 * size_t(size.width); ++i)
            o[i] = uint8_t((sum[i] + (1u << (2 * kShift - 1))) >> (2 * kShift));
    };
    uint32_t current = 0;   // the output row being gathered
    for (uint32_t y = 0; y < source.height; ++y) {
        // The table's entries are taken as they are, as a plain copy of
        // the region takes them: premultiplied, so a transparent pixel
        // adds nothing to the colour of the area it shares.
        const uint8_t* codes = in + size_t(source.y + y) * inPitch + size_t(source.x);
        bool lit = false;
        for (uint32_t k = 0; k < source.width; ++k) {
            const Color c = clut[codes[k]];
            if (c == kClear)
                continue;   // most of a subtitle region: it adds nothing
            lit = true;
            const Share s = columns[k];
            uint32_t* p = row + 4 * size_t(s.index);
            p[0] += s.first * c.alpha;
            p[1] += s.first * c.red;
            p[2] += s.first * c.green;
            p[3] += s.first * c.blue;
            p[4] += s.second * c.alpha;
            p[5] += s.second * c.red;
            p[6] += s.second * c.green;
            p[7] += s.second * c.blue;
        }
        const Share s = mRows[y];
        if (s.index != current) {   // the rows before ended on the output row's edge
            emit(current);
            std::fill(sum, sum + words, 0);
            current = s.index;
        }
        if (lit) {
            for (size_t i = 0; i < words; ++i)
                sum[i] += s.first * row[i];
        }
        if (s.second) {
            emit(current);
            if (lit) {
                for (size_t i = 0; i < words; ++i)
                    sum[i] = s.second * row[i];
            } else {
                std::fill(sum, sum + words, 0);
            }
            ++current;
        }
        if (lit)
            std::fill(row, row + words, 0);
    }
    if (current < size.height)
        emit(current);
    mOutput->unlockBuffer();
    mOutput->setDirty(true);
    region->unlockBuffer();
    return mOutput.get();
}

} // namespace pavo_cc
