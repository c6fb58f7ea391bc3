// The CEA-608 subtitle decoder fed the second group's language-indexed
// pairs: the index a service selects, pop-on only in the fixed style, the
// repeat rule, and the languages published.

#include "CC608Pairs.h"
#include "DecoderBox.h"

#include "CC608Middleware.h"
#include "Subtitle608.h"

#include <gtest/gtest.h>

using namespace cc_test;
using Rows = std::vector<std::string>;

namespace {

const pavo_rendering::Color kYellow{255, 255, 255, 0};
const pavo_rendering::Color kLightGrey{255, 235, 235, 235};

struct Entry {
    uint8_t index;
    Pair pair;
};

// The pairs of one language, parity added, in records of four.
std::vector<Entry> entries(uint8_t index, const Pairs& pairs)
{
    std::vector<Entry> out;
    for (const Pair& p : pairs)
        out.push_back(Entry{index, p});
    return out;
}

std::vector<Entry> operator+(std::vector<Entry> a, const std::vector<Entry>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A pop-on caption: loaded, then shown with End Of Caption.
Pairs popOn(const std::string& text, uint8_t row = 0x70)
{
    return Pairs{RCL, RCL, Pair{0x14, row}, Pair{0x14, row}} + chars(text) + Pairs{EOC, EOC};
}

} // namespace

class Subtitle608Decoder : public DecoderBox<pavo_cc::Subtitle608>
{
protected:
    void SetUp() override
    {
        DecoderBox::SetUp();
        ASSERT_TRUE(mDecoder->setService(pavo_cc::kCCServiceEnglish));
    }

    void send(const std::vector<Entry>& all)
    {
        for (size_t start = 0; start < all.size(); start += pavo_rendering::CCData::kMax708) {
            pavo_rendering::CCData record;
            memset(&record, 0, sizeof record);
            for (size_t i = start; i < all.size() && i - start < pavo_rendering::CCData::kMax708; ++i) {
                const size_t n = record.Cc708Count++;
                record.Cc708Type[n] = all[i].index;
                record.Cc708Data1[n] = withParity(all[i].pair.b1);
                record.Cc708Data2[n] = withParity(all[i].pair.b2);
            }
            mDecoder->processCCData(record);
            mDecoder->setAvailableServices(published());
        }
    }
    void send(const Pairs& pairs, uint8_t index = 1) { send(entries(index, pairs)); }
};

using Subtitle608Languages = Subtitle608Decoder;

// Service n decodes index n - 2; services 0 and 1 decode nothing.
TEST_F(Subtitle608Languages, TheServiceSelectsTheIndex)
{
    for (int service = 0; service <= 8; ++service) {
        SCOPED_TRACE(service);
        freshDecoder();
        ASSERT_TRUE(mDecoder->setService(pavo_cc::CCService(service)));
        std::vector<Entry> all;
        for (uint8_t index = 0; index < 8; ++index)
            for (const Entry& e : entries(index, popOn("LANGUAGE " + std::to_string(index))))
                all.push_back(e);
        send(all);
        EXPECT_EQ(service >= 2 ? Rows{"LANGUAGE " + std::to_string(service - 2)} : Rows{}, screen(false));
    }
}

// English is shown, Spanish interleaved with it is not, and both are
// published with the decoder's own entry.
TEST_F(Subtitle608Languages, SpanishIsPublishedWhileEnglishIsShown)
{
    const std::vector<Entry> english = entries(1, popOn("HELLO")), spanish = entries(2, popOn("HOLA"));
    std::vector<Entry> both;
    for (size_t i = 0; i < std::max(english.size(), spanish.size()); ++i) {
        if (i < english.size())
            both.push_back(english[i]);
        if (i < spanish.size())
            both.push_back(spanish[i]);
    }
    send(both);
    EXPECT_EQ(Rows{"HELLO"}, screen());
    EXPECT_EQ("SUB608=Common.True;Subtitles.Language.English=Common.True;Subtitles.Language.Spanish=Common.True;",
              published());
}

// A key missing from the shared table is entered as unclaimed; one that a
// decoder type with a higher code claimed is left out and kept.
TEST_F(Subtitle608Languages, KeysAreClaimed)
{
    {
        Tolvane::AutoLock hold(pavo_cc::subtitleHandler::subtitleMutex);
        pavo_cc::subtitleHandler::subtitleLanguageTypePair["Subtitles.Language.Spanish"] = 3;
    }
    send(entries(2, {NUL}) + entries(4, {NUL}) + entries(3, {NUL}));
    EXPECT_EQ("SUB608=Common.True;Subtitles.Language.Portuguese=Common.True;", published());
    EXPECT_EQ(3, claimOf("Subtitles.Language.Spanish"));
    EXPECT_EQ(2, claimOf("Subtitles.Language.Portuguese"));
    EXPECT_EQ(-1, claimOf("Subtitles.Language.English"));
    // Found while stopped too.
    mDecoder->stop();
    send(entries(1, {NUL}));
    EXPECT_EQ(2, claimOf("Subtitles.Language.English"));
}

using Subtitle608Codes = Subtitle608Decoder;

// The second copy of a code, special and extended characters included, is
// skipped even with padding between the two, as in captions; a third copy
// acts.
TEST_F(Subtitle608Codes, TheRepeatRule)
{
    struct Case {
        const char* what;
        Pairs pairs;
        Rows shown;
        int locale = 0;
    };
    const Pair note{0x11, 0x37}, aAcute{0x12, 0x20};
    const Pairs load = Pairs{RCL, RCL, Pair{0x14, 0x70}, Pair{0x14, 0x70}} + chars("POP");
    const Case cases[] = {
        {"end of caption twice", load + Pairs{EOC, EOC}, {"POP"}},
        {"end of caption, null, end of caption", load + Pairs{EOC, NUL, EOC}, {"POP"}},
        {"end of caption three times", load + Pairs{EOC, EOC, EOC}, {}},
        {"carriage return twice", load + Pairs{CR, CR} + chars("TWO") + Pairs{EOC}, {"POP", "TWO"}},
        {"a preamble address code twice", load + Pairs{Pair{0x14, 0x50}, NUL, Pair{0x14, 0x50}} + chars("2") +
                                              Pairs{EOC},
         {"2", "POP"}},
        {"a special character twice", load + Pairs{note, note} + chars(" X") + Pairs{EOC}, {"POP♪ X"}},
        {"a special character, null, the same", load + Pairs{note, NUL, note, EOC}, {"POP♪"}},
        {"a special character three times", load + Pairs{note, note, note, EOC}, {"POP♪♪"}},
        {"a special character, a letter, the same", load + Pairs{note} + chars("X") + Pairs{note, EOC}, {"POP♪X♪"}},
        // Where the platform draws an extended character without taking
        // back the one before it, its copy would show.
        {"an extended character twice, without backspace", load + Pairs{aAcute, aAcute, EOC}, {"POPÁ"}, 2},
        {"an extended character twice", load + Pairs{aAcute, aAcute, EOC}, {"POÁ"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setPlatform("\"getLocale\": " + std::to_string(c.locale));
        freshDecoder();
        mDecoder->setService(pavo_cc::kCCServiceEnglish);
        send(c.pairs);
        EXPECT_EQ(c.shown, screen());
    }
}

// Only pop-on: roll-up, paint-on and the editing codes log and do nothing,
// and the data-channel-2 codes are characters that resolve to nothing.
TEST_F(Subtitle608Codes, OnlyPopOnIsShown)
{
    send(Pairs{RU2, RU2, Pair{0x14, 0x70}} + chars("ROLL") + Pairs{CR, CR});
    EXPECT_EQ(Rows{}, screen());
    EXPECT_TRUE(logged(2, "Unrecognizable type mcc[0x00000025]"));
    send(Pairs{RDC, RDC, Pair{0x14, 0x70}} + chars("PAINT"));
    EXPECT_EQ(Rows{}, screen());
    EXPECT_TRUE(logged(2, "Unrecognizable type mcc[0x00000029]"));
    EXPECT_EQ(pavo_cc::CC608Middleware::NONE, mDecoder->getMiddleware()->getMode());

    clearLog();
    send(popOn("SHOWN") + Pairs{Pair{0x1C, 0x2C}, Pair{0x1C, 0x2C}});
    EXPECT_EQ(Rows{"SHOWN"}, screen());
    EXPECT_TRUE(logged(2, "Unknown characters   [1C] and , [2C]"));
}

// The indent of a preamble address code does not move the text; italics
// follow the preamble and mid-row codes.
TEST_F(Subtitle608Codes, PreambleAndMidRowCodes)
{
    send(Pairs{RCL, RCL, Pair{0x14, 0x58}, Pair{0x14, 0x58}} + chars("AT") + Pairs{Pair{0x11, 0x2E}} + chars("I") +
         Pairs{Pair{0x11, 0x20}} + chars("N") + Pairs{EOC, EOC});
    const std::vector<ScreenLine> lines = screenLines(*mRenderer);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0, lines[0].column);
    EXPECT_EQ(13, lines[0].row);
    EXPECT_EQ("AT<i>I</i>N", lines[0].text);   // mid-row codes take no cell here
}

// Every caption shows centred, whether the stream asks for it or not, and
// the text loads into the hidden memory.
TEST_F(Subtitle608Codes, CaptionsAreCentred)
{
    const auto shownCentred = [&] {
        Tolvane::AutoLock hold(mRenderer->getLock());
        for (uint8_t i = 0; i < pavo_cc::CCRenderer::kBufferCount; ++i)
            if (mRenderer->rowBuffer(i).isVisible())
                return mRenderer->rowBuffer(i).isCentred();
        return false;
    };
    send(popOn("ONE"));
    EXPECT_EQ(Rows{"ONE"}, screen());
    EXPECT_TRUE(shownCentred());
    send(popOn("TWO") + Pairs{Pair{0x14, 0x28}});
    EXPECT_EQ(Rows{"TWO"}, screen());
    EXPECT_TRUE(shownCentred());
    send(popOn("THREE"));
    EXPECT_EQ(Rows{"THREE"}, screen());
    EXPECT_TRUE(shownCentred());
    EXPECT_EQ(mDecoder->getMiddleware()->getOffscreenBuffer(), mRenderer->getCurrentBuffer());
}

using Subtitle608Style = Subtitle608Decoder;

// Yellow from the start; in locale 3 the first preamble or mid-row code
// turns the text light grey.
TEST_F(Subtitle608Style, TheLocalesColours)
{
    struct Case {
        int locale;
        Pairs pairs;
        pavo_rendering::Color colour;
    };
    const Case cases[] = {
        {3, {RCL}, kYellow},
        {3, {RCL, Pair{0x14, 0x70}}, kLightGrey},
        {3, {RCL, Pair{0x11, 0x24}}, kLightGrey},
        {2, {RCL, Pair{0x14, 0x70}, Pair{0x11, 0x24}}, kYellow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        setPlatform("\"getLocale\": " + std::to_string(c.locale));
        freshDecoder();
        mDecoder->setService(pavo_cc::kCCServiceEnglish);
        send(c.pairs);
        EXPECT_EQ(c.colour, mRenderer->mFontColor.load());
    }
    EXPECT_EQ((pavo_rendering::Color{0, 0, 0, 0}), mRenderer->mPanelColor.load());
    EXPECT_EQ(pavo_rendering::kEdgeTypeUniform, mRenderer->mEdgeType.load());
}

using Subtitle608Recovery = Subtitle608Decoder;

TEST_F(Subtitle608Recovery, ARendererCheckThatFailsResetsAndSubtitlesGoOn)
{
    send(popOn("ONE"));
    mRenderer->destroyBuffers(0xFF);
    send(Pairs{RCL, RCL, Pair{0x14, 0x70}} + chars("LOST") + Pairs{CR});
    EXPECT_TRUE(logged(1, "Fatal CC Error: Assertion Failure. Resetting CC."));
    EXPECT_EQ(pavo_cc::CC608Middleware::NONE, mDecoder->getMiddleware()->getMode());
    send(popOn("TWO"));
    EXPECT_EQ(Rows{"TWO"}, screen());
}
