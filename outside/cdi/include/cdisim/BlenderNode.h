#pragma once

#include "cdi/cdi_blender.h"
#include "cdisim/NodeModel.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cdisim {

struct VideoPicture;

// A blender "/dev/vaz/blender<n>": composes the surfaces of its z-list over
// its background colour into the picture of one output. The z-list holds
// surface indices topmost first (255: unused); each surface is scaled to
// the canvas and laid over what lies below it. A surface without pixel
// memory (one not configured yet) adds nothing.
//
// The video surface adds the picture its video decoder shows, in its
// windows: the source window of the picture scaled into the destination
// window of the canvas (both in 1/32767 of the whole; a window not enabled
// is the whole), opaque, and black there while the video is blanked or no
// picture was presented; outside the destination window it adds nothing.
// The picture is decoded when the blender composes (a dump), not before.
//
// The z-list lists surfaces topmost first unless the blender is told to
// play a driver that lists them bottommost first; only the composition
// reads the order.
//
// Waiting for vertical sync returns at once and counts the frame: the
// simulated display is always at a frame boundary. A test that wants the
// wait to take time adds a delay rule on BLENDER_WAIT_VSYNC.
class BlenderNode : public NodeModel
{
public:
    static constexpr uint8_t kDefaultMaxZList = 4;

    // Canvas limits of a fresh blender: the SD blender's and the others'.
    static constexpr uint32_t kSdMaxWidth = 720, kSdMaxHeight = 576;
    static constexpr uint32_t kHdMaxWidth = 3840, kHdMaxHeight = 2160;
    static constexpr uint32_t kPlaceableSurfaces = 4;

    explicit BlenderNode(uint32_t maxWidth = kHdMaxWidth, uint32_t maxHeight = kHdMaxHeight);

    // --- control (each takes the simulator's lock)
    void setMaxZListEntries(uint8_t count);
    // The largest canvas the capabilities report and the blender takes.
    void setMaxCanvas(uint32_t width, uint32_t height);
    void setBottomFirst(bool bottomFirst);
    BlenderCanvas_cdi canvas() const;
    BlenderBackground_cdi background() const;
    std::vector<uint8_t> zlist() const;       // empty until set
    unsigned vsyncs() const;
    uint32_t videoMode3D() const;             // 0 until set
    uint32_t graphicMode3D() const;
    // The picture as the output shows it: three bytes (red, green, blue) a
    // pixel over the canvas, row after row.
    std::vector<uint8_t> compose(uint32_t& width, uint32_t& height) const;
    // The same written as a PNG file; false with the reason.
    bool dumpPng(const std::string& path, std::string& why) const;

    // --- driver hooks
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    using Pictures = std::map<std::string, std::shared_ptr<const VideoPicture>>;
    std::vector<uint8_t> composeLocked(uint32_t& width, uint32_t& height, const Pictures& pictures) const;

    BlenderCaps_cdi mCaps{};
    bool mBottomFirst = false;
    BlenderCanvas_cdi mCanvas{720, 480};
    BlenderBackground_cdi mBackground{0x2, 0};
    std::vector<uint8_t> mZList;
    unsigned mVsyncs = 0;
    uint32_t mVideoMode3D = 0;
    uint32_t mGraphicMode3D = 0;
};

} // namespace cdisim
