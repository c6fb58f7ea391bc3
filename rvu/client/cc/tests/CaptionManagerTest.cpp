// The least caption manager: the remote UI's requests, recorded in order,
// and the status they leave.

#include "CaptionManager.h"
#include "SubtitleHandler.h"

#include <gtest/gtest.h>

TEST(CaptionManagerTest, RequestsAreRecordedAndTheStatusFollowsThem)
{
    pavo_cc::CaptionManager captions;
    pavo_rui::IRvuCaptionControl& control = captions;
    bool enabled = true, allowed = false;
    control.getCCStatus(enabled, allowed);
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(allowed);
    control.ruiEnableCC(true);
    control.ruiShowCC(false);
    control.getCCStatus(enabled, allowed);
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(allowed);
    EXPECT_EQ((std::vector<std::string>{"enable 1", "show 0"}), captions.requests());
}

TEST(CaptionManagerTest, LocalUICallsAreRecordedApartFromTheRemoteUIs)
{
    pavo_cc::CaptionManager captions;
    pavo_localui::ICaptionControl& control = captions;
    control.luiShowCC(false);
    control.applySettings();
    control.luiShowCC(true);
    EXPECT_EQ((std::vector<std::string>{"lui 0", "apply", "lui 1"}), captions.localUICalls());
    EXPECT_TRUE(captions.requests().empty());
}

// The shared subtitle table: an id not in it reads as "none" and is then
// listed; kinds raised by one party are seen by the next under the mutex.
TEST(SubtitleHandlerTest, MissingLanguagesReadAsNoneAndKindsAreShared)
{
    using pavo_cc::subtitleHandler;
    Tolvane::AutoLock hold(subtitleHandler::subtitleMutex);
    subtitleHandler::subtitleLanguageTypePair.clear();
    EXPECT_EQ(subtitleHandler::kNone, subtitleHandler::subtitleLanguageTypePair["Subtitles.Language.spa"]);
    EXPECT_EQ(1u, subtitleHandler::subtitleLanguageTypePair.count("Subtitles.Language.spa"));
    subtitleHandler::subtitleLanguageTypePair["Subtitles.Language.eng"] = subtitleHandler::kCC708;
    EXPECT_EQ(10, subtitleHandler::subtitleLanguageTypePair["Subtitles.Language.eng"]);
    subtitleHandler::subtitleLanguageTypePair.clear();
}
