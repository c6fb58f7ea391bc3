// lui_run with the client-information and language providers: keys come
// through the real input dispatcher, so a held Select opens the installer
// screen after exactly 8 s of the test clock, and the subtitle toggle
// closes 3 s after its last key.

#include "LuiRun.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lui_run_test::luiRun;

} // namespace

TEST(LuiRunInfo, HeldSelectOpensTheInstallerScreenAfterEightSeconds)
{
    int code = -1;
    const std::string out = luiRun("key Select press; advance 7999; print stack; advance 1; print stack; "
                                   "key Select; print screens; key Exit; print stack",
                                   code, "\"getLocale\": 1");
    EXPECT_EQ(0, code) << out;
    EXPECT_EQ("> key Select press\n"
              "> advance 7999\n"
              "> print stack\n"
              "stack: (empty)\n"
              "current: (none)\n"
              "> advance 1\n"
              "> print stack\n"
              "stack: org.rvualliance.Info\n"
              "current: org.rvualliance.Info\n"
              "> key Select\n"
              "> print screens\n"
              "screens: 2, top: DebugInfo, provider: ClientInfoProvider\n"
              "> key Exit\n"
              "> print stack\n"
              "stack: (empty)\n"
              "current: (none)\n",
              out);
}

TEST(LuiRunInfo, TheSubtitleToggleClosesThreeSecondsAfterItsLastKey)
{
    int code = -1;
    const std::string out = luiRun("start com.vexacom.rvu.SubtitleOSDToggle; advance 2000; key Right; advance 2999; "
                                   "print screens; advance 1; print stack",
                                   code, "\"getLocale\": 1");
    EXPECT_EQ(0, code) << out;
    EXPECT_NE(std::string::npos, out.find("screens: 1, top: SubtitlesToggle, provider: LanguageOSDProvider\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("> print stack\nstack: (empty)\n")) << out;
}
