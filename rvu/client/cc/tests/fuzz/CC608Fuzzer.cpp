// Fuzz entry for the CEA-608 decoder: the input becomes caption records as
// the video decoder delivers them, decoded by a fresh CC608 that draws
// through the caption renderer into a small window of plain memory with
// fonts of fixed widths, so every drawing path runs on what the pairs ask.
//
// Input: the first byte chooses the service (bits 0-3, 9 to 15 being no
// service at all) and the locale (bit 4: 2, else 0). Then records: a count
// byte and that many triplets (caption-info byte, first byte, second byte),
// as far as the input goes; a count is taken as it comes, so records that
// claim more than 32 pairs occur. Count bytes from 0xF0 up are calls of the
// caption handler instead: stop, start, reset, a service (the next byte),
// the published services handed back, a new window.
//
// Nothing may throw out of the decoder, crash or write out of bounds; the
// screen read back afterwards stays inside the grid.

#include "FixedFonts.h"
#include "MemoryWindow.h"
#include "ScreenText.h"

#include "CC608.h"
#include "CCRenderer.h"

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
    static const pavo_test::TempBoxRoot box("cc608fuzz");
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

    Tolvane::SmartPtr<cc_test::MemoryRendering> rendering(new cc_test::MemoryRendering());
    Tolvane::SmartPtr<cc_test::MemoryWindow> window(new cc_test::MemoryWindow(320, 180));
    Tolvane::SmartPtr<pavo_cc::CCRenderer> renderer(new pavo_cc::CCRenderer(rendering.get(), nullptr));
    Tolvane::SmartPtr<pavo_cc::CC608> decoder(new pavo_cc::CC608());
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
            case 5:
                window = new cc_test::MemoryWindow(320, 180);
                decoder->setWindow(window.get());
                renderer->setResolution(320, 180);
                break;
            default:
                decoder->dumpHistory();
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

    for (const cc_test::ScreenLine& line : cc_test::screenLines(*renderer, true, true)) {
        check(line.row >= 0 && line.row < 15);
        check(line.column >= 0 && line.column < 42);
        check(!line.text.empty());
    }
    decoder->shutdown();
    return 0;
}
