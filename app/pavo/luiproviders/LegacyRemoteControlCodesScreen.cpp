/*
 * Pages through the chosen brand's code sets and writes each page as one line of codes.
 * mFirstPosition is the index of the page's first code set, and updateCodePage() derives the rest
 * from it: the directions, whether the More row shows, and the codes fetched from the provider.
 * Select on More and the Back or Left keys move the index by one page and then refresh. On the
 * first page Back leaves the screen, while Done returns straight to the Legacy_RemoteControl menu.
 */
#include "LegacyRemoteControlCodesScreen.h"

#include "LegacyRCSProvider.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "kz/Log.h"
#include "pavocommon/StringManager.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;
using kz_widgets::GridContainer;

namespace {

// The digit the remote expects for the device letter that begins an id.
char deviceDigit(char letter)
{
    // Several letters share a digit, so the id cannot be rebuilt from the code shown.
    switch (letter) {
    case 'A':
    case 'M':
    case 'R':
        return '3';
    case 'V':
    case 'Y':
        return '2';
    case 'T':
        return '1';
    default:
        // Zero, not the character '0', marks an unknown letter; codesText() tests for it.
        return 0;
    }
}

} // namespace

LegacyRemoteControlCodesScreen::LegacyRemoteControlCodesScreen(std::string screenName, LegacyRCSProvider* provider)
    : LegacyRCSScreen(std::move(screenName), provider), mFirstPosition(0)
{
}

LegacyRemoteControlCodesScreen::~LegacyRemoteControlCodesScreen() = default;

bool LegacyRemoteControlCodesScreen::storeForegroundRefs()
{
    mCodes = findRCSWidget<kz_widgets::TextBox>(mForeground.get(), "RcsCodesList");
    mDirections = findRCSWidget<kz_widgets::TextBox>(mForeground.get(), "RcsCodeDirections");
    mMenu = findRCSWidget<kz_widgets::DynamicGridContainer>(mForeground.get(), "RcsDynamicButtonMenu");
    if (!mCodes || !mDirections || !mMenu)
        return false;
    // The layout must have Done in row 0 and More in row 1; a cell of another type fails the cast
    // and the screen reports failure.
    mDoneButton = dynamic_cast<kz_widgets::Button*>(mMenu->getWidgetAtRowColumn(0, 0));
    if (!mDoneButton) {
        logMissingRCSCell(0, 0);
        return false;
    }
    mMoreButton = dynamic_cast<kz_widgets::Button*>(mMenu->getWidgetAtRowColumn(1, 0));
    if (!mMoreButton) {
        logMissingRCSCell(1, 0);
        return false;
    }
    mMenu->setAutoCollapseAlignment(GridContainer::kBottom);
    return true;
}

bool LegacyRemoteControlCodesScreen::modifyBackground(kz_widgets::Container* background)
{
    kz_widgets::TextBox* header = findRCSWidget<kz_widgets::TextBox>(background, "RcsHeader");
    if (!header)
        return false;
    header->setText(mRCSProvider->getModeTypeString() + " " + mRCSProvider->getSelectedBrand() + " " +
                    mStringManager->requestString("Common.Codes"));
    return true;
}

void LegacyRemoteControlCodesScreen::screenEnabled()
{
    // Must come before the page is built, as updateCodePage() reads it.
    mFirstPosition = 0;
    updateCodePage(true);
    mMenu->selectAndGetNextWidget(GridContainer::kTop, true, false);
}

std::string LegacyRemoteControlCodesScreen::codesText(const std::string& prefix, const std::vector<std::string>& ids,
                                                      bool more)
{
    // With prefix "Codes" and ids "T0012", "X5", "A0101" the result is "Codes  10012, 30101": T
    // becomes 1, A becomes 3, and X5 is left out. Two blanks follow the prefix, one from here and
    // one from the first code.
    std::string text = prefix + " ";
    for (const std::string& id : ids) {
        // An empty id has no device letter to look up.
        if (id.empty())
            continue;
        const char digit = deviceDigit(id[0]);
        if (!digit) {
            KZ_LOG(2, "No match %s", id.c_str());
            continue;
        }
        text += " ";
        text += digit;
        text += id.substr(1);
        text += ",";
    }
    // Drops the comma after the last code or, if no id was usable, the blank after the prefix. The
    // text is never empty here, as it starts with at least that blank.
    text.pop_back();
    if (more)
        text += " ...";
    return text;
}

void LegacyRemoteControlCodesScreen::updateCodePage(bool moveFocus)
{
    // Widened to 64 bits so that the sum cannot wrap and signed and unsigned values do not mix.
    // With 40 code sets the pages start at 0, 18 and 36: 18 + 18 < 40 means more, 36 + 18 does
    // not. Exactly 36 sets give two pages, with no empty third.
    const bool more = int64_t(mFirstPosition) + kPageSize < int64_t(mRCSProvider->getCodeSetSize());
    if (more) {
        KZ_LOG(6, "There are more codes after this");
        mDirections->setLabel("RCS.RemoteControlCodes.Directions", "", "");
        mMenu->exposeRowWithWidget(mMoreButton.get());
        // When paging, the focus stays where it is, so repeated Select presses on More keep moving
        // forward.
        if (moveFocus) {
            mMenu->selectAndFocusWidget(mMoreButton.get());
            mFocused = mMoreButton.get();
            mDoneButton->deselect();
        }
    } else {
        KZ_LOG(6, "This is the last page, no more codes");
        mDirections->setLabel("RCS.RemoteControlCodes.DirectionsNoMoreCodes", "", "");
        // Done takes the focus whatever moveFocus says, and before the More row is hidden, so the
        // focus is not left on a hidden button.
        mMenu->selectAndFocusWidget(mDoneButton.get());
        mFocused = mDoneButton.get();
        mMoreButton->deselect();
        mMenu->hideRowWithWidget(mMoreButton.get());
    }
    KZ_LOG(6, "Fetching %u codes starting from position %u", kPageSize, mFirstPosition);
    const Tolvane::vector<std::string> range = mRCSProvider->getCodeRange(mFirstPosition, kPageSize);
    // A brand without code sets ends up here; the text is cleared so that codes from an earlier
    // page do not stay on view.
    if (range.size() == 0) {
        mCodes->setText("");
        KZ_LOG(6, "Provided returned no codes");
        return;
    }
    KZ_LOG(6, "Provided returned list of %u codes", unsigned(range.size()));
    std::vector<std::string> ids;
    for (unsigned i = 0; i < range.size(); ++i)
        ids.push_back(range[i]);
    mCodes->setText(codesText(mStringManager->requestString("RCS.RemoteControlCodes.Codes"), ids, more));
}

void LegacyRemoteControlCodesScreen::forwardOnePage()
{
    // There is no upper check here: handleUIKey() calls this when More has the focus, and the last
    // page hides More.
    mFirstPosition += kPageSize;
    updateCodePage(false);
}

void LegacyRemoteControlCodesScreen::backOnePage()
{
    // Never before the first page, whatever the keys did.
    mFirstPosition = mFirstPosition > kPageSize ? mFirstPosition - kPageSize : 0;
    updateCodePage(false);
}

bool LegacyRemoteControlCodesScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    mLastKey = event;
    GridContainer::GridDirection direction;
    if (RCSButtonMenu::direction(event.key, direction)) {
        mFocused = mMenu->selectAndGetNextWidget(direction, true, false);
        if (mScreenManager)
            mScreenManager->update();
        return true;
    }
    switch (event.key) {
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
        // Back and Left step through the pages first and leave the screen from the first one.
        if (mFirstPosition == 0) {
            Back();
            return true;
        }
        backOnePage();
        break;
    case Keys::kKeySelect: {
        kz_widgets::Widget* focused = mMenu->getCurrentFocus();
        if (focused == mDoneButton.get()) {
            // Drops the screens between this one and the menu, where Back() would leave just this
            // one.
            if (mScreenManager)
                mScreenManager->popToScreen("Legacy_RemoteControl", false);
            return true;
        }
        // Select with neither button focused is swallowed without changing the page.
        if (focused != mMoreButton.get())
            return true;
        forwardOnePage();
        break;
    }
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
    if (mScreenManager)
        mScreenManager->update();
    return true;
}

} // namespace pavo_localui
