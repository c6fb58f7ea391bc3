/*
 * Sets up the demultiplexer's contiguous memory once and hands out counted buffers from a pool
 * laid over it. A second, thinner class forwards the memory calls straight to a demux and answers
 * false, null or 0 when it has none.
 */
#include "DmaMemService.h"

#include "directcdi/CDIManager.h"
#include "directcdi/demux/Demux.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_rendering {

DmaMemService::DmaMemService(DirectCDI::CDIManager* cdiManager) : mCDIManager(cdiManager), mDemux(nullptr) {}

bool DmaMemService::init(size_t poolSize)
{
    // A repeated init keeps the existing pool and only checks the size: with 4 MB set up, asking
    // for 2 MB succeeds and 8 MB fails.
    if (mPool) {
        KZ_LOG(2, "DmaMemService already inited!");
        return poolSize <= mDemux->getContigMemSize();
    }
    mDemux = mCDIManager ? mCDIManager->getDemux() : nullptr;
    if (!mDemux) {
        KZ_LOG(0, "Couldn't get demux.");
        return false;
    }
    if (!mDemux->initContigMem(poolSize)) {
        KZ_LOG(0, "Couldn't init dma. poolSize=%zu", poolSize);
        return false;
    }
    // Set last, so after a failed init mPool is still null and init can be tried again.
    mPool = new DmaPool(mDemux->getContigMemBuffer(), mDemux->getContigMemSize());
    return true;
}

IDmaBuffer* DmaMemService::allocateDmaBuffer(size_t size)
{
    if (!mPool) {
        KZ_LOG(0, "DmaMemService has not been inited.");
        return nullptr;
    }
    DmaBuffer* buffer = new DmaBuffer(mPool.get(), size);
    if (!buffer->isValid()) {
        KZ_LOG(0, "DmaBuffer has no backing buffer.");
        Tolvane::SmartPtr<DmaBuffer> discard(buffer);   // counted from 0: this ends it
        return nullptr;
    }
    // Handed over with count 0: the caller takes the first reference.
    return buffer;
}

DmaMem::DmaMem(DirectCDI::Demux* demux) : mDemux(demux)
{
    if (!mDemux)
        KZ_LOG(1, "NULL Demux");
}

bool DmaMem::initContigMem(size_t size)
{
    return mDemux && mDemux->initContigMem(size);
}

void* DmaMem::getContigMemBuffer()
{
    return mDemux ? mDemux->getContigMemBuffer() : nullptr;
}

size_t DmaMem::getContigMemSize()
{
    return mDemux ? mDemux->getContigMemSize() : 0;
}

} // namespace pavo_rendering
