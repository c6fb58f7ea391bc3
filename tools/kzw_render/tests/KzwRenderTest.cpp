// kzw_render run as a process, as a developer runs it: the sample settings
// screen (background image, left bar, a seven-row drop-down menu, a clock)
// built from its provider description at both window sizes and held against
// committed reference pictures; its widget tree, which lists canvas units
// whatever the window; probes; a single widget definition; and malformed
// command lines and descriptions, each a logged error and a failed exit with
// nothing written. PAVO_UPDATE_REFERENCES=1 rewrites the references.

#include "Picture.h"

#include "Palette.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using kz_widgets_test::Picture;
using pavo_rendering::Color;

namespace {

// One finished run of the tool. exitCode stays -1 when fork fails or a signal ends the child, so a
// crash matches none of the statuses the tests expect (0, 1 or 2).
struct ToolRun {
    int exitCode = -1;   // -1: did not end normally
    std::string out;
    std::string err;
};

// A file that can't be opened reads as an empty string, so a run whose child never created its
// output files shows up as empty text rather than as an error here.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A closing newline adds no empty last line: "a\nb\n" gives two entries and an empty text gives
// none. Blank lines in between are kept, so comparing the whole vector also catches stray output.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A hex AARRGGBB of the colour, as --probe prints it.
std::string hex(const Color& c)
{
    char text[16];
    snprintf(text, sizeof text, "%02X%02X%02X%02X", c.alpha, c.red, c.green, c.blue);
    return text;
}

// Gives each test a fresh temporary directory for its input files, pictures and captured output,
// so tests running side by side don't overwrite each other's files.
class KzwRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp() replaces the six X characters in place, so it needs this writable string. mDir
        // is set only once the directory exists; a failed assertion here skips the test body.
        std::string pattern = (std::filesystem::temp_directory_path() / "kzwrender.XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        mDir = pattern;
    }

    void TearDown() override
    {
        // The error_code overload keeps a failed clean-up from throwing out of TearDown() and
        // failing a test that passed.
        std::error_code ignored;
        std::filesystem::remove_all(mDir, ignored);
    }

    // The tool with these arguments, its output and log collected in files
    // (no pipe to fill up and stall it).
    ToolRun run(const std::vector<std::string>& args)
    {
        const std::string outPath = mDir + "/stdout", errPath = mDir + "/stderr";
        // The array is filled before fork(), leaving the child only system calls to make. Its
        // pointers borrow the strings in args, which outlive the call, and execv() needs the
        // closing null pointer to find the end.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(KZW_RENDER));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ToolRun result;
        const pid_t child = fork();
        if (child == 0) {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // A failed redirection ends the child with 127, a status no test expects. _exit() is
            // used because exit() would run the test process's exit handlers and flush its copied
            // stdio buffers a second time.
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
                _exit(127);
            execv(KZW_RENDER, argv.data());
            // Reached only when execv() fails, since on success it doesn't return.
            _exit(127);
        }
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_GT(child, 0);
        int status = 0;
        if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        // Read only after waitpid(), when the child has ended and written everything. The next run
        // truncates both files, so the text is copied into the result and two runs can be
        // compared.
        result.out = readAll(outPath);
        result.err = readAll(errPath);
        return result;
    }

    std::vector<std::string> screenArgs(const char* size)
    {
        return {"--assets", SAMPLE_ASSETS, "--size", size, "--provider", "SampleSettings", "--screen", "Main"};
    }

    // Writes an input file and returns its path. The unnamed stream is destroyed at the end of its
    // statement, which flushes and closes the file before the tool is started on it.
    std::string file(const std::string& name, const std::string& text)
    {
        const std::string path = mDir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Looks for sanitizer reports in the log, apart from the exit code, because an undefined
    // behaviour report can be printed while the program carries on and exits normally.
    static ::testing::AssertionResult cleanLog(const ToolRun& r)
    {
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
            if (r.err.find(report) != std::string::npos)
                return ::testing::AssertionFailure() << "sanitizer report:\n" << r.err;
        return ::testing::AssertionSuccess();
    }

    std::string mDir;
};

} // namespace

TEST_F(KzwRender, SampleSettingsScreenMatchesItsReferenceAtBothWindowSizes)
{
    struct Case {
        const char* size;
        uint32_t width, height;
        // Pixels inside the focused value cell (row 2, column 1) and inside
        // an unfocused row's label cell, clear of their text.
        const char* focusedProbe;
        const char* rowProbe;
        const char* reference;
    };
    // The smaller window's probes are the larger one's divided by 1.5 and rounded: 1730,370
    // becomes 1153,247 and 650,210 becomes 433,140. Both sizes therefore sample the same spots of
    // the screen.
    const Case cases[] = {
        {"1920x1080", 1920, 1080, "1730,370", "650,210", "sample_settings_1920x1080.png"},
        {"1280x720", 1280, 720, "1153,247", "433,140", "sample_settings_1280x720.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string png = mDir + "/screen.png";
        std::vector<std::string> args = screenArgs(c.size);
        args.insert(args.end(), {"--out", png, "--probe", c.focusedProbe, "--probe", c.rowProbe});
        const ToolRun r = run(args);
        ASSERT_EQ(0, r.exitCode) << r.err;
        EXPECT_TRUE(cleanLog(r));
        EXPECT_EQ(std::string::npos, r.err.find("<0>")) << r.err;   // every widget of the description was built

        Picture picture;
        std::string why;
        ASSERT_TRUE(picture.readPng(png, why)) << why;
        // The size is asserted before any pixel is read, so the probe positions are known to lie
        // inside the picture.
        ASSERT_EQ(c.width, picture.width());
        ASSERT_EQ(c.height, picture.height());
        EXPECT_TRUE(kz_widgets_test::matchesReference(picture, std::string(REFERENCES) + "/" + c.reference, 2));

        // The probes print what the picture holds there; the focused cell
        // wears the highlight, another row its own fill.
        uint32_t fx = 0, fy = 0, rx = 0, ry = 0;
        ASSERT_EQ(2, sscanf(c.focusedProbe, "%u,%u", &fx, &fy));
        ASSERT_EQ(2, sscanf(c.rowProbe, "%u,%u", &rx, &ry));
        const std::vector<std::string> expected = {
            std::string("probe ") + c.focusedProbe + " " + hex(picture.at(fx, fy)),
            std::string("probe ") + c.rowProbe + " " + hex(picture.at(rx, ry)),
        };
        // The whole output is compared: two probe lines in the order of their options and nothing
        // else, as no tree was asked for.
        EXPECT_EQ(expected, linesOf(r.out));
        // Checking against the palette as well keeps the colours tested independently of the
        // reference pictures, even after those have been rewritten.
        EXPECT_EQ(hex(kz_widgets::palette::primaryhighlight), hex(picture.at(fx, fy)));
        EXPECT_EQ(hex(kz_widgets::palette::kezdarkgray3), hex(picture.at(rx, ry)));
    }
}

TEST_F(KzwRender, TreeListsEachWidgetInCanvasUnitsWhateverTheWindow)
{
    std::vector<std::string> small = screenArgs("1280x720"), large = screenArgs("1920x1080");
    small.push_back("--tree");
    large.push_back("--tree");
    const ToolRun a = run(small), b = run(large);
    ASSERT_EQ(0, a.exitCode) << a.err;
    ASSERT_EQ(0, b.exitCode) << b.err;
    EXPECT_TRUE(cleanLog(a));
    // Once both outputs are known to be equal, the checks below need to look at only one of them.
    EXPECT_EQ(a.out, b.out);

    const std::vector<std::string> lines = linesOf(a.out);
    // Compares entire lines, so a changed rectangle, state or text fails even if the widget's name
    // is still there.
    const auto has = [&lines](const std::string& line) {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    };
    EXPECT_TRUE(has("background depth=0 name=\"Background\" type=ImageBackgroundPanel rect=0,0,1920,1080 "
                    "state=- text=\"\""))
        << a.out;
    EXPECT_TRUE(has("background   depth=1 name=\"LeftBar\" type=SolidFillPanel rect=0,0,560,1080 "
                    "state=focused text=\"\""))
        << a.out;
    EXPECT_TRUE(has("foreground   depth=1 name=\"Clock\" type=TextBox rect=1560,40,300,60 state=- "
                    "text=\"10:15\""))
        << a.out;
    // A label drawn through the English string table.
    EXPECT_TRUE(has("foreground   depth=1 name=\"LeftBarScreenDirections\" type=TextBox rect=60,720,460,280 state=- "
                    "text=\"Use the up and down arrows to choose an option, then press OK to select it. Press Back "
                    "to return.\""))
        << a.out;
    size_t menus = 0, rows = 0;
    std::string focused;
    for (const std::string& l : lines) {
        if (l.find(" type=TextMenu rect=640,200,1100,496 ") != std::string::npos)
            ++menus;
        // The menu's cells are the text boxes at depth 3. Focused ones are collected with a
        // newline each, so that linesOf() can count them below: a second focused cell would give
        // 2.
        if (l.find("depth=3") != std::string::npos && l.find(" type=TextBox ") != std::string::npos) {
            ++rows;
            if (l.find("focused") != std::string::npos)
                focused += l + "\n";
        }
    }
    EXPECT_EQ(1u, menus) << a.out;
    EXPECT_EQ(14u, rows) << a.out;   // seven rows of label and value
    // Only the chosen cell holds the focus, and it shows the value first given.
    EXPECT_NE(std::string::npos, focused.find("text=\"Off\"")) << focused;
    EXPECT_EQ(1u, linesOf(focused).size()) << focused;
}

TEST_F(KzwRender, AWidgetDefinitionIsScaledToTheWindow)
{
    // Half the canvas wide and high: 640 x 360 pixels of a 1280 x 720 window.
    const std::string widget = file("panel.json", R"({"Type": "SolidFillPanel", "Name": "half",
        "X": 0, "Y": 0, "Width": 960, "Height": 540, "FillColor": "kezblue"})");
    // The probes straddle the panel's far corner: 639,359 is its last pixel, 640,359 is one column
    // too far right and 639,360 one row too low, so a scaling error of one pixel shows. The two
    // outside must be fully transparent.
    const ToolRun r = run({"--widget", widget, "--size", "1280x720", "--tree", "--probe", "0,0", "--probe", "639,359",
                       "--probe", "640,359", "--probe", "639,360"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_TRUE(cleanLog(r));
    const std::string blue = hex(kz_widgets::palette::kezblue);
    const std::vector<std::string> expected = {
        "widget depth=0 name=\"half\" type=SolidFillPanel rect=0,0,960,540 state=- text=\"\"",
        "probe 0,0 " + blue,
        "probe 639,359 " + blue,
        "probe 640,359 00000000",
        "probe 639,360 00000000",
    };
    EXPECT_EQ(expected, linesOf(r.out));
}

TEST_F(KzwRender, MalformedInputIsALoggedErrorAndAFailedExitWithNothingWritten)
{
    // Brackets 100,000 levels deep would exhaust the stack of a parser that recurses without a
    // limit; that crash would be recorded as -1 instead of the expected 1.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Forty wraps around the innermost container make 41 levels of well-formed JSON, so the
    // refusal can't come from a syntax error.
    std::string nested = R"({"Type": "Container"})";
    for (int i = 0; i < 40; ++i)
        nested = R"({"Type": "Container", "Widgets": [)" + nested + "]}";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
    };
    const std::string out = mDir + "/never.png";
    // Status 1 goes with input that can't be loaded or built, 2 with a refused command line. The
    // test never creates x.json, so a 2 there shows the arguments are rejected before the file is
    // opened; a missing file gives 1. The noise string needs its explicit length because it begins
    // with a zero byte.
    const Case cases[] = {
        {"truncated definition", {"--widget", file("cut.json", R"({"Type": "SolidFillPanel", "Width": 1)")}, 1},
        {"definition that is no object", {"--widget", file("array.json", "[1, 2]")}, 1},
        {"nesting beyond any bound", {"--widget", file("deep.json", deep)}, 1},
        {"unknown type", {"--widget", file("type.json", R"({"Type": "Teapot"})")}, 1},
        {"unknown type of a child",
         {"--widget", file("child.json", R"({"Type": "Container", "Widgets": [{"Type": "Teapot"}]})")}, 1},
        {"value of the wrong type", {"--widget", file("value.json", R"({"Type": "SolidFillPanel", "Width": "wide"})")}, 1},
        {"definitions nested beyond the builder's bound", {"--widget", file("nested.json", nested)}, 1},
        {"binary noise", {"--widget", file("noise.json", std::string("\x00\xff\xfe{\"", 5))}, 1},
        {"missing file", {"--widget", mDir + "/absent.json"}, 1},
        {"unknown provider", {"--provider", "NoSuchProvider", "--screen", "Main"}, 1},
        {"unknown screen", {"--assets", SAMPLE_ASSETS, "--provider", "SampleSettings", "--screen", "Nope"}, 1},
        {"provider name reaching another folder", {"--provider", "../json/SampleSettings", "--screen", "Main"}, 2},
        {"screen without provider", {"--screen", "Main"}, 2},
        {"both sources", {"--widget", "x.json", "--provider", "SampleSettings", "--screen", "Main"}, 2},
        {"no source", {}, 2},
        {"zero size", {"--widget", "x.json", "--size", "0x720"}, 2},
        {"half a size", {"--widget", "x.json", "--size", "1280x"}, 2},
        {"huge size", {"--widget", "x.json", "--size", "100000x100000"}, 2},
        {"negative probe", {"--widget", "x.json", "--probe", "-1,4"}, 2},
        {"probe outside the picture", {"--widget", "x.json", "--size", "1280x720", "--probe", "1280,0"}, 2},
        {"log level out of range", {"--widget", "x.json", "--log", "9"}, 2},
        {"unknown option", {"--widget", "x.json", "--colour"}, 2},
        {"option without its value", {"--widget"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The output option goes first so that the case's own arguments end the command line.
        // Placed after them, it would serve as the value that the last case leaves out.
        std::vector<std::string> args = {"--out", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = run(args);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("<0> ")) << r.err;   // an error line says why
        EXPECT_TRUE(cleanLog(r));
        EXPECT_EQ("", r.out);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}
