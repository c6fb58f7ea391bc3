#pragma once

#include "ICaptionOverride.h"
#include "LocalUI.h"

#include "mediarenderer/IClientOverrideListener.h"

#include <mutex>
#include <string>

namespace pavo_localui {

// The server's client overrides during one connection attempt: caption
// parameters go to the caption manager, language and scrolling effects are
// kept for the local UI's screens.
//
// Threads: called on the UPnP controller's thread; read from any.
class ClientOverrideListener final : public pavo_rvu_upnp::IClientOverrideListener
{
public:
    ClientOverrideListener(LocalUI* localUI, pavo_cc::ICaptionOverride* captions);   // both borrowed

    void handleUpdateLanguage(std::string language) override;
    void handleUpdateCCParameters(pavo_rvu_upnp::CCParameters& parameters) override;
    void handleUpdateScrollingEffects(const std::string& effects) override;
    bool getCCStatus() const override;

    std::string getLanguage();
    std::string getScrollingEffects();

private:
    LocalUI* mLocalUI;
    pavo_cc::ICaptionOverride* mCaptions;
    std::mutex mLock;
    std::string mLanguage;
    std::string mScrollingEffects;
};

} // namespace pavo_localui
