/*
 * Answers region queries from the page composition if there is one, otherwise from the display
 * definition.
 */
#include "DVBPage.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_cc {

size_t DVBPage::getNumberOfRegions() const
{
    if (mPCS)
        return mPCS->getNumberOfRegions();
    if (mDDS)
        return mDDS->getNumberOfRegions();
    return 0;
}

uint8_t DVBPage::getRegionIdAt(size_t index) const
{
    // With neither source the count is 0, so mDDS is non-null when it is read.
    if (index < getNumberOfRegions()) {
        DisplaySetRegion* region = mPCS ? mPCS->getRegionAt(index) : mDDS->getRegionAt(index);
        if (region)
            return region->getRegionId();
    }
    KZ_LOG(0, "Region is NULL");
    return 0;
}

} // namespace pavo_cc
