// Fuzz entry for the DVB subtitle decoder: the input, cut into pieces,
// goes through reassembly, segment parsing, display building and, on the
// decoder's check thread, drawing into graphics buffers in memory and
// placing them on a caption window smaller than any display, so that every
// region placed is also shrunk.
//
// Input: byte 0 sets the piece size (1 + its value, up to 256); bytes 1 to
// 5 the video clock (33 bits, big-endian in the low bits); the rest is the
// subtitle stream. Displays within the decoder's window of the clock are
// drawn before the next input; the rest are dropped by a reset.
//
// Nothing may crash, hang, throw out of the decoder or write out of bounds.

#include "DvbMemoryRendering.h"
#include "MemoryWindow.h"

#include "DVB.h"
#include "GCRenderer.h"

#include "kz/Log.h"

#include <cstdlib>

namespace {

struct Decoder {
    Decoder()
    {
        logging_set_file(nullptr);
        rendering = new cc_test::DvbMemoryRendering();
        // No application thread: the renderer works on its caller's.
        renderer = new pavo_cc::GCRenderer(nullptr, rendering.get());
        window = new cc_test::MemoryWindow(160, 120);
        renderer->setWindow(window.get());
        renderer->setResolution(160, 120);
        dvb = new pavo_cc::DVB();
        if (!dvb->init(rendering.get(), renderer.get()))
            abort();
        dvb->start();
    }
    Tolvane::SmartPtr<cc_test::DvbMemoryRendering> rendering;
    Tolvane::SmartPtr<cc_test::MemoryWindow> window;
    Tolvane::SmartPtr<pavo_cc::GCRenderer> renderer;
    Tolvane::SmartPtr<pavo_cc::DVB> dvb;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An object, not a pointer left to the end: its destructor stops the
    // check thread at exit, before the foundation's own statics (the lock
    // behind every reference count) are destroyed under that thread.
    static Decoder decoder;
    if (size < 6)
        return 0;
    const size_t piece = size_t(data[0]) + 1;
    uint64_t clock = 0;
    for (int i = 1; i <= 5; ++i)
        clock = (clock << 8) | data[i];
    decoder.rendering->streaming->pts = clock & ((uint64_t(1) << 33) - 1);
    std::vector<uint8_t> copy(data + 6, data + size);
    for (size_t at = 0; at < copy.size(); at += piece) {
        const size_t n = std::min(piece, copy.size() - at);
        decoder.dvb->handleData(copy.data() + at, int(n));
    }
    for (int i = 0; i < 4; ++i)
        decoder.dvb->syncWithCheckThread();
    decoder.dvb->reset();
    return 0;
}
