// Fuzz entry for the stream parser: the first bytes of an unclassified
// stream, in pieces, classified after each piece as the classifier does.
//
// Input: byte 0 chooses the MIME type, byte 1 the size of the pieces; the
// rest is the stream.

#include "StreamParser.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

const char* const kMimes[] = {"video/mpeg", "video/vnd.dlna.mpeg-tts", "audio/mpeg", "audio/L16",
                              "application/octet-stream"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    using pavo_streaming::StreamParser;
    StreamParser parser(StreamParser::mimeClassOf(kMimes[data[0] % 5]));
    const size_t piece = 1 + static_cast<size_t>(data[1]) * 64;
    data += 2;
    size -= 2;
    for (size_t at = 0; at < size; at += piece) {
        const uint32_t length = static_cast<uint32_t>(std::min(piece, size - at));
        if (parser.addData(data + at, length) != 0)
            break;
        std::unique_ptr<pavo_rendering::StreamDefinition> result(parser.classify());
        if (result) {
            check(result->TsType >= pavo_rendering::kTsMpeg && result->TsType <= pavo_rendering::kTsNone);
            if (result->TsType == pavo_rendering::kTsMpeg) {
                check(result->VideoPid < 8192 || result->VideoPid == pavo_rendering::StreamDefinition::kNoPid);
                check(result->AudioPid < 8192 || result->AudioPid == pavo_rendering::StreamDefinition::kNoPid);
            }
            break;
        }
    }
    return 0;
}
