// The caption settings element on a simulated box: the screen's keys with a
// drop-down open and closed on platforms with and without PID captioning,
// the label colours while a list is open, exactly one write and one save per
// confirmed choice, refused writes showing the stored value again, the
// overflow button and the first row on re-entry, and the screen's picture
// at 1920 x 1080 against its reference. PAVO_UPDATE_REFERENCES=1 rewrites
// the reference.

#include "SettingsBox.h"

#include "CCProvider.h"

#include "Button.h"
#include "TextBox.h"
#include "TextMenu.h"

#include <gtest/gtest.h>

using namespace lui_test;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

const char kCC[] = "org.rvualliance.CC";
const char kCaptioning[] = "Display.CC.Captioning";
const char kOff[] = "Display.CC.Captioning.Off";
const char kOn[] = "Display.CC.Captioning.On";
const pavo_rendering::Color kWhite{255, 255, 255, 255};
const pavo_rendering::Color kDimmed{255, 50, 50, 50};

bool same(const pavo_rendering::Color& a, const pavo_rendering::Color& b)
{
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

} // namespace

class CCSettingsTest : public SettingsBox
{
protected:
    void SetUp() override
    {
        SettingsBox::SetUp();
        if (HasFatalFailure())
            return;
        mSettings->put(kCaptioning, kOff);
        mSettings->put("Display.CC.FontSize", "Display.CC.FontSize.Large");
        mUI->registerProvider(new pavo_localui::CCProvider(mUI.get()));
    }

    void TearDown() override
    {
        if (mUI)
            mUI->StopAllProviders();
        SettingsBox::TearDown();
    }

    void usePidCaptioning(bool pid)
    {
        setPlatform(std::string("\"hasWidgetsHDUI\": true, \"hasPidCaptioningSupport\": ") + (pid ? "true" : "false"));
    }

    kz_widgets::TextMenu* menu()
    {
        kz_widgets::Container* foreground = mUI->getScreenManager()->getScreenForeground("CCSettings");
        return foreground ? dynamic_cast<kz_widgets::TextMenu*>(foreground->findWidget("LeftBarLabelDropdownMenu"))
                          : nullptr;
    }

    pavo_rendering::Color labelColour(uint32_t row)
    {
        pavo_rendering::Color colour{};
        onLui([&] {
            if (auto* label = dynamic_cast<kz_widgets::TextBox*>(menu()->getWidgetAtRowColumn(row, 0)))
                colour = label->getFontColor();
        });
        return colour;
    }

    std::string shown(uint32_t row)
    {
        std::string value;
        onLui([&] { value = menu()->getTextValue(row, 1); });
        return value;
    }

    bool overflowShown()
    {
        bool shown = false;
        onLui([&] { shown = menu()->getWidgetAtRowColumn(6, 1)->isExposed(); });
        return shown;
    }
};

TEST_F(CCSettingsTest, KeysWithTheListOpenAndClosedOnBothPidPlatforms)
{
    using K = Keys::Keys;
    struct Step {
        K key;
        bool released;
    };
    struct Case {
        const char* what;
        std::vector<Step> keys;
        const char* written;   // the journal after the keys
        const char* rowZero;   // the value row 0 shows after
        bool active;           // the element still runs
    };
    const Case cases[] = {
        {"Select, Down twice, Left: the list closes on the stored value, nothing written",
         {{Keys::kKeySelect, false}, {Keys::kKeyDown, false}, {Keys::kKeyDown, false}, {Keys::kKeyLeft, false}},
         "", kOff, true},
        {"Select, Down, Select: one write of the row's key with the value chosen, one save",
         {{Keys::kKeySelect, false}, {Keys::kKeyDown, false}, {Keys::kKeySelect, false}},
         "set Display.CC.Captioning=Display.CC.Captioning.On; save", kOn, true},
        {"Right with the list open closes it as Left does",
         {{Keys::kKeySelect, false}, {Keys::kKeyDown, false}, {Keys::kKeyRight, false}}, "", kOff, true},
        {"releases are consumed and change nothing",
         {{Keys::kKeySelect, true}, {Keys::kKeyDown, true}, {Keys::kKeyLeft, true}}, "", kOff, true},
        {"Right with no list open does nothing", {{Keys::kKeyRight, false}}, "", kOff, true},
        // The controller saves the settings as it gives the screen back.
        {"Left with no list open leaves the element", {{Keys::kKeyLeft, false}}, "save", kOff, false},
    };
    for (bool pid : {false, true}) {
        usePidCaptioning(pid);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(pid ? "PID captioning: " : "no PID captioning: ") + c.what);
            mSettings->put(kCaptioning, kOff);
            start(kCC);
            mJournal.take();
            for (const Step& step : c.keys)
                EXPECT_TRUE(press(step.key, step.released)) << step.key;
            EXPECT_EQ(c.written, mJournal.take());
            EXPECT_EQ(c.active, mUI->isElementActive(kCC));
            if (c.active) {
                EXPECT_EQ(c.rowZero, shown(0));
                EXPECT_EQ(c.rowZero, mSettings->value(kCaptioning));
            }
            mUI->StopAllProviders();
            mJournal.take();
        }
    }
}

TEST_F(CCSettingsTest, LabelsWhileAListIsOpen)
{
    for (bool pid : {false, true}) {
        SCOPED_TRACE(pid ? "PID captioning" : "no PID captioning");
        usePidCaptioning(pid);
        start(kCC);
        for (uint32_t row = 0; row < 7; ++row)
            EXPECT_TRUE(same(kWhite, labelColour(row))) << row;
        // The third setting's list open: only the label beside it stays
        // white, unless only the first row's label is ever touched.
        press(Keys::kKeyDown);
        press(Keys::kKeyDown);
        press(Keys::kKeySelect);
        bool open = false;
        uint32_t openRow = 0, textRow = 0;
        onLui([&] {
            open = menu()->isExpanded();
            openRow = menu()->getFocusedRowWithoutOffset();
            textRow = menu()->getFocusedRow();
        });
        ASSERT_TRUE(open);
        // The list moves under the second row.
        EXPECT_EQ(1u, openRow);
        EXPECT_EQ(2u, textRow);
        for (uint32_t row = 0; row < 7; ++row) {
            const bool dimmed = !pid && row != openRow;
            EXPECT_TRUE(same(dimmed ? kDimmed : kWhite, labelColour(row))) << row;
        }
        press(Keys::kKeyLeft);
        for (uint32_t row = 0; row < 7; ++row)
            EXPECT_TRUE(same(kWhite, labelColour(row))) << row;
        mUI->StopAllProviders();
    }
}

TEST_F(CCSettingsTest, ARefusedWriteShowsTheStoredValueAgain)
{
    struct Case {
        const char* what;
        bool refuseSet;
        const char* written;
        const char* logged;
    };
    const Case cases[] = {
        {"Set refused", true, "set Display.CC.Captioning refused",
         "CCProvider: setting [Display.CC.Captioning] to [Display.CC.Captioning.On] was refused; the stored value stays"},
        {"Save refused: the old value is put back", false,
         "set Display.CC.Captioning=Display.CC.Captioning.On; save refused; "
         "set Display.CC.Captioning=Display.CC.Captioning.Off",
         "CCProvider: saving [Display.CC.Captioning] = [Display.CC.Captioning.On] failed; "
         "[Display.CC.Captioning.Off] is put back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mSettings->put(kCaptioning, kOff);
        mSettings->refuseSet(kCaptioning, c.refuseSet);
        mSettings->refuseSave(!c.refuseSet);
        start(kCC);
        mJournal.take();
        press(Keys::kKeySelect);
        press(Keys::kKeyDown);
        press(Keys::kKeySelect);
        EXPECT_EQ(c.written, mJournal.take());
        EXPECT_TRUE(logged(0, c.logged));
        EXPECT_EQ(kOff, shown(0));
        EXPECT_EQ(kOff, mSettings->value(kCaptioning));
        mUI->StopAllProviders();
        mSettings->refuseSet(kCaptioning, false);
        mSettings->refuseSave(false);
    }
}

// The store holds no value for the second row's key and refuses to take
// one: a choice refused, or dropped with Left, leaves the row showing what
// it showed, and the rows whose values are stored still show those.
TEST_F(CCSettingsTest, AChoiceForAKeyTheStoreDoesNotHoldIsUndone)
{
    const char kTrack[] = "Display.CC.DigitalTrack";
    mSettings->refuseSet(kTrack, true);
    struct Case {
        Keys::Keys close;
        std::string written;
    };
    const Case cases[] = {
        {Keys::kKeySelect, std::string("set ") + kTrack + " refused"},
        {Keys::kKeyLeft, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.close);
        start(kCC);
        const std::string before = shown(1);
        ASSERT_FALSE(before.empty());
        mJournal.take();
        press(Keys::kKeyDown);
        press(Keys::kKeySelect);
        press(Keys::kKeyDown);
        press(c.close);
        EXPECT_EQ(c.written, mJournal.take());
        EXPECT_EQ(before, shown(1));
        std::string cell, preLabel, postLabel;   // the label the cell shows
        onLui([&] {
            if (auto* text = dynamic_cast<kz_widgets::TextRenderer*>(menu()->getWidgetAtRowColumn(1, 1)))
                text->getLabelAttributes(cell, preLabel, postLabel);
        });
        EXPECT_EQ(before, cell);
        EXPECT_EQ(kOff, shown(0));
        EXPECT_EQ("Display.CC.FontSize.Large", shown(2));
        EXPECT_EQ("(none)", mSettings->value(kTrack));
        mUI->StopAllProviders();
    }
}

TEST_F(CCSettingsTest, OverflowButtonAndTheFirstRowOnReentry)
{
    start(kCC);
    uint32_t rows = 0, shownRows = 0;
    onLui([&] {
        rows = menu()->getNumTextRows();
        shownRows = menu()->getRowCount();
    });
    ASSERT_GT(rows, shownRows);   // more rows than fit
    EXPECT_TRUE(overflowShown());
    // Page down until the list stops: the button goes on the last page.
    uint32_t offset = 0, last = ~0u;
    for (int page = 0; page < 5 && offset != last; ++page) {
        last = offset;
        press(Keys::kKeyChannelDown);
        onLui([&] { offset = menu()->getRowOffset(); });
        EXPECT_EQ(offset != rows - shownRows, overflowShown()) << "offset " << offset;
    }
    EXPECT_EQ(rows - shownRows, offset);
    EXPECT_FALSE(overflowShown());
    press(Keys::kKeyChannelUp);
    EXPECT_TRUE(overflowShown());
    press(Keys::kKeyChannelDown);
    press(Keys::kKeyDown);

    // Back in: the first row at the top with the focus on its value.
    mUI->StopAllProviders();
    start(kCC);
    uint32_t focusRow = 9, focusColumn = 9;
    onLui([&] {
        offset = menu()->getRowOffset();
        focusRow = menu()->getFocusedRow();
        focusColumn = menu()->getFocusedColumn();
    });
    EXPECT_EQ(0u, offset);
    EXPECT_EQ(0u, focusRow);
    EXPECT_EQ(1u, focusColumn);
    EXPECT_TRUE(overflowShown());
    EXPECT_EQ("Display.CC.FontSize.Large", shown(2));
}

TEST_F(CCSettingsTest, ScreenAt1920x1080MatchesItsReference)
{
    start(kCC);
    const kz_widgets_test::Picture picture = screenPicture();
    EXPECT_EQ(1920u, picture.width());
    EXPECT_TRUE(leftBarTextIsReadable(picture));
    EXPECT_TRUE(matchesReference(picture, reference("cc_settings_1920x1080.png"), 2));
}
