#include "kz/BestFitAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

alignas(128) unsigned char gPool[1024 + 128];

size_t offsetOf(void* p)
{
    return static_cast<unsigned char*>(p) - gPool;
}

} // namespace

TEST(BestFitAllocator, TakesTheSmallestHoleAndMergesFreedNeighbours)
{
    Tolvane::BestFitAllocator pool(gPool, 1024, 128);
    void* a = pool.allocate(100);    // rounded up to one granule
    void* b = pool.allocate(300);    // three granules
    void* c = pool.allocate(128);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(0u, offsetOf(a));
    EXPECT_EQ(128u, offsetOf(b));
    EXPECT_EQ(512u, offsetOf(c));
    EXPECT_EQ(384u, pool.getFreeSpace());
    EXPECT_EQ(nullptr, pool.allocate(385));
    EXPECT_EQ(nullptr, pool.allocate(0));

    pool.free(a);   // holes: 128 at 0, 384 at 640
    void* small = pool.allocate(1);
    EXPECT_EQ(0u, offsetOf(small));   // the best fit, not the first big one

    pool.free(b);
    pool.free(c);   // merges with b's piece and the tail
    EXPECT_EQ(896u, pool.getFreeSpace());
    void* big = pool.allocate(896);
    EXPECT_EQ(128u, offsetOf(big));

    pool.free(gPool + 5);   // never handed out: logged and ignored
    pool.free(nullptr);
    pool.free(big);
    pool.free(small);
    EXPECT_EQ(1024u, pool.getFreeSpace());
    EXPECT_EQ(0u, offsetOf(pool.allocate(1024)));
}

TEST(BestFitAllocator, AlignsAMisalignedBlockToTheGranule)
{
    Tolvane::BestFitAllocator pool(gPool + 1, 1024 + 127, 128);
    void* p = pool.allocate(1);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 128);
    EXPECT_EQ(128u, offsetOf(p));
    EXPECT_EQ(896u, pool.getFreeSpace());   // only whole granules inside the block

    Tolvane::BestFitAllocator tiny(gPool + 1, 100, 128);
    EXPECT_EQ(nullptr, tiny.allocate(1));
}
