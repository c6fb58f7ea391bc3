/*
 * Draws one of up to three decoded images scaled to the widget and keeps the decoded buffers in a
 * static list that icons search by file name. The load methods go through getIconBuff, which
 * answers from the list or finds, reads and decodes the file and appends the result. An icon holds
 * its own reference to each buffer, so clearing the list leaves the images already loaded in
 * place. onDraw picks an image from the enabled and selected state, and renderIcon maps the clip
 * onto it.
 */
#include "Icon.h"

#include "pavocommon/PavoAssets.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/File.h"
#include "kz/Log.h"
#include "kz/Path.h"

#include <utility>

KZ_LOG_MODULE()

namespace kz_widgets {

using pavo_rendering::IImageDecoder;

Tolvane::vector<Icon::IconAsset> Icon::sImageCache;

Icon::Icon(RectSizeI size, PointI origin, RectSizeI canvas)
    : Widget(size, origin, canvas),
      mHasHighlight(false),
      mHasDisabled(false),
      mStretchMode(0),
      mStretchWidth(0),
      mFadeOverlay(false)
{
}

Icon::Icon(RectSizeI size, PointI origin) : Icon(size, origin, getDefaultCanvasSize()) {}

Icon::Icon(RectSizeI size) : Icon(size, PointI{0, 0}, getDefaultCanvasSize()) {}

Icon::~Icon() {}

Icon* Icon::clone()
{
    return new Icon(*this);
}

void Icon::onSelect()
{
    KZ_LOG(7, "Icon [%s] selected", getName().c_str());
}

void Icon::onDeselect()
{
    KZ_LOG(7, "Icon [%s] deselected", getName().c_str());
}

void Icon::onEnable()
{
    KZ_LOG(7, "Icon [%s] enabled", getName().c_str());
}

void Icon::onDisable()
{
    KZ_LOG(7, "Icon [%s] disabled", getName().c_str());
}

void Icon::loadIconAsset(std::string name, ImageType type)
{
    mImage = getIconBuff(std::move(name), type);
}

void Icon::loadHighlightIconAsset(std::string name, ImageType type)
{
    mHighlightImage = getIconBuff(std::move(name), type);
    // A later load that fails leaves the flag set beside a null image, a state onDraw has to
    // handle.
    if (mHighlightImage)
        mHasHighlight = true;
}

void Icon::loadDisableIconAsset(std::string name, ImageType type)
{
    mDisabledImage = getIconBuff(std::move(name), type);
    if (mDisabledImage)
        mHasDisabled = true;
}

void Icon::enable3PartStretch(bool flag, int32_t width)
{
    // 1 stands for a true flag, 2 for a false one and 0 for no stretch.
    mStretchMode = flag ? 1 : 2;
    mStretchWidth = width;
}

void Icon::disable3PartStretch()
{
    mStretchMode = 0;
}

IGraphicsBuffer* Icon::getIconBuff(std::string name, ImageType type)
{
    // The name alone is the key: a request with another type still gets the buffer decoded for the
    // first.
    for (const IconAsset& asset : sImageCache)
        if (asset.name == name)
            return asset.buffer.get();

    Tolvane::Path path;
    if (!pavo_common::PavoAssets::getSingleton()->findImage(name, path)) {
        KZ_LOG(0, "findImage failed for: %s", name.c_str());
        return nullptr;
    }
    IDisplayService* display = getDisplayServiceInterface();
    if (!display) {
        KZ_LOG(2, "No display service, icon image %s not decoded", name.c_str());
        return nullptr;
    }
    Tolvane::SmartPtr<IImageDecoder> decoder;
    decoder = KZCOM::CreateInstanceHelper("KZImageDecoder");
    if (!decoder) {
        KZ_LOG(0, "No KZImageDecoder, icon image %s not decoded", name.c_str());
        return nullptr;
    }
    Tolvane::File file;
    // An unreadable file is left out of the list, so the next request tries it again.
    if (file.open(path.getString(), Tolvane::File::kRead) != 0 || !decoder->loadImage(&file)) {
        KZ_LOG(2, "Icon image %s could not be read, not cached", path.getString().c_str());
        return nullptr;
    }
    IconAsset asset;
    asset.buffer = decoder->decode(display, type);
    asset.name = std::move(name);
    asset.type = type;
    if (!asset.buffer)
        KZ_LOG(2, "Icon image %s did not decode: cached as none until the cache is cleared", asset.name.c_str());
    sImageCache.push_back(asset);
    return asset.buffer.get();
}

void Icon::clearAllCachedImages()
{
    sImageCache.clear();
}

void Icon::onDraw()
{
    if (!isEnabled() && mHasDisabled && mDisabledImage) {
        renderIcon(mDisabledImage);
        return;
    }
    // With the flag set but no highlight image, the normal image is drawn instead.
    if (isSelected() && mHasHighlight) {
        renderIcon(mHighlightImage ? mHighlightImage.get() : mImage.get());
        return;
    }
    renderIcon(mImage);
}

void Icon::renderIcon(IGraphicsBuffer* image)
{
    // A width or height of 0 would be a division by zero in the mapping below.
    if (!image || getWidth() <= 0 || getHeight() <= 0)
        return;
    const RectI clip = getClipRect();
    const RectSize size = image->getSize();
    // The products are taken in 64 bits so that large sizes cannot overflow. An image 200 wide on
    // an icon 100 wide, clipped at x 20 for 50, is read at x 40 for 100.
    const int64_t iw = size.width, ih = size.height;
    const RectI source{int32_t(clip.x * iw / getWidth()), int32_t(clip.y * ih / getHeight()),
                       int32_t(clip.width * iw / getWidth()), int32_t(clip.height * ih / getHeight())};
    // An icon without a parent overwrites its destination instead of blending.
    if (getParent())
        drawResizeAndBlendRect(clip, image, source,
                               mFadeOverlay ? pavo_rendering::kBlitDestinationOut : pavo_rendering::kBlitSourceOver);
    else
        drawResizeRect(clip, image, source);
}

} // namespace kz_widgets
