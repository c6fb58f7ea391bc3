/*
 * Keeps a copy of a base block and decodes its identity fields from fixed offsets on each call, so
 * nothing but the bytes needs updating in set().
 */
#include "directcdi/edid/edid_block.h"

#include <cstring>

namespace DirectCDI {

edid_block::edid_block()
{
    memset(mBytes, 0, kSize);
}

edid_block::edid_block(const uint8_t* block)
{
    set(block);
}

void edid_block::set(const uint8_t* block)
{
    // Copies all 128 bytes whatever they hold, so the caller must have a full block.
    memcpy(mBytes, block, kSize);
}

uint16_t edid_block::getManufacturerCode() const
{
    return static_cast<uint16_t>(mBytes[8] << 8 | mBytes[9]);
}

std::string edid_block::getManufacturerId() const
{
    // The code packs three 5-bit letters with A as 1, so adding 0x40 gives ASCII: 0x3A4B splits
    // into 14, 18 and 11, which is NRK.
    const unsigned code = getManufacturerCode();
    std::string id(3, ' ');
    id[0] = static_cast<char>(((code >> 10) & 0x1F) + 0x40);
    id[1] = static_cast<char>(((code >> 5) & 0x1F) + 0x40);
    id[2] = static_cast<char>((code & 0x1F) + 0x40);
    return id;
}

uint16_t edid_block::getProductCode() const
{
    return static_cast<uint16_t>(mBytes[10] << 8 | mBytes[11]);
}

uint32_t edid_block::getSerialNumber() const
{
    return static_cast<uint32_t>(mBytes[12]) << 24 | static_cast<uint32_t>(mBytes[13]) << 16 |
           static_cast<uint32_t>(mBytes[14]) << 8 | mBytes[15];
}

int edid_block::getManufacturedWeek() const
{
    return mBytes[16];
}

int edid_block::getManufacturedYear() const
{
    return mBytes[17] + 1990;
}

int edid_block::getVersion() const
{
    return mBytes[18];
}

int edid_block::getRevision() const
{
    return mBytes[19];
}

int edid_block::getExtensionCount() const
{
    return mBytes[126];
}

} // namespace DirectCDI
