#include "ClientOverrideListener.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

ClientOverrideListener::ClientOverrideListener(LocalUI* localUI, pavo_cc::ICaptionOverride* captions)
    : mLocalUI(localUI), mCaptions(captions)
{
}

void ClientOverrideListener::handleUpdateLanguage(std::string language)
{
    KZ_LOG(5, "ClientOverrideListener: server language [%s]", language.c_str());
    std::lock_guard<std::mutex> guard(mLock);
    mLanguage = std::move(language);
}

void ClientOverrideListener::handleUpdateCCParameters(pavo_rvu_upnp::CCParameters& parameters)
{
    KZ_LOG(5, "ClientOverrideListener: %u caption parameters from the server", parameters.size());
    if (!mCaptions)
        return;
    for (unsigned i = 0; i < parameters.size(); ++i)
        mCaptions->setOverride(*parameters.getKey(i), *parameters.get(i));
}

void ClientOverrideListener::handleUpdateScrollingEffects(const std::string& effects)
{
    KZ_LOG(5, "ClientOverrideListener: server scrolling effects [%s]", effects.c_str());
    std::lock_guard<std::mutex> guard(mLock);
    mScrollingEffects = effects;
}

bool ClientOverrideListener::getCCStatus() const
{
    return mCaptions && mCaptions->isCCEnabled();
}

std::string ClientOverrideListener::getLanguage()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mLanguage;
}

std::string ClientOverrideListener::getScrollingEffects()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mScrollingEffects;
}

} // namespace pavo_localui
