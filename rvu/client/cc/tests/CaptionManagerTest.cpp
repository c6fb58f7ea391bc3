// The least caption manager: the remote UI's requests, recorded in order,
// and the status they leave.

#include "CaptionManager.h"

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
