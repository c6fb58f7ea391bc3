#pragma once

#include "IBlitter.h"

#include "kz/Mutex.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

namespace pavo_rendering {

// The blitter every component draws with: forwards each operation to the
// blitter it wraps and, while statistics listeners are registered, times it
// and reports its kind, duration, pixel count and result to them.
//
// Threads: any. Every blit runs under one recursive lock, listeners or not,
// so the local UI, the captions and the remote UI never draw at the same
// time; listeners are called with it held, on the blitting thread.
// enableBlitQueue and dispatchBlitQueue are passed on without the lock.
class BlitStatManager final : public IBlitter
{
public:
    explicit BlitStatManager(IBlitter* blitter);   // holds a reference

    // copyBlit to colorKeyResizeBlit of IBlitter, each forwarded:
#include "IBlitterOverrides.inc"
    bool shadeAlphaBlit(IGraphicsBuffer* dst, const Point& dstPoint, const Color& color,
                        const uint8_t* alpha, const RectSize& size, BlitFlags flags,
                        bool flag = false, bool isBlitQueue = false) override;
    // A null listener is ignored; one added twice is told twice.
    void addBlitStatListener(IBlitStatListener* listener) override;     // borrowed
    void removeBlitStatListener(IBlitStatListener* listener) override;  // every occurrence
    bool enableBlitQueue() override;
    bool dispatchBlitQueue() override;

private:
    ~BlitStatManager() override {}   // only Release() deletes

    // Runs one forwarded blit under the lock and reports it when anyone listens.
    template <class Blit>
    bool run(BlitType type, uint32_t pixels, bool flag, bool isBlitQueue, Blit blit);
    void notifyListeners(BlitType type, uint32_t timeUs, uint32_t pixels, bool flag,
                         bool isBlitQueue, bool result);

    Tolvane::Mutex mMutex;                            // recursive
    Tolvane::vector<IBlitStatListener*> mListeners;   // borrowed, in registration order
    Tolvane::SmartPtr<IBlitter> mBlitter;
};

} // namespace pavo_rendering
