/*
 * Models seven surface nodes that hold a pixel buffer, a colour table, video windows and the name
 * of an attached decoder. Requests arrive through ioctl, and the capability flags decide which of
 * them a surface accepts. A successful SURFACE_CONFIGURE sizes the memory and records the format;
 * mapping, pixel writes and decoding into the surface depend on that memory. The accessors copy
 * state out under the node's lock, while the methods ending in Locked expect the caller to hold it
 * already.
 */
#include "cdisim/SurfaceNode.h"

#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"

#include <sys/mman.h>

#include <cerrno>

namespace cdisim {

namespace {

std::string capsOut(const void* argument)
{
    const auto* c = static_cast<const SurfaceCaps_cdi*>(argument);
    return "{formats=" + hexValue(c->formats) + ", flags=" + hexValue(c->flags) + "}";
}

std::string configureIn(const void* argument)
{
    if (!argument)
        return "null";
    const auto* c = static_cast<const SurfaceConfiguration_cdi*>(argument);
    return "{format=" + hexValue(c->format) + ", clutFormat=" + hexValue(c->clutFormat) +
           ", width=" + std::to_string(c->width) + ", height=" + std::to_string(c->height) + "}";
}

std::string clutIn(const void* argument)
{
    if (!argument)
        return "null";
    const auto* c = static_cast<const SurfaceCLUT_cdi*>(argument);
    // The entries pointer is mentioned only when it is null, which matters just for a range that
    // is not empty.
    return "{first=" + std::to_string(c->first) + ", end=" + std::to_string(c->end) +
           (c->entries ? "}" : ", entries=null}");
}

std::string window(const SurfaceWindow_cdi& w)
{
    return "{" + std::to_string(w.enable) + ", " + std::to_string(w.x) + ", " + std::to_string(w.y) +
           ", " + std::to_string(w.width) + ", " + std::to_string(w.height) + "}";
}

std::string windowsIn(const void* argument)
{
    if (!argument)
        return "null";
    const auto* w = static_cast<const SurfaceWindows_cdi*>(argument);
    return "{source=" + window(w->source) + ", destination=" + window(w->destination) + "}";
}

// The third column prints arguments that the caller fills in, the fourth the record that the node
// hands back. SURFACE_GET_CAPS is the one request here with such a record.
const RequestTable kRequests{
    {SURFACE_GET_CAPS, "SURFACE_GET_CAPS", nullptr, &capsOut},
    {SURFACE_ATTACH_DECODER, "SURFACE_ATTACH_DECODER", &showAttachSource, nullptr},
    {SURFACE_CONFIGURE, "SURFACE_CONFIGURE", &configureIn, nullptr},
    {SURFACE_SET_CLUT, "SURFACE_SET_CLUT", &clutIn, nullptr},
    {SURFACE_SET_WINDOWS, "SURFACE_SET_WINDOWS", &windowsIn, nullptr},
    {SURFACE_BLANK_VIDEO, "SURFACE_BLANK_VIDEO", &showValueDecimal, nullptr},
};

std::shared_ptr<NodeModel> makeSurface(unsigned index)
{
    return std::make_shared<SurfaceNode>(index, SurfaceNode::defaultCaps(index));
}

// Each digit is joined to the node name at compile time and must match the index passed to
// makeSurface, because the index selects the default capabilities.
const NodeRegistration kNodes{
    {CDI_NODE_SURFACE "0", [] { return makeSurface(0); }},
    {CDI_NODE_SURFACE "1", [] { return makeSurface(1); }},
    {CDI_NODE_SURFACE "2", [] { return makeSurface(2); }},
    {CDI_NODE_SURFACE "3", [] { return makeSurface(3); }},
    {CDI_NODE_SURFACE "4", [] { return makeSurface(4); }},
    {CDI_NODE_SURFACE "5", [] { return makeSurface(5); }},
    {CDI_NODE_SURFACE "6", [] { return makeSurface(6); }},
};

constexpr uint32_t kGraphicsFormats = CDI_FORMAT_CLUT8 | CDI_FORMAT_ARGB32_NPM | CDI_FORMAT_RGB24 |
                                      CDI_FORMAT_ARGB32 | CDI_FORMAT_BGRA32_NPM | CDI_FORMAT_BGRA32;
constexpr uint32_t kPictureFormats =
    CDI_FORMAT_PICTURE_0x800 | CDI_FORMAT_PICTURE_0x1000 | CDI_FORMAT_PICTURE_0x10;

} // namespace

// Splits the surfaces into three kinds. With these defaults, surface 0 alone accepts windows,
// surfaces 1 to 3 alone can be mapped, and surface 0 and those from 4 up can take a decoder.
SurfaceCaps_cdi SurfaceNode::defaultCaps(unsigned index)
{
    if (index == 0)
        return SurfaceCaps_cdi{kPictureFormats, 0,
                               SURFACE_CAP_VIDEO | SURFACE_CAP_INPUT | SURFACE_CAP_OUTPUT |
                                   SURFACE_CAP_BLENDER | SURFACE_CAP_WINDOW,
                               0};
    if (index <= 3)
        return SurfaceCaps_cdi{kGraphicsFormats, 0,
                               SURFACE_CAP_OUTPUT | SURFACE_CAP_BLENDER | SURFACE_CAP_READ |
                                   SURFACE_CAP_WRITE | SURFACE_CAP_GLOBAL,
                               0};
    return SurfaceCaps_cdi{kPictureFormats | CDI_FORMAT_ARGB32_NPM, 0,
                           SURFACE_CAP_IFRAME | SURFACE_CAP_INPUT | SURFACE_CAP_BLENDER, 0};
}

// The colour table starts with 256 zero entries and keeps that size; SURFACE_SET_CLUT relies on it
// when it limits the range end to 256.
SurfaceNode::SurfaceNode(unsigned index, const SurfaceCaps_cdi& caps)
    : mIndex(index), mCaps(caps), mClut(256, 0)
{
}

// Replaces the capabilities only. An existing configuration, its memory and an attached decoder
// stay, and the new flags apply to later requests.
void SurfaceNode::setCaps(const SurfaceCaps_cdi& caps)
{
    auto guard = lock();
    mCaps = caps;
}

SurfaceConfiguration_cdi SurfaceNode::configuration() const
{
    return underLock(mConfig);
}

std::vector<uint8_t> SurfaceNode::pixels() const
{
    auto guard = lock();
    return mMemory.bytes(0, mMemory.size());
}

std::vector<uint32_t> SurfaceNode::clut() const
{
    return underLock(mClut);
}

SurfaceWindows_cdi SurfaceNode::windows() const
{
    return underLock(mWindows);
}

bool SurfaceNode::videoBlanked() const
{
    return underLock(mBlanked);
}

std::string SurfaceNode::decoder() const
{
    return underLock(mDecoder);
}

bool SurfaceNode::setPixel(uint32_t x, uint32_t y, const Argb& colour)
{
    auto guard = lock();
    PixelBuffer buffer;
    // Fails when the surface has no usable buffer or when the one-pixel rectangle at x, y lies
    // outside it, so nothing is written in either case.
    if (!bufferLocked(buffer) || !buffer.contains(x, y, 1, 1))
        return false;
    writePixel(buffer, colour, buffer.at(x, y));
    return true;
}

// Describes the current memory without copying it. The data and clut pointers refer to the node's
// own storage, so the result must not be used after the lock is released or the memory is resized.
bool SurfaceNode::bufferLocked(PixelBuffer& buffer)
{
    if (!mMemory.data() || formatBytes(mConfig.format) == 0)
        return false;
    buffer.data = mMemory.data();
    buffer.width = mConfig.width;
    buffer.height = mConfig.height;
    buffer.format = mConfig.format;
    // Rows are packed without padding: 100 pixels of a 4-byte format give a pitch of 400 bytes.
    buffer.pitch = mConfig.width * formatBytes(mConfig.format);
    buffer.clut = mClut.data();
    buffer.clutFormat = mConfig.clutFormat;
    return true;
}

// Copies the video state for surfaces with the video flag. It needs no pixel memory, so it
// succeeds before any SURFACE_CONFIGURE.
bool SurfaceNode::videoPlaneLocked(VideoPlane& plane) const
{
    if ((mCaps.flags & SURFACE_CAP_VIDEO) == 0)
        return false;
    plane.decoder = mDecoder;
    plane.windows = mWindows;
    plane.blanked = mBlanked;
    return true;
}

int SurfaceNode::configureLocked(const SurfaceConfiguration_cdi& config)
{
    const uint32_t format = config.format;
    // Exactly one format bit, and one the surface takes.
    if (format == 0 || (format & (format - 1)) != 0 || (format & mCaps.formats) == 0 ||
        formatBytes(format) == 0)
        return -EINVAL;
    if (config.width == 0 || config.height == 0 || config.width > kMaxSide || config.height > kMaxSide)
        return -EINVAL;
    const int err = mMemory.resize(formatAllocation(format, config.width, config.height));
    if (err != 0) {
        // After a failed resize the old size and format can no longer be relied on to match the
        // memory, so they are cleared.
        mConfig = SurfaceConfiguration_cdi{};
        return err;
    }
    mConfig = config;
    // Every successful configure takes a new stamp, even one that repeats the same values.
    // decodePictureLocked passes it on with the picture.
    mStamp = nextStamp();
    return 0;
}

bool SurfaceNode::decodePictureLocked(const std::string& decoderNode, DecodePicture& picture)
{
    PixelBuffer buffer;
    // The empty check keeps a surface with no decoder from matching an empty node name.
    if (mDecoder.empty() || decoderNode != mDecoder || !bufferLocked(buffer))
        return false;
    picture.data = buffer.data;
    picture.pitch = buffer.pitch;
    picture.width = buffer.width;
    picture.height = buffer.height;
    picture.layout = layoutOf(buffer.format, graphicsBigEndian());
    picture.stamp = mStamp;
    // The picture is already filled in at this point even if its layout is None, so callers must
    // go by the return value.
    return picture.layout != DecodePicture::Layout::None;
}

// Takes no lock itself although it changes fields that the accessors read under the lock, so the
// caller has to hold it.
int SurfaceNode::ioctl(OpenFile&, uint32_t request, void* argument)
{
    switch (request) {
    case SURFACE_GET_CAPS:
        return fillRecord<SurfaceCaps_cdi>(argument, mCaps);
    case SURFACE_ATTACH_DECODER: {
        // The name is read into a local first, so an error in reading it or a missing capability
        // leaves the current decoder attached.
        std::string decoder;
        const int err = readSourceName(argument, decoder);
        if (err != 0)
            return err;
        if ((mCaps.flags & (SURFACE_CAP_VIDEO | SURFACE_CAP_IFRAME)) == 0)
            return -EINVAL;
        mDecoder = decoder;
        return 0;
    }
    case SURFACE_CONFIGURE:
        if (!argument)
            return -EFAULT;
        return configureLocked(*static_cast<const SurfaceConfiguration_cdi*>(argument));
    case SURFACE_SET_CLUT: {
        if (!argument)
            return -EFAULT;
        const auto* table = static_cast<const SurfaceCLUT_cdi*>(argument);
        // The range is half open. With first 16 and end 18, entries[0] and entries[1] go to slots
        // 16 and 17 and the other slots keep their colours. Equal bounds change nothing and
        // succeed even without an entries pointer.
        if (table->first > table->end || table->end > 256)
            return -EINVAL;
        if (table->end > table->first && !table->entries)
            return -EFAULT;
        for (uint32_t i = table->first; i < table->end; ++i)
            mClut[i] = table->entries[i - table->first];
        return 0;
    }
    case SURFACE_SET_WINDOWS: {
        if (!argument)
            return -EFAULT;
        if ((mCaps.flags & SURFACE_CAP_WINDOW) == 0)
            return -EINVAL;
        const auto* windows = static_cast<const SurfaceWindows_cdi*>(argument);
        // Both windows are checked before either is stored, so a bad destination also keeps the
        // old source. A value of 32767 is still accepted.
        for (const SurfaceWindow_cdi* w : {&windows->source, &windows->destination})
            if (w->x > 32767 || w->y > 32767 || w->width > 32767 || w->height > 32767)
                return -EINVAL;
        mWindows = *windows;
        return 0;
    }
    case SURFACE_BLANK_VIDEO:
        mBlanked = argumentValue(argument) != 0;
        return 0;
    default:
        return -ENOTTY;
    }
}

int SurfaceNode::mmap(OpenFile&, size_t length, int prot, int flags, off_t offset, void** address)
{
    // Mapping needs the read or write flag and existing memory, so SURFACE_CONFIGURE has to
    // succeed first. Only offset 0 is accepted; the length is passed on to the memory object.
    if ((mCaps.flags & (SURFACE_CAP_READ | SURFACE_CAP_WRITE)) == 0 || !mMemory.data())
        return -ENODEV;
    if (offset != 0)
        return -EINVAL;
    return mMemory.map(length, prot, flags, offset, address);
}

} // namespace cdisim
