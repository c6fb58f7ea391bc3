#pragma once

#include <string>

#include "LocalDevice.h"

// The demo's published device: a root device with the Counter service and
// one embedded device that carries the Transport service.
class DemoRootDevice : public pavo_upnp::RootDevice
{
public:
    explicit DemoRootDevice(const std::string& friendlyName);
};

// The embedded device of the demo.
class DemoEmbeddedDevice : public pavo_upnp::LocalDevice
{
public:
    explicit DemoEmbeddedDevice(DemoRootDevice* root);
};
