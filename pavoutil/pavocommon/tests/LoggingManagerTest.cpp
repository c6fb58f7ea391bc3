/*
 * Registers a set of stand-alone modules with the logging system and checks how typed commands
 * change their levels. A typical test builds a manager, puts a known level everywhere, feeds lines
 * through a pipe, then compares the prompt's output and the level fields, which the logging system
 * changes through the registered pointers. The modules are registered once and shared by the
 * tests, so a test has to set its own starting levels, and must do so after building the manager,
 * whose construction sets them to zero.
 */
#include "pavocommon/LoggingManager.h"

#include "kz/Log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>

namespace {

// Modules as the box's source files register them, each with a level the
// test reads back.
struct Module {
    // Registered along with the level, but no test here reads it.
    volatile unsigned flags = 0xFFFFFFFFu;
    volatile int level = 5;
};

// Bare names: modules() puts the folder in front and .cpp behind, so Controller is registered as
// pavoutil/pavoupnp/core/Controller.cpp. The command word upnp addresses the whole list.
const char* const kUpnp[] = {"Controller", "RemoteService", "SOAPDownloader", "XMLDownloader", "LocalService",
                             "Functors", "AVTransport", "SOAPManager", "SSDPManager", "SubscriptionManager"};
const char* const kRui[] = {"Client", "Sync", "Channel", "VideoService"};
// "decode/ClockSync" is left out: the group still sets the others.
const char* const kDemux[] = {"decode/AudioDecoder", "Decode", "decode/VideoDecoder", "Demux",
                              "demux/DemuxClockFilter", "demux/DemuxCommon", "demux/DemuxControl",
                              "demux/DemuxElemFilter", "demux/DemuxInput", "demux/DemuxTPidFilter",
                              "demux/DemuxTsChannel"};

// Builds and registers the modules on the first call and returns the same map afterwards. The map
// is allocated and not freed, because the logging system goes on writing through the registered
// addresses. std::map does not move its elements, so those addresses stay valid while further
// modules are added.
std::map<std::string, Module>& modules()
{
    static std::map<std::string, Module>* all = [] {
        auto* made = new std::map<std::string, Module>;
        auto add = [made](const std::string& folder, const char* file) {
            Module& m = (*made)[file];
            register_logging((folder + file + ".cpp").c_str(), &m.flags, &m.level);
        };
        for (const char* f : kUpnp)
            add("pavoutil/pavoupnp/core/", f);
        for (const char* f : kRui)
            add("rvu/client/rui/client/", f);
        for (const char* f : kDemux)
            add("rvu/client/rendering/libcdi/directcdi/", f);
        // Belongs to none of the groups, so it shows whether a group command spills over onto
        // other files.
        add("app/pavo/", "Elsewhere");
        return made;
    }();
    return *all;
}

int level(const std::string& module)
{
    // at() throws on an unknown name, so a misspelt module fails the test where operator[] would
    // quietly create one.
    return modules().at(module).level;
}

void setAll(int value)
{
    for (auto& entry : modules())
        entry.second.level = value;
}

class LoggingManagerTest : public ::testing::Test
{
protected:
    // Forces the registration before a test body builds its manager; otherwise the constructor
    // would find none of these modules to reset.
    void SetUp() override { modules(); }

    // Feeds the text through a pipe to the prompt and returns what it wrote.
    std::string prompt(LoggingManager& manager, const std::string& input)
    {
        int fds[2];
        EXPECT_EQ(0, pipe(fds));
        // The whole input is written before anything reads it, on the same thread, so it has to
        // fit into the pipe's buffer or this call would block.
        EXPECT_EQ(static_cast<ssize_t>(input.size()), write(fds[1], input.data(), input.size()));
        close(fds[1]);   // the end of the input ends the prompt
        FILE* out = tmpfile();
        // Runs on the calling thread and returns at the end of the input, so the levels are
        // settled when prompt() returns.
        manager.runPrompt(fds[0], out);
        close(fds[0]);
        std::string text;
        rewind(out);
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, out)) > 0)
            text.append(buffer, n);
        fclose(out);
        return text;
    }
};

const char kPrompt[] = "kzlogging > ";

} // namespace

TEST_F(LoggingManagerTest, StartingThePromptSetsEveryModuleToZero)
{
    // A start at 5 means that the zeros below can only come from the constructor.
    setAll(5);
    LoggingManager manager;
    for (const auto& entry : modules())
        EXPECT_EQ(0, entry.second.level) << entry.first;
}

TEST_F(LoggingManagerTest, EachLineSetsWhatItNamesOrIsRefused)
{
    LoggingManager manager;
    struct Case {
        const char* line;
        const char* answer;          // besides the prompts
        std::map<std::string, int> levels;   // modules checked; every upnp file when "upnp" is named
        bool capture;
    };
    // Rows start from level 3, so an expected 3 means untouched. The words give error 0, warn 2,
    // notice 4, info 5 and noise 6. Group names match in either case but level words do not: "RUI
    // noise" works, "rui NOISE" is refused. The word off works alone or after a group, not after
    // all or a file name. "Demux.cpp" leaves demux/DemuxCommon alone, and words after the level
    // are ignored. The demux group reports its unregistered file and still sets the rest.
    const Case cases[] = {
        {"upnp noise", "", {{"upnp", 6}, {"Demux", 3}, {"Elsewhere", 3}}, false},
        {"RUI noise", "", {{"Client", 6}, {"VideoService", 6}, {"Controller", 3}}, false},
        {"rui NOISE", "Bad log level?\n", {{"Client", 3}}, false},
        {"rui OFF", "", {{"Client", 0}, {"Channel", 0}, {"Demux", 3}}, false},
        {"Demux.cpp warn", "", {{"Demux", 2}, {"demux/DemuxCommon", 3}, {"Decode", 3}}, false},
        {"decode/VideoDecoder.cpp info", "", {{"decode/VideoDecoder", 5}, {"decode/AudioDecoder", 3}}, false},
        {"Elsewhere notice", "", {{"Elsewhere", 4}, {"Demux", 3}}, false},
        {"all info", "", {{"Demux", 5}, {"Elsewhere", 5}, {"upnp", 5}}, false},
        {"all off", "Bad log level?\n", {{"Demux", 3}, {"Elsewhere", 3}}, false},
        {"Demux.cpp off", "Bad log level?\n", {{"Demux", 3}}, false},
        {"off", "", {{"Demux", 0}, {"Elsewhere", 0}, {"upnp", 0}}, false},
        {"  OFF\t", "", {{"Demux", 0}}, false},
        {"loud", "Bad log level?\n", {{"Demux", 3}}, false},
        {"Elsewhere loud", "Bad log level?\n", {{"Elsewhere", 3}}, false},
        {"capture on", "", {{"Demux", 3}}, true},
        {"capture On", "", {{"Demux", 3}}, false},
        {"Nowhere.cpp error", "Couldn't set logging for file: Nowhere.cpp\n", {{"Demux", 3}}, false},
        {"demux error", "Couldn't set logging for file: decode/ClockSync.cpp\n",
         {{"Demux", 0}, {"decode/AudioDecoder", 0}, {"demux/DemuxTsChannel", 0}, {"Elsewhere", 3}}, false},
        {"", "", {{"Demux", 3}}, false},
        {"Demux.cpp info trailing words", "", {{"Demux", 5}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        setAll(3);
        const std::string out = prompt(manager, std::string(c.line) + "\n");
        // One prompt is written before the line and another before the end of the input is
        // noticed, with the answer between them.
        EXPECT_EQ(std::string(kPrompt) + c.answer + kPrompt, out);
        for (const auto& expected : c.levels) {
            if (expected.first == "upnp") {
                // No module is called upnp; in the table it stands for the whole list, and looking
                // it up directly would throw.
                for (const char* f : kUpnp)
                    EXPECT_EQ(expected.second, level(f)) << f;
            } else {
                EXPECT_EQ(expected.second, level(expected.first)) << expected.first;
            }
        }
        // The rows share one manager, so the setting carries over: "capture On" follows "capture
        // on" and has to switch it off again.
        EXPECT_EQ(c.capture, LoggingManager::captureEnabled());
    }
}

// Past their bounds a line or a word is refused whole: nothing of it is
// read as a command of its own.
TEST_F(LoggingManagerTest, LinesAndWordsPastTheirBoundsAreRefused)
{
    LoggingManager manager;
    // 15 + 200 + 1 makes 216 characters. If the line were cut at its bound instead of refused, the
    // command at its start would take effect.
    const std::string longLine = "Demux.cpp noise" + std::string(200, ' ') + "x";
    const std::string longName(64, 'a');
    const std::string longLevel = "noise" + std::string(11, 'e');
    struct Case { std::string line; const char* answer; };
    // The 64-letter name gets the bad level answer, not the one for an unknown file, so it is
    // refused before any lookup. kLineMax is 127: with the 14 characters of "Demux.cpp info" the
    // fourth row reaches 131 and is refused, the last fits.
    const Case cases[] = {
        {longLine, "Bad log level?\n"},
        {longName + " info", "Bad log level?\n"},
        {"Demux.cpp " + longLevel, "Bad log level?\n"},
        {std::string(LoggingManager::kLineMax - 10, ' ') + "Demux.cpp info", "Bad log level?\n"},
        {std::string(LoggingManager::kLineMax - 14, ' ') + "Demux.cpp info", ""},   // 127 exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.size());
        setAll(3);
        EXPECT_EQ(std::string(kPrompt) + c.answer + kPrompt, prompt(manager, c.line + "\n"));
        // An empty answer marks an accepted row, where info raises the level to 5; a refused one
        // stays at 3.
        EXPECT_EQ(c.answer[0] ? 3 : 5, level("Demux"));
    }
}

TEST_F(LoggingManagerTest, SeveralLinesInOneReadAndAnUnfinishedLastLine)
{
    LoggingManager manager;
    setAll(3);
    const std::string out = prompt(manager, "upnp info\n\nbad\nDemux.cpp noise");
    // Three finished lines give four prompts: one at the start and one after each. The blank line
    // gets no answer, and the unfinished tail gets neither answer nor prompt.
    EXPECT_EQ(std::string(kPrompt) + kPrompt + kPrompt + "Bad log level?\n" + kPrompt, out);
    EXPECT_EQ(5, level("Controller"));
    EXPECT_EQ(3, level("Demux"));   // never ended by a newline: never read as a command
}

TEST_F(LoggingManagerTest, StopPromptEndsAPromptThatWaitsForInput)
{
    LoggingManager manager;
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    FILE* out = tmpfile();
    std::thread promptThread([&] { manager.runPrompt(fds[0], out); });
    // The thread may not have entered runPrompt yet, so a stop requested early must be remembered,
    // or the join below would hang.
    manager.stopPrompt();
    promptThread.join();   // returns: the writer is still open, so only the stop ended it
    // The descriptors and the output stay open until the join, since the prompt thread uses them
    // until then.
    close(fds[1]);
    close(fds[0]);
    fclose(out);
}
