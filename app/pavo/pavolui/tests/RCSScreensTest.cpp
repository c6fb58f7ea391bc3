// The remote-setup screens that wait for the remote-control service and
// report its results, the two main menus with the battery check before
// programming, the Legacy code list and the receiver-mode and multi-box
// screens, on the simulated box with the shipped descriptions and English
// texts, over the scripted service; its delays run on the test clock.
// PAVO_UPDATE_REFERENCES=1 rewrites the reference pictures.

#include "SettingsBox.h"

#include "LegacyMultiBoxScreen.h"
#include "LegacyRFSetupScreen.h"
#include "LegacyRCSProvider.h"
#include "LegacyReceiverCodesScreen.h"
#include "LegacyReceiverModeScreen.h"
#include "LegacyRemoteControlCodesScreen.h"
#include "RCSProvider.h"
#include "RF4CERCSProvider.h"
#include "RF4CERFSetupScreen.h"
#include "RF4CEVolumeLockAssignedScreen.h"
#include "ScriptedRCS.h"

#include "TextBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <unistd.h>

using namespace pavo_localui;
using pavo_rcs::RCS;
using pavo_rcs::ScriptedRCS;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

// The comma operator runs install() and then yields true, so the scripted service is in place
// during static initialisation, before a fixture creates its local UI. SetUp asserts the constant,
// so it is also read somewhere.
const bool gScripted = (ScriptedRCS::install(), true);

// Encodes wide text as UTF-8 so that it can be compared with plain string literals. It writes one,
// two or three bytes by size, which covers characters up to U+FFFF. U+00E9 takes the two-byte
// branch: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9.
std::string narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) {
        const uint32_t u = uint32_t(c);
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else {
            // Three bytes carry 4, 6 and 6 bits. For U+2026 they are 0xE0 | 2, 0x80 | 0 and 0x80 |
            // 0x26, that is E2 80 A6.
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

} // namespace

// Base fixture for the screen tests. It registers the dispatcher and both families' providers with
// a real local UI, and its helpers follow one pattern: do something on the LUI thread, wait until
// the queued work is done, then read the screen, the log or the service's list of calls from the
// test thread.
class RCSScreenBox : public lui_test::SettingsBox
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gScripted);
        SettingsBox::SetUp();
        // A fatal assertion inside the base SetUp leaves only that function, so the failure has to
        // be checked here before the local UI is used.
        if (HasFatalFailure())
            return;
        mService = ScriptedRCS::instance();
        ASSERT_TRUE(mService);
        // The service is one instance shared by the tests of the program. Outcomes, delays and
        // recorded calls from an earlier test would otherwise spoil the counts that called()
        // returns.
        mService->reset();
        ASSERT_TRUE(mService->loadCodeDatabase(RCS_CODE_DATABASE));
        // The three providers take the raw pointer to the local UI, so they can be created only
        // after the base SetUp has made it. They must be registered before startElement() can
        // reach them by element name.
        mDispatcher = new RCSProvider(mUI.get());
        mLegacy = new LegacyRCSProvider(mUI.get());
        mRF4CE = new RF4CERCSProvider(mUI.get());
        // The list type is spelled out because the three pointers have different classes and a
        // bare braced list could not deduce a common one.
        for (ComponentProvider* provider :
             std::initializer_list<ComponentProvider*>{mDispatcher.get(), mLegacy.get(), mRF4CE.get()})
            mUI->registerProvider(provider);
    }

    // Undoes SetUp in reverse: the providers are stopped while the service can still answer them,
    // then the service is cleared, and the references go before the base class tears down the
    // local UI they were built with.
    void TearDown() override
    {
        // SetUp may have stopped at an assertion, so neither the local UI nor the service can be
        // taken for granted here.
        if (mUI)
            mUI->StopAllProviders();
        if (mService)
            mService->reset();
        // Dropped by hand because members are otherwise destroyed only after TearDown has
        // returned, which is later than the base tear-down.
        mDispatcher = nullptr;
        mLegacy = nullptr;
        mRF4CE = nullptr;
        SettingsBox::TearDown();
    }

    // Starts an element as the local UI would for a given key. The key matters to the providers:
    // kKeyRF4CEProgram with "RF4CERemote" opens simple pairing instead of the menu. With no key
    // given, the element's normal first screen comes up.
    void startElement(const std::string& element, Keys::Keys key = Keys::kKeyNone)
    {
        pavo_rendering::InputEvent event;
        event.key = key;
        mUI->startProvider(element, event);
        // The start runs through queues, so without both waits a following top() could still
        // report the screen from before the start.
        settle();
        settleLui();
    }

    void stopAll()
    {
        mUI->StopAllProviders();
        settle();
    }

    // Puts a screen directly on top of the stack, bypassing the menus that normally lead to it. A
    // provider must already be started, since the screens read their flow state from it.
    void push(const std::string& screen)
    {
        onLui([&] { mUI->getScreenManager()->pushScreen(screen); });
        settleLui();
    }

    // A press and its release, as the remote sends them.
    void tap(Keys::Keys code)
    {
        // Several controls open on the press and act on the release, so tests that care about the
        // difference use press() with its second argument instead of tap().
        press(code);
        press(code, true);
    }

    // The service's delayed answers, and what they set going on the LUI thread.
    void step(uint64_t ms)
    {
        // Moving the clock makes a delayed answer due; the two waits then let its consequences
        // run. Delays add up over calls: after step(1000) and step(2000) an answer scripted for
        // 2000 ms is 1000 ms overdue.
        advance(ms);
        settle();
        settleLui();
    }

    std::string top() { return mUI->getScreenManager()->getCurrentScreen(); }

    // The service answers on its own thread and the answer travels through
    // the status manager: wait for what it sets going, not for a time.
    template <class Condition>
    bool waitFor(Condition condition)
    {
        // The queues are drained again on each poll, because the service's thread may post its
        // answer between two looks. The condition itself runs on the calling thread and so has to
        // be one that may be evaluated there.
        return lui_test::eventually([&] {
            settle();
            settleLui();
            return condition();
        });
    }

    bool reaches(const std::string& screen)
    {
        // Gives false when the screen does not appear before the wait runs out; callers then print
        // top() to show where the flow stood instead.
        return waitFor([&] { return top() == screen; });
    }

    // What a widget of the top screen's foreground shows.
    std::string text(const std::string& widget)
    {
        // Distinguishes a missing widget from one that shows an empty text, so a comparison with
        // "" cannot pass just because the name was not found.
        std::string out = "(no widget)";
        // The widget tree is used by the LUI thread, so the whole lookup, including the reading of
        // the text, is done in one task there and only the finished string comes back.
        onLui([&] {
            kz_widgets::Container* tree = mUI->getScreenManager()->getScreenForeground(top());
            kz_widgets::Widget* found = tree ? tree->findWidget(widget) : nullptr;
            // A drop-down shows its value in the second cell.
            if (auto* grid = dynamic_cast<kz_widgets::GridContainer*>(found))
                found = grid->getWidgetAtRowColumn(0, 1);
            // The cast gives null both for a widget that was not found and for one that shows no
            // text, and in either case the "(no widget)" answer stands.
            auto* renderer = dynamic_cast<kz_widgets::TextRenderer*>(found);
            if (renderer) {
                std::wstring t;
                renderer->getText(t);
                out = narrow(t);
            }
        });
        return out;
    }

    // The text a screen writes into a background text box of that name.
    template <class Screen, class Provider>
    std::string backgroundText(Provider* provider, const char* screenName, const char* widget, bool* ok = nullptr)
    {
        // Checks the text without showing the screen. A separate screen object is built for the
        // provider and handed a background that holds nothing but an empty text box of the
        // expected name; whatever modifyBackground() writes there is returned. The provider's
        // current state decides the text, so it must be set up before the call.
        std::string out;
        onLui([&] {
            Tolvane::SmartPtr<Screen> screen(new Screen(screenName, provider));
            Tolvane::SmartPtr<kz_widgets::Container> background(new kz_widgets::Container(RectSizeI{1920, 1080}));
            Tolvane::SmartPtr<kz_widgets::TextBox> box(new kz_widgets::TextBox(RectSizeI{600, 60}));
            // modifyBackground() finds its target by name, so the box must bear the widget name
            // that the shipped description uses.
            box->setName(widget);
            background->addWidget(box.get());
            // The return value is passed out through ok for tests that also require the screen to
            // report that it changed the background.
            const bool modified = screen->modifyBackground(background.get());
            if (ok)
                *ok = modified;
            std::wstring t;
            box->getText(t);
            out = narrow(t);
        });
        return out;
    }

    int logged(int level, const std::string& line)
    {
        // Whole lines are compared, so a count covers one exact message with its values, and tests
        // can demand that something was logged once and no more. The log is not cleared between
        // the cases of a test; counts build up.
        const std::vector<std::string> lines = loggedAt(level);
        return int(std::count(lines.begin(), lines.end(), line));
    }

    int called(const std::string& call)
    {
        // A recorded call is its name followed by its arguments, as in "setVolumeLock 1". The
        // whole string must match, so asking for another argument or for the bare name does not
        // count it.
        const std::vector<std::string> calls = mService->calls();
        return int(std::count(calls.begin(), calls.end(), call));
    }

    using RectSizeI = pavo_rendering::RectSizeI;

    // Points at the shared instance and owns nothing; it stays null when SetUp stops early, which
    // TearDown checks.
    ScriptedRCS* mService = nullptr;
    // Started elements pass through this one first when they bear a general remote id. The tests
    // here mostly name a family's element directly, so they do not depend on the choice it makes.
    Tolvane::SmartPtr<RCSProvider> mDispatcher;
    Tolvane::SmartPtr<LegacyRCSProvider> mLegacy;
    Tolvane::SmartPtr<RF4CERCSProvider> mRF4CE;
};

// ---------------------------------------------------------------------------
// RF4CE screens that wait for the service

class RF4CEWait : public RCSScreenBox
{
};

TEST_F(RF4CEWait, PairingAttemptWaitsForTheServicesAnswer)
{
    // The outcome is scripted before the start because the attempt screen asks for pairing by
    // itself as soon as it is shown.
    mService->setOutcome(ScriptedRCS::kPair, true, 2000);
    startElement("RF4CERemote", Keys::kKeyRF4CEProgram);
    ASSERT_EQ("RF4CE_SimplePairingAttempt", top());
    EXPECT_EQ(1, called("pairRemote"));
    // Back and Left do not leave a pairing under way.
    press(Keys::kKeyBack);
    press(Keys::kKeyLeft);
    // One second into a two-second answer the attempt must still be up, which shows that neither
    // Back nor Left ended it.
    step(1000);
    EXPECT_EQ("RF4CE_SimplePairingAttempt", top());
    // Total time is now 3000 ms, past the scripted 2000, so the answer is due.
    step(2000);
    EXPECT_TRUE(reaches("RF4CE_SimplePairingSuccess")) << top();
    EXPECT_EQ(1, logged(5, "Pairing was successful"));
    // Select on the success screen ends the whole setup, not just the screen, and the empty
    // element name shows this.
    press(Keys::kKeySelect);
    settle();
    EXPECT_EQ("", mUI->getElement());

    // A failure offers the RF setup; Select there gives it.
    stopAll();
    // A new outcome applies to the next attempt; stopping first makes sure that the next start
    // opens a fresh attempt screen.
    mService->setOutcome(ScriptedRCS::kPair, false, 500);
    startElement("RF4CERemote", Keys::kKeyRF4CEProgram);
    step(500);
    ASSERT_TRUE(reaches("RF4CE_SimplePairingFail")) << top();
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("RF4CE_RFSetup", top());

    // Select while pairing gives up: the remote stays IR and setup ends.
    stopAll();
    // The clock is not advanced in this part, so the answer due at 4000 ms cannot arrive before
    // Select does.
    mService->setOutcome(ScriptedRCS::kPair, true, 4000);
    startElement("RF4CERemote", Keys::kKeyRF4CEProgram);
    ASSERT_EQ("RF4CE_SimplePairingAttempt", top());
    press(Keys::kKeySelect);
    settle();
    EXPECT_EQ("", mUI->getElement());
    // At least one call is required rather than exactly one, so the check holds if stopping the
    // provider sets the type as well.
    EXPECT_LE(1, called("setRemoteType IR"));
}

TEST_F(RF4CEWait, VolumeLockIgnoresKeysUntilItsResult)
{
    mService->setKeyInputType(RCS::kKeyInputRF4CE);
    // Both devices are programmed because the directions name the two of them, the TV by its brand
    // and the audio device by its own.
    mService->setProgrammedInfo(RCS::kModeTV, "Alderon Television", "Alderon");
    mService->setProgrammedInfo(RCS::kModeAV1, "Brightvale Audio", "Brightvale");
    startElement("RF4CERemote");
    push("RF4CE_VolumeLock");
    ASSERT_EQ("RF4CE_VolumeLock", top());
    const std::string directions = text("RcsDirections");
    EXPECT_NE(std::string::npos, directions.find("Alderon TV or your Brightvale audio")) << directions;

    // The delay keeps the screen waiting long enough for the three keys below to arrive before the
    // answer does.
    mService->setOutcome(ScriptedRCS::kVolumeLock, false, 1000);
    press(Keys::kKeySelect);   // row 0: the audio device
    EXPECT_EQ(1, called("setVolumeLock 1"));
    for (Keys::Keys key : {Keys::kKeyDown, Keys::kKeySelect, Keys::kKeyBack})
        press(key);
    // One line for each of the three keys. Had Select been taken, the call count below would have
    // risen; had Back been taken, the screen would be gone.
    EXPECT_EQ(3, logged(2, "Acquire Code active, ignoring input!"));
    EXPECT_EQ(1, called("setVolumeLock 1"));
    EXPECT_EQ("RF4CE_VolumeLock", top());
    step(1000);
    ASSERT_TRUE(reaches("RF4CE_CodeTransmitResult")) << top();
    // The failure names the audio device it was for.
    EXPECT_EQ("Code Not Sent", text("RcsHeader"));
    // The result screen takes the name from the provider's volume-lock target, which is set when
    // the lock is requested and so is known even when the request fails.
    EXPECT_NE(std::string::npos, text("RcsDirections").find("Brightvale Audio Device")) << text("RcsDirections");

    // The TV row, and a success.
    onLui([&] { mUI->getScreenManager()->replaceScreen("RF4CE_VolumeLock"); });
    // The failure replaced the volume-lock screen, so a fresh one is put back in its place. It
    // starts on row 0 and waits for nothing, hence the single Down to reach the TV row.
    settleLui();
    mService->setOutcome(ScriptedRCS::kVolumeLock, true);
    press(Keys::kKeyDown);
    press(Keys::kKeySelect);
    EXPECT_TRUE(reaches("RF4CE_VolumeLockAssigned")) << top();
    EXPECT_EQ("TV", mRF4CE->getVolumeLockTarget());
}

// The assigned-directions text by the volume-lock target; an unknown target
// leaves brand and device empty.
TEST_F(RF4CEWait, VolumeLockAssignedNamesTheTarget)
{
    mService->setKeyInputType(RCS::kKeyInputRF4CE);
    mService->setProgrammedInfo(RCS::kModeTV, "Alderon Television", "Alderon");
    mService->setProgrammedInfo(RCS::kModeAV1, "Brightvale Audio", "Brightvale");
    // The provider has to be running, as the text is built from its programmed info and its last
    // volume-lock target.
    startElement("RF4CERemote");
    struct Case {
        const char* target;
        const char* expected;
    };
    // In the last text the two blanks stand on either side of an empty brand, and the full stop
    // follows an empty device name.
    const Case cases[] = {
        {"TV", "The volume keys now control your Alderon Television."},
        {"AV1", "The volume keys now control your Brightvale Audio Device."},
        {"", "The volume keys now control your  ."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        onLui([&] {
            // Copies the service's programmed brands into the provider first, since the text is
            // made from the provider's copy.
            mRF4CE->updateProgrammedInfo();
            if (std::string(c.target) == "TV")
                mRF4CE->setVolumeLockTV();
            else if (std::string(c.target) == "AV1")
                mRF4CE->setVolumeLockAV();
        });
        // The case before this one left "AV1" as the target. Stopping the provider clears it,
        // which is how the unset target is reached without a setter for it.
        if (!*c.target) {
            onLui([&] { mRF4CE->Stop("RF4CERemote", pavo_rendering::InputEvent()); });
        }
        EXPECT_EQ(c.expected, (backgroundText<RF4CEVolumeLockAssignedScreen>(mRF4CE.get(), "RF4CE_VolumeLockAssigned",
                                                                            "RcsDirections")));
    }
    // A count of one shows that the two cases with a target did not take the fallback.
    EXPECT_EQ(1, logged(0, "Volume Lock device not set!"));
}

TEST_F(RF4CEWait, CopySettingsGoesOnByTheRemoteAndTheResult)
{
    // An IR remote cannot take the copy: straight to the result screen.
    mService->setKeyInputType(RCS::kKeyInputRF4CEOnIR);
    // Started while the remote reports RF4CE on IR, so the copy screen must refuse before it asks
    // the service.
    startElement("RF4CERemote");
    push("RF4CE_CopySettings");
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ(1, logged(2, "Cannot copy settings because remote is not in RF mode!"));
    EXPECT_EQ(0, called("copyPrograms"));
    EXPECT_EQ("RF4CE_CodeTransmitResult", top());

    // The change takes effect without a restart of the provider: the copy screen looks at the
    // remote's state again when Select is pressed.
    mService->setKeyInputType(RCS::kKeyInputRF4CE);
    onLui([&] { mUI->getScreenManager()->replaceScreen("RF4CE_CopySettings"); });
    settleLui();
    mService->setOutcome(ScriptedRCS::kCopy, true, 800);
    // Polling is switched on at other moments too, so only the growth caused by this Select is
    // checked.
    const int polls = called("enableAutoPoll");
    press(Keys::kKeySelect);
    EXPECT_EQ(1, called("copyPrograms"));
    EXPECT_EQ(polls + 1, called("enableAutoPoll"));
    press(Keys::kKeyDown);
    // The earlier refusal in IR mode logged a different line, so this count belongs to the Down
    // pressed during the wait alone.
    EXPECT_EQ(1, logged(2, "Acquire Code active, ignoring input!"));
    step(800);
    ASSERT_TRUE(reaches("RF4CE_SettingsCopied")) << top();
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("RF4CE_ProgramRemote", top());
}

TEST_F(RF4CEWait, LowBatteryNoticeMovesByOneRow)
{
    startElement("RF4CERemote_LowBatteryOSD");
    ASSERT_EQ("RF4CE_LowBatteryScreen", top());
    // With two rows, the channel key lands on the second one, which leads to the battery
    // information.
    press(Keys::kKeyChannelDown);
    press(Keys::kKeySelect, true);   // a release does nothing
    EXPECT_EQ("RF4CE_LowBatteryScreen", top());
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("RF4CE_MoreBatteryInfo", top());
    press(Keys::kKeyBack);
    settleLui();
    // Back uncovered the notice on its second row; Channel Up moves to the first, whose Select
    // ends the element.
    press(Keys::kKeyChannelUp);
    press(Keys::kKeySelect);
    settle();
    EXPECT_EQ("", mUI->getElement());
}

// ---------------------------------------------------------------------------
// Main screens and code results

class RCSMain : public RCSScreenBox
{
};

TEST_F(RCSMain, CodeListShowsTheRemotesDigits)
{
    // The letter of a code-set id becomes a leading digit and the four digits follow: T0100 gives
    // 10100, A0301 gives 30301, V0201 gives 20201. M and R also give 3, and Y gives 2.
    struct Case {
        std::vector<std::string> ids;
        bool more;
        const char* expected;
    };
    // An id with an unknown letter, a lower-case one or an empty id is left out without leaving a
    // stray comma. When nothing remains, the label stands alone without the blanks that would
    // precede a list.
    const Case cases[] = {
        {{"T0100", "A0301", "V0201", "Z0900"}, false, "Codes:  10100, 30301, 20201"},
        {{"M0401", "Y0402", "R0404", ""}, true, "Codes:  30401, 20402, 30404 ..."},
        {{"Z0900", "t0504"}, false, "Codes:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.expected, LegacyRemoteControlCodesScreen::codesText("Codes:", c.ids, c.more));
    }
    // Z0900 occurs in the first and the last case, t0504 only in the last, and each occurrence
    // logs once.
    EXPECT_EQ(2, logged(2, "No match Z0900"));
    EXPECT_EQ(1, logged(2, "No match t0504"));
}

TEST_F(RCSMain, FortyCodesPageByEighteen)
{
    startElement("LegacyRemote");
    onLui([&] {
        // The mode and the brand must be chosen before the screen is pushed, because the list it
        // pages through is the provider's list of code sets for that brand.
        mLegacy->setRemoteMode("TV");
        mLegacy->selectBrand("Farhaven");
    });
    ASSERT_EQ(40, mLegacy->getCodeSetSize());
    push("Legacy_RemoteControlCodes");
    ASSERT_EQ("Legacy_RemoteControlCodes", top());
    // Builds the expected list for codes first to last: 1 becomes 10601, 18 becomes 10618 and 40
    // becomes 10640. The comma after the last code is removed again.
    auto shown = [&](int first, int last) {
        std::string s = "Codes: ";
        for (int i = first; i <= last; ++i)
            s += " 1" + std::string(i < 10 ? "060" : "06") + std::to_string(i) + ",";
        s.pop_back();
        return s;
    };
    // Forty codes make pages of 18, 18 and 4. The trailing dots mark that more follow, so they are
    // missing on the third page.
    EXPECT_EQ(shown(1, 18) + " ...", text("RcsCodesList"));
    press(Keys::kKeyDown);   // from Done to More Codes
    press(Keys::kKeySelect);
    // The focus stays on More Codes after a page change, so a second Select goes straight from
    // codes 19 to 36 on to 37 to 40.
    press(Keys::kKeySelect);
    EXPECT_EQ(shown(37, 40), text("RcsCodesList"));
    EXPECT_EQ("Try each code in turn. These are the last codes for this brand.", text("RcsCodeDirections"));
    // Back goes through the pages in reverse and leaves the screen only from the first one, so it
    // takes three presses to reach the menu from the third page.
    press(Keys::kKeyBack);
    EXPECT_EQ(shown(19, 36) + " ...", text("RcsCodesList"));
    press(Keys::kKeyBack);
    EXPECT_EQ(shown(1, 18) + " ...", text("RcsCodesList"));
    press(Keys::kKeyBack);
    settleLui();
    EXPECT_EQ("Legacy_RemoteControl", top());
}

TEST_F(RCSMain, LegacyMenuSkipsIRRFAndFollowsMultibox)
{
    startElement("LegacyRemote");
    ASSERT_EQ("Legacy_RemoteControl", top());
    press(Keys::kKeyDown);   // past the disabled IR/RF row
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("Legacy_ReceiverMode", top());
    press(Keys::kKeyBack);
    settleLui();
    // Changed while the menu is already up: the row asks for the multi-box state at the moment of
    // Select, not when the menu was opened. The focus is still on the receiver-mode row after
    // Back.
    mService->setMultiboxActivated(true);
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("Legacy_ReceiverModeConfirm", top());
    press(Keys::kKeyBack);
    settleLui();
    // The channel key jumps to the end of the menu, the multi-box row, which asks for confirmation
    // whatever the state.
    press(Keys::kKeyChannelDown);
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("Legacy_MultiBoxConfirm", top());
}

TEST_F(RCSMain, LegacyMenuPictureMatchesItsReference)
{
    startElement("LegacyRemote");
    // Asserted before the comparison so that a wrong screen is reported by its name and not as a
    // picture that differs.
    ASSERT_EQ("Legacy_RemoteControl", top());
    EXPECT_TRUE(matchesReference(screenPicture(), reference("legacy_remote_control.png"), 2));
}

TEST_F(RCSMain, RF4CEMenuPictureMatchesItsReference)
{
    mService->setKeyInputType(RCS::kKeyInputRF4CE);
    startElement("RF4CERemote");
    ASSERT_EQ("RF4CE_RemoteControl", top());
    EXPECT_TRUE(matchesReference(screenPicture(), reference("rf4ce_remote_control.png"), 2));
}

// A weak battery opens the notice in place of the chosen row; the screen
// takes no key while the remote is asked.
TEST_F(RCSMain, BatteryGateBeforeProgramming)
{
    mService->setKeyInputType(RCS::kKeyInputRF4CE);
    // A status of 1 is the warning level here, and its delay of 1500 ms leaves time to press keys
    // during the query.
    mService->setBatteryAnswer(1, 1500);
    startElement("RF4CERemote");
    ASSERT_EQ("RF4CE_RemoteControl", top());
    press(Keys::kKeySelect);
    // Select does not open the row's screen yet: the query goes out first and the row waits for
    // its answer.
    EXPECT_EQ(1, called("requestBatteryStatus"));
    press(Keys::kKeyDown);
    press(Keys::kKeySelect);
    // Neither key got through: Down would have moved the choice, and Select would have sent a
    // second query.
    EXPECT_EQ(1, called("requestBatteryStatus"));
    step(1500);
    EXPECT_TRUE(waitFor([&] { return logged(5, "Battery Status is Warning") == 1; }));
    // The notice is drawn over the menu and does not become the current screen, so top() still
    // names the menu and the notice is recognised by its title.
    EXPECT_EQ("RF4CE_RemoteControl", top());
    EXPECT_EQ("Low Battery", text("SmallOSDTitle"));
    // More information, half a second after the key.
    press(Keys::kKeyDown);
    press(Keys::kKeySelect);
    EXPECT_EQ("RF4CE_RemoteControl", top());
    // The notice acts 500 ms after the key, so the menu is still on top until the clock has moved
    // that far.
    step(500);
    EXPECT_TRUE(reaches("RF4CE_MoreBatteryInfo")) << top();
    press(Keys::kKeyBack);
    settleLui();

    // A good battery lets the row through; a failed query leaves the flag.
    mService->setBatteryAnswer(0, 100);
    // The focus is still on the programming row, so the same Select now shows what a good answer
    // of 0 does.
    press(Keys::kKeySelect);
    step(100);
    EXPECT_TRUE(reaches("RF4CE_ProgramRemote")) << top();
    press(Keys::kKeyBack);
    settleLui();
    mService->setBatteryAnswer(1, RCS::kBatteryQueryTimeoutMs);
    // The delay equals the query's time limit, so the query ends as failed. The last known status
    // was good and stays in force, so the row opens although the battery state is unknown.
    press(Keys::kKeySelect);
    step(RCS::kBatteryQueryTimeoutMs);
    EXPECT_TRUE(waitFor([&] { return logged(2, "Battery Status is Unknown") == 1; }));
    EXPECT_EQ("RF4CE_ProgramRemote", top());
}

TEST_F(RCSMain, CopyRowIsOfferedOnlyToAProgrammedRF4CERemote)
{
    // A programmed TV alone is not enough for the copy row: the remote also has to be in RF, which
    // this type is not.
    mService->setKeyInputType(RCS::kKeyInputRF4CEOnIR);
    mService->setProgrammedInfo(RCS::kModeTV, "Alderon Television", "Alderon");
    startElement("RF4CERemote");
    mService->setBatteryAnswer(0, 0);
    press(Keys::kKeyDown);
    // If the copy row could be reached, two presses would stop on it and the reset below would not
    // be called.
    press(Keys::kKeyDown);   // skips the grey copy row
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ(1, called("resetSettings"));
    EXPECT_EQ("RF4CE_ResetRemote", top());

    stopAll();
    // The menu is started again with a remote in RF, and the TV is programmed anew because the
    // settings were reset above.
    mService->setKeyInputType(RCS::kKeyInputRF4CE);
    mService->setProgrammedInfo(RCS::kModeTV, "Alderon Television", "Alderon");
    startElement("RF4CERemote");
    press(Keys::kKeyChannelDown);
    // Channel Down goes to the last row, the reset, and one step up from there is the copy row now
    // that it is enabled.
    press(Keys::kKeyUp);
    press(Keys::kKeySelect);
    EXPECT_TRUE(reaches("RF4CE_CopySettings")) << top();
}

TEST_F(RCSMain, CodeResultRetriesAndRunsOutOfCodes)
{
    mService->setKeyInputType(RCS::kKeyInputRF4CE);
    startElement("RF4CERemote");
    onLui([&] {
        mRF4CE->setRemoteMode("TV");
        mRF4CE->selectBrand("Alderon");
    });
    mService->setOutcome(ScriptedRCS::kProgram, false, 0);
    // Sends the first code set of the brand. No waiting screen is up at this point, so the result
    // screen is pushed by hand once the outcome is known.
    onLui([&] { mRF4CE->startProgramRemoteSequence(); });
    // The operation is set when the result reaches the provider, so waiting for it makes sure that
    // the pushed screen finds a finished attempt to describe.
    ASSERT_TRUE(waitFor([&] { return mRF4CE->getLastOperation() == RF4CERCSProvider::kOperationCodeSet; }));
    push("RF4CE_CodeTransmitResult");
    ASSERT_EQ("RF4CE_CodeTransmitResult", top());
    EXPECT_EQ("Code Not Sent", text("RcsHeader"));
    EXPECT_EQ("The Alderon Television code could not be sent to your remote. Keep the remote pointed at the "
              "receiver and try again.",
              text("RcsDirections"));

    // Next code, answered later: keys wait for the answer.
    mService->setOutcome(ScriptedRCS::kProgram, true, 700);
    press(Keys::kKeyDown);   // row 2
    press(Keys::kKeySelect);
    // The notice counts from one: the second code set has index 1 in a list of five.
    EXPECT_EQ("Sending the Alderon Television code to your remote (2 of 5)...", text("SmallOptionOSDDirections"));
    press(Keys::kKeyDown);
    EXPECT_EQ(1, logged(2, "Acquire Code active, ignoring input!"));
    step(700);
    // A success rewrites the same result screen in place, so the header is polled and not the
    // screen's name.
    EXPECT_TRUE(waitFor([&] { return text("RcsHeader") == "Alderon Television Code Sent"; })) << text("RcsHeader");
    EXPECT_EQ(1, called("programMode T0101"));

    // At the last code set, row 2 tells there is none left.
    onLui([&] {
        // From index 1 three more attempts lead to index 4, the fifth and last code set of the
        // brand.
        for (int i = 0; i < 3; ++i)
            mRF4CE->tryNextCode();
    });
    step(700);
    // Four successes: the one answered above and the three just sent. Waiting for the last one
    // matters, since keys are ignored while an answer is outstanding.
    ASSERT_TRUE(waitFor([&] { return logged(5, "Codeset programming was successful") == 4; }));
    EXPECT_EQ(1, called("programMode V0201"));
    press(Keys::kKeyDown);   // from It Works to the next code
    press(Keys::kKeySelect);
    EXPECT_TRUE(reaches("RF4CE_NoCodeAvailable")) << top();
    // The provider noticed the end of the list itself; the count is the same as before the key.
    EXPECT_EQ(1, called("programMode V0201"));   // nothing more was sent
}

TEST_F(RCSMain, CodeResultPictureMatchesItsReference)
{
    mService->setKeyInputType(RCS::kKeyInputRF4CE);
    startElement("RF4CERemote");
    onLui([&] {
        mRF4CE->setRemoteMode("TV");
        mRF4CE->selectBrand("Alderon");
    });
    onLui([&] { mRF4CE->startProgramRemoteSequence(); });
    ASSERT_TRUE(waitFor([&] { return mRF4CE->getLastOperation() == RF4CERCSProvider::kOperationCodeSet; }));
    push("RF4CE_CodeTransmitResult");
    ASSERT_EQ("RF4CE_CodeTransmitResult", top());
    EXPECT_TRUE(matchesReference(screenPicture(), reference("rf4ce_code_result.png"), 2));
}

// ---------------------------------------------------------------------------
// Receiver mode and multi-box

class ReceiverMode : public RCSScreenBox
{
};

TEST_F(ReceiverMode, ConversionsFallBackToTheDefault)
{
    startElement("LegacyRemote");
    // The two screens are built only to call their conversion methods and are not pushed, so
    // arbitrary names will do.
    Tolvane::SmartPtr<LegacyReceiverModeScreen> mode(new LegacyReceiverModeScreen("x", mLegacy.get()));
    Tolvane::SmartPtr<LegacyMultiBoxScreen> box(new LegacyMultiBoxScreen("y", mLegacy.get()));
    EXPECT_EQ("RCS.ReceiverMode.Option.0x02", mode->receiverModeToTextValue("0x02"));
    // The comparison is case-sensitive. "0x0c" is not found in the table, and the answer looks
    // like a match only because the default happens to be 0x0C, as the logged warning below shows.
    EXPECT_EQ("RCS.ReceiverMode.Option.0x0C", mode->receiverModeToTextValue("0x0c"));
    EXPECT_EQ("0x02", mode->textValueToReceiverMode("RCS.ReceiverMode.Option.0x02"));
    // A text key of the multi-box screen ends in a known code but has the wrong prefix. The whole
    // key must match, so the default is returned and not 0x02.
    EXPECT_EQ("0x0C", mode->textValueToReceiverMode("RCS.MultiBox.ReceiverCode.0x02"));
    EXPECT_EQ("RCS.MultiBox.ReceiverCode.0x09", box->receiverCodeToTextValue("0x09"));
    EXPECT_EQ("RCS.MultiBox.ReceiverCode.0x0C", box->receiverCodeToTextValue("0x7F"));
    EXPECT_EQ("0x00", box->textValueToReceiverCode("RCS.MultiBox.ReceiverCode.0x00"));
    // An empty key is treated like an unknown one.
    EXPECT_EQ("0x0C", box->textValueToReceiverCode(""));
    EXPECT_EQ(1, logged(2, "Unrecognised receiver mode [0x0c], returning default text value "
                           "[RCS.ReceiverMode.Option.0x0C]"));
    EXPECT_EQ(1, logged(2, "Unrecognised receiver code [0x7F], returning default text value "
                           "[RCS.MultiBox.ReceiverCode.0x0C]"));
}

// The mode is sent when Select is released on the open list; a refused one
// puts the stored mode back and stores nothing.
TEST_F(ReceiverMode, ModeIsSentOnReleaseAndARefusalIsUndone)
{
    startElement("LegacyRemote");
    push("Legacy_ReceiverMode");
    ASSERT_EQ("Legacy_ReceiverMode", top());
    EXPECT_EQ("Mode 1 (default)", text("RcsCodesLabelButtonDropdownMenu"));
    // No mode has been stored yet, so the screen looks up an empty string and falls back to the
    // default entry, logging that it did.
    EXPECT_EQ(1, logged(2, "Unrecognised receiver mode [], returning default text value "
                           "[RCS.ReceiverMode.Option.0x0C]"));

    // Browsing and leaving with Left sends nothing.
    press(Keys::kKeyUp);
    tap(Keys::kKeySelect);
    press(Keys::kKeyDown);
    // Left on the open list closes it and restores the entry it was opened with.
    press(Keys::kKeyLeft);
    EXPECT_EQ(0, called("setReceiverMode 0x02"));
    EXPECT_EQ("Mode 1 (default)", text("RcsCodesLabelButtonDropdownMenu"));

    mService->setReceiverCodeAccepted(false);
    // This release follows the press that opened the list, so it must not be taken for a choice.
    tap(Keys::kKeySelect);
    press(Keys::kKeyDown);
    press(Keys::kKeySelect);
    EXPECT_EQ(0, called("setReceiverMode 0x02"));   // not on the press
    // The release is what sends the mode. The press before it already closed the list on the
    // entry, which is why the count was checked between the two.
    press(Keys::kKeySelect, true);
    EXPECT_EQ(1, called("setReceiverMode 0x02"));
    EXPECT_EQ(0, called("storeSettings"));
    // The refused mode was on display for a moment; the label is back at the stored one, so the
    // screen and the receiver agree.
    EXPECT_EQ("Mode 1 (default)", text("RcsCodesLabelButtonDropdownMenu"));

    mService->setReceiverCodeAccepted(true);
    tap(Keys::kKeySelect);
    press(Keys::kKeyDown);
    tap(Keys::kKeySelect);
    // One refused and one accepted request, but a single store, which belongs to the accepted one.
    EXPECT_EQ(2, called("setReceiverMode 0x02"));
    EXPECT_EQ(1, called("storeSettings"));
    EXPECT_EQ("Mode 2", text("RcsCodesLabelButtonDropdownMenu"));
    // Continue only goes back.
    press(Keys::kKeyDown);
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("Legacy_RemoteControl", top());
    // The count has not moved, since the mode had been sent when it was chosen.
    EXPECT_EQ(2, called("setReceiverMode 0x02"));
}

TEST_F(ReceiverMode, MultiBoxSendsOnceAndShowsTheRemoteCode)
{
    startElement("LegacyRemote");
    push("Legacy_MultiBoxConfirm");
    press(Keys::kKeySelect);   // only Dash goes on
    EXPECT_EQ("Legacy_MultiBoxConfirm", top());
    press(Keys::kKeyDash);
    settleLui();
    ASSERT_EQ("Legacy_MultiBox", top());

    // As on the receiver-mode screen, the focus begins on Continue and the drop-down is above it.
    press(Keys::kKeyUp);
    press(Keys::kKeySelect);   // opens
    for (int i = 0; i < 4; ++i)
        press(Keys::kKeyDown);
    press(Keys::kKeySelect);   // closes on "0x08"
    press(Keys::kKeySelect, true);
    // Unlike the receiver-mode screen, a choice here is kept on the screen until Continue; closing
    // the list sends nothing.
    EXPECT_EQ(0, called("setMultiboxReceiverMode 0x08"));
    press(Keys::kKeyDown);
    // The delay holds the first request open so that the second Continue arrives while the screen
    // is still waiting.
    mService->setOutcome(ScriptedRCS::kMultibox, true, 1000);
    press(Keys::kKeySelect);
    press(Keys::kKeySelect, true);
    press(Keys::kKeySelect);
    press(Keys::kKeySelect, true);   // a second Continue while waiting
    EXPECT_EQ(1, logged(5, "Ignoring keypresses while waiting for RCS multibox reponse"));
    step(1000);
    ASSERT_TRUE(reaches("Legacy_ReceiverCodes")) << top();
    // Two presses of Continue led to one request, so the receiver is not switched twice.
    EXPECT_EQ(1, called("setMultiboxReceiverMode 0x08"));
    // The provider translates receiver code 0x08 into the code that the user has to enter on the
    // remote, and the next screen displays it.
    EXPECT_EQ("00005", mLegacy->getReceiverModeRemoteCode());
    bool ok = false;
    EXPECT_EQ("Use code 00005", (backgroundText<LegacyReceiverCodesScreen>(mLegacy.get(), "Legacy_ReceiverCodes",
                                                                          "RcsCodesList", &ok)));
    EXPECT_TRUE(ok);

    // A failure leads to the failure screen.
    onLui([&] { mUI->getScreenManager()->replaceScreen("Legacy_MultiBox"); });
    settleLui();
    mService->setOutcome(ScriptedRCS::kMultibox, false);
    // A fresh multi-box screen starts on Continue with a code already selected, so one tap sends
    // it.
    tap(Keys::kKeySelect);
    EXPECT_TRUE(reaches("Legacy_OperationFailed")) << top();
}

TEST_F(ReceiverMode, ResetReturnsToOneBoxAndIR)
{
    mService->setMultiboxActivated(true);
    startElement("LegacyRemote");
    push("Legacy_ReceiverModeConfirm");
    // The confirmation box stays empty until Dash is pressed.
    EXPECT_EQ("", text("RcsConfirmationBox"));
    press(Keys::kKeyDash);
    settleLui();
    ASSERT_EQ("Legacy_ResetReceiverMode", top());
    // The reset is done by entering the reset screen; no further key is needed, and the checks
    // below hold before Select is pressed.
    EXPECT_FALSE(mService->isMultiboxActivated());
    EXPECT_EQ(1, called("setRemoteType IR"));
    EXPECT_EQ("0x0C", mLegacy->getReceiverCode());
    // One Select leads back to the menu, so the confirmation screen is no longer underneath.
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("Legacy_RemoteControl", top());
}

// ---------------------------------------------------------------------------
// Program-remote menus and the brand-limit notices

class ProgramRemote : public RCSScreenBox
{
protected:
    // The buttons the RF4CE menu offers, top to bottom.
    std::vector<std::string> offeredRows()
    {
        // Reads the menu as the user sees it: the buttons are in the second column, and rows that
        // are hidden for the remote's present state are skipped. A missing grid gives an empty
        // list.
        std::vector<std::string> rows;
        onLui([&] {
            kz_widgets::Container* tree = mUI->getScreenManager()->getScreenForeground(top());
            auto* grid = tree ? dynamic_cast<kz_widgets::GridContainer*>(tree->findWidget("RcsDynamicLabelButtonMenu"))
                              : nullptr;
            for (uint32_t row = 0; grid && row < grid->getRowCount(); ++row) {
                auto* button = dynamic_cast<kz_widgets::TextRenderer*>(grid->getWidgetAtRowColumn(row, 1));
                if (!button || !grid->getWidgetAtRowColumn(row, 1)->isExposed())
                    continue;
                std::wstring t;
                button->getText(t);
                rows.push_back(narrow(t));
            }
        });
        return rows;
    }

    bool noticeShown(const char* notice)
    {
        // The notices are laid into the tree of the screen beneath, so top() does not change when
        // one opens and it has to be looked for by widget name.
        bool shown = false;
        onLui([&] {
            kz_widgets::Container* tree = mUI->getScreenManager()->getScreenForeground(top());
            shown = tree && tree->findWidget(notice);
        });
        return shown;
    }
};

TEST_F(ProgramRemote, RF4CERowsFollowWhatIsProgrammed)
{
    mService->setKeyInputType(RCS::kKeyInputRF4CE);
    // Needed for the third case, whose volume row names the device that the keys control.
    mService->setVolumeLock(RCS::kModeTV);
    startElement("RF4CERemote");
    ASSERT_EQ("RF4CE_RemoteControl", top());
    struct Case {
        const char* tv;
        const char* audio;
        std::vector<std::string> rows;
    };
    // The rows build on one another: the audio row appears once a TV is programmed, and the volume
    // row once both are. The label also changes from Program to Change.
    const Case cases[] = {
        {"", "", {"Program TV", "Back"}},
        {"Farhaven TV", "", {"Change TV", "Program Audio Device", "Back"}},
        {"Farhaven TV", "Alderon Audio", {"Change TV", "Change Audio Device", "Volume keys: TV", "Back"}},
        {"", "", {"Program TV", "Back"}},   // a reset remote loses its rows again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tv) + "/" + c.audio);
        // The provider's texts are set directly, which spares a full programming run for each
        // case. An empty text means that nothing is programmed.
        onLui([&] {
            mRF4CE->mProgrammedTVInfo = c.tv;
            mRF4CE->mProgrammedAudioInfo = c.audio;
        });
        push("RF4CE_ProgramRemote");
        ASSERT_EQ("RF4CE_ProgramRemote", top());
        EXPECT_EQ(c.rows, offeredRows());
        push("RF4CE_VolumeLock");   // covered and uncovered: the rows are worked out again
        press(Keys::kKeyBack);
        settleLui();
        // The second Back leaves the program menu, so the next case pushes a new one over the
        // remote menu.
        press(Keys::kKeyBack);
        settleLui();
        ASSERT_EQ("RF4CE_RemoteControl", top());
    }
}

TEST_F(ProgramRemote, RF4CENoticeBeforeTheBrands)
{
    mService->setKeyInputType(RCS::kKeyInputRF4CE);
    // At the brand limit the row must first show the notice; the brand screen comes only after the
    // user confirms it.
    mService->setProgramState(RCS::kBrandLimitReached);
    startElement("RF4CERemote");
    push("RF4CE_ProgramRemote");
    press(Keys::kKeySelect);   // Program TV
    settleLui();
    EXPECT_EQ("RF4CE_ProgramRemote", top());
    EXPECT_TRUE(noticeShown("OSD_RF4CE_OverBrandLimitOSD"));
    // This Select goes to the notice, not to the menu beneath, and leads on to the brands.
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("RF4CE_BrandSelection", top());
    press(Keys::kKeyBack);
    settleLui();
    EXPECT_EQ("RF4CE_ProgramRemote", top());
    // The notice must have been removed on the way to the brands, or it would cover the menu again
    // now.
    EXPECT_FALSE(noticeShown("OSD_RF4CE_OverBrandLimitOSD"));
    press(Keys::kKeyLeft);   // opened from the remote menu: back to it
    settleLui();
    EXPECT_EQ("RF4CE_RemoteControl", top());
}

TEST_F(ProgramRemote, LegacyTVRowShowsTheOneBrandAwayNotice)
{
    mService->setProgramState(RCS::kOneBrandAway);
    startElement("LegacyRemote");
    push("Legacy_ProgramRemote");
    ASSERT_EQ("Legacy_ProgramRemote", top());
    press(Keys::kKeyDown);
    press(Keys::kKeyDown);
    press(Keys::kKeySelect);   // TV
    settleLui();
    // The mode is selected before the notice is shown, so it is already in force when the user
    // goes on to the brands.
    EXPECT_EQ(1, called("selectRemoteMode 0"));
    EXPECT_EQ("Legacy_ProgramRemote", top());
    EXPECT_TRUE(noticeShown("OSD_Legacy_OneBrandAwayOSD"));

    // Left closes it with the TV row still focused.
    press(Keys::kKeyLeft);
    settleLui();
    EXPECT_FALSE(noticeShown("OSD_Legacy_OneBrandAwayOSD"));
    EXPECT_EQ("Legacy_ProgramRemote", top());
    // The focus was not moved after Left, so a Select that opens the notice again shows that the
    // TV row kept it.
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_TRUE(noticeShown("OSD_Legacy_OneBrandAwayOSD"));
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("Legacy_BrandSelection", top());
    press(Keys::kKeyBack);
    settleLui();
    EXPECT_FALSE(noticeShown("OSD_Legacy_OneBrandAwayOSD"));
}

TEST_F(ProgramRemote, LegacyRowsLeadOnWithoutACheckOnTheAVRows)
{
    // With the limit reached a check would show a notice at once, so reaching the device selection
    // directly shows that the AV row makes none.
    mService->setProgramState(RCS::kBrandLimitReached);
    startElement("LegacyRemote");
    push("Legacy_ProgramRemote");
    press(Keys::kKeySelect);   // AV1: the device selection checks the limit
    settleLui();
    EXPECT_EQ("Legacy_DeviceSelection", top());
    EXPECT_EQ(1, called("selectRemoteMode 1"));
    press(Keys::kKeyBack);
    settleLui();
    press(Keys::kKeyChannelDown);   // multi-box, on the press
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("Legacy_MultiBoxConfirm", top());
    press(Keys::kKeyBack);
    settleLui();
    // The reset row is the one above the multi-box row. It waits for the release, as the reset
    // screen itself also acts on a release of Select.
    press(Keys::kKeyUp);   // reset: nothing on the press, the screen on the release
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("Legacy_ProgramRemote", top());
    press(Keys::kKeySelect, true);
    settleLui();
    EXPECT_EQ("Legacy_ResetRemote", top());
}

TEST_F(ProgramRemote, RF4CEMenuPictureMatchesItsReference)
{
    mService->setKeyInputType(RCS::kKeyInputRF4CE);
    mService->setVolumeLock(RCS::kModeTV);
    startElement("RF4CERemote");
    // With both devices programmed the menu shows its full set of rows, so the picture covers each
    // of them.
    onLui([&] {
        mRF4CE->mProgrammedTVInfo = "Farhaven Television";
        mRF4CE->mProgrammedAudioInfo = "Alderon Audio";
    });
    push("RF4CE_ProgramRemote");
    ASSERT_EQ("RF4CE_ProgramRemote", top());
    EXPECT_TRUE(matchesReference(screenPicture(), reference("rf4ce_program_remote.png"), 2));
}

// ---------------------------------------------------------------------------
// Brand selection with its search panel

// Where the search panel's focus is, what heads its list and how many
// shown rows hold an entry.
struct PanelState {
    // Names of the selected widgets, joined by commas. Two widgets selected at once would
    // therefore appear as a mismatch instead of going unnoticed.
    std::string focus;
    std::string top;
    // Counts rows on display that hold an entry; below 10 when the list is scrolled past its last
    // full page.
    int shown;
    bool operator==(const PanelState& o) const { return focus == o.focus && top == o.top && shown == o.shown; }
};

// GoogleTest uses this to print both states when they differ; otherwise it would show only raw
// bytes.
std::ostream& operator<<(std::ostream& out, const PanelState& s)
{
    return out << "{" << s.focus << "; top " << s.top << "; " << s.shown << " shown}";
}

// Keys pressed on a freshly shown brand screen, and where the panel stands then.
struct PanelCase {
    const char* what;
    // Each key is sent as a press and a release, with no time passing on the test clock between
    // them.
    std::vector<Keys::Keys> keys;
    PanelState expected;
};

// Runs the brand screen over 14 brands chosen for the search tests. Sorted without regard to case
// they are Alderon, Brightvale, Corvana, Dunmere, Elmstead, Farhaven, Greyport, Panorama, Sanyo,
// Sharp, sony, Soundwave, Toshiro, Zenix, with indexes 0 to 13; the expected rows below follow
// from these.
class RCSSelectionScreens : public RCSScreenBox
{
protected:
    void SetUp() override
    {
        RCSScreenBox::SetUp();
        if (HasFatalFailure())
            return;
        // A database with brands on both sides of "SO", in no order, in a
        // file of this process's own: the fixture's tests run side by side.
        mDatabase = std::string(::testing::TempDir()) + "brands-" + std::to_string(getpid()) + ".json";
        std::string json = "{\"brands\": [";
        const char* names[] = {"Toshiro", "sony", "Alderon", "Sharp", "Soundwave", "Panorama", "Sanyo", "Zenix",
                               "Brightvale", "Corvana", "Dunmere", "Elmstead", "Farhaven", "Greyport"};
        // A comma is written before each brand except the first, which is recognised by the
        // opening bracket still being the last character.
        for (const char* name : names)
            json += std::string(json.back() == '[' ? "" : ",") + "{\"name\": \"" + name +
                    "\", \"models\": [], \"codeSets\": [\"T0100\"]}";
        json += "]}";
        FILE* file = fopen(mDatabase.c_str(), "w");
        ASSERT_TRUE(file);
        fputs(json.c_str(), file);
        fclose(file);
        // Takes the place of the database that the base SetUp loaded; the file must be closed by
        // then so that its content has been written out.
        ASSERT_TRUE(mService->loadCodeDatabase(mDatabase));
    }

    void TearDown() override
    {
        RCSScreenBox::TearDown();
        // The name is empty when SetUp stopped before choosing one, and then there is no file to
        // remove.
        if (!mDatabase.empty())
            remove(mDatabase.c_str());
    }

    // The entry in the list's top row and the number of shown rows with an entry.
    std::pair<std::string, int> listTop()
    {
        std::pair<std::string, int> out{"(no list)", 0};
        onLui([&] {
            kz_widgets::Container* tree = mUI->getScreenManager()->getScreenForeground(top());
            auto* list = tree ? dynamic_cast<kz_widgets::TextGrid*>(tree->findWidget("RcsSearchResults")) : nullptr;
            if (!list)
                return;
            // Entries are numbered over the whole list and widgets over the visible rows, so the
            // row offset is added for a text but not for a cell.
            out.first = list->getTextValue(list->getRowOffset(), 0);
            out.second = 0;
            for (uint32_t row = 0; row < list->getRowCount(); ++row)
                if (list->getWidgetAtRowColumn(row, 0) && list->getWidgetAtRowColumn(row, 0)->isExposed() &&
                    !list->getTextValue(list->getRowOffset() + row, 0).empty())
                    ++out.second;
        });
        return out;
    }

    // Every selected widget of the panel ("row <entry>" for a list row,
    // "text box", or a key's name), the entry in the list's top row and
    // how many shown rows hold an entry.
    PanelState panelState()
    {
        PanelState state{"", "(no list)", 0};
        onLui([&] {
            kz_widgets::Container* tree = mUI->getScreenManager()->getScreenForeground(top());
            if (!tree)
                return;
            // Adds a name to the focus text, with a separator only when something is already
            // there.
            auto note = [&](const std::string& what) { state.focus += (state.focus.empty() ? "" : ", ") + what; };
            auto* list = dynamic_cast<kz_widgets::TextGrid*>(tree->findWidget("RcsSearchResults"));
            if (list) {
                const uint32_t offset = list->getRowOffset();
                state.top = list->getTextValue(offset, 0);
                for (uint32_t row = 0; row < list->getRowCount(); ++row) {
                    kz_widgets::Widget* cell = list->getWidgetAtRowColumn(row, 0);
                    const std::string entry = list->getTextValue(offset + row, 0);
                    if (cell && cell->isExposed() && !entry.empty())
                        ++state.shown;
                    // The entry belonging to a visible cell is found at offset + row, so a
                    // scrolled list still reports the right brand.
                    if (cell && cell->isSelected())
                        note("row " + entry);
                }
            }
            if (kz_widgets::Widget* box = tree->findWidget("RcsSearchString"))
                if (box->isSelected())
                    note("text box");
            for (const char* name : {"RcsAlphaNumericPad", "RcsAlphaNumericActions"}) {
                auto* grid = dynamic_cast<kz_widgets::GridContainer*>(tree->findWidget(name));
                // The loop condition also checks the grid, so a pad missing from the screen adds
                // nothing and does not crash.
                for (uint32_t row = 0; grid && row < grid->getRowCount(); ++row)
                    for (uint32_t column = 0; column < grid->getColumnCount(); ++column)
                        if (kz_widgets::Widget* key = grid->getWidgetAtRowColumn(row, column))
                            if (key->isSelected())
                                note(key->getName());
            }
        });
        return state;
    }

    // Each case from a freshly shown brand screen: its keys, then where the
    // panel stands.
    void runPanelCases(const std::vector<PanelCase>& cases);

    void taps(Keys::Keys key, int count)
    {
        // Repeated taps on one digit step through its letters, as on a phone keypad.
        for (int i = 0; i < count; ++i)
            tap(key);
    }

    std::string mDatabase;
};

TEST_F(RCSSelectionScreens, TripleTapPositionsTheBrandList)
{
    startElement("LegacyRemote");
    onLui([&] { mLegacy->setRemoteMode("TV"); });
    push("Legacy_BrandSelection");
    ASSERT_EQ("Legacy_BrandSelection", top());
    EXPECT_EQ("Alderon", listTop().first);
    EXPECT_EQ("_", text("RcsSearchString"));

    // P, Q, R, S: the fourth tap gives S. Changing to another digit settles that letter without a
    // pause.
    taps(Keys::kKeyNumeric7, 4);   // S
    taps(Keys::kKeyNumeric6, 3);   // O
    EXPECT_EQ("SO", text("RcsSearchString"));   // a letter pending: no cursor
    EXPECT_EQ("Alderon", listTop().first);      // the list waits for the pause
    // Three seconds are enough for the pause that settles the last letter, after which the cursor
    // returns and the list is positioned.
    step(3000);
    EXPECT_EQ("SO_", text("RcsSearchString"));
    const std::pair<std::string, int> shown = listTop();
    // The first entry not before "SO", compared without regard to case, heads the list. That is
    // index 10 of 14, which leaves four entries on display.
    EXPECT_EQ("sony", shown.first);
    EXPECT_EQ(4, shown.second);   // sony, Soundwave, Toshiro, Zenix

    // Left on the text box deletes; the search starts again from the top.
    press(Keys::kKeyLeft);
    // Two letters, two deletions. The list goes back to its start as soon as the text is empty,
    // without a pause.
    press(Keys::kKeyLeft);
    EXPECT_EQ("_", text("RcsSearchString"));
    EXPECT_EQ("Alderon", listTop().first);
    taps(Keys::kKeyNumeric9, 4);   // Z
    step(3000);
    EXPECT_EQ("Zenix", listTop().first);
    // Past every brand the list stays where it was.
    taps(Keys::kKeyNumeric9, 4);
    // The letter typed before has been settled, so these four taps add a second Z instead of
    // changing the first.
    step(3000);
    EXPECT_EQ("ZZ_", text("RcsSearchString"));
    EXPECT_EQ("Zenix", listTop().first);
}

namespace {

using K = Keys::Keys;
// Short names keep the key sequences in the tables below readable.
const K kDown = Keys::kKeyDown, kUp = Keys::kKeyUp, kLeft = Keys::kKeyLeft, kPageDown = Keys::kKeyChannelDown,
        kPageUp = Keys::kKeyChannelUp, kEight = Keys::kKeyNumeric8;

std::vector<K> then(std::vector<K> first, const std::vector<K>& more)
{
    // The first sequence is taken by value and extended as a copy, so shared ones such as
    // kIntoList stay as they are.
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// Along the top row from "A" to "F", then into the list.
const std::vector<K> kIntoList(6, Keys::kKeyRight);

// S and O typed; Down on the text box finishes the search at once.
std::vector<K> searchSO()
{
    // Four taps for S and three for O. The cases do not advance the clock, so the Down at the end
    // is what settles the O and moves into the list.
    std::vector<K> keys(4, Keys::kKeyNumeric7);
    keys.insert(keys.end(), 3, Keys::kKeyNumeric6);
    keys.push_back(kDown);
    return keys;
}

} // namespace

void RCSSelectionScreens::runPanelCases(const std::vector<PanelCase>& cases)
{
    // The element is started once for all cases; each case then leaves by Back to the remote menu,
    // from where the next one opens its own brand screen.
    startElement("LegacyRemote");
    onLui([&] { mLegacy->setRemoteMode("TV"); });
    for (const PanelCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A screen shown again starts where the last search left its list;
        // the second showing starts from the empty search of the first.
        push("Legacy_BrandSelection");
        press(Keys::kKeyBack);
        push("Legacy_BrandSelection");
        ASSERT_EQ("Legacy_BrandSelection", top());
        // Common starting point: focus on the key A, the list at its top and 10 rows filled. A
        // case that begins elsewhere would give a misleading result, so it stops the run.
        ASSERT_EQ((PanelState{"A", "Alderon", 10}), panelState());
        for (K key : c.keys)
            tap(key);
        EXPECT_EQ(c.expected, panelState());
        press(Keys::kKeyBack);
        settleLui();
        // Also makes sure that no brand screen is left on the stack for the next case.
        ASSERT_EQ("Legacy_RemoteControl", top());
    }
}

// Rows and pages from the top of the list (10 rows show, 14 brands), and
// Left back to the keyboard.
TEST_F(RCSSelectionScreens, ListRowsAndPages)
{
    // With 14 entries and 10 rows the offset goes up to 4 here. Eleven Downs reach index 11,
    // Soundwave, with 11 - 9 = 2, Corvana, on top. Page Down selects the bottom entry, index 9,
    // and would put it on top, but the offset stops at 4, Elmstead. Page Up from there stops at 0,
    // with Sharp in the bottom row.
    runPanelCases({
        {"into the list", kIntoList, {"row Alderon", "Alderon", 10}},
        {"row down", then(kIntoList, {kDown, kDown, kDown}), {"row Dunmere", "Alderon", 10}},
        {"row down scrolls at the bottom edge", then(kIntoList, std::vector<K>(11, kDown)),
         {"row Soundwave", "Corvana", 10}},
        {"row down stops at the last entry", then(kIntoList, std::vector<K>(20, kDown)),
         {"row Zenix", "Elmstead", 10}},
        {"page down: the bottom row's entry", then(kIntoList, {kPageDown}), {"row Sharp", "Elmstead", 10}},
        {"page down on the last page: the last entry", then(kIntoList, {kPageDown, kPageDown}),
         {"row Zenix", "Elmstead", 10}},
        {"page down stays on the last entry", then(kIntoList, {kPageDown, kPageDown, kPageDown}),
         {"row Zenix", "Elmstead", 10}},
        {"page up at the top: the first row", then(kIntoList, {kDown, kPageUp}), {"row Alderon", "Alderon", 10}},
        {"page up: the top row's entry at the bottom", then(kIntoList, {kPageDown, kPageUp}),
         {"row Sharp", "Alderon", 10}},
        {"left: back to the keyboard's last key", then(kIntoList, {kDown, kLeft}), {"F", "Alderon", 10}},
    });
}

// From a search that put the list past its last full page ("SO": sony
// heads the list, the rows after Zenix hidden), and the text box's ways
// into the list and back.
TEST_F(RCSSelectionScreens, SearchAndTextBoxFocusPaths)
{
    // The search puts index 10 on top with four entries shown. Up scrolls by one: index 9, five
    // entries. Page Up moves sony to the bottom row, so the offset is 10 - 9 = 1, Brightvale. Page
    // Down keeps the offset and selects index 13. A digit moves the focus to the text box, which
    // remembers where it came from.
    runPanelCases({
        {"search: its entry is the top row", searchSO(), {"row sony", "sony", 4}},
        {"row up shows the row the last entry scrolls into", then(searchSO(), {kUp}), {"row Sharp", "Sharp", 5}},
        {"page up shows every row", then(searchSO(), {kPageUp}), {"row sony", "Brightvale", 10}},
        {"page down: the last entry", then(searchSO(), {kPageDown}), {"row Zenix", "sony", 4}},
        {"a digit from a row", then(kIntoList, {kDown, kDown, kEight}), {"text box", "Alderon", 10}},
        {"left deletes, then returns to that row", then(kIntoList, {kDown, kDown, kEight, kLeft, kLeft}),
         {"row Corvana", "Alderon", 10}},
        {"left on an empty text box: the keyboard", {kEight, kLeft, kLeft}, {"A", "Alderon", 10}},
    });
}

// Channel Up and Up Arrow from an action, and Channel Down from a key, jump
// to a named cell; the next arrow moves from there, not from the cell the
// last arrow reached ("M", two rows down, here).
TEST_F(RCSSelectionScreens, ArrowsMoveOnFromANamedKey)
{
    const K kRight = Keys::kKeyRight;
    // Starting from M makes the difference visible: an arrow that moved on from there instead of
    // from the named key would end on another cell, for example N instead of B in the first case.
    const std::vector<K> toM = {kDown, kDown};
    // Six keys make a row, so Down from E gives K. From M, Channel Down goes to CLR, and two
    // Rights from there reach DEL. The last case has F as its last arrow position, so a wrong
    // start would give E instead of SPC.
    runPanelCases({
        {"A from CLR, then right", then(toM, {kPageDown, kPageUp, kRight}), {"B", "Alderon", 10}},
        {"E from DEL, then down", then(toM, {kPageDown, kRight, kRight, kPageUp, kDown}), {"K", "Alderon", 10}},
        {"7 from SPC, then left", then(toM, {kPageDown, kRight, kUp, kLeft}), {"6", "Alderon", 10}},
        {"9 from DEL, then up", then(toM, {kPageDown, kRight, kRight, kUp, kUp}), {"3", "Alderon", 10}},
        {"DEL from F, then left", {kRight, kRight, kRight, kRight, kRight, kPageDown, kLeft}, {"SPC", "Alderon", 10}},
    });
}

TEST_F(RCSSelectionScreens, BrandLimitListsOnlyTheRecentBrands)
{
    // The history holds the database's first five brands, out of order:
    // Toshiro, sony, Alderon, Sharp, Soundwave.
    mService->setProgramState(RCS::kBrandLimitReached);
    startElement("LegacyRemote");
    push("Legacy_BrandSelection");
    ASSERT_EQ("Legacy_BrandSelection", top());
    // Only the five brands of the history are listed, and they are sorted: Alderon, Sharp, sony,
    // Soundwave, Toshiro.
    EXPECT_EQ(std::make_pair(std::string("Alderon"), 5), listTop());
    EXPECT_EQ(1, called("getAllowedBrandList"));
    press(Keys::kKeyRight);   // along the top row and into the list
    for (int i = 0; i < 5; ++i)
        press(Keys::kKeyRight);
    // Four steps lead from index 0 to the last of five; the two extra ones must neither wrap round
    // nor leave the list.
    for (int i = 0; i < 6; ++i)
        press(Keys::kKeyDown);   // stops on the last brand
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("Legacy_RemoteControlCodes", top());
    EXPECT_EQ(1, called("selectBrand Toshiro"));
}

TEST_F(RCSSelectionScreens, BrandPictureMatchesItsReference)
{
    startElement("LegacyRemote");
    onLui([&] { mLegacy->setRemoteMode("TV"); });
    push("Legacy_BrandSelection");
    ASSERT_EQ("Legacy_BrandSelection", top());
    taps(Keys::kKeyNumeric7, 4);
    // G, H: the second tap gives H, so the search is "SH" and Sharp heads the list in the picture.
    taps(Keys::kKeyNumeric4, 2);
    step(3000);
    EXPECT_TRUE(matchesReference(screenPicture(), reference("legacy_brand_selection.png"), 2));
}

class RCSSelectionRF4CE : public RCSScreenBox
{
protected:
    // The list's texts from its first shown row to the last entry.
    std::vector<std::string> listTexts()
    {
        std::vector<std::string> out;
        onLui([&] {
            kz_widgets::Container* tree = mUI->getScreenManager()->getScreenForeground(top());
            auto* list = tree ? dynamic_cast<kz_widgets::TextGrid*>(tree->findWidget("RcsSearchResults")) : nullptr;
            // Reads on past the visible rows and stops at the first empty text, which marks the
            // end of the entries. Without a list the loop does not start and the result is empty.
            for (uint32_t row = list ? list->getRowOffset() : 0; list; ++row) {
                const std::string t = list->getTextValue(row, 0);
                if (t.empty())
                    break;
                out.push_back(t);
            }
        });
        return out;
    }

    void intoListAndDown(int rows)
    {
        // Five steps go from A to F along the top row of the keyboard; the sixth enters the list
        // on its first row.
        for (int i = 0; i < 6; ++i)
            press(Keys::kKeyRight);
        for (int i = 0; i < rows; ++i)
            press(Keys::kKeyDown);
    }
};

TEST_F(RCSSelectionRF4CE, ModelListAndTheProgrammingItStarts)
{
    mService->setKeyInputType(RCS::kKeyInputRF4CE);
    startElement("RF4CERemote");
    onLui([&] { mRF4CE->setRemoteMode("TV"); });
    push("RF4CE_BrandSelection");
    ASSERT_EQ("RF4CE_BrandSelection", top());
    // These come from the shared database, sorted, and include one brand that has no code sets.
    EXPECT_EQ((std::vector<std::string>{"Alderon", "Brightvale", "Corvana", "Dunmere", "Empty Brand", "Farhaven"}),
              listTexts());

    // A brand without code sets: the label rows lead to the no-code screen.
    intoListAndDown(4);
    press(Keys::kKeySelect);
    settleLui();
    ASSERT_EQ("RF4CE_ModelSelection", top());
    // The label rows stand around the models, and with no models they are all that is listed. The
    // list holds their text keys, not the translated texts.
    EXPECT_EQ((std::vector<std::string>{"RCS.ModelSelection.DontKnow", "RCS.ModelSelection.NotInList"}), listTexts());
    intoListAndDown(1);
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("RF4CE_NoCodeAvailable", top());
    EXPECT_LE(1, called("disableAutoPoll"));
    // The label row is not a model and must not be passed to the service as one.
    EXPECT_EQ(0, called("selectModel RCS.ModelSelection.NotInList"));

    // A chosen model sends its one code behind the waiting notice.
    push("RF4CE_BrandSelection");
    // The newly pushed brand screen starts at the top, so row 0 is Alderon.
    intoListAndDown(0);
    press(Keys::kKeySelect);
    settleLui();
    ASSERT_EQ("RF4CE_ModelSelection", top());
    EXPECT_EQ((std::vector<std::string>{"RCS.ModelSelection.DontKnow", "AL-100", "AL-200",
                                        "RCS.ModelSelection.NotInList"}),
              listTexts());
    // Row 0 is the first label, so row 2 is the second model, AL-200.
    intoListAndDown(2);
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ(1, called("selectModel AL-200"));
    std::string notice;
    onLui([&] {
        // The notice is fetched under its own screen name here, while text() looks only into the
        // top screen.
        kz_widgets::Container* osd = mUI->getScreenManager()->getScreenForeground("OSD_RF4CE_AcquireCode");
        auto* box = osd ? dynamic_cast<kz_widgets::TextBox*>(osd->findWidget("SmallOptionOSDDirections")) : nullptr;
        if (box) {
            std::wstring t;
            box->getText(t);
            notice = narrow(t);
        }
    });
    // A single model has one code, hence "1 of 1", where trying a brand's code sets counts through
    // the whole list.
    EXPECT_EQ("Sending the Alderon Television code to your remote (1 of 1)...", notice);
    press(Keys::kKeyBack);   // ignored while the remote is programmed
    settleLui();
    EXPECT_EQ("RF4CE_ModelSelection", top());
}

// The model list of a brand with its two label rows, the title naming the
// brand and the mode, and the keyboard with a search typed.
TEST_F(RCSSelectionRF4CE, ModelPictureMatchesItsReference)
{
    mService->setKeyInputType(RCS::kKeyInputRF4CE);
    startElement("RF4CERemote");
    onLui([&] {
        mRF4CE->setRemoteMode("TV");
        mRF4CE->selectBrand("Alderon");
    });
    push("RF4CE_ModelSelection");
    ASSERT_EQ("RF4CE_ModelSelection", top());
    tap(Keys::kKeyNumeric2);   // "A": every model of the brand still matches
    step(3000);
    EXPECT_EQ("A_", text("RcsSearchString"));
    EXPECT_TRUE(matchesReference(screenPicture(), reference("rf4ce_model_selection.png"), 2));
}

// The AV rows go through the device selection, which checks the limit.
TEST_F(ProgramRemote, DeviceSelectionOffersAudioAndTVBehindTheLimit)
{
    mService->setProgramState(RCS::kBrandLimitReached);
    startElement("LegacyRemote");
    push("Legacy_ProgramRemote");
    press(Keys::kKeySelect);   // AV1
    settleLui();
    ASSERT_EQ("Legacy_DeviceSelection", top());
    // Goes to the first row, audio. The service call below confirms which device the row stands
    // for.
    press(Keys::kKeyChannelUp);   // DVD is not offered
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_TRUE(noticeShown("OSD_Legacy_OverBrandLimitOSD"));
    EXPECT_EQ(1, called("selectDeviceType 0"));   // audio
    // Left closes the notice alone; a second Left would be needed to leave the device selection.
    press(Keys::kKeyLeft);
    settleLui();
    EXPECT_FALSE(noticeShown("OSD_Legacy_OverBrandLimitOSD"));
    EXPECT_EQ("Legacy_DeviceSelection", top());
    press(Keys::kKeyChannelDown);
    press(Keys::kKeySelect);
    settleLui();
    // The device is passed to the service before the limit is checked, so the choice is recorded
    // even while the notice is up.
    EXPECT_EQ(1, called("selectDeviceType 1"));   // TV
    EXPECT_TRUE(noticeShown("OSD_Legacy_OverBrandLimitOSD"));
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("Legacy_BrandSelection", top());
}

// ---------------------------------------------------------------------------
// IR and RF setup

class IRRF : public RCSScreenBox
{
protected:
    // Opens the drop-down, moves to the other entry when the wanted one is
    // not shown, closes it on that entry, then Continue: its press and its
    // release.
    void chooseAndContinue(const std::string& shown, const std::string& wanted)
    {
        // The list has two entries, so one Down reaches the other one. When the wanted entry is
        // already on display the list is left closed.
        if (shown != wanted) {
            press(Keys::kKeySelect);
            press(Keys::kKeyDown);
            press(Keys::kKeySelect);
        }
        press(Keys::kKeyDown);
        press(Keys::kKeySelect);
        // Continue acts on the release, so the press alone would leave the screen where it is.
        press(Keys::kKeySelect, true);
        settleLui();
    }
};

TEST_F(IRRF, RF4CEContinueGoesByModeAndChoice)
{
    struct Case {
        int keyInput;          // the remote the provider hears: RF4CE in RF, or in IR
        const char* shown;     // what the drop-down opens with
        const char* choice;
        const char* next;      // the top screen after Continue
        const char* confirmed; // after Select on that screen, when it is the IR setup
    };
    // Leaving the type as it is returns to the menu. A change opens the setup for the new type: RF
    // needs pairing, IR needs a confirmation.
    const Case cases[] = {
        {RCS::kKeyInputRF4CEOnIR, "IR (infrared)", "RF (radio)", "RF4CE_RFSetup", nullptr},
        {RCS::kKeyInputRF4CE, "RF (radio)", "RF (radio)", "RF4CE_RemoteControl", nullptr},
        {RCS::kKeyInputRF4CE, "RF (radio)", "IR (infrared)", "RF4CE_IRSetup", "RF4CE_RemoteControl"},
        {RCS::kKeyInputRF4CEOnIR, "IR (infrared)", "IR (infrared)", "RF4CE_RemoteControl", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shown) + " -> " + c.choice);
        // The remote's type is taken in when the element starts, so the previous case has to be
        // stopped before the type changes.
        stopAll();
        mService->setKeyInputType(c.keyInput);
        startElement("RF4CERemote");
        push("RF4CE_IRRFSetup");
        ASSERT_EQ("RF4CE_IRRFSetup", top());
        EXPECT_EQ(c.shown, text("RcsLabelButtonDropdownMenu"));
        chooseAndContinue(c.shown, c.choice);
        EXPECT_EQ(c.next, top());
        // Opening the RF setup does not start pairing yet; that takes the program key on that
        // screen.
        EXPECT_EQ(0, called("pairRemote"));
        if (!c.confirmed)
            continue;
        // Confirming IR takes the choice screen off the stack.
        EXPECT_FALSE(mRF4CE->isRF());
        press(Keys::kKeySelect);
        settleLui();
        EXPECT_EQ(c.confirmed, top());
    }
}

TEST_F(IRRF, AChoiceCountsOnlyWhenContinueIsReleased)
{
    mService->setKeyInputType(RCS::kKeyInputRF4CEOnIR);
    startElement("RF4CERemote");
    push("RF4CE_IRRFSetup");
    // Left on the open list drops what was moved to.
    press(Keys::kKeySelect);
    press(Keys::kKeyDown);
    press(Keys::kKeyLeft);
    EXPECT_EQ("IR (infrared)", text("RcsLabelButtonDropdownMenu"));
    EXPECT_EQ("RF4CE_IRRFSetup", top());
    // Choose RF, press Select on Continue, go back up, release: nothing.
    press(Keys::kKeySelect);
    press(Keys::kKeyDown);
    press(Keys::kKeySelect);
    EXPECT_EQ("RF (radio)", text("RcsLabelButtonDropdownMenu"));
    press(Keys::kKeyDown);
    press(Keys::kKeySelect);
    // Moving off Continue between press and release cancels it, since the release goes to whatever
    // has the focus then.
    press(Keys::kKeyUp);
    press(Keys::kKeySelect, true);
    settleLui();
    EXPECT_EQ("RF4CE_IRRFSetup", top());
    // Left on the closed list goes back.
    press(Keys::kKeyLeft);
    settleLui();
    EXPECT_EQ("RF4CE_RemoteControl", top());
}

// The legacy screen shows the service's remote type, the same value that
// decides Continue: an RF remote is never shown as IR.
TEST_F(IRRF, LegacyShowsAndActsOnTheServicesRemoteType)
{
    mService->setStartingRemoteType("RF");
    startElement("LegacyRemote");
    push("Legacy_IRRFSetup");
    ASSERT_EQ("Legacy_IRRFSetup", top());
    EXPECT_EQ("RF (radio)", text("RcsLabelButtonDropdownMenu"));
    chooseAndContinue("RF (radio)", "IR (infrared)");
    EXPECT_EQ("Legacy_IRSetup", top());
    // The change is made on the service's side and may still be under way when the next screen is
    // up, so it is waited for.
    EXPECT_TRUE(waitFor([&] { return mService->remoteType() == "IR"; }));
    EXPECT_EQ("IR", mService->storedRemoteType());
    press(Keys::kKeySelect);
    settleLui();
    // Here Select on the IR screen returns to the choice screen, unlike the RF4CE flow, which
    // skips it. The screen must then show the new type.
    ASSERT_EQ("Legacy_IRRFSetup", top());
    EXPECT_EQ("IR (infrared)", text("RcsLabelButtonDropdownMenu"));

    // RF now: the attempt runs on a temporary type, the stored one stays IR.
    chooseAndContinue("IR (infrared)", "RF (radio)");
    EXPECT_EQ("Legacy_RFSetup", top());
    EXPECT_EQ(1, called("setTempRemoteType RF"));
    EXPECT_EQ("RF", mService->remoteType());
    // The stored type is what remains if the attempt comes to nothing, so it must not be touched
    // before the remote has really switched.
    EXPECT_EQ("IR", mService->storedRemoteType());
}

TEST_F(IRRF, GuidedMenuLeadsToPairingIROrOut)
{
    struct Case {
        std::vector<Keys::Keys> keys;
        const char* top;   // "" when the setup ended
    };
    // The rows are RF, IR and leaving the setup. In the last case Channel Down goes to row 2 and
    // three Ups follow: two reach row 0 and the third must stay there. If the focus wrapped round,
    // it would be back on row 2 and the setup would end.
    const Case cases[] = {
        {{Keys::kKeySelect}, "RF4CE_RFSetup"},
        {{Keys::kKeyDown, Keys::kKeySelect}, "RF4CE_IRSetup"},
        {{Keys::kKeyChannelDown, Keys::kKeySelect}, ""},
        {{Keys::kKeyChannelDown, Keys::kKeyUp, Keys::kKeyUp, Keys::kKeyUp, Keys::kKeySelect}, "RF4CE_RFSetup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.top);
        stopAll();
        startElement("RF4CERemote_Guided");
        ASSERT_EQ("RF4CE_GuidedIRRFSetup", top());
        for (Keys::Keys key : c.keys)
            press(key);
        settle();
        settleLui();
        if (*c.top)
            EXPECT_EQ(c.top, top());
        else
            EXPECT_EQ("", mUI->getElement());
    }
}

// ---------------------------------------------------------------------------
// RF pairing

class RFPairing : public RCSScreenBox
{
protected:
    void startGuidedPairing()
    {
        // Guided setup begins on the IR/RF menu with its RF row focused, so one Select opens the
        // pairing screen. The attempt's time starts to run there.
        startElement("RF4CERemote_Guided");
        press(Keys::kKeySelect);
        settleLui();
        ASSERT_EQ("RF4CE_RFSetup", top());
    }

    bool noticeShown()
    {
        bool shown = false;
        onLui([&] {
            kz_widgets::Container* tree = mUI->getScreenManager()->getScreenForeground(top());
            // The notice is recognised by its buttons, which are part of the pairing screen's tree
            // while it is up.
            shown = tree && tree->findWidget("SmallOptionOSDButtons");
        });
        return shown;
    }
};

// The answer to an attempt that timed out reaches the failure screen, or
// the fresh attempt a retry opened; neither takes it for its own.
TEST_F(RFPairing, NoAnswerWithin120SecondsFailsAndALateResultIsIgnored)
{
    struct Case {
        bool retry;
        const char* screen;   // where the late answer lands, and stays
        const char* log;
    };
    const Case cases[] = {
        {false, "RF4CE_RFSetupFail", "Pairing result [Pairing Result Success] after the attempt ended, ignored"},
        {true, "RF4CE_RFSetup", "Pairing result [Pairing Result Success] before this attempt asked for one, ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        stopAll();
        // Clears the recorded calls so that the count of one below holds for the second case too.
        mService->reset();
        // 125 s is five seconds more than an attempt lasts, so the answer is bound to come after
        // the time-out.
        mService->setOutcome(ScriptedRCS::kPair, true, 125000);
        startGuidedPairing();
        press(Keys::kKeyRF4CEProgram);
        press(Keys::kKeyRF4CEProgram);
        // The second press of the program key falls into the same attempt and must not ask again.
        EXPECT_EQ(1, called("pairRemote"));
        step(119999);
        EXPECT_EQ("RF4CE_RFSetup", top());
        // The last millisecond of 120000; one step earlier the attempt was still running.
        step(1);
        EXPECT_TRUE(reaches("RF4CE_RFSetupFail")) << top();
        if (c.retry) {
            press(Keys::kKeySelect);
            settleLui();
            ASSERT_EQ("RF4CE_RFSetup", top());
        }
        // The service answers at last.
        step(5000);
        EXPECT_TRUE(waitFor([&] { return logged(5, c.log) == 1; }));
        EXPECT_EQ(c.screen, top());
        EXPECT_EQ(0, logged(5, "Pairing was successful"));
    }
}

TEST_F(RFPairing, AResultReplacesTheScreenOnce)
{
    struct Case {
        bool success;
        const char* screen;
        const char* log;
    };
    const Case cases[] = {
        {true, "RF4CE_RFSetupSuccess", "Pairing was successful"},
        {false, "RF4CE_RFSetupFail", "Pairing was unsuccessful"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        stopAll();
        mService->setOutcome(ScriptedRCS::kPair, c.success, 2000);
        startGuidedPairing();
        press(Keys::kKeyRF4CEProgram);
        step(2000);
        EXPECT_TRUE(reaches(c.screen)) << top();
        // A successful pairing puts the provider in RF and a failed one takes it out.
        EXPECT_EQ(c.success, mRF4CE->isRF());
        // The attempt's time-out went with it.
        step(RF4CERFSetupScreen::kAttemptMs);
        EXPECT_EQ(c.screen, top());
        EXPECT_EQ(1, logged(5, c.log));
    }
}

TEST_F(RFPairing, CountdownAndTheLowBatteryNotice)
{
    // Without an answer the screen stays up for as long as the test needs to follow the countdown.
    mService->setNoAnswer(ScriptedRCS::kPair);
    startGuidedPairing();
    // The display starts one below the attempt's 120 seconds.
    EXPECT_EQ("119 seconds remaining", text("RcsSetupTimer"));
    // Advanced second by second, so that each change of the display is handled before the clock
    // moves on.
    for (int i = 0; i < 3; ++i)
        step(1000);
    EXPECT_EQ("116 seconds remaining", text("RcsSetupTimer"));

    press(Keys::kKeyLowBatteryPairing);
    EXPECT_TRUE(noticeShown());
    press(Keys::kKeyRF4CEProgram);   // goes to the notice, which ignores it
    EXPECT_EQ(0, called("pairRemote"));
    step(1000);
    EXPECT_EQ("115 seconds remaining", text("RcsSetupTimer"));   // runs on under the notice
    press(Keys::kKeyDown);
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("RF4CE_MoreBatteryInfo", top());
    press(Keys::kKeyBack);
    settleLui();
    ASSERT_EQ("RF4CE_RFSetup", top());
    EXPECT_FALSE(noticeShown());
    // Coming back enters the pairing screen again, and that begins a new attempt with its full
    // time.
    EXPECT_EQ("119 seconds remaining", text("RcsSetupTimer"));   // a fresh attempt

    // Select on the dismiss button closes only the notice; Back then gives
    // up the attempt and sets the remote to IR.
    press(Keys::kKeyLowBatteryPairing);
    press(Keys::kKeySelect);
    EXPECT_FALSE(noticeShown());
    EXPECT_EQ("RF4CE_RFSetup", top());
    press(Keys::kKeyBack);
    settleLui();
    EXPECT_EQ("RF4CE_GuidedIRRFSetup", top());
    // The count is one for the whole test, so neither the notice nor the trip to the battery
    // information had set the type.
    EXPECT_EQ(1, called("setRemoteType IR"));
}

TEST_F(RFPairing, PictureAtSixtySecondsMatchesItsReference)
{
    mService->setNoAnswer(ScriptedRCS::kPair);
    startGuidedPairing();
    for (int i = 0; i < 59; ++i)
        step(1000);
    // 119 at the start less 59 steps leaves 60.
    ASSERT_EQ("60 seconds remaining", text("RcsSetupTimer"));
    EXPECT_TRUE(matchesReference(screenPicture(), reference("rf4ce_rf_setup.png"), 2));
}

TEST_F(RFPairing, FailurePictureMatchesItsReference)
{
    mService->setNoAnswer(ScriptedRCS::kPair);
    startGuidedPairing();
    // The whole attempt passes in one step, and without an answer that leads to the failure
    // screen.
    step(RF4CERFSetupScreen::kAttemptMs);
    ASSERT_TRUE(reaches("RF4CE_RFSetupFail")) << top();
    EXPECT_TRUE(matchesReference(screenPicture(), reference("rf4ce_rf_setup_fail.png"), 2));
}

TEST_F(RFPairing, SuccessScreenByMode)
{
    struct Case {
        const char* mode;
        const char* firstLabel;
        bool secondShown;
        const char* afterDownSelect;   // "" when the setup ended
    };
    // Guided setup has a second button that leaves the setup. In the other two modes Down finds no
    // second row, so Select still acts on the first one: it goes on to programming or, for simple
    // pairing, ends the setup.
    const Case cases[] = {
        {"guided", "Program Remote", true, ""},
        {"normal", "Continue", false, "RF4CE_ProgramRemote"},
        {"simple", "OK", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        stopAll();
        const std::string mode = c.mode;
        startElement(mode == "guided" ? "RF4CERemote_Guided" : "RF4CERemote");
        if (mode == "simple")
            onLui([&] { mRF4CE->forceSimplePairingMode(); });
        // Pushed directly, without a pairing before it, since the rows depend on the provider's
        // mode alone.
        push("RF4CE_RFSetupSuccess");
        ASSERT_EQ("RF4CE_RFSetupSuccess", top());
        std::vector<std::string> shown;
        onLui([&] {
            kz_widgets::Container* tree = mUI->getScreenManager()->getScreenForeground(top());
            auto* grid = dynamic_cast<kz_widgets::GridContainer*>(tree->findWidget("RcsDynamicButtonMenu"));
            for (uint32_t row = 0; grid && row < 2; ++row) {
                kz_widgets::Widget* cell = grid->getWidgetAtRowColumn(row, 0);
                auto* button = dynamic_cast<kz_widgets::TextRenderer*>(cell);
                if (button && cell->isExposed()) {
                    std::wstring t;
                    button->getText(t);
                    shown.push_back(narrow(t));
                }
            }
        });
        // Must hold before the first label is read below.
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(c.firstLabel, shown[0]);
        EXPECT_EQ(c.secondShown ? 2u : 1u, shown.size());
        // Down reaches the second button in guided setup only.
        press(Keys::kKeyDown);
        press(Keys::kKeySelect);
        settle();
        settleLui();
        if (*c.afterDownSelect)
            EXPECT_EQ(c.afterDownSelect, top());
        else
            EXPECT_EQ("", mUI->getElement());
    }
}

TEST_F(RFPairing, FailureScreenRowsByMode)
{
    struct Case {
        const char* mode;   // guided, normal, program
        int keyInput;
        int row;
        const char* next;   // "" when the setup ended
    };
    // Row 0 tries again and row 1 gives up. A retry makes no sense when the remote turns out to be
    // in RF during normal setup, so that case goes to the menu. Giving up leads to the IR setup
    // when guided, to the menu in normal setup, and out of the element when only programming was
    // asked for.
    const Case cases[] = {
        {"guided", RCS::kKeyInputRF4CE, 0, "RF4CE_RFSetup"},
        {"normal", RCS::kKeyInputRF4CEOnIR, 0, "RF4CE_RFSetup"},
        {"normal", RCS::kKeyInputRF4CE, 0, "RF4CE_RemoteControl"},
        {"guided", RCS::kKeyInputRF4CE, 1, "RF4CE_IRSetup"},
        {"normal", RCS::kKeyInputRF4CE, 1, "RF4CE_RemoteControl"},
        {"program", RCS::kKeyInputRF4CEOnIR, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " row " + std::to_string(c.row));
        stopAll();
        mService->setKeyInputType(c.keyInput);
        const std::string mode = c.mode;
        startElement(mode == "guided" ? "RF4CERemote_Guided" : mode == "program" ? "RF4CERemote_Program"
                                                                                 : "RF4CERemote");
        // Opened without an attempt, so that the remote's type can be set freely against the
        // failure.
        push("RF4CE_RFSetupFail");
        ASSERT_EQ("RF4CE_RFSetupFail", top());
        if (c.row == 1)
            press(Keys::kKeyDown);
        press(Keys::kKeySelect);
        settle();
        settleLui();
        if (*c.next)
            EXPECT_EQ(c.next, top());
        else
            EXPECT_EQ("", mUI->getElement());
    }
    // Logged once over all cases, by the normal retry that found the remote in RF.
    EXPECT_EQ(1, logged(1, "Remote RF even though RF Pairing failed!"));
}

TEST_F(RFPairing, LegacyAttemptEndsInIRSetupAndItsDirectionsHaveNoPlaceholder)
{
    startElement("LegacyRemote");
    push("Legacy_RFSetup");
    ASSERT_EQ("Legacy_RFSetup", top());
    // Entering the screen puts the remote on RF for the time of the attempt only.
    EXPECT_EQ(1, called("setTempRemoteType RF"));
    // Back, Left and Select do not cut the attempt short.
    for (Keys::Keys key : {Keys::kKeyBack, Keys::kKeyLeft, Keys::kKeySelect})
        press(key);
    settleLui();
    EXPECT_EQ("Legacy_RFSetup", top());
    step(LegacyRFSetupScreen::kAttemptMs);
    // The legacy flow gets no pairing answer, so the end of the time is its regular end, and the
    // type is put back to IR.
    EXPECT_TRUE(reaches("Legacy_IRSetup")) << top();
    EXPECT_TRUE(waitFor([&] { return mService->remoteType() == "IR"; }));

    bool ok = false;
    const std::string directions =
        backgroundText<LegacyRFSetupScreen>(mLegacy.get(), "Legacy_RFSetup", "RcsDirections", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ("Point the remote at the receiver. Press and hold the remote's setup key until its light blinks "
              "twice. The remote switches to RF; this screen closes on its own when the setup time ends. To return "
              "the remote to IR, choose IR on the IR/RF setup screen.",
              directions);
    // "NotSet" would show up where a text parameter was left without a value.
    EXPECT_EQ(std::string::npos, directions.find("NotSet"));
}

class RFPairingNoLowBattery : public RFPairing
{
protected:
    // Switches the feature off for the box; SettingsBox asks for this while it is being set up, so
    // an override is needed and not a later change.
    std::string platform() override { return "\"hasRF4CELowBattery\": false"; }
};

TEST_F(RFPairingNoLowBattery, NoCountdownAndKey1044DoesNothing)
{
    mService->setNoAnswer(ScriptedRCS::kPair);
    startGuidedPairing();
    bool hidden = false;
    onLui([&] {
        kz_widgets::Widget* timer = mUI->getScreenManager()->getScreenForeground(top())->findWidget("RcsSetupTimer");
        // Hidden means present but not exposed. A widget missing from the screen leaves this false
        // and so fails the check.
        hidden = timer && !timer->isExposed();
    });
    EXPECT_TRUE(hidden);
    press(Keys::kKeyLowBatteryPairing);
    EXPECT_FALSE(noticeShown());
    EXPECT_EQ("RF4CE_RFSetup", top());
    // The attempt still ends in time: only the display of the countdown depends on the flag.
    step(RF4CERFSetupScreen::kAttemptMs);
    ASSERT_TRUE(reaches("RF4CE_RFSetupFail")) << top();
    // The program key is no retry here.
    press(Keys::kKeyRF4CEProgram);
    press(Keys::kKeyLowBatteryPairing);
    settleLui();
    EXPECT_EQ("RF4CE_RFSetupFail", top());
    EXPECT_FALSE(noticeShown());
}

// ---------------------------------------------------------------------------
// Debug, reset and failure screens

class RCSDebug : public RCSScreenBox
{
};

TEST_F(RCSDebug, ResetScreensActOnPressOrRelease)
{
    struct Case {
        const char* screen;
        Keys::Keys key;
        bool released;
        bool leaves;
    };
    // Select works on the release for the legacy screen and on the press for the RF4CE one, while
    // Back and Left act on the press in both. Rows with leaves set to false make sure that the
    // opposite half of the key does nothing.
    const Case cases[] = {
        {"Legacy_ResetRemote", Keys::kKeyBack, false, true},
        {"Legacy_ResetRemote", Keys::kKeyLeft, false, true},
        {"Legacy_ResetRemote", Keys::kKeySelect, false, false},
        {"Legacy_ResetRemote", Keys::kKeySelect, true, true},
        {"Legacy_ResetRemote", Keys::kKeyBack, true, false},
        {"RF4CE_ResetRemote", Keys::kKeyBack, false, true},
        {"RF4CE_ResetRemote", Keys::kKeyLeft, false, true},
        {"RF4CE_ResetRemote", Keys::kKeySelect, false, true},
        {"RF4CE_ResetRemote", Keys::kKeySelect, true, false},
        {"RF4CE_ResetRemote", Keys::kKeyDown, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " key " + std::to_string(int(c.key)) + (c.released ? " up" : " down"));
        const bool legacy = std::string(c.screen).rfind("Legacy", 0) == 0;
        const char* below = legacy ? "Legacy_RemoteControl" : "RF4CE_RemoteControl";
        stopAll();
        startElement(legacy ? "LegacyRemote" : "RF4CERemote");
        push(c.screen);
        ASSERT_EQ(c.screen, top());
        // The screen reports the key as handled even in the cases where it does nothing with it.
        EXPECT_TRUE(press(c.key, c.released));
        settleLui();
        EXPECT_EQ(c.leaves ? below : c.screen, top());
    }
}

TEST_F(RCSDebug, EnteringTheLegacyResetRestoresTheDefaultCodeAndIR)
{
    mService->setStartingRemoteType("RF");
    startElement("LegacyRemote");
    // A code other than the default is set first, so that 0x0C afterwards can only come from the
    // reset.
    onLui([&] { mLegacy->setMultiBoxMode("0x08"); });
    push("Legacy_ResetRemote");
    EXPECT_EQ("0x0C", mLegacy->getReceiverCode());
    EXPECT_EQ(1, called("resetMultiboxMode"));
    EXPECT_EQ(1, called("setRemoteType IR"));
    // The stored type is written on the service's side, so unlike the recorded calls it may lag
    // behind.
    EXPECT_TRUE(waitFor([&] { return mService->storedRemoteType() == "IR"; }));
    EXPECT_FALSE(mService->isMultiboxActivated());
    EXPECT_EQ(1, logged(5, "Remote reset: receiver code [0x0C], remote type [IR]"));
    // Again whenever it comes back on top.
    push("Legacy_IRSetup");
    press(Keys::kKeyBack);
    settleLui();
    ASSERT_EQ("Legacy_ResetRemote", top());
    // The second call comes from uncovering the screen, not from a key pressed on it.
    EXPECT_EQ(2, called("resetMultiboxMode"));
}

TEST_F(RCSDebug, OperationFailedKeys)
{
    struct Case {
        std::vector<Keys::Keys> keys;
        const char* top;   // "" when the local UI was left
    };
    // Select on the first row leaves this screen on top, and on the second row it leaves the local
    // UI. Channel Down and Up jump between them, Exit leaves from either row, and Back or Left
    // returns to the menu.
    const Case cases[] = {
        {{Keys::kKeySelect}, "Legacy_OperationFailed"},
        {{Keys::kKeyDown, Keys::kKeySelect}, ""},
        {{Keys::kKeyChannelDown, Keys::kKeyChannelUp, Keys::kKeySelect}, "Legacy_OperationFailed"},
        {{Keys::kKeyChannelDown, Keys::kKeySelect}, ""},
        {{Keys::kKeyExit}, ""},
        {{Keys::kKeyBack}, "Legacy_RemoteControl"},
        {{Keys::kKeyLeft}, "Legacy_RemoteControl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.top);
        stopAll();
        startElement("LegacyRemote");
        push("Legacy_OperationFailed");
        ASSERT_EQ("Legacy_OperationFailed", top());
        for (Keys::Keys key : c.keys)
            EXPECT_TRUE(press(key));
        settle();
        settleLui();
        if (*c.top)
            EXPECT_EQ(c.top, top());
        else
            EXPECT_EQ("", mUI->getElement());
    }
}

TEST_F(RCSDebug, RF4CEDebugRows)
{
    startElement("RF4CERemote");
    push("RF4CE_Debug");
    ASSERT_EQ("RF4CE_Debug", top());
    // Starting the element and opening the screen may already have read the key state, so only the
    // increase is checked.
    const int reads = called("getKeyInputType");
    press(Keys::kKeyChannelDown);   // the factory reset: the screen stays
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("RF4CE_Debug", top());
    EXPECT_TRUE(waitFor([&] { return called("resetRemote 1") == 1; }));
    // Two keys were pressed but there is one more read: the first key on the screen is passed to
    // the provider, which asks for the remote's type.
    EXPECT_EQ(reads + 1, called("getKeyInputType"));   // the first key only

    press(Keys::kKeyUp);
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("RF4CE_GuidedIRRFSetup", top());
    // The row changes the mode of the running provider; the element is not started again.
    EXPECT_TRUE(mRF4CE->isGuided());
    press(Keys::kKeyBack);
    settleLui();
    // The first row switches back to normal setup.
    press(Keys::kKeyChannelUp);
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("RF4CE_RemoteControl", top());
    EXPECT_FALSE(mRF4CE->isGuided());

    // The program key starts simple pairing once per visit: two presses
    // before the attempt screen is up push it once.
    mService->setNoAnswer(ScriptedRCS::kPair);
    push("RF4CE_Debug");
    // Both keys are handled inside one task, so the attempt screen cannot come up between them and
    // the second key still goes to the debug screen.
    onLui([&] {
        // On the LUI thread the push waits in its queue behind this task.
        for (int i = 0; i < 2; ++i)
            mUI->handleEvent(key(Keys::kKeyRF4CEProgram));
    });
    settleLui();
    EXPECT_EQ("RF4CE_SimplePairingAttempt", top());
    EXPECT_TRUE(mRF4CE->isSimplePairing());
    press(Keys::kKeyBack);   // the attempt keeps Back
    // One request in total, which also shows that the attempt screen was opened once.
    EXPECT_TRUE(waitFor([&] { return called("pairRemote") == 1; }));
    EXPECT_EQ(1, logged(5, "Starting simple pairing mode!"));
}

TEST_F(RCSDebug, LegacyDebugHandsTheFirstKeyToTheProvider)
{
    startElement("LegacyRemote_Guided");
    push("Legacy_Debug");
    ASSERT_EQ("Legacy_Debug", top());
    // Compared as a difference, because the start of the element may read the type too.
    const int reads = called("getKeyInputType");
    press(Keys::kKeyUp);
    press(Keys::kKeyDown);
    // Up and Down add one read between them, as the first key alone is handed on.
    EXPECT_EQ(reads + 1, called("getKeyInputType"));
    press(Keys::kKeySelect);
    settleLui();
    EXPECT_EQ("Legacy_RemoteControl", top());
    // Started guided, so the change to false can only come from the row that was selected.
    EXPECT_FALSE(mLegacy->isGuided());
    EXPECT_EQ(1, logged(5, "Starting normal setup mode!"));
}
