#include "WirelessHandshake.h"

#include "pavotest/LogCapture.h"

#include <gtest/gtest.h>

#include <thread>

TEST(WirelessHandshake, FreeWithoutBusyOnlySaysSoAndNothingWaits)
{
    pavoapp::WirelessHandshake handshake(600000);
    pavo_test::LogCapture log;
    handshake.free();
    EXPECT_TRUE(log.contains("Updater has shutdown it's wireless manager"));
    EXPECT_TRUE(handshake.waitUntilFree());   // at once: the bound is ten minutes
}

TEST(WirelessHandshake, AWaitEndsWhenTheUpdaterFreesTheManager)
{
    pavoapp::WirelessHandshake handshake(600000);
    handshake.busy();
    std::thread updater([&] { handshake.free(); });
    EXPECT_TRUE(handshake.waitUntilFree());
    updater.join();
    // Busy again after a free: the next wait waits again.
    handshake.busy();
    std::thread again([&] { handshake.free(); });
    EXPECT_TRUE(handshake.waitUntilFree());
    again.join();
}

// A free event lost on the way: the wait gives up at its bound, says so,
// and start-up goes on.
TEST(WirelessHandshake, ALostFreeEventEndsTheWaitAtItsBound)
{
    pavoapp::WirelessHandshake handshake(50);
    handshake.busy();
    pavo_test::LogCapture log;
    EXPECT_FALSE(handshake.waitUntilFree());
    EXPECT_TRUE(log.contains("Updater did not free the wireless manager within 50 ms"));
}
