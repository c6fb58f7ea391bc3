// The caption settings screen through kzw_render as a developer runs it:
// its tree holds the drop-down menu with a label and a value in each of
// its seven rows, and the overflow button under the last value.

#include "pavotest/CommandOutput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The tool's standard output (the tree); its log goes nowhere.
std::string kzwRender(const std::string& arguments, int& exitCode)
{
    return pavo_test::commandOutput(std::string(KZW_RENDER) + " " + arguments + " 2>/dev/null", exitCode);
}

} // namespace

TEST(KzwRenderSettings, TheCaptionScreenListsItsDropDownMenuAndItsCells)
{
    int exitCode = -1;
    const std::string out = kzwRender("--provider CCProvider --screen CCSettings --tree", exitCode);
    ASSERT_EQ(0, exitCode) << out;
    EXPECT_NE(std::string::npos, out.find("name=\"LeftBarLabelDropdownMenu\" type=TextMenu")) << out;
    // Every row: its setting's name and its value, text boxes named by
    // grid row and column; the last value cell is the overflow button.
    const char* const labels[] = {"Captions", "Digital caption service", "Text size", "Text style",
                                  "Text colour", "Text opacity", "Background colour"};
    for (int row = 0; row < 7; ++row) {
        SCOPED_TRACE(row);
        const std::string cell = "name=\":" + std::to_string(row) + "-0\" type=TextBox";
        const size_t at = out.find(cell);
        ASSERT_NE(std::string::npos, at) << out;
        EXPECT_NE(std::string::npos, out.find(std::string("text=\"") + labels[row] + "\"", at));
        if (row < 6) {
            EXPECT_NE(std::string::npos, out.find("name=\":" + std::to_string(row) + "-1\" type=TextBox"));
        }
    }
    EXPECT_NE(std::string::npos, out.find("name=\"\" type=Button rect=1190,632,550,64 state=- text=\"More\"")) << out;
}
