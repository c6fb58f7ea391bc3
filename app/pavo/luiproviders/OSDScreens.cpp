/*
 * Implements the notices laid over the picture and the keys that answer them. storeForegroundRefs
 * looks up a screen's widgets in its foreground tree, and screenEnabled and handleUIKey then work
 * on the stored references, so the lookup has to come first. Keys a screen does not handle itself
 * can pass down to AnimatedOSDScreen and from there to LocalUIScreen, while the answers to an
 * update offer go out through mOSDProvider. The settings notice adds a sliding bar and a delayed
 * close posted to the local UI's thread; the 4K notice builds its text from the current output
 * resolution.
 */
#include "OSDScreens.h"

#include "OSDProvider.h"

#include "IOutputService.h"
#include "IRenderingService.h"
#include "LocalUI.h"
#include "ScreenManager.h"
#include "SlideThroughAnimation.h"

#include "InputEventEnums.h"
#include "kz/Log.h"
#include "pavocommon/StringManager.h"

KZ_LOG_MODULE()

namespace pavo_localui {

using kz_widgets::GridContainer;
using pavo_rendering::InputEvent;
namespace Keys = pavo_rendering::InputEventEnums;

const char UpdateAvailableOSDScreen::kButtonsName[] = "SmallOptionOSDButtons";
const char SettingRefreshOSDScreen::kThinkBarName[] = "SmallOSDThinkBar";
const char FourKContentOnNon4KTVScreen::kTextName[] = "SmallOptionOSDDirections";

namespace {

// A named widget of the given class, or null with the error logged.
template <class T>
T* lookUp(kz_widgets::Container* tree, const char* name)
{
    // A null tree, an unknown name and a widget of another class all end as the same logged null,
    // so callers have one failure to check for.
    T* widget = tree ? dynamic_cast<T*>(tree->findWidget(name)) : nullptr;
    if (!widget)
        KZ_LOG(1, "Unable to obtain reference to %s Widget!", name);
    return widget;
}

} // namespace

OSDScreen::OSDScreen(std::string name, OSDProvider* provider)
    : LocalUIScreen(std::move(name), provider), mOSDProvider(provider)
{
}

OSDScreen::~OSDScreen() = default;

// ---------------------------------------------------------------------------

AnimatedOSDScreen::AnimatedOSDScreen(std::string name, OSDProvider* provider) : OSDScreen(std::move(name), provider)
{
}

AnimatedOSDScreen::~AnimatedOSDScreen() = default;

void AnimatedOSDScreen::screenEnabled()
{
    // A notice over the picture shows no clock.
}

bool AnimatedOSDScreen::storeForegroundRefs()
{
    return true;
}

bool AnimatedOSDScreen::handleUIKey(InputEvent event, bool flag)
{
    // Releases are consumed before the switch, so one press acts once and its release does not
    // reach the common handler.
    if (event.released)
        return true;
    switch (event.key) {
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
    case Keys::kKeySelect:
    case Keys::kKeyExit:
        // The key is recorded before Back(), so it is already in place when the closing begins.
        mLastKey = event;
        Back();
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

TooManyClientsActiveOSDScreen::~TooManyClientsActiveOSDScreen() = default;
ReplaceHDMIOSDScreen::~ReplaceHDMIOSDScreen() = default;
TempExceededOSDScreen::~TempExceededOSDScreen() = default;
HDMIRequiredOSDScreen::~HDMIRequiredOSDScreen() = default;

// ---------------------------------------------------------------------------
// Update offers

UpdateAvailableOSDScreen::~UpdateAvailableOSDScreen() = default;

bool UpdateAvailableOSDScreen::storeForegroundRefs()
{
    mButtons = lookUp<GridContainer>(mForeground.get(), kButtonsName);
    if (!mButtons)
        return false;
    // Row 0 fills mAccept and row 1 mDecline, both from column 0. A failure at row 1 returns false
    // but leaves mButtons and mAccept set.
    for (uint32_t row = 0; row < 2; ++row) {
        Tolvane::SmartPtr<kz_widgets::Button>& button = row == 0 ? mAccept : mDecline;
        button = dynamic_cast<kz_widgets::Button*>(mButtons->getWidgetAtRowColumn(row, 0));
        if (!button) {
            KZ_LOG(1, "Unable to obtain reference to Widget at row %u col %u!", row, 0u);
            return false;
        }
    }
    return true;
}

void UpdateAvailableOSDScreen::screenEnabled()
{
    // Accept is the one offered first, every time the offer comes.
    if (mButtons)
        mButtons->selectAndGetNextWidget(GridContainer::kTop, true, false);
}

// Needs a non-null mButtons; handleUIKey checks that before it calls here. The update() afterwards
// brings the moved selection to the screen.
void UpdateAvailableOSDScreen::moveFocus(GridContainer::GridDirection direction)
{
    mButtons->selectAndGetNextWidget(direction, true, false);
    if (mScreenManager)
        mScreenManager->update();
}

bool UpdateAvailableOSDScreen::handleUIKey(InputEvent event, bool flag)
{
    if (event.released)
        return true;
    // Without the grid there is nothing to choose from, so the offer behaves as a plain notice:
    // Select closes it and the provider gets no answer.
    if (!mButtons)
        return AnimatedOSDScreen::handleUIKey(event, flag);
    // Recorded ahead of the switch, so the navigation keys count as well; the base handler records
    // just the keys that close a notice.
    mLastKey = event;
    switch (event.key) {
    case Keys::kKeyUp:
    case Keys::kKeyChannelUp:
        moveFocus(GridContainer::kUp);
        return true;
    case Keys::kKeyDown:
    case Keys::kKeyChannelDown:
        moveFocus(GridContainer::kDown);
        return true;
    case Keys::kKeySelect: {
        kz_widgets::Widget* focus = mButtons->getCurrentFocus();
        // A button that was not found is null and cannot equal the non-null focus, so mAccept is
        // not dereferenced when missing. The button must be selected as well as focused. The same
        // holds for mDecline below.
        if (focus && focus == mAccept.get() && mAccept->isSelected()) {
            mOSDProvider->doUpdate();
            return true;
        }
        if (focus && focus == mDecline.get() && mDecline->isSelected()) {
            mOSDProvider->delayUpdate();
            return true;
        }
        // Select with neither button chosen ends in the base handler, which closes the notice
        // without calling doUpdate() or delayUpdate().
        return AnimatedOSDScreen::handleUIKey(event, flag);
    }
    default:
        return AnimatedOSDScreen::handleUIKey(event, flag);
    }
}

UrgentUpdateAvailableOSDScreen::~UrgentUpdateAvailableOSDScreen() = default;

// The base handler is left out here because it would call Back() for Back, Left and Exit, which
// would let the user close the offer unanswered.
bool UrgentUpdateAvailableOSDScreen::handleUIKey(InputEvent event, bool)
{
    if (!event.released && event.key == Keys::kKeySelect) {
        mLastKey = event;
        mOSDProvider->doUpdate();
    }
    return true;
}

// ---------------------------------------------------------------------------
// Settings refresh

SettingRefreshOSDScreen::SettingRefreshOSDScreen(std::string name, OSDProvider* provider)
    : AnimatedOSDScreen(std::move(name), provider),
      mThinkBarStart{0, 0},
      mDelayTimeoutEvent(new Tolvane::AsyncEventAgent0<SettingRefreshOSDScreen>(
          this, &SettingRefreshOSDScreen::handleDelayTimeout))
{
}

SettingRefreshOSDScreen::~SettingRefreshOSDScreen()
{
    // The delay event calls back into this object, so a pending one has to go before the screen
    // does, or handleDelayTimeout would run on freed memory. Without a thread nothing was posted,
    // as handleScreenEvent returns early in that case.
    if (mLuiThread) {
        mDelayTimeoutEvent->remove(mLuiThread);
        mLuiThread->removeAgentsByReceiver(this);
    }
}

bool SettingRefreshOSDScreen::storeForegroundRefs()
{
    mThinkBar = lookUp<kz_widgets::Icon>(mForeground.get(), kThinkBarName);
    if (!mThinkBar)
        return false;
    // The resting place is read here, before a slide has moved the bar, so that startThinkBar can
    // return to it at each showing.
    mThinkBarStart = mThinkBar->getParentOrigin();
    return true;
}

void SettingRefreshOSDScreen::screenEnabled()
{
    startThinkBar();
    if (mLocalUI)
        mLocalUI->handleSettingsRefreshStarted();
}

void SettingRefreshOSDScreen::startThinkBar()
{
    if (!mThinkBar || !mScreenManager)
        return;
    // The bar goes back to rest before it is measured, because the slot is computed from its
    // absolute position; measured where an earlier slide left it, the slot would drift. A bar of
    // 200 by 10 at absolute (100, 40) gives the rectangle 100, 40, 100, 10.
    mThinkBar->setParentOrigin(mThinkBarStart);
    const pavo_rendering::PointI corner = mThinkBar->getAbsoluteOrigin();
    const pavo_rendering::RectSizeI size = mThinkBar->getSize();
    Tolvane::SmartPtr<kz_widgets::SlideThroughAnimation> slide(new kz_widgets::SlideThroughAnimation(
        pavo_rendering::RectI{corner.x, corner.y, int32_t(size.width / 2), int32_t(size.height)}));
    slide->mDirection = kz_widgets::SlideAnimationSettings::kRight;
    slide->setDuration(kThinkBarMs);
    slide->setEasingCurve(kz_widgets::TimeDurationAnimation::kInOutCurve);
    slide->setWidget(mThinkBar.get());
    mScreenManager->addAnimation(slide.get());
    mScreenManager->startAnimations(false);
}

void SettingRefreshOSDScreen::handleScreenEvent(const std::string& event)
{
    if (!mLuiThread)
        return;
    if (event == "Start Refresh Timer") {
        // Removing the pending event first makes a repeated start begin the delay anew instead of
        // queuing a second close. Started at 0 s and again at 10 s, the screen closes at 25 s, not
        // at 15 s.
        mDelayTimeoutEvent->remove(mLuiThread);
        mDelayTimeoutEvent->sendTimed(mLuiThread, kCloseDelayMs);
        KZ_LOG(4, "%s: closing in %u ms", getScreenName().c_str(), kCloseDelayMs);
    } else if (event == "Cancel Refresh Timer") {
        // The result of remove() tells whether a close was pending, so a cancel without a running
        // timer changes nothing and logs nothing.
        if (mDelayTimeoutEvent->remove(mLuiThread))
            KZ_LOG(4, "%s: close called off, staying up", getScreenName().c_str());
    }
}

void SettingRefreshOSDScreen::handleDelayTimeout()
{
    KZ_LOG(4, "%s: settings applied %u ms ago, closing", getScreenName().c_str(), kCloseDelayMs);
    Exit();
}

// The pending close is withdrawn first, since it would otherwise call Exit() for a screen that is
// no longer up. The finished call is the counterpart of the started call in screenEnabled.
void SettingRefreshOSDScreen::screenDisabled()
{
    if (mLuiThread)
        mDelayTimeoutEvent->remove(mLuiThread);
    if (mScreenManager)
        mScreenManager->stopAllAnimations();
    if (mLocalUI)
        mLocalUI->handleSettingsRefreshFinished();
}

// Does not pass on to AnimatedOSDScreen, so Back, Left and Exit are swallowed while the settings
// are being applied.
bool SettingRefreshOSDScreen::handleUIKey(InputEvent event, bool)
{
    if (!event.released && event.key == Keys::kKeySelect) {
        mLastKey = event;
        Back();
    }
    return true;
}

// ---------------------------------------------------------------------------
// 4K content on a television without 4K

FourKContentOnNon4KTVScreen::~FourKContentOnNon4KTVScreen() = default;

bool FourKContentOnNon4KTVScreen::storeForegroundRefs()
{
    mText = lookUp<kz_widgets::TextBox>(mForeground.get(), kTextName);
    return mText != nullptr;
}

// The text is built anew at each showing, because the output resolution may differ from the last
// time.
void FourKContentOnNon4KTVScreen::screenEnabled()
{
    if (mText)
        mText->setText(populateOSDResolution());
}

const char* FourKContentOnNon4KTVScreen::resolutionStringId(uint32_t mask)
{
    // The position in this table is the bit number in the mask, so the order must not change. Mask
    // 0x10 is bit 4 and gives the 1080p id; 0x18 has two bits set and, like 0 or 0x40, matches no
    // entry.
    static const char* const kResolutionIds[] = {
        "HDTV.TVResolutions.480i",  "HDTV.TVResolutions.480p",  "HDTV.TVResolutions.720p",
        "HDTV.TVResolutions.1080i", "HDTV.TVResolutions.1080p", "HDTV.TVResolutions.2160p",
    };
    for (size_t bit = 0; bit < sizeof kResolutionIds / sizeof kResolutionIds[0]; ++bit)
        if (mask == (1u << bit))
            return kResolutionIds[bit];
    return nullptr;
}

std::string FourKContentOnNon4KTVScreen::populateOSDResolution()
{
    if (!mStringManager)
        return std::string();
    // A missing local UI, rendering service or output leaves the mask 0, which has no id, so those
    // cases share the path of an unknown resolution: logged, and the text built without it.
    pavo_rendering::IRenderingService* rendering = mLocalUI ? mLocalUI->getRenderingService() : nullptr;
    pavo_rendering::IOutputService* output = rendering ? rendering->getOutputService() : nullptr;
    const uint32_t mask = output ? static_cast<uint32_t>(output->getResolution()) : 0u;
    const char* id = resolutionStringId(mask);
    if (!id)
        KZ_LOG(2, "%s: output resolution 0x%x is no single known one, left out", getScreenName().c_str(), mask);
    // The only space added is the one after the first string; the last string follows the
    // resolution directly, so spacing there has to come from the strings themselves.
    return mStringManager->requestString("OSD4KContentOnNon4KTV.TVDoesNotSupport4K") + " " +
           (id ? mStringManager->requestString(id) : std::string()) +
           mStringManager->requestString("OSD4KContentOnNon4KTV.TheHighestResolutionAvailable");
}

} // namespace pavo_localui
