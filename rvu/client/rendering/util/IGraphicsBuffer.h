#pragma once

#include "RenderingTypes.h"

#include "kz/RefCount.h"

namespace pavo_rendering {

// The pixel buffer of the whole system: display planes, off-screen buffers
// and still pictures. Blitters, image decoders and the user interfaces draw
// into it.
//
// Threads: one user at a time (the buffer's owner); no call locks. The dirty
// flag alone may be read and cleared on another thread than the one that
// draws (the window manager composing a window's buffer).
class IGraphicsBuffer : public Tolvane::RefCount
{
public:
    virtual RectSize getSize() = 0;
    virtual PixelFormatEnum::PixelFormat getPixelFormat() = 0;
    virtual bool setCLUT(CLUT& clut) = 0;
    virtual const CLUT& getCLUT() = 0;
    // The pixel memory and its row length in bytes. Locks are not counted:
    // a lock only tells the buffer that the caller may now write.
    virtual bool lockBuffer(uint8_t*& buffer, uint32_t& pitch) = 0;
    virtual void unlockBuffer() = 0;
    virtual bool clear() = 0;
    // Set by every writer; cleared by the buffer's readers.
    virtual void setDirty(bool dirty) { (void)dirty; }
    virtual bool isDirty() { return true; }
};

} // namespace pavo_rendering
