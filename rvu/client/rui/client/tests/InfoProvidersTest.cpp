// The information and user-input providers: the memory report gathered from
// its holders in their order, and the HDMI key list.

#include "Client.h"
#include "Command.h"
#include "InfoProvider.h"
#include "MemInfoHandler.h"
#include "UserInputProvider.h"

#include "kz/EventDispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pavo_rui;

namespace {

// A memory holder that reports one figure under its own name.
class Holder final : public MemInfoHandler
{
public:
    // Only the pointer is kept, so the name must outlive the holder; the string literals used
    // below do.
    explicit Holder(const char* name) : mName(name) {}
    bool handleGetMemInfo(Command*, Command* response) override
    {
        // Both holders write into the same response, so the place of a name among its attributes
        // shows when its holder was asked.
        response->setAttribute(mName, "1");
        return false;   // not examined
    }

private:
    const char* mName;
};

// Reads the names by index and so keeps the order the response holds them in, which is what the
// memory report test compares.
std::vector<std::string> attributeNames(Command* command)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < command->getAttributeCount(); ++i)
        names.push_back(command->getAttributeAt(i)->first);
    return names;
}

class InfoProvidersTest : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order, so standing before mClient keeps the thread in place
    // until the client reference is gone.
    Tolvane::EventThread mThread{"pavo::rvu"};   // the client borrows it
    Tolvane::SmartPtr<Client> mClient{new Client(Tolvane::Socket::Address("127.0.0.1", 0), &mThread)};
};

} // namespace

TEST_F(InfoProvidersTest, MemoryReportAsksTheLastHolderFirst)
{
    Holder graphics("graphics"), audio("audio");
    // Each round builds a new InfoProvider, so the first shows what the provider reports by itself
    // and the second what the holders add.
    for (bool withHolders : {false, true}) {
        InfoProvider info;
        ASSERT_FALSE(info.Init(nullptr));
        ASSERT_TRUE(info.Init(mClient.get()));
        if (withHolders) {
            // Added as graphics, then audio, while the expected list begins with audio: the order
            // of adding turned round.
            info.addMemInfoHandler(&graphics);
            info.addMemInfoHandler(&audio);
        }
        Tolvane::SmartPtr<Command> request(new Command("GetMemInfo")), response(new Command("Response"));
        EXPECT_TRUE(info.handleGetMemInfo(request.get(), response.get()));
        std::vector<std::string> expected = {"memoryShared", "allocationCountShared", "errCode"};
        // Going in at the front gives audio, graphics, memoryShared, allocationCountShared,
        // errCode: the provider's own figures come after those of its holders.
        if (withHolders)
            expected.insert(expected.begin(), {"audio", "graphics"});
        EXPECT_EQ(expected, attributeNames(response.get()));
        EXPECT_EQ("0", response->getAttribute("memoryShared"));
        EXPECT_EQ("ERR_SUCCESS", response->getAttribute("errCode"));
    }
}

TEST_F(InfoProvidersTest, KeyListOnlyInTheHdmiForm)
{
    UserInputProvider keys;
    ASSERT_FALSE(keys.Init(nullptr));
    ASSERT_TRUE(keys.Init(mClient.get()));
    const std::string hdmi = "00,01,02,03,04,0A,30,31,41,42,20,21,22,23,24,25,26,27,28,29,43,"
                             "32,2B,2A,44,45,46,47,48,49,4B,4C,53,91,0B,0D,90,35,71,72,73,74";
    struct {
        // The format is matched with its case, so "hdmi" fails like the unsupported "CDI", while
        // an absent format gets an error code of its own.
        const char* format;   // null: absent
        const char* errCode;
        std::string keyList;
    } cases[] = {
        {"HDMI", "ERR_SUCCESS", hdmi},
        {"hdmi", "ERR_FAIL", ""},
        {"CDI", "ERR_FAIL", ""},
        {nullptr, "ERR_MISSING_PARAM", ""},
    };
    for (const auto& c : cases) {
        Tolvane::SmartPtr<Command> request(new Command("GetKeyList")), response(new Command("Response"));
        if (c.format)
            request->setAttribute("keyFormat", c.format);
        // The handler returns true for the refused formats too; the outcome is told only by
        // errCode and the key list.
        EXPECT_TRUE(keys.handleGetKeyList(request.get(), response.get()));
        EXPECT_EQ(c.errCode, response->getAttribute("errCode")) << (c.format ? c.format : "none");
        EXPECT_EQ(c.keyList, response->getAttribute("keyList")) << (c.format ? c.format : "none");
    }
    // Checks the expected text itself: 42 codes of two digits with a comma after all but the last
    // make 42 * 3 - 1 = 125 characters, so a code or comma lost where the two literals join would
    // show.
    EXPECT_EQ(42u * 3 - 1, hdmi.size());
}
