#include "DVBDisplay.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_cc {

DVBPage* DVBDisplay::getPage(uint16_t pageId) const
{
    for (const auto& page : mPages) {
        if (!page)
            continue;
        if ((page->getPCS() && page->getPCS()->getPageId() == pageId) || page->getDDS())
            return page.get();
    }
    return nullptr;
}

void DVBDisplay::addRegion(DVBRegion* region)
{
    if (!region)
        return;
    if (getRegion(region->getRegionId())) {
        KZ_LOG(0, "Duplicate region ID detected");
        return;
    }
    mRegions.push_back(region);
}

DVBRegion* DVBDisplay::getRegion(uint8_t regionId) const
{
    for (const auto& region : mRegions) {
        if (region->getRegionId() == regionId)
            return region.get();
    }
    return nullptr;
}

void DVBDisplay::serializeDisplayIntoGraphicsBuffer(pavo_rendering::IRenderingService* renderingService)
{
    mRenderingService = renderingService;
    for (const auto& page : mPages) {
        if (!page) {
            KZ_LOG(0, "DVBPage is NULL");
            continue;
        }
        if (!page->getPCS()) {
            KZ_LOG(5, "PCSPacket for DVBPage is NULL");
        } else if (page->getPCS()->getPageState() == PCSPacket::kNormalCase) {
            continue;
        }
        placeRegionsFromPageIntoGraphicsBuffer(page.get(), false);
    }
}

void DVBDisplay::placeRegionsFromPageIntoGraphicsBuffer(DVBPage* page, bool fillOnly)
{
    if (!page)
        return;
    const uint32_t width = mDDS ? mDDS->getPixelWidth() : 720;
    const uint32_t height = mDDS ? mDDS->getPixelHeight() : 576;
    for (size_t i = 0; i < page->getNumberOfRegions(); ++i) {
        DVBRegion* region = getRegion(page->getRegionIdAt(i));
        if (!region) {
            KZ_LOG(0, "Region is NULL");
            continue;
        }
        if (!region->initializePixelBuffer(width, height))
            continue;
        if (!fillOnly)
            region->applyBackgroundColor();
        region->fillPixelBuffer(region->getBackgroundPixelCode());
        region->serializeRegionIntoGraphicsBuffer(mRenderingService);
    }
}

} // namespace pavo_cc
