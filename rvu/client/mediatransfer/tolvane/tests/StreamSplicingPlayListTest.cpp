// The break record: which ad covers a time, the next ad in each direction,
// and the window in which a break is found.

#include "StreamSplicingPlayList.h"

#include <gtest/gtest.h>

using pavo_mediatransfer::AuxStreamPlaylist;
using pavo_mediatransfer::StreamSplicingPlayList;

namespace {

// A break at `outMs` with ads of the given durations, indices from 0.
Tolvane::SmartPtr<StreamSplicingPlayList> makeBreak(uint32_t outMs, std::initializer_list<uint32_t> durations)
{
    Tolvane::SmartPtr<StreamSplicingPlayList> record(new StreamSplicingPlayList());
    record->spliceOutPos = outMs;
    record->expiration = "NOEXPIRATION";
    uint32_t sum = 0;
    int32_t index = 0;
    for (uint32_t d : durations) {
        Tolvane::SmartPtr<AuxStreamPlaylist> ad(new AuxStreamPlaylist());
        ad->playlistIndex = index++;
        ad->durationMs = d;
        ad->startOfAdMs = outMs + sum;
        ad->endOfAdMs = ad->startOfAdMs + d;
        sum += d;
        record->auxStreams.push_back(ad);
    }
    record->durationMs = sum;
    record->spliceInPos = outMs + sum;
    return record;
}

TEST(StreamSplicingPlayListTest, TheAdCoveringATimeAndTheNextInThePlayDirection)
{
    struct Case {
        uint32_t timeMs;
        int32_t speed;
        int32_t cur;
        int32_t next;
    };
    const Case cases[] = {
        {29999, 1000, -1, 0},    // before the break: none, the first is next
        {30000, 1000, 0, 1},
        {44999, 1000, 0, 1},
        {45000, 1000, 1, 2},
        {70000, 1000, 2, -1},    // the last ad: nothing after it
        {90000, 1000, -1, 0},    // from the splice-in position on
        {46000, -4000, 1, 0},    // rewinding: the one before
        {31000, -4000, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.timeMs) + " at " + std::to_string(c.speed));
        Tolvane::SmartPtr<StreamSplicingPlayList> record = makeBreak(30000, {15000, 15000, 30000});
        record->updateAuxIndices(c.timeMs, c.speed, false);
        EXPECT_EQ(c.cur, record->curAuxIndex);
        EXPECT_EQ(c.next, record->nextAuxIndex);
        EXPECT_EQ(-1, record->lastAuxIndex);
    }
}

TEST(StreamSplicingPlayListTest, StepsGoFromAdToAdAndOffTheEnd)
{
    Tolvane::SmartPtr<StreamSplicingPlayList> record = makeBreak(30000, {15000, 15000});
    record->updateAuxIndices(0, 1000, true);
    EXPECT_EQ(0, record->curAuxIndex);
    EXPECT_EQ(1, record->nextAuxIndex);
    record->updateAuxIndices(0, 1000, true);
    EXPECT_EQ(1, record->curAuxIndex);
    EXPECT_EQ(0, record->lastAuxIndex);
    EXPECT_EQ(-1, record->nextAuxIndex);
    record->updateAuxIndices(0, 1000, true);
    EXPECT_EQ(-1, record->curAuxIndex);
    EXPECT_EQ(1, record->lastAuxIndex);

    // An ignored break has no next ad.
    record = makeBreak(30000, {15000, 15000});
    record->updateAuxIndices(31000, 1000, false);
    record->ignoreAds = true;
    EXPECT_EQ(-1, record->getNextAuxIndex(1000));
    EXPECT_EQ(-1, record->curAuxIndex);
}

TEST(StreamSplicingPlayListTest, TheWindowOpensEarlyOnlyInNormalPlay)
{
    struct Case {
        uint32_t outMs;
        bool early;
        uint32_t timeMs;
        bool inside;
    };
    const Case cases[] = {
        {60000, false, 59999, false},
        {60000, false, 60000, true},
        {60000, false, 89999, true},
        {60000, false, 90000, false},   // the splice-in position is outside
        {60000, true, 40000, true},     // 20 s early
        {60000, true, 39999, false},
        {5000, true, 0, true},          // less than 20 s into the stream: from the start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.outMs) + (c.early ? " early " : " ") + std::to_string(c.timeMs));
        EXPECT_EQ(c.inside, makeBreak(c.outMs, {30000})->isInBreakWindow(c.early, c.timeMs));
    }
    // Without ads, or known only by its trigger, a break has no window.
    EXPECT_FALSE(makeBreak(60000, {})->isInBreakWindow(false, 60000));
    Tolvane::SmartPtr<StreamSplicingPlayList> triggerOnly = makeBreak(60000, {30000});
    triggerOnly->expiration.clear();
    EXPECT_FALSE(triggerOnly->isInBreakWindow(false, 60000));
}

} // namespace
