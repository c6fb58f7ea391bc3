#pragma once

#include <string>

namespace pavo_localui {

// Told when an element leaves the local UI's element stack (stopped, or
// dropped from below the top), for those that wait on an element going.
//
// Threads: called on the local UI's thread with its element lock held: a
// listener must not block on another thread that may need the local UI.
class IProviderStackListener
{
public:
    virtual void providerPopped(const std::string& element) = 0;
    virtual void providerPushed(const std::string& /*element*/) {}

protected:
    virtual ~IProviderStackListener() {}
};

} // namespace pavo_localui
