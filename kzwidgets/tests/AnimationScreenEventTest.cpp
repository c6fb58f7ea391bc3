// The start and stop screen events of animations run by the screen manager
// reach the current screen, on the local UI's thread, stepped on the test
// clock.

#include "ScreenBox.h"

#include "SlideInAnimation.h"
#include "SlideThroughAnimation.h"

using namespace kz_widgets;
using namespace kz_widgets_test;

class AnimationScreenEvents : public ScreenBox
{
protected:
    void SetUp() override
    {
        ScreenBox::SetUp();
        mScreen = addScreen("A");
        mManager->pushScreen("A", false);
        settleLui();
        mJournal->take();
    }

    void TearDown() override
    {
        mScreen = nullptr;
        ScreenBox::TearDown();
    }

    Tolvane::SmartPtr<TestScreen> mScreen;
};

TEST_F(AnimationScreenEvents, ATimedAnimationSendsItsEventsWhenItStartsAndEnds)
{
    struct Case {
        const char* startEvent;
        const char* stopEvent;
        const char* atStart;
        const char* atEnd;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {"notice shown", "", "A:event notice shown ", ""},
        {"", "notice gone", "", "A:event notice gone "},
        {"in", "out", "A:event in ", "A:event out "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "[" << c.startEvent << "] [" << c.stopEvent << "]");
        Tolvane::SmartPtr<SlideInAnimation> slide(new SlideInAnimation(mScreen->fill()->getSize()));
        slide->setDuration(100);
        slide->setWidget(mScreen->fill());
        slide->setStartScreenEvent(c.startEvent);
        slide->setStopScreenEvent(c.stopEvent);
        mManager->addAnimation(slide.get());
        mManager->startAnimations(false);
        settleLui();
        EXPECT_EQ(c.atStart, mJournal->take());
        EXPECT_TRUE(slide->isRunning());

        advance(100);
        settleLui();   // the stop's event was queued by the last step
        EXPECT_FALSE(slide->isRunning());
        EXPECT_EQ(c.atEnd, mJournal->take());
    }
    EXPECT_EQ(0, mJournal->offThread());
}

TEST_F(AnimationScreenEvents, AnAnimationStoppedWithTheOthersSendsItsStopEvent)
{
    Tolvane::SmartPtr<SlideThroughAnimation> through(new SlideThroughAnimation(RectI{0, 0, 1920, 8}));
    through->setWidget(mScreen->fill());
    through->setStopScreenEvent("progress hidden");
    mManager->addAnimation(through.get());
    mManager->startAnimations(false);
    advance(5000);   // passes repeat: it never ends by itself
    EXPECT_TRUE(through->isRunning());
    EXPECT_EQ("", mJournal->take());

    mManager->stopAllAnimations();
    settleLui();
    EXPECT_FALSE(through->isRunning());
    EXPECT_EQ("A:event progress hidden ", mJournal->take());
    EXPECT_EQ(1, through->getRefCount());   // the screen let go of it
}
