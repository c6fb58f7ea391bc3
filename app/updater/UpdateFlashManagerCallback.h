#pragma once

#include "flashkeeper/FlashManager.h"

#include <cstdio>

namespace pavo_boot {

// The progress of a local-file update on standard output: an image is
// written in two parts, the flash library reports each part's write from 0
// to 100, and the user sees one line per whole step of the update from
// "  0% complete" to "100% complete", each step once, in order.
//
// The library reports every write, the boot-variable block's 36 bytes
// before and after the image too; such a write comes as 0 and then 100 with
// nothing between and is no part of the image, so it is not shown.
class UpdateFlashManagerCallback final : public FlashManagerCallback
{
public:
    explicit UpdateFlashManagerCallback(FILE* out = stdout) : mOut(out) {}

    void callback(int percent) override;

private:
    void step(int percent);
    void writeStatusString(int percent);

    FILE* mOut;
    int mBase = 0;             // 0 during the first part, 50 during the second
    int mLastStep = -1;        // of the current part, in halves of its percent
    bool mDone = false;        // 100 % printed
    bool mStartPending = false;   // a write began; whether it is a part is not known yet
};

} // namespace pavo_boot
