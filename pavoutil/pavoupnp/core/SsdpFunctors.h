#pragma once

#include <string>
#include <vector>

#include "IFunctor.h"
#include "WebResponse.h"
#include "kz/SmartPtr.h"
#include "kz/Socket.h"

namespace Tolvane {
class Selector;
}

namespace pavo_upnp {

class SearchEnabledInterface;

// The SSDP visitors of a device tree (Controller::apply). The announcing
// ones send right away from the endpoint's search socket: three passes per
// device and three copies per service, 10 ms apart, which holds the stack's
// thread for those pauses.
//
// Threads: the stack's selector thread.
class SendAlive : public IFunctor
{
public:
    explicit SendAlive(const SearchEnabledInterface* endpoint) : mEndpoint(endpoint) {}
    void operator()(IDevice* device) override;
    void operator()(IService* service) override;

private:
    const SearchEnabledInterface* mEndpoint;   // borrowed
};

class SendByebye : public IFunctor
{
public:
    explicit SendByebye(const SearchEnabledInterface* endpoint) : mEndpoint(endpoint) {}
    void operator()(IDevice* device) override;
    void operator()(IService* service) override;

private:
    const SearchEnabledInterface* mEndpoint;   // borrowed
};

// Collects the answers to one M-SEARCH, each with its random delay: one delay
// per device shared by its answers, one per service. schedule() hands them
// to the selector, where each is sent through Controller::sendResponse once
// its delay has passed.
class SendResponse : public IFunctor
{
public:
    struct Answer
    {
        unsigned int delayMs;
        Tolvane::SmartPtr<pavo_http::WebResponse> response;
    };

    // mx 0 counts as 1, above 5 as 5.
    SendResponse(const Tolvane::Socket::Address& remote, const Tolvane::Socket::Address& local,
                 Tolvane::Selector* selector, std::string searchTarget, unsigned int mx);

    void operator()(IDevice* device) override;
    void operator()(IService* service) override;

    const std::vector<Answer>& getAnswers() const { return mAnswers; }
    unsigned int getTimeout() const { return mTimeout; }   // seconds
    void schedule();

private:
    unsigned int drawDelay() const;

    Tolvane::Socket::Address mRemote;
    Tolvane::Socket::Address mLocal;
    Tolvane::Selector* mSelector;   // borrowed
    std::string mSearchTarget;
    unsigned int mTimeout;
    std::vector<Answer> mAnswers;
};

} // namespace pavo_upnp
