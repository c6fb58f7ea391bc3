#pragma once

#include <string>

#include "mediarenderer/RvuRecords.h"

namespace pavo_rvu_upnp {

// The local UI's view of the selected server's overrides; called on the
// control's "RvuUPnPControl" thread.
class IClientOverrideListener
{
public:
    virtual void handleUpdateLanguage(std::string language) = 0;
    virtual void handleUpdateCCParameters(CCParameters& parameters) = 0;
    virtual void handleUpdateScrollingEffects(const std::string& effects) = 0;
    // Whether captions are switched on in the client's own settings.
    virtual bool getCCStatus() const = 0;
    virtual ~IClientOverrideListener() {}
};

} // namespace pavo_rvu_upnp
