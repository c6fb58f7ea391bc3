#pragma once

#include "Widget.h"

#include "IImageDecoder.h"

#include "kz/SmartPtr.h"
#include "kz/Vector.h"

#include <cstdint>
#include <string>

namespace kz_widgets {

// A widget showing one of three decoded images, stretched to its size: the
// disabled image while disabled, the highlight image while selected, else
// the normal one. Only the clipped part is drawn.
//
// Every image file is decoded once and kept in a process-wide cache by
// file name, shared by every icon that names it, until
// clearAllCachedImages (the screen manager's shutdown). A file whose decode
// failed stays in the cache as null, so it is not decoded again; a file
// that was not found is not cached.
//
// Threads: the local UI's event thread, like the whole tree and the cache.
class Icon : public Widget
{
public:
    typedef pavo_rendering::IImageDecoder::ImageType ImageType;

    struct IconAsset {
        Tolvane::SmartPtr<IGraphicsBuffer> buffer;
        std::string name;
        ImageType type = pavo_rendering::IImageDecoder::kImageTypeUnknown;
    };

    Icon(RectSizeI size, PointI origin, RectSizeI canvas);
    Icon(RectSizeI size, PointI origin);
    explicit Icon(RectSizeI size);
    ~Icon() override;

    // Every field; the images with one more reference each.
    Icon* clone() override;
    void onSelect() override;
    void onDeselect() override;
    void onEnable() override;
    void onDisable() override;
    // Draws the image stretched to the widget; nothing for null.
    virtual void renderIcon(IGraphicsBuffer* image);

    // A failed load leaves the image null; the flags are never cleared.
    void loadIconAsset(std::string name, ImageType type);
    void loadHighlightIconAsset(std::string name, ImageType type);
    void loadDisableIconAsset(std::string name, ImageType type);
    // Kept and cloned for the screen descriptions; nothing draws by them.
    void enable3PartStretch(bool flag, int32_t width);
    void disable3PartStretch();
    uint32_t get3PartStretchMode() const { return mStretchMode; }
    int32_t get3PartStretchWidth() const { return mStretchWidth; }
    // Blend with the destination-out rule instead of source-over.
    void setFadeOverlay(bool fade) { mFadeOverlay = fade; }
    bool isFadeOverlay() const { return mFadeOverlay; }

    IGraphicsBuffer* getImage() const { return mImage.get(); }
    IGraphicsBuffer* getHighlightImage() const { return mHighlightImage.get(); }
    IGraphicsBuffer* getDisabledImage() const { return mDisabledImage.get(); }

    // The cached image of that name (null for a failed decode), else a new
    // decode. No reference added: the cache holds one.
    static IGraphicsBuffer* getIconBuff(std::string name, ImageType type);
    static void clearAllCachedImages();

protected:
    Icon(const Icon& other) = default;

    void onDraw() override;

    Tolvane::SmartPtr<IGraphicsBuffer> mImage;

private:
    Tolvane::SmartPtr<IGraphicsBuffer> mHighlightImage;
    bool mHasHighlight;
    Tolvane::SmartPtr<IGraphicsBuffer> mDisabledImage;
    bool mHasDisabled;
    uint32_t mStretchMode;
    int32_t mStretchWidth;
    bool mFadeOverlay;

    static Tolvane::vector<IconAsset> sImageCache;
};

} // namespace kz_widgets
