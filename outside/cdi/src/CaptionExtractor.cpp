#include "CaptionExtractor.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>

namespace cdisim {

namespace {

constexpr uint8_t kA53UserData = 0xB2;   // MPEG-2 user_data_start_code
constexpr uint8_t kH264Sei = 6;
constexpr uint8_t kH265PrefixSei = 39;
constexpr uint8_t kRegisteredUserData = 4;   // SEI payload type
constexpr uint8_t kUsaCountry = 0xB5;
constexpr uint16_t kAtscProvider = 0x0031;
const uint8_t kGa94[] = {'G', 'A', '9', '4'};
constexpr uint8_t kCcDataType = 0x03;

// The offset of the byte after the next start code (00 00 01) at or after
// from, or length when there is none.
size_t nextStartCode(const uint8_t* data, size_t length, size_t from)
{
    for (size_t i = from; i + 3 <= length; ++i) {
        if (data[i + 2] > 1)
            i += 2;   // no start code can begin at i, i + 1 or i + 2
        else if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i + 3;
    }
    return length;
}

// Where the unit that starts at begin ends: at the next start code, less
// the zero bytes before it (they may belong to a four-byte start code).
size_t unitEnd(const uint8_t* data, size_t length, size_t begin)
{
    const size_t next = nextStartCode(data, length, begin);
    if (next == length)
        return length;
    size_t end = next - 3;
    while (end > begin && data[end - 1] == 0)
        --end;
    return end;
}

} // namespace

CaptionExtractor::CaptionExtractor() = default;

CaptionExtractor::~CaptionExtractor() = default;

bool CaptionExtractor::open(int codecId)
{
    switch (codecId) {
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO: mKind = Kind::Mpeg2; return true;
    case AV_CODEC_ID_H264: mKind = Kind::H264; return true;
    case AV_CODEC_ID_HEVC: mKind = Kind::H265; return true;
    default: mKind = Kind::None; return false;
    }
}

void CaptionExtractor::close()
{
    mKind = Kind::None;
}

void CaptionExtractor::reset() {}

void CaptionExtractor::finish(const Sink&) {}

void CaptionExtractor::decode(const uint8_t* data, size_t length, uint64_t id, const Sink& sink)
{
    if (mKind == Kind::None || !data)
        return;
    mTriplets.clear();
    for (size_t at = nextStartCode(data, length, 0); at < length; at = nextStartCode(data, length, at)) {
        const size_t end = unitEnd(data, length, at);
        if (mKind == Kind::Mpeg2) {
            if (data[at] == kA53UserData)
                mpeg2UserData(data + at + 1, end - at - 1);
        } else if (mKind == Kind::H264) {
            if ((data[at] & 0x1F) == kH264Sei)
                seiMessages(data + at + 1, end - at - 1);
        } else if (end - at >= 2 && ((data[at] >> 1) & 0x3F) == kH265PrefixSei) {
            seiMessages(data + at + 2, end - at - 2);
        }
        at = end > at ? end : at + 1;
    }
    if (!mTriplets.empty())
        sink(id, mTriplets.data(), mTriplets.size() / 3);
}

void CaptionExtractor::mpeg2UserData(const uint8_t* data, size_t length)
{
    if (length < sizeof kGa94 || memcmp(data, kGa94, sizeof kGa94) != 0)
        return;
    a53(data + sizeof kGa94, length - sizeof kGa94);
}

void CaptionExtractor::seiMessages(const uint8_t* data, size_t length)
{
    // The RBSP: every 00 00 03 stands for 00 00.
    mPayload.clear();
    mPayload.reserve(length);
    int zeros = 0;
    for (size_t i = 0; i < length; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        mPayload.push_back(data[i]);
    }
    const uint8_t* p = mPayload.data();
    const size_t size = mPayload.size();
    size_t at = 0;
    // Each message: type and size as runs of 0xFF plus a last byte; the
    // RBSP's stop bit (0x80) ends the list.
    while (at < size && p[at] != 0x80) {
        uint32_t type = 0;
        while (at < size && p[at] == 0xFF)
            type += p[at++];
        if (at >= size)
            return;
        type += p[at++];
        uint32_t bytes = 0;
        while (at < size && p[at] == 0xFF)
            bytes += p[at++];
        if (at >= size)
            return;
        bytes += p[at++];
        if (bytes > size - at)
            return;   // cut short: the rest cannot be trusted
        if (type == kRegisteredUserData) {
            const uint8_t* t35 = p + at;
            size_t i = 1;
            if (bytes >= 1 && t35[0] == kUsaCountry && bytes >= i + 2 + sizeof kGa94 &&
                ((t35[i] << 8) | t35[i + 1]) == kAtscProvider && memcmp(t35 + i + 2, kGa94, sizeof kGa94) == 0) {
                i += 2 + sizeof kGa94;
                a53(t35 + i, bytes - i);
            }
        }
        at += bytes;
    }
}

void CaptionExtractor::a53(const uint8_t* data, size_t length)
{
    // user_data_type_code, then process_cc_data_flag and cc_count, then
    // em_data, then the triplets.
    if (length < 3 || data[0] != kCcDataType || !(data[1] & 0x40))
        return;
    const size_t count = data[1] & 0x1F;
    if (count == 0 || length < 3 + 3 * count)
        return;
    mTriplets.insert(mTriplets.end(), data + 3, data + 3 + 3 * count);
}

} // namespace cdisim
