#include "cdisim/BlenderNode.h"

#include "PngWriter.h"
#include "cdi/cdi_surface.h"
#include "cdisim/GraphicsPixels.h"
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"
#include "cdisim/SurfaceNode.h"

#include <cerrno>

namespace cdisim {

namespace {

constexpr uint32_t kMaxCanvas = 8192;

std::string capsOut(const void* argument)
{
    return "{maxZListEntries=" +
           std::to_string(static_cast<const BlenderCaps_cdi*>(argument)->maxZListEntries) + "}";
}

std::string canvasIn(const void* argument)
{
    if (!argument)
        return "null";
    const auto* c = static_cast<const BlenderCanvas_cdi*>(argument);
    return "{width=" + std::to_string(c->width) + ", height=" + std::to_string(c->height) + "}";
}

std::string backgroundIn(const void* argument)
{
    if (!argument)
        return "null";
    const auto* b = static_cast<const BlenderBackground_cdi*>(argument);
    return "{format=" + hexValue(b->format) + ", colour=" + hexValue(b->colour) + "}";
}

std::string modeIn(const void* argument)
{
    if (!argument)
        return "null";
    return "{mode=" + std::to_string(static_cast<const Blender3DMode_cdi*>(argument)->mode) + "}";
}

const RequestTable kRequests{
    {BLENDER_GET_CAPS, "BLENDER_GET_CAPS", nullptr, &capsOut},
    {BLENDER_SET_CANVAS, "BLENDER_SET_CANVAS", &canvasIn, nullptr},
    {BLENDER_SET_BACKGROUND, "BLENDER_SET_BACKGROUND", &backgroundIn, nullptr},
    // The list's length is the blender's, so the trace cannot show it; the
    // model keeps what it was given.
    {BLENDER_SET_ZLIST, "BLENDER_SET_ZLIST", nullptr, nullptr},
    {BLENDER_WAIT_VSYNC, "BLENDER_WAIT_VSYNC", &showValueDecimal, nullptr},
    {BLENDER_SET_3D_VIDEO_MODE, "BLENDER_SET_3D_VIDEO_MODE", &modeIn, nullptr},
    {BLENDER_SET_3D_GRAPHIC_MODE, "BLENDER_SET_3D_GRAPHIC_MODE", &modeIn, nullptr},
};

const NodeRegistration kNodes{
    {CDI_NODE_BLENDER "0", [] { return std::make_shared<BlenderNode>(); }},
    {CDI_NODE_BLENDER "1", [] { return std::make_shared<BlenderNode>(); }},
};

} // namespace

BlenderNode::BlenderNode()
{
    mCaps.maxZListEntries = kDefaultMaxZList;
}

void BlenderNode::setMaxZListEntries(uint8_t count)
{
    auto guard = lock();
    mCaps.maxZListEntries = count;
}

BlenderCanvas_cdi BlenderNode::canvas() const
{
    return underLock(mCanvas);
}

BlenderBackground_cdi BlenderNode::background() const
{
    return underLock(mBackground);
}

std::vector<uint8_t> BlenderNode::zlist() const
{
    return underLock(mZList);
}

unsigned BlenderNode::vsyncs() const
{
    return underLock(mVsyncs);
}

uint32_t BlenderNode::videoMode3D() const
{
    return underLock(mVideoMode3D);
}

uint32_t BlenderNode::graphicMode3D() const
{
    return underLock(mGraphicMode3D);
}

std::vector<uint8_t> BlenderNode::compose(uint32_t& width, uint32_t& height) const
{
    auto guard = lock();
    return composeLocked(width, height);
}

bool BlenderNode::dumpPng(const std::string& path, std::string& why) const
{
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> rgb = compose(width, height);
    return writePng(path, width, height, rgb, why);
}

std::vector<uint8_t> BlenderNode::composeLocked(uint32_t& width, uint32_t& height) const
{
    width = mCanvas.width;
    height = mCanvas.height;
    const size_t pixels = size_t(width) * height;

    // The background's premultiplied colour fills the canvas.
    PixelBuffer backgroundBuffer;
    backgroundBuffer.format = mBackground.format;
    uint8_t word[4];
    backgroundBuffer.data = word;
    writeRaw(backgroundBuffer, fromWord(mBackground.colour), word);
    const Argb background = readPixel(backgroundBuffer, word);
    std::vector<Argb> canvas(pixels, background);

    Simulator& simulator = sim();
    for (size_t k = mZList.size(); k-- > 0;) {
        const uint8_t id = mZList[k];
        if (id == BLENDER_ZLIST_UNUSED)
            continue;
        auto* surface = dynamic_cast<SurfaceNode*>(
            simulator.findModelLocked(CDI_NODE_SURFACE + std::to_string(id)));
        PixelBuffer buffer;
        if (!surface || !surface->bufferLocked(buffer))
            continue;
        // Nearest sample of the surface scaled to the canvas.
        for (uint32_t y = 0; y < height; ++y) {
            const uint32_t sy = uint32_t(uint64_t(y) * buffer.height / height);
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t sx = uint32_t(uint64_t(x) * buffer.width / width);
                const Argb s = readPixel(buffer, buffer.at(sx, sy));
                Argb& d = canvas[size_t(y) * width + x];
                const unsigned keep = 255u - s.a;
                d = Argb{uint8_t(s.a + mul255(d.a, keep)), uint8_t(s.r + mul255(d.r, keep)),
                         uint8_t(s.g + mul255(d.g, keep)), uint8_t(s.b + mul255(d.b, keep))};
            }
        }
    }

    // What reaches the screen: the composition over black.
    std::vector<uint8_t> rgb(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        rgb[3 * i] = canvas[i].r;
        rgb[3 * i + 1] = canvas[i].g;
        rgb[3 * i + 2] = canvas[i].b;
    }
    return rgb;
}

int BlenderNode::ioctl(OpenFile&, uint32_t request, void* argument)
{
    switch (request) {
    case BLENDER_GET_CAPS:
        return fillRecord<BlenderCaps_cdi>(argument, mCaps);
    case BLENDER_SET_CANVAS: {
        if (!argument)
            return -EFAULT;
        const auto* canvas = static_cast<const BlenderCanvas_cdi*>(argument);
        if (canvas->width == 0 || canvas->height == 0 || canvas->width > kMaxCanvas ||
            canvas->height > kMaxCanvas)
            return -EINVAL;
        mCanvas = *canvas;
        return 0;
    }
    case BLENDER_SET_BACKGROUND: {
        if (!argument)
            return -EFAULT;
        const auto* background = static_cast<const BlenderBackground_cdi*>(argument);
        if (formatBytes(background->format) != 4)
            return -EINVAL;
        mBackground = *background;
        return 0;
    }
    case BLENDER_SET_ZLIST: {
        const size_t count = mCaps.maxZListEntries;
        if (count == 0) {
            mZList.clear();
            return 0;
        }
        if (!argument)
            return -EFAULT;
        const auto* entries = static_cast<const uint8_t*>(argument);
        for (size_t i = 0; i < count; ++i)
            if (entries[i] != BLENDER_ZLIST_UNUSED &&
                !dynamic_cast<SurfaceNode*>(
                    sim().findModelLocked(CDI_NODE_SURFACE + std::to_string(entries[i]))))
                return -EINVAL;
        mZList.assign(entries, entries + count);
        return 0;
    }
    case BLENDER_WAIT_VSYNC:
        ++mVsyncs;
        return 0;
    case BLENDER_SET_3D_VIDEO_MODE:
    case BLENDER_SET_3D_GRAPHIC_MODE: {
        if (!argument)
            return -EFAULT;
        const uint32_t mode = static_cast<const Blender3DMode_cdi*>(argument)->mode;
        const uint32_t highest = request == BLENDER_SET_3D_VIDEO_MODE ? 64 : 4;
        if (mode == 0 || mode > highest)
            return -EINVAL;
        (request == BLENDER_SET_3D_VIDEO_MODE ? mVideoMode3D : mGraphicMode3D) = mode;
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

} // namespace cdisim
