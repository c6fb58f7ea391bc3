// Fuzz entry for the QRT demultiplexer and PES transcoder with the TS
// multiplexer behind them, the way the QRT-to-TS stage drives them: input in
// pieces, output into pooled buffers that may run out.
//
// Input: byte 0 bit 0 selects time-prefixed packets, bit 1 a multiplexer that
// sometimes has no buffer; byte 1 is the piece size; the rest is the stream
// (PIDs 0x31 video, 0x34 audio).

#include "QrtToPesTranscoder.h"
#include "TsMultiplexer.h"
#include "../TestSink.h"

#include "kz/SmartPtr.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

// Lends 4 KB buffers (sometimes none) and checks every buffer it gets back:
// whole 188-byte packets, each with its sync byte and a full adaptation field.
class Pool final : public pavo_mediatransfer::TsMultiplexerListener
{
public:
    Pool(pavo_mediatransfer::TsMultiplexer* mux, bool scarce) : mMux(mux), mScarce(scarce) {}

    void queueOutputData(pavo_mediatransfer::BufferDescriptor* descriptor, int) override
    {
        const int length = descriptor->mFirst;
        check(length >= 0 && length % 188 == 0 && static_cast<size_t>(length) <= descriptor->mBuffer->getSize());
        const uint8_t* data = descriptor->mBuffer->getBuffer();
        for (int at = 0; at < length; at += 188) {
            check(data[at] == 0x47);
            check((data[at + 3] & 0x30) == 0x30);
            check(data[at + 4] >= 7 && data[at + 4] <= 183);
        }
    }
    bool updateOutputBuffer() override
    {
        if (mScarce && ++mCalls % 3 == 0)
            return false;
        Tolvane::SmartPtr<pavo_rendering::IDmaBuffer> buffer(new mediatransfer_test::HeapDmaBuffer(4096));
        mMux->setOutputBuffer(new pavo_mediatransfer::BufferDescriptor(buffer, 0, 0));
        return true;
    }

private:
    pavo_mediatransfer::TsMultiplexer* mMux;
    bool mScarce;
    unsigned mCalls = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool tts = data[0] & 1;
    const bool scarce = data[0] & 2;
    const size_t piece = 1 + data[1];
    data += 2;
    size -= 2;

    Tolvane::SmartPtr<pavo_mediatransfer::TsMultiplexer> mux(new pavo_mediatransfer::TsMultiplexer());
    Pool pool(mux, scarce);
    mux->setTsMultiplexerListener(&pool);
    Tolvane::SmartPtr<pavo_mediatransfer::QrtToPesTranscoder> transcoder(
        new pavo_mediatransfer::QrtToPesTranscoder(mux));
    pavo_rendering::StreamDefinition definition;
    definition.TsType = pavo_rendering::kTsQrt;
    definition.TTS = tts;
    definition.VideoPid = 0x31;
    definition.AudioPid = 0x34;
    check(transcoder->configure(definition));

    size_t at = 0;
    int stalls = 0;
    while (at < size && stalls < 4) {
        const uint32_t n = static_cast<uint32_t>(size - at < piece ? size - at : piece);
        const int taken = transcoder->handleQrtData(data + at, n);
        check(taken >= 0 && static_cast<uint32_t>(taken) <= n);
        // A held PES takes nothing until the multiplexer has room again.
        stalls = taken == 0 ? stalls + 1 : 0;
        at += static_cast<size_t>(taken);
        mux->queueOutputData(0);
    }
    transcoder->flush();
    mux->flush();
    mux->setTsMultiplexerListener(nullptr);
    return 0;
}
