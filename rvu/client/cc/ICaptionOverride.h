#pragma once

#include <string>

namespace pavo_cc {

// The caption manager as the server's client-override service reaches it:
// the server's caption parameters by name, one at a time, and whether the
// user switched captions on.
//
// Threads: any.
class ICaptionOverride
{
public:
    virtual void setOverride(const std::string& name, const std::string& value) = 0;
    virtual bool isCCEnabled() = 0;

protected:
    virtual ~ICaptionOverride() {}
};

} // namespace pavo_cc
