// Fuzz entry for the CEA-708 decoders: the input becomes caption records as
// the rendering handler hands them to CC708 or Subtitle708, decoded by a
// fresh decoder that draws through the caption renderer into a small window
// of plain memory with fonts of fixed widths, so every drawing path runs on
// what the packets ask.
//
// Input: the first byte chooses the service (bits 0-3, 9 to 15 being no
// service at all), the locale (bit 4: 2, else 0) and the decoder (bit 5:
// Subtitle708, else CC708). Then records: a count byte and that many
// triplets (caption-info byte, first byte, second byte), as far as the
// input goes; a count is taken as it comes, so records that claim more
// than 32 triplets occur. Count bytes from 0xF0 up are calls of the caption
// handler instead: stop, start, reset, a service (the next byte), the
// published services handed back, a new window.
//
// Nothing may throw out of the decoder, crash or write out of bounds; the
// screen read back afterwards stays inside the buffers the decoders make.

#include "FixedFonts.h"
#include "MemoryWindow.h"
#include "ScreenText.h"

#include "CC708.h"
#include "CCRenderer.h"
#include "Interface708.h"
#include "Subtitle708.h"

#include "StatusManager.h"
#include "StatusNames.h"
#include "directcdi/CCData.h"
#include "kz/BoxPath.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/Log.h"
#include "platform/SimulatedPlatformSettings.h"
#include "pavotest/TempBoxRoot.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

std::string gRoot;
int gLocale = -1;

void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    StatusManager::getInstance(true);
    logging_set_file(nullptr);
    static const pavo_test::TempBoxRoot box("cc708fuzz");
    gRoot = box.path();
    static cc_test::FontLog fontLog;
    static Tolvane::SmartPtr<cc_test::FixedFontManager> fonts(new cc_test::FixedFontManager(fontLog));
    fonts->anyPath = true;
    KZCOM::getComponentManager()->registerService("KZFontManager", fonts.get());
}

void useLocale(int locale)
{
    if (locale == gLocale || gRoot.empty())
        return;
    gLocale = locale;
    std::ofstream(gRoot + "/platform.json") << "{\"getLocale\": " << locale << "}";
    Tolvane::SimulatedPlatformSettings::reload();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setUp();
    if (size == 0)
        return 0;
    useLocale(data[0] & 0x10 ? 2 : 0);
    const bool subtitles = data[0] & 0x20;

    Tolvane::SmartPtr<cc_test::MemoryRendering> rendering(new cc_test::MemoryRendering());
    Tolvane::SmartPtr<cc_test::MemoryWindow> window(new cc_test::MemoryWindow(320, 180));
    Tolvane::SmartPtr<pavo_cc::CCRenderer> renderer(new pavo_cc::CCRenderer(rendering.get(), nullptr));
    // Held by its count; used through the interface the handler uses.
    Tolvane::SmartPtr<Tolvane::RefCount> hold;
    pavo_cc::Interface708* decoder = nullptr;
    if (subtitles) {
        pavo_cc::Subtitle708* s = new pavo_cc::Subtitle708();
        hold = static_cast<Tolvane::RefCount*>(s);
        decoder = s;
    } else {
        pavo_cc::CC708* c = new pavo_cc::CC708();
        hold = static_cast<Tolvane::RefCount*>(c);
        decoder = c;
    }
    check(decoder->init(renderer.get()));
    decoder->setWindow(window.get());
    // Small, so that wiping the window costs little; the grid is the same.
    renderer->setResolution(320, 180);
    decoder->setService(pavo_cc::CCService(data[0] & 0x0F));
    decoder->start();

    size_t at = 1;
    while (at < size) {
        const uint8_t count = data[at++];
        if (count >= 0xF0) {
            switch (count & 0x0F) {
            case 0:
                decoder->stop();
                break;
            case 1:
                decoder->start();
                break;
            case 2:
                decoder->reset();
                break;
            case 3:
                if (at < size)
                    decoder->setService(pavo_cc::CCService(int8_t(data[at++])));
                break;
            case 4:
                StatusManager::getInstance(false)->sync(10000);
                decoder->setAvailableServices(
                    StatusManager::getInstance(false)->getClientInfoValue(pavo_status::kDisplayCCAvailableCCServices));
                break;
            default:
                window = new cc_test::MemoryWindow(320, 180);
                decoder->setWindow(window.get());
                renderer->setResolution(320, 180);
                break;
            }
            continue;
        }
        pavo_rendering::CCData record;
        memset(&record, 0, sizeof record);
        record.Cc608Count = count;
        for (unsigned i = 0; i < count && i < pavo_rendering::CCData::kMax608 && at + 3 <= size; ++i, at += 3) {
            record.Cc608Type[i] = data[at];
            record.Cc608Data1[i] = data[at + 1];
            record.Cc608Data2[i] = data[at + 2];
        }
        decoder->processCCData(record);
    }

    // CC708's windows cover the grid; a subtitle window of up to 16 rows
    // starts that far above the grid's end and reaches as far below it as
    // the grid is high.
    for (const cc_test::ScreenLine& line : cc_test::screenLines(*renderer, true, true)) {
        check(line.row >= (subtitles ? -1 : 0) && line.row < (subtitles ? 29 : 15));
        check(line.column >= 0 && line.column < (subtitles ? 64 : 42));
        check(!line.text.empty());
    }
    decoder->shutdown();
    return 0;
}
