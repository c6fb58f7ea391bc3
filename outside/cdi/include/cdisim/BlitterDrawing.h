#pragma once

#include "cdi/cdi_blitter.h"
#include "cdisim/GraphicsPixels.h"

namespace cdisim {

// The pixels of the blitter's operations, drawn into buffers the blitter
// has resolved and checked: rectangles inside their buffers, known rules,
// selections and actions. Sources are read before their destination is
// written, so overlapping areas come out as if copied through a separate
// buffer. The arithmetic is the one BlitterNode.h describes.
//
// There are two ways to the same bytes. The general one reads, converts
// and writes every pixel through GraphicsPixels. The fast one, taken
// wherever the formats allow it, works row by row as a software blitter
// does: a fill writes one pixel's bytes along a row and copies the row, a
// copy between formats that store what they read copies rows (or sampled
// pixels) as bytes, and the rules on premultiplied words work on the bytes
// in place with the same integer arithmetic. Everything else takes the
// general way. The general way alone is there for checking the fast one.
class BlitterDrawing
{
public:
    enum class Path { Fast, General };

    // One operation of type `type`; src2 is read by the multi-source blend
    // alone, src by every operation with a source.
    static void run(uint32_t type, const BlitterParams_cdi& params, const PixelBuffer& src,
                    const PixelBuffer& src2, const PixelBuffer& dst, Path path = Path::Fast);
};

} // namespace cdisim
