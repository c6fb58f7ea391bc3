#include "cdisim/DecodeTarget.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace cdisim {

namespace {

// Targets come and go with the nodes of a box, also while another thread
// looks one up, so the list has a lock of its own. It is only ever taken
// inside the simulator's lock or alone, never the other way round.
std::mutex& registryLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<DecodeTarget*>& registry()
{
    static std::vector<DecodeTarget*> targets;
    return targets;
}

std::atomic<uint64_t> gStamp{0};

} // namespace

DecodeTarget::DecodeTarget()
{
    std::lock_guard<std::mutex> guard(registryLock());
    registry().push_back(this);
}

DecodeTarget::~DecodeTarget()
{
    std::lock_guard<std::mutex> guard(registryLock());
    auto& targets = registry();
    targets.erase(std::remove(targets.begin(), targets.end(), this), targets.end());
}

bool DecodeTarget::findLocked(const std::string& decoderNode, DecodePicture& picture)
{
    std::lock_guard<std::mutex> guard(registryLock());
    bool found = false;
    for (DecodeTarget* target : registry()) {
        DecodePicture candidate;
        if (!target->decodePictureLocked(decoderNode, candidate))
            continue;
        if (!found || candidate.stamp > picture.stamp) {
            picture = candidate;
            found = true;
        }
    }
    return found;
}

DecodePicture::Layout DecodeTarget::layoutOf(uint32_t format, bool bigEndian)
{
    using Layout = DecodePicture::Layout;
    switch (format) {
    case 0x2:
    case 0x10:
    case 0x800:
    case 0x1000:
    case 0x4000:
        return bigEndian ? Layout::Argb : Layout::Bgra;
    case 0x100000:
    case 0x200000:
        return bigEndian ? Layout::Bgra : Layout::Argb;
    case 0x200:
        return Layout::Rgb;
    default:
        return Layout::None;
    }
}

uint64_t DecodeTarget::nextStamp()
{
    return ++gStamp;
}

} // namespace cdisim
