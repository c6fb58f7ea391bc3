#pragma once

#include "kz/RefCount.h"

#include <mutex>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace kz_font {

// One FreeType library instance, shared by the font manager and every face
// made from it: each face keeps it alive, so a font a caller still holds
// stays usable after the manager has gone.
//
// Threads: FreeType lets faces of one library be used on different threads
// but not be made or destroyed concurrently; openFace and closeFace hold
// the library's lock.
class FreeTypeLibrary final : public Tolvane::RefCount
{
public:
    // null when FreeType could not start.
    static FreeTypeLibrary* create();

    // The face of a font file, or null (logged) when FreeType cannot read it.
    FT_Face openFace(const std::string& path);
    void closeFace(FT_Face face);

private:
    explicit FreeTypeLibrary(FT_Library library) : mLibrary(library) {}
    ~FreeTypeLibrary() override;   // only Release() deletes

    std::mutex mLock;
    FT_Library mLibrary;
};

} // namespace kz_font
