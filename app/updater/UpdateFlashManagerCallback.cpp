#include "UpdateFlashManagerCallback.h"

namespace pavo_boot {

void UpdateFlashManagerCallback::callback(int percent)
{
    if (mDone || percent < 0 || percent > 100)
        return;
    if (percent == 0) {
        mStartPending = true;
        return;
    }
    if (mStartPending) {
        mStartPending = false;
        if (percent == 100)
            return;   // a write of one step: the boot-variable block
        step(0);
    }
    step(percent);
}

void UpdateFlashManagerCallback::step(int percent)
{
    const int half = percent / 2;
    if (half != mLastStep) {
        mLastStep = half;
        writeStatusString(half + mBase);
        mDone = half + mBase > 99;
    }
    // The first part is written: the second one's steps come after its 50 %.
    if (percent > 99 && mBase == 0) {
        mBase = 50;
        mLastStep = 0;
    }
}

void UpdateFlashManagerCallback::writeStatusString(int percent)
{
    fprintf(mOut, "%3d%% complete\n", percent);
    fflush(mOut);
}

} // namespace pavo_boot
