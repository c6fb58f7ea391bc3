#pragma once

#include "kz/KZCOM.h"

#include <string>

namespace pavo_rendering {

class IFont;

// The font module's service "KZFontManager": loads a font file at a size.
//
// Threads: any.
class IFontManager : public KZCOM::ISupports
{
public:
    KZCOM_DECLARE_IID("IFontManager")

    // The font of that file at that size, or null when it cannot be loaded.
    // The manager owns it; a caller that keeps it takes a reference.
    virtual IFont* findFont(const std::string& path, double size) = 0;
};

} // namespace pavo_rendering
