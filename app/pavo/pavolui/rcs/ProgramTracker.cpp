#include "ProgramTracker.h"

#include "kz/Log.h"
#include "kz/SystemClock.h"

#include <cstdio>
#include <cstring>

KZ_LOG_MODULE()

namespace pavo_rcs {

namespace {

uint32_t systemSeconds()
{
    struct timeval now = {};
    Tolvane::readSystemClock(now);
    return static_cast<uint32_t>(now.tv_sec);
}

// Decimal digits up to the first other character; none read as 0. A number
// past the 32-bit range is as unreadable as none: wrapped, it could land
// inside the window or in the future, where it would hold back every
// clean-up.
uint32_t leadingDecimal(const std::string& text)
{
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > UINT32_MAX)
            return 0;
    }
    return static_cast<uint32_t>(value);
}

} // namespace

ProgramTracker::ProgramTracker() : ProgramTracker(Clock(&systemSeconds)) {}

ProgramTracker::ProgramTracker(Clock clock) : mClock(clock ? std::move(clock) : Clock(&systemSeconds))
{
    mNames.reserve(5);
    mTimes.reserve(5);
}

bool ProgramTracker::init(const std::string& text)
{
    mNames.clear();
    mTimes.clear();
    size_t start = 0;
    for (size_t end; (end = text.find(';', start)) != std::string::npos; start = end + 1) {
        const std::string piece = text.substr(start, end - start);
        const size_t colon = piece.find(':');
        const std::string name = colon == std::string::npos ? piece : piece.substr(0, colon);
        const uint32_t time = leadingDecimal(colon == std::string::npos ? piece : piece.substr(colon + 1));
        KZ_LOG(6, "added brand program date [%s:%u]", name.c_str(), time);
        // A brand named twice (a hand-edited or merged file) still counts
        // once against the limit: it keeps its first place and the later time.
        bool known = false;
        for (size_t i = 0; i < mNames.size() && !known; ++i) {
            if (mNames[i] == name) {
                known = true;
                if (time > mTimes[i])
                    mTimes[i] = time;
            }
        }
        if (!known) {
            mNames.push_back(name);
            mTimes.push_back(time);
        }
    }
    clearOldEntries();
    return true;
}

void ProgramTracker::clearOldEntries()
{
    const uint32_t now = mClock();
    size_t i = 0;
    while (i < mNames.size()) {
        const int64_t age = static_cast<int64_t>(now) - static_cast<int64_t>(mTimes[i]);
        if (age < 0) {
            // Until the clock passes this entry, nothing from here on can be
            // aged reliably; keeping them is the safe side of the limit.
            KZ_LOG(0, "current time less than last programmed time - system time is not accurate");
            return;
        }
        if (age < kWindowSeconds) {
            ++i;
            continue;
        }
        KZ_LOG(5, "entry [%s:%u] older than 30 days - removing", mNames[i].c_str(), mTimes[i]);
        mNames.erase(mNames.begin() + static_cast<std::ptrdiff_t>(i));
        mTimes.erase(mTimes.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

std::string ProgramTracker::getSettingString()
{
    clearOldEntries();
    std::string text;
    for (size_t i = 0; i < mNames.size(); ++i) {
        // An entry stays within 127 characters; a long name is shortened
        // rather than losing its closing ";", which would glue it to the
        // next entry when the string is read back.
        char time[16];
        snprintf(time, sizeof time, ":%u;", mTimes[i]);
        const size_t room = 127 - strlen(time);
        text += mNames[i].substr(0, room);
        text += time;
    }
    KZ_LOG(6, "returning mapping [%s]", text.c_str());
    return text;
}

void ProgramTracker::addBrand(const std::string& name)
{
    clearOldEntries();
    const uint32_t now = mClock();
    for (size_t i = 0; i < mNames.size(); ++i) {
        if (mNames[i] == name) {
            mTimes[i] = now;
            return;
        }
    }
    mNames.push_back(name);
    mTimes.push_back(now);
}

std::vector<std::string> ProgramTracker::getBrands()
{
    clearOldEntries();
    return mNames;
}

unsigned ProgramTracker::getNumEntries()
{
    clearOldEntries();
    return static_cast<unsigned>(mNames.size());
}

} // namespace pavo_rcs
