// Fuzz entry for the trick stage's I-frame filter: a trick answer in buffers
// of chosen sizes, filtered in place as the stage does in I-frame mode.
//
// Input: byte 0 chooses timestamps (bit 0), the video codec (bits 1-2) and
// the play direction (bit 3); bytes 1-2 the video PID; byte 3 the buffer
// size; byte 4 the spare room after each buffer's data; the rest is the
// stream.

#include "MpegPtsTrickSink.h"

#include "kz/Selector.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

Tolvane::Selector& selector()
{
    static Tolvane::Selector* shared = new Tolvane::Selector("TrickFuzz", 0);
    return *shared;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    using pavo_mediatransfer::MpegPtsTrickSink;
    pavo_rendering::StreamDefinition definition;
    definition.TsType = pavo_rendering::kTsMpeg;
    definition.TTS = data[0] & 1;
    definition.VideoMode = static_cast<pavo_rendering::VideoTypes>((data[0] >> 1) & 3);
    definition.VideoPid = ((data[1] << 8) | data[2]) & 0x1FFF;
    const size_t chunk = 1 + static_cast<size_t>(data[3]) * 97;
    const size_t room = data[4];
    const int32_t speed = data[0] & 8 ? -4000 : 4000;
    data += 5;
    size -= 5;

    MpegPtsTrickSink stage(&selector(), 5);
    stage.setStreamDefinition(definition);
    stage.play(speed);
    // A synchronous call: the speed is stored once it returns.
    stage.isFrameQueueEmpty();
    const unsigned out = definition.TTS ? 192 : 188;
    std::vector<uint8_t> buffer;
    for (size_t at = 0; at < size; at += chunk) {
        const size_t length = std::min(chunk, size - at);
        buffer.assign(length + room, 0xA5);
        memcpy(buffer.data(), data + at, length);
        const int kept = stage.filterInPlace(buffer.data(), static_cast<int>(length), static_cast<int>(buffer.size()),
                                             at + length == size);
        check(kept >= 0 && static_cast<size_t>(kept) <= buffer.size());
        check(kept % 188 == 0 || kept % out == 0);
        for (int p = 0; p < kept; p += (kept % 188 == 0 ? 188 : out))
            (void)buffer[p];
    }
    return 0;
}
