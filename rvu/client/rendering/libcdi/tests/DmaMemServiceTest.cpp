// DMA buffers from the demux manager's simulated contiguous memory: the
// pool made once, buffers carved and given back, and a buffer that outlives
// its service.

#include "RenderingBox.h"

#include "DmaMemService.h"
#include "RenderingService.h"

#include "StatusManager.h"
#include "directcdi/CDIManager.h"
#include "directcdi/demux/Demux.h"
#include "kz/SmartPtr.h"

#include <cstring>

using namespace pavo_rendering;

namespace {

constexpr size_t kMiB = 1u << 20;

} // namespace

class DmaMemServiceTest : public RenderingBox
{
protected:
    void SetUp() override
    {
        StatusManager::getInstance(true);
        RenderingBox::SetUp();
        logging_set_level("rvu/client/rendering/libcdi", 7);
        mService = new RenderingService();
        ASSERT_TRUE(mService->init());
        mDma = mService->getDmaMemService();
        ASSERT_TRUE(mDma);
    }

    void TearDown() override
    {
        mDma = nullptr;
        mService = nullptr;
        RenderingBox::TearDown();
    }

    Tolvane::SmartPtr<RenderingService> mService;
    Tolvane::SmartPtr<IDmaMemService> mDma;
};

TEST_F(DmaMemServiceTest, PoolIsMadeOnceAndNeverResized)
{
    EXPECT_EQ(nullptr, mDma->allocateDmaBuffer(4096));
    EXPECT_TRUE(logged(0, "DmaMemService has not been inited."));

    ASSERT_TRUE(mDma->init(8 * kMiB));
    DirectCDI::Demux* demux = mService->getCDIManager()->getDemux();
    EXPECT_EQ(8 * kMiB, demux->getContigMemSize());
    EXPECT_TRUE(mDma->init(4 * kMiB));    // fits in what is there
    EXPECT_FALSE(mDma->init(16 * kMiB));  // would need a larger pool
    EXPECT_TRUE(logged(2, "DmaMemService already inited!"));
    EXPECT_EQ(8 * kMiB, demux->getContigMemSize());

    // Direct access sees the same memory.
    Tolvane::SmartPtr<IDmaMem> direct(new DmaMem(demux));
    EXPECT_EQ(demux->getContigMemBuffer(), direct->getContigMemBuffer());
    EXPECT_EQ(8 * kMiB, direct->getContigMemSize());
    EXPECT_FALSE(direct->initContigMem(kMiB));   // there is one already
    Tolvane::SmartPtr<IDmaMem> none(new DmaMem(nullptr));
    EXPECT_TRUE(logged(1, "NULL Demux"));
    EXPECT_EQ(nullptr, none->getContigMemBuffer());
    EXPECT_EQ(0u, none->getContigMemSize());
}

TEST_F(DmaMemServiceTest, BuffersAreCarvedAlignedAndGivenBack)
{
    ASSERT_TRUE(mDma->init(kMiB));
    uint8_t* pool = static_cast<uint8_t*>(mService->getCDIManager()->getDemux()->getContigMemBuffer());

    Tolvane::SmartPtr<IDmaBuffer> a(mDma->allocateDmaBuffer(100));
    Tolvane::SmartPtr<IDmaBuffer> b(mDma->allocateDmaBuffer(kMiB / 2));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(1, a->getRefCount());   // the caller's is the first reference
    for (IDmaBuffer* buffer : {a.get(), b.get()}) {
        EXPECT_TRUE(buffer->isValid());
        EXPECT_GE(buffer->getBuffer(), pool);
        EXPECT_LE(buffer->getBuffer() + buffer->getSize(), pool + kMiB);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(buffer->getBuffer()) % 128);
        EXPECT_EQ(0u, buffer->getFlags());
        EXPECT_EQ(0u, buffer->getStreamToken());
    }
    EXPECT_EQ(100u, a->getSize());
    EXPECT_TRUE(a->getBuffer() + 100 <= b->getBuffer() || b->getBuffer() + kMiB / 2 <= a->getBuffer());

    // No room: nothing handed out, and said so.
    EXPECT_EQ(nullptr, mDma->allocateDmaBuffer(kMiB / 2));
    EXPECT_TRUE(logged(2, "DMA buffer creation failed!"));
    EXPECT_TRUE(logged(0, "DmaBuffer has no backing buffer."));
    EXPECT_EQ(nullptr, mDma->allocateDmaBuffer(0));

    // Released memory is there again.
    b = nullptr;
    Tolvane::SmartPtr<IDmaBuffer> c(mDma->allocateDmaBuffer(kMiB / 2));
    ASSERT_TRUE(c);

    c->setFlags(9);
    c->setStreamToken(77);
    c->clearFlags();
    EXPECT_EQ(0u, c->getFlags());
    EXPECT_EQ(77u, c->getStreamToken());
    c->clearStreamToken();
    EXPECT_EQ(0u, c->getStreamToken());
}

TEST_F(DmaMemServiceTest, BufferOutlivesItsService)
{
    ASSERT_TRUE(mDma->init(kMiB));
    char pool[64];
    snprintf(pool, sizeof pool, "Freed mem pool addr=%p size=%zu",
             mService->getCDIManager()->getDemux()->getContigMemBuffer(), kMiB);
    Tolvane::SmartPtr<IDmaBuffer> kept(mDma->allocateDmaBuffer(4096));
    ASSERT_TRUE(kept);
    // The service goes, and the rendering service with it; the buffer keeps
    // the pool's bookkeeping, which its release still needs.
    mDma = nullptr;
    mService = nullptr;
    EXPECT_FALSE(logged(7, pool));
    kept = nullptr;
    EXPECT_TRUE(logged(7, pool));
}
