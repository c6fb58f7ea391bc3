#pragma once

// Caption byte pairs for ccplay, read from the files people write by hand
// or made up at random, as the video decoder's records with their times.

#include "directcdi/CCData.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ccplay {

// One picture's caption record and when it is decoded (ms from the start).
struct CaptionFrame {
    uint64_t timeMs;
    pavo_rendering::CCData record;
};

// What one line of the input brings, with the time its changes are shown
// at: an SCC line's timecode, a cc_data line's picture time.
struct CaptionUnit {
    uint64_t stampMs;
    std::vector<CaptionFrame> frames;
};

// Pictures at 29.97 per second: the time of picture n.
uint64_t frameTimeMs(uint64_t n);

// Scenarist SCC: "Scenarist_SCC V1.0", then lines of a timecode (HH:MM:SS:FF,
// or with ';' before the frames) and hex words of two bytes, parity bits
// included, all of field 1. A line's pairs go one a picture from its
// timecode on (or from the picture after the previous line's last pair,
// when that is later). False, with the line that is wrong, on anything
// else.
bool readScc(const std::string& file, std::vector<CaptionUnit>& units, std::string& why);

// One line per picture: triplets of six hex digits (caption-info byte, first
// byte, second byte), blanks between them allowed, at most 32 a line, of
// either field or of the caption-channel packets (types 2 and 3); after a
// '|', up to 4 triplets of the record's second group (the subtitle pairs,
// the language index in the first byte). '#' starts a comment. A line
// without triplets is a picture without captions.
bool readCCData(const std::string& file, std::vector<CaptionUnit>& units, std::string& why);

// Pairs of both fields at random, mostly with their parity and mostly of the
// kinds that do something, a few records a picture; the same seed gives the
// same pairs.
class RandomPairs
{
public:
    RandomPairs(uint64_t pairs, uint32_t seed) : mLeft(pairs), mRandom(seed) {}

    // The next pictures' records; false when all pairs were given.
    bool next(CaptionUnit& unit);
    // A number below `limit`, for the player's own choices.
    uint32_t below(uint32_t limit) { return uint32_t(mRandom() % limit); }
    // One byte of a pair, mostly with its parity bit.
    uint8_t parityByte(bool control) { return byte(control); }

    static constexpr size_t kPicturesPerUnit = 16;

private:
    uint8_t byte(bool control);

    uint64_t mLeft;
    uint64_t mFrame = 0;
    std::mt19937 mRandom;
};

// Records as a stream with all kinds of captions brings them, at random: a
// CEA-608 pair, caption-channel packets of the first services spread over
// the triplets of type 3 and 2 (now and then cut short, of a wrong size or
// sequence number, or with odd caption-info bytes), and subtitle pairs in
// the second group. The same seed gives the same records.
class RandomCCData
{
public:
    RandomCCData(uint64_t triplets, uint32_t seed) : mLeft(triplets), mRandom(seed), mPairs(1, seed) {}

    // The next pictures' records; false when all triplets were given.
    bool next(CaptionUnit& unit);
    uint32_t below(uint32_t limit) { return uint32_t(mRandom() % limit); }

private:
    uint8_t dtvccByte();
    void packet(std::vector<uint8_t>& bytes);

    uint64_t mLeft;
    uint64_t mFrame = 0;
    std::mt19937 mRandom;
    RandomPairs mPairs;               // for the bytes of CEA-608 pairs
    std::vector<uint8_t> mPending;    // the packet being sent
    size_t mAt = 0;
    uint32_t mSequence = 0;
};

} // namespace ccplay
