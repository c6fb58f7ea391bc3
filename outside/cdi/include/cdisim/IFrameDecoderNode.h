#pragma once

#include "cdi/cdi_iframedecoder.h"
#include "cdisim/NodeModel.h"

#include <string>
#include <vector>

namespace cdisim {

// The I-frame decoder "/dev/vaz/iframedecoder0". The bytes of a still
// picture are written to it (and kept in its capture file); START decodes
// them with libavcodec into the target that has the decoder attached
// (DecodeTarget: the I-frame surface configured last), scaled to the
// target's size and written in its pixel format, then raises DECODED. A
// picture that does not decode, a missing target or a pixel format it
// cannot write raise ERROR instead. Either way the written bytes are used
// up; ABORT drops them without decoding.
class IFrameDecoderNode : public NodeModel
{
public:
    static constexpr size_t kMaxInput = 8 * 1024 * 1024;
    static constexpr uint32_t kMaxSide = 4096;

    struct Status {
        bool configured = false;
        uint32_t format = 0;
        size_t buffered = 0;            // bytes written since the last start
        uint64_t decoded = 0;
        uint64_t failed = 0;
        IframeParameters_cdi last{};    // of the last picture decoded
    };

    IFrameDecoderNode();
    ~IFrameDecoderNode() override;

    // --- control (each takes the simulator's lock)
    Status status() const;
    std::string captureFile();          // written out; "" when nothing was written

    // --- driver hooks
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;
    ssize_t write(OpenFile& file, const void* buffer, size_t length) override;

private:
    // The event bit the decode ends with.
    uint32_t decodeLocked();

    Status mStatus;
    std::vector<uint8_t> mInput;
};

} // namespace cdisim
