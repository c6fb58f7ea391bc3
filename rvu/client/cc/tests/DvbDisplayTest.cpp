// The display model: which pages and regions are drawn, how pixel codes
// map between depths, how CLUT entries become colours, and the limits on
// region sizes and runs.

#include "DvbStream.h"

#include "DVBDisplay.h"
#include "pes_packets/PESPacket.h"

#include <gtest/gtest.h>

using namespace pavo_cc;
using namespace dvb_test;
using pavo_rendering::Color;

namespace {

// A display built from one packet's segments as the decoder builds it,
// drawn into its regions' pixel buffers (no graphics buffers: there is no
// rendering service).
class Built
{
public:
    explicit Built(const Bytes& pesPacket)
    {
        Bytes buffer = packetBuffer(pesPacket);
        mPacket = new PESPacket(buffer.data(), buffer.size());
        PESPacketData* field = mPacket->getPESPacketData();
        for (size_t i = 0; i < field->getNumberOfSegments(); ++i) {
            SubtitlingSegment* s = field->getSubtitlingSegmentAt(i);
            switch (s->getSegmentType()) {
            case 0x14:
                display = new DVBDisplay(static_cast<DDSPacket*>(s), 0);
                display->addPage(new DVBPage(static_cast<DDSPacket*>(s)));
                break;
            case 0x10: {
                auto* pcs = static_cast<PCSPacket*>(s);
                if (!display)
                    display = new DVBDisplay(Tolvane::SmartPtr<DDSPacket>(new DDSPacket()).get(), 0);
                display->addPage(new DVBPage(pcs));
                for (size_t r = 0; r < pcs->getNumberOfRegions(); ++r)
                    display->addRegion(new DVBRegion(pcs->getRegionAt(r)));
                break;
            }
            case 0x11: {
                auto* rcs = static_cast<RCSPacket*>(s);
                if (DVBRegion* region = display->getRegion(rcs->getRegionId()))
                    region->setDisplaySetRegionDescription(rcs);
                else
                    display->addRegion(new DVBRegion(rcs));
                break;
            }
            case 0x12:
                for (size_t r = 0; r < display->getNumberOfRegions(); ++r) {
                    DVBRegion* region = display->getRegionAt(r);
                    if (region->getDisplaySetRegionDescription() &&
                        region->getDisplaySetRegionDescription()->getClutId() ==
                            static_cast<CDSPacket*>(s)->getClutId())
                        region->addCLUTDefinition(static_cast<CDSPacket*>(s));
                }
                break;
            case 0x13: {
                auto* ods = static_cast<ODSPacket*>(s);
                for (size_t r = 0; r < display->getNumberOfRegions(); ++r) {
                    if (DVBObject* object = display->getRegionAt(r)->getObject(ods->getObjectId()))
                        object->setODSPacket(ods);
                }
                break;
            }
            default:
                break;
            }
        }
        display->serializeDisplayIntoGraphicsBuffer(nullptr);
    }

    Bytes pixels(uint8_t regionId) const { return display->getRegion(regionId)->pixels(); }

    Tolvane::SmartPtr<DVBDisplay> display;

private:
    Tolvane::SmartPtr<PESPacket> mPacket;
};

Bytes mapTable(uint8_t type, const Bytes& entries)
{
    Bytes b{type};
    b.insert(b.end(), entries.begin(), entries.end());
    return b;
}

} // namespace

TEST(DVBDisplay, MapTableOfOneObjectCarriesOverToLaterObjectsOfTheRegion)
{
    struct Case {
        const char* name;
        Bytes firstObjectPrefix;   // sub-blocks before the first object's pixels
        Bytes expected;            // row 0: object 1's two pixels, then object 2's one
    };
    const Case cases[] = {
        {"default 2-to-4 table", {}, {0x7, 0x8, 0xF, 255}},
        {"2-to-4 table sent", mapTable(0x20, {0x01, 0x23}), {0x1, 0x2, 0x3, 255}},
        // A table of another kind changes nothing for 2-bit strings in a 4-bit region.
        {"4-to-8 table sent", mapTable(0x22, Bytes(16, 0x12)), {0x7, 0x8, 0xF, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes first = c.firstObjectPrefix;
        const Bytes firstPixels = pixelRows({{1, 2}}, 2);
        first.insert(first.end(), firstPixels.begin(), firstPixels.end());
        Built built(pes(1, {pcs(5, 2, {{0, 0, 0}}), rcs(0, 4, 2, 2, {{1, 0, 0, 0}, {2, 0, 2, 0}}),
                            ods(1, first, {}), ods(2, pixelRows({{3}}, 2), {}), eds()}));
        const Bytes pixels = built.pixels(0);
        ASSERT_EQ(8u, pixels.size());
        EXPECT_EQ(c.expected, Bytes(pixels.begin(), pixels.begin() + 4));
        // No bottom field: the top field is drawn again on the next line.
        EXPECT_EQ(c.expected, Bytes(pixels.begin() + 4, pixels.end()));
    }
}

TEST(DVBDisplay, ClutEntriesBecomeColours)
{
    struct Case {
        const char* name;
        ClutEntry entry;
        uint8_t depth;   // of the region that gets the definition
        uint8_t index;
        Color expected;
    };
    const Case cases[] = {
        {"Y 0 is transparent whatever T", {5, 0x40, 0, 200, 50, 0}, 2, 5, Color{0, 0, 0, 0}},
        // Studio range: Y 16 to 235 spans the whole of 0 to 255.
        {"white", {5, 0x40, 235, 128, 128, 0}, 2, 5, Color{255, 255, 255, 255}},
        {"black", {5, 0x40, 16, 128, 128, 0}, 2, 5, Color{255, 0, 0, 0}},
        {"mid grey", {5, 0x40, 126, 128, 128, 0}, 2, 5, Color{255, 128, 128, 128}},
        {"below studio black", {5, 0x40, 10, 128, 128, 0}, 2, 5, Color{255, 0, 0, 0}},
        {"T lowers alpha only", {5, 0x40, 235, 128, 128, 100}, 2, 5, Color{155, 255, 255, 255}},
        {"half transparent white", {5, 0x40, 235, 128, 128, 128}, 2, 5, Color{127, 255, 255, 255}},
        // Components beyond the range are limited, not wrapped round:
        // red above 255...
        {"saturated magenta", {5, 0x40, 200, 255, 128, 0}, 2, 5, Color{255, 255, 111, 214}},
        // ...green and blue below 0.
        {"saturated red", {5, 0x40, 41, 240, 110, 0}, 2, 5, Color{255, 208, 0, 0}},
        {"green", {5, 0x40, 145, 34, 54, 0}, 2, 5, Color{255, 0, 255, 1}},
        // Both flags: the 4-bit table keeps its standard entry (red)...
        {"2-bit and 4-bit flags, 4-bit region", {1, 0xC0, 81, 90, 240, 0}, 2, 1, Color{255, 255, 0, 0}},
        // ...and the 2-bit table takes it (blue above 255 limited).
        {"2-bit and 4-bit flags, 2-bit region", {1, 0xC0, 81, 90, 240, 0}, 1, 1, Color{255, 15, 63, 255}},
        {"undefined 2-bit entry keeps its standard colour", {9, 0x80, 81, 90, 240, 0}, 1, 2, Color{255, 0, 0, 0}},
        {"undefined 8-bit entry 255 is the standard grey", {9, 0x20, 81, 90, 240, 0}, 3, 255, Color{255, 128, 128, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built built(pes(1, {pcs(5, 2, {{0, 0, 0}}), rcs(0, 4, 2, c.depth, {}, 3), cds(3, {c.entry}), eds()}));
        const pavo_rendering::CLUT clut = built.display->getRegion(0)->getAppropriateClut();
        const Color got = clut[c.index];
        EXPECT_EQ(c.expected.alpha, got.alpha);
        EXPECT_EQ(c.expected.red, got.red);
        EXPECT_EQ(c.expected.green, got.green);
        EXPECT_EQ(c.expected.blue, got.blue);
    }
}

TEST(DVBDisplay, ReducedRangeEntriesAreWidenedBeforeTheirColour)
{
    struct Case {
        const char* name;
        ClutEntry entry;   // values in their reduced widths
        Color expected;
    };
    const Case cases[] = {
        {"Y 0 is transparent", {5, 0x40, 0, 8, 8, 0}, Color{0, 0, 0, 0}},
        {"white", {5, 0x40, 59, 8, 8, 0}, Color{255, 255, 255, 255}},
        {"black", {5, 0x40, 4, 8, 8, 0}, Color{255, 0, 0, 0}},
        {"half transparent white", {5, 0x40, 59, 8, 8, 2}, Color{127, 255, 255, 255}},
        {"nearly opaque red", {5, 0x40, 20, 15, 6, 1}, Color{191, 253, 0, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built built(pes(1, {pcs(5, 2, {{0, 0, 0}}), rcs(0, 4, 2, 2, {}, 3), reducedCds(3, {c.entry}), eds()}));
        const Color got = built.display->getRegion(0)->getAppropriateClut()[5];
        EXPECT_EQ(c.expected.alpha, got.alpha);
        EXPECT_EQ(c.expected.red, got.red);
        EXPECT_EQ(c.expected.green, got.green);
        EXPECT_EQ(c.expected.blue, got.blue);
    }
}

TEST(DVBDisplay, RegionLargerThanItsDisplayGetsNoPixels)
{
    struct Case {
        uint16_t displayW, displayH;   // 0: no display definition (720 x 576)
        uint16_t regionW, regionH;
        bool drawn;
    };
    const Case cases[] = {
        {0, 0, 720, 576, true},     {0, 0, 721, 10, false},        {0, 0, 10, 577, false},
        {1920, 1080, 1920, 1080, true}, {1920, 1080, 1921, 2, false}, {4000, 4000, 1921, 2, false},
        {4000, 4000, 2, 1081, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.regionW) + "x" + std::to_string(c.regionH));
        std::vector<Bytes> segments;
        if (c.displayW)
            segments.push_back(dds(c.displayW, c.displayH));
        segments.push_back(pcs(5, 2, {{0, 0, 0}}));
        segments.push_back(rcs(0, c.regionW, c.regionH, 2, {{1, 0, 0, 0}}));
        segments.push_back(ods(1, pixelRows({{1}}, 4), {}));
        segments.push_back(eds());
        Built built(pes(1, segments));
        DVBRegion* region = built.display->getRegion(0);
        EXPECT_EQ(c.drawn, !region->pixels().empty());
        EXPECT_EQ(c.drawn ? uint64_t(c.regionW) * c.regionH : 0u, region->pixels().size());
    }
}

TEST(DVBDisplay, AFilledRegionStartsWithTheBackgroundCodeOfItsDepth)
{
    struct Case {
        const char* name;
        uint8_t depth;
        bool fill;
        uint8_t compatibility;
        uint8_t expected;
    };
    const Case cases[] = {
        {"2-bit", 1, true, 1, 2},
        {"4-bit", 2, true, 2, 9},
        {"8-bit", 3, true, 3, 0x42},
        {"8-bit region for 4-bit decoders", 3, true, 2, 0x42},
        {"not filled", 2, false, 2, 255},
        {"compatibility above the depth", 1, true, 2, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 4 x 1 region; one object draws code 1 over its first pixel.
        Built built(pes(1, {pcs(5, 2, {{0, 0, 0}}),
                            rcs(0, 4, 1, c.depth, {{1, 0, 0, 0}}, 0, c.fill, c.compatibility, 1, 0x42, 9, 2),
                            ods(1, pixelRows({{1}}, c.depth == 1 ? 2 : 4), {}), eds()}));
        const Bytes pixels = built.pixels(0);
        ASSERT_EQ(4u, pixels.size());
        EXPECT_EQ((Bytes{pixels[0], c.expected, c.expected, c.expected}), pixels);
    }
}

TEST(DVBDisplay, RunsStopAtTheEndOfTheRegion)
{
    // 4 x 2 region; a run of 10 at (1, 1) and its bottom-field copy at
    // line 2: the run wraps onto no row beyond the last.
    BitWriter w;
    w.put(0x11, 8);
    w.put(0x00, 4);
    w.put(1, 1);
    w.put(0, 1);
    w.put(3, 2);      // 3 + 4 pixels
    w.put(9, 4);      // of code 9
    w.put(0x00, 8);   // end
    Bytes top = w.take();
    Built built(pes(1, {pcs(5, 2, {{0, 0, 0}}), rcs(0, 4, 2, 2, {{1, 0, 1, 0}}), ods(1, top, {}), eds()}));
    EXPECT_EQ((Bytes{255, 9, 9, 9, 9, 9, 9, 9}), built.pixels(0));
}

// A normal case draws the page it updates as much as an acquisition point
// or a mode change draws the page it brings, display definition or not.
TEST(DVBDisplay, PagesOfEveryStateAreDrawn)
{
    for (uint8_t state : {0, 1, 2}) {
        for (bool withDDS : {false, true}) {
            SCOPED_TRACE(std::to_string(state) + (withDDS ? " with DDS" : ""));
            std::vector<Bytes> segments;
            if (withDDS)
                segments.push_back(dds(720, 576));
            segments.push_back(pcs(5, state, {{0, 10, 10}}));
            segments.push_back(rcs(0, 4, 2, 2, {{1, 0, 0, 0}}));
            segments.push_back(ods(1, pixelRows({{1, 1, 1, 1}}, 4), {}));
            Built built(pes(1, segments));
            EXPECT_EQ((Bytes{1, 1, 1, 1, 1, 1, 1, 1}), built.pixels(0));
        }
    }
}

// Each field is drawn on its own lines from all its sub-blocks: a field's
// sub-blocks do not pair up one for one with the other field's, since an
// encoder leaves a stuffing byte (a sub-block of data type 0) wherever a
// line's string happens to end inside a byte.
TEST(DVBDisplay, FieldsAreDrawnEachOnItsLinesWhateverTheirSubBlocks)
{
    const Bytes s1 = pixelRows({{1, 1, 1, 1}}, 4), s2 = pixelRows({{2, 2, 2, 2}}, 4);
    const Bytes s3 = pixelRows({{3, 3, 3, 3}}, 4), s4 = pixelRows({{4, 4, 4, 4}}, 4);
    auto join = [](std::vector<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes stuffing{0x00};
    const Bytes none(4, 255);
    struct Case {
        const char* name;
        Bytes top, bottom;
        uint16_t height;
    };
    const Case cases[] = {
        // Its last line was lost: more sub-blocks than the top field.
        {"stuffing in the bottom field", join({s1, s2}), join({stuffing, stuffing, s3, s4}), 4},
        // The top field's last line came again below the object.
        {"stuffing in the top field", join({stuffing, stuffing, s1, s2}), join({s3, s4}), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built built(pes(1, {pcs(5, 2, {{0, 0, 0}}), rcs(0, 4, c.height, 2, {{1, 0, 0, 0}}), ods(1, c.top, c.bottom),
                            eds()}));
        Bytes expected = join({Bytes(4, 1), Bytes(4, 3), Bytes(4, 2), Bytes(4, 4)});
        for (uint16_t row = 4; row < c.height; ++row)
            expected = join({expected, none});
        EXPECT_EQ(expected, built.pixels(0));
    }
}

// A colour definition stays while no later one of its table redefines all
// its entries; a page carried over keeps its own in order, and the newer
// set's come after them; past the bound the oldest goes.
TEST(DVBDisplay, ColourDefinitionsKeepWhatNoLaterOneWhollyRedefines)
{
    const ClutEntry e1{1, 0x40, 80, 128, 128, 0}, e2{2, 0x40, 80, 128, 128, 0}, e3{3, 0x20, 80, 128, 128, 0};
    std::vector<Bytes> segments = {
        cds(7, {e1, e2}),       // A
        cds(7, {e1}),           // B: only part of A, so A stays
        cds(8, {e1}),           // C: another table
        cds(7, {e1, e2, e3}),   // D: all of A and B
        cds(8, {e1}),           // E: all of C
    };
    for (uint8_t id = 100; id < 100 + DVBDisplay::kMaxCLUTDefinitions + 2; ++id)
        segments.push_back(cds(id, {e1}));
    Bytes buffer = packetBuffer(pes(1, segments));
    Tolvane::SmartPtr<PESPacket> packet(new PESPacket(buffer.data(), buffer.size()));
    PESPacketData* field = packet->getPESPacketData();
    ASSERT_EQ(segments.size(), field->getNumberOfSegments());
    auto at = [field](size_t i) { return static_cast<CDSPacket*>(field->getSubtitlingSegmentAt(i)); };
    auto held = [](const DVBDisplay& display) {
        std::vector<CDSPacket*> out;
        for (size_t i = 0; i < display.getNumberOfCLUTDefinitions(); ++i)
            out.push_back(display.getCLUTDefinitionAt(i));
        return out;
    };
    Tolvane::SmartPtr<DDSPacket> dds(new DDSPacket());

    Tolvane::SmartPtr<DVBDisplay> first(new DVBDisplay(dds.get(), 0));
    for (size_t i = 0; i < 4; ++i)
        first->addCLUTDefinition(at(i));
    EXPECT_EQ((std::vector<CDSPacket*>{at(2), at(3)}), held(*first));

    // The next display set defined E before its page came.
    Tolvane::SmartPtr<DVBDisplay> next(new DVBDisplay(dds.get(), 1));
    next->addCLUTDefinition(at(4));
    next->carryOver(*first);
    EXPECT_EQ((std::vector<CDSPacket*>{at(3), at(4)}), held(*next));

    // Tables 100 and up, each of one entry: the first ones go.
    Tolvane::SmartPtr<DVBDisplay> full(new DVBDisplay(dds.get(), 2));
    for (size_t i = 5; i < segments.size(); ++i)
        full->addCLUTDefinition(at(i));
    Tolvane::SmartPtr<DVBDisplay> carried(new DVBDisplay(dds.get(), 3));
    carried->addCLUTDefinition(at(4));
    carried->carryOver(*full);
    std::vector<CDSPacket*> expected;
    for (size_t i = 5 + 2; i < segments.size(); ++i)
        expected.push_back(at(i));
    EXPECT_EQ(expected, held(*full));
    expected.erase(expected.begin());
    expected.push_back(at(4));
    EXPECT_EQ(expected, held(*carried));
}
