#pragma once

#include "directcdi/RFRemote.h"

namespace DirectCDI {

// The RF4CE remote's key input ("/dev/vaz/rf4ce/zrcinput"). Only the node
// for now: pairing, vendor frames and the control node are not here yet,
// so configuring it asks nothing of the driver.
class RF4CERemote : public RFRemote
{
public:
    RF4CERemote();
    ~RF4CERemote() override;

    int getInputType() override;
    bool configure() override;
};

} // namespace DirectCDI
