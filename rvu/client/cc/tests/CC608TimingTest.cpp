// The CEA-608 decoder's captions on the test clock, drawn by the renderer
// on the simulated box: a word shows when the space after it arrives, the
// last word of roll-up and paint-on 250 ms after the last pair, and all
// text is gone 5 s after the last character.

#include "CC608Pairs.h"
#include "CaptionBox.h"
#include "ScreenText.h"

#include "CC608.h"

#include <gtest/gtest.h>

using namespace cc_test;
using Rows = std::vector<std::string>;

class CC608Timing : public CaptionBox
{
protected:
    void SetUp() override
    {
        CaptionBox::SetUp();
        if (HasFatalFailure())
            return;
        makeRenderer();
        mDecoder = new pavo_cc::CC608();
        ASSERT_TRUE(mDecoder->init(mRenderer.get()));
        mDecoder->start();
        mFontLog.takeDrawn();
    }

    void TearDown() override
    {
        if (mDecoder)
            mDecoder->shutdown();
        mDecoder = nullptr;
        CaptionBox::TearDown();
    }

    void send(const Pairs& pairs) { sendPairs(*mDecoder, pairs); }

    std::string drawn()
    {
        const std::wstring text = textOf(mFontLog.takeDrawn());
        return std::string(text.begin(), text.end());
    }

    bool windowIsClear() { return kz_widgets_test::allPixelsAre(captions(), Rect{0, 0, 1280, 720}, Color{0, 0, 0, 0}); }

    Tolvane::SmartPtr<pavo_cc::CC608> mDecoder;
};

TEST_F(CC608Timing, RollUpWordsAtTheirSpaceTheLastAfter250msAllGoneAfter5s)
{
    send(Pairs{RU2, RU2, CR, CR, {0x14, 0x70}, {0x14, 0x70}} + chars("HELLO WO"));
    EXPECT_EQ("HELLO ", drawn());
    send(chars("RL"));
    advance(200);
    send(chars("D"));   // the count starts again
    advance(249);
    EXPECT_EQ("", drawn());
    advance(1);
    EXPECT_EQ("WORLD", drawn());

    advance(4749);
    EXPECT_EQ(Rows{"HELLO WORLD"}, screenRows(*mRenderer));
    EXPECT_FALSE(windowIsClear());
    advance(1);
    EXPECT_EQ(Rows{}, screenRows(*mRenderer));
    EXPECT_TRUE(windowIsClear());
}

TEST_F(CC608Timing, PaintOnShowsEachWordAtItsSpace)
{
    send(Pairs{RDC, RDC, {0x14, 0x50}, {0x14, 0x50}} + chars("ONE"));
    EXPECT_EQ("", drawn());
    send(chars(" T"));
    EXPECT_EQ("ONE ", drawn());
    send(chars("WO "));
    EXPECT_EQ("TWO ", drawn());
    send(chars("X"));
    advance(250);
    EXPECT_EQ("X", drawn());
    advance(4750);
    EXPECT_TRUE(windowIsClear());
}

// Pop-on text is drawn whole when End Of Caption shows it, and cleared 5 s
// after its last character was loaded.
TEST_F(CC608Timing, PopOnShowsOnEndOfCaptionAndIsGoneAfter5s)
{
    send(Pairs{RCL, RCL, {0x14, 0x50}, {0x14, 0x50}} + chars("POP ON"));
    EXPECT_EQ("", drawn());
    advance(1000);
    send({EOC, EOC});
    EXPECT_EQ("POP ON", drawn());
    advance(3999);
    EXPECT_EQ(Rows{"POP ON"}, screenRows(*mRenderer));
    advance(1);
    EXPECT_EQ(Rows{}, screenRows(*mRenderer));
    EXPECT_TRUE(windowIsClear());
    EXPECT_EQ("", drawn());
}
