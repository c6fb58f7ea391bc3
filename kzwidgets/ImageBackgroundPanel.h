#pragma once

#include "Container.h"

#include "IImageDecoder.h"

#include "kz/SmartPtr.h"
#include "kz/Vector.h"

#include <string>

namespace kz_widgets {

// A container whose background is an image file, stretched over the whole
// panel, of which the clipped part is drawn under the children. Every
// screen has one as its root.
//
// The image is decoded when the panel receives a buffer (the screen
// manager hands the window buffer to the tree at every update), not when it
// draws, and one process-wide entry keeps the last decoded background, so
// redrawing a screen or going back to it decodes nothing. A root panel with
// an MPEG still is the exception: the still-picture decoder writes it
// straight into the window buffer at every draw.
//
// Threads: the local UI's event thread, like the whole tree and the cache.
class ImageBackgroundPanel : public Container
{
public:
    typedef pavo_rendering::IImageDecoder::ImageType ImageType;

    struct ImagePanelAsset {
        Tolvane::SmartPtr<IGraphicsBuffer> buffer;
        std::string name;
        ImageType type = pavo_rendering::IImageDecoder::kImageTypeUnknown;
    };

    // A decode gets this many attempts before the panel gives up.
    static constexpr int kDecodeAttempts = 10;

    ImageBackgroundPanel(RectSizeI size, PointI origin, RectSizeI canvas);
    ImageBackgroundPanel(RectSizeI size, PointI origin);
    explicit ImageBackgroundPanel(RectSizeI size);
    ~ImageBackgroundPanel() override;

    // Decodes (or finds in the cache) the image for a buffer, drops it for
    // none, then hands the buffer to the children.
    void internalSetBuffer(IGraphicsBuffer* buffer) override;
    // The panel's fields (the image shared), with clones of the children.
    ImageBackgroundPanel* clone() override;

    // Names the image (type 2 PNG, 4 MPEG still); it is decoded when the
    // panel next receives a buffer.
    void decodeImage(std::string name, ImageType type);
    // The cached image of that name, else a new decode, which replaces the
    // cache's entry; null on failure (logged). No reference added.
    IGraphicsBuffer* getImageBuff(const std::string& name, const ImageType& type);
    static void clearAllCachedImages();

    IGraphicsBuffer* getImage() const { return mImage.get(); }
    bool isDrawingDirectly() const { return mDrawDirectly; }

protected:
    ImageBackgroundPanel(const ImageBackgroundPanel& other);

    void onDraw() override;

private:
    bool drawDirectly();

    Tolvane::SmartPtr<IGraphicsBuffer> mImage;
    std::string mImageName;
    ImageType mImageType;
    bool mDrawDirectly;

    static Tolvane::vector<ImagePanelAsset> sImageCache;   // at most one entry after a decode
};

} // namespace kz_widgets
