/*
 * Turns the platform's capability bits and locale into a set of initialised caption decoders. One
 * table drives both the planning and the making: planned() decides whether a row applies,
 * planCaptionDecoders() lists the matching kinds, and makeCaptionDecoders() calls each matching
 * row's function. These functions build a decoder on the shared renderers and window and put it
 * into the caller's CaptionDecoders. Row order is creation order, and the first decoder that fails
 * to initialise ends the run.
 */
#include "CaptionPipeline.h"

#include "CC608.h"
#include "CC708.h"
#include "DVB.h"
#include "SBTVD.h"
#include "Subtitle608.h"
#include "Subtitle708.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_cc {

namespace {

// The slot in decoders is filled only after init() has succeeded, so a decoder that fails leaves
// its slot as it was and goes away with the local pointer. The other make functions follow the
// same order.
bool makeCC608(const PipelineParts& parts, CaptionDecoders& decoders)
{
    Tolvane::SmartPtr<CC608> decoder(new CC608());
    if (!decoder->init(parts.ccRenderer))
        return false;
    decoder->setWindow(parts.window);
    decoders.cc608 = decoder.get();
    return true;
}

// Unlike the text decoders, this one is initialised on the graphical renderer and also needs the
// rendering service.
bool makeDVB(const PipelineParts& parts, CaptionDecoders& decoders)
{
    Tolvane::SmartPtr<DVB> decoder(new DVB());
    if (!decoder->init(parts.renderingService, parts.gcRenderer))
        return false;
    decoder->setWindow(parts.window);
    decoders.dvb = decoder.get();
    return true;
}

bool makeSubtitle608(const PipelineParts& parts, CaptionDecoders& decoders)
{
    Tolvane::SmartPtr<Subtitle608> decoder(new Subtitle608());
    if (!decoder->init(parts.ccRenderer))
        return false;
    decoder->setWindow(parts.window);
    decoders.subtitle608 = decoder.get();
    return true;
}

bool makeCC708(const PipelineParts& parts, CaptionDecoders& decoders)
{
    Tolvane::SmartPtr<CC708> decoder(new CC708());
    if (!decoder->init(parts.ccRenderer))
        return false;
    decoder->setWindow(parts.window);
    decoders.cc708 = decoder.get();
    return true;
}

bool makeSubtitle708(const PipelineParts& parts, CaptionDecoders& decoders)
{
    Tolvane::SmartPtr<Subtitle708> decoder(new Subtitle708());
    if (!decoder->init(parts.ccRenderer))
        return false;
    decoder->setWindow(parts.window);
    decoders.subtitle708 = decoder.get();
    return true;
}

bool makeSBTVD(const PipelineParts& parts, CaptionDecoders& decoders)
{
    Tolvane::SmartPtr<SBTVD> decoder(new SBTVD(false));
    if (!decoder->init(parts.ccRenderer))
        return false;
    decoder->setWindow(parts.window);
    decoders.sbtvd = decoder.get();
    return true;
}

const char* decoderName(CcTypes decoder)
{
    switch (decoder) {
    case kCcTypeCC608: return "CC608";
    case kCcTypeCC708: return "CC708";
    case kCcTypeDVB: return "DVB";
    case kCcTypeSBTVD: return "SBTVD";
    case kCcTypeSubtitle608: return "Subtitle608";
    case kCcTypeSubtitle708: return "Subtitle708";
    }
    return "?";
}

} // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. In the two subtitle rows the decoder and the capability differ: the bit for the
// plain caption kind asks for them.
const std::vector<DecoderRow>& captionDecoderTable()
{
    // Latin-American locales (2 and 3) carry language subtitles in the
    // CEA-608 data; only locale 2 in the CEA-708 data, and there the
    // subtitle decoder is made before the caption decoder.
    static const std::vector<DecoderRow> table = {
        {kCcTypeCC608, kCcTypeCC608, kAllLocales, "Failed to initialize CC608 parser", makeCC608},
        {kCcTypeSubtitle608, kCcTypeCC608, localeBit(2) | localeBit(3), "Failed to initialize Subtitle608 parser",
         makeSubtitle608},
        {kCcTypeSubtitle708, kCcTypeCC708, localeBit(2), "Failed to initialize Subtitle708 parser", makeSubtitle708},
        {kCcTypeCC708, kCcTypeCC708, kAllLocales, "Failed to initialize CC708 parser", makeCC708},
        {kCcTypeSBTVD, kCcTypeSBTVD, kAllLocales, "Failed to initialize SBTVD parser", makeSBTVD},
        {kCcTypeDVB, kCcTypeDVB, kAllLocales, "failed to initialize DVB parser", makeDVB},
    };
    return table;
}

namespace {

// Capabilities 3 (CEA-608 and CEA-708) at locale 2 select CC608, Subtitle608, Subtitle708 and
// CC708, in that order; at locale 3 Subtitle708 drops out.
bool planned(const DecoderRow& row, uint32_t capabilities, int locale)
{
    if (!(capabilities & row.capability))
        return false;
    if (row.locales == kAllLocales)
        return true;
    // The range check must come before the shift, since shifting a 32-bit value by a negative
    // count or by 32 or more is undefined. A locale outside 0 to 31 still gets the rows made for
    // all locales.
    return locale >= 0 && locale < 32 && (row.locales & localeBit(locale));
}

} // namespace

std::vector<CcTypes> planCaptionDecoders(uint32_t capabilities, int locale)
{
    std::vector<CcTypes> plan;
    for (const DecoderRow& row : captionDecoderTable())
        if (planned(row, capabilities, locale))
            plan.push_back(row.decoder);
    return plan;
}

// On failure the decoders made by earlier rows stay in decoders; the caller has to discard them.
bool makeCaptionDecoders(uint32_t capabilities, int locale, const PipelineParts& parts, CaptionDecoders& decoders)
{
    for (const DecoderRow& row : captionDecoderTable()) {
        if (!planned(row, capabilities, locale))
            continue;
        // A row without a function is not an error: the loop goes on, and the remaining kinds
        // still work.
        if (!row.make) {
            KZ_LOG(2, "The platform decodes %s captions, but this build has no %s decoder; they are not shown",
                   decoderName(row.decoder), decoderName(row.decoder));
            continue;
        }
        if (!row.make(parts, decoders)) {
            KZ_LOG(1, "%s", row.failure);
            return false;
        }
        if (row.decoder == kCcTypeDVB)
            KZ_LOG(6, "Initialized DVB Successfully");
    }
    return true;
}

} // namespace pavo_cc
