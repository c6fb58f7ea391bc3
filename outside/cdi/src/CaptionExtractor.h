#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace cdisim {

// Finds the A/53 caption data ("GA94" cc_data) that a picture carries in
// its user data: the MPEG-2 user data that follows the picture header, or
// the registered user data SEI message of an H.264 or H.265 access unit.
// The bitstream is only scanned, never decoded, as a decoder chip hands
// the user data on without looking at the pixels: each picture goes in
// with an id and its captions come out under the same id at once.
//
// Threads: one user at a time.
class CaptionExtractor
{
public:
    // triplets: cc_data entries of 3 bytes (marker, valid and type; data 1; data 2).
    using Sink = std::function<void(uint64_t id, const uint8_t* triplets, size_t count)>;

    CaptionExtractor();
    ~CaptionExtractor();

    CaptionExtractor(const CaptionExtractor&) = delete;
    CaptionExtractor& operator=(const CaptionExtractor&) = delete;

    // codecId: an AVCodecID; false for a codec whose user data it cannot read.
    bool open(int codecId);
    void close();
    bool isOpen() const { return mKind != Kind::None; }
    // data: one whole picture (access unit) with its start codes.
    void decode(const uint8_t* data, size_t length, uint64_t id, const Sink& sink);
    // Nothing is held between pictures: these only keep the interface of a
    // decoder that releases pictures late.
    void finish(const Sink& sink);
    void reset();

private:
    enum class Kind { None, Mpeg2, H264, H265 };

    void mpeg2UserData(const uint8_t* data, size_t length);
    void seiMessages(const uint8_t* data, size_t length);
    void a53(const uint8_t* data, size_t length);

    Kind mKind = Kind::None;
    std::vector<uint8_t> mTriplets;   // of the picture being scanned
    std::vector<uint8_t> mPayload;    // a NAL unit without its emulation prevention bytes
};

} // namespace cdisim
