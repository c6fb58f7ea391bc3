#include "BuildTime.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace pavoapp {

uint32_t buildTime()
{
    // "Mmm dd yyyy", as the compiler gives it.
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* date = __DATE__;
    char month[4] = {};
    int day = 0, year = 0;
    if (sscanf(date, "%3s %d %d", month, &day, &year) != 3)
        return 0;
    const char* found = strstr(kMonths, month);
    if (!found)
        return 0;
    struct tm built = {};
    built.tm_year = year - 1900;
    built.tm_mon = static_cast<int>((found - kMonths) / 3);
    built.tm_mday = day;
    // The day starts at midnight in the build's time zone at the latest.
    const time_t seconds = timegm(&built) - 24 * 3600;
    return seconds > 0 ? static_cast<uint32_t>(seconds) : 0;
}

} // namespace pavoapp
