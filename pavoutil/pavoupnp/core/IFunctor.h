#pragma once

namespace pavo_upnp {

class IDevice;
class IService;

// Visitor of a device tree (Controller::apply): called with each device,
// then its services, then its embedded devices, depth first.
class IFunctor
{
public:
    IFunctor() : mDepth(0) {}
    virtual ~IFunctor() {}

    virtual void operator()(IDevice* device) = 0;
    virtual void operator()(IService* service) = 0;

    unsigned int mDepth;   // set by the walk: 0 for the root
};

// Logs a device tree at info level; verbose adds every description field.
class TreePrinter : public IFunctor
{
public:
    explicit TreePrinter(bool verbose) : mVerbose(verbose) {}

    void operator()(IDevice* device) override;
    void operator()(IService* service) override;

private:
    bool mVerbose;
};

} // namespace pavo_upnp
