/*
 * Runs the two subtitle notices: a one-line toggle that steps through the languages on offer, and
 * a list laid out as a grid of buttons. Each time one is enabled it asks LanguageOSDProvider which
 * subtitle kinds exist and which language is in effect, and the user's choice goes back through
 * setSelectedSubtitleLanguage. storeForegroundRefs has to find the widgets before screenEnabled
 * can show anything in them. The toggle also keeps one timed event on the LUI thread that closes
 * it when no key comes.
 */
#include "LanguageOSDScreens.h"

#include "LanguageOSDProvider.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "kz/Log.h"
#include "pavocommon/StringManager.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_localui {

using pavo_rendering::InputEvent;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

// These ids serve twice: they are handed to the provider as the choice, and to the widgets and the
// string manager as the text to look up.
constexpr char kNone[] = "Subtitles.Language.None";
constexpr char kAutomatic[] = "Subtitles.Language.Automatic";
constexpr char kBullet[] = "\xE2\x80\xA2 ";

// The languages a notice may offer besides None and Automatic, in order.
const char* const kOfferable[] = {
    "Subtitles.Language.English", "Subtitles.Language.Spanish", "Subtitles.Language.Portuguese",
    "Subtitles.Language.Other",   "Subtitles.Language.CC1",     "Subtitles.Language.CC2",
    "Subtitles.Language.CC3",     "Subtitles.Language.CC4",
};

} // namespace

LanguageOSDScreen::LanguageOSDScreen(std::string name, LanguageOSDProvider* provider)
    : LocalUIScreen(std::move(name), provider), mLanguageProvider(provider)
{
}

// --- the toggle ---------------------------------------------------------

SubtitlesToggleOsd::SubtitlesToggleOsd(std::string name, LanguageOSDProvider* provider)
    : LanguageOSDScreen(std::move(name), provider),
      mIndex(0),
      mTimeoutEvent(new Tolvane::AsyncEventAgent0<SubtitlesToggleOsd>(this,
                                                                      &SubtitlesToggleOsd::handleSubtitleOSDTimeout))
{
}

// The timeout event points back at this screen, so one still queued would be delivered to a
// destroyed object. It goes first, then whatever else is queued for the screen.
SubtitlesToggleOsd::~SubtitlesToggleOsd()
{
    if (mLuiThread) {
        mTimeoutEvent->remove(mLuiThread);
        mLuiThread->removeAgentsByReceiver(this);
    }
}

bool SubtitlesToggleOsd::storeForegroundRefs()
{
    // The cast gives null for a missing widget and for one of another type alike, so the one check
    // below covers both.
    mText = mForeground ? dynamic_cast<kz_widgets::TextBox*>(mForeground->findWidget("LanguageTextBox")) : nullptr;
    if (!mText) {
        KZ_LOG(0, "Unable to obtain reference to %s Widget!", "LanguageTextBox");
        return false;
    }
    return true;
}

// Builds the offer anew on each showing, because the kinds in the shared table change with the
// stream. With only English and CC1 present the list becomes None, English, CC1, and a current
// language of CC1 gives index 2.
void SubtitlesToggleOsd::screenEnabled()
{
    LanguageOSDScreen::screenEnabled();
    if (mLuiThread)
        mTimeoutEvent->sendTimed(mLuiThread, kTimeoutMs);
    // Automatic is never offered here: the toggle steps through what the
    // stream really carries.
    mLanguages.clear();
    // None goes in unconditionally, so after enabling the list is not empty and index 0 is valid.
    mLanguages.push_back(kNone);
    for (const char* id : kOfferable)
        if (LanguageOSDProvider::subtitleKind(id) != 0)
            mLanguages.push_back(id);
    // Index 0 stands when the current language is not among those offered, so None is shown then.
    mIndex = 0;
    const std::string& current = mLanguageProvider->getCurrentSubtitleLanguage();
    for (size_t i = 0; i < mLanguages.size(); ++i)
        if (mLanguages[i] == current)
            mIndex = i;
    showLanguage();
}

void SubtitlesToggleOsd::screenDisabled()
{
    // The timer goes before the choice is applied, so it cannot fire into a notice that is already
    // closed.
    if (mLuiThread)
        mTimeoutEvent->remove(mLuiThread);
    // Applied here as well as on the closing keys, because the stack or the timeout can close the
    // notice without a key. After a key the index is unchanged, so the same id is just set again.
    handleLanguageSelected();
    LanguageOSDScreen::screenDisabled();
}

void SubtitlesToggleOsd::showLanguage()
{
    // The list is empty until the first enabling; the bound check leaves the label alone then.
    if (mText && mIndex < mLanguages.size())
        mText->setLabel(mLanguages[mIndex], "", "");
}

// Reports every key as handled, releases included, but only a press restarts the timer or acts.
bool SubtitlesToggleOsd::handleUIKey(InputEvent event, bool)
{
    mLastKey = event;
    if (event.released)
        return true;
    if (mLuiThread) {
        // The pending timeout is taken back before a new one is sent. Without that, the one from
        // an earlier key would still close the notice 3 s after that key.
        mTimeoutEvent->remove(mLuiThread);
        mTimeoutEvent->sendTimed(mLuiThread, kTimeoutMs);
    }
    switch (event.key) {
    case Keys::kKeyRight:
        handleNextLanguage();
        break;
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
    case Keys::kKeyExit:
        handleLanguageSelected();
        Exit();
        break;
    default:
        KZ_LOG(7, "No handle for key event [0x%08X]", unsigned(event.key));
        break;
    }
    return true;
}

void SubtitlesToggleOsd::handleNextLanguage()
{
    // Also keeps the modulo below from dividing by zero.
    if (mLanguages.empty())
        return;
    // Wraps at the end: with three entries the index goes 0, 1, 2 and back to 0.
    mIndex = (mIndex + 1) % mLanguages.size();
    showLanguage();
    if (mScreenManager)
        mScreenManager->update();
}

void SubtitlesToggleOsd::handleLanguageSelected()
{
    // Catches a notice that was never enabled: its list has size 0 and its index is 0, so nothing
    // is chosen.
    if (mIndex >= mLanguages.size()) {
        KZ_LOG(0, "Selected item %d exceeds the size %d of the buttons vector", int(mIndex), int(mLanguages.size()));
        return;
    }
    // The first call only stores the id that getCurrentSubtitleLanguage returns; the second does
    // the work of applying it.
    mLanguageProvider->setCurrentLanguage(mLanguages[mIndex]);
    mLanguageProvider->setSelectedSubtitleLanguage(mLanguages[mIndex]);
}

// Only closes the notice. The language shown is applied by screenDisabled on the way out.
void SubtitlesToggleOsd::handleSubtitleOSDTimeout()
{
    KZ_LOG(4, "%s: no key for %u ms, closing with %s", getScreenName().c_str(), kTimeoutMs,
           mIndex < mLanguages.size() ? mLanguages[mIndex].c_str() : "nothing");
    Exit();
}

// --- the list -----------------------------------------------------------

SubtitlesOsd::SubtitlesOsd(std::string name, LanguageOSDProvider* provider)
    : LanguageOSDScreen(std::move(name), provider)
{
}

bool SubtitlesOsd::storeForegroundRefs()
{
    mGrid = mForeground ? dynamic_cast<kz_widgets::DynamicGridContainer*>(mForeground->findWidget("LanguageGrid"))
                        : nullptr;
    if (!mGrid) {
        KZ_LOG(0, "Unable to obtain reference to %s Widget!", "LanguageGrid");
        return false;
    }
    struct Row {
        const char* button;
        const char* id;
    };
    // Every id in kOfferable, and None and Automatic, needs a row here: screenEnabled looks their
    // buttons up without a null check.
    static const Row rows[] = {
        {"NoneButton", kNone},
        {"AutomaticButton", kAutomatic},
        {"EnglishButton", "Subtitles.Language.English"},
        {"SpanishButton", "Subtitles.Language.Spanish"},
        {"PortugueseButton", "Subtitles.Language.Portuguese"},
        {"OtherButton", "Subtitles.Language.Other"},
        {"CC1Button", "Subtitles.Language.CC1"},
        {"CC2Button", "Subtitles.Language.CC2"},
        {"CC3Button", "Subtitles.Language.CC3"},
        {"CC4Button", "Subtitles.Language.CC4"},
    };
    // Collected in a local map and taken over only when all ten buttons were found, so a missing
    // one does not leave mButtons half filled.
    Tolvane::map<std::string, Tolvane::SmartPtr<kz_widgets::Button>> buttons;
    for (const Row& row : rows) {
        kz_widgets::Button* button = dynamic_cast<kz_widgets::Button*>(mForeground->findWidget(row.button));
        if (!button) {
            KZ_LOG(0, "Unable to obtain reference to %s Widget!", row.button);
            return false;
        }
        buttons.add(row.id, button);
    }
    mButtons = buttons;
    mFocus = *mButtons.getValue(kNone);
    mLastFocus = mFocus;
    return true;
}

void SubtitlesOsd::screenEnabled()
{
    LanguageOSDScreen::screenEnabled();
    if (!mGrid)
        return;
    const int locale = Tolvane::Q600BcmPlatformSettings().getLocale();
    std::vector<std::string> visible{kNone};
    // On locale 3 Automatic is neither shown nor put in the visible list, so it cannot be marked
    // below either.
    if (locale == 3)
        mGrid->hideRowWithWidget(mButtons.getValue(kAutomatic)->get());
    else
        visible.push_back(kAutomatic);
    for (const char* id : kOfferable) {
        const bool supported = LanguageOSDProvider::subtitleKind(id) != 0;
        KZ_LOG(6, "%s supported = %s", id, supported ? "TRUE" : "FALSE");
        // Set in both directions, since a row hidden at the last showing may be available now.
        mGrid->setRowWithWidgetVisibility(mButtons.getValue(id)->get(), supported);
        if (supported)
            visible.push_back(id);
    }

    // The language in effect carries the bullet and the focus; None when it
    // is not offered.
    std::string marked = mLanguageProvider->getCurrentSubtitleLanguage();
    bool found = false;
    for (const std::string& id : visible)
        found = found || id == marked;
    if (!found)
        marked = kNone;
    for (unsigned i = 0; i < mButtons.size(); ++i) {
        const std::string& id = *mButtons.getKey(i);
        kz_widgets::Button* button = mButtons.get(i)->get();
        std::string label, pre, post;
        // The label is read back so that it can be written again unchanged with a new prefix and
        // suffix.
        button->getLabelAttributes(label, pre, post);
        if (id == kAutomatic) {
            // What Automatic means now: the default audio language's
            // subtitles, or none while that language plays.
            const std::string& code = mLanguageProvider->getDefaultAudioLanguage();
            std::string meaning = kNone;
            // With a default of "spa" while "eng" plays, Automatic means Spanish and the button
            // ends in the Spanish text in angle brackets. While "spa" itself plays it means None.
            if (mLanguageProvider->getCurrentAudioLanguageCode() != code) {
                meaning = LanguageOSDProvider::subtitleIdOfAudioCode(code, true);
                if (meaning.empty()) {
                    KZ_LOG(0, "Invalid default audio language");
                    meaning = kNone;
                }
            }
            post = " <" + (mStringManager ? mStringManager->requestString(meaning) : meaning) + ">";
        }
        const bool isMarked = id == marked;
        // The prefix is written on every button, empty on the unmarked ones, which clears a bullet
        // left from an earlier showing.
        button->setLabel(label, isMarked ? kBullet : "", post);
        if (isMarked) {
            // The old focus is deselected before the grid selects the new one, so two buttons do
            // not look selected together.
            if (mFocus)
                mFocus->deselect();
            mFocus = button;
            mGrid->selectAndFocusWidget(button);
        }
    }
}

bool SubtitlesOsd::handleUIKey(InputEvent event, bool)
{
    mLastKey = event;
    if (event.released)
        return true;
    switch (event.key) {
    case Keys::kKeyDown:
    case Keys::kKeyUp:
        if (mGrid) {
            kz_widgets::Widget* next = mGrid->selectAndGetNextWidget(
                event.key == Keys::kKeyDown ? kz_widgets::GridContainer::kDown : kz_widgets::GridContainer::kUp, true,
                false);
            // When the grid returns nothing, or something that is no button, the focus stays where
            // it was.
            if (kz_widgets::Button* button = dynamic_cast<kz_widgets::Button*>(next)) {
                mLastFocus = mFocus;
                mFocus = button;
            }
        }
        if (mScreenManager)
            mScreenManager->update();
        break;
    case Keys::kKeySelect:
        // Select is the one key that applies anything; the default branch closes the list and
        // leaves the language as it is.
        handleLanguageSelected(mFocus.get());
        Exit();
        break;
    default:
        Exit();
        break;
    }
    return true;
}

void SubtitlesOsd::handleLanguageSelected(kz_widgets::Widget* widget)
{
    kz_widgets::Button* button = dynamic_cast<kz_widgets::Button*>(widget);
    if (!button) {
        KZ_LOG(0, "SubtitlesOsd was unable to cast its last focus to Button! Unable to set subtitle language!");
        return;
    }
    // Finds the id from the button by comparing pointers, the reverse of the map's own lookup.
    for (unsigned i = 0; i < mButtons.size(); ++i) {
        if (mButtons.get(i)->get() == button) {
            mLanguageProvider->setSelectedSubtitleLanguage(*mButtons.getKey(i));
            return;
        }
    }
    KZ_LOG(0, "%s: the focused button %s is no language of ours", getScreenName().c_str(), button->getName().c_str());
}

} // namespace pavo_localui
