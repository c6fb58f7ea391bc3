/*
 * Collects the pages, regions and colour definitions of one subtitle display set and later draws
 * the regions its pages name. Colour definitions are kept in arrival order and matched to regions
 * by CLUT id, so a region can be given those that came before it. Carrying over puts the previous
 * set's definitions ahead of this set's own and takes only regions whose ids are not yet present.
 * Drawing starts from the pages: a region that no drawn page lists is kept but not placed.
 */
#include "DVBDisplay.h"

#include "kz/Log.h"

#include <algorithm>
#include <bitset>

KZ_LOG_MODULE()

namespace pavo_cc {

namespace {

// The table an entry goes into (0 for none) and its id, as one number.
unsigned clutSlot(const DisplaySetCLUTEntry& entry)
{
    // The first flag set decides the table. An eight-bit entry with id 5 becomes 3 * 256 + 5 =
    // 773, while an entry with no flag stays below 256.
    const unsigned table = entry.getTwoBitEntryClutFlag()     ? 1
                           : entry.getFourBitEntryClutFlag()  ? 2
                           : entry.getEightBitEntryClutFlag() ? 3
                                                              : 0;
    return table * 256 + entry.getClutEntryId();
}

using ClutSlots = std::bitset<4 * 256>;

// Every entry of older that goes into a table is among the defined slots.
bool redefinesAll(const ClutSlots& defined, const CDSPacket& older)
{
    for (size_t i = 0; i < older.getNumberOfEntries(); ++i) {
        const unsigned slot = clutSlot(*older.getEntryAt(i));
        // Slots below 256 belong to no table and cannot keep an older definition alive. One
        // without any table entry therefore counts as wholly redefined.
        if (slot >= 256 && !defined.test(slot))
            return false;
    }
    return true;
}

} // namespace

DVBPage* DVBDisplay::getPage(uint16_t pageId) const
{
    DVBPage* definition = nullptr;
    bool composed = false;
    for (const auto& page : mPages) {
        if (!page)
            continue;
        if (PCSPacket* pcs = page->getPCS()) {
            if (pcs->getPageId() == pageId)
                return page.get();
            composed = true;
        } else if (page->getDDS() && !definition) {
            definition = page.get();
        }
    }
    return composed ? nullptr : definition;
}

bool DVBDisplay::hasComposition() const
{
    return std::any_of(mPages.begin(), mPages.end(), [](const Tolvane::SmartPtr<DVBPage>& page) {
        return page && page->getPCS();
    });
}

void DVBDisplay::addCLUTDefinition(CDSPacket* cds)
{
    if (!cds)
        return;
    ClutSlots defined;
    for (size_t i = 0; i < cds->getNumberOfEntries(); ++i)
        defined.set(clutSlot(*cds->getEntryAt(i)));
    // A partly redefined older definition stays whole. If it fills four-bit entries 1 and 2 (slots
    // 513 and 514) and the new one only entry 1, both are kept, the new one behind it.
    mCLUTs.erase(std::remove_if(mCLUTs.begin(), mCLUTs.end(),
                                [cds, &defined](const Tolvane::SmartPtr<CDSPacket>& older) {
                                    return older->getClutId() == cds->getClutId() && redefinesAll(defined, *older);
                                }),
                 mCLUTs.end());
    // Tested before the push, so the list never grows past the bound.
    if (mCLUTs.size() >= kMaxCLUTDefinitions) {
        KZ_LOG(2, "Too many colour definitions on the page: the oldest is dropped");
        mCLUTs.erase(mCLUTs.begin());
    }
    mCLUTs.push_back(cds);
}

void DVBDisplay::applyCLUTDefinitions(DVBRegion* region) const
{
    RCSPacket* description = region->getDescription();
    if (!description)
        return;
    for (const auto& cds : mCLUTs) {
        if (cds->getClutId() == description->getClutId())
            region->addCLUTDefinition(cds.get());
    }
}

void DVBDisplay::carryOver(const DVBDisplay& previous)
{
    // The page's earlier colour definitions come before any of this set's
    // own. None of them redefines an earlier one wholly (that one would be
    // gone) and they are within the bound: they are taken as they stand.
    std::vector<Tolvane::SmartPtr<CDSPacket>> own;
    // Set aside first, so that each goes back through addCLUTDefinition and can displace carried
    // definitions it wholly redefines.
    own.swap(mCLUTs);
    mCLUTs = previous.mCLUTs;
    for (const auto& cds : own)
        addCLUTDefinition(cds.get());
    for (const auto& region : previous.mRegions) {
        if (getRegion(region->getRegionId()))
            continue;
        Tolvane::SmartPtr<DVBRegion> carried = region->carriedOver();
        // Needs the merged list built above, so a carried region also gets this set's own new
        // colours.
        applyCLUTDefinitions(carried.get());
        mRegions.push_back(carried);
    }
}

void DVBDisplay::addRegion(DVBRegion* region)
{
    if (!region)
        return;
    // The first region with an id wins; a later one is not merged into it.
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
    // Must be set before any page is placed, as the placing method passes it on to each region.
    mRenderingService = renderingService;
    for (const auto& page : mPages) {
        if (!page) {
            KZ_LOG(0, "DVBPage is NULL");
            continue;
        }
        if (!page->getPCS()) {
            // The display definition's page stands in for a missing composition only.
            if (hasComposition())
                continue;
            KZ_LOG(5, "PCSPacket for DVBPage is NULL");
        }
        placeRegionsFromPageIntoGraphicsBuffer(page.get(), false);
    }
}

void DVBDisplay::placeRegionsFromPageIntoGraphicsBuffer(DVBPage* page, bool fillOnly)
{
    if (!page)
        return;
    // Without a display definition the regions are laid out for 720 by 576 pixels.
    const uint32_t width = mDDS ? mDDS->getPixelWidth() : 720;
    const uint32_t height = mDDS ? mDDS->getPixelHeight() : 576;
    for (size_t i = 0; i < page->getNumberOfRegions(); ++i) {
        DVBRegion* region = getRegion(page->getRegionIdAt(i));
        if (!region) {
            KZ_LOG(0, "Region is NULL");
            continue;
        }
        // A region whose buffer can't be set up is skipped, and the page's other regions are still
        // drawn.
        if (!region->initializePixelBuffer(width, height))
            continue;
        if (!fillOnly)
            region->applyBackgroundColor();
        // The buffer starts at 255: a region not filled needs no second pass.
        if (region->getBackgroundPixelCode() != 255)
            region->fillPixelBuffer(region->getBackgroundPixelCode());
        region->serializeRegionIntoGraphicsBuffer(mRenderingService);
    }
}

} // namespace pavo_cc
