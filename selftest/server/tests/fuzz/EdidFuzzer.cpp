// Fuzz entry for the HDMI module's E-EDID reader: whatever a TV hands over,
// block by block as the module reads it, the reader stays inside each
// block, ends, keeps the name terminated and 480p accepted.

#include "server/hal/hal_hdmi_edid.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HDMI_EDID_TV tv;
    HDMI_EDID_Clear(&tv);
    u32 pixelFormat = HDMI_PIXEL_FORMAT_AUTO;
    u32 blocks = 0;
    for (size_t index = 0; (index == 0 || index < blocks) && index * HDMI_EDID_BLOCK_SIZE < size; ++index) {
        // An exact-size copy of each block, so that a read past it is caught.
        const size_t at = index * HDMI_EDID_BLOCK_SIZE;
        const size_t length = std::min<size_t>(HDMI_EDID_BLOCK_SIZE, size - at);
        const std::vector<u8> block(data + at, data + at + length);
        const u32 status = index == 0 ? HDMI_EDID_ParseBaseBlock(block.data(), length, &tv, &blocks)
                                      : HDMI_EDID_ParseExtension(block.data(), length, &tv, &pixelFormat);
        if ((status == 0) != (length == HDMI_EDID_BLOCK_SIZE))
            abort();
        if (status != 0)
            break;
    }
    if (std::memchr(tv.name, 0, sizeof tv.name) == nullptr || !tv.formats[2] || !tv.formats[3])
        abort();
    if (pixelFormat != HDMI_PIXEL_FORMAT_AUTO && pixelFormat != 2 && pixelFormat != 3)
        abort();
    return 0;
}
