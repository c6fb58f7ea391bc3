#pragma once

#include "DVBPage.h"
#include "DVBRegion.h"

#include "pes_packets/DvbRefCount.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <vector>

namespace pavo_rendering {
class IRenderingService;
}

namespace pavo_cc {

// One display set: its display definition, PTS, pages and regions, built
// from segments as they arrive and drawn into region buffers when due.
//
// A normal-case display set sends only what changed on its page: it starts
// from the display set before it (carryOver), and its own segments change
// that.
//
// Threads: built on the caption handler's thread; drawn on the decoder's
// check thread after it was queued. What building set is not changed once
// the display is queued, so the next display set may still carry it over
// on the caption handler's thread.
class DVBDisplay : public DvbRefCount
{
public:
    DVBDisplay(DDSPacket* dds, uint64_t pts) : mDDS(dds), mPTS(pts) {}

    void addPage(DVBPage* page) { mPages.push_back(page); }
    void clearPages() { mPages.clear(); }
    // The page whose composition has that page id. The page made from a
    // display definition stands in only while the display set has no
    // composition: a display definition names no page of its own.
    DVBPage* getPage(uint16_t pageId) const;
    // A page made from a page composition is there.
    bool hasComposition() const;
    DVBPage* getPageAt(size_t index) const { return index < mPages.size() ? mPages[index].get() : nullptr; }
    size_t getNumberOfPages() const { return mPages.size(); }
    void addRegion(DVBRegion* region);
    DVBRegion* getRegion(uint8_t regionId) const;
    DVBRegion* getRegionAt(size_t index) const { return index < mRegions.size() ? mRegions[index].get() : nullptr; }
    size_t getNumberOfRegions() const { return mRegions.size(); }
    // The colour definitions of the display set (and those it carried
    // over), kept for the regions whose composition comes after them. A
    // definition that a later one of the same table wholly redefines is let
    // go, so that a page updated for hours keeps a handful.
    void addCLUTDefinition(CDSPacket* cds);
    size_t getNumberOfCLUTDefinitions() const { return mCLUTs.size(); }
    CDSPacket* getCLUTDefinitionAt(size_t index) const { return index < mCLUTs.size() ? mCLUTs[index].get() : nullptr; }
    // Gives the region those kept that define its table, in order.
    void applyCLUTDefinitions(DVBRegion* region) const;
    DDSPacket* getDDS() const { return mDDS.get(); }
    uint64_t getPTS() const { return mPTS; }
    // Takes over the regions (where they are, their descriptions, objects and
    // object data) and the colour definitions of the display set before it,
    // for those region ids this display does not have yet.
    void carryOver(const DVBDisplay& previous);

    void serializeDisplayIntoGraphicsBuffer(pavo_rendering::IRenderingService* renderingService);
    void placeRegionsFromPageIntoGraphicsBuffer(DVBPage* page, bool fillOnly);

    // Colour definitions kept at most; past it the oldest goes.
    static constexpr size_t kMaxCLUTDefinitions = 64;

private:
    ~DVBDisplay() override {}

    Tolvane::SmartPtr<DDSPacket> mDDS;
    pavo_rendering::IRenderingService* mRenderingService = nullptr;   // borrowed while drawing
    std::vector<Tolvane::SmartPtr<DVBPage>> mPages;
    std::vector<Tolvane::SmartPtr<DVBRegion>> mRegions;
    std::vector<Tolvane::SmartPtr<CDSPacket>> mCLUTs;
    uint64_t mPTS;
};

} // namespace pavo_cc
