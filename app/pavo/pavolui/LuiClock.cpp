/*
 * Reads the time through a replaceable function held in an atomic pointer, so swapping the reader
 * never tears a concurrent read; system time steps in when the clock fails.
 */
#include "LuiClock.h"

#include "kz/SystemClock.h"

#include <atomic>
#include <ctime>

namespace pavo_localui {

namespace {

int64_t boxClock()
{
    struct timeval now = {};
    if (!Tolvane::readSystemClock(now))
        return static_cast<int64_t>(time(nullptr));
    return static_cast<int64_t>(now.tv_sec);
}

std::atomic<int64_t (*)()> gReader{&boxClock};

} // namespace

int64_t luiWallClockSeconds()
{
    return gReader.load()();
}

void setLuiWallClock(int64_t (*reader)())
{
    gReader.store(reader ? reader : &boxClock);
}

} // namespace pavo_localui
