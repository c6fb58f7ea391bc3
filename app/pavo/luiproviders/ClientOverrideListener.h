#pragma once

#include "ICaptionOverride.h"

#include "mediarenderer/IClientOverrideListener.h"

#include <string>

namespace pavo_localui {

class LocalUI;

// The server's client overrides for one connection: its caption parameters
// go to the caption manager's override interface, its language to the
// language manager; scrolling effects are only logged. It also tells the
// server whether the user has captions switched on.
//
// Threads: called on the UPnP controller's event thread. It keeps no state
// of its own; the caption manager, the language manager and the settings
// manager look after their callers.
class ClientOverrideListener final : public pavo_rvu_upnp::IClientOverrideListener
{
public:
    // Both borrowed; captions may be null.
    ClientOverrideListener(LocalUI* localUI, ICaptionOverride* captions);

    void handleUpdateLanguage(std::string language) override;
    // Every earlier override is dropped first; the override is switched on
    // when at least one parameter of this push was applied.
    void handleUpdateCCParameters(pavo_rvu_upnp::CCParameters& parameters) override;
    void handleUpdateScrollingEffects(const std::string& effects) override;
    bool getCCStatus() const override;

private:
    // One parameter by its name; false when the name or the value is not
    // known (logged), so nothing was overridden.
    bool applyParameter(const std::string& name, const std::string& value);

    LocalUI* mLocalUI;
    ICaptionOverride* mCaptions;
};

} // namespace pavo_localui
