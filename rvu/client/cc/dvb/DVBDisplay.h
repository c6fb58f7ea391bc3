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
// Threads: built on the caption handler's thread; drawn on the decoder's
// check thread after it was queued.
class DVBDisplay : public DvbRefCount
{
public:
    DVBDisplay(DDSPacket* dds, uint64_t pts) : mDDS(dds), mPTS(pts) {}

    void addPage(DVBPage* page) { mPages.push_back(page); }
    void clearPages() { mPages.clear(); }
    DVBPage* getPage(uint16_t pageId) const;
    DVBPage* getPageAt(size_t index) const { return index < mPages.size() ? mPages[index].get() : nullptr; }
    size_t getNumberOfPages() const { return mPages.size(); }
    void addRegion(DVBRegion* region);
    DVBRegion* getRegion(uint8_t regionId) const;
    DVBRegion* getRegionAt(size_t index) const { return index < mRegions.size() ? mRegions[index].get() : nullptr; }
    size_t getNumberOfRegions() const { return mRegions.size(); }
    // The colour definitions of the display set, kept for the regions whose
    // composition comes after them.
    void addCLUTDefinition(CDSPacket* cds) { mCLUTs.push_back(cds); }
    size_t getNumberOfCLUTDefinitions() const { return mCLUTs.size(); }
    CDSPacket* getCLUTDefinitionAt(size_t index) const { return index < mCLUTs.size() ? mCLUTs[index].get() : nullptr; }
    DDSPacket* getDDS() const { return mDDS.get(); }
    uint64_t getPTS() const { return mPTS; }

    void serializeDisplayIntoGraphicsBuffer(pavo_rendering::IRenderingService* renderingService);
    void placeRegionsFromPageIntoGraphicsBuffer(DVBPage* page, bool fillOnly);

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
