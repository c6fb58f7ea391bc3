#pragma once

#include <string>

#include "IFunctor.h"
#include "kz/Vector.h"

namespace pavo_upnp {

class ISearchListener;

// One search registration: a target ("ssdp:all", "upnp:rootdevice", a UDN,
// or a device or service type) and the listener told of what matches it.
struct SearchCache
{
    std::string target;
    ISearchListener* listener;   // not owned
};

// Tells the registrations about a remote device tree, online or offline:
// a device reaches every registration it matches (all devices, its exact
// type text, its UDN, or root devices), a service only the first that
// matches it (all, or its exact type text).
//
// Threads: runs on the stack's selector, which is also the listeners'. The
// registrations are read afresh at every step, so a listener may change
// them while it is told.
class SendSearch : public IFunctor
{
public:
    SendSearch(Tolvane::vector<SearchCache>& registrations, bool online)
        : mRegistrations(registrations), mOnline(online) {}

    void operator()(IDevice* device) override;
    void operator()(IService* service) override;

private:
    Tolvane::vector<SearchCache>& mRegistrations;
    bool mOnline;
};

// Finds whether a text (a USN, or a USN prefix) names a device of a tree:
// set once a device's UDN occurs in it.
class MatchUDN : public IFunctor
{
public:
    explicit MatchUDN(const std::string& text) : mText(text), mMatched(false) {}

    void operator()(IDevice* device) override;
    void operator()(IService*) override {}

    bool matched() const { return mMatched; }

private:
    const std::string& mText;
    bool mMatched;
};

} // namespace pavo_upnp
