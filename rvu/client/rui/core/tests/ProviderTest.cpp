// The parameter readers, the name registry and the invokers that bind a
// command name to a provider's member.

#include <gtest/gtest.h>

#include <string>

#include "Command.h"
#include "ParameterReaders.h"
#include "ProviderInvoker.h"
#include "ProviderRegistry.h"
#include "RuiErrorCodes.h"

namespace {

using namespace pavo_rui;

// Table-driven checks of three layers between a command and a provider's member. The readers turn
// one attribute of a Command into a typed variable or put an error code in the response. The
// invokers wrap a member pointer of Recorder, which logs each call as text, so the tests can
// compare what arrived and what the error path sends instead. The registry maps names to invokers
// and is tested for replacement, lookup and both ways of removal.
enum Reader { kString, kInteger, kHex, kDouble };

TEST(ParameterReaders, ReadOrAnswerWithTheError)
{
    // One row is one reader call; value and errCode are what goes in and what the response must
    // hold, with an empty errCode meaning no error.
    struct Case {
        Reader reader;
        const char* value;   // null: absent
        bool optional;
        bool ok;
        const char* read;    // the variable afterwards ("old": left alone)
        const char* errCode;
    };
    // Numbers parse a leading prefix: " 12ab" skips the blank, stops at the a and gives 12, while
    // "abc" has no digit to start on and fails. An empty number counts as absent, so optional
    // decides between success and ERR_MISSING_PARAM. Being optional does not excuse a malformed
    // value: "x" still fails.
    const Case cases[] = {
        {kInteger, "7", false, true, "7", ""},
        {kInteger, " 12ab", false, true, "12", ""},
        {kInteger, "abc", false, false, "old", "ERR_INVALID_PARAM"},
        {kInteger, nullptr, false, false, "old", "ERR_MISSING_PARAM"},
        {kInteger, "", false, false, "old", "ERR_MISSING_PARAM"},
        {kInteger, nullptr, true, true, "old", ""},
        {kInteger, "", true, true, "old", ""},
        {kInteger, "x", true, false, "old", "ERR_INVALID_PARAM"},
        {kHex, "ff", false, true, "255", ""},
        {kHex, "0x1A", false, true, "26", ""},
        {kHex, "zz", false, false, "old", "ERR_INVALID_PARAM"},
        {kDouble, "1.5", false, true, "1.500", ""},
        {kDouble, "-.", false, false, "old", "ERR_INVALID_PARAM"},
        {kString, "ARGB-32", false, true, "ARGB-32", ""},
        {kString, nullptr, true, true, "", ""},
        {kString, nullptr, false, false, "", "ERR_MISSING_PARAM"},
    };
    for (const Case& c : cases) {
        // The null check matters because a null char pointer must not be appended to a
        // std::string.
        SCOPED_TRACE(std::to_string(c.reader) + " " + (c.value ? c.value : "(absent)"));
        Command command("Fill");
        // Skipping the call keeps an absent attribute distinct from one that is present but empty.
        if (c.value)
            command.setAttribute("bufId", c.value);
        Command response("Response");
        bool ok = false;
        std::string read;
        if (c.reader == kString) {
            // Unlike the numeric readers, getString does not keep the old value when the attribute
            // is absent: both null rows expect an empty string.
            std::string value = "old";
            ok = getString(&command, &response, "bufId", value, c.optional);
            read = value;
        } else if (c.reader == kDouble) {
            // The start value marks an untouched variable, so no row may use -2 as its input.
            double value = -2;
            ok = getDouble(&command, &response, "bufId", value, c.optional);
            char text[32];
            // Three fixed decimals make the text predictable: 1.5 becomes "1.500".
            snprintf(text, sizeof(text), "%.3f", value);
            read = value == -2 ? "old" : text;
        } else {
            // Same marker idea as for doubles; a row that parsed to this value would be reported
            // as "old".
            uint32_t value = 0xDEADBEEF;
            ok = c.reader == kInteger ? getInteger(&command, &response, "bufId", value, c.optional)
                                      : getHex(&command, &response, "bufId", value, c.optional);
            read = value == 0xDEADBEEF ? "old" : std::to_string(value);
        }
        EXPECT_EQ(c.ok, ok);
        EXPECT_EQ(c.read, read);
        EXPECT_EQ(c.errCode, response.getAttribute(kErrCode_Attribute));
        // The error is the only thing a reader puts in the answer.
        EXPECT_EQ(c.ok ? 0u : 1u, response.getAttributeCount());
    }
}

// A provider that notes how its members were called.
class Recorder
{
public:
    bool plain(Command* command, Command*)
    {
        calls += "plain(" + command->getName() + ") ";
        return true;
    }
    // Returns false, unlike the other members, so the test can tell that the invoker passes the
    // member's result on.
    bool held(Command*, Command*, Channel* channel)
    {
        calls += std::string("held(") + (channel ? "channel" : "none") + ") ";
        return false;
    }
    // Logs only whether each pointer is null, never following it, which lets the test pass made-up
    // addresses.
    bool withData(Command* command, Command* response, Channel* channel, DataReader* reader, bool timedOut)
    {
        calls += std::string("data(") + (command ? "cmd" : "none") + "," + (response ? "rsp" : "none") + "," +
                 (channel ? "channel" : "none") + "," + (reader ? "reader" : "none") + "," +
                 (timedOut ? "timeout" : "ok") + ") ";
        return true;
    }
    bool sending(Command* command, Command* response, Channel* channel, DataChannel* dataChannel)
    {
        calls += std::string("send(") + (command ? "cmd" : "none") + "," + (response ? "rsp" : "none") + "," +
                 (channel ? "channel" : "none") + "," + (dataChannel ? "data" : "none") + ") ";
        return true;
    }
    // Calls accumulate in order, each ending in a blank, so an extra or missing call changes the
    // text.
    std::string calls;
};

TEST(ProviderInvokers, EachKindSaysHowItsDataTravelsAndCallsItsMember)
{
    Recorder recorder;
    ProviderInvoker<Recorder> plain(&recorder, &Recorder::plain);
    ProviderContinuedCommandChannelInvoker<Recorder> held(&recorder, &Recorder::held);
    ProviderChannelAndDataInvoker<Recorder> withData(&recorder, &Recorder::withData);
    ProviderSendDataInvoker<Recorder> sending(&recorder, &Recorder::sending);

    // Stand-ins: the invokers only pass these pointers on.
    Channel* channel = reinterpret_cast<Channel*>(0x10);
    // Untyped because the same argument arrives as a DataReader in one member and as a DataChannel
    // in another.
    void* data = reinterpret_cast<void*>(0x20);

    struct Case {
        IServiceProvider* invoker;
        bool receives, sends, holds, result;
        const char* call;
        // What the log holds after handleCommandError and handleChannel have both run; empty means
        // that neither reached the member.
        const char* onError;
        bool lastWord;   // the error call's result
    };
    // On error the data-receiving member is called again with command and response but no channel
    // or reader, and timedOut set. The sending member gets the command alone.
    const Case cases[] = {
        {&plain, false, false, false, true, "plain(Fill) ", "", false},
        {&held, false, false, true, false, "held(channel) ", "", false},
        {&withData, true, false, true, true, "data(cmd,rsp,channel,reader,ok) ", "data(cmd,rsp,none,none,timeout) ",
         true},
        {&sending, false, true, false, true, "send(cmd,rsp,channel,data) ", "send(cmd,none,none,none) ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(c.receives, c.invoker->receivesData());
        EXPECT_EQ(c.sends, c.invoker->sendsData());
        EXPECT_EQ(c.holds, c.invoker->holdsChannel());
        Command command("Fill");
        Command response("Response");
        // All four invokers share one recorder, so the log must be emptied before each part of a
        // row.
        recorder.calls.clear();
        EXPECT_EQ(c.result, c.invoker->handleCommand(channel, &command, &response, data));
        EXPECT_EQ(c.call, recorder.calls);
        recorder.calls.clear();
        EXPECT_EQ(c.lastWord, c.invoker->handleCommandError(channel, &command, &response));
        c.invoker->handleChannel(channel, true);
        EXPECT_EQ(c.onError, recorder.calls);
    }
}

TEST(ProviderRegistry, NamesMapToTheLastProviderRegistered)
{
    Recorder recorder;
    ProviderInvoker<Recorder> first(&recorder, &Recorder::plain);
    ProviderInvoker<Recorder> second(&recorder, &Recorder::plain);
    ProviderRegistry registry;

    registry.registerProvider(&first, "Fill");
    registry.registerProvider(&first, "Blit");
    // Registering a taken name replaces its entry: Fill moves from first to second, while Blit
    // stays with first.
    registry.registerProvider(&second, "Fill");
    EXPECT_EQ(&second, registry.findProvider("Fill"));
    EXPECT_EQ(&first, registry.findProvider("Blit"));
    EXPECT_EQ(nullptr, registry.findProvider("fill"));   // letter case counts
    EXPECT_EQ(nullptr, registry.findProvider(""));

    // By provider: every name of the first goes, the second stays.
    registry.unregisterProvider(&first);
    // Fill survives because removal compares the current provider, and first lost that name when
    // second took it.
    EXPECT_EQ(&second, registry.findProvider("Fill"));
    EXPECT_EQ(nullptr, registry.findProvider("Blit"));

    // By name: whichever provider it maps to.
    registry.registerProvider(&first, "Blit");
    // The provider argument does not have to match: Blit belongs to first, yet passing second
    // removes it, and second's own Fill entry stays.
    registry.unregisterProvider(&second, "Blit");
    EXPECT_EQ(nullptr, registry.findProvider("Blit"));
    EXPECT_EQ(&second, registry.findProvider("Fill"));

    // Fill is the one name still registered here, so the lookup afterwards shows that clear
    // emptied the map.
    registry.clear();
    EXPECT_EQ(nullptr, registry.findProvider("Fill"));
}

} // namespace
