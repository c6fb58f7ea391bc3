#pragma once

#include "CdiGraphics.h"

#include "kz/Mutex.h"

namespace DirectCDI {

class Surface;

// The drawable view of a display surface: size, format and pixels come
// from the surface, which stays the presentation manager's. A CLUT-8
// configuration gives the object its own 256-entry colour table, loaded
// into the surface entry by entry as it changes.
//
// Threads: any; operations hold the object's lock.
class OnscreenGraphics : public Graphics
{
public:
    explicit OnscreenGraphics(Surface* surface);   // borrowed; may be null
    ~OnscreenGraphics() override;

    bool configure(uint32_t width, uint32_t height, uint32_t format) override;
    bool update() override;
    uint32_t getWidth() override;
    uint32_t getHeight() override;
    uint32_t getPitch() override;
    uint32_t getBPP() override;
    uint32_t getFormat() override;
    bool setFormat(uint32_t format) override;
    uint32_t getCLUTFormat() override;
    bool setCLUTFormat(uint32_t format) override;
    void* getBuffer() override;
    uint32_t* getCLUT() override;
    bool setCLUT(uint32_t first, Tolvane::vector<unsigned int>& entries) override;
    int getType() override { return kGraphicsOnscreen; }

    Surface* getSurface() const { return mSurface; }

private:
    Surface* mSurface;
    uint32_t* mCLUT;        // owned, 256 entries; CLUT-8 only
    Tolvane::Mutex mLock;
};

// Bytes per pixel of a graphics format; an unknown format logs "Unknown
// format" and gives 0.
uint32_t graphicsBytesPerPixel(uint32_t format);
// Makes a zeroed 256-entry colour table; null (logged) when memory is short.
uint32_t* newColourTable();

} // namespace DirectCDI
