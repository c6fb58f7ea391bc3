// Animations driven by explicit times: the base lifecycle, the progress of
// each curve and of a zero duration, slide positions and end states, the
// repeated passes of a slide through, the widget's animation mark, and
// image cycling by elapsed time.

#include "CountingDecoder.h"
#include "TestWidgets.h"
#include "WidgetBox.h"

#include "MultiImageAnimation.h"
#include "SlideInAnimation.h"
#include "SlideOutAnimation.h"
#include "SlideThroughAnimation.h"
#include "TimeDurationAnimation.h"

#include <limits>
#include <vector>

using namespace kz_widgets;
using namespace kz_widgets_test;

namespace {

// Notes every hook and every progress it is handed.
class RecordingAnimation : public TimeDurationAnimation
{
public:
    // Starts with the base defaults, linear over 1000 ms, so a test that sets nothing gets 10
    // units of progress per millisecond.
    RecordingAnimation() : TimeDurationAnimation(RectSizeI{10, 10}) {}

    std::vector<uint32_t> passed;
    std::string hooks;

protected:
    void onStart() override
    {
        // Notes whether isRunning was already true inside the hook, which lets a test check the
        // order of flag and hook from the string alone.
        hooks += isRunning() ? "start(running) " : "start ";
        TimeDurationAnimation::onStart();
    }
    void onStop() override
    {
        // The tests expect plain "stop ", which means the running flag is already cleared when
        // this hook runs.
        hooks += isRunning() ? "stop(running) " : "stop ";
        TimeDurationAnimation::onStop();
    }
    void updateAnimationVars(uint32_t progress) override { passed.push_back(progress); }
};

// Joins the values with single spaces, so 0, 5000 and 10000 become "0 5000 10000" and an empty
// list becomes "".
std::string describe(const std::vector<uint32_t>& values)
{
    std::string s;
    for (uint32_t v : values)
        s += (s.empty() ? "" : " ") + std::to_string(v);
    return s;
}

// "x,y" of the widget's origin in its parent.
std::string at(const Widget& w)
{
    return std::to_string(w.getParentOrigin().x) + "," + std::to_string(w.getParentOrigin().y);
}

// The largest time a step can carry. The stall cases subtract kLongAfterBoot from it, so adding
// the start time back lands exactly on this value without wrapping.
const uint64_t kNever = std::numeric_limits<uint64_t>::max();
const uint64_t kLongAfterBoot = 4000000000000ull;   // the clock's zero is arbitrary

} // namespace

TEST(Animation, StartsOnceStopsOnceAndIgnoresStepsBeforeItsStart)
{
    Tolvane::SmartPtr<RecordingAnimation> a(new RecordingAnimation());
    EXPECT_FALSE(a->hasStarted());
    // Stopping before the first start must leave hasStarted false and the hook string empty, or
    // the later comparison with "start " would fail.
    a->stop();                         // not running: no hook
    a->stepTo(5000);                   // not running: nothing passed
    EXPECT_EQ("", a->hooks);
    EXPECT_TRUE(a->passed.empty());

    a->start(5000);
    EXPECT_EQ("start ", a->hooks);    // the hook runs before the flag is set
    EXPECT_TRUE(a->isRunning());
    EXPECT_TRUE(a->hasStarted());
    // Had this call moved the start to 7000, the step at 5250 below would lie before it and pass
    // nothing.
    a->start(7000);                    // running: the first start stands
    EXPECT_EQ(5000u, a->getStartTime());
    EXPECT_EQ("start ", a->hooks);

    a->stepTo(4999);                   // before the start: ignored, not wrapped
    EXPECT_TRUE(a->passed.empty());
    a->stepTo(5250);                   // a quarter of the default second
    EXPECT_EQ("2500", describe(a->passed));

    a->stop();
    a->stop();
    EXPECT_EQ("start stop ", a->hooks);
    EXPECT_FALSE(a->isRunning());
    EXPECT_TRUE(a->hasStarted());      // a screen will not take it again
    // Would pass 5000 if a stopped animation still took steps; the list must keep its single
    // value.
    a->stepTo(5500);
    EXPECT_EQ("2500", describe(a->passed));
}

TEST(Animation, ProgressFollowsTheCurveAndTheLastValuePassedStops)
{
    struct Case {
        const char* what;
        int curve;
        uint64_t durationMs;
        std::vector<uint64_t> stepsMs;   // after the start
        const char* passed;
        bool running;
    };
    // Linear progress is elapsed * 10000 / duration, cut to a whole number: 399 of 400 ms gives
    // 9975, which is below 9999 and keeps running. In the stall rows that product would not fit 64
    // bits, so they rely on progressAt returning the end value before it multiplies.
    const Case cases[] = {
        {"linear", 0, 1000, {0, 500, 1000}, "0 5000 10000", false},
        {"linear, a late last step", 0, 1000, {250, 1700}, "2500 10000", false},
        {"linear, 9999 also ends", 0, 10000, {1, 9998, 9999}, "1 9998 9999", false},
        {"linear, zero duration", 0, 0, {0}, "10000", false},
        {"linear, steps after the end pass nothing", 0, 1000, {1000, 2000}, "10000", false},
        {"in-out", 3, 1000, {0, 100, 500}, "0 60 5970", true},
        {"in-out, the end", 3, 1000, {100, 1000}, "60 10000", false},
        {"in-out, past the end", 3, 1000, {2500}, "10000", false},
        {"in-out, zero duration", 3, 0, {0}, "10000", false},
        {"in-out, a long stall", 3, 1000, {kNever - kLongAfterBoot}, "10000", false},
        {"linear, a long stall", 0, 1000, {kNever - kLongAfterBoot}, "10000", false},
        // Curves nothing sets run linearly and still end with their duration.
        {"curve 1", 1, 400, {100, 400}, "2500 10000", false},
        {"curve 2", 2, 400, {200}, "5000", true},
        {"curve 7", 7, 400, {300, 399, 400}, "7500 9975 10000", false},
        {"curve -1", -1, 400, {0, 400}, "0 10000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new animation per case, because the recorded values and hooks add up over its life.
        Tolvane::SmartPtr<RecordingAnimation> a(new RecordingAnimation());
        a->setEasingCurve(c.curve);
        a->setDuration(c.durationMs);
        // Starting at a large time shows that progress depends on the difference to the start, not
        // on the clock's value.
        a->start(kLongAfterBoot);
        for (uint64_t step : c.stepsMs)
            a->stepTo(kLongAfterBoot + step);
        EXPECT_EQ(c.passed, describe(a->passed));
        EXPECT_EQ(c.running, a->isRunning());
        // The hook string must agree with the running flag: a case that ends has run the stop hook
        // exactly once, even when more steps follow.
        EXPECT_EQ(c.running ? "start " : "start stop ", a->hooks);
    }
}

// Widgets rest at (30, 40), 200 wide and 100 high.
class SlideTest : public ::testing::Test
{
protected:
    static constexpr int32_t kX0 = 30;
    static constexpr int32_t kY0 = 40;
    enum Kind { In, Out, Through };

    // The widget gets the log's address, and the tests read its hide and expose hooks back as
    // "w:hide " and "w:expose ".
    void SetUp() override { mWidget = new Probe("w", RectSizeI{200, 100}, PointI{kX0, kY0}, &mLog); }

    // A linear animation of 10000 ms, so a step at t ms passes progress t.
    Tolvane::SmartPtr<SimpleWidgetAnimation> make(Kind kind, int direction)
    {
        SimpleWidgetAnimation* a = nullptr;
        // Takes the direction as a plain number and casts it, so the tables can also hold values
        // such as -1 or 9 that stand for no direction.
        const auto direct = [direction](SlideAnimationSettings& s) {
            s.mDirection = static_cast<SlideAnimationSettings::SlideDirection>(direction);
        };
        if (kind == In) {
            auto* in = new SlideInAnimation(RectSizeI{200, 100});
            direct(*in);
            a = in;
        } else if (kind == Out) {
            auto* out = new SlideOutAnimation(RectSizeI{200, 100});
            direct(*out);
            a = out;
        } else {
            auto* through = new SlideThroughAnimation(RectI{kX0, kY0, 200, 100});
            direct(*through);
            a = through;
        }
        // With 10000 ms, elapsed * 10000 / 10000 is the elapsed time itself. Tests that set
        // another duration do so after this call and before the start.
        a->setDuration(10000);
        a->setWidget(mWidget.get());
        return Tolvane::SmartPtr<SimpleWidgetAnimation>(a);
    }

    // Declared before mWidget, so it is destroyed after it and the address the widget was given
    // stays good for as long as the fixture holds the widget.
    EventLog mLog;
    Tolvane::SmartPtr<Probe> mWidget;
};

TEST_F(SlideTest, DirectionsAndProgressPlaceTheWidget)
{
    struct Case {
        Kind kind;
        int direction;
        uint32_t progress;
        int32_t dx, dy;   // from the resting origin
    };
    // Slide in and slide out cover the widget's size once, slide through covers it twice:
    // direction 2 at 7500 is -100 + 200 * 0.75 = 50. In and Out rows end at 9998, because 9999
    // would stop them and put the widget back at rest. Numbers that name no direction leave it at
    // its resting origin.
    const Case cases[] = {
        {In, 0, 0, 200, 0},      {In, 0, 2500, 150, 0},     {In, 0, 5000, 100, 0},  {In, 0, 9998, 1, 0},   // 200 - 199.96 truncated
        {In, 1, 0, -200, 0},     {In, 1, 5000, -100, 0},    {In, 2, 0, 0, -100},    {In, 2, 5000, 0, -50},
        {In, 3, 0, 0, 100},      {In, 3, 2500, 0, 75},      {In, 4, 5000, 0, 0},    {In, -1, 5000, 0, 0},
        {Out, 0, 0, 0, 0},       {Out, 0, 2500, 50, 0},     {Out, 0, 9998, 199, 0}, {Out, 1, 5000, -100, 0},
        {Out, 2, 5000, 0, 50},   {Out, 3, 5000, 0, -50},    {Out, 9, 5000, 0, 0},
        {Through, 0, 0, -200, 0}, {Through, 0, 2500, -100, 0}, {Through, 0, 5000, 0, 0},
        {Through, 0, 10000, 200, 0}, {Through, 1, 0, 200, 0}, {Through, 1, 10000, -200, 0},
        {Through, 2, 0, 0, -100}, {Through, 2, 7500, 0, 50}, {Through, 3, 0, 0, 100}, {Through, 3, 10000, 0, -100},
        {Through, 5, 5000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " direction " << c.direction << " progress "
                                          << c.progress);
        // A stopped slide through leaves the widget where its last step put it, so without this
        // the next case would measure from a moved origin.
        mWidget->setParentOrigin(PointI{kX0, kY0});
        Tolvane::SmartPtr<SimpleWidgetAnimation> a = make(c.kind, c.direction);
        a->start(0);
        // Started at 0 with 10000 ms, so the time of the step is the progress under test.
        a->stepTo(c.progress);
        EXPECT_EQ(kX0 + c.dx, mWidget->getParentOrigin().x);
        EXPECT_EQ(kY0 + c.dy, mWidget->getParentOrigin().y);
        EXPECT_TRUE(mWidget->isExposed());
        a->stop();
    }
}

TEST_F(SlideTest, SlideInEndsExposedAtItsRestingPlace)
{
    Tolvane::SmartPtr<SimpleWidgetAnimation> a = make(In, 0);
    // Replaces the 10000 ms from make. Started at 100, the step at 600 is half of the run, which
    // leaves 100 of the 200 pixels to go.
    a->setDuration(1000);
    a->start(100);
    EXPECT_EQ("w:hide ", mLog.take());   // nothing shows before the first step
    EXPECT_EQ(a.get(), mWidget->getAnimation());
    EXPECT_EQ(200, a->getSize().width);
    a->stepTo(600);
    EXPECT_EQ(kX0 + 100, mWidget->getParentOrigin().x);
    // The first step exposes the widget. take is expected to return only what came after the
    // previous take, so the earlier hide is not seen again.
    EXPECT_EQ("w:expose ", mLog.take());
    a->stepTo(1100);
    EXPECT_FALSE(a->isRunning());
    EXPECT_EQ("30,40", at(*mWidget));
    EXPECT_TRUE(mWidget->isExposed());
    EXPECT_EQ(nullptr, mWidget->getAnimation());
}

TEST_F(SlideTest, SlideOutEndsHiddenAtItsRestingPlace)
{
    // Hidden first so that the start's expose is a real change; on a widget already exposed the
    // hook would not run and the log would stay empty.
    mWidget->hide();
    mLog.take();
    Tolvane::SmartPtr<SimpleWidgetAnimation> a = make(Out, 2);
    a->setDuration(1000);
    a->start(0);
    EXPECT_EQ("w:expose ", mLog.take());
    // Direction 2 moves down by the height of 100, so half of the time gives 50.
    a->stepTo(500);
    EXPECT_EQ(kY0 + 50, mWidget->getParentOrigin().y);
    a->stepTo(1000);
    EXPECT_FALSE(a->isRunning());
    // The log covers both steps, so this also shows that the steps add no expose or hide besides
    // the one at the end.
    EXPECT_EQ("w:hide ", mLog.take());
    EXPECT_EQ("30,40", at(*mWidget));
    EXPECT_FALSE(mWidget->isExposed());
    EXPECT_EQ(nullptr, mWidget->getAnimation());
}

TEST_F(SlideTest, SlideThroughRepeatsItsPassesClippedUntilStopped)
{
    Tolvane::SmartPtr<SimpleWidgetAnimation> a = make(Through, 0);
    a->setDuration(1000);
    a->start(0);
    EXPECT_EQ("w:hide ", mLog.take());
    // The track runs from 30 to 230 in x. At the end of a pass the widget starts at exactly 230,
    // so the overlap has no size.
    const RectI kOff{kX0 + 200, kY0, 0, 0};   // past the track's end: nothing shows
    struct Step {
        uint64_t atMs;
        int32_t dx;
        uint64_t passStartMs;   // after the step
        RectI clip;             // absolute: the track and the widget overlap
    };
    // A pass moves x from -200 to 200. At 250 ms the widget covers -70 to 130, which meets the
    // track from 30 to 130, a clip 100 wide. The step at 2100 is 1100 ms into its pass, so that
    // pass ends and the next counts from 2100, not from 2000; 2600 is then the middle of a pass.
    const Step steps[] = {
        {250, -100, 0, {kX0, kY0, 100, 100}},
        {500, 0, 0, {kX0, kY0, 200, 100}},
        {1000, 200, 1000, kOff},                  // pass complete: the next starts here
        {1250, -100, 1000, {kX0, kY0, 100, 100}},
        {2100, 200, 2100, kOff},                  // a late step also ends its pass
        {2600, 0, 2100, {kX0, kY0, 200, 100}},
        {3100, 200, 3100, kOff},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.atMs);
        a->stepTo(s.atMs);
        EXPECT_TRUE(a->isRunning());
        EXPECT_EQ(kX0 + s.dx, mWidget->getParentOrigin().x);
        EXPECT_EQ(s.passStartMs, a->getStartTime());
        EXPECT_TRUE(mWidget->isClipEnabled());
        EXPECT_EQ(s.clip, mWidget->getAbsClipRect());
        EXPECT_TRUE(mWidget->isExposed());
    }
    // 250 ms into the pass that began at 3100, so the offset is -100 again when the stop comes.
    a->stepTo(3350);
    a->stop();
    EXPECT_EQ(kX0 - 100, mWidget->getParentOrigin().x);   // stays where the last step put it
    EXPECT_TRUE(mWidget->isExposed());
    EXPECT_EQ(nullptr, mWidget->getAnimation());
}

TEST_F(SlideTest, SlideThroughWithoutDurationKeepsRunningAtTheFarEnd)
{
    Tolvane::SmartPtr<SimpleWidgetAnimation> a = make(Through, 3);
    a->setDuration(0);
    a->start(0);
    // With a duration of 0 each step has the full progress at once. It therefore completes a pass,
    // moves the start time to the step's own time and leaves the widget at the far end, 100 above
    // its rest for direction 3.
    for (uint64_t t : {0, 40, 80}) {
        a->stepTo(t);
        EXPECT_EQ(t, a->getStartTime());
        EXPECT_EQ(kY0 - 100, mWidget->getParentOrigin().y);
    }
    EXPECT_TRUE(a->isRunning());
}

TEST_F(SlideTest, TheWidgetIsNeverLeftMarkedWithAnAnimationThatIsGone)
{
    Tolvane::SmartPtr<SimpleWidgetAnimation> a = make(In, 0);
    a->start(0);
    ASSERT_EQ(a.get(), mWidget->getAnimation());

    // Swapping the widget of a running animation is refused.
    Tolvane::SmartPtr<Probe> other(new Probe("other", RectSizeI{50, 50}, PointI{0, 0}, &mLog));
    // The widget of the running animation carries its mark, so a swap here would leave that mark
    // on a widget the animation no longer knows.
    a->setWidget(other.get());
    EXPECT_EQ(mWidget.get(), a->getWidget());

    // Released while running (a screen torn down mid-run).
    a = nullptr;
    // Dropping the last reference skips stop, so the mark has to be cleared as the animation goes
    // away. The count of 1 below is the fixture's own reference.
    EXPECT_EQ(nullptr, mWidget->getAnimation());
    EXPECT_EQ(1, mWidget->getRefCount());

    // A second animation marked the widget meanwhile: stopping the first
    // leaves the second's mark.
    Tolvane::SmartPtr<SimpleWidgetAnimation> first = make(Through, 0);
    Tolvane::SmartPtr<SimpleWidgetAnimation> second = make(Out, 0);
    // The order of the starts matters: the second one overwrites the mark, so the first
    // animation's stop finds a mark that is not its own.
    first->start(0);
    second->start(0);
    first->stop();
    EXPECT_EQ(second.get(), mWidget->getAnimation());
    second->stop();
    EXPECT_EQ(nullptr, mWidget->getAnimation());
}

TEST_F(SlideTest, AnimationsWithoutAWidgetRunOutQuietly)
{
    for (Kind kind : {In, Out, Through}) {
        SCOPED_TRACE(kind);
        Tolvane::SmartPtr<SimpleWidgetAnimation> a = make(kind, 0);
        // Allowed because the animation has not started; once it runs, a change of widget is
        // refused.
        a->setWidget(nullptr);
        a->setDuration(100);
        a->start(0);
        a->stepTo(50);
        a->stepTo(100);
        // The step at 100 reaches the full duration. That ends slide in and slide out, while slide
        // through begins another pass and needs the stop below.
        EXPECT_EQ(kind == Through, a->isRunning());
        a->stop();
    }
    // The fixture's widget was taken away from each animation before its start, so it must not
    // have moved or run a hook.
    EXPECT_EQ("30,40", at(*mWidget));
    EXPECT_EQ("", mLog.take());
}

// A four-image icon (the normal image and three more) on a scripted decoder.
class MultiImageAnimationTest : public WidgetBox
{
protected:
    void SetUp() override
    {
        WidgetBox::SetUp();
        CountingDecoder::install();
        // Cached images outlive a single icon. Clearing them before the load and again in TearDown
        // keeps one test's pictures out of the next.
        Icon::clearAllCachedImages();
        installImageFiles({"signal0.png", "signal1.png", "signal2.png", "signal3.png"});
        mIcon = new MultiImageIcon(RectSizeI{64, 48});
        // The main image is loaded first and becomes number 0; the three added after it are
        // numbers 1 to 3.
        mIcon->loadIconAsset("signal0.png", kPng);
        for (const char* name : {"signal1.png", "signal2.png", "signal3.png"})
            mIcon->addSecondaryIconAsset(name, kPng);
        // A failed assertion in SetUp keeps the test body from running, so the tests can count on
        // four images.
        ASSERT_EQ(4u, mIcon->getTotalNumImages());
    }

    void TearDown() override
    {
        // The icon is released before the cache is cleared and the decoder unregistered, the
        // reverse of the order in SetUp.
        mIcon = nullptr;
        Icon::clearAllCachedImages();
        CountingDecoder::unregister();
        WidgetBox::TearDown();
    }

    static constexpr pavo_rendering::IImageDecoder::ImageType kPng = pavo_rendering::IImageDecoder::kImageTypePNG;
    Tolvane::SmartPtr<MultiImageIcon> mIcon;
};

TEST_F(MultiImageAnimationTest, ImagesFollowElapsedTimeNotTheNumberOfSteps)
{
    Tolvane::SmartPtr<MultiImageAnimation> a(new MultiImageAnimation(RectSizeI{1, 1}));
    a->setWidget(mIcon.get());
    // Moves away from image 0 so that the reset done by the start can be seen.
    mIcon->setCurrentImageNum(2);
    a->start(kLongAfterBoot);
    EXPECT_EQ(0u, mIcon->getCurrentImageNum());   // starts from the first image
    EXPECT_EQ(64, a->getSize().width);
    struct Step {
        uint64_t afterMs;
        uint32_t image;
    };
    // The image number is elapsed / 250, modulo 4. After the stall that is 4500 / 250 = 18, and 18
    // modulo 4 is 2; 10 ms later the quotient is still 18.
    const Step steps[] = {
        {0, 0}, {40, 0}, {80, 0}, {249, 0},        // redraw-rate steps within one period
        {250, 1}, {300, 1}, {499, 1}, {500, 2}, {750, 3},
        {1000, 0}, {1250, 1},                       // round again
        {1250 + 13 * 250, 2},                       // a stall skips the images it missed
        {1250 + 13 * 250 + 10, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.afterMs);
        a->stepTo(kLongAfterBoot + s.afterMs);
        EXPECT_EQ(s.image, mIcon->getCurrentImageNum());
    }
    EXPECT_TRUE(a->isRunning());   // never stops by itself

    // Read while the animation runs, so the count includes the reference that the stop gives back.
    const int held = mIcon->getRefCount();
    a->stop();
    EXPECT_EQ(held - 1, mIcon->getRefCount());   // the icon is let go
    // If this step still counted, 100000 / 250 = 400 would select image 0, so the 2 shows that it
    // was ignored.
    a->stepTo(kLongAfterBoot + 100000);
    EXPECT_EQ(2u, mIcon->getCurrentImageNum());
}

TEST_F(MultiImageAnimationTest, WithoutAnIconOrWithOneImageNothingChanges)
{
    Tolvane::SmartPtr<MultiImageAnimation> none(new MultiImageAnimation(RectSizeI{1, 1}));
    // Starting without an icon must not fail, and the step that follows has to cope with having
    // none.
    none->start(0);   // logged, still runs
    none->stepTo(1000);
    EXPECT_TRUE(none->isRunning());
    none->stop();

    Tolvane::SmartPtr<MultiImageIcon> single(new MultiImageIcon(RectSizeI{64, 48}));
    single->loadIconAsset("signal0.png", kPng);
    Tolvane::SmartPtr<MultiImageAnimation> a(new MultiImageAnimation(RectSizeI{1, 1}));
    a->setWidget(single.get());
    a->start(0);
    // One step per period: with a single image each of them comes round to number 0 again.
    for (uint64_t t : {250, 500, 750})
        a->stepTo(t);
    EXPECT_EQ(0u, single->getCurrentImageNum());
}

TEST_F(SlideTest, WidgetsOfAnySizeSlideWithoutOverflow)
{
    // Sizes and places come from screen descriptions and may be any 32-bit
    // number: a slide goes as far as a coordinate can and stops there.
    const int32_t kMax = std::numeric_limits<int32_t>::max();
    const int32_t kMin = std::numeric_limits<int32_t>::min();
    const int32_t x = 2000000000, y = -2000000000;
    struct Case {
        Kind kind;
        int direction;
        uint32_t progress;
        int32_t x, y;
    };
    // The distance comes from the widget's size, not from the 200x100 given in make. x + kMax does
    // not fit and is held at kMax, while y + kMax is 147483647 and stays exact. At 9998 the
    // distance is 2147483647 * 9998 / 10000, cut to 2147054150.
    const Case cases[] = {
        {In, 0, 0, kMax, y},        {In, 1, 0, x - kMax, y},    {In, 2, 0, x, kMin},          {In, 3, 0, x, y + kMax},
        {Out, 0, 9998, kMax, y},    {Out, 2, 9998, x, y + 2147054150}, {Out, 3, 9998, x, kMin},
        {Through, 0, 0, x - kMax, y}, {Through, 0, 10000, kMax, y}, {Through, 1, 10000, x - kMax, y},
        {Through, 2, 0, x, kMin},   {Through, 3, 10000, x, kMin}, {Through, 3, 5000, x, y},
    };
    // Replaces the fixture's widget, and make hands this one to each animation of the loop.
    mWidget = new Probe("big", RectSizeI{kMax, kMax}, PointI{x, y}, &mLog);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " direction " << c.direction << " progress "
                                          << c.progress);
        // Puts back the extreme origin, since a slide through would leave the widget at the place
        // of its last step.
        mWidget->setParentOrigin(PointI{x, y});
        Tolvane::SmartPtr<SimpleWidgetAnimation> a = make(c.kind, c.direction);
        a->start(0);
        a->stepTo(c.progress);
        EXPECT_EQ(c.x, mWidget->getParentOrigin().x);
        EXPECT_EQ(c.y, mWidget->getParentOrigin().y);
        a->stop();
    }
}
