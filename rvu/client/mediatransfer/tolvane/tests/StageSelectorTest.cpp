#include "StageSelector.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <vector>

using kztest::Gate;
using kztest::Journal;
using kztest::Probe;
using pavo_mediatransfer::StageSelector;

namespace {

// A stage in miniature: each worker notes what it got and whether it ran on
// the stage's selector.
class Stage
{
public:
    Stage(Tolvane::Selector* selector, Journal& journal)
        : mJournal(journal), mSelector(selector, "OwnStage", this)
    {
    }

    void doNote(const std::string& text) { mJournal.add(text + where()); }
    void doKeep(Probe* probe, const std::string& text)
    {
        mJournal.add(text + (probe ? " alive" : " null") + where());
    }
    void doHold(Gate* gate) { gate->park(); }
    void doNested()
    {
        mSelector.post(this, &Stage::doNote, std::string("inline"));
        mSelector.queue(this, &Stage::doNote, std::string("queued"));
        mJournal.add("nested" + where());
    }
    void doFill(int& out, std::string& name)
    {
        out = 42;
        char text[32] = "";
        pthread_getname_np(pthread_self(), text, sizeof text);
        name = text;
    }

    Journal& mJournal;
    StageSelector mSelector;

private:
    std::string where() const { return mSelector.isCurrent() ? " on" : " off"; }
};

TEST(StageSelector, PostRunsAtOnceOnTheThreadAndIsQueuedFromElsewhere)
{
    Journal journal;
    Stage stage(nullptr, journal);
    stage.mSelector.post(&stage, &Stage::doNote, std::string("posted"));
    stage.mSelector.call(&stage, &Stage::doNested);
    ASSERT_TRUE(journal.waitFor(4));
    // On its own thread a post runs inside the worker; a queued call waits
    // until the worker is over.
    const std::vector<std::string> expected = {"posted on", "inline on", "nested on", "queued on"};
    EXPECT_EQ(expected, journal.lines());
}

TEST(StageSelector, AnOwnSelectorCarriesTheNameGivenAndCallsReturnResults)
{
    Journal journal;
    Stage stage(nullptr, journal);
    ASSERT_NE(nullptr, stage.mSelector.get());
    int out = 0;
    std::string name;
    stage.mSelector.call(&stage, &Stage::doFill, out, name);
    EXPECT_EQ(42, out);
    EXPECT_EQ("OwnStage", name);
    stage.mSelector.close();
    stage.mSelector.close();   // a second close, and the destructor's, do nothing
    EXPECT_EQ(nullptr, stage.mSelector.get());
}

// A counted argument travels held: it outlives the caller's reference until
// the call is delivered, or until closing the stage drops the call.
TEST(StageSelector, AQueuedCountedArgumentIsHeldUntilDeliveredOrDropped)
{
    struct Case {
        const char* name;
        bool close;   // close the stage before the shared thread goes on
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"delivered", false, {"kept alive on", "probe gone"}},
        {"dropped", true, {"probe gone"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        Journal parking;
        Tolvane::Selector shared("Shared", 0);
        Stage stage(&shared, journal);
        Stage other(&shared, parking);   // holds the shared thread; not closed with `stage`
        Gate gate;
        other.mSelector.post(&other, &Stage::doHold, &gate);
        ASSERT_TRUE(gate.waitParked());

        Tolvane::SmartPtr<Probe> probe(new Probe(journal));
        stage.mSelector.post(&stage, &Stage::doKeep, static_cast<Probe*>(probe), std::string("kept"));
        probe = nullptr;
        EXPECT_TRUE(journal.lines().empty());   // the queued call holds it
        if (c.close)
            stage.mSelector.close();            // shared: only this stage's calls go
        gate.open();
        ASSERT_TRUE(journal.waitFor(c.expected.size()));
        int out = 0;
        std::string name;
        other.mSelector.call(&other, &Stage::doFill, out, name);   // everything queued before has run
        EXPECT_EQ(c.expected, journal.lines());
        EXPECT_EQ("Shared", name);
    }
}

} // namespace
