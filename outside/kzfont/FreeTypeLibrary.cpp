#include "FreeTypeLibrary.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace kz_font {

FreeTypeLibrary* FreeTypeLibrary::create()
{
    FT_Library library = nullptr;
    const FT_Error error = FT_Init_FreeType(&library);
    if (error) {
        KZ_LOG(0, "FreeTypeLibrary: FreeType did not start (error %d), no fonts", int(error));
        return nullptr;
    }
    return new FreeTypeLibrary(library);
}

FreeTypeLibrary::~FreeTypeLibrary()
{
    FT_Done_FreeType(mLibrary);
}

FT_Face FreeTypeLibrary::openFace(const std::string& path)
{
    std::lock_guard<std::mutex> guard(mLock);
    FT_Face face = nullptr;
    const FT_Error error = FT_New_Face(mLibrary, path.c_str(), 0, &face);
    if (error) {
        KZ_LOG(1, "FreeTypeLibrary: font %s not readable (FreeType error %d)", path.c_str(), int(error));
        return nullptr;
    }
    if (!FT_IS_SCALABLE(face)) {
        // A bitmap-only font has fixed sizes; the callers ask for any size.
        KZ_LOG(1, "FreeTypeLibrary: font %s has no outlines, refused", path.c_str());
        FT_Done_Face(face);
        return nullptr;
    }
    // Text arrives as Unicode; a font without a Unicode map would draw
    // wrong glyphs rather than none.
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
        KZ_LOG(1, "FreeTypeLibrary: font %s has no Unicode character map, refused", path.c_str());
        FT_Done_Face(face);
        return nullptr;
    }
    return face;
}

void FreeTypeLibrary::closeFace(FT_Face face)
{
    std::lock_guard<std::mutex> guard(mLock);
    FT_Done_Face(face);
}

} // namespace kz_font
