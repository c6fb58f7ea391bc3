// Reading subtitle PES packets into segments, entries and pixel runs:
// the lengths each element occupies, the pixel code forms, and packets
// that end too early.

#include "DvbStream.h"

#include "pes_packets/PESPacket.h"

#include "kz/Exception.h"

#include <gtest/gtest.h>

using namespace pavo_cc;
using namespace dvb_test;

namespace {

Tolvane::SmartPtr<PESPacket> parse(const Bytes& pesPacket)
{
    Bytes buffer = packetBuffer(pesPacket);
    return new PESPacket(buffer.data(), buffer.size());
}

std::vector<uint8_t> types(PESPacket* packet)
{
    std::vector<uint8_t> out;
    PESPacketData* field = packet->getPESPacketData();
    for (size_t i = 0; i < field->getNumberOfSegments(); ++i)
        out.push_back(field->getSubtitlingSegmentAt(i)->getSegmentType());
    return out;
}

template <class T>
T* segmentAt(PESPacket* packet, size_t index)
{
    return static_cast<T*>(packet->getPESPacketData()->getSubtitlingSegmentAt(index));
}

// The runs of one code-string sub-block as (run, code) pairs.
std::vector<std::pair<uint64_t, uint8_t>> runs(const PixelDataSubBlock& block)
{
    std::vector<std::pair<uint64_t, uint8_t>> out;
    for (const PixelCodeString& s : block.strings())
        out.emplace_back(s.getRunLength(), s.getPixelCode());
    return out;
}

} // namespace

TEST(DVBSegments, PacketHeaderAndSegmentsEndingAtTheBufferEndAreReadCompletely)
{
    // No end marker: the end of display set is the buffer's last six bytes.
    Bytes packet = pes(0x1'2345'6789, {pcs(9, 1, {{3, 10, 20}}), segment(0x42, 1, {0x0F, 0x0F}), eds()}, false);
    Tolvane::SmartPtr<PESPacket> p = parse(packet);
    EXPECT_EQ(0xBD, p->getStreamId());
    EXPECT_EQ(0x1'2345'6789u, p->getPTS());
    EXPECT_EQ(0x20, p->getPESPacketData()->getDataIdentifier());
    // The undefined segment is stepped over; its payload's 0x0F bytes
    // read as headers that do not fit or carry no known type.
    EXPECT_EQ((std::vector<uint8_t>{0x10, 0x80}), types(p.get()));
    PCSPacket* page = segmentAt<PCSPacket>(p.get(), 0);
    EXPECT_EQ(9, page->getPageTimeOut());
    EXPECT_EQ(1, page->getPageState());
    EXPECT_EQ(14u, page->getLength());
    ASSERT_EQ(1u, page->getNumberOfRegions());
    EXPECT_EQ(3, page->getRegionAt(0)->getRegionId());
    EXPECT_EQ(20, page->getRegionAt(0)->getRegionVerticalAddress());
    EXPECT_EQ(nullptr, page->getRegionAt(1));
}

TEST(DVBSegments, DisplayDefinitionOccupies11Or19Bytes)
{
    struct Case {
        bool window;
        uint64_t length;
        uint16_t x, y;
    };
    for (const Case& c : {Case{false, 11, 0, 0}, Case{true, 19, 40, 30}}) {
        SCOPED_TRACE(c.length);
        Tolvane::SmartPtr<PESPacket> p = parse(pes(1, {dds(1920, 1080, c.window, c.x, c.y), eds()}));
        ASSERT_EQ((std::vector<uint8_t>{0x14, 0x80}), types(p.get()));
        DDSPacket* d = segmentAt<DDSPacket>(p.get(), 0);
        EXPECT_EQ(c.length, d->getLength());
        EXPECT_EQ(1920u, d->getPixelWidth());
        EXPECT_EQ(1080u, d->getPixelHeight());
        ASSERT_EQ(1u, d->getNumberOfRegions());
        EXPECT_EQ(0, d->getRegionAt(0)->getRegionId());
        EXPECT_EQ(c.x, d->getRegionAt(0)->getRegionHorizontalAddress());
        EXPECT_EQ(c.y, d->getRegionAt(0)->getRegionVerticalAddress());
    }
    Tolvane::SmartPtr<DDSPacket> standard = new DDSPacket();
    EXPECT_EQ(720u, standard->getPixelWidth());
    EXPECT_EQ(576u, standard->getPixelHeight());
}

TEST(DVBSegments, RegionCompositionObjectEntriesOf6And8Bytes)
{
    struct Case {
        uint8_t firstType;
        uint64_t length;
    };
    for (const Case& c : {Case{0, 16 + 6 + 6}, Case{1, 16 + 8 + 6}, Case{2, 16 + 8 + 6}}) {
        SCOPED_TRACE(int(c.firstType));
        Tolvane::SmartPtr<PESPacket> p =
            parse(pes(1, {rcs(7, 300, 40, 3, {{5, c.firstType, 0x123, 0x456}, {6, 0, 17, 2}}, 4, true), eds()}));
        ASSERT_EQ((std::vector<uint8_t>{0x11, 0x80}), types(p.get()));
        RCSPacket* r = segmentAt<RCSPacket>(p.get(), 0);
        EXPECT_EQ(c.length, r->getLength());
        EXPECT_EQ(7, r->getRegionId());
        EXPECT_EQ(300, r->getRegionWidth());
        EXPECT_EQ(3, r->getRegionDepth());
        EXPECT_EQ(4, r->getClutId());
        EXPECT_EQ(1, r->getRegionFillFlag());
        ASSERT_EQ(2u, r->getNumberOfObjects());
        EXPECT_EQ(0x123, r->getObjectAt(0)->getObjectHorizontalPosition());
        EXPECT_EQ(0x456, r->getObjectAt(0)->getObjectVerticalPosition());
        EXPECT_EQ(6, r->getObjectAt(1)->getObjectId());
        EXPECT_EQ(17, r->getObjectAt(1)->getObjectHorizontalPosition());
    }
}

TEST(DVBSegments, ReducedRangeClutEntryIs4BytesWithItsNarrowValues)
{
    Bytes payload{2, 0x00,
                  9, 0x40, uint8_t((0x2B << 2) | 0x2), uint8_t((0x1 << 6) | (0x9 << 2) | 0x3),   // reduced
                  10, 0x21, 200, 100, 50, 25};                                                     // full
    Tolvane::SmartPtr<PESPacket> p = parse(pes(1, {segment(0x12, 1, payload), eds()}));
    ASSERT_EQ((std::vector<uint8_t>{0x12, 0x80}), types(p.get()));
    CDSPacket* c = segmentAt<CDSPacket>(p.get(), 0);
    EXPECT_EQ(18u, c->getLength());
    ASSERT_EQ(2u, c->getNumberOfEntries());
    const DisplaySetCLUTEntry* reduced = c->getEntryAt(0);
    EXPECT_EQ(4u, reduced->getLength());
    EXPECT_TRUE(reduced->getFourBitEntryClutFlag());
    EXPECT_EQ(0x2B, reduced->getYValue());
    EXPECT_EQ(0x9, reduced->getCrValue());
    EXPECT_EQ(0x9, reduced->getCbValue());
    EXPECT_EQ(0x3, reduced->getTValue());
    const DisplaySetCLUTEntry* full = c->getEntryAt(1);
    EXPECT_EQ(10, full->getClutEntryId());
    EXPECT_TRUE(full->getEightBitEntryClutFlag());
    EXPECT_EQ(25, full->getTValue());
}

TEST(DVBSegments, PixelCodeForms)
{
    struct Case {
        const char* name;
        uint8_t dataType;
        std::vector<std::pair<unsigned, unsigned>> codes;   // (value, bits) after the data type
        std::vector<std::pair<uint64_t, uint8_t>> runs;
    };
    const Case cases[] = {
        {"2-bit",
         0x10,
         {{3, 2},                                  // one pixel of 3
          {0, 2}, {1, 1}, {2, 3}, {2, 2},          // 2 + 3 of 2
          {0, 2}, {0, 1}, {1, 1},                  // one pixel of 0
          {0, 2}, {0, 1}, {0, 1}, {1, 2},          // two of 0
          {0, 2}, {0, 1}, {0, 1}, {2, 2}, {3, 4}, {1, 2},      // 3 + 12 of 1
          {0, 2}, {0, 1}, {0, 1}, {3, 2}, {200, 8}, {3, 2},    // 200 + 29 of 3
          {0, 8}},
         {{1, 3}, {5, 2}, {1, 0}, {2, 0}, {15, 1}, {229, 3}}},
        {"4-bit",
         0x11,
         {{7, 4},                                  // one of 7
          {0, 4}, {0, 1}, {5, 3},                  // 5 + 2 of 0
          {0, 4}, {1, 1}, {0, 1}, {3, 2}, {10, 4}, // 3 + 4 of 10
          {0, 4}, {1, 1}, {1, 1}, {0, 2},          // one of 0
          {0, 4}, {1, 1}, {1, 1}, {1, 2},          // two of 0
          {0, 4}, {1, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 4},      // 3 + 9 of 5
          {0, 4}, {1, 1}, {1, 1}, {3, 2}, {16, 8}, {15, 4},    // 16 + 25 of 15
          {0, 8}},
         {{1, 7}, {7, 0}, {7, 10}, {1, 0}, {2, 0}, {12, 5}, {41, 15}}},
        {"8-bit",
         0x12,
         {{0x42, 8}, {0, 8}, {0, 1}, {10, 7}, {0, 8}, {1, 1}, {4, 7}, {0x99, 8}, {0, 16}},
         {{1, 0x42}, {10, 0}, {4, 0x99}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        w.put(c.dataType, 8);
        unsigned bits = 0;
        for (const auto& code : c.codes) {
            w.put(code.first, code.second);
            bits += code.second;
        }
        const Bytes data = w.take();
        const PixelDataSubBlock block(data.data(), 0, data.size());
        EXPECT_EQ(c.runs, runs(block));
        // A byte the end code leaves partly read is not the sub-block's.
        EXPECT_EQ(1u + bits / 8, block.getLength());
    }
}

TEST(DVBSegments, TwoBitStringEndingMidByteLeavesThatByteToAnEmptySubBlock)
{
    // 01 01 01 | end code 00 0 0 00 + 2 bits: the string ends 6 bits into
    // its third byte.
    BitWriter w;
    w.put(0x10, 8);
    w.put(0x15, 6);
    w.put(0, 8);
    Bytes top = w.take();
    top.push_back(0xF0);
    ASSERT_EQ(4u, top.size());
    Tolvane::SmartPtr<PESPacket> p = parse(pes(1, {ods(3, top, {}), eds()}));
    ASSERT_EQ((std::vector<uint8_t>{0x13, 0x80}), types(p.get()));
    ODSPacket* o = segmentAt<ODSPacket>(p.get(), 0);
    ASSERT_EQ(3u, o->getNumberOfTopFieldDataBlocks());
    EXPECT_EQ(2u, o->getTopFieldDataBlockAt(0)->getLength());
    EXPECT_EQ((std::vector<std::pair<uint64_t, uint8_t>>{{1, 1}, {1, 1}, {1, 1}}),
              runs(*o->getTopFieldDataBlockAt(0)));
    EXPECT_EQ(0, o->getTopFieldDataBlockAt(1)->getDataType());
    EXPECT_EQ(1u, o->getTopFieldDataBlockAt(1)->getLength());
    EXPECT_EQ(PixelDataSubBlock::kEndOfLine, o->getTopFieldDataBlockAt(2)->getDataType());
    EXPECT_EQ(0u, o->getNumberOfBottomFieldDataBlocks());
}

TEST(DVBSegments, TruncatedPixelDataKeepsEarlierSubBlocksAndEndsThePacket)
{
    const Bytes whole = pixelRows({Bytes(4, 1), Bytes(4, 2)}, 4);
    // The second row's string never ends: it runs into the end of the data.
    Bytes cut(whole.begin(), whole.begin() + 4 + 1);
    cut.insert(cut.end(), {0x11, 0x22, 0x22});
    for (size_t keep = 0; keep <= cut.size(); ++keep) {
        SCOPED_TRACE(keep);
        Bytes top(cut.begin(), cut.begin() + keep);
        Bytes packet = pes(1, {ods(1, top, {})}, false);
        // The field claims the whole row; the packet ends where the cut is.
        Bytes buffer = packetBuffer(packet);
        const size_t claimed = 13 + whole.size();
        buffer[buffer.size() - top.size() - 4] = uint8_t(claimed - 13);   // low byte of the top length
        Tolvane::SmartPtr<PESPacket> p = new PESPacket(buffer.data(), buffer.size());
        ASSERT_EQ(1u, p->getPESPacketData()->getNumberOfSegments());
        ODSPacket* o = segmentAt<ODSPacket>(p.get(), 0);
        EXPECT_EQ(keep >= 5 ? 2u : keep == 4 ? 1u : 0u, o->getNumberOfTopFieldDataBlocks());
    }
    // Cut off inside a segment header or its fixed part: nothing is read
    // past the data and the packet still yields what came before.
    const Bytes full = pes(1, {pcs(5, 2, {{0, 1, 1}}), rcs(0, 8, 4, 2, {{0, 0, 0, 0}}), eds()}, false);
    const Bytes buffer = packetBuffer(full);
    for (size_t size = 3; size <= buffer.size(); ++size) {
        Bytes shorter(buffer.begin(), buffer.begin() + size);
        Tolvane::SmartPtr<PESPacket> p = new PESPacket(shorter.data(), shorter.size());
        ASSERT_NE(nullptr, p->getPESPacketData());
        EXPECT_LE(p->getPESPacketData()->getNumberOfSegments(), 3u);
    }
}

// The drawing loop reads code strings through a window of bits; the field
// readers read them one field at a time. Both give the same runs and the
// same length to the sub-block, also where the data ends inside a string,
// on random bytes of every string type.
TEST(DVBSegments, CodeStringsReadTheSameFieldByFieldAndThroughTheWindow)
{
    uint32_t state = 12345;
    auto random = [&state] {
        state = state * 1103515245u + 12345u;
        return uint8_t(state >> 16);
    };
    size_t ended = 0, cut = 0;
    for (int round = 0; round < 3000; ++round) {
        const uint8_t type = uint8_t(0x10 + round % 3);
        // Zero bytes are frequent, so that long runs and end codes come up.
        Bytes data{type};
        const size_t size = 1 + random() % 40;
        for (size_t i = 0; i < size; ++i)
            data.push_back(random() % 3 == 0 ? 0 : random());
        SCOPED_TRACE(round);
        // The reference: the field readers, as the sub-block's string list gives them.
        PixelBitReader reader(data.data(), 1, data.size());
        std::vector<std::pair<uint64_t, uint8_t>> expected;
        bool threw = false;
        try {
            for (;;) {
                PixelCodeString run = type == 0x10   ? PixelCodeString(TwoBitPixelCodeString(reader))
                                      : type == 0x11 ? PixelCodeString(FourBitPixelCodeString(reader))
                                                     : PixelCodeString(EightBitPixelCodeString(reader));
                if (run.isEndOfString())
                    break;
                expected.emplace_back(run.getRunLength(), run.getPixelCode());
            }
        } catch (const Tolvane::Exception&) {
            threw = true;
        }
        if (threw) {
            ++cut;
            EXPECT_THROW(PixelDataSubBlock(data.data(), 0, data.size()), Tolvane::Exception);
            continue;
        }
        ++ended;
        const PixelDataSubBlock block(data.data(), 0, data.size());
        // The data type byte and the bytes the string's bits wholly took.
        EXPECT_EQ(reader.position(), block.getLength());
        EXPECT_EQ(expected, runs(block));
        std::vector<std::pair<uint64_t, uint8_t>> windowed;
        block.forEachCodeRun([&](uint32_t length, uint8_t code) { windowed.emplace_back(length, code); });
        EXPECT_EQ(expected, windowed);
    }
    // Both kinds of string came up often.
    EXPECT_LT(500u, ended);
    EXPECT_LT(300u, cut);
}
