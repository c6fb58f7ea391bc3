#pragma once

namespace pavo_localui {

// Told by the client-information models, on the local UI's thread, after
// their values changed, so that the screen showing them redraws.
class IInfoListener
{
public:
    virtual void handleInfoUpdated() = 0;

protected:
    virtual ~IInfoListener() {}
};

} // namespace pavo_localui
