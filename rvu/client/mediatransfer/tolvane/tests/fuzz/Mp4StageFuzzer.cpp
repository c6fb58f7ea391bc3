// Fuzz entry for the MP4 stage: a file lent in streamer-sized pieces, the
// last one closing the stream, demultiplexed on the stage's worker and
// written out as PES. Whatever the file, the run ends with the end of the
// stream downstream, every input buffer comes back, and the output is whole
// PES packets of the two stream ids the stage writes, back to back.
//
// Input: byte 0 picks the size of the pieces (64 bytes to 16 KB); the rest
// is the file.

#include "Mp4TranscodeSink.h"
#include "../TestSink.h"
#include "../TranscodeTestSupport.h"

#include "kz/Log.h"
#include "kz/Selector.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

constexpr size_t kInputBufferSize = 98343;   // as the player lends them
constexpr size_t kOutputBufferSize = 16384;  // small: PES are cut at buffer ends more often

bool wholePes(const std::string& s)
{
    size_t at = 0;
    while (at < s.size()) {
        if (s.size() - at < 9 || s.compare(at, 3, std::string("\0\0\1", 3)) != 0)
            return false;
        const uint8_t id = static_cast<uint8_t>(s[at + 3]);
        const size_t length = (static_cast<uint8_t>(s[at + 4]) << 8) | static_cast<uint8_t>(s[at + 5]);
        const size_t header = 9 + static_cast<uint8_t>(s[at + 8]);
        if ((id != 0xC0 && id != 0xE0) || length == 0 || 6 + length < header || s.size() - at < 6 + length)
            return false;
        at += 6 + length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Tolvane::Selector* selector = [] {
        // Quiet: the fuzzer runs millions of inputs, and levels below 5 print
        // whatever the level, so the output goes.
        logging_set_file(nullptr);
        logging_set_level("all", -1);
        return new Tolvane::Selector("Mp4StageFuzz");
    }();
    if (size < 2 || size > (1u << 20))
        return 0;
    const size_t piece = 64u << (data[0] % 9);
    const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);

    mediatransfer_test::LendingSource source;
    mediatransfer_test::TestSink sink(false);
    mediatransfer_test::DefinitionControl control;
    {
        std::unique_ptr<pavo_mediatransfer::Mp4TranscodeSink> stage(new pavo_mediatransfer::Mp4TranscodeSink(selector));
        stage->setBufferSource(&source);
        stage->setBufferSink(&sink);
        stage->setPlayControl(&control);
        sink.setBufferSource(stage.get());
        stage->addBuffer(new mediatransfer_test::HeapDmaBuffer(kInputBufferSize));
        stage->addBuffer(new mediatransfer_test::HeapDmaBuffer(kOutputBufferSize));
        pavo_rendering::StreamDefinition definition;
        definition.TsType = pavo_rendering::kTsMp4;
        stage->setStreamDefinition(definition);
        stage->flush();

        const int lent = source.lend(*stage, file, {piece}, 1);
        check(sink.waitFor([](mediatransfer_test::TestSink& t) { return t.ended(); }, 60000));
        stage->flush();   // a run that ended early leaves input queued until the next flush
        check(source.waitReturned(lent));
        stage->shutdown();
    }
    check(sink.endings() >= 1);
    check(wholePes(sink.bytes()));
    return 0;
}
