// Fuzz entry for the ISDB-Tb caption decoder: the input is caption PES
// data handed to a fresh SBTVD, started as the rendering handler starts it,
// that draws through the caption renderer into a small window of plain
// memory with fonts of fixed widths.
//
// Input: the first byte chooses the form. Bit 0 clear: the rest is PES data,
// in one block when bits 1 to 7 are 0, else in blocks of that many times 8
// bytes, as a demultiplexer may cut it. Bit 0 set: the rest is statement
// bodies, separated by the byte 0xFF (which no character set has), each
// wrapped in a data unit, a statement, a data group and a PES packet of its
// own, so that the control functions and the carry-over between bodies are
// reached without guessing the headers; an empty body resets and restarts
// the decoder, as a stream change does.
//
// Nothing may throw out of the decoder, crash or write out of bounds; the
// screen read back afterwards stays inside the decoder's grid.

#include "FixedFonts.h"
#include "MemoryWindow.h"
#include "ScreenText.h"

#include "CCRenderer.h"
#include "SBTVD.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/Log.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

cc_test::FontLog gFontLog;

// The fonts of one input: the manager keeps every font it made and the log
// every string drawn, so both go with the input.
Tolvane::SmartPtr<cc_test::FixedFontManager> freshFonts()
{
    static bool logOff = (logging_set_file(nullptr), true);
    (void)logOff;
    Tolvane::SmartPtr<cc_test::FixedFontManager> fonts(new cc_test::FixedFontManager(gFontLog));
    fonts->anyPath = true;
    KZCOM::getComponentManager()->unregisterService("KZFontManager");
    KZCOM::getComponentManager()->registerService("KZFontManager", fonts.get());
    return fonts;
}

void put24(std::vector<uint8_t>& out, size_t v)
{
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// A statement body in a PES packet with the caption PES header.
std::vector<uint8_t> wrap(const uint8_t* body, size_t length)
{
    std::vector<uint8_t> unit{0x1F, 0x20};
    put24(unit, length);
    unit.insert(unit.end(), body, body + length);
    std::vector<uint8_t> statement{0x3F};
    put24(statement, unit.size());
    statement.insert(statement.end(), unit.begin(), unit.end());
    std::vector<uint8_t> group{0x04, 0x00, 0x00, uint8_t(statement.size() >> 8), uint8_t(statement.size())};
    group.insert(group.end(), statement.begin(), statement.end());
    group.push_back(0x00);
    group.push_back(0x00);
    const size_t pesLength = group.size() + 29;
    std::vector<uint8_t> pes{0x00, 0x00, 0x01, 0xBD, uint8_t(pesLength >> 8), uint8_t(pesLength), 0x80, 0x81, 0x17,
                             0x21, 0x00, 0x01, 0x00, 0x01, 0x8E};
    pes.resize(31, 0x00);
    pes.insert(pes.end(), {0xFF, 0x80, 0xFF, 0xF0});
    pes.insert(pes.end(), group.begin(), group.end());
    return pes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 0xF000)
        return 0;
    const Tolvane::SmartPtr<cc_test::FixedFontManager> fonts = freshFonts();
    const bool bodies = data[0] & 0x01;

    Tolvane::SmartPtr<cc_test::MemoryRendering> rendering(new cc_test::MemoryRendering());
    Tolvane::SmartPtr<cc_test::MemoryWindow> window(new cc_test::MemoryWindow(320, 180));
    Tolvane::SmartPtr<pavo_cc::CCRenderer> renderer(new pavo_cc::CCRenderer(rendering.get(), nullptr));
    Tolvane::SmartPtr<pavo_cc::SBTVD> decoder(new pavo_cc::SBTVD(false));
    check(decoder->init(renderer.get()));
    decoder->setWindow(window.get());
    // Small, so that wiping the window costs little; the grid is the same.
    renderer->setResolution(320, 180);
    decoder->reset();
    decoder->start();

    const auto hand = [&](std::vector<uint8_t> block) {
        const int consumed = decoder->handleData(block.data(), int(block.size()));
        check(consumed >= 0 && consumed <= int(block.size()));
    };
    if (bodies) {
        size_t start = 1;
        for (size_t at = 1; at <= size; ++at) {
            if (at < size && data[at] != 0xFF)
                continue;
            if (at == start) {
                decoder->reset();
                decoder->start();
            } else {
                hand(wrap(data + start, at - start));
            }
            start = at + 1;
        }
    } else {
        const size_t step = (data[0] >> 1) ? size_t(data[0] >> 1) * 8 : size;
        for (size_t at = 1; at < size; at += step)
            hand(std::vector<uint8_t>(data + at, data + std::min(size, at + step)));
    }

    for (const cc_test::ScreenLine& line : cc_test::screenLines(*renderer, true, true)) {
        check(line.row >= 0 && line.row < int32_t(pavo_cc::SBTVD::kRows));
        check(line.column >= 0 && line.column < int32_t(pavo_cc::SBTVD::kColumns));
        check(!line.text.empty());
    }
    check(decoder->carriedBytes() <= pavo_cc::SBTVD::kCarryOverSize);
    decoder->shutdown();
    decoder = nullptr;
    renderer = nullptr;
    KZCOM::getComponentManager()->unregisterService("KZFontManager");
    gFontLog.takeDrawn();
    gFontLog.takeLoaded();
    return 0;
}
