/*
 * Splits a byte stream into PES packets and hands their payload on in pieces, with the time stamp
 * on the first piece of a packet. feed runs a state machine that looks for a start code, collects
 * the header until headerLength can measure it, then passes payload through emit. State is kept
 * between calls, so packets may be cut at any byte. A packet with length 0 runs to the next PES
 * start code, so its last few bytes may be held back; flush releases them at the end of the
 * stream.
 */
#include "PesReader.h"

#include <algorithm>

namespace cdisim {

namespace {

constexpr size_t kPrefix = 6;   // start code, stream id, packet length

// Stream ids whose packets carry no optional header.
bool plainStream(uint8_t id)
{
    return id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 ||
           id == 0xF8 || id == 0xFF;
}

// A PES stream id after 00 00 01; everything below is a start code of an
// elementary stream or of the pack layer.
bool pesStreamId(uint8_t id)
{
    return id >= 0xBC;
}

// Joins the 33 bits of a time stamp from five bytes, leaving out the marker bits between them. The
// bytes 21 00 05 BF 21 give 65536 + 24448 + 16 = 90000, one second at 90 kHz.
int64_t readPts(const uint8_t* p)
{
    return (int64_t(p[0] & 0x0E) << 29) | (int64_t(p[1]) << 22) | (int64_t(p[2] & 0xFE) << 14) |
           (int64_t(p[3]) << 7) | (int64_t(p[4]) >> 1);
}

} // namespace

void PesReader::reset()
{
    mState = State::Sync;
    mHeader.clear();
    mRemaining = 0;
    mUnbounded = false;
    mSkip = false;
    mHold.clear();
    mPts = -1;
    // All ones, so that zeros seen earlier cannot form a start code together with new bytes.
    mWindow = 0xFFFFFFFFu;
}

void PesReader::lostSync()
{
    ++mMalformed;
    mState = State::Sync;
    mHeader.clear();
    mWindow = 0xFFFFFFFFu;
}

// Returns the whole header's length including the six prefix bytes, 0 while more bytes are needed,
// or -1 if this is no valid header. It starts afresh on each new byte, so every read is preceded
// by a size test.
int PesReader::headerLength(int64_t& pts) const
{
    const std::vector<uint8_t>& h = mHeader;
    pts = -1;
    if (h.size() < kPrefix)
        return 0;
    const uint8_t id = h[3];
    if (plainStream(id))
        return static_cast<int>(kPrefix);
    if (h.size() < kPrefix + 1)
        return 0;
    if ((h[6] & 0xC0) == 0x80) {
        // MPEG-2: two flag bytes and the length of what follows.
        if (h.size() < 9)
            return 0;
        const size_t length = 9 + h[8];
        if (h.size() < length)
            return 0;
        // The length test keeps the five time stamp bytes inside the header, even if the flag
        // claims a stamp that is not there.
        if ((h[7] & 0x80) && h[8] >= 5)
            pts = readPts(&h[9]);
        return static_cast<int>(length);
    }
    // MPEG-1: stuffing, an optional buffer size, then the time stamps.
    size_t at = kPrefix;
    while (at < h.size() && h[at] == 0xFF) {
        // Sixteen stuffing bytes are accepted; the seventeenth makes the header invalid.
        if (++at - kPrefix > 16)
            return -1;
    }
    if (at >= h.size())
        return 0;
    if ((h[at] & 0xC0) == 0x40) {
        at += 2;
        if (at >= h.size())
            return 0;
    }
    const uint8_t mark = h[at] & 0xF0;
    if (mark == 0x20) {
        if (h.size() < at + 5)
            return 0;
        pts = readPts(&h[at]);
        return static_cast<int>(at + 5);
    }
    if (mark == 0x30) {
        if (h.size() < at + 10)
            return 0;
        // Ten bytes hold two stamps, presentation then decoding; the second is skipped.
        pts = readPts(&h[at]);
        return static_cast<int>(at + 10);
    }
    if (h[at] == 0x0F)
        return static_cast<int>(at + 1);
    return -1;
}

void PesReader::emit(const uint8_t* data, size_t length, const Payload& out)
{
    if (length == 0 || mSkip)
        return;
    out(data, length, mPts);
    // Later pieces of the packet get -1, so a stamp is delivered once.
    mPts = -1;
}

void PesReader::endUnbounded(const Payload& out)
{
    if (!mHold.empty()) {
        const std::vector<uint8_t> held = std::move(mHold);
        // A moved-from vector has no promised content, so it is emptied explicitly.
        mHold.clear();
        emit(held.data(), held.size(), out);
    }
    mUnbounded = false;
}

void PesReader::flush(const Payload& out)
{
    if (mState == State::Payload && mUnbounded)
        endUnbounded(out);
    mState = State::Sync;
    mHeader.clear();
    mWindow = 0xFFFFFFFFu;
}

void PesReader::feed(const uint8_t* data, size_t length, bool packetStart, const Payload& out)
{
    // A new packet is known to begin here, so an unfinished one is closed first: an unbounded
    // packet ends normally, a bounded one counts as malformed.
    if (packetStart) {
        if (mState == State::Payload && mUnbounded)
            endUnbounded(out);
        else if (mState == State::Header || (mState == State::Payload && mRemaining > 0))
            ++mMalformed;   // the last packet ended short
        mState = State::Sync;
        mHeader.clear();
        mWindow = 0xFFFFFFFFu;
    }

    size_t i = 0;
    while (i < length) {
        switch (mState) {
        case State::Sync: {
            const uint8_t byte = data[i++];
            mWindow = (mWindow << 8) | byte;
            if ((mWindow & 0xFFFFFF00u) == 0x00000100u && pesStreamId(byte)) {
                // The start code is stored too, so that headerLength can use offsets counted from
                // the packet's beginning.
                mHeader.assign({0x00, 0x00, 0x01, byte});
                mState = State::Header;
            }
            break;
        }
        case State::Header: {
            // Taking one byte at a time ends the header exactly before the first payload byte. The
            // limit of 264 below is the longest MPEG-2 header, 9 + 255.
            mHeader.push_back(data[i++]);
            int64_t pts = -1;
            const int headerLen = headerLength(pts);
            if (headerLen < 0 || mHeader.size() > kPrefix + 3 + 255) {
                lostSync();
                break;
            }
            if (headerLen == 0)
                continue;
            const size_t packetLength = (size_t(mHeader[4]) << 8) | mHeader[5];
            // Padding and refused streams are still walked through, but emit drops their bytes.
            mSkip = mHeader[3] == 0xBE || (mAccept && !mAccept(mHeader[3]));
            mPts = pts;
            mHeader.clear();
            mState = State::Payload;
            if (packetLength == 0) {
                mUnbounded = true;
                mRemaining = 0;
            } else if (packetLength + kPrefix < size_t(headerLen)) {
                // The packet length counts the bytes after the prefix, so a packet shorter than
                // its own header is malformed.
                lostSync();
            } else {
                mUnbounded = false;
                // With packet length 20 and a header of 14 bytes, 20 + 6 - 14 = 12 payload bytes
                // remain.
                mRemaining = packetLength + kPrefix - size_t(headerLen);
                if (mRemaining == 0)
                    mState = State::Sync;
            }
            break;
        }
        case State::Payload: {
            if (!mUnbounded) {
                const size_t n = std::min(mRemaining, length - i);
                emit(data + i, n, out);
                i += n;
                mRemaining -= n;
                if (mRemaining == 0) {
                    mState = State::Sync;
                    mWindow = 0xFFFFFFFFu;
                }
                break;
            }
            // Without a length: up to the next 00 00 01 with a PES stream id.
            // A tail that may begin one is held back until more data comes.
            // The held tail is "00", "00 00" or "00 00 01": settle it a byte
            // at a time.
            while (!mHold.empty() && i < length) {
                const uint8_t byte = data[i];
                if (mHold.size() == 3) {
                    if (pesStreamId(byte)) {
                        // The id byte is not consumed: the Header state reads it next and appends
                        // it as the fourth byte.
                        mHeader = std::move(mHold);
                        mHold.clear();
                        mUnbounded = false;
                        mState = State::Header;
                        break;
                    }
                    emit(mHold.data(), mHold.size(), out);
                    mHold.clear();
                } else if (byte == 0) {
                    if (mHold.size() == 2)
                        emit(mHold.data(), 1, out);   // a longer run of zeros
                    else
                        mHold.push_back(0);
                    ++i;
                } else if (byte == 1 && mHold.size() == 2) {
                    mHold.push_back(1);
                    ++i;
                } else {
                    // The byte stays unread as well; with the hold empty, the scan below takes it
                    // as ordinary payload.
                    emit(mHold.data(), mHold.size(), out);
                    mHold.clear();
                }
            }
            if (mState != State::Payload || i == length)
                break;
            size_t end = length;
            for (size_t k = i; k + 3 < length; ++k) {
                if (data[k + 2] > 1) {
                    // A byte above 1 cannot be part of 00 00 01, so no start code begins at k, k +
                    // 1 or k + 2. Together with the loop's own step this moves on by three.
                    k += 2;
                    continue;
                }
                if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1 && pesStreamId(data[k + 3])) {
                    end = k;
                    break;
                }
            }
            if (end < length) {
                emit(data + i, end - i, out);
                // The start code itself stays unread, and the Sync state finds it again from its
                // first zero.
                i = end;
                mUnbounded = false;
                mState = State::Sync;
                mWindow = 0xFFFFFFFFu;
                break;
            }
            // Only a real beginning of 00 00 01 is worth holding.
            size_t keep = 0;
            const size_t n = length - i;
            const uint8_t* p = data + i;
            if (n >= 3 && p[n - 3] == 0 && p[n - 2] == 0 && p[n - 1] == 1)
                keep = 3;
            else if (n >= 2 && p[n - 2] == 0 && p[n - 1] == 0)
                keep = 2;
            else if (n >= 1 && p[n - 1] == 0)
                keep = 1;
            // The held bytes are left out here and are emitted later if they turn out to be
            // payload.
            emit(p, n - keep, out);
            mHold.assign(p + n - keep, p + n);
            i = length;
            break;
        }
        }
    }
}

} // namespace cdisim
