// Fuzz entry for the key lists that remotes carry in vendor frames: any
// payload decodes to at most the keys asked for, each a known code with a
// pressed, released or repeated state, or is refused whole.
//
// Input: byte 0 picks how many keys may come back (0 to 7), the rest is the
// payload.

#include <cstdint>
#include <cstdlib>

extern "C" {
struct rf4ce_vendor_key {
    uint16_t code;
    uint8_t state;
};
int UAPI_getKeyCodesFromVendorFrame(const uint8_t* payload, uint32_t length, rf4ce_vendor_key* keys, uint32_t max);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint32_t max = data[0] & 7;
    rf4ce_vendor_key keys[8];
    for (auto& k : keys)
        k = {0xFFFF, 0xFF};
    const int n = UAPI_getKeyCodesFromVendorFrame(data + 1, static_cast<uint32_t>(size - 1), keys, max);
    if (n < -1 || n > static_cast<int>(max))
        abort();
    for (int i = 0; i < n; ++i)
        if (keys[i].state < 1 || keys[i].state > 3 || (keys[i].code >> 12) != 0xE)
            abort();
    for (uint32_t i = max; i < 8; ++i)
        if (keys[i].code != 0xFFFF)
            abort();   // nothing written past the room given
    return 0;
}
