#include "netmesh/WirelessManager.h"

#include <fstream>

#include "kz/BoxPath.h"
#include "kz/Log.h"
#include "netmesh/NetworkInterfaceMonitor.h"

KZ_LOG_MODULE()

namespace pavo {
namespace net {

namespace {
// A status line longer than this is not one the link writes.
constexpr size_t kMaxLine = 512;
} // namespace

WirelessManager::WirelessManager() : mInterfaces(new NetworkInterfaceMonitor()), mStarted(false) {}

Tolvane::vector<Tolvane::SmartPtr<IInterfaceInfo>> WirelessManager::getInterfaces()
{
    return mInterfaces->getInterfaces();
}

void WirelessManager::addInterfaceListener(INetworkInterfaceListener* listener)
{
    mInterfaces->addInterfaceListener(listener);
}

void WirelessManager::removeInterfaceListener(INetworkInterfaceListener* listener)
{
    mInterfaces->removeInterfaceListener(listener);
}

bool WirelessManager::init()
{
    const std::string path = Tolvane::boxPath(kConfigFile);
    std::map<std::string, std::string> statuses;
    std::ifstream in(path);
    bool ok = static_cast<bool>(in);
    if (!ok)
        KZ_LOG(2, "WirelessManager: no link description at %s, the link reports nothing", path.c_str());
    std::string line;
    unsigned number = 0;
    while (ok && std::getline(in, line)) {
        ++number;
        const size_t equals = line.find('=');
        if (line.empty() || line[0] == '#')
            continue;
        if (line.size() > kMaxLine || equals == std::string::npos || equals == 0) {
            KZ_LOG(2, "WirelessManager: %s line %u is no status=value, skipped", path.c_str(), number);
            continue;
        }
        statuses[line.substr(0, equals)] = line.substr(equals + 1);
    }
    std::lock_guard<std::mutex> guard(mLock);
    mStatuses.swap(statuses);
    KZ_LOG(5, "WirelessManager: link has %zu statuses", mStatuses.size());
    return ok;
}

void WirelessManager::start()
{
    std::lock_guard<std::mutex> guard(mLock);
    mStarted = true;
}

void WirelessManager::stop()
{
    std::lock_guard<std::mutex> guard(mLock);
    mStarted = false;
}

bool WirelessManager::isStarted()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mStarted;
}

std::string WirelessManager::getStatus(const std::string& name)
{
    std::lock_guard<std::mutex> guard(mLock);
    const auto found = mStatuses.find(name);
    return found == mStatuses.end() ? std::string() : found->second;
}

} // namespace net
} // namespace pavo
