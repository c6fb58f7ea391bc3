#pragma once

#include "cdi/cdi_blitter.h"
#include "cdisim/NodeModel.h"

#include <map>
#include <vector>

namespace cdisim {

// The hardware blitter "/dev/vaz/blitter": runs every operation of a list
// on the pixel memory of surfaces and of memory the caller mapped from a
// simulated node. The whole list is checked first (known types, rules and
// actions, buffers that exist, rectangles inside them); a list with one bad
// operation fails with nothing drawn. Sources are read before their
// destination is written, so overlapping areas copy as if through a
// separate buffer.
//
// Pixels: see GraphicsPixels.h. A fill stores the colour word as it is; a
// shade takes its colour as a straight colour. Scaling samples the nearest
// source pixel: destination column i reads column i * sw / dw; an
// operation with an empty source area has none and draws nothing. Porter-Duff
// rules work on premultiplied colours. The global blending byte scales the
// source of a resize-and-blend; the other operations are always sent 255.
class BlitterNode : public NodeModel
{
public:
    // --- control (each takes the simulator's lock)
    unsigned requests() const;                     // lists run
    unsigned operations(uint32_t type) const;      // operations of a type run
    // The operations of the last list the driver was handed, checked or not,
    // with copies of their parameter blocks.
    struct Received {
        uint32_t type;
        bool hasParams;
        BlitterParams_cdi params;
    };
    std::vector<Received> lastList() const;

    // --- driver hooks
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    unsigned mRequests = 0;
    std::vector<Received> mLastList;
    std::map<uint32_t, unsigned> mOperations;
};

} // namespace cdisim
