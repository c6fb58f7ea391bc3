/*
 * Runs one timed attempt at pairing a remote over RF. Enabling the screen switches the service to
 * RF for the time being and queues the time-out; a pairing result or the time-out then ends the
 * attempt through endAttempt(), and mEnded lets the first of them win. A result, good or bad,
 * leads to Legacy_ProgramRemote, silence to Legacy_IRSetup. The queued time-out calls back into
 * this object, so it is taken off the LUI thread when the screen is disabled or destroyed.
 */
#include "LegacyRFSetupScreen.h"

#include "LocalUI.h"
#include "RCS.h"
#include "RCSButtonMenu.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "TextBox.h"
#include "kz/Log.h"
#include "pavocommon/StringManager.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

LegacyRFSetupScreen::LegacyRFSetupScreen(std::string screenName, LegacyRCSProvider* provider)
    : LegacyRCSScreen(std::move(screenName), provider), mEnded(false)
{
}

LegacyRFSetupScreen::~LegacyRFSetupScreen()
{
    if (mTimeout && mLuiThread)
        mTimeout->remove(mLuiThread);
}

std::string LegacyRFSetupScreen::directionsText(pavo_common::StringManager* strings)
{
    std::string text;
    for (const char* id : {"RCS.RFSetup.Directions1", "RCS.RFSetup.Directions2", "RCS.RFSetup.Directions3",
                           "RCS.RFSetup.ResetIR.Directions"}) {
        // Without a string manager the ids themselves stand in for the texts.
        const std::string part = strings ? strings->requestString(id) : std::string(id);
        // Skipping an empty part avoids a doubled blank: "A", "", "B" gives "A B".
        if (part.empty())
            continue;
        text += (text.empty() ? "" : " ") + part;
    }
    return text;
}

bool LegacyRFSetupScreen::modifyBackground(kz_widgets::Container* background)
{
    kz_widgets::TextBox* directions = findRCSWidget<kz_widgets::TextBox>(background, "RcsDirections");
    if (!directions)
        return false;
    directions->setText(directionsText(mStringManager));
    return true;
}

bool LegacyRFSetupScreen::storeForegroundRefs()
{
    mTimeout = new TimeoutEvent(this, &LegacyRFSetupScreen::handleRFTimeout);
    return true;
}

void LegacyRFSetupScreen::screenEnabled()
{
    // A screen enabled again starts a new attempt, so results count once more.
    mEnded = false;
    if (pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr)
        rcs->setTempRemoteType("RF");
    if (mTimeout && mLuiThread) {
        // Removing first keeps repeated enabling from queuing two time-outs; the 120 s run from
        // the latest one.
        mTimeout->remove(mLuiThread);
        mTimeout->sendTimed(mLuiThread, kAttemptMs);
    }
}

void LegacyRFSetupScreen::screenDisabled()
{
    if (mTimeout && mLuiThread)
        mTimeout->remove(mLuiThread);
}

void LegacyRFSetupScreen::endAttempt(const char* nextScreen)
{
    // Set before the screen is replaced, so a result or time-out arriving during the switch cannot
    // replace it a second time.
    mEnded = true;
    if (mTimeout && mLuiThread)
        mTimeout->remove(mLuiThread);
    if (mScreenManager)
        mScreenManager->replaceScreen(nextScreen, false);
}

void LegacyRFSetupScreen::handleRFTimeout()
{
    if (!mEnded)
        endAttempt("Legacy_IRSetup");
}

void LegacyRFSetupScreen::handleScreenEvent(const std::string& event)
{
    const bool success = event == "Pairing Result Success";
    // The match is exact; other screen events leave the attempt running.
    if (!success && event != "Pairing Result Failure")
        return;
    if (mEnded) {
        KZ_LOG(5, "Pairing result [%s] after the attempt ended, ignored", event.c_str());
        return;
    }
    KZ_LOG(5, "%s", success ? "Pairing was successful" : "Pairing was unsuccessful");
    endAttempt("Legacy_ProgramRemote");
}

bool LegacyRFSetupScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    mLastKey = event;
    switch (event.key) {
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
    case Keys::kKeySelect:
        // The attempt runs its course: the time-out hands over to IR setup.
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui
