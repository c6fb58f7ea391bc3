/*
 * Models a display mixer: requests store a canvas size, a background colour and a list of surface
 * ids, and composition turns that state into an RGB picture. ioctl checks each setting before
 * storing it, so composition works on values that passed. compose runs in two passes: it notes
 * under the lock which video decoders the listed surfaces use, fetches their pictures with the
 * lock released, then takes the lock again and lets composeLocked paint background, video and
 * graphics from the lowest layer up. The settings, the capabilities and the list are shared state,
 * which the setters and getters reach under the lock.
 */
#include "cdisim/BlenderNode.h"

#include "PngWriter.h"
#include "cdi/cdi_surface.h"
#include "cdisim/GraphicsPixels.h"
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"
#include "cdisim/SurfaceNode.h"
#include "cdisim/VideoDecoderNode.h"
#include "cdisim/VideoPicture.h"

#include <algorithm>
#include <cerrno>

namespace cdisim {

namespace {

constexpr uint32_t kMaxCanvas = 8192;
// Window positions and lengths are fractions of a side in these units: 32767 is the whole side,
// whatever its size in pixels.
constexpr uint32_t kWindowUnits = 32767;

// A window's edges in pixels of a side `size`: [first, end).
void windowSpan(const SurfaceWindow_cdi& w, bool horizontal, uint32_t size, uint32_t& first, uint32_t& end)
{
    if (!w.enable) {
        first = 0;
        end = size;
        return;
    }
    const uint64_t at = horizontal ? w.x : w.y;
    const uint64_t length = horizontal ? w.width : w.height;
    // Rounds to the nearest pixel and clamps to the side: x = 16384 on a side of 1920 gives 960.
    // The end is rounded from the sum, not from a rounded length, so two windows that touch in
    // window units share the same pixel edge with neither gap nor overlap.
    first = uint32_t(std::min<uint64_t>(size, (at * size + kWindowUnits / 2) / kWindowUnits));
    end = uint32_t(std::min<uint64_t>(size, ((at + length) * size + kWindowUnits / 2) / kWindowUnits));
}

// Where each pixel of a destination span samples its source span: the
// first source pixel and the weight (0 to 256) of the one after it.
struct Tap {
    uint32_t at;
    uint32_t weight;
};

std::vector<Tap> taps(uint32_t destination, double sourceFirst, double sourceLength, uint32_t sourceSize)
{
    std::vector<Tap> out(destination);
    for (uint32_t i = 0; i < destination; ++i) {
        // Maps pixel centres to pixel centres, hence the two halves. Stretching 2 source pixels
        // over 4 gives s = -0.25, 0.25, 0.75 and 1.25; after clamping these become (0, 0), (0,
        // 64), (0, 192) and (1, 0) as position and weight.
        double s = sourceFirst + (i + 0.5) * sourceLength / destination - 0.5;
        if (s < 0)
            s = 0;
        // A source window that runs past the picture repeats its last pixel. sourceSize must not
        // be 0 here; drawVideo turns empty pictures away first.
        if (s > sourceSize - 1)
            s = sourceSize - 1;
        const uint32_t at = uint32_t(s);
        // The last source pixel gets weight 0 because nothing follows it, and drawVideo takes a
        // zero weight as the sign not to step to the next pixel.
        const uint32_t weight = at + 1 < sourceSize ? uint32_t((s - at) * 256 + 0.5) : 0;
        out[i] = Tap{at, weight};
    }
    return out;
}

// One channel of a premultiplied source over what lies below. A pixel whose
// colour exceeds its alpha is not properly premultiplied, yet drivers hand
// such pixels over: the hardware saturates, as the blitter does, rather than
// wrapping to a dark colour.
uint8_t over(unsigned source, unsigned below, unsigned keep)
{
    // For example, source 200 over 255 with keep 100 sums to 300 and is stored as 255; cut to a
    // byte it would be 44.
    const unsigned sum = source + mul255(below, keep);
    return uint8_t(sum > 255 ? 255 : sum);
}

// The video plane of a video surface laid into the canvas.
void drawVideo(std::vector<Argb>& canvas, uint32_t width, uint32_t height, const SurfaceNode::VideoPlane& plane,
               const VideoPicture* picture)
{
    uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    windowSpan(plane.windows.destination, true, width, x0, x1);
    windowSpan(plane.windows.destination, false, height, y0, y1);
    if (x1 <= x0 || y1 <= y0)
        return;
    const Argb black{255, 0, 0, 0};
    // With no picture to show, the window is still painted opaque black, so the layers below do
    // not show through it.
    if (plane.blanked || !picture || picture->width == 0 || picture->height == 0) {
        for (uint32_t y = y0; y < y1; ++y)
            std::fill(canvas.begin() + size_t(y) * width + x0, canvas.begin() + size_t(y) * width + x1, black);
        return;
    }
    const uint32_t pw = picture->width, ph = picture->height;
    double sx = 0, sw = pw, sy = 0, sh = ph;
    const SurfaceWindow_cdi& source = plane.windows.source;
    if (source.enable) {
        // The source window stays fractional, unlike the destination: rounding it here would shift
        // or stretch the picture by part of a pixel.
        sx = double(source.x) * pw / kWindowUnits;
        sw = double(source.width) * pw / kWindowUnits;
        sy = double(source.y) * ph / kWindowUnits;
        sh = double(source.height) * ph / kWindowUnits;
    }
    if (sw <= 0 || sh <= 0)
        return;
    // The horizontal taps are the same for every row, so each axis is worked out once and combined
    // per pixel below.
    const std::vector<Tap> columns = taps(x1 - x0, sx, sw, pw);
    const std::vector<Tap> rows = taps(y1 - y0, sy, sh, ph);
    const uint8_t* rgb = picture->rgb.data();
    for (uint32_t j = 0; j < rows.size(); ++j) {
        const uint8_t* top = rgb + size_t(rows[j].at) * pw * 3;
        // With weight 0 the row is blended with itself, which keeps the last row from reading
        // beyond the picture. The same is done for columns with next.
        const uint8_t* bottom = rows[j].weight ? top + size_t(pw) * 3 : top;
        const uint32_t wy = rows[j].weight;
        Argb* out = &canvas[size_t(y0 + j) * width + x0];
        for (uint32_t i = 0; i < columns.size(); ++i) {
            const uint32_t at = columns[i].at * 3;
            const uint32_t wx = columns[i].weight;
            const uint32_t next = wx ? at + 3 : at;
            uint8_t c[3];
            for (int k = 0; k < 3; ++k) {
                const uint32_t upper = top[at + k] * (256 - wx) + top[next + k] * wx;
                const uint32_t lower = bottom[at + k] * (256 - wx) + bottom[next + k] * wx;
                // Both weights are out of 256, so the sum is scaled by 65536: adding 32768 rounds
                // and the shift scales back. The largest value, 255 * 65536 + 32768, fits in 32
                // bits.
                c[k] = uint8_t((upper * (256 - wy) + lower * wy + 32768) >> 16);
            }
            // Video replaces what lies below it instead of being blended.
            out[i] = Argb{255, c[0], c[1], c[2]};
        }
    }
}

std::string positionsOut(const void* argument)
{
    // The request fills an array, of which only the first record is shown.
    const auto* p = static_cast<const BlenderSurfaceZListPositions_cdi*>(argument);
    return "{surface=" + std::to_string(p->surface) + ", positions=" + hexValue(p->positions) + ", ...}";
}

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

// Each row holds a request, its name, and the functions that print its argument on the way in and
// on the way out; nullptr where there is none.
const RequestTable kRequests{
    {BLENDER_GET_CAPS, "BLENDER_GET_CAPS", nullptr, &capsOut},
    {BLENDER_GET_SURFACE_ZLIST_POSITIONS, "BLENDER_GET_SURFACE_ZLIST_POSITIONS", nullptr, &positionsOut},
    {BLENDER_GET_CAPS_3D, "BLENDER_GET_CAPS_3D", nullptr, nullptr},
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
    {CDI_NODE_BLENDER "0",
     [] { return std::make_shared<BlenderNode>(BlenderNode::kSdMaxWidth, BlenderNode::kSdMaxHeight); }},
    {CDI_NODE_BLENDER "1", [] { return std::make_shared<BlenderNode>(); }},
};

} // namespace

BlenderNode::BlenderNode(uint32_t maxWidth, uint32_t maxHeight)
{
    mCaps.maxWidth = maxWidth;
    mCaps.maxHeight = maxHeight;
    // This is also the number of bytes BLENDER_SET_ZLIST reads from its argument, since the
    // request carries no length.
    mCaps.maxZListEntries = kDefaultMaxZList;
    mCaps.backgroundSettable = 1;
    mCaps.backgroundFormats = CDI_FORMAT_ARGB32_NPM;
    mCaps.placeableSurfaces = kPlaceableSurfaces;
}

void BlenderNode::setMaxCanvas(uint32_t width, uint32_t height)
{
    auto guard = lock();
    // Only later BLENDER_SET_CANVAS requests are held to the new limit; a canvas already set keeps
    // its size.
    mCaps.maxWidth = std::min(width, kMaxCanvas);
    mCaps.maxHeight = std::min(height, kMaxCanvas);
}

void BlenderNode::setBottomFirst(bool bottomFirst)
{
    auto guard = lock();
    // Changes how the stored list is read when composing, not the list itself, so zlist() still
    // returns the entries as they were given.
    mBottomFirst = bottomFirst;
}

void BlenderNode::setMaxZListEntries(uint8_t count)
{
    auto guard = lock();
    // A list already stored keeps its old length until the next BLENDER_SET_ZLIST.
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
    // The video decoders' pictures first, decoded outside the lock.
    Pictures pictures;
    {
        auto guard = lock();
        // Collects decoder names only. The map holds each name once, so a decoder feeding two
        // surfaces is asked for one picture.
        for (uint8_t id : mZList) {
            auto* surface = dynamic_cast<SurfaceNode*>(
                sim().findModelLocked(CDI_NODE_SURFACE + std::to_string(id)));
            SurfaceNode::VideoPlane plane;
            if (surface && surface->videoPlaneLocked(plane) && !plane.decoder.empty() && !plane.blanked)
                pictures[plane.decoder] = nullptr;
        }
    }
    // A decoder that is not found leaves its entry null, which drawVideo paints as black.
    for (auto& entry : pictures)
        if (auto* decoder = sim().model<VideoDecoderNode>(entry.first))
            entry.second = decoder->presentedPicture();
    // The list may have changed while the lock was free. A video surface that appeared since then
    // has no entry unless its decoder was already noted, and is drawn black for this one
    // composition.
    auto guard = lock();
    return composeLocked(width, height, pictures);
}

bool BlenderNode::dumpPng(const std::string& path, std::string& why) const
{
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> rgb = compose(width, height);
    return writePng(path, width, height, rgb, why);
}

std::vector<uint8_t> BlenderNode::composeLocked(uint32_t& width, uint32_t& height, const Pictures& pictures) const
{
    width = mCanvas.width;
    height = mCanvas.height;
    const size_t pixels = size_t(width) * height;

    // The background's premultiplied colour fills the canvas.
    PixelBuffer backgroundBuffer;
    // A buffer of one pixel converts the colour: the word is stored raw in the background's format
    // and read back through readPixel, which yields the premultiplied form the blending below
    // needs.
    backgroundBuffer.format = mBackground.format;
    uint8_t word[4];
    backgroundBuffer.data = word;
    writeRaw(backgroundBuffer, fromWord(mBackground.colour), word);
    const Argb background = readPixel(backgroundBuffer, word);
    std::vector<Argb> canvas(pixels, background);

    Simulator& simulator = sim();
    for (size_t n = 0; n < mZList.size(); ++n) {
        // Lowest first, each laid over what is already there.
        const uint8_t id = mZList[mBottomFirst ? n : mZList.size() - 1 - n];
        if (id == BLENDER_ZLIST_UNUSED)
            continue;
        auto* surface = dynamic_cast<SurfaceNode*>(
            simulator.findModelLocked(CDI_NODE_SURFACE + std::to_string(id)));
        SurfaceNode::VideoPlane plane;
        if (surface && surface->videoPlaneLocked(plane)) {
            // Blanked planes were not collected by compose, so finding no picture is normal here.
            const auto found = pictures.find(plane.decoder);
            drawVideo(canvas, width, height, plane, found == pictures.end() ? nullptr : found->second.get());
            continue;
        }
        PixelBuffer buffer;
        // An id without a surface, or a surface without a buffer, adds nothing and leaves the
        // lower layers visible.
        if (!surface || !surface->bufferLocked(buffer))
            continue;
        // Nearest sample of the surface scaled to the canvas.
        for (uint32_t y = 0; y < height; ++y) {
            // The product is taken in 64 bits and the division rounds down, so the result stays
            // below the buffer's height: row 1079 of 1080 samples row 719 of 720.
            const uint32_t sy = uint32_t(uint64_t(y) * buffer.height / height);
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t sx = uint32_t(uint64_t(x) * buffer.width / width);
                const Argb s = readPixel(buffer, buffer.at(sx, sy));
                Argb& d = canvas[size_t(y) * width + x];
                const unsigned keep = 255u - s.a;
                d = Argb{over(s.a, d.a, keep), over(s.r, d.r, keep), over(s.g, d.g, keep), over(s.b, d.b, keep)};
            }
        }
    }

    // What reaches the screen: the composition over black.
    std::vector<uint8_t> rgb(pixels * 3);
    // Colours are premultiplied, so laying them over black adds nothing and alpha can simply be
    // dropped.
    for (size_t i = 0; i < pixels; ++i) {
        rgb[3 * i] = canvas[i].r;
        rgb[3 * i + 1] = canvas[i].g;
        rgb[3 * i + 2] = canvas[i].b;
    }
    return rgb;
}

int BlenderNode::ioctl(OpenFile&, uint32_t request, void* argument)
{
    // No lock is taken here although shared state is read and findModelLocked is called, so this
    // relies on the caller holding it.
    switch (request) {
    case BLENDER_GET_CAPS:
        return fillRecord<BlenderCaps_cdi>(argument, mCaps);
    case BLENDER_GET_SURFACE_ZLIST_POSITIONS: {
        if (!argument)
            return -EFAULT;
        // Every surface may stand anywhere in the list.
        auto* entries = static_cast<BlenderSurfaceZListPositions_cdi*>(argument);
        // One bit per list position: 8 entries give 0xFF. Shifting a 32-bit value by 32 or more is
        // undefined, hence the separate case.
        const uint32_t everywhere = mCaps.maxZListEntries >= 32 ? 0xFFFFFFFFu : (1u << mCaps.maxZListEntries) - 1;
        // The caller's array must have room for placeableSurfaces records, the count that
        // BLENDER_GET_CAPS reports.
        for (uint32_t i = 0; i < mCaps.placeableSurfaces; ++i)
            entries[i] = BlenderSurfaceZListPositions_cdi{uint8_t(i), {0, 0, 0}, everywhere};
        return 0;
    }
    case BLENDER_GET_CAPS_3D:
        return fillRecord<BlenderCaps3D_cdi>(argument, BlenderCaps3D_cdi{});
    case BLENDER_SET_CANVAS: {
        if (!argument)
            return -EFAULT;
        const auto* canvas = static_cast<const BlenderCanvas_cdi*>(argument);
        if (canvas->width == 0 || canvas->height == 0 || canvas->width > mCaps.maxWidth ||
            canvas->height > mCaps.maxHeight)
            return -EINVAL;
        mCanvas = *canvas;
        return 0;
    }
    case BLENDER_SET_BACKGROUND: {
        if (!argument)
            return -EFAULT;
        const auto* background = static_cast<const BlenderBackground_cdi*>(argument);
        // composeLocked writes the colour into a buffer of four bytes, so a format of another size
        // is refused.
        if (formatBytes(background->format) != 4)
            return -EINVAL;
        mBackground = *background;
        return 0;
    }
    case BLENDER_SET_ZLIST: {
        const size_t count = mCaps.maxZListEntries;
        // With no entries to read, the argument is not looked at, and even a null one succeeds.
        if (count == 0) {
            mZList.clear();
            return 0;
        }
        if (!argument)
            return -EFAULT;
        const auto* entries = static_cast<const uint8_t*>(argument);
        // All entries are checked before the list is replaced, so a refused request leaves the
        // previous one in force. Unused entries are kept in place, and an id given twice is
        // accepted and drawn twice.
        for (size_t i = 0; i < count; ++i)
            if (entries[i] != BLENDER_ZLIST_UNUSED &&
                !dynamic_cast<SurfaceNode*>(
                    sim().findModelLocked(CDI_NODE_SURFACE + std::to_string(entries[i]))))
                return -EINVAL;
        mZList.assign(entries, entries + count);
        return 0;
    }
    case BLENDER_WAIT_VSYNC:
        // Returns at once without waiting; the calls are only counted, for vsyncs().
        ++mVsyncs;
        return 0;
    case BLENDER_SET_3D_VIDEO_MODE:
    case BLENDER_SET_3D_GRAPHIC_MODE: {
        if (!argument)
            return -EFAULT;
        const uint32_t mode = static_cast<const Blender3DMode_cdi*>(argument)->mode;
        // Video modes run from 1 to 64 and graphic modes from 1 to 4. The value is only recorded
        // for the getters; composition does not use it.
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
