// lui_run with the client-information and language providers: keys come
// through the real input dispatcher, so a held Select opens the installer
// screen after exactly 8 s of the test clock, and the subtitle toggle
// closes 3 s after its last key.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

std::string run(const std::string& commands, const std::string& platform, int& exitCode)
{
    const std::string line =
        std::string(LUI_RUN_PATH) + " --do '" + commands + "' --platform '" + platform + "' 2>/dev/null";
    std::string out;
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) {
        exitCode = -1;
        return out;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    const int status = pclose(pipe);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

} // namespace

TEST(LuiRunInfo, HeldSelectOpensTheInstallerScreenAfterEightSeconds)
{
    int code = -1;
    const std::string out = run("key Select press; advance 7999; print stack; advance 1; print stack; "
                                "key Select; print screens; key Exit; print stack",
                                "\"getLocale\": 1", code);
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
    const std::string out = run("start com.vexacom.rvu.SubtitleOSDToggle; advance 2000; key Right; advance 2999; "
                                "print screens; advance 1; print stack",
                                "\"getLocale\": 1", code);
    EXPECT_EQ(0, code) << out;
    EXPECT_NE(std::string::npos, out.find("screens: 1, top: SubtitlesToggle, provider: LanguageOSDProvider\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("> print stack\nstack: (empty)\n")) << out;
}
