/*
 * Tests a selector that polls descriptors and runs posted and timed events on one thread of its
 * own. The listener adds one journal line per call, marked with the thread it ran on, and the test
 * thread waits for a number of lines before it compares the text. Gates hold the selector's
 * thread, and a synchronous event lines the test up with it, so the order of lines doesn't rest on
 * sleeps.
 */
#include "kz/Clock.h"
#include "kz/EventAgent.h"
#include "kz/Selector.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <string>

using kztest::Journal;

namespace {

// Reads what arrives and notes the thread it was called on.
class PipeReader : public Tolvane::SelectorListener
{
public:
    PipeReader(Journal& journal, Tolvane::Selector& selector) : mJournal(journal), mSelector(selector) {}

    void processFileEvents(int fd, short events, void* data) override
    {
        char buffer[64];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // Gives "p:hello@own" for five bytes under tag "p". A failed read is noted as "eof" too,
        // and "?" marks a call without POLLIN.
        mJournal.add(std::string(static_cast<const char*>(data)) + ":" +
                     (n > 0 ? std::string(buffer, n) : std::string("eof")) +
                     ((events & POLLIN) ? "" : "?") + (mSelector.isThreadCurrent() ? "@own" : "@other"));
    }
    void note(std::string text) { mJournal.add(text + (mSelector.isThreadCurrent() ? "@own" : "@other")); }
    void hold(kztest::Gate* gate) { gate->park(); }

private:
    Journal& mJournal;
    Tolvane::Selector& mSelector;
};

class SelectorTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(0, pipe(mPipe)); }
    void TearDown() override
    {
        // Comes before the closes, so the selector is done with the pipe's descriptors, and before
        // the fixture's members go: mReader is destroyed ahead of mSelector.
        mSelector.shutdown();
        close(mPipe[0]);
        close(mPipe[1]);
    }
    void put(const char* text) { ASSERT_EQ(static_cast<ssize_t>(strlen(text)), write(mPipe[1], text, strlen(text))); }
    // A round trip through the selector's thread: everything before it has run.
    void sync(const char* text)
    {
        (new Tolvane::SyncEventAgent1<PipeReader, std::string>(&mReader, &PipeReader::note, text))
            ->send(&mSelector);
    }

    int mPipe[2];
    Journal mJournal;
    Tolvane::Selector mSelector{"SelectorTest"};
    PipeReader mReader{mJournal, mSelector};
    // Handed over as a bare pointer and read as a C string in each callback, so it must live as
    // long as the registration.
    char mTag[2] = "p";
};

TEST_F(SelectorTest, ReadableDescriptorCallsItsListenerOnTheSelectorThread)
{
    ASSERT_TRUE(mSelector.addListener(mPipe[0], POLLIN, &mReader, mTag));
    EXPECT_FALSE(mSelector.addListener(mPipe[0], POLLIN, &mReader, mTag));   // once per listener
    put("hello");
    // Without this wait both texts could arrive in one read, as "helloagain".
    ASSERT_TRUE(mJournal.waitFor(1));
    put("again");
    ASSERT_TRUE(mJournal.waitFor(2));
    EXPECT_EQ("p:hello@own p:again@own", mJournal.joined());
}

TEST_F(SelectorTest, RemovedOrPausedListenerIsNotCalled)
{
    ASSERT_TRUE(mSelector.addListener(mPipe[0], POLLIN, &mReader, mTag));
    // An empty event mask keeps the registration but stops the calls: "x" stays in the pipe and is
    // read only after POLLIN is set again, hence after "paused".
    ASSERT_TRUE(mSelector.setListenerEvents(mPipe[0], &mReader, 0));
    put("x");
    sync("paused");
    ASSERT_TRUE(mSelector.setListenerEvents(mPipe[0], &mReader, POLLIN));
    ASSERT_TRUE(mJournal.waitFor(2));

    mSelector.removeListener(mPipe[0], &mReader);
    put("y");
    sync("removed");
    sync("still nothing");   // a second full round: the poll set no longer has the pipe
    EXPECT_EQ("paused@own p:x@own removed@own still nothing@own", mJournal.joined());
    EXPECT_FALSE(mSelector.setListenerEvents(mPipe[0], &mReader, POLLIN));
}

TEST_F(SelectorTest, ClosedDescriptorIsReportedOnceAndDropped)
{
    int other[2];
    ASSERT_EQ(0, pipe(other));
    char tag[] = "c";
    // The selector's thread is held until both ends are closed: a poll
    // already under way would otherwise see the write end's hang-up first.
    kztest::Gate gate;
    (new Tolvane::AsyncEventAgent1<PipeReader, kztest::Gate*>(&mReader, &PipeReader::hold, &gate))
        ->send(&mSelector);
    ASSERT_TRUE(gate.waitParked());
    ASSERT_TRUE(mSelector.addListener(other[0], POLLIN, &mReader, tag));
    close(other[0]);   // closed behind the selector's back
    close(other[1]);
    gate.open();
    sync("a");         // the selector sees it in its next poll...
    sync("b");
    sync("c");         // ...and then never again
    ASSERT_TRUE(mSelector.addListener(mPipe[0], POLLIN, &mReader, mTag));
    put("z");
    // Five lines: one report for the closed descriptor, the three syncs and "p:z". The report's
    // place among the syncs isn't checked, so the loop counts lines that start with "c:".
    ASSERT_TRUE(mJournal.waitFor(5));
    int reports = 0;
    for (const std::string& line : mJournal.lines())
        reports += line.compare(0, 2, "c:") == 0;
    EXPECT_EQ(1, reports) << mJournal.joined();
    EXPECT_EQ("p:z@own", mJournal.lines().back());
    mSelector.removeListener(other[0], &mReader);
}

TEST_F(SelectorTest, RunsPostedAndTimedEventsBetweenPolls)
{
    Tolvane::TestClock clock;
    ASSERT_TRUE(mSelector.addListener(mPipe[0], POLLIN, &mReader, mTag));
    (new Tolvane::AsyncEventAgent1<PipeReader, std::string>(&mReader, &PipeReader::note, "later"))
        ->sendTimed(&mSelector, 5 * 60 * 1000);
    (new Tolvane::AsyncEventAgent1<PipeReader, std::string>(&mReader, &PipeReader::note, "now"))
        ->send(&mSelector);
    // Fixes the order: "now" is noted before the pipe has data.
    ASSERT_TRUE(mJournal.waitFor(1));
    put("data");
    ASSERT_TRUE(mJournal.waitFor(2));
    // Makes the five-minute timer due at once; until here "later" must not have run.
    clock.advance(5 * 60 * 1000);
    ASSERT_TRUE(mJournal.waitFor(3));
    EXPECT_EQ("now@own p:data@own later@own", mJournal.joined());
}

// The clock moves while the selector is busy delivering: nobody is asleep to
// be woken, yet the timer that fell due must still run.
TEST_F(SelectorTest, TimerDueWhileDeliveringStillRuns)
{
    Tolvane::TestClock clock;
    kztest::Gate gate;
    (new Tolvane::AsyncEventAgent1<PipeReader, std::string>(&mReader, &PipeReader::note, "due"))
        ->sendTimed(&mSelector, 1000);
    (new Tolvane::AsyncEventAgent0<kztest::Gate>(&gate, &kztest::Gate::park))->send(&mSelector);
    // The clock may move only once the thread is parked, or the case would become the plain one of
    // waking a sleeping poll.
    ASSERT_TRUE(gate.waitParked());
    clock.advance(1000);
    gate.open();
    ASSERT_TRUE(mJournal.waitFor(1));
    EXPECT_EQ("due@own", mJournal.joined());
}

TEST(SelectorShutdown, ShutdownIsIdempotentAndStopsCallbacks)
{
    Journal journal;
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    auto* selector = new Tolvane::Selector("Shutdown");
    PipeReader reader(journal, *selector);
    char tag[] = "s";
    ASSERT_TRUE(selector->addListener(fds[0], POLLIN, &reader, tag));
    selector->shutdown();
    selector->shutdown();
    ASSERT_EQ(1, write(fds[1], "q", 1));
    // Ends the selector before the journal is checked, so no late callback can add a line, and
    // while the reader and the pipe it was given still exist.
    delete selector;
    EXPECT_EQ("", journal.joined());
    close(fds[0]);
    close(fds[1]);
}

} // namespace
