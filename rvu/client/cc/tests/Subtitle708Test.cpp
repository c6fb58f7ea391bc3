// The CEA-708 subtitle decoder fed caption-channel packets: only the
// language services, windows on the bottom rows, the fill colour, no
// sequence check, and a restart in its own style after a renderer check
// that fails.

#include "DecoderBox.h"
#include "DtvccPackets.h"

#include "Subtitle708.h"

#include <gtest/gtest.h>

using namespace cc_test;
using Rows = std::vector<std::string>;

namespace {

const pavo_rendering::Color kYellow{255, 255, 255, 0};
const pavo_rendering::Color kClear{0, 0, 0, 0};

} // namespace

class Subtitle708Decoder : public DecoderBox<pavo_cc::Subtitle708>
{
protected:
    void SetUp() override
    {
        DecoderBox::SetUp();
        ASSERT_TRUE(mDecoder->setService(pavo_cc::kCCServiceEnglish));
    }

    void send(const std::vector<Bytes>& packets)
    {
        sendPackets(*mDecoder, packets);
        mDecoder->setAvailableServices(published());
    }
    void restart(int service)
    {
        freshDecoder();
        ASSERT_TRUE(mDecoder->setService(pavo_cc::CCService(service)));
    }
};

using Subtitle708Services = Subtitle708Decoder;

// Services 1, 2, 7 and 8 are captions, never subtitles, even when chosen.
TEST_F(Subtitle708Services, OnlyTheLanguageServicesAreShown)
{
    for (int service = 1; service <= 8; ++service) {
        SCOPED_TRACE(service);
        restart(service);
        send({packet(0, block(service, defineWindow(0, 0, 1, 20) + setCurrentWindow(0) + text("TEXT")))});
        const bool language = service >= 3 && service <= 6;
        EXPECT_EQ(language ? Rows{"TEXT"} : Rows{}, screen());
    }
}

TEST_F(Subtitle708Services, LanguagesArePublishedAndClaimed)
{
    {
        Tolvane::AutoLock hold(pavo_cc::subtitleHandler::subtitleMutex);
        pavo_cc::subtitleHandler::subtitleLanguageTypePair["Subtitles.Language.Spanish"] = 4;
        pavo_cc::subtitleHandler::subtitleLanguageTypePair["Subtitles.Language.Other"] = 2;
    }
    send({packet(0, block(1, text("A")) + block(3, text("B")) + block(4, text("C")) + block(5, text("D")) +
                        block(6, text("E")))});
    EXPECT_EQ("Subtitles.Language.English=Common.True;Subtitles.Language.Other=Common.True;"
              "Subtitles.Language.Portuguese=Common.True;",
              published());
    EXPECT_EQ(3, claimOf("Subtitles.Language.English"));
    EXPECT_EQ(4, claimOf("Subtitles.Language.Spanish"));
    EXPECT_EQ(3, claimOf("Subtitles.Language.Other"));
    EXPECT_EQ(-1, claimOf("Subtitles.Language.CC1"));
}

TEST_F(Subtitle708Services, SequenceGapsAreAccepted)
{
    send({packet(2, block(3, defineWindow(0, 0, 1, 20) + setCurrentWindow(0) + text("AB")))});
    send({packet(0, block(3, text("CD")))});
    send({packet(0, block(3, text("EF")))});
    EXPECT_EQ(Rows{"ABCDEF"}, screen());
}

using Subtitle708Windows = Subtitle708Decoder;

// Whatever the anchor, a window lies on the bottom rows, as wide as it
// says; a pen location counts rows from the window's top.
TEST_F(Subtitle708Windows, WindowsSitOnTheBottomRows)
{
    struct Case {
        const char* what;
        Bytes window;
        int32_t top;
        uint32_t columns;
    };
    const Case cases[] = {
        {"three rows at the top left", defineWindow(0, 0, 2, 31), 12, 32},
        {"three rows in the centre", defineWindow(0, 4, 2, 19, true, 50, 50, true), 12, 20},
        {"one row at the bottom right", defineWindow(0, 8, 0, 41, true, 74, 209), 14, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart(3);
        send({packet(0, block(3, c.window + setCurrentWindow(0) + text("TOP") + penLocation(0, 1) + text("AT") +
                                    Bytes{kCR} + text("NEXT")))});
        Tolvane::AutoLock hold(mRenderer->getLock());
        const pavo_cc::RowBuffer& buffer = mRenderer->rowBuffer(0);
        EXPECT_EQ((pavo_cc::GridPoint{0, c.top}), buffer.mOffset);
        EXPECT_EQ(c.columns, buffer.colCount());
        EXPECT_EQ(15u, buffer.rowCount());
        EXPECT_EQ((pavo_cc::GridPoint{0, c.top}), mDecoder->getWindowOrigin());
        const std::vector<ScreenLine> lines = screenLines(*mRenderer);
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ(c.top, lines[0].row);
        EXPECT_EQ(0, lines[0].column);
        EXPECT_EQ("TAT", lines[0].text);
        EXPECT_EQ(c.top + 1, lines[1].row);
        EXPECT_EQ("NEXT", lines[1].text);
    }
    // A bad anchor defines nothing, and still takes its seven bytes.
    restart(3);
    send({packet(0, block(3, defineWindow(1, 9, 2, 20) + defineWindow(0, 0, 0, 20) + setCurrentWindow(0) + text("X")))});
    EXPECT_FALSE(mRenderer->rowBuffer(1).hasCells());
    EXPECT_EQ(Rows{"X"}, screen());
    EXPECT_TRUE(logged(2, "Bad anchor ID received [9]"));
}

// The fill colour's components in quarters, opaque unless transparent; the
// window's text is centred from then on.
TEST_F(Subtitle708Windows, WindowAttributesSetTheFillColour)
{
    struct Case {
        uint8_t fill;
        pavo_rendering::Color panel;
    };
    const Case cases[] = {
        {0x00, {255, 0, 0, 0}},      // solid black
        {0x3F, {255, 255, 255, 255}},
        {0x5B, {255, 85, 170, 255}}, // flashing counts as solid
        {0x90, {255, 85, 0, 0}},     // translucent is opaque here
        {0xEA, {0, 170, 170, 170}},  // transparent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fill));
        restart(3);
        send({packet(0, block(3, defineWindow(0, 0, 1, 20) + setCurrentWindow(0) +
                                    Bytes{0x97, c.fill, 0x00, 0x00, 0x00} + text("MID")))});
        EXPECT_EQ(c.panel, mRenderer->mPanelColor.load());
        Tolvane::AutoLock hold(mRenderer->getLock());
        EXPECT_TRUE(mRenderer->rowBuffer(0).isCentred());
    }
}

// The words of a centred row are drawn as they end, each where the row
// stood then; once the packet is in, the window shows what a fresh layout
// of it shows.
TEST_F(Subtitle708Windows, ACentredWindowIsLaidOutAfterEachPacket)
{
    send({packet(0, block(3, defineWindow(0, 0, 1, 31) + setCurrentWindow(0) + Bytes{0x97, 0x00, 0, 0, 0} +
                                 text("SUBTITLE ONE ") + Bytes{kCR} + text("SECOND ROW")))});
    send({packet(1, block(3, text(" GROWS")))});
    ASSERT_EQ((Rows{"SUBTITLE ONE", "SECOND ROW GROWS"}), screen());
    const std::vector<uint8_t> drawn = mWindow->buffer().bytes();
    mRenderer->redraw(0, 0);
    EXPECT_TRUE(drawn == mWindow->buffer().bytes());
}

using Subtitle708Lifecycle = Subtitle708Decoder;

TEST_F(Subtitle708Lifecycle, StartsInTheSubtitleStyle)
{
    EXPECT_EQ(kYellow, mRenderer->mFontColor.load());
    EXPECT_EQ(kClear, mRenderer->mPanelColor.load());
    EXPECT_EQ(pavo_rendering::kEdgeTypeUniform, mRenderer->mEdgeType.load());
    EXPECT_EQ((pavo_rendering::Color{255, 0, 0, 0}), mRenderer->mEdgeColor.load());
    EXPECT_TRUE(mDecoder->isRunning());
    EXPECT_TRUE(mWindow->isShown());
    EXPECT_FALSE(mDecoder->setService(pavo_cc::CCService(9)));
    EXPECT_TRUE(logged(2, "Invalid service id [9]"));

    Tolvane::SmartPtr<pavo_cc::Subtitle708> bare(new pavo_cc::Subtitle708());
    EXPECT_TRUE(bare->init(nullptr));
    bare->start();
    sendPackets(*bare, {packet(0, block(3, text("X")))});
    EXPECT_TRUE(logged(1, "SUB708 Renderer is not initialized"));
    EXPECT_TRUE(logged(1, "Subtitle708 Renderer is not initialized"));
}

// After a renderer check fails the decoder starts again in its style, and
// the next record shows.
TEST_F(Subtitle708Lifecycle, RestartsAfterARendererError)
{
    send({packet(0, block(3, defineWindow(0, 0, 1, 20) + setCurrentWindow(0) + Bytes{0x97, 0x00, 0, 0, 0} +
                                 text("ONE")))});
    mRenderer->mFontColor = pavo_rendering::Color{255, 1, 2, 3};
    mRenderer->hide();
    send({packet(1, block(3, setCurrentWindow(2) + Bytes{kHCR})),
          packet(2, block(3, defineWindow(0, 0, 1, 20) + setCurrentWindow(0) + text("DROPPED")))});
    EXPECT_TRUE(logged(1, "Fatal CC Error: Assertion Failure. Resetting CC."));
    EXPECT_EQ(Rows{}, screen());
    EXPECT_EQ(kYellow, mRenderer->mFontColor.load());
    EXPECT_EQ(kClear, mRenderer->mPanelColor.load());
    EXPECT_TRUE(mWindow->isShown());
    send({packet(3, block(3, defineWindow(0, 0, 1, 20) + setCurrentWindow(0) + text("TWO")))});
    EXPECT_EQ(Rows{"TWO"}, screen());
}
