/*
 * Turns caption input into CaptionUnits, each a stamp and the per-picture records that belong to
 * it. The input is an SCC file, a file of cc_data triplets or one of two seeded random generators.
 * The file readers load all lines through readLines and stop at the first bad one with its number
 * in `why`; units read before it stay in the vector. The generators hand out up to sixteen
 * pictures per call of next() until their budget is used up. All of them take picture times from
 * frameTimeMs.
 */
#include "CaptionInput.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ccplay {

namespace {

constexpr unsigned kValidField1 = 0x04;
// Lines longer than this are no caption file's.
constexpr size_t kMaxLine = 1 << 16;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Appends to `bytes` without clearing it, and a bad digit fails only after the pairs before it
// were added, so the contents count only on true. An empty string is true with no bytes. "94"
// gives 9 * 16 + 4 = 148.
bool hexBytes(const std::string& digits, std::vector<uint8_t>& bytes)
{
    if (digits.size() % 2)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = hexValue(digits[i]), low = hexValue(digits[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(uint8_t(high * 16 + low));
    }
    return true;
}

std::string lineNumber(size_t n)
{
    return "line " + std::to_string(n);
}

// "HH:MM:SS:FF" or "HH:MM:SS;FF" (the frame count read at 30 a second).
bool timecode(const std::string& text, uint64_t& ms)
{
    unsigned h, m, s, f;
    char sep1, sep2, sep3;
    int used = 0;
    if (sscanf(text.c_str(), "%2u%c%2u%c%2u%c%2u%n", &h, &sep1, &m, &sep2, &s, &sep3, &f, &used) != 7 ||
        size_t(used) != text.size() || sep1 != ':' || sep2 != ':' || (sep3 != ':' && sep3 != ';') ||
        m > 59 || s > 59 || f > 29)
        return false;
    // %2u also takes a sign or leading blanks, so "+1:00:00:00" passes the test above; the plus
    // stops it here.
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c)) && c != ':' && c != ';')
            return false;
    // The 15 rounds to the nearest millisecond: frame 29 is 29015 / 30 = 967.
    ms = ((uint64_t(h) * 60 + m) * 60 + s) * 1000 + (uint64_t(f) * 1000 + 15) / 30;
    return true;
}

// Blank lines are kept, so that index + 1 stays the line number in messages and, in readCCData,
// the index stays the picture number.
bool readLines(const std::string& file, std::vector<std::string>& lines, std::string& why)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        why = "cannot read " + file;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > kMaxLine) {
            why = lineNumber(lines.size() + 1) + " is too long";
            return false;
        }
        // The file is opened as binary, so the CR of a CR LF ending is still there; left on, it
        // would fail the compare with the SCC header.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return true;
}

} // namespace

// A picture lasts 1001/30 ms, rounded to the nearest: picture 1 is at 33, picture 30 at 30045 / 30
// = 1001. Computing from n each time keeps rounding errors from adding up.
uint64_t frameTimeMs(uint64_t n)
{
    return (n * 1001 + 15) / 30;
}

// Blank lines may come before the header, but the header must match exactly, with no blanks around
// it. A line with a timecode and no words still makes a unit, one without frames.
bool readScc(const std::string& file, std::vector<CaptionUnit>& units, std::string& why)
{
    std::vector<std::string> lines;
    if (!readLines(file, lines, why))
        return false;
    size_t n = 0;
    while (n < lines.size() && lines[n].find_first_not_of(" \t") == std::string::npos)
        ++n;
    if (n == lines.size() || lines[n] != "Scenarist_SCC V1.0") {
        why = "not a Scenarist SCC file (no \"Scenarist_SCC V1.0\")";
        return false;
    }
    uint64_t nextPicture = 0;   // in 29.97 Hz pictures from the start
    for (++n; n < lines.size(); ++n) {
        std::istringstream words(lines[n]);
        std::string stamp;
        if (!(words >> stamp))
            continue;
        CaptionUnit unit;
        if (!timecode(stamp, unit.stampMs)) {
            why = lineNumber(n + 1) + ": \"" + stamp + "\" is no timecode";
            return false;
        }
        // The first picture at or after the timecode, unless the pairs before
        // still take it.
        uint64_t picture = unit.stampMs * 30 / 1001;
        // The division rounds down, so the loop only has to move up: a stamp of 1000 ms starts at
        // 30000 / 1001 = 29, which is at 968 ms, and goes on to 30 at 1001 ms.
        while (frameTimeMs(picture) < unit.stampMs)
            ++picture;
        // If the line before ended on picture 40, this one starts at 41 or later, while stampMs
        // stays the time of its own timecode.
        picture = std::max(picture, nextPicture);
        for (std::string word; words >> word;) {
            std::vector<uint8_t> bytes;
            if (word.size() != 4 || !hexBytes(word, bytes)) {
                why = lineNumber(n + 1) + ": \"" + word + "\" is no pair of hex bytes";
                return false;
            }
            CaptionFrame frame;
            memset(&frame.record, 0, sizeof frame.record);
            frame.timeMs = frameTimeMs(picture++);
            frame.record.Cc608Count = 1;
            frame.record.Cc608Type[0] = kValidField1;
            frame.record.Cc608Data1[0] = bytes[0];
            frame.record.Cc608Data2[0] = bytes[1];
            unit.frames.push_back(frame);
        }
        nextPicture = picture;
        units.push_back(unit);
    }
    return true;
}

// Line index n is picture n, with no header and nothing skipped: an empty or comment-only line
// still makes a unit with one empty record.
bool readCCData(const std::string& file, std::vector<CaptionUnit>& units, std::string& why)
{
    std::vector<std::string> lines;
    if (!readLines(file, lines, why))
        return false;
    for (size_t n = 0; n < lines.size(); ++n) {
        // The first group, and after '|' the second.
        std::string digits[2];
        int group = 0;
        bool twoBars = false;
        for (char c : lines[n]) {
            if (c == '#')
                break;
            // The first bar moves group from 0 to 1; at the second, group++ gives 1 and sets
            // twoBars, which fails the line below. Until then min() keeps the index inside
            // `digits`.
            if (c == '|')
                twoBars = twoBars || group++ == 1;
            else if (c != ' ' && c != '\t')
                digits[std::min(group, 1)] += c;
        }
        std::vector<uint8_t> first, second;
        // The copying below relies on these limits to stay inside the record's arrays. Blanks were
        // dropped above, so "04 94 20" is one triplet: type 0x04, bytes 0x94 and 0x20.
        if (twoBars || digits[0].size() % 6 || !hexBytes(digits[0], first) ||
            first.size() / 3 > pavo_rendering::CCData::kMax608) {
            why = lineNumber(n + 1) + ": not up to 32 triplets of six hex digits";
            return false;
        }
        if (digits[1].size() % 6 || !hexBytes(digits[1], second) ||
            second.size() / 3 > pavo_rendering::CCData::kMax708) {
            why = lineNumber(n + 1) + ": not up to 4 triplets of six hex digits after '|'";
            return false;
        }
        CaptionFrame frame;
        memset(&frame.record, 0, sizeof frame.record);
        frame.timeMs = frameTimeMs(n);
        frame.record.Cc608Count = uint8_t(first.size() / 3);
        for (size_t i = 0; i < first.size() / 3; ++i) {
            frame.record.Cc608Type[i] = first[3 * i];
            frame.record.Cc608Data1[i] = first[3 * i + 1];
            frame.record.Cc608Data2[i] = first[3 * i + 2];
        }
        frame.record.Cc708Count = uint8_t(second.size() / 3);
        for (size_t i = 0; i < second.size() / 3; ++i) {
            frame.record.Cc708Type[i] = second[3 * i];
            frame.record.Cc708Data1[i] = second[3 * i + 1];
            frame.record.Cc708Data2[i] = second[3 * i + 2];
        }
        units.push_back(CaptionUnit{frame.timeMs, {frame}});
    }
    return true;
}

// With `control`, half the bytes fall in 0x10 to 0x1F; without it, 14 in 16 are 0x20 to 0x7F. The
// value stays below 0x80 until the end, which leaves the top bit free for the parity.
uint8_t RandomPairs::byte(bool control)
{
    uint8_t b;
    const uint32_t kind = mRandom() % 16;
    if (control && kind < 8)
        b = uint8_t(0x10 + mRandom() % 16);   // control codes, PACs, specials
    else if (control && kind < 10)
        b = uint8_t(1 + mRandom() % 15);      // XDS
    else if (kind < 14)
        b = uint8_t(0x20 + mRandom() % 0x60);
    else
        b = uint8_t(mRandom() % 0x80);
    // Mostly with the right parity bit, sometimes not.
    const bool odd = __builtin_parity(b);
    // The right parity is odd: 0x20 has one bit set and stays, 0x14 has two and becomes 0x94. One
    // in 32 gets the opposite.
    if (mRandom() % 32 == 0)
        return odd ? uint8_t(b | 0x80) : b;
    return odd ? b : uint8_t(b | 0x80);
}

bool RandomPairs::next(CaptionUnit& unit)
{
    if (mLeft == 0)
        return false;
    unit.frames.clear();
    while (mLeft > 0 && unit.frames.size() < kPicturesPerUnit) {
        CaptionFrame frame;
        memset(&frame.record, 0, sizeof frame.record);
        frame.timeMs = frameTimeMs(mFrame++);
        // Now and then a record that claims more than it can hold.
        const unsigned count = mRandom() % 64 == 0 ? mRandom() % 256 : mRandom() % 5;
        // Only `held` pairs are written, as the arrays end there, while the record still claims
        // `count`.
        const unsigned held = std::min<unsigned>(count, pavo_rendering::CCData::kMax608);
        frame.record.Cc608Count = uint8_t(count);
        for (unsigned i = 0; i < held; ++i) {
            // Mostly valid pairs of either field, some of the CEA-708 kinds,
            // a few with any caption-info byte at all.
            const uint32_t info = mRandom() % 16;
            // Of the 16 draws, 0 gives any byte, 1 gives type 3 and 2 gives type 2, both marked
            // valid; 3 to 15 alternate between 0x05 and 0x04, the two fields.
            frame.record.Cc608Type[i] =
                info == 0 ? uint8_t(mRandom()) : uint8_t(0x04 | (info < 3 ? 2 + info % 2 : info % 2));
            frame.record.Cc608Data1[i] = byte(true);
            frame.record.Cc608Data2[i] = byte(false);
        }
        // A record without pairs still costs one, so that empty ones bring the end nearer too. The
        // min keeps the unsigned count from wrapping: with 1 left and 4 held it goes to 0.
        mLeft -= std::min<uint64_t>(mLeft, std::max(held, 1u));
        unit.frames.push_back(frame);
    }
    unit.stampMs = unit.frames.front().timeMs;
    return true;
}

} // namespace ccplay

namespace ccplay {

uint8_t RandomCCData::dtvccByte()
{
    const uint32_t kind = mRandom() % 32;
    if (kind < 22)
        return uint8_t(0x20 + mRandom() % 0x60);   // G0
    if (kind < 25)
        return uint8_t(0x80 + mRandom() % 0x20);   // C1: windows and pens
    if (kind < 28)
        return uint8_t(mRandom() % 0x20);          // C0
    if (kind < 30)
        return uint8_t(0xA0 + mRandom() % 0x60);   // G1
    return uint8_t(mRandom());
}

// A packet of service blocks, mostly of the first eight services and mostly
// of the size it says, its sequence number mostly the next one.
void RandomCCData::packet(std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> content;
    const uint32_t blocks = 1 + mRandom() % 3;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t choice = mRandom() % 16;
        const uint32_t service = choice < 14 ? 1 + choice % 6 : (choice == 14 ? 7 : 0);
        const uint32_t size = mRandom() % 32;
        if (service == 7) {
            content.push_back(uint8_t(0xE0 | size));
            content.push_back(uint8_t(mRandom() % 64));
        } else {
            content.push_back(uint8_t(service << 5 | size));
        }
        for (uint32_t i = 0; i < size; ++i) {
            // A window now and then, mostly at a block's start, made the
            // current one, so that text has somewhere to go.
            if (i + 8 <= size && mRandom() % (i == 0 ? 3 : 40) == 0) {
                // The eight bytes define a window and then make the same id current. The test i +
                // 8 <= size keeps them inside the block, and i += 7 with the loop's own ++i counts
                // all eight.
                const uint8_t id = uint8_t(mRandom() % 8);
                const uint8_t window[8] = {uint8_t(0x98 + id), uint8_t(0x20 | (mRandom() % 8)),
                                           uint8_t(mRandom() % 0x80), uint8_t(mRandom() % 210),
                                           uint8_t((mRandom() % 10) << 4 | mRandom() % 15),
                                           uint8_t(mRandom() % 42), 0x00, uint8_t(0x80 + id)};
                content.insert(content.end(), window, window + 8);
                i += 7;
                continue;
            }
            content.push_back(dtvccByte());
        }
    }
    if (mRandom() % 4 == 0)
        content.push_back(0x00);   // the null block ends it
    if (content.size() > 127)
        content.resize(127);
    // The size code counts pairs, header byte included, so the content has to be odd: 6 bytes are
    // padded to 7, and (7 + 1) / 2 gives 4. It also lets next() send the packet in whole pairs.
    if (content.size() % 2 == 0)
        content.push_back(0x00);
    uint32_t sizeCode = uint32_t((content.size() + 1) / 2) & 0x3F;
    if (mRandom() % 32 == 0)
        sizeCode = mRandom() % 64;
    // mSequence moves on by one even when another number is sent, so later packets continue the
    // true count.
    uint32_t sequence = mSequence = (mSequence + 1) % 4;
    if (mRandom() % 64 == 0)
        sequence = mRandom() % 4;
    bytes.push_back(uint8_t(sequence << 6 | sizeCode));
    bytes.insert(bytes.end(), content.begin(), content.end());
}

bool RandomCCData::next(CaptionUnit& unit)
{
    if (mLeft == 0)
        return false;
    unit.frames.clear();
    while (mLeft > 0 && unit.frames.size() < RandomPairs::kPicturesPerUnit) {
        CaptionFrame frame;
        memset(&frame.record, 0, sizeof frame.record);
        frame.timeMs = frameTimeMs(mFrame++);
        pavo_rendering::CCData& r = frame.record;
        // A CEA-608 pair of either field first, as streams carry them.
        const auto add = [&](uint8_t info, uint8_t b1, uint8_t b2) {
            if (r.Cc608Count >= pavo_rendering::CCData::kMax608)
                return;
            r.Cc608Type[r.Cc608Count] = info;
            r.Cc608Data1[r.Cc608Count] = b1;
            r.Cc608Data2[r.Cc608Count] = b2;
            ++r.Cc608Count;
        };
        add(uint8_t(0x04 | mRandom() % 2), mPairs.parityByte(true), mPairs.parityByte(false));
        // Then packet pairs: the rest of a packet under way, or a new one.
        const unsigned wanted = 1 + mRandom() % 20;
        for (unsigned i = 0; i < wanted; ++i) {
            // mPending and mAt outlive the picture and the call, so a packet goes on in the next
            // record, or the next unit, where it stopped.
            if (mPending.size() <= mAt) {
                mPending.clear();
                mAt = 0;
                packet(mPending);
            }
            uint8_t info = mAt == 0 ? 0x07 : 0x06;
            const uint32_t odd = mRandom() % 64;
            if (odd == 0)
                info = uint8_t(mRandom());          // any caption-info byte
            else if (odd == 1)
                info &= uint8_t(~0x04);             // not valid
            const uint8_t b1 = mPending[mAt], b2 = mAt + 1 < mPending.size() ? mPending[mAt + 1] : 0;
            // Now and then a packet cut short by the next one's start.
            if (mRandom() % 128 == 0)
                mAt = mPending.size();
            else
                mAt += 2;
            add(info, b1, b2);
        }
        // Language-indexed subtitle pairs in the second group.
        r.Cc708Count = uint8_t(mRandom() % (pavo_rendering::CCData::kMax708 + 1));
        for (unsigned i = 0; i < r.Cc708Count; ++i) {
            r.Cc708Type[i] = mRandom() % 16 == 0 ? uint8_t(mRandom()) : uint8_t(mRandom() % 5);
            r.Cc708Data1[i] = mPairs.parityByte(true);
            r.Cc708Data2[i] = mPairs.parityByte(false);
        }
        // The CEA-608 pair added first makes this at least one, so the loop comes to its end.
        mLeft -= std::min<uint64_t>(mLeft, r.Cc608Count + r.Cc708Count);
        unit.frames.push_back(frame);
    }
    unit.stampMs = unit.frames.front().timeMs;
    return true;
}

} // namespace ccplay
