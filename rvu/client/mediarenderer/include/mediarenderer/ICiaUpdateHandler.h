#pragma once

namespace pavo_rvu_upnp {

// Told when the selected server's image manager announces a new image.
class ICiaUpdateHandler
{
public:
    virtual void handleNewImageIdReceived() = 0;
};

} // namespace pavo_rvu_upnp
