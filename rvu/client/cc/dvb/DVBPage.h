#pragma once

#include "pes_packets/SubtitlingSegment.h"

#include "pes_packets/DvbRefCount.h"
#include "kz/SmartPtr.h"

namespace pavo_cc {

// One page of a display set, made from a page composition or from a
// display definition (whose one region is region 0).
class DVBPage : public DvbRefCount
{
public:
    explicit DVBPage(PCSPacket* pcs) : mPCS(pcs) {}
    explicit DVBPage(DDSPacket* dds) : mDDS(dds) {}
    PCSPacket* getPCS() const { return mPCS.get(); }
    DDSPacket* getDDS() const { return mDDS.get(); }
    size_t getNumberOfRegions() const;
    uint8_t getRegionIdAt(size_t index) const;

private:
    ~DVBPage() override {}
    Tolvane::SmartPtr<PCSPacket> mPCS;
    Tolvane::SmartPtr<DDSPacket> mDDS;
};

} // namespace pavo_cc
