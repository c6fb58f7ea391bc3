/*
 * Switches the analogue outputs by opening and closing their device nodes. The outlet classes only
 * name their node and close it on destruction; Outlets owns one of each and works them as a group.
 */
#include "directcdi/backend/Outlets.h"

#include "cdi/cdi_avoutput.h"

#include <fcntl.h>

namespace DirectCDI {

CompositeOutlet::CompositeOutlet() : Device(CDI_NODE_CVBS_OUTLET, -1) {}
CompositeOutlet::~CompositeOutlet()
{
    close();
}

ComponentOutlet::ComponentOutlet() : Device(CDI_NODE_YUV_OUTLET, -1) {}
ComponentOutlet::~ComponentOutlet()
{
    close();
}

StereoOutlet::StereoOutlet() : Device(CDI_NODE_STEREO_OUTLET, -1) {}
StereoOutlet::~StereoOutlet()
{
    close();
}

Outlets::Outlets() = default;

Outlets::~Outlets()
{
    mStereo.close();
    mComponent.close();
    mComposite.close();
}

// A failure leaves the outlets opened before it open: if component fails, composite stays open and
// stereo is not tried. Calling again skips composite and resumes with component.
bool Outlets::open()
{
    // An outlet that is open already keeps driving; opening it again would
    // only fail.
    for (Device* outlet : {static_cast<Device*>(&mComposite), static_cast<Device*>(&mComponent),
                           static_cast<Device*>(&mStereo)})
        if (!outlet->isOpen() && !outlet->open(0, O_RDWR))
            return false;
    return true;
}

bool Outlets::close()
{
    mComposite.close();
    mComponent.close();
    mStereo.close();
    return true;
}

} // namespace DirectCDI
