// The remote-setup screens over the application's own remote-control
// service, made by the local UI as at start-up (no scripted service): the
// code database in the box's assets, the remote behind the rendering
// module's RF4CE control played by the network node's rules, the key filter
// on the simulated remote. The remote-control menu with its battery check,
// a TV code programmed through brand and model to the result screen, the
// receiver mode, and a copy onto a second remote.

#include "SettingsBox.h"

#include "LegacyRCSProvider.h"
#include "RCSProvider.h"
#include "RF4CERCSProvider.h"
#include "RF4CE_RCS.h"
#include "RemoteOnBox.h"
#include "ScriptedRCS.h"

#include "GridContainer.h"
#include "TextBox.h"
#include "TextGrid.h"
#include "cdi/cdi_userinput.h"
#include "rccomm/RcCommLog.h"
#include "uapi/UapiRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

using namespace pavo_localui;
using namespace remote_on_box;
using pavo_rcs::RCS;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

std::string narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += uint32_t(c) < 0x80 ? char(c) : '?';
    return out;
}

const char kIRRemote[] = "/dev/vaz/userinputremote0";
const char kAlderonTV[] = "A1B2C3D4E5F60718293A4B5C6D7E8F90";

} // namespace

class RCSOnRemote : public lui_test::SettingsBox
{
protected:
    void SetUp() override
    {
        // The local UI makes the real service: a scripted one of an earlier
        // test in this process goes first.
        pavo_rcs::setRCSMaker(nullptr);
        pavo_rcs::destroyRCSInstance();
        SettingsBox::SetUp();
        if (HasFatalFailure())
            return;
        mService = dynamic_cast<pavo_rcs::RF4CERCS*>(mUI->getRemoteControlService());
        ASSERT_TRUE(mService);
        mDispatcher = new RCSProvider(mUI.get());
        mLegacy = new LegacyRCSProvider(mUI.get());
        mRF4CE = new RF4CERCSProvider(mUI.get());
        for (ComponentProvider* provider :
             std::initializer_list<ComponentProvider*>{mDispatcher.get(), mLegacy.get(), mRF4CE.get()})
            mUI->registerProvider(provider);
        ASSERT_TRUE(command("rf4ceremote 1 0xA0001"));
        ASSERT_TRUE(command("rf4ceremote 1 0xA0002"));
        rccommsim::RcCommLog::clear();
        uapisim::UapiRecorder::clear();
    }

    void TearDown() override
    {
        // The service goes before the rendering service it holds, and the
        // next test of this process gets its scripted one again.
        if (mUI)
            mUI->StopAllProviders();
        mDispatcher = nullptr;
        mLegacy = nullptr;
        mRF4CE = nullptr;
        if (mKeys && mUI)
            mKeys->removeListener(mUI.get());
        closeLocalUI();
        mService = nullptr;
        pavo_rcs::destroyRCSInstance();
        pavo_rcs::ScriptedRCS::install();
        SettingsBox::TearDown();
        CodeDatabase::leave(root());
    }

    // The service reads its code database when the local UI makes it.
    std::string platform() override
    {
        CodeDatabase::write(root(), std::string(R"({"version": "screens 1",
              "devices": [{"name": "TV", "brands": [
                            {"name": "Alderon", "codesets": ["T0100", "T0101"],
                             "models": [{"name": "AL-100", "codesets": ["T0100"]},
                                        {"name": "AL-200", "codesets": ["T0101"]}]},
                            {"name": "Brightvale", "codesets": ["T0200"]}]},
                          {"name": "AV1", "brands": [{"name": "Corvana", "codesets": ["A0100"]}]}],
              "codesets": {"T0100": "0102", "T0101": ")") +
                                        kAlderonTV + R"(", "T0200": "0304", "A0100": "0506"}})");
        CodeDatabase::serviceMade(root());
        return "";
    }

    // A key from the RF4CE remote of that pairing reference reaches the
    // dispatcher, which from then on names it the remote in use; the
    // screens' keys come from it too.
    void useRemote(int pairingRef)
    {
        mRemote = pairingRef;
        ASSERT_TRUE(command("rf4cekey " + std::to_string(pairingRef) + " 0x1234 press"));
        ASSERT_TRUE(command("rf4cekey " + std::to_string(pairingRef) + " 0x1234 release"));
        ASSERT_TRUE(lui_test::eventually([&] { return mService->getKeyInputType() == RCS::kKeyInputRF4CE; }));
        settle();
    }

    bool press(Keys::Keys code, bool released = false)
    {
        pavo_rendering::InputEvent event = key(code, released);
        event.pairedDeviceId = mRemote;
        const bool consumed = mUI->handleEvent(event);
        drainLui();
        return consumed;
    }

    void tap(Keys::Keys code)
    {
        press(code);
        press(code, true);
    }

    void startElement(const std::string& element)
    {
        pavo_rendering::InputEvent event;
        event.pairedDeviceId = mRemote;
        mUI->startProvider(element, event);
        settle();
    }

    void push(const std::string& screen)
    {
        onLui([&] { mUI->getScreenManager()->pushScreen(screen); });
        settleLui();
    }

    std::string top() { return mUI->getScreenManager()->getCurrentScreen(); }

    // The service answers on its own thread, the remote on the control's:
    // wait for what their answers set going, not for a time.
    bool reaches(const std::string& screen)
    {
        return lui_test::eventually([&] {
            settle();
            return top() == screen;
        });
    }

    // What a widget of the top screen's foreground shows.
    std::string text(const std::string& widget)
    {
        std::string out = "(no widget)";
        onLui([&] {
            kz_widgets::Container* tree = mUI->getScreenManager()->getScreenForeground(top());
            kz_widgets::Widget* found = tree ? tree->findWidget(widget) : nullptr;
            if (auto* grid = dynamic_cast<kz_widgets::GridContainer*>(found))
                found = grid->getWidgetAtRowColumn(0, 1);   // a drop-down's value
            if (auto* renderer = dynamic_cast<kz_widgets::TextRenderer*>(found)) {
                std::wstring t;
                renderer->getText(t);
                out = narrow(t);
            }
        });
        return out;
    }

    // The results of the key-filter requests to the IR remote, in order.
    static std::vector<int> filterResults()
    {
        std::vector<int> results;
        for (const cdisim::TraceEntry& entry : sim().trace())
            if (entry.node == kIRRemote && entry.op == cdisim::Op::Ioctl && entry.request == USER_INPUT_SET_FILTER)
                results.push_back(entry.result);
        return results;
    }

    // The selection list's texts from its first shown row to the last entry.
    std::vector<std::string> listTexts()
    {
        std::vector<std::string> out;
        onLui([&] {
            kz_widgets::Container* tree = mUI->getScreenManager()->getScreenForeground(top());
            auto* list = tree ? dynamic_cast<kz_widgets::TextGrid*>(tree->findWidget("RcsSearchResults")) : nullptr;
            for (uint32_t row = list ? list->getRowOffset() : 0; list; ++row) {
                const std::string t = list->getTextValue(row, 0);
                if (t.empty())
                    break;
                out.push_back(t);
            }
        });
        return out;
    }

    // Along the search panel's top row into the list, then down.
    void intoListAndDown(int rows)
    {
        for (int i = 0; i < 6; ++i)
            press(Keys::kKeyRight);
        for (int i = 0; i < rows; ++i)
            press(Keys::kKeyDown);
    }

    pavo_rcs::RF4CERCS* mService = nullptr;
    int mRemote = -1;   // the pairing reference the screens' keys carry
    Tolvane::SmartPtr<RCSProvider> mDispatcher;
    Tolvane::SmartPtr<LegacyRCSProvider> mLegacy;
    Tolvane::SmartPtr<RF4CERCSProvider> mRF4CE;
};

// The program row waits for the remote's battery: a weak one shows the
// notice, a good one lets the row through.
TEST_F(RCSOnRemote, RemoteControlMenuAsksTheRemotesBattery)
{
    useRemote(0);
    startElement("RF4CERemote");
    ASSERT_EQ("RF4CE_RemoteControl", top());

    command("rf4ceanswer " + header(UAPI_FRAME_BATTERY_REQUEST, 0) + " " + header(UAPI_FRAME_BATTERY_STATUS, 0) +
            "01 0 1");
    press(Keys::kKeySelect);
    ASSERT_TRUE(lui_test::eventually([&] {
        settle();
        return text("SmallOSDTitle") == "Low Battery";
    })) << text("SmallOSDTitle");
    EXPECT_EQ("RF4CE_RemoteControl", top());
    EXPECT_EQ(1, mRF4CE->getBatteryStatus());

    answerBattery(0, 0);
    onLui([&] { mUI->getScreenManager()->replaceScreen("RF4CE_RemoteControl"); });
    settleLui();
    press(Keys::kKeySelect);
    EXPECT_TRUE(reaches("RF4CE_ProgramRemote")) << top();
    EXPECT_EQ(0, mRF4CE->getBatteryStatus());
    // Both queries went to the remote in use.
    int queries = 0;
    for (const SentFrame& frame : sentFrames())
        queries += hex(frame.bytes) == header(UAPI_FRAME_BATTERY_REQUEST, 0);
    EXPECT_EQ(2, queries);
}

// Program TV, a brand, a model: its one code set goes to the remote, the
// result screen names what was sent, and the record is stored.
TEST_F(RCSOnRemote, TVCodeProgrammedThroughBrandAndModel)
{
    useRemote(0);
    acknowledgeCommands(0);
    answerBattery(0, 0);
    startElement("RF4CERemote");
    ASSERT_EQ("RF4CE_RemoteControl", top());
    press(Keys::kKeySelect);
    ASSERT_TRUE(reaches("RF4CE_ProgramRemote")) << top();
    press(Keys::kKeySelect);   // Program TV
    ASSERT_TRUE(reaches("RF4CE_BrandSelection")) << top();
    EXPECT_EQ((std::vector<std::string>{"Alderon", "Brightvale"}), listTexts());

    intoListAndDown(0);
    press(Keys::kKeySelect);
    ASSERT_TRUE(reaches("RF4CE_ModelSelection")) << top();
    EXPECT_EQ((std::vector<std::string>{"RCS.ModelSelection.DontKnow", "AL-100", "AL-200",
                                        "RCS.ModelSelection.NotInList"}),
              listTexts());
    intoListAndDown(2);
    press(Keys::kKeySelect);
    ASSERT_TRUE(reaches("RF4CE_CodeTransmitResult")) << top();
    EXPECT_EQ("Alderon Television Code Sent", text("RcsHeader"));

    std::vector<uint8_t> binary;
    for (size_t i = 0; i + 1 < sizeof kAlderonTV; i += 2)
        binary.push_back(static_cast<uint8_t>(std::stoul(std::string(kAlderonTV + i, 2), nullptr, 16)));
    EXPECT_EQ(binary, sentCodeSet());
    EXPECT_EQ((std::vector<std::string>{"RemoveUpgradeImage", "sendToRemote", "SetCodeToMode", "setVolumeLock"}),
              rccommsim::RcCommLog::calls());
    EXPECT_EQ("Alderon", mSettings->value("RCS.TV.BRAND"));
    EXPECT_EQ("T0101", mSettings->value("RCS.TV.CODESET"));
    EXPECT_EQ("TV", mSettings->value("RCS.VolumeLock"));
    EXPECT_EQ("Alderon Television", mRF4CE->mProgrammedTVInfo);
}

// The chosen mode becomes the remote's key filter and is stored; one the
// remote refuses puts the stored mode back and stores nothing.
TEST_F(RCSOnRemote, ReceiverModeSetsTheRemotesFilter)
{
    startElement("LegacyRemote");
    push("Legacy_ReceiverMode");
    ASSERT_EQ("Legacy_ReceiverMode", top());
    EXPECT_EQ("Mode 1 (default)", text("RcsCodesLabelButtonDropdownMenu"));

    const size_t before = filterResults().size();
    sim().failRequest(kIRRemote, cdisim::Op::Ioctl, USER_INPUT_SET_FILTER, EIO, 1);
    press(Keys::kKeyUp);   // from Continue to the list
    tap(Keys::kKeySelect);
    press(Keys::kKeyDown);
    tap(Keys::kKeySelect);
    EXPECT_EQ("Mode 1 (default)", text("RcsCodesLabelButtonDropdownMenu"));
    EXPECT_EQ("(none)", mSettings->value("RCS.ReceiverMode.Option"));

    tap(Keys::kKeySelect);
    press(Keys::kKeyDown);
    tap(Keys::kKeySelect);
    EXPECT_EQ("Mode 2", text("RcsCodesLabelButtonDropdownMenu"));
    EXPECT_TRUE(lui_test::eventually([&] { return mSettings->value("RCS.ReceiverMode.Option") == "0x02"; }));
    EXPECT_EQ("0x02", mService->getReceiverCode());
    const std::vector<int> results = filterResults();
    EXPECT_EQ((std::vector<int>{-1, 0}), std::vector<int>(results.begin() + std::min(before, results.size()),
                                                          results.end()));
    // A key of the default receiver code no longer passes.
    std::string out;
    EXPECT_FALSE(sim().runCommand("key userinputremote0 0xE103 press 0x0C", out)) << out;
}

// Record 0 holds a TV code: a second remote's copy programs it there and
// ends on the copied screen.
TEST_F(RCSOnRemote, CopyGoesToTheSecondRemote)
{
    useRemote(0);
    acknowledgeCommands(0);
    mService->saveRemoteIndex(0);
    mService->selectDeviceType(RCS::kDeviceTV);
    mService->selectRemoteMode(RCS::kModeTV);
    mService->selectBrand("Brightvale");
    std::unique_ptr<pavo_rcs::MatchList> codeSets(mService->getCodeSetList());
    ASSERT_TRUE(codeSets && !codeSets->empty());
    mService->programMode(codeSets->at(0));
    ASSERT_TRUE(lui_test::eventually([&] { return mSettings->value("RCS.TV.CODESET") == "T0200"; }));

    // The second remote speaks up, so that the control addresses it.
    useRemote(1);
    ASSERT_TRUE(command("rf4ceframe 1 " + header(UAPI_FRAME_CONFIGURATION, 1) + "000501"));
    ASSERT_TRUE(uapisim::UapiRecorder::waitForCount(1, 10000));
    acknowledgeCommands(1);
    answerBattery(1, 0);
    const size_t before = sentFrames().size();
    rccommsim::RcCommLog::clear();

    startElement("RF4CERemote");
    ASSERT_EQ("RF4CE_RemoteControl", top());
    press(Keys::kKeyChannelDown);
    press(Keys::kKeyUp);   // the copy row, offered now that record 0 is programmed
    press(Keys::kKeySelect);
    ASSERT_TRUE(reaches("RF4CE_CopySettings")) << top();
    press(Keys::kKeySelect);
    ASSERT_TRUE(reaches("RF4CE_SettingsCopied")) << top();

    EXPECT_EQ((std::vector<std::string>{"RemoveUpgradeImage", "sendToRemote", "SetCodeToMode", "setVolumeLock",
                                        "setVolumeLock"}),
              rccommsim::RcCommLog::calls());
    const std::vector<SentFrame> frames = sentFrames();
    ASSERT_LT(before, frames.size());
    for (size_t i = before; i < frames.size(); ++i) {
        EXPECT_EQ(1, frames[i].pairingRef) << i;
        EXPECT_EQ(1, frames[i].bytes[3]) << i;
    }
    const std::vector<pavo_rcs::RF4CERCS::RemoteProgramming> records = mService->records();
    ASSERT_LE(2u, records.size());
    EXPECT_EQ("Brightvale", records[1].info[RCS::kModeTV].brand);
    EXPECT_EQ("T0200", records[1].info[RCS::kModeTV].codeSet);
}
