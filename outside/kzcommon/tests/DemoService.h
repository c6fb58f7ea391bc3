#pragma once

// Interfaces of the demo module library that the component manager tests load.

#include "kz/KZCOM.h"

namespace demo {

// Service "DemoGreeter" (and "DemoCounter", a second one of the same module).
class IGreeter : public KZCOM::ISupports
{
public:
    KZCOM_DECLARE_IID("demo::IGreeter")
    virtual const char* greet() = 0;
};

// Class "DemoWidget": a new object per createInstance.
class IWidget : public KZCOM::ISupports
{
public:
    KZCOM_DECLARE_IID("demo::IWidget")
    virtual int serial() = 0;
};

} // namespace demo
