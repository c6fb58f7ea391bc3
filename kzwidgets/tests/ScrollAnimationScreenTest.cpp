// The scroll-area animation run by the screen manager on the local UI's
// thread, stepped on the test clock: the screen hands it over when a key
// starts a scroll, it moves the area, ends with no step left, and the same
// object is handed over again for the next scroll.

#include "ScreenBox.h"

#include "ScrollArea.h"
#include "ScrollAreaAnimation.h"

#include <algorithm>
#include <string>

using namespace kz_widgets;
using namespace kz_widgets_test;
using Keys = pavo_rendering::InputEventEnums::Keys;

class ScrollAnimationScreen : public ScreenBox
{
protected:
    void SetUp() override
    {
        ScreenBox::SetUp();
        mScreen = addScreen("A");
        mArea = new ScrollArea(RectSizeI{600, 400}, PointI{100, 100});
        mArea->setName("info");
        // Striped, so that a scroll shows: a frame that moves no pixel is not drawn.
        mArea->addWidget(probe("page", nullptr, RectSizeI{500, 1000}, PointI{0, 0}, [](Probe& self) {
            const RectI clip = self.getClipRect();
            self.drawFilledRect(clip, kBlue);
            for (int32_t y = 0; y < 1000; y += 60) {
                const int32_t top = std::max(y, clip.y), bottom = std::min(y + 30, clip.y + clip.height);
                if (top < bottom)
                    self.drawFilledRect(RectI{clip.x, top, clip.width, bottom - top}, kGreen);
            }
        }));
        mScreen->getForeground()->addWidget(mArea.get());
        mScroll = new ScrollAreaAnimation(RectSizeI{1920, 1080});
        mScroll->mTimePerStep = 600;
        mScroll->mLineStep = 76;
        mScroll->mPageLines = 7;
        mScroll->setWidget(mArea.get());
        mManager->pushScreen("A", false);
        settleLui();
        mJournal->take();
        newCalls();
    }

    void TearDown() override
    {
        mScroll = nullptr;
        mArea = nullptr;
        mScreen = nullptr;
        ScreenBox::TearDown();
    }

    // What a screen with a long text does with a scroll key, on the local
    // UI's thread.
    bool onKey(pavo_rendering::InputEvent event)
    {
        if (!mScroll->scroll(event))
            return false;
        if (!mScroll->hasStarted()) {
            mManager->addAnimation(mScroll.get());
            mManager->startAnimations(true);
        }
        return true;
    }

    bool press(Keys which, bool released)
    {
        return (new Tolvane::SyncRetEventAgent1<ScrollAnimationScreen, bool, pavo_rendering::InputEvent>(
                    this, &ScrollAnimationScreen::onKey, key(which, released)))
            ->send(mLui.get());
    }

    int position()
    {
        return (new Tolvane::SyncRetEventAgent0<ScrollAnimationScreen, int>(this, &ScrollAnimationScreen::readPosition))
            ->send(mLui.get());
    }
    int readPosition() { return mArea->getYScrollPos(); }

    // Steps the clock a frame at a time until the animation has ended (and
    // a generous while after), returning the frames drawn.
    size_t runFrames(std::vector<int>& positions)
    {
        size_t frames = 0;
        for (int i = 0; i < 400 && mScroll->isRunning(); ++i) {
            advance(ScreenManager::kStepIntervalMs);
            frames += countOf(newCalls(), "CCWindow.update(LuiForeground)");
            positions.push_back(position());
        }
        return frames;
    }

    static size_t countOf(const std::vector<std::string>& calls, const std::string& call)
    {
        size_t n = 0;
        for (const std::string& c : calls)
            n += c == call;
        return n;
    }

    Tolvane::SmartPtr<TestScreen> mScreen;
    Tolvane::SmartPtr<ScrollArea> mArea;
    Tolvane::SmartPtr<ScrollAreaAnimation> mScroll;
};

TEST_F(ScrollAnimationScreen, AShortPressScrollsTheAreaALineAndLeavesNoStepBehind)
{
    EXPECT_FALSE(press(Keys::kKeyDown, false));
    EXPECT_TRUE(press(Keys::kKeyDown, true));
    settleLui();
    EXPECT_TRUE(mScroll->isRunning());

    std::vector<int> positions;
    const size_t frames = runFrames(positions);
    EXPECT_FALSE(mScroll->isRunning());
    EXPECT_EQ(76, position());
    // A step as it starts and one per frame interval over 600 ms, each no
    // further down than the next; a step draws when the page moved on the
    // screen, which the slow start and end of the curve may not.
    EXPECT_EQ(600u / ScreenManager::kStepIntervalMs, positions.size());
    EXPECT_LT(600u / ScreenManager::kStepIntervalMs / 2, frames);
    EXPECT_GE(600u / ScreenManager::kStepIntervalMs + 1, frames);
    for (size_t i = 1; i < positions.size(); ++i)
        EXPECT_LE(positions[i - 1], positions[i]);
    EXPECT_EQ(1, mScroll->getRefCount());   // the screen let go of it

    // Nothing left to step: no more frames however long we wait.
    advance(1000);
    EXPECT_EQ(0u, countOf(newCalls(), "CCWindow.update(LuiForeground)"));
    EXPECT_EQ(0, mJournal->offThread());
}

TEST_F(ScrollAnimationScreen, TheSameAnimationRunsEachScrollInTurnToTheEnd)
{
    // A tap, a held Channel Down to the bottom, a tap back up.
    EXPECT_FALSE(press(Keys::kKeyDown, false));
    EXPECT_TRUE(press(Keys::kKeyDown, true));
    std::vector<int> positions;
    runFrames(positions);
    EXPECT_EQ(76, position());

    EXPECT_FALSE(press(Keys::kKeyChannelDown, false));
    EXPECT_TRUE(press(Keys::kKeyChannelDown, false));   // the first repetition
    EXPECT_FALSE(press(Keys::kKeyChannelDown, false));
    positions.clear();
    runFrames(positions);
    EXPECT_FALSE(press(Keys::kKeyChannelDown, true));   // it had already ended
    EXPECT_EQ(600, position());
    for (size_t i = 1; i < positions.size(); ++i) {
        EXPECT_LE(positions[i - 1], positions[i]);
        EXPECT_GE(600, positions[i]);
    }

    EXPECT_FALSE(press(Keys::kKeyDown, false));
    EXPECT_FALSE(press(Keys::kKeyDown, true));   // at the bottom: refused
    EXPECT_FALSE(press(Keys::kKeyUp, false));
    EXPECT_TRUE(press(Keys::kKeyUp, true));
    positions.clear();
    runFrames(positions);
    EXPECT_EQ(600 - 76, position());
    EXPECT_EQ(1, mScroll->getRefCount());
    advance(1000);
    EXPECT_EQ(0u, countOf(newCalls(), "CCWindow.update(LuiForeground)"));
}
