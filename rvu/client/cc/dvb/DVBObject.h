#pragma once

#include "pes_packets/SubtitlingSegment.h"

#include "pes_packets/DvbRefCount.h"
#include "kz/SmartPtr.h"

namespace pavo_cc {

// One object of a region: where the region composition puts it, and its
// object data once that has arrived.
class DVBObject : public DvbRefCount
{
public:
    explicit DVBObject(DisplaySetObject* entry) : mEntry(entry) {}
    uint16_t getObjectId() const { return mEntry ? mEntry->getObjectId() : 0; }
    DisplaySetObject* getDisplaySetObject() const { return mEntry.get(); }
    ODSPacket* getODSPacket() const { return mODS.get(); }
    void setODSPacket(ODSPacket* ods) { mODS = ods; }

private:
    ~DVBObject() override {}
    Tolvane::SmartPtr<DisplaySetObject> mEntry;
    Tolvane::SmartPtr<ODSPacket> mODS;
};

} // namespace pavo_cc
