#include "TsMultiplexer.h"

#include "IDmaMemService.h"
#include "kz/Log.h"

#include <cstring>

KZ_LOG_MODULE()

namespace pavo_mediatransfer {

namespace {

constexpr unsigned kHeaderSize = 12;   // 4 header bytes, length, flags, 6 PCR bytes

} // namespace

TsMultiplexer::TsMultiplexer() : mLock("ts-mux", true), mListener(nullptr) {}

TsMultiplexer::~TsMultiplexer() {}

void TsMultiplexer::setTsMultiplexerListener(TsMultiplexerListener* listener)
{
    Tolvane::AutoLock guard(mLock);
    if (listener && listener != mListener && mListener)
        KZ_LOG(2, "Changing listener");
    mListener = listener;
}

void TsMultiplexer::setOutputBuffer(BufferDescriptor* descriptor)
{
    Tolvane::AutoLock guard(mLock);
    mOutput = descriptor;
}

void TsMultiplexer::queueOutputData(int flags)
{
    Tolvane::AutoLock guard(mLock);
    if (!mListener) {
        KZ_LOG(1, "Invalid listener!");
        return;
    }
    if (!mOutput)
        return;
    Tolvane::SmartPtr<BufferDescriptor> output(mOutput);   // the listener takes it over
    mOutput = nullptr;
    mListener->queueOutputData(output, flags);
}

bool TsMultiplexer::obtainBuffer()
{
    if (!mListener) {
        KZ_LOG(1, "Invalid listener!");
        return false;
    }
    if (!mListener->updateOutputBuffer() || !mOutput) {
        KZ_LOG(1, "No buffers available anymore, shutting down!");
        return false;
    }
    return true;
}

bool TsMultiplexer::updateAndQueueOutputData(int flags)
{
    Tolvane::AutoLock guard(mLock);
    if (!mOutput && !obtainBuffer())
        return false;
    queueOutputData(flags);
    return true;
}

bool TsMultiplexer::flush()
{
    Tolvane::AutoLock guard(mLock);
    if (mOutput) {
        KZ_LOG(5, "Flushing, discarding current buffer!");
        mOutput->mFirst = 0;
    }
    queueOutputData(0);
    KZ_LOG(5, "clearing current cc table!");
    mContinuity.clear();
    mResume = Resume();
    return true;
}

uint8_t TsMultiplexer::nextContinuityCounter(uint16_t pid)
{
    uint8_t* stored = mContinuity.getValue(pid);
    if (!stored) {
        mContinuity.add(pid, 0);
        stored = mContinuity.getValue(pid);
    }
    const uint8_t counter = *stored & 0x0F;
    *stored = static_cast<uint8_t>((counter + 1) & 0x0F);
    return counter;
}

bool TsMultiplexer::beginsPes(const uint8_t* data, uint32_t remaining)
{
    return remaining >= 5 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] > 0xB8;
}

// A video PES whose data holds the start of an I-picture 19 or more bytes in:
// decoders may start there, so its first packet is marked for random access.
bool TsMultiplexer::beginsVideoPes(const uint8_t* data, uint32_t remaining)
{
    return remaining > 20 && beginsPes(data, remaining) && data[3] >= 0xE0 && data[3] <= 0xEF;
}

// One past the coding-type byte of the last I-picture start code in `data`,
// 0 when there is none. Found once a PES: a scan from every packet's cursor
// would make a large PES cost the square of its length. The search goes by
// the start code's 0x01 byte, which memrchr finds many bytes at a time; a
// frame of coded data holds few of them.
uint32_t TsMultiplexer::iPictureEnd(const uint8_t* data, uint32_t length)
{
    // A picture start code 00 00 01 00 begins two bytes before its 0x01;
    // the coding type is in the fifth byte after the 0x01.
    uint32_t end = length;
    while (end > 5) {
        const void* found = memrchr(data + 2, 0x01, end - 5);
        if (!found)
            return 0;
        const uint32_t at = static_cast<uint32_t>(static_cast<const uint8_t*>(found) - data) - 2;
        const uint8_t* p = data + at;
        if (p[0] == 0 && p[1] == 0 && p[3] == 0 && (p[5] & 0x38) == 0x08)
            return at + 6;
        end = at + 5;
    }
    return 0;
}

void TsMultiplexer::writePacket(uint8_t* packet, const uint8_t* data, uint32_t remaining, uint64_t pts,
                                uint16_t pid, bool unitStart, bool randomAccess)
{
    const unsigned stuffing = remaining < kPayloadSize ? kPayloadSize - remaining : 0;
    const unsigned payload = kPayloadSize - stuffing;

    packet[0] = 0x47;
    packet[1] = static_cast<uint8_t>((unitStart ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
    packet[2] = static_cast<uint8_t>(pid & 0xFF);
    packet[3] = static_cast<uint8_t>(0x30 | nextContinuityCounter(pid));

    packet[4] = static_cast<uint8_t>(7 + stuffing);
    packet[5] = randomAccess ? 0x50 : 0x10;
    const uint64_t base = pts & 0x1FFFFFFFFull;
    packet[6] = static_cast<uint8_t>(base >> 25);
    packet[7] = static_cast<uint8_t>(base >> 17);
    packet[8] = static_cast<uint8_t>(base >> 9);
    packet[9] = static_cast<uint8_t>(base >> 1);
    packet[10] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E);
    packet[11] = 0x00;
    memset(packet + kHeaderSize, 0xFF, stuffing);
    memcpy(packet + kHeaderSize + stuffing, data, payload);
}

int TsMultiplexer::handlePesData(const uint8_t* data, uint32_t length, uint64_t pts, uint16_t pid, bool start)
{
    Tolvane::AutoLock guard(mLock);
    if (!data)
        return 0;

    uint32_t written = 0;
    if (mResume.pending && mResume.length == length && mResume.pts == pts && mResume.pid == pid) {
        written = mResume.written;
        start = mResume.start;
        KZ_LOG(6, "resuming PES on pid %u at byte %u of %u", pid, written, length);
    }
    mResume = Resume();
    bool pictureFound = false;
    uint32_t pictureEnd = 0;

    while (written < length) {
        if (!mOutput && !obtainBuffer()) {
            if (written > 0) {
                // Part of this PES has gone downstream already; remember where
                // it stopped so that the retry sends only the rest.
                mResume.pending = true;
                mResume.length = length;
                mResume.pts = pts;
                mResume.pid = pid;
                mResume.written = written;
                mResume.start = start;
            }
            return 0;
        }
        pavo_rendering::IDmaBuffer* buffer = mOutput->mBuffer;
        const size_t size = buffer->getSize();
        int fill = mOutput->mFirst;
        if (fill % kPacketSize != 0)
            KZ_LOG(1, "Somehow we've become misaligned!");
        if (fill < 0 || static_cast<size_t>(fill) + kPacketSize > size) {
            KZ_LOG(6, "DMA buffer full");
            queueOutputData(0);
            if (mOutput) {
                // No listener took it: nowhere to write.
                KZ_LOG(1, "Unable to write Ts header! pid[%d]", pid);
                return 0;
            }
            continue;
        }
        while (written < length && static_cast<size_t>(fill) + kPacketSize <= size) {
            const uint32_t remaining = length - written;
            const bool unitStart = start && beginsPes(data + written, remaining);
            start = false;
            bool randomAccess = false;
            if (beginsVideoPes(data + written, remaining)) {
                if (!pictureFound) {
                    pictureEnd = iPictureEnd(data, length);
                    pictureFound = true;
                }
                randomAccess = pictureEnd >= written + 20;   // its coding-type byte 19 or more bytes in
            }
            writePacket(buffer->getBuffer() + fill, data + written, remaining, pts, pid, unitStart, randomAccess);
            written += remaining < kPayloadSize ? remaining : kPayloadSize;
            fill += kPacketSize;
            mOutput->mFirst = fill;
        }
    }
    return static_cast<int>(length);
}

} // namespace pavo_mediatransfer
