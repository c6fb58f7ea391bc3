#pragma once

#include <cstdint>
#include <string>

namespace cdisim {

// Pixel memory a decoder draws its pictures into.
struct DecodePicture {
    // The bytes of one pixel in memory order; opaque pictures get alpha 255.
    enum class Layout { None, Bgra, Argb, Rgb };

    uint8_t* data = nullptr;
    uint32_t pitch = 0;       // bytes from one row to the next
    uint32_t width = 0;
    uint32_t height = 0;
    Layout layout = Layout::None;
    uint64_t stamp = 0;       // DecodeTarget::nextStamp() of the last (re)configuration
};

// A node a decoder can be attached to, such as an I-frame surface: it says
// where a decoder's pictures go. When several targets have the same decoder
// attached (the I-frame surfaces all name the one I-frame decoder), the
// target configured last gets the picture.
//
// Targets register themselves while they live; the decoders look them up
// with the simulator's lock held, as does every call here, and a target is
// destroyed under that lock too (as node models are).
class DecodeTarget
{
public:
    DecodeTarget();
    virtual ~DecodeTarget();

    DecodeTarget(const DecodeTarget&) = delete;
    DecodeTarget& operator=(const DecodeTarget&) = delete;

    // The memory that receives the pictures of the decoder at decoderNode
    // ("/dev/vaz/iframedecoder0"); false when that decoder is not attached
    // here or there is no memory yet.
    virtual bool decodePictureLocked(const std::string& decoderNode, DecodePicture& picture) = 0;

    // The newest configured target of a decoder.
    static bool findLocked(const std::string& decoderNode, DecodePicture& picture);
    // A fresh, increasing stamp for a target that was just configured.
    static uint64_t nextStamp();
    // How a CDI pixel format (cdi_surface.h) lies in memory: 32-bit colour
    // words 0xAARRGGBB (0x2, 0x4000 and the decoded-picture formats 0x10,
    // 0x800, 0x1000) or 0xBBGGRRAA (0x100000, 0x200000) in the graphics
    // memory's byte order, or bytes red, green, blue (0x200). None for a
    // format a decoder cannot draw (the colour table 0x1).
    static DecodePicture::Layout layoutOf(uint32_t format, bool bigEndian);
};

} // namespace cdisim
