/*
 * Decides at a screen time-out whether the saver runs, then paints it tick by tick. Init must come
 * first: without the local UI a time-out returns false, and without a blitter a tick draws
 * nothing. The image lives from the time-out that loads it until the saver stops.
 */
#include "ScreenSaver.h"

#include "LocalUI.h"

#include "kz/Log.h"

#include <cstdlib>

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

const char kImage[] = "screensaver.png";

// A random place for an image of `image` pixels on a `target`: an image
// that does not fit on an axis stays at 0 there.
int32_t placeOn(uint32_t target, uint32_t image)
{
    // Also protects the modulo below: equal sizes would divide by zero, and a larger image would
    // wrap the unsigned difference.
    if (image >= target)
        return 0;
    // A 200-pixel image on a 1920-pixel axis gives 0 to 1719, so its far edge stays on the target.
    return static_cast<int32_t>(static_cast<uint32_t>(rand()) % (target - image));
}

} // namespace

ScreenSaver::ScreenSaver() : mLocalUI(nullptr), mX(0), mY(0) {}

ScreenSaver::~ScreenSaver()
{
    mImage = nullptr;
    mBlitter = nullptr;
}

// A missing rendering service or blitter is not a failure here; the result is still true.
bool ScreenSaver::Init(LocalUI* localUI)
{
    mLocalUI = localUI;
    if (!mLocalUI) {
        KZ_LOG(2, "mLocalUI is NULL");
        return false;
    }
    pavo_rendering::IRenderingService* rendering = mLocalUI->getRenderingService();
    mBlitter = rendering ? rendering->getBlitter() : nullptr;
    return true;
}

bool ScreenSaver::handleScreenTimeout()
{
    if (!mLocalUI)
        return false;
    const bool kept = mLocalUI->stopAllScreensaverDismissableProviders();
    if (kept) {
        mImage = mLocalUI->loadImage(kImage);
        KZ_LOG(5, "ScreenSaver: an element stays, the screen saver starts %s", mImage ? "with its image" : "black");
    } else {
        KZ_LOG(5, "ScreenSaver: every element was dismissed, no screen saver");
    }
    return kept;
}

void ScreenSaver::handleScreenSaverTick(pavo_rendering::IGraphicsBuffer* target)
{
    if (!target || !mBlitter)
        return;
    const pavo_rendering::RectSize size = target->getSize();
    const pavo_rendering::Color black{0xFF, 0x00, 0x00, 0x00};
    // Filling the whole target erases the image from its previous place. If the fill fails, the
    // image is still drawn.
    if (!mBlitter->fillBlit(target, pavo_rendering::Rect{0, 0, size.width, size.height}, black, false, false))
        KZ_LOG(2, "ScreenSaver: could not blacken the %ux%u layer", size.width, size.height);
    if (!mImage)
        return;
    const pavo_rendering::RectSize image = mImage->getSize();
    // Stored before the blit, so getX and getY report the new place even when drawing fails.
    mX = placeOn(size.width, image.width);
    mY = placeOn(size.height, image.height);
    if (!mBlitter->blendBlit(target, pavo_rendering::Point{mX, mY}, mImage.get(),
                             pavo_rendering::Rect{0, 0, image.width, image.height}, pavo_rendering::kBlitSourceOver,
                             false, false))
        KZ_LOG(2, "ScreenSaver: could not draw the image at (%d, %d)", mX, mY);
}

void ScreenSaver::handleScreenSaverStopped()
{
    mImage = nullptr;
}

} // namespace pavo_localui
