// The scroll-area animation driven by explicit times: short presses along
// the in-out curve, held keys through acceleration, constant speed and ease
// out, the end coming near, refusals at the ends and with nothing to
// scroll, the tuning fields, re-aiming, and reuse after the end.

#include "TestWidgets.h"
#include "WidgetBox.h"

#include "ScrollArea.h"
#include "ScrollAreaAnimation.h"

#include "pavotest/LogCapture.h"

#include <string>

using namespace kz_widgets;
using namespace kz_widgets_test;
using Keys = pavo_rendering::InputEventEnums::Keys;
using State = ScrollAreaAnimation::ScrollAnimationState;

namespace {

// The value is far past 32 bits, so a time narrowed on its way through start() or stepTo() would
// show up as a wrong position. Failure messages subtract it to print elapsed milliseconds.
const uint64_t kT0 = 4000000000000ull;   // the clock's zero is arbitrary

// A press carries the press bit in rawCode and a release carries zero, so both ways of telling
// them apart agree in the events made here. A repetition of a held key is simply another press.
pavo_rendering::InputEvent key(Keys which, bool released)
{
    pavo_rendering::InputEvent event;
    event.key = which;
    event.released = released ? 1 : 0;
    event.rawCode = released ? 0 : pavo_rendering::InputEvent::kPressBit;
    return event;
}

// Used for trace messages alone. Keys that do not scroll, such as kKeyRight in the refusal cases,
// come out as "other".
const char* name(Keys k)
{
    switch (k) {
    case Keys::kKeyUp: return "Up Arrow";
    case Keys::kKeyDown: return "Down Arrow";
    case Keys::kKeyChannelUp: return "Channel Up";
    case Keys::kKeyChannelDown: return "Channel Down";
    default: return "other";
    }
}

} // namespace

// The tests share one order of calls: scroll() is fed key events and returns true when a new
// scroll has been set up, start() gives it its zero time, and stepTo() moves the area to where it
// belongs at a given time. No real clock is involved, so each position can be worked out in
// advance. When the scroll ends the animation goes back to kIdle and hasStarted() turns false,
// which means that the next scroll needs start() again. A scroll() that returns true while the
// animation is running needs no second start().
class ScrollAreaAnimationTest : public WidgetBox
{
protected:
    // A window of the given height onto content of the given height.
    Tolvane::SmartPtr<ScrollArea> area(int32_t windowHeight, int32_t contentHeight, int startPos = 0)
    {
        // The scroll range is the content height less the window height: 1000 in a window of 400
        // gives 0..600, the range most cases below reckon with.
        Tolvane::SmartPtr<ScrollArea> a(new ScrollArea(RectSizeI{600, windowHeight}, PointI{100, 100}));
        a->setName("info");
        if (contentHeight > 0)
            a->addWidget(probe("page", nullptr, RectSizeI{500, contentHeight}, PointI{0, 0}));
        // This has to follow addWidget(), because the area keeps its position inside the current
        // range: with no content yet, a start position of 300 would be cut to 0.
        a->setYScrollPos(startPos);
        return a;
    }

    // Tuned as the screens with long texts tune it.
    Tolvane::SmartPtr<ScrollAreaAnimation> animation(ScrollArea* a)
    {
        // With these values a line is 76 pixels in 600 ms, and a page is 7 x 76 = 532 pixels in 7
        // x 600 = 4200 ms. A distance cut short by an end takes proportionally less time, so the
        // speed stays the same. The expected numbers in the tests follow from this.
        Tolvane::SmartPtr<ScrollAreaAnimation> anim(new ScrollAreaAnimation(RectSizeI{1920, 1080}));
        anim->mTimePerStep = 600;
        anim->mLineStep = 76;
        anim->mPageLines = 7;
        anim->setWidget(a);
        return anim;
    }

    // Press and release, as a short press reaches the screen.
    static bool tap(ScrollAreaAnimation& anim, Keys k)
    {
        EXPECT_FALSE(anim.scroll(key(k, false)));   // nothing moves before the release
        return anim.scroll(key(k, true));
    }

    // Press and first repetition of a held key.
    static bool hold(ScrollAreaAnimation& anim, Keys k)
    {
        EXPECT_FALSE(anim.scroll(key(k, false)));
        return anim.scroll(key(k, false));
    }

    // Steps every 25 ms from `from` until the animation stops or `limitMs`
    // passes; checks each step moves one way by at most `maxMove` and stays
    // in range. Returns the time of the last step.
    static uint64_t runOut(ScrollAreaAnimation& anim, ScrollArea& a, uint64_t from, int direction, int maxMove,
                           std::string* states = nullptr, uint64_t limitMs = 60000)
    {
        // Time goes on from the caller's last step, so `from` should be the time last given to
        // start() or stepTo(). The returned time can serve as the start of the next scroll, which
        // keeps the clock from running backwards.
        uint64_t t = from;
        int last = a.getYScrollPos();
        while (anim.isRunning() && t < from + limitMs) {
            t += 25;
            anim.stepTo(t);
            const int pos = a.getYScrollPos();
            // Multiplying by the direction (1 or -1) makes progress positive both ways, so one
            // pair of checks serves scrolling up and down. Standing still for a step is allowed,
            // as slow parts of a curve move less than a pixel in 25 ms.
            EXPECT_LE(0, (pos - last) * direction) << "went back at " << t - kT0;
            EXPECT_GE(maxMove, (pos - last) * direction) << "jumped at " << t - kT0;
            EXPECT_LE(0, pos);
            EXPECT_GE(a.getMaxYScrollPos(), pos);
            last = pos;
            // The states are collected as a string of digits with repeats in a row merged, so a
            // run of many steps in the same state adds one digit. The idle state after the end is
            // left out by the isRunning() check. Comparing last characters is enough while state
            // numbers have one digit.
            if (states && anim.isRunning()) {
                const std::string s = std::to_string(int(anim.getState()));
                if (states->empty() || states->back() != s.back())
                    *states += s;
            }
        }
        EXPECT_FALSE(anim.isRunning()) << "still running after " << limitMs << " ms";
        return t;
    }
};

// The position is the start plus the covered distance with its fraction dropped, so rounding goes
// towards the start in both directions. Half way through a line, 0.597 x 76 = 45.4 gives 45: down
// from 0 that is 45, up from 300 it is 255. A cut page follows the same rule: 300 pixels take 300
// x 600 / 76 = 2368 ms, and at half time 179 of them are done, leaving 121.
TEST_F(ScrollAreaAnimationTest, AShortPressScrollsALineOrPageOnItsReleaseAlongTheInOutCurve)
{
    struct Case {
        Keys key;
        int from;
        int distance;         // cut at the ends of 0..600
        uint64_t durationMs;  // distance / 76 x 600
        int halfway;          // at half the duration: 0.597 of the way
    };
    const Case cases[] = {
        {Keys::kKeyDown, 0, 76, 600, 45},
        {Keys::kKeyUp, 300, -76, 600, 255},
        {Keys::kKeyChannelDown, 0, 532, 4200, 317},
        {Keys::kKeyChannelUp, 300, -300, 2368, 121},   // only 300 above
        {Keys::kKeyDown, 562, 38, 300, 584},            // only 38 below
        {Keys::kKeyChannelDown, 220, 380, 3000, 446},   // only 380 below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << name(c.key) << " from " << c.from);
        Tolvane::SmartPtr<ScrollArea> a = area(400, 1000, c.from);
        Tolvane::SmartPtr<ScrollAreaAnimation> anim = animation(a.get());
        ASSERT_TRUE(tap(*anim, c.key));
        EXPECT_EQ(ScrollAreaAnimation::kSingleStep, anim->getState());
        EXPECT_EQ(c.durationMs, anim->getDuration());
        EXPECT_EQ(c.from, a->getYScrollPos());   // moves only when stepped

        anim->start(kT0);
        // A step at the very start time covers none of the distance, so the first frame after
        // start() shows no jump.
        anim->stepTo(kT0);
        EXPECT_EQ(c.from, a->getYScrollPos());
        anim->stepTo(kT0 + c.durationMs / 2);
        EXPECT_EQ(c.halfway, a->getYScrollPos());
        EXPECT_TRUE(anim->isRunning());
        anim->stepTo(kT0 + c.durationMs);
        EXPECT_EQ(c.from + c.distance, a->getYScrollPos());
        EXPECT_FALSE(anim->isRunning());
        EXPECT_EQ(ScrollAreaAnimation::kIdle, anim->getState());
        EXPECT_FALSE(anim->hasStarted());   // ready to be handed over again
    }
}

// Refusal has to leave no trace: a state other than kIdle or a started flag would make the screen
// run an animation with nothing to do. The cases cover both key pairs at both ends, ranges that
// are zero because the content is missing or too short, and a key that does not scroll at all,
// tried from 300 where there is room both ways.
TEST_F(ScrollAreaAnimationTest, AScrollThatCannotMoveIsRefusedAndChangesNothing)
{
    struct Case {
        const char* what;
        int32_t window;
        int32_t content;
        int from;
        Keys key;
        bool held;
    };
    const Case cases[] = {
        {"at the top", 400, 1000, 0, Keys::kKeyUp, false},
        {"at the top", 400, 1000, 0, Keys::kKeyChannelUp, false},
        {"at the top", 400, 1000, 0, Keys::kKeyUp, true},
        {"at the top", 400, 1000, 0, Keys::kKeyChannelUp, true},
        {"at the bottom", 400, 1000, 600, Keys::kKeyDown, false},
        {"at the bottom", 400, 1000, 600, Keys::kKeyChannelDown, false},
        {"at the bottom", 400, 1000, 600, Keys::kKeyDown, true},
        {"at the bottom", 400, 1000, 600, Keys::kKeyChannelDown, true},
        {"no content", 400, 0, 0, Keys::kKeyDown, false},
        {"no content", 400, 0, 0, Keys::kKeyChannelDown, true},
        {"content shorter than the window", 400, 300, 0, Keys::kKeyDown, false},
        {"content shorter than the window", 400, 300, 0, Keys::kKeyChannelDown, true},
        {"no window and no content", 0, 0, 0, Keys::kKeyDown, false},
        {"no window and no content", 0, 0, 0, Keys::kKeyDown, true},
        {"not a scroll key", 400, 1000, 300, Keys::kKeyRight, false},
        {"not a scroll key", 400, 1000, 300, Keys::kKeyRight, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.what << ", " << name(c.key) << (c.held ? " held" : " tapped"));
        Tolvane::SmartPtr<ScrollArea> a = area(c.window, c.content, c.from);
        Tolvane::SmartPtr<ScrollAreaAnimation> anim = animation(a.get());
        EXPECT_FALSE(c.held ? hold(*anim, c.key) : tap(*anim, c.key));
        // After a hold this is the matching release. After a tap it is a second release with no
        // press before it, which must not set off a scroll either.
        EXPECT_FALSE(anim->scroll(key(c.key, true)));   // and the release after a hold
        EXPECT_EQ(ScrollAreaAnimation::kIdle, anim->getState());
        EXPECT_FALSE(anim->hasStarted());
        EXPECT_EQ(c.from, a->getYScrollPos());
    }
}

// A window height of zero is not the same as nothing to scroll: the range is then the whole
// content, 0..1000, and a line moves the usual 76 pixels. Only a range of zero is refused.
TEST_F(ScrollAreaAnimationTest, AWindowWithNoHeightStillScrollsItsContent)
{
    Tolvane::SmartPtr<ScrollArea> a = area(0, 1000);
    Tolvane::SmartPtr<ScrollAreaAnimation> anim = animation(a.get());
    ASSERT_TRUE(tap(*anim, Keys::kKeyDown));
    anim->start(kT0);
    anim->stepTo(kT0 + 600);
    EXPECT_EQ(76, a->getYScrollPos());
    EXPECT_FALSE(anim->isRunning());
}

// Follows one held key through all its phases. The half step is 76 / 2 = 38 pixels in 300 ms for a
// line and 532 / 2 = 266 in 2100 ms for a page. The range is 20400 - 400 = 20000, long enough that
// the end never comes near and the release alone brings on the easing out.
TEST_F(ScrollAreaAnimationTest, AHeldKeyAcceleratesRunsAtPeakAndEasesOutHalfAStepOnRelease)
{
    struct Case {
        Keys key;
        int from;
        int half;                // accelerating and easing-out distance
        uint64_t halfMs;         // their durations
        uint64_t peakMs;         // of one whole-step peak segment
    };
    const Case cases[] = {
        {Keys::kKeyDown, 0, 38, 300, 600},
        {Keys::kKeyUp, 20000, -38, 300, 600},
        {Keys::kKeyChannelDown, 0, 266, 2100, 4200},
        {Keys::kKeyChannelUp, 20000, -266, 2100, 4200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(name(c.key));
        // The sign of the half step gives the direction, so the later checks compare distances
        // rather than positions.
        const int dir = c.half > 0 ? 1 : -1;
        Tolvane::SmartPtr<ScrollArea> a = area(400, 20400, c.from);
        Tolvane::SmartPtr<ScrollAreaAnimation> anim = animation(a.get());
        // The first press only notes the key; the first repetition starts.
        ASSERT_TRUE(hold(*anim, c.key));
        EXPECT_EQ(ScrollAreaAnimation::kAccelerating, anim->getState());
        EXPECT_EQ(c.halfMs, anim->getDuration());
        EXPECT_FALSE(anim->scroll(key(c.key, false)));   // further repetitions change nothing
        EXPECT_EQ(c.halfMs, anim->getDuration());

        // Accelerating: slow at first, half a step at its end.
        anim->start(kT0);
        // With half the time gone less than a quarter of the half step may be covered: under 9
        // pixels for a line, under 66 for a page. Movement at a constant speed would already be at
        // half.
        anim->stepTo(kT0 + c.halfMs / 2);
        EXPECT_GT(std::abs(c.half) / 4, std::abs(a->getYScrollPos() - c.from));
        anim->stepTo(kT0 + c.halfMs);
        EXPECT_EQ(c.from + c.half, a->getYScrollPos());
        EXPECT_EQ(ScrollAreaAnimation::kPeak, anim->getState());
        EXPECT_EQ(c.peakMs, anim->getDuration());   // a whole step per segment

        // Peak: a whole step per sixth of the segment's duration, steadily.
        const uint64_t peakStart = kT0 + c.halfMs;
        const int atPeak = a->getYScrollPos();
        uint64_t t = peakStart;
        // The most one 25 ms step may move, with one pixel for rounding. A line gives 2 x 38 x 25
        // / 100 + 1 = 20, a page 2 x 266 x 25 / 700 + 1 = 20. A held page key therefore runs at
        // the same peak speed as a held line key; its segments are only longer.
        const int perStep = int(2 * std::abs(c.half) * 25 / (c.peakMs / 6)) + 1;
        // The 48 steps make 1200 ms. For a line key that is twelve segments of 100 ms, for a page
        // key less than two of 700 ms, so joins between segments are crossed in both cases.
        for (int i = 0; i < 4 * 12; ++i) {   // 12 segments
            const int before = a->getYScrollPos();
            t += 25;
            anim->stepTo(t);
            EXPECT_LE(0, (a->getYScrollPos() - before) * dir);
            EXPECT_GE(perStep, (a->getYScrollPos() - before) * dir);
            EXPECT_EQ(ScrollAreaAnimation::kPeak, anim->getState());
        }
        // 1200 ms at 2 x half per peakMs/6, less a step's part at each segment's end.
        const int travelled = (a->getYScrollPos() - atPeak) * dir;
        // Both kinds of key come to 912 pixels here: 76 x 1200 / 100 and 532 x 1200 / 700. The
        // distance travelled may fall short by 15 percent, down to 775, but may not exceed it.
        const int ideal = int(2 * std::abs(c.half) * (t - peakStart) / (c.peakMs / 6));
        EXPECT_LE(ideal * 85 / 100, travelled);
        EXPECT_GE(ideal, travelled);

        // Released: eases out over half a step from where it is.
        const int atRelease = a->getYScrollPos();
        // The release returns false although it changes the state: true is kept for a newly set up
        // scroll, and this one is already under way.
        EXPECT_FALSE(anim->scroll(key(c.key, true)));
        EXPECT_EQ(ScrollAreaAnimation::kEaseOut, anim->getState());
        EXPECT_EQ(c.halfMs, anim->getDuration());
        // Passing the peak's perStep as the limit also checks that easing out never moves faster
        // than the peak did. The steps go on from t, the time of the last peak step.
        runOut(*anim, *a, t, dir, perStep);
        EXPECT_EQ(atRelease + c.half, a->getYScrollPos());
        EXPECT_EQ(ScrollAreaAnimation::kIdle, anim->getState());
        EXPECT_FALSE(anim->hasStarted());
    }
}

// A release during acceleration is remembered rather than acted on at once. The half step of 38
// pixels is finished first, so the shortest hold still covers that, a little of the peak and
// another 38 pixels of easing out.
TEST_F(ScrollAreaAnimationTest, ReleasedWhileAcceleratingItEasesOutAsSoonAsThePeakBegins)
{
    Tolvane::SmartPtr<ScrollArea> a = area(400, 5000);
    Tolvane::SmartPtr<ScrollAreaAnimation> anim = animation(a.get());
    ASSERT_TRUE(hold(*anim, Keys::kKeyDown));
    anim->start(kT0);
    anim->stepTo(kT0 + 100);
    EXPECT_FALSE(anim->scroll(key(Keys::kKeyDown, true)));
    EXPECT_EQ(ScrollAreaAnimation::kAccelerating, anim->getState());   // finishes its half step
    anim->stepTo(kT0 + 300);
    EXPECT_EQ(38, a->getYScrollPos());
    anim->stepTo(kT0 + 325);   // the first peak step is past the middle of the first segment
    EXPECT_EQ(ScrollAreaAnimation::kEaseOut, anim->getState());
    // The easing out is measured from wherever the peak step left the area, so the position is
    // read here instead of being fixed in the test.
    const int atEaseOut = a->getYScrollPos();
    EXPECT_LT(38, atEaseOut);
    runOut(*anim, *a, kT0 + 325, 1, 20);
    EXPECT_EQ(atEaseOut + 38, a->getYScrollPos());
}

// The key is never released here, so the nearness of the end alone has to bring on the easing out.
// A held page key from 0 is the tightest case: after accelerating over 266 pixels it has 334 left,
// less than one whole step of 532.
TEST_F(ScrollAreaAnimationTest, AHeldKeyEasesOutIntoTheEndWithoutPassingIt)
{
    // Started at several places, so the end falls in every part of a peak
    // segment: each glides into the end and stops there.
    struct Case {
        Keys key;
        int from;
        int end;
    };
    const Case cases[] = {
        {Keys::kKeyDown, 0, 600},   {Keys::kKeyDown, 10, 600},  {Keys::kKeyDown, 30, 600},
        {Keys::kKeyDown, 50, 600},  {Keys::kKeyDown, 70, 600},  {Keys::kKeyDown, 400, 600},
        {Keys::kKeyUp, 600, 0},     {Keys::kKeyUp, 590, 0},     {Keys::kKeyUp, 555, 0},
        {Keys::kKeyUp, 530, 0},     {Keys::kKeyChannelDown, 0, 600}, {Keys::kKeyChannelUp, 600, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << name(c.key) << " from " << c.from);
        Tolvane::SmartPtr<ScrollArea> a = area(400, 1000, c.from);
        Tolvane::SmartPtr<ScrollAreaAnimation> anim = animation(a.get());
        ASSERT_TRUE(hold(*anim, c.key));
        anim->start(kT0);
        std::string states;
        // The limit per 25 ms step: 20 pixels for line keys as at their peak, and seven times as
        // much for page keys, in keeping with the 7 lines of a page.
        const int page = c.key == Keys::kKeyDown || c.key == Keys::kKeyUp ? 20 : 140;
        runOut(*anim, *a, kT0, c.end > c.from ? 1 : -1, page, &states);
        EXPECT_EQ(c.end, a->getYScrollPos());
        // Accelerating, peak and easing out, each entered once and in this order. A fall back from
        // easing out to the peak would add digits to the string.
        EXPECT_EQ("345", states);
    }
}

// With no more than half a step left there is no room for the three phases, so one move covers the
// rest. It takes the time its distance needs at the normal rate: 30 x 600 / 76 = 236 ms, and 200 x
// 600 / 76 = 1578 ms. For page keys the bound is 266 pixels, which is why 200 and 100 count as
// near.
TEST_F(ScrollAreaAnimationTest, AHeldKeyWithinHalfAStepOfTheEndMovesThereInOneGo)
{
    struct Case {
        Keys key;
        int from;
        int end;
        uint64_t durationMs;
    };
    const Case cases[] = {
        {Keys::kKeyDown, 570, 600, 236},
        {Keys::kKeyDown, 562, 600, 300},           // exactly half a step
        {Keys::kKeyUp, 30, 0, 236},
        {Keys::kKeyUp, 38, 0, 300},                // up needs more than half a step left
        {Keys::kKeyChannelDown, 400, 600, 1578},
        {Keys::kKeyChannelUp, 100, 0, 789},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << name(c.key) << " from " << c.from);
        Tolvane::SmartPtr<ScrollArea> a = area(400, 1000, c.from);
        Tolvane::SmartPtr<ScrollAreaAnimation> anim = animation(a.get());
        ASSERT_TRUE(hold(*anim, c.key));
        EXPECT_EQ(ScrollAreaAnimation::kSingleMove, anim->getState());
        EXPECT_EQ(c.durationMs, anim->getDuration());
        anim->start(kT0);
        anim->stepTo(kT0 + c.durationMs / 2);
        // In this state neither a repetition nor the release may alter the move. Going over to
        // easing out on release would aim half a step on from here and miss the planned time.
        EXPECT_FALSE(anim->scroll(key(c.key, false)));   // still held
        EXPECT_FALSE(anim->scroll(key(c.key, true)));    // let go: the move goes on
        EXPECT_EQ(ScrollAreaAnimation::kSingleMove, anim->getState());
        anim->stepTo(kT0 + c.durationMs);
        EXPECT_EQ(c.end, a->getYScrollPos());
        EXPECT_FALSE(anim->isRunning());
    }
}

// A tap during a running scroll replaces its target instead of adding to it. The new line is
// counted from the current 45, giving 121, and not from the old target 76, which would give 152.
TEST_F(ScrollAreaAnimationTest, AFurtherShortPressReAimsFromWhereTheAreaIs)
{
    Tolvane::SmartPtr<ScrollArea> a = area(400, 1000);
    Tolvane::SmartPtr<ScrollAreaAnimation> anim = animation(a.get());
    ASSERT_TRUE(tap(*anim, Keys::kKeyDown));
    anim->start(kT0);
    anim->stepTo(kT0 + 300);
    EXPECT_EQ(45, a->getYScrollPos());

    // A line from here, over a line's time from the last step.
    ASSERT_TRUE(tap(*anim, Keys::kKeyDown));
    EXPECT_EQ(ScrollAreaAnimation::kSingleStep, anim->getState());
    EXPECT_TRUE(anim->hasStarted());   // the screen need not hand it over again
    anim->stepTo(kT0 + 300);
    EXPECT_EQ(45, a->getYScrollPos());   // no jump
    anim->stepTo(kT0 + 600);
    EXPECT_EQ(45 + 45, a->getYScrollPos());
    anim->stepTo(kT0 + 900);
    EXPECT_EQ(45 + 76, a->getYScrollPos());
    EXPECT_FALSE(anim->isRunning());

    // Turned round half way: back up a line from where it is.
    ASSERT_TRUE(tap(*anim, Keys::kKeyDown));
    anim->start(kT0 + 1000);
    anim->stepTo(kT0 + 1300);
    EXPECT_EQ(121 + 45, a->getYScrollPos());
    // From 166 a line up aims at 90, again within 600 ms of the last step at 1300 ms, hence the
    // end at 1900 ms.
    ASSERT_TRUE(tap(*anim, Keys::kKeyUp));
    anim->stepTo(kT0 + 1900);
    EXPECT_EQ(121 + 45 - 76, a->getYScrollPos());
    EXPECT_FALSE(anim->isRunning());
}

// The distance is the line step, times the page lines for page keys, cut to the range. The
// duration is that distance / line step x time per step. The long page shows the cut: 50 x 40 =
// 2000 becomes 600, which takes 600 / 50 x 100 = 1200 ms.
TEST_F(ScrollAreaAnimationTest, TheTuningFieldsSetTheStepsAndTheirSpeed)
{
    struct Case {
        const char* what;
        int timePerStep;
        int lineStep;
        int pageLines;
        Keys key;
        int distance;
        uint64_t durationMs;
    };
    const Case cases[] = {
        {"untuned: one pixel at once", 0, 1, 1, Keys::kKeyDown, 1, 0},
        {"untuned page", 0, 1, 1, Keys::kKeyChannelDown, 1, 0},
        {"no time per step: at once", 0, 76, 7, Keys::kKeyChannelDown, 532, 0},
        {"10-pixel lines at 100 ms", 100, 10, 3, Keys::kKeyDown, 10, 100},
        {"3-line pages of 10 pixels", 100, 10, 3, Keys::kKeyChannelDown, 30, 300},
        {"a page longer than the range", 100, 50, 40, Keys::kKeyChannelDown, 600, 1200},
        {"slow lines", 1000, 20, 7, Keys::kKeyDown, 20, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tolvane::SmartPtr<ScrollArea> a = area(400, 1000);
        Tolvane::SmartPtr<ScrollAreaAnimation> anim(new ScrollAreaAnimation(RectSizeI{1920, 1080}));
        anim->setWidget(a.get());
        // The untuned cases leave the fields alone, so they check the values a new animation comes
        // with and not ones written by the test.
        if (c.timePerStep != 0 || c.lineStep != 1 || c.pageLines != 1) {
            anim->mTimePerStep = c.timePerStep;
            anim->mLineStep = c.lineStep;
            anim->mPageLines = c.pageLines;
        }
        ASSERT_TRUE(tap(*anim, c.key));
        EXPECT_EQ(c.durationMs, anim->getDuration());
        anim->start(kT0);
        // With a duration of zero this is the same time as start(), and that single step must
        // reach the target and end the scroll.
        anim->stepTo(kT0 + c.durationMs);
        EXPECT_EQ(c.distance, a->getYScrollPos());
        EXPECT_FALSE(anim->isRunning());
    }
}

// The area starts at 300 of 600, with room both ways, so only the tuning can be the reason for a
// refusal. A time of zero is usable, as the test above shows; a negative one is not.
TEST_F(ScrollAreaAnimationTest, UnusableTuningOrNoAreaIsRefusedWithALogLine)
{
    struct Case {
        const char* what;
        int timePerStep;
        int lineStep;
        int pageLines;
        const char* logged;
    };
    const Case cases[] = {
        {"no line step", 600, 0, 7, "unusable tuning"},
        {"a negative line step", 600, -76, 7, "unusable tuning"},
        {"no page", 600, 76, 0, "unusable tuning"},
        {"negative time", -1, 76, 7, "unusable tuning"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pavo_test::LogCapture log;
        Tolvane::SmartPtr<ScrollArea> a = area(400, 1000, 300);
        Tolvane::SmartPtr<ScrollAreaAnimation> anim = animation(a.get());
        // Written after animation() has set its own values. The fields are read when a key
        // arrives, so changing them on an existing animation takes effect at the next scroll.
        anim->mTimePerStep = c.timePerStep;
        anim->mLineStep = c.lineStep;
        anim->mPageLines = c.pageLines;
        EXPECT_FALSE(tap(*anim, Keys::kKeyChannelDown));
        // A line key is refused even when only the page lines are bad: the tuning is judged as a
        // whole, not by what the key needs.
        EXPECT_FALSE(hold(*anim, Keys::kKeyUp));
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_EQ(300, a->getYScrollPos());
    }

    // From here on the animation never gets setWidget(). Its key presses must be refused without
    // touching an area, and the log has to say why.
    pavo_test::LogCapture log;
    Tolvane::SmartPtr<ScrollAreaAnimation> bare(new ScrollAreaAnimation(RectSizeI{1920, 1080}));
    EXPECT_FALSE(tap(*bare, Keys::kKeyDown));
    EXPECT_TRUE(log.contains("has no scroll area"));
    // Started anyway: it says so, and its first step ends it.
    bare->start(kT0);
    EXPECT_TRUE(log.contains("No widget set yet!"));
    bare->stepTo(kT0 + 25);
    EXPECT_FALSE(bare->isRunning());
}

// Calling start() without an accepted scroll() leaves nothing to move towards. The first step then
// ends the run and clears the started flag, so the animation does not stay running for good.
TEST_F(ScrollAreaAnimationTest, StartedWithNoScrollItEndsAtItsFirstStep)
{
    Tolvane::SmartPtr<ScrollArea> a = area(400, 1000, 300);
    Tolvane::SmartPtr<ScrollAreaAnimation> anim = animation(a.get());
    anim->start(kT0);
    anim->stepTo(kT0 + 25);
    EXPECT_FALSE(anim->isRunning());
    EXPECT_FALSE(anim->hasStarted());
    EXPECT_EQ(300, a->getYScrollPos());
}

// The line from 500 aims at 576. Once the window grows to 500 the range ends at 500, which puts
// both that target and the current 545 out of reach. The next step, at 400 of 600 ms, has to put
// the area at the new end and stop there instead of running on to its planned time.
TEST_F(ScrollAreaAnimationTest, ARangeThatShrinksUnderItStopsItEarly)
{
    Tolvane::SmartPtr<ScrollArea> a = area(400, 1000, 500);
    Tolvane::SmartPtr<ScrollAreaAnimation> anim = animation(a.get());
    ASSERT_TRUE(tap(*anim, Keys::kKeyDown));
    anim->start(kT0);
    anim->stepTo(kT0 + 300);
    EXPECT_EQ(545, a->getYScrollPos());
    a->setHeight(500);   // the range is now 0..500
    anim->stepTo(kT0 + 400);
    EXPECT_FALSE(anim->isRunning());
    EXPECT_EQ(500, a->getYScrollPos());
}

// One animation object serves scroll after scroll, so nothing of an earlier one may leak into the
// next: no old target, held key, remembered release or start time.
TEST_F(ScrollAreaAnimationTest, TheSameAnimationScrollsAgainAfterEachEnd)
{
    Tolvane::SmartPtr<ScrollArea> a = area(400, 1000);
    Tolvane::SmartPtr<ScrollAreaAnimation> anim = animation(a.get());
    uint64_t t = kT0;
    // A tap, a held key released at peak, a tap back up.
    ASSERT_TRUE(tap(*anim, Keys::kKeyDown));
    anim->start(t);
    t = runOut(*anim, *a, t, 1, 20);
    EXPECT_EQ(76, a->getYScrollPos());
    EXPECT_FALSE(anim->hasStarted());

    ASSERT_TRUE(hold(*anim, Keys::kKeyDown));
    EXPECT_EQ(ScrollAreaAnimation::kAccelerating, anim->getState());
    anim->start(t);
    t += 500;
    // Two steps are taken on purpose: the first lands on the end of the 300 ms acceleration, and
    // the second is 200 ms into the peak. The area is then still far from 600, so the easing out
    // comes from the release and not from the end.
    anim->stepTo(t - 200);
    anim->stepTo(t);
    EXPECT_EQ(ScrollAreaAnimation::kPeak, anim->getState());
    EXPECT_FALSE(anim->scroll(key(Keys::kKeyDown, true)));
    const int atRelease = a->getYScrollPos();
    t = runOut(*anim, *a, t, 1, 20);
    EXPECT_EQ(atRelease + 38, a->getYScrollPos());

    ASSERT_TRUE(tap(*anim, Keys::kKeyUp));
    anim->start(t);
    runOut(*anim, *a, t, -1, 20);
    // The line up is counted from where the hold came to rest, which shows that the direction and
    // target of the hold are gone.
    EXPECT_EQ(atRelease + 38 - 76, a->getYScrollPos());
    EXPECT_EQ(ScrollAreaAnimation::kIdle, anim->getState());
    EXPECT_FALSE(anim->hasStarted());
}
