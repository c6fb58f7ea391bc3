/*
 * Holds the two row-kernel functions that are not inline: the search for the closest colour table
 * entry, and the switch from a run-time alpha position to the kernels compiled for it.
 */
#include "PixelRows.h"

namespace pavo_rendering {
namespace pixelrows {

uint8_t nearestIndex(const CLUT& clut, const Color& color)
{
    // The largest possible distance is 12 x 255 x 255 = 780,300, so the int sum cannot overflow.
    unsigned best = 0;
    uint32_t bestDistance = UINT32_MAX;
    for (unsigned i = 0; i < 256; ++i) {
        const Color& e = clut[i];
        const int da = int(e.alpha) - color.alpha;
        const int dr = int(e.red) - color.red;
        const int dg = int(e.green) - color.green;
        const int db = int(e.blue) - color.blue;
        const uint32_t d = uint32_t(2 * da * da + 3 * dr * dr + 6 * dg * dg + db * db);
        if (d < bestDistance) {   // strict: the lowest index wins a tie
            bestDistance = d;
            best = i;
            if (d == 0)
                break;
        }
    }
    return uint8_t(best);
}

void applyRule(int rule, int alphaByte, const uint8_t* first, const uint8_t* second, uint8_t* out,
               size_t n)
{
    // A value other than 0 is taken as alpha-last, byte 3.
    if (alphaByte == 0)
        applyRuleAt<0>(rule, first, second, out, n);
    else
        applyRuleAt<3>(rule, first, second, out, n);
}

} // namespace pixelrows
} // namespace pavo_rendering
