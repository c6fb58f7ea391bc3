#pragma once

#include "directcdi/Device.h"

namespace DirectCDI {

// The analogue outlets: each carries its signal while its node is open.
class CompositeOutlet : public Device
{
public:
    CompositeOutlet();
    ~CompositeOutlet() override;
};

class ComponentOutlet : public Device
{
public:
    ComponentOutlet();
    ~ComponentOutlet() override;
};

class StereoOutlet : public Device
{
public:
    StereoOutlet();
    ~StereoOutlet() override;
};

// The three outlets switched together: composite video, component video
// and stereo audio.
//
// Threads: the back end's caller.
class Outlets
{
public:
    Outlets();
    ~Outlets();   // stereo, component, composite

    Outlets(const Outlets&) = delete;
    Outlets& operator=(const Outlets&) = delete;

    bool open();    // in that order, stopping at the first failure
    bool close();   // all three; true

    CompositeOutlet& composite() { return mComposite; }
    ComponentOutlet& component() { return mComponent; }
    StereoOutlet& stereo() { return mStereo; }

private:
    CompositeOutlet mComposite;
    ComponentOutlet mComponent;
    StereoOutlet mStereo;
};

} // namespace DirectCDI
