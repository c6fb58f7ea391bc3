#pragma once

#include <cstdint>

namespace pavo_mediatransfer {

// Bits of a DMA buffer's flags word as the stages of the media pipeline use
// them. The streamer sets the two end marks; the rendering sink sets the
// frame marks around its own writes; a transcoder carries an input buffer's
// flags onto what it makes from it.
enum BufferFlags : uint32_t {
    kMediaSocketClosed = 1,   // the response body of the request ended
    kFrameEnd = 2,            // the bytes being written end an I-frame
    kEndOfMedia = 4,          // the server announced the end of the media
    kIFrameData = 8,          // trick-play data
};

// The 8-bit counter the player stamps on every buffer so that data of an
// earlier request can be told from current data. It starts at 0 and only
// ever steps by one, wrapping after 255.
typedef uint8_t StreamToken;

inline StreamToken nextStreamToken(StreamToken token)
{
    return static_cast<StreamToken>(token + 1);
}

} // namespace pavo_mediatransfer
