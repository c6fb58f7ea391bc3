#pragma once

#include <cstdint>
#include <string>

namespace DirectCDI {

// Named access to the identity fields of a 128-byte E-EDID base block.
// Holds its own copy of the bytes, so it never outlives what it reads.
class edid_block
{
public:
    static constexpr unsigned kSize = 128;

    edid_block();                                 // all bytes 0
    explicit edid_block(const uint8_t* block);    // block: kSize bytes

    void set(const uint8_t* block);               // block: kSize bytes
    edid_block& operator=(const edid_block& other) = default;
    edid_block(const edid_block& other) = default;

    uint16_t getManufacturerCode() const;         // bytes 8-9, byte 8 high
    std::string getManufacturerId() const;        // three letters of the code
    // Byte 10 high: the reverse of the block's own order, which the
    // device id and the model tables are written in.
    uint16_t getProductCode() const;
    uint32_t getSerialNumber() const;             // bytes 12-15, byte 12 high
    int getManufacturedWeek() const;
    int getManufacturedYear() const;              // byte 17 + 1990
    int getVersion() const;                       // byte 18
    int getRevision() const;                      // byte 19
    int getExtensionCount() const;                // byte 126

    uint8_t operator[](unsigned index) const { return index < kSize ? mBytes[index] : 0; }
    const uint8_t* data() const { return mBytes; }

private:
    uint8_t mBytes[kSize];
};

} // namespace DirectCDI
