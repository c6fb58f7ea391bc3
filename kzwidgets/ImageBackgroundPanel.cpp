/*
 * Loads a background image and draws the clipped part of it scaled over the panel. decodeImage
 * stores a name and type; the work happens when internalSetBuffer passes a buffer in, where
 * getImageBuff answers from the static one-entry list or decodes with several attempts. A root
 * panel with an I-frame image keeps no buffer: getImageBuff raises mDrawDirectly, and onDraw then
 * has the decoder write into the assigned buffer each time. decodeImage must therefore come before
 * the buffer is set for its image to be used.
 */
#include "ImageBackgroundPanel.h"

#include "IRenderingService.h"
#include "pavocommon/PavoAssets.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/File.h"
#include "kz/Log.h"
#include "kz/Path.h"

#include <utility>

KZ_LOG_MODULE()

namespace kz_widgets {

using pavo_rendering::IImageDecoder;

Tolvane::vector<ImageBackgroundPanel::ImagePanelAsset> ImageBackgroundPanel::sImageCache;

namespace {

// The image scaled over the panel: the part of it under the clip.
RectI sourceUnder(const RectI& clip, IGraphicsBuffer* image, int32_t width, int32_t height)
{
    // The callers' sizes are multiplied in 64 bits before the division. A 1920 wide image on a
    // 1280 wide panel, clipped at x 640 for 320, is read at x 960 for 480.
    const RectSize size = image->getSize();
    const int64_t iw = size.width, ih = size.height;
    return RectI{int32_t(clip.x * iw / width), int32_t(clip.y * ih / height), int32_t(clip.width * iw / width),
                 int32_t(clip.height * ih / height)};
}

Tolvane::SmartPtr<IImageDecoder> iframeDecoder()
{
    // Without the rendering service the result is null, and both callers check for that before
    // they use it.
    Tolvane::SmartPtr<pavo_rendering::IRenderingService> rendering;
    rendering = KZCOM::GetServiceHelper("RenderingService");
    Tolvane::SmartPtr<IImageDecoder> decoder;
    if (rendering)
        decoder = rendering->getIFrameImageDecoder();
    return decoder;
}

} // namespace

ImageBackgroundPanel::ImageBackgroundPanel(RectSizeI size, PointI origin, RectSizeI canvas)
    : Container(size, origin, canvas), mImageType(IImageDecoder::kImageTypeUnknown), mDrawDirectly(false)
{
}

ImageBackgroundPanel::ImageBackgroundPanel(RectSizeI size, PointI origin)
    : ImageBackgroundPanel(size, origin, getDefaultCanvasSize())
{
}

ImageBackgroundPanel::ImageBackgroundPanel(RectSizeI size)
    : ImageBackgroundPanel(size, PointI{0, 0}, getDefaultCanvasSize())
{
}

ImageBackgroundPanel::ImageBackgroundPanel(const ImageBackgroundPanel& other)
    : Container(other),
      mImage(other.mImage),
      mImageName(other.mImageName),
      mImageType(other.mImageType),
      mDrawDirectly(other.mDrawDirectly)
{
}

ImageBackgroundPanel::~ImageBackgroundPanel() {}

ImageBackgroundPanel* ImageBackgroundPanel::clone()
{
    // The copy constructor takes over the fields and the shared image; the children need this
    // separate step.
    ImageBackgroundPanel* copy = new ImageBackgroundPanel(*this);
    cloneChildrenTo(copy);
    return copy;
}

void ImageBackgroundPanel::decodeImage(std::string name, ImageType type)
{
    mImageName = std::move(name);
    mImageType = type;
}

void ImageBackgroundPanel::clearAllCachedImages()
{
    sImageCache.clear();
}

void ImageBackgroundPanel::internalSetBuffer(IGraphicsBuffer* buffer)
{
    // The image comes first and the children get the buffer after it. mImage takes a reference of
    // its own, so the buffer outlives its entry in the list when another panel's image replaces
    // it.
    mImage = buffer ? getImageBuff(mImageName, mImageType) : nullptr;
    Container::internalSetBuffer(buffer);
}

IGraphicsBuffer* ImageBackgroundPanel::getImageBuff(const std::string& name, const ImageType& type)
{
    // Only the name is compared; the type of the request plays no part in a hit.
    for (const ImagePanelAsset& asset : sImageCache)
        if (asset.name == name)
            return asset.buffer.get();

    Tolvane::Path path;
    if (!pavo_common::PavoAssets::getSingleton()->findImage(name, path)) {
        KZ_LOG(0, "findImage failed for: %s", name.c_str());
        return nullptr;
    }
    IDisplayService* display = getDisplayServiceInterface();
    if (!display) {
        KZ_LOG(0, "display service is null, can't decode image[%s]", name.c_str());
        return nullptr;
    }
    Tolvane::File file;
    if (file.open(path.getString(), Tolvane::File::kRead) != 0) {
        KZ_LOG(0, "Panel [%s] could not open %s, no background", getName().c_str(), path.getString().c_str());
        return nullptr;
    }

    Tolvane::SmartPtr<IImageDecoder> decoder;
    IImageDecoder::ImageType decodeAs = type;
    if (type == IImageDecoder::kImageTypeIFrame) {
        // Returning null here is no failure: the flag sends onDraw to drawDirectly. A panel inside
        // a parent goes on and gets a decoded buffer, which can be blended.
        if (!getParent()) {
            KZ_LOG(6, "We will draw the root iframe directly to the background later");
            mDrawDirectly = true;
            return nullptr;
        }
        decoder = iframeDecoder();
        if (!decoder) {
            KZ_LOG(0, "IFrameImageDecoder is NULL, can't decode image[%s]", name.c_str());
            return nullptr;
        }
        // The I-frame decoder is chosen by now, so the type passed to it is left as unknown.
        decodeAs = IImageDecoder::kImageTypeUnknown;
    } else {
        decoder = KZCOM::CreateInstanceHelper("KZImageDecoder");
        if (!decoder) {
            KZ_LOG(0, "No KZImageDecoder, can't decode image[%s]", name.c_str());
            return nullptr;
        }
    }

    Tolvane::SmartPtr<IGraphicsBuffer> buffer;
    // Counts both a failed load and a null decode; the loop ends at the first buffer.
    int failed = 0;
    for (; failed < kDecodeAttempts; ++failed) {
        // Each attempt reads the file from its start, whatever the decoder
        // did with it before.
        file.reset();
        if (!decoder->loadImage(&file))
            continue;
        buffer = decoder->decode(display, decodeAs);
        if (buffer)
            break;
        KZ_LOG(2, "Decoder returned null buffer");
    }
    if (!buffer) {
        if (type == IImageDecoder::kImageTypeIFrame)
            KZ_LOG(0, "Couldn't load image[%s]", name.c_str());
        else
            KZ_LOG(0, "failed to decode: %s", name.c_str());
        return nullptr;
    }
    // The old entry goes only now that a new buffer exists, so a failed decode leaves the list as
    // it was. Removing one entry before adding one keeps the list at a single entry.
    if (!sImageCache.empty())
        sImageCache.erase(0);
    ImagePanelAsset asset;
    asset.buffer = buffer;
    asset.name = name;
    asset.type = type;
    sImageCache.push_back(asset);
    if (failed > 0)
        KZ_LOG(2, "%d failed attempts before successful background image decode", failed);
    return buffer.get();
}

bool ImageBackgroundPanel::drawDirectly()
{
    // The path is looked up and the file read at every draw, since nothing of this image is kept.
    Tolvane::Path path;
    if (!pavo_common::PavoAssets::getSingleton()->findImage(mImageName, path)) {
        KZ_LOG(0, "findImage failed for: %s", mImageName.c_str());
        return true;   // nothing to draw: not a drawing failure
    }
    Tolvane::File file;
    Tolvane::SmartPtr<IImageDecoder> decoder = iframeDecoder();
    if (decoder && file.open(path.getString(), Tolvane::File::kRead) == 0) {
        for (int failed = 0; failed < kDecodeAttempts; ++failed) {
            file.reset();
            // This decode takes the panel's own buffer as its target and reports success as a
            // bool, unlike the one that returns a new buffer.
            if (decoder->loadImage(&file) &&
                decoder->decode(getDisplayServiceInterface(), getAssignedBuffer(), IImageDecoder::kImageTypeUnknown)) {
                if (failed > 0)
                    KZ_LOG(6, "%d failed attempts before successful background image decode", failed);
                return true;
            }
            KZ_LOG(6, "Decoder failed to decode iframe");
        }
    }
    KZ_LOG(0, "Couldn't decode image[%s] directly to display", mImageName.c_str());
    return false;
}

void ImageBackgroundPanel::onDraw()
{
    bool drawn;
    if (mDrawDirectly) {
        drawn = drawDirectly();
    } else if (!mImage) {
        KZ_LOG(7, "Panel [%s] Filling", getName().c_str());
        // Without an image the clipped area is filled with all components 0, so what an earlier
        // draw left there does not stay.
        drawn = drawFilledRect(getClipRect(), Color{0, 0, 0, 0});
    } else {
        const RectI clip = getClipRect();
        const RectI source = sourceUnder(clip, mImage, getWidth(), getHeight());
        // Inside a parent the image is blended over what lies beneath; a root panel simply
        // overwrites.
        if (getParent()) {
            KZ_LOG(7, "Panel [%s] Resizing and blending", getName().c_str());
            drawn = drawResizeAndBlendRect(clip, mImage, source, pavo_rendering::kBlitSourceOver);
        } else {
            KZ_LOG(7, "Panel [%s] Resizing", getName().c_str());
            drawn = drawResizeRect(clip, mImage, source);
        }
    }
    if (!drawn)
        KZ_LOG(0, "FAILED TO DRAW BACKGROUND PANEL");
}

} // namespace kz_widgets
