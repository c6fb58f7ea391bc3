// The CEA-708 decoder fed caption-channel packets written from the
// standard's tables: packet reassembly and the sequence check, service
// blocks and the services published, the code spaces and the commands on
// the renderer's buffers, and recovery from a renderer check that fails.

#include "DecoderBox.h"
#include "DtvccPackets.h"

#include "CC708.h"
#include "CaptionRenderingHandler.h"
#include "Subtitle708.h"

#include <gtest/gtest.h>

#include <thread>

using namespace cc_test;
using Rows = std::vector<std::string>;

namespace {

// Window 0 over the whole grid from its top left corner, current, shown.
const Bytes kWindow = defineWindow(0, 0, 14, 41) + setCurrentWindow(0);

// The in-process status manager, made before any test can ask for the stub.
class InProcessStatuses : public ::testing::Environment
{
public:
    void SetUp() override { StatusManager::getInstance(false); }
};
const ::testing::Environment* const kStatuses = ::testing::AddGlobalTestEnvironment(new InProcessStatuses);

} // namespace

class CC708Decoder : public DecoderBox<pavo_cc::CC708>
{
protected:
    void SetUp() override
    {
        DecoderBox::SetUp();
        ASSERT_TRUE(mDecoder->setService(pavo_cc::kCCServiceCC1));
    }

    // As the rendering handler does, what was published goes back to the
    // decoder after each record.
    void send(const std::vector<Bytes>& packets)
    {
        sendPackets(*mDecoder, packets);
        mDecoder->setAvailableServices(published());
    }
    // Packets of service 1 alone, numbered on from the last one sent.
    void service1(const std::vector<Bytes>& contents)
    {
        std::vector<Bytes> packets;
        for (const Bytes& c : contents)
            packets.push_back(packet(mSequence++ % 4, block(1, c)));
        send(packets);
    }

    int mSequence = 0;
};

using CC708Packets = CC708Decoder;

// The size code counts pairs with the header; 0 stands for 64 of them.
// The packet's last byte is read, and the packet after it starts afresh.
TEST_F(CC708Packets, TheSizeCodeGivesThePacketsLength)
{
    struct Case {
        size_t content;   // bytes after the header
        uint8_t sizeCode;
    };
    const Case cases[] = {{3, 2}, {63, 32}, {125, 63}, {127, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        freshDecoder();
        mDecoder->setService(pavo_cc::kCCServiceCC1);
        mSequence = 0;
        service1({kWindow});
        // Null blocks up to the last two bytes, which carry "X".
        Bytes content(c.content - 2, 0x00);
        content = content + block(1, text("X"));
        const Bytes full = packet(1, content);
        ASSERT_EQ(c.sizeCode, full[0] & 0x3F);
        ASSERT_EQ(c.content + 1, full.size());
        send({full});
        mSequence = 2;
        service1({text("Y")});
        EXPECT_EQ(Rows{"XY"}, screen());
    }
}

// The sequence number counts 0 to 3 and round; a gap resets the windows
// while captions run, and is only noted when they do not.
TEST_F(CC708Packets, ASequenceGapResetsWhileRunning)
{
    struct Case {
        int first, second;
        bool running;
        Rows shown;
    };
    const Case cases[] = {
        {0, 1, true, {"ABCD"}}, {3, 0, true, {"ABCD"}}, {1, 3, true, {}},
        {2, 2, true, {}},       {1, 3, false, {"AB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        freshDecoder();
        mDecoder->setService(pavo_cc::kCCServiceCC1);
        clearLog();
        send({packet(c.first, block(1, kWindow + text("AB")))});
        if (!c.running)
            mDecoder->stop();
        send({packet(c.second, block(1, text("CD")))});
        EXPECT_EQ(c.shown, screen());
        const bool gap = c.second != (c.first + 1) % 4;
        EXPECT_EQ(gap && c.running, logged(2, "Sequence number check failed. Data loss detected. Resetting CC."));
        EXPECT_EQ(gap && !c.running, logged(5, "Sequence number check failed, but not currently running"));
    }
}

TEST_F(CC708Packets, APacketStartDropsTheUnfinishedPacket)
{
    service1({kWindow});
    std::vector<Triplet> all = triplets(packet(1, block(1, text("LOST TEXT"))));
    all.resize(2);
    const std::vector<Triplet> next = triplets(packet(2, block(1, text("KEPT"))));
    all.insert(all.end(), next.begin(), next.end());
    sendTriplets(*mDecoder, all);
    EXPECT_EQ(Rows{"KEPT"}, screen());
}

// Pairs without the valid bit add nothing, and other types are not read.
TEST_F(CC708Packets, InvalidAndForeignTripletsAddNothing)
{
    service1({kWindow});
    std::vector<Triplet> all = triplets(packet(1, block(1, text("ABCD"))));
    all.insert(all.begin() + 1, Triplet{0x02, 'X', 'X'});   // packet data, not valid
    all.insert(all.begin() + 2, Triplet{0x04, 'Y', 'Y'});   // a CEA-608 pair of field 1
    sendTriplets(*mDecoder, all);
    EXPECT_EQ(Rows{"ABCD"}, screen());
}

using CC708ServiceBlocks = CC708Decoder;

// Only the selected service's blocks are decoded; every block is
// published, and a key another decoder type claimed higher is left out.
TEST_F(CC708ServiceBlocks, TheSelectedServiceIsShownAndAllArePublished)
{
    {
        Tolvane::AutoLock hold(pavo_cc::subtitleHandler::subtitleMutex);
        pavo_cc::subtitleHandler::subtitleLanguageTypePair["Subtitles.Language.CC4"] = 11;
        pavo_cc::subtitleHandler::subtitleLanguageTypePair["Subtitles.Language.CC3"] = 9;
    }
    send({packet(0, block(2, kWindow + text("TWO")) + block(1, kWindow + text("ONE")))});
    EXPECT_EQ(Rows{"ONE"}, screen());
    EXPECT_EQ("Subtitles.Language.CC1=Common.True;Subtitles.Language.CC2=Common.True;", published());
    mDecoder->setAvailableServices("Subtitles.Language.CC2=Common.True;Subtitles.Language.CC4=Common.True;"
                                   "Subtitles.Language.English=Common.True;");
    send({packet(1, block(7, text("SEVEN")) + block(8, text("EIGHT")))});
    EXPECT_EQ("Subtitles.Language.CC2=Common.True;Subtitles.Language.CC3=Common.True;", published());
    EXPECT_EQ(10, claimOf("Subtitles.Language.CC1"));
    EXPECT_EQ(10, claimOf("Subtitles.Language.CC2"));
    EXPECT_EQ(10, claimOf("Subtitles.Language.CC3"));
    EXPECT_EQ(11, claimOf("Subtitles.Language.CC4"));
    EXPECT_EQ(Rows{"ONE"}, screen());
}

// In locale 2 the language services belong to the subtitle decoder.
TEST_F(CC708ServiceBlocks, LocaleTwoSkipsTheLanguageServices)
{
    struct Case {
        int locale, service;
        bool shown;
    };
    const Case cases[] = {{2, 3, false}, {2, 4, false}, {2, 5, false}, {2, 6, false},
                          {2, 1, true},  {2, 8, true},  {0, 3, true},  {0, 6, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("locale " + std::to_string(c.locale) + ", service " + std::to_string(c.service));
        setPlatform("\"getLocale\": " + std::to_string(c.locale));
        freshDecoder();
        ASSERT_TRUE(mDecoder->setService(pavo_cc::CCService(c.service)));
        send({packet(0, block(c.service, kWindow + text("TEXT")))});
        EXPECT_EQ(c.shown ? Rows{"TEXT"} : Rows{}, screen());
    }
}

// The walk stops where a header, an extended service number or a block's
// data would pass the packet's end: one warning, and what came before it
// still shows.
TEST_F(CC708ServiceBlocks, TheWalkStopsAtThePacketsEnd)
{
    struct Case {
        const char* what;
        Bytes tail;
    };
    const Case cases[] = {
        {"a block header at the last byte", {0x22}},
        {"an extended header at the last byte", {0xE2}},
        {"data past the end", {0x25, 'C', 'D'}},
        {"extended data past the end", {0xE4, 0x01, 'C', 'D'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshDecoder();
        mDecoder->setService(pavo_cc::kCCServiceCC1);
        clearLog();
        Bytes content = block(1, kWindow + text("AB")) + c.tail;
        // Unpadded, so that the tail ends the packet.
        if (content.size() % 2 == 0)
            content = Bytes{0x00} + content;
        send({packet(0, content)});
        EXPECT_EQ(Rows{"AB"}, screen());
        EXPECT_EQ(1u, loggedStarting(2, "Service block at byte"));
    }
}

TEST_F(CC708ServiceBlocks, ExtendedServiceNumbersBelowSevenAreUsedWithAWarning)
{
    send({packet(0, Bytes{uint8_t(0xE0 | (kWindow.size() + 2)), 0x01} + kWindow + text("AB") +
                        block(9, text("NINE")))});
    EXPECT_EQ(Rows{"AB"}, screen());
    EXPECT_TRUE(logged(2, "Invalid extended service specified. Using anyway."));
}

using CC708Commands = CC708Decoder;

// Each command takes its own length; the parameters of one taken too
// short would show as characters, and one cut off by the end of the
// service data resets the windows.
TEST_F(CC708Commands, CommandLengths)
{
    struct Case {
        const char* what;
        Bytes command;
        Rows shown;
    };
    const Case cases[] = {
        {"EXT1 shows a space", {0x10, 'Q'}, {"X Y"}},
        {"P16 shows a space", {0x18, 'Q', 'Q'}, {"X Y"}},
        {"Delay", {0x8D, 'Q'}, {"XY"}},
        {"Delay Cancel", {0x8E}, {"XY"}},
        {"Set Pen Color", {0x91, 'Q', 'Q', 'Q'}, {"XY"}},
        {"Set Window Attributes", {0x97, 'Q', 'Q', 'Q', 'Q'}, {"XY"}},
        {"Set Pen Attributes", {0x90, 'Q', 'Q'}, {"XY"}},
        {"Define Window with anchor 9", {0x99, 0x20, 'Q', 'Q', 0x92, 'Q', 'Q'}, {"XY"}},
        {"a C0 code with parameters in the standard", {0x11, 'Q'}, {"XQY"}},
        {"an unknown C1 code", {0x93, 'Q'}, {"XQY"}},
        {"Null", {0x00}, {"XY"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshDecoder();
        mDecoder->setService(pavo_cc::kCCServiceCC1);
        send({packet(0, block(1, kWindow + text("X") + c.command + text("Y")))});
        EXPECT_EQ(c.shown, screen());
    }
    // Define Window with a bad anchor defines nothing.
    EXPECT_FALSE(mRenderer->rowBuffer(1).hasCells());
}

TEST_F(CC708Commands, ACommandCutOffByTheEndResetsTheWindows)
{
    struct Case {
        const char* what;
        Bytes tail;
    };
    const Case cases[] = {
        {"EXT1", {0x10}},
        {"P16", {0x18, 'Q'}},
        {"Clear Windows", {0x88}},
        {"Set Pen Location", {0x92, 0x01}},
        {"Define Window", {0x99, 0x20, 0, 0, 0x02, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshDecoder();
        mDecoder->setService(pavo_cc::kCCServiceCC1);
        clearLog();
        send({packet(0, block(1, kWindow + text("X") + c.tail))});
        EXPECT_EQ(Rows{}, screen());
        EXPECT_TRUE(logged(2, "Multi-byte command crossed packet boundary. Data loss detected, resetting CC."));
        // Decoding goes on with the next packet.
        send({packet(1, block(1, kWindow + text("Z")))});
        EXPECT_EQ(Rows{"Z"}, screen());
    }
}

// The window's origin follows its anchor; each pen location moves the
// origin one row down, so the same row twice gives successive rows.
TEST_F(CC708Commands, WindowOriginAndPenLocation)
{
    struct Case {
        const char* what;
        Bytes window;
        pavo_cc::GridPoint origin;
    };
    const Case cases[] = {
        {"top left, absolute", defineWindow(0, 0, 2, 31), {0, 0}},
        {"bottom right, relative", defineWindow(0, 8, 2, 31, true, 100, 100, true), {35, 14}},
        {"bottom centre, absolute", defineWindow(0, 7, 1, 31, true, 74, 105), {18, 14}},
        {"centre, relative", defineWindow(0, 4, 2, 20, true, 50, 50, true), {19, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshDecoder();
        mDecoder->setService(pavo_cc::kCCServiceCC1);
        send({packet(0, block(1, c.window + setCurrentWindow(0)))});
        EXPECT_EQ(c.origin, mDecoder->getWindowOrigin());
    }

    freshDecoder();
    mDecoder->setService(pavo_cc::kCCServiceCC1);
    send({packet(0, block(1, defineWindow(0, 0, 2, 31, true, 15, 42) + setCurrentWindow(0) + penLocation(1, 2) +
                                 text("A") + penLocation(1, 2) + text("B")))});
    // Column 42 * 42 / 210 + 2, rows 15 * 15 / 75 + 1 - 1 and one more.
    const std::vector<ScreenLine> lines = screenLines(*mRenderer);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(3, lines[0].row);
    EXPECT_EQ(10, lines[0].column);
    EXPECT_EQ("A", lines[0].text);
    EXPECT_EQ(4, lines[1].row);
    EXPECT_EQ(10, lines[1].column);
    EXPECT_EQ("B", lines[1].text);
}

TEST_F(CC708Commands, CharactersAndTextCommands)
{
    struct Case {
        const char* what;
        Bytes data;
        Rows shown;
    };
    const Case cases[] = {
        {"G0 and the music note", text("A") + Bytes{0x7F}, {"A\u266A"}},
        {"G1", Bytes{0xC9, 0xE9, 0xFF}, {"\u00C9\u00E9\u00FF"}},
        {"carriage return", text("ONE") + Bytes{kCR} + text("TWO"), {"ONE", "TWO"}},
        {"backspace", text("ABC") + Bytes{kBS} + text("D"), {"ABD"}},
        {"form feed", text("ONE") + Bytes{kCR, kFF} + text("TWO"), {"TWO"}},
        {"horizontal carriage return", text("ONE") + Bytes{kCR} + text("TWO") + Bytes{kHCR} + text("3"),
         {"ONE", "3"}},
        {"italics", Bytes{0x90, 0x00, 0x80} + text("I") + Bytes{0x90, 0x10, 0x80} + text("N"), {"<i>I</i>N"}},
        {"end of text", text("A") + Bytes{kETX} + text("B"), {"AB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshDecoder();
        mDecoder->setService(pavo_cc::kCCServiceCC1);
        send({packet(0, block(1, kWindow + c.data))});
        EXPECT_EQ(c.shown, screen());
    }
}

TEST_F(CC708Commands, WindowCommandsOnTheBuffers)
{
    const Bytes two = defineWindow(0, 0, 2, 31) + defineWindow(1, 0, 2, 31, false) + setCurrentWindow(0) +
                      penLocation(1, 0) + text("ZERO") + setCurrentWindow(1) + penLocation(3, 0) + text("ONE");
    struct Case {
        const char* what;
        Bytes command;
        Rows shown;
    };
    const Case cases[] = {
        {"as defined", {}, {"ZERO"}},
        {"display", {0x89, 0x02}, {"ZERO", "ONE"}},
        {"hide", {0x8A, 0x01}, {}},
        {"toggle", {0x8B, 0x03}, {"ONE"}},
        {"clear", {0x89, 0x02, 0x88, 0x01}, {"ONE"}},
        {"delete", {0x89, 0x03, 0x8C, 0x02}, {"ZERO"}},
        {"reset", {0x89, 0x03, 0x8F}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshDecoder();
        mDecoder->setService(pavo_cc::kCCServiceCC1);
        send({packet(0, block(1, two + c.command))});
        EXPECT_EQ(c.shown, screen());
    }
}

using CC708Recovery = CC708Decoder;

// The renderer's check fails inside a packet: the windows are reset, the
// rest of the record is dropped, and the next record decodes.
TEST_F(CC708Recovery, ARendererCheckThatFailsResetsAndDropsTheRecord)
{
    send({packet(0, block(1, kWindow + text("ONE")))});
    // Window 2 was never defined: clearing its row fails the renderer's check.
    send({packet(1, block(1, setCurrentWindow(2) + Bytes{kHCR})), packet(2, block(1, kWindow + text("DROPPED")))});
    EXPECT_TRUE(logged(2, ">>> Begin CCRenderer Metadata <<<"));
    EXPECT_EQ(Rows{}, screen());
    send({packet(3, block(1, kWindow + text("TWO")))});
    EXPECT_EQ(Rows{"TWO"}, screen());
}

TEST_F(CC708Recovery, AnythingElseThrownStaysInTheDecoder)
{
    send({packet(0, block(1, kWindow + text("ONE")))});
    mWindow->throwOnDraw = true;
    send({packet(1, block(1, text(" A WORD ")))});
    mWindow->throwOnDraw = false;
    send({packet(2, block(1, kWindow + text("TWO")))});
    EXPECT_EQ(Rows{"TWO"}, screen());
}

using CC708Lifecycle = CC708Decoder;

TEST_F(CC708Lifecycle, RefusalsStopAndStart)
{
    EXPECT_FALSE(mDecoder->setService(pavo_cc::CCService(9)));
    EXPECT_TRUE(logged(2, "Invalid service id [9]"));
    EXPECT_EQ(pavo_cc::kCCServiceCC1, mDecoder->getService());

    // Stopped: the services are still published, nothing is decoded, and
    // the rest of the record is dropped.
    send({packet(0, block(1, kWindow + text("SHOWN")))});
    mDecoder->stop();
    EXPECT_FALSE(mWindow->isShown());
    send({packet(1, block(2, text("X"))), packet(2, block(8, text("Y")))});
    EXPECT_EQ("Subtitles.Language.CC1=Common.True;Subtitles.Language.CC2=Common.True;", published());
    mDecoder->start();
    EXPECT_TRUE(mWindow->isShown());
    send({packet(2, block(1, text("AGAIN")))});
    EXPECT_EQ(Rows{"SHOWNAGAIN"}, screen());

    // A new service empties the screen.
    ASSERT_TRUE(mDecoder->setService(pavo_cc::kCCServiceCC2));
    EXPECT_EQ(Rows{}, screen());

    // Without a renderer nothing happens beyond the log.
    Tolvane::SmartPtr<pavo_cc::CC708> bare(new pavo_cc::CC708());
    EXPECT_TRUE(bare->init(nullptr));
    EXPECT_FALSE(bare->setService(pavo_cc::kCCServiceCC1));
    bare->start();
    sendPackets(*bare, {packet(0, block(1, text("X")))});
    EXPECT_TRUE(logged(1, "CC708 Renderer is not initialized"));
    bare->shutdown();
}

TEST_F(CC708Lifecycle, LocaleTwoStartsInItsCaptionStyle)
{
    setPlatform("\"getLocale\": 2");
    mDecoder->stop();
    mDecoder->reset();
    EXPECT_EQ((pavo_rendering::Color{255, 0, 0, 0}), mRenderer->mPanelColor.load());
    mDecoder->start();
    EXPECT_EQ((pavo_rendering::Color{0, 0, 0, 0}), mRenderer->mPanelColor.load());
    EXPECT_EQ((pavo_rendering::Color{255, 235, 235, 235}), mRenderer->mFontColor.load());
    EXPECT_EQ(pavo_rendering::kEdgeTypeUniform, mRenderer->mEdgeType.load());
}

using CC708Handler = CC708Decoder;

// Through the rendering handler as the video decoder delivers them: the
// caption-channel triplets in the second group, four a record, reach the
// caption decoder or, in locale 2, the subtitle decoder, whichever type is
// current.
TEST_F(CC708Handler, TheVideoDecodersTripletsReachTheCurrentDecoder)
{
    setPlatform("\"getLocale\": 2");
    mDecoder->stop();
    Tolvane::SmartPtr<pavo_cc::Subtitle708> subtitles(new pavo_cc::Subtitle708());
    ASSERT_TRUE(subtitles->init(mRenderer.get()));
    ASSERT_TRUE(subtitles->setService(pavo_cc::kCCServiceEnglish));
    Tolvane::SmartPtr<pavo_cc::CaptionRenderingHandler> handler(new pavo_cc::CaptionRenderingHandler(
        nullptr, nullptr, mDecoder.get(), nullptr, nullptr, nullptr, subtitles.get()));
    ASSERT_TRUE(handler->init(mWindow.get(), mRendering.get(), nullptr, nullptr));
    StatusManager* status = StatusManager::getInstance(false);
    const auto type = [&](const char* value) {
        status->postStatus(pavo_status::kSubtitlesType, value);
        status->sync(10000);
        handler->waitIdle();
    };
    int sequence = 0;
    const auto deliver = [&] {
        const Bytes window = defineWindow(0, 0, 2, 31) + setCurrentWindow(0);
        const std::vector<Triplet> all =
            triplets(packet(sequence++ % 4, block(1, window + text("CAPTION")) + block(3, window + text("SUBTITLE"))));
        std::thread device([&] {
            for (size_t at = 0; at < all.size(); at += 4) {
                pavo_rendering::CCData record;
                memset(&record, 0, sizeof record);
                record.Cc608Count = 1;
                record.Cc608Type[0] = 0x04;
                record.Cc608Data1[0] = record.Cc608Data2[0] = 0x80;
                for (size_t i = at; i < all.size() && i < at + 4; ++i) {
                    const size_t n = record.Cc708Count++;
                    record.Cc708Type[n] = all[i].info;
                    record.Cc708Data1[n] = all[i].b1;
                    record.Cc708Data2[n] = all[i].b2;
                }
                handler->handleCCData(&record);
            }
        });
        device.join();
        handler->waitIdle();
    };

    type("Display.CC.Service.Type.708");
    handler->start();
    handler->waitIdle();
    deliver();
    EXPECT_EQ(Rows{"CAPTION"}, screen());
    type("Display.CC.Service.Type.SUB708");
    deliver();
    EXPECT_EQ(Rows{"SUBTITLE"}, screen());
    EXPECT_EQ((pavo_rendering::Color{255, 255, 255, 0}), mRenderer->mFontColor.load());
    handler->shutdown();
    subtitles->shutdown();
}
