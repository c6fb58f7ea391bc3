#pragma once

#include "CcTypes.h"
#include "DecoderRef.h"
#include "IDvbDecoder.h"
#include "ISbtvdDecoder.h"
#include "Interface608.h"
#include "Interface708.h"

#include "kz/SmartPtr.h"

#include <cstdint>
#include <vector>

namespace pavo_rendering {
class IRenderingService;
}
namespace pavo_windowmanager {
class IWindow;
}

namespace pavo_cc {

class CCRenderer;
class GCRenderer;

// Which caption decoders the platform gets, and how each one is made.
//
// The streaming service reports what the platform decodes as capability
// bits (the caption kinds of CcTypes.h: 1 CEA-608, 2 CEA-708, 4 DVB,
// 8 ISDB-Tb); the platform's locale decides which language-subtitle
// decoders come along. Every decoder is one row of the table in
// CaptionPipeline.cpp: the bit that asks for it, the locales it is made
// for, the line logged when it cannot be initialised, and the function that
// makes it. A decoder joins the pipeline by filling in its row's function.

// What the decoders are built on; the renderers are null when no decoder
// of the platform draws with them.
struct PipelineParts {
    pavo_rendering::IRenderingService* renderingService;
    CCRenderer* ccRenderer;
    GCRenderer* gcRenderer;
    pavo_windowmanager::IWindow* window;
};

// The decoders handed to the rendering handler; those not made are null.
struct CaptionDecoders {
    DecoderRef<Interface608> cc608;
    DecoderRef<Interface608> subtitle608;
    DecoderRef<Interface708> cc708;
    DecoderRef<Interface708> subtitle708;
    Tolvane::SmartPtr<ISbtvdDecoder> sbtvd;
    Tolvane::SmartPtr<IDvbDecoder> dvb;
};

// Makes one decoder into decoders: initialised on the parts and given the
// caption window. False when it cannot be initialised.
typedef bool (*MakeDecoder)(const PipelineParts& parts, CaptionDecoders& decoders);

constexpr uint32_t kAllLocales = ~0u;
constexpr uint32_t localeBit(int locale) { return 1u << locale; }

struct DecoderRow {
    pavo_rendering::CcTypes decoder;
    uint32_t capability;   // the streaming service's bit that asks for it
    uint32_t locales;      // bit n: made when the locale is n
    const char* failure;   // logged when it cannot be initialised
    MakeDecoder make;      // null: the decoder is not part of this build
};

// The rows in the order the decoders are made.
const std::vector<DecoderRow>& captionDecoderTable();

// The decoders a platform gets, in the order they are made, whether or not
// this build has them.
std::vector<pavo_rendering::CcTypes> planCaptionDecoders(uint32_t capabilities, int locale);

// Makes the planned decoders that this build has; a planned one that it
// lacks is logged and left null. False (with the row's line logged) when
// one cannot be initialised.
bool makeCaptionDecoders(uint32_t capabilities, int locale, const PipelineParts& parts,
                         CaptionDecoders& decoders);

// Bit 1, 2 or 8: the text renderer is needed. Bit 4: the graphical one.
constexpr uint32_t kTextCaptionBits = pavo_rendering::kCcTypeCC608 | pavo_rendering::kCcTypeCC708 |
                                      pavo_rendering::kCcTypeSBTVD;
constexpr uint32_t kGraphicalCaptionBits = pavo_rendering::kCcTypeDVB;

} // namespace pavo_cc
