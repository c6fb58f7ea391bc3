// lui_run with the client-information and language providers: keys come
// through the real input dispatcher, so a held Select opens the installer
// screen after exactly 8 s of the test clock, and the subtitle toggle
// closes 3 s after its last key; the server list in the box's language.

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

// The keys that close the installer screen, as the README names them: its
// focus starts on More Info, where Select opens the client information.
TEST(LuiRunInfo, BackLeftExitOrSelectOnOkCloseTheInstallerScreen)
{
    struct Case { const char* keys; const char* stack; const char* top; };
    const Case cases[] = {
        {"key Back", "stack: (empty)", nullptr},
        {"key Left", "stack: (empty)", nullptr},
        {"key Exit", "stack: (empty)", nullptr},
        {"key Down; key Select", "stack: (empty)", nullptr},
        {"key Select", "stack: org.rvualliance.Info", "top: DebugInfo"},
        {"key Select; key Back", "stack: org.rvualliance.Info", "top: InstallerInfo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        int code = -1;
        const std::string out =
            luiRun(std::string("key Select press; advance 8000; ") + c.keys + "; print stack; print screens", code);
        EXPECT_EQ(0, code) << out;
        EXPECT_NE(std::string::npos, out.find(std::string("> print stack\n") + c.stack + "\n")) << out;
        if (c.top) {
            EXPECT_NE(std::string::npos, out.find(c.top)) << out;
        }
    }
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

// Nine servers found while the client loop waits: the list shows the first
// eight as "name - host" in the searcher's order, with the focus on the
// first, and its texts come from the table of the box's language.
TEST(LuiRunInfo, NineServersListTheFirstEightInEachLanguage)
{
    struct Case {
        const char* language;
        const char* button;
    };
    const Case cases[] = {
        {"Common.English", "Refresh"}, {"Common.Spanish", "Actualizar"}, {"Common.Portuguese", "Atualizar"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        int code = -1;
        const std::string out = luiRun(std::string("setting Language=") + c.language +
                                       "; start NetworkConnecting; servers 9; client wait; "
                                       "status Network Connectivity=Network Connected; wait screen ServerSelect; "
                                       "print text ServerList; print text ServerSelectOneOptionButton; "
                                       "key Down; key Select; client result",
                                       code);
        EXPECT_EQ(0, code) << out;
        std::string rows;
        for (int i = 0; i < 8; ++i)
            rows += "row " + std::to_string(i) + ": Server" + std::to_string(i) + " - 192.0.2." + std::to_string(10 + i) +
                    (i == 0 ? " (focus)" : "") + "\n";
        EXPECT_EQ(rows, lui_run_test::section(out, "print text ServerList"));
        EXPECT_EQ(std::string("ServerSelectOneOptionButton: ") + c.button + "\n",
                  lui_run_test::section(out, "print text ServerSelectOneOptionButton"));
        EXPECT_EQ("client: uuid:Server1\n", lui_run_test::section(out, "client result"));
    }
}
