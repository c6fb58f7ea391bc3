/*
 * Loads fonts on demand and keeps them by path and size: a lookup that misses opens the face,
 * wraps it as a KZFont and records it in both the map and the age queue, under one lock.
 */
#include "KZFontManager.h"

#include "kz/Log.h"

#include <cmath>

KZ_LOG_MODULE()

namespace kz_font {

KZFontManager::KZFontManager() : mLibrary(FreeTypeLibrary::create()) {}

KZFontManager::~KZFontManager() = default;

pavo_rendering::IFont* KZFontManager::findFont(const std::string& path, double size)
{
    std::lock_guard<std::mutex> guard(mLock);
    if (!mLibrary) {
        KZ_LOG(1, "KZFontManager: no FreeType, font %s not loaded", path.c_str());
        return nullptr;
    }
    // Negating the whole range also refuses NaN, before lround sees it.
    if (!(size > 0 && size <= kMaxPixelSize)) {
        KZ_LOG(1, "KZFontManager: font %s at size %g refused, sizes are above 0 and up to %g", path.c_str(), size,
               kMaxPixelSize);
        return nullptr;
    }
    // 24 and 24.004 both give 1536 and share one font.
    const Key key(path, std::lround(size * 64));
    auto found = mFonts.find(key);
    if (found != mFonts.end())
        return found->second.get();

    FT_Face face = mLibrary->openFace(path);
    if (!face)
        return nullptr;
    Tolvane::SmartPtr<KZFont> font = KZFont::create(mLibrary.get(), face, size, path);
    if (!font)
        return nullptr;
    // Only a successful load evicts; map and queue change together.
    if (mFonts.size() >= kMaxFonts) {
        KZ_LOG(6, "KZFontManager: %zu fonts kept, %s at %ld/64 let go", mFonts.size(),
               mOrder.front().first.c_str(), mOrder.front().second);
        mFonts.erase(mOrder.front());
        mOrder.pop_front();
    }
    mFonts[key] = font;
    mOrder.push_back(key);
    KZ_LOG(5, "KZFontManager: font %s at size %g loaded", path.c_str(), size);
    return font.get();
}

} // namespace kz_font
