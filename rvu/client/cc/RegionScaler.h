#pragma once

#include "RenderingTypes.h"

#include "kz/SmartPtr.h"

#include <cstdint>
#include <vector>

namespace pavo_rendering {
class IDisplayService;
class IGraphicsBuffer;
} // namespace pavo_rendering

namespace pavo_cc {

// Shrinks a colour-table subtitle region for a plane smaller than the
// picture it was authored for. Each output pixel is the average of the
// source area it covers, taken over the table's colours: a stroke thinner
// than the step between output pixels keeps its share of the pixel rather
// than vanishing or doubling as with a picked pixel, so small text stays
// legible and its anti-aliased edges stay smooth.
//
// The result goes to an ARGB buffer of its own, kept and reused, so that
// the caption window is still written only through the blitter.
//
// Threads: one user at a time (the graphical caption renderer's thread).
class RegionScaler
{
public:
    // The area source of a colour-table region, shrunk to size (neither
    // side larger than the source's). The picture lies at (0, 0) of the
    // buffer returned, which stays valid until the next call. Null, logged,
    // when the region is not a readable colour-table buffer holding source,
    // or no buffer can be had from display.
    pavo_rendering::IGraphicsBuffer* shrink(pavo_rendering::IDisplayService* display,
                                            pavo_rendering::IGraphicsBuffer* region, pavo_rendering::Rect source,
                                            pavo_rendering::RectSize size);

private:
    bool ensureOutput(pavo_rendering::IDisplayService* display, pavo_rendering::RectSize size);

    // Where source column (or row) k goes: output index and the weights,
    // in 1/256 of an output pixel, that fall on it and on the next one.
    struct Share {
        uint32_t index;
        uint32_t first, second;
    };
    static void shares(uint32_t from, uint32_t to, std::vector<Share>& out);

    Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> mOutput;   // grows, never shrinks
    std::vector<Share> mColumns, mRows;
    std::vector<uint32_t> mRow;   // one source row spread over the output's columns
    std::vector<uint32_t> mSum;   // the output row being gathered
};

} // namespace pavo_cc
