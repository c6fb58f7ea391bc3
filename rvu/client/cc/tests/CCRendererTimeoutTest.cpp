// The caption renderer's idle time-out on the test clock: text that waits is
// drawn 250 ms after the last character in the short mode, everything is
// cleared 5 s after it, a new character starts the count again, and the
// time-out on "pavo::rvu" never runs in the middle of a decoder's call.

#include "CaptionBox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace cc_test;
using pavo_cc::GridPoint;

class CCRendererTimeout : public CaptionBox
{
protected:
    void SetUp() override
    {
        CaptionBox::SetUp();
        if (HasFatalFailure())
            return;
        makeRenderer();
        mRenderer->mPanelColor = Color{255, 0, 0, 0};
        visibleBuffer(GridPoint{4, 12}, 32, 2);
    }

    std::string drawn()
    {
        const std::wstring text = textOf(mFontLog.takeDrawn());
        return std::string(text.begin(), text.end());
    }

    bool windowIsClear() { return kz_widgets_test::allPixelsAre(captions(), Rect{0, 0, 1280, 720}, Color{0, 0, 0, 0}); }
};

TEST_F(CCRendererTimeout, WithTheShortTimeoutWaitingTextIsDrawnAfter250msAndAllClearedAfter5s)
{
    mRenderer->setShortTimeout(true);
    mRenderer->show();
    type(L"SO ON");
    EXPECT_EQ("SO ", drawn());
    advance(249);
    EXPECT_EQ("", drawn());
    advance(1);
    EXPECT_EQ("ON", drawn());
    EXPECT_FALSE(windowIsClear());

    advance(4749);
    EXPECT_EQ(uint32_t('O'), mRenderer->currentRowBuffer().get(3, 0).character);
    advance(1);
    EXPECT_EQ(0u, mRenderer->currentRowBuffer().get(3, 0).character);
    EXPECT_TRUE(windowIsClear());
    // The buffer itself stays, shown and empty, for what comes next.
    EXPECT_TRUE(mRenderer->currentRowBuffer().isVisible());
    advance(10000);
    EXPECT_EQ("", drawn());
}

TEST_F(CCRendererTimeout, WithoutItTextIsClearedFiveSecondsAfterTheLastCharacter)
{
    mRenderer->show();
    type(L"ONE ");
    advance(4000);
    type(L"TWO");   // starts the count again
    advance(4999);
    EXPECT_EQ("ONE ", drawn());
    EXPECT_FALSE(windowIsClear());
    advance(1);
    EXPECT_EQ("", drawn());   // "TWO" never drawn: cleared, not flushed
    EXPECT_TRUE(windowIsClear());
    EXPECT_EQ(0u, mRenderer->currentRowBuffer().get(0, 0).character);

    // A backspace counts as a character; hiding stops the count.
    mRenderer->setCursorPosition(GridPoint{0, 0}, 0, 0);
    type(L"AB");
    advance(3000);
    mRenderer->backspace();
    advance(4999);
    EXPECT_EQ(uint32_t('A'), mRenderer->currentRowBuffer().get(0, 0).character);
    mRenderer->hide();
    advance(60000);
    EXPECT_EQ(uint32_t('A'), mRenderer->currentRowBuffer().get(0, 0).character);
}

// The time-out falls due while a decoder is inside the renderer (it holds
// the lock, as every call does) and types on: the expiry waits, and once it
// may run it finds the count started again and does nothing.
TEST_F(CCRendererTimeout, AnExpiryDuringADecoderCallWaitsAndFindsItselfStale)
{
    mRenderer->setShortTimeout(true);
    mRenderer->show();
    type(L"WAIT");
    {
        Tolvane::AutoLock decoder(mRenderer->getLock());
        mClock->advance(250);   // due now; "pavo::rvu" may take it but not run it
        type(L"ING");
    }
    settleLui();
    EXPECT_EQ("", drawn());
    advance(249);
    EXPECT_EQ("", drawn());
    advance(1);
    EXPECT_EQ("WAITING", drawn());
}

// A decoder thread types, breaks lines, rolls up and redefines while the
// time-out flushes and clears on "pavo::rvu": the buffers and the window's
// pixels stay consistent (the sanitizers watch the memory).
TEST_F(CCRendererTimeout, DecoderCallsAndTimeoutsRunTogetherSafely)
{
    // The window's picture hidden: drawing goes on, composing the screen
    // for each word would only slow the race down.
    mRenderer->setShortTimeout(true);
    ASSERT_TRUE(mForeground->hide(""));
    std::atomic<bool> done{false};
    std::thread decoder([&] {
        for (int i = 0; i < 300; ++i) {
            try {
                if (i % 50 == 0)
                    mRenderer->defineBuffer(0, GridPoint{i % 7, 10 + i % 3}, 20 + i % 5, 3, 0, 0);
                mRenderer->showBuffers(1);
                mRenderer->addCharacter(wchar_t('A' + i % 26), 0, 0);
                if (i % 3 == 0)
                    mRenderer->addCharacter(L' ', 0, 0);
                if (i % 11 == 0)
                    mRenderer->newline(0, 0);
            } catch (const std::string& failure) {
                ADD_FAILURE() << failure;
            }
        }
        done = true;
    });
    while (!done) {
        mClock->advance(125);
        settleLui();
    }
    decoder.join();
    advance(250);    // the last flush
    advance(5000);   // and the clear after it
    const pavo_cc::RowBuffer& buffer = mRenderer->currentRowBuffer();
    for (uint32_t row = 0; row < buffer.rowCount(); ++row)
        for (uint32_t column = 0; column < buffer.colCount(); ++column)
            EXPECT_EQ(0u, buffer.get(int32_t(column), int32_t(row)).character);
    EXPECT_TRUE(windowIsClear());
}
