// The Dolby audio element on a simulated box with real E-EDIDs plugged into
// the HDMI output: the automatic choice for a new television (E-AC-3, AC-3,
// neither), the user's choice kept for the same one, the hash file, the
// stored formats applied at a refresh and the output's refusals reported,
// the screen's keys with and without HDR support, and its pictures at
// 1920 x 1080. PAVO_UPDATE_REFERENCES=1 rewrites the references.

#include "SettingsBox.h"

#include "DolbyProvider.h"

#include "ActivationIcon.h"
#include "GridContainer.h"
#include "TextBox.h"

#include "EdidTestSupport.h"
#include "IOutputService.h"
#include "IStatusUpdateListener.h"
#include "cdi/cdi_hdmi.h"
#include "cdisim/HdmiNode.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

using namespace lui_test;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

const char kDolbyElement[] = "org.rvualliance.Dolby";
const char kDD[] = "Audio.Dolby.DolbyDigital";
const char kPlus[] = "Audio.Dolby.DolbyDigitalPlus";
const char kOverride[] = "Audio.Dolby.DolbyOverride";
const char kOn[] = "Audio.Dolby.DolbyDigital.On";
const char kOff[] = "Audio.Dolby.DolbyDigital.Off";
const char kAuto[] = "Audio.Dolby.DolbyOverride.Auto";
const char kUser[] = "Audio.Dolby.DolbyOverride.User";
const char kNone[] = "Audio.Dolby.DolbyOverride.None";

// The events of one name, in order.
class EventRecorder final : public IStatusUpdateListener
{
public:
    void notifyEventPosted(std::string, std::string value) override { mJournal.note(value); }
    std::string take() { return mJournal.take(); }

private:
    lui_test::Journal mJournal;
};

} // namespace

class DolbyProviderTest : public SettingsBox
{
protected:
    void SetUp() override
    {
        SettingsBox::SetUp();
        if (HasFatalFailure())
            return;
        usePlatform(true, true);
        mSettings->put(kDD, kOff);
        mSettings->put(kPlus, kOff);
        mSettings->put(kOverride, kNone);
        mProvider = new pavo_localui::DolbyProvider(mUI.get());
        mUI->registerProvider(mProvider.get());
        StatusManager* status = StatusManager::getInstance(false);
        status->registerListener(&mEvents, mLui.get());
        status->registerForEvent(&mEvents, "Settings Refresh Error Event");
        status->postStatus("HDMI Plug", "Common.False");
        settle();
        mJournal.take();
    }

    void TearDown() override
    {
        if (mUI)
            mUI->StopAllProviders();
        StatusManager::getInstance(false)->unregisterListener(&mEvents);
        mProvider = nullptr;
        SettingsBox::TearDown();
    }

    void usePlatform(bool hdr, bool resetOnPlug)
    {
        setPlatform(std::string("\"hasWidgetsHDUI\": true, \"hasHDRSupport\": ") + (hdr ? "true" : "false") +
                    ", \"resetDolbyOnHdmiChange\": " + (resetOnPlug ? "true" : "false"));
    }

    void settle()
    {
        StatusManager::getInstance(false)->sync(10000);
        drainLui();
    }

    static cdisim::HdmiNode* hdmiNode() { return sim().model<cdisim::HdmiNode>("digitaloutput0/hdmi"); }
    pavo_rendering::IOutputService* output() { return mUI->getRenderingService()->getOutputService(); }

    // The television of that fixture plugged in ("" for none, "broken" for
    // one whose E-EDID fails its checksum); its hash, "" when unreadable.
    std::string plug(const std::string& fixture)
    {
        hdmiNode()->unplug();
        // The output hears of the unplug on its own thread: until then it
        // answers for the television that was there.
        EXPECT_TRUE(eventually([&] { return output()->getEEDIDHash().empty(); }));
        if (fixture.empty())
            return std::string();
        edidtest::Bytes image = edidtest::readFixture(fixture == "broken" ? "hd_tv.bin" : fixture);
        EXPECT_FALSE(image.empty()) << fixture;
        if (fixture == "broken")
            image[200] ^= 0xFF;   // the extension's checksum fails
        EXPECT_TRUE(hdmiNode()->plug(image));
        std::string hash;
        if (fixture != "broken") {
            EXPECT_TRUE(eventually([&] { return !(hash = output()->getEEDIDHash()).empty(); })) << fixture;
        }
        return hash;
    }

    // "HDMI Plug" as the application posts it.
    void hdmiPlug(const char* value)
    {
        StatusManager::getInstance(false)->postStatus("HDMI Plug", value);
        settle();
    }

    std::string hashFile()
    {
        std::ifstream in(mProvider->getHashFilePath());
        if (!in)
            return "(none)";
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void setHashFile(const std::string& content)
    {
        std::error_code ignored;
        std::filesystem::remove(mProvider->getHashFilePath(), ignored);
        if (content != "(none)")
            std::ofstream(mProvider->getHashFilePath(), std::ios::binary) << content;
    }

    template <class W>
    W* widget(const char* name)
    {
        kz_widgets::Container* foreground = mUI->getScreenManager()->getScreenForeground("DolbySettings");
        return foreground ? dynamic_cast<W*>(foreground->findWidget(name)) : nullptr;
    }

    kz_widgets::ActivationIcon* button(uint32_t row)
    {
        return dynamic_cast<kz_widgets::ActivationIcon*>(
            widget<kz_widgets::GridContainer>("LeftBarRadioButtonMenu")->getWidgetAtRowColumn(row, 0));
    }

    kz_widgets::TextBox* label(uint32_t row)
    {
        return dynamic_cast<kz_widgets::TextBox*>(
            widget<kz_widgets::GridContainer>("LeftBarRadioLabelMenu")->getWidgetAtRowColumn(row, 0));
    }

    // Which radio rows are active, shown and enabled, and where the focus
    // is: "A" active, "-" not, "h" hidden, "d" disabled, "*" focused.
    std::string rows()
    {
        std::string text;
        onLui([&] {
            kz_widgets::Widget* focus = widget<kz_widgets::GridContainer>("LeftBarRadioButtonMenu")->getCurrentFocus();
            for (uint32_t row = 0; row < 3; ++row) {
                kz_widgets::ActivationIcon* b = button(row);
                text += !b->isExposed() ? "h" : !b->isEnabled() ? "d" : b->isActive() ? "A" : "-";
                text += b == focus ? "*" : "";
                text += row < 2 ? " " : "";
            }
        });
        return text;
    }

    std::wstring labelText(uint32_t row)
    {
        std::wstring text;
        onLui([&] { label(row)->getText(text); });
        return text;
    }

    static int audioModeRequests()
    {
        int count = 0;
        for (const cdisim::TraceEntry& entry : sim().trace())
            count += entry.op == cdisim::Op::Ioctl && entry.request == DVIHDMI_SET_AUDIO_MODE;
        return count;
    }

    Tolvane::SmartPtr<pavo_localui::DolbyProvider> mProvider;
    EventRecorder mEvents;
};

TEST_F(DolbyProviderTest, APluggedTelevisionGetsTheBestFormatUnlessTheUserChoseForIt)
{
    enum HashFile { kNoFile, kSameHash, kOtherHash };
    struct Case {
        const char* what;
        const char* fixture;
        bool resetOnPlug;
        HashFile hashFile;
        const char* storedDD;
        const char* storedOverride;
        const char* plugValue;
        const char* dd;         // after
        const char* plus;
        const char* override;
        bool fileHoldsHash;     // else the file is as it was
    };
    const Case cases[] = {
        {"new TV with E-AC-3: Dolby Digital Plus, chosen automatically", "uhd_hdr_tv.bin", true, kNoFile, kOff,
         kNone, "Common.True", kOff, kOn, kAuto, true},
        {"new TV with AC-3 only: Dolby Digital, chosen automatically", "hd_tv.bin", true, kOtherHash, kOff, kUser,
         "Common.True", kOn, kOff, kAuto, true},
        {"new TV with neither: the stored format stays, even on", "dvi_monitor.bin", true, kNoFile, kOn, kUser,
         "Common.True", kOn, kOff, kUser, true},
        {"the same TV with the user's choice: nothing changes", "uhd_hdr_tv.bin", true, kSameHash, kOff, kUser,
         "Common.True", kOff, kOff, kUser, true},
        {"the same TV with an automatic choice: chosen again", "hd_tv.bin", true, kSameHash, kOff, kAuto,
         "Common.True", kOn, kOff, kAuto, true},
        {"a platform without the automatic choice: only the hash file", "uhd_hdr_tv.bin", false, kNoFile, kOff,
         kNone, "Common.True", kOff, kOff, kNone, true},
        {"\"HDMI Plug\" going false: nothing", "uhd_hdr_tv.bin", true, kNoFile, kOff, kNone, "Common.False", kOff,
         kOff, kNone, false},
        {"an unreadable E-EDID: nothing, the last TV and the user's choice stay", "broken", true, kOtherHash, kOff,
         kUser, "Common.True", kOff, kOff, kUser, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        usePlatform(true, c.resetOnPlug);
        hdmiPlug("Common.False");
        const std::string hash = plug(c.fixture);
        const std::string before = c.hashFile == kNoFile ? "(none)" : c.hashFile == kSameHash ? hash : "0123abcd";
        setHashFile(before);
        mSettings->put(kDD, c.storedDD);
        mSettings->put(kPlus, kOff);
        mSettings->put(kOverride, c.storedOverride);
        mJournal.take();

        hdmiPlug(c.plugValue);
        EXPECT_EQ(c.dd, mSettings->value(kDD));
        EXPECT_EQ(c.plus, mSettings->value(kPlus));
        EXPECT_EQ(c.override, mSettings->value(kOverride));
        EXPECT_EQ(c.fileHoldsHash ? hash : before, hashFile());
        const bool changed = std::string(c.override) == kAuto;
        EXPECT_EQ(changed, !mJournal.take().empty());
    }
    // A factory reset forgets the last television.
    onLui([&] { mProvider->ResetToFactoryDefaults(); });
    EXPECT_EQ("(none)", hashFile());
    onLui([&] { mProvider->ResetToFactoryDefaults(); });   // none there: nothing to do, nothing logged
    EXPECT_FALSE(logged(0, "Could not delete last EEDID hash cache file: " + mProvider->getHashFilePath()));
}

TEST_F(DolbyProviderTest, ARefreshAppliesTheStoredFormatsAndReportsRefusals)
{
    plug("hd_tv.bin");
    struct Case {
        const char* what;
        const char* dd;
        const char* plus;
        int refusals;            // of the HDMI audio mode, in a row
        int requests;            // audio-mode requests the refresh made
        const char* events;
    };
    const Case cases[] = {
        {"both stored on: only Dolby Digital Plus is applied", kOn, kOn, 0, 1, ""},
        {"Dolby Digital on: Plus off, then Dolby Digital on", kOn, kOff, 0, 2, ""},
        {"Plus refused: reported, Dolby Digital not tried", kOn, kOn, 1, 1, "Failed to enable Dolby Digitial Plus"},
        {"both refused", kOn, kOff, 2, 2, "Failed to enable Dolby Digitial Plus; Failed to enable Dolby Digitial"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mSettings->put(kDD, c.dd);
        mSettings->put(kPlus, c.plus);
        if (c.refusals)
            sim().failRequest("digitaloutput0/hdmi", cdisim::Op::Ioctl, DVIHDMI_SET_AUDIO_MODE, EIO, c.refusals);
        sim().clearTrace();
        mEvents.take();
        onLui([&] { mProvider->RefreshSettings(false); });
        settle();
        EXPECT_EQ(c.requests, audioModeRequests());
        EXPECT_EQ(c.events, mEvents.take());
        sim().clearFaults();
        // The provider holds what it read.
        bool plus = !(std::string(c.plus) == kOn);
        onLui([&] { plus = mProvider->GetDolbyPlus(); });
        EXPECT_EQ(std::string(c.plus) == kOn, plus);
    }
}

TEST_F(DolbyProviderTest, ScreenWithHdrSupport)
{
    plug("hd_tv.bin");   // AC-3, no E-AC-3
    mSettings->put(kDD, kOn);
    mSettings->put(kOverride, kUser);
    start(kDolbyElement);
    // Plus, Dolby Digital, off: Plus disabled without E-AC-3; the focus on the active row.
    EXPECT_EQ("d A* -", rows());
    EXPECT_EQ(L"Dolby Digital Plus", labelText(0));
    EXPECT_EQ(L"Dolby Digital", labelText(1));
    EXPECT_EQ(L"Off", labelText(2));

    // A television with E-AC-3 plugged in while the screen shows: Plus enabled.
    plug("uhd_hdr_tv.bin");
    mSettings->put(kOverride, kUser);
    setHashFile(output()->getEEDIDHash());   // known, with the user's choice: nothing chosen for it
    hdmiPlug("Common.True");
    EXPECT_EQ("- A* -", rows());
    mJournal.take();

    // Select on Plus while Dolby Digital is active: applied, stored, the user's.
    press(Keys::kKeyUp);
    EXPECT_EQ("-* A -", rows());
    press(Keys::kKeySelect);
    EXPECT_EQ("set Audio.Dolby.DolbyDigital=Audio.Dolby.DolbyDigital.Off; "
              "set Audio.Dolby.DolbyDigitalPlus=Audio.Dolby.DolbyDigital.On; save; "
              "set Audio.Dolby.DolbyOverride=Audio.Dolby.DolbyOverride.User; save",
              mJournal.take());
    EXPECT_EQ("A* - -", rows());

    // Select on the active row: nothing written.
    press(Keys::kKeySelect);
    EXPECT_TRUE(logged(2, "Unknown button selected"));
    EXPECT_EQ("", mJournal.take());

    // The output refuses: nothing stored, the choice still the user's, the
    // old choice shown.
    press(Keys::kKeyDown);
    sim().failRequest("digitaloutput0/hdmi", cdisim::Op::Ioctl, DVIHDMI_SET_AUDIO_MODE, EIO, 1);
    press(Keys::kKeySelect);
    EXPECT_TRUE(logged(2, "Couldn't set dolby [Audio.Dolby.DolbyDigital.On]"));
    EXPECT_EQ("set Audio.Dolby.DolbyOverride=Audio.Dolby.DolbyOverride.User; save", mJournal.take());
    EXPECT_EQ(kOn, mSettings->value(kPlus));
    EXPECT_EQ("A* - -", rows());

    // Automatic: the chosen format's label says so.
    mSettings->put(kOverride, kAuto);
    onLui([&] { mProvider->RefreshSettings(false); });
    onLui([&] { mUI->getScreenManager()->notifyScreenEvent("HDMI Hotplug", false); });
    drainLui();
    EXPECT_EQ(L"Dolby Digital Plus (detected)", labelText(0));
    EXPECT_EQ(L"Dolby Digital", labelText(1));
}

TEST_F(DolbyProviderTest, ScreenWithoutHdrSupport)
{
    usePlatform(false, true);
    plug("uhd_hdr_tv.bin");
    start(kDolbyElement);
    // Off, Dolby Digital; the Plus row hidden.
    EXPECT_EQ("A* - h", rows());
    EXPECT_EQ(L"Dolby Digital off", labelText(0));
    EXPECT_EQ(L"Dolby Digital on", labelText(1));
    press(Keys::kKeyDown);
    press(Keys::kKeySelect);
    EXPECT_EQ("set Audio.Dolby.DolbyDigital=Audio.Dolby.DolbyDigital.On; "
              "set Audio.Dolby.DolbyDigitalPlus=Audio.Dolby.DolbyDigital.Off; save; "
              "set Audio.Dolby.DolbyOverride=Audio.Dolby.DolbyOverride.User; save",
              mJournal.take());
    EXPECT_EQ("- A* h", rows());
    press(Keys::kKeyDown);   // no further row
    EXPECT_EQ("- A* h", rows());
    press(Keys::kKeyUp);
    press(Keys::kKeySelect);
    EXPECT_EQ(kOff, mSettings->value(kDD));
    EXPECT_EQ("A* - h", rows());
}

TEST_F(DolbyProviderTest, PictureWithHdrAt1920x1080MatchesItsReference)
{
    plug("uhd_hdr_tv.bin");
    mSettings->put(kPlus, kOn);
    mSettings->put(kOverride, kAuto);
    start(kDolbyElement);
    EXPECT_EQ("A* - -", rows());
    const kz_widgets_test::Picture picture = screenPicture();
    EXPECT_TRUE(leftBarTextIsReadable(picture));
    EXPECT_TRUE(matchesReference(picture, reference("dolby_settings_hdr_1920x1080.png"), 2));
}

TEST_F(DolbyProviderTest, PictureWithoutHdrAt1920x1080MatchesItsReference)
{
    usePlatform(false, true);
    plug("hd_tv.bin");
    mSettings->put(kDD, kOn);
    start(kDolbyElement);
    const kz_widgets_test::Picture picture = screenPicture();
    EXPECT_TRUE(leftBarTextIsReadable(picture));
    EXPECT_TRUE(matchesReference(picture, reference("dolby_settings_1920x1080.png"), 2));
}
