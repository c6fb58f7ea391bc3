#pragma once

#include "FreeTypeLibrary.h"
#include "KZFont.h"

#include "IFontManager.h"

#include "kz/SmartPtr.h"
#include "kz/Supports.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace kz_font {

// The service "KZFontManager": fonts by file and size, each made once and
// kept for the next caller (up to kMaxFonts; the oldest is let go first,
// and lives on while a caller holds it).
//
// Threads: any; findFont calls are serialised.
class KZFontManager final : public KZCOM::Supports<pavo_rendering::IFontManager>
{
public:
    static constexpr size_t kMaxFonts = 32;
    static constexpr double kMaxPixelSize = 1024;

    KZFontManager();

    // Null for a file FreeType cannot read as a scalable Unicode font, and
    // for a size outside (0, kMaxPixelSize].
    pavo_rendering::IFont* findFont(const std::string& path, double size) override;

private:
    ~KZFontManager() override;   // only Release() deletes

    typedef std::pair<std::string, long> Key;   // the path and the size in 1/64 pixels

    std::mutex mLock;
    Tolvane::SmartPtr<FreeTypeLibrary> mLibrary;   // null when FreeType did not start
    std::map<Key, Tolvane::SmartPtr<KZFont>> mFonts;
    std::deque<Key> mOrder;                        // of mFonts, oldest first
};

} // namespace kz_font
