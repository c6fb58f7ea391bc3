/*
 * Keeps the map from command names to borrowed providers and lets callers look one up or visit
 * them all. One mutex guards the map; a second, shared lock is held during visits, so that
 * unregistering waits until they have finished.
 */
#include "ProviderRegistry.h"

#include <mutex>

namespace pavo_rui {

void ProviderRegistry::registerProvider(IServiceProvider* provider, const std::string& name)
{
    Tolvane::AutoLock lock(mMutex);
    mProviders[name] = provider;
}

void ProviderRegistry::unregisterProvider(IServiceProvider* provider)
{
    // A visit that took the provider before it went may still be inside it.
    std::unique_lock<std::shared_mutex> visits(mVisits);
    // Taken after mVisits, the order forEachProvider uses too. The other way round, this call
    // could hold mMutex while waiting for a visit that needs it in getProviders.
    Tolvane::AutoLock lock(mMutex);
    for (auto it = mProviders.begin(); it != mProviders.end();) {
        if (it->second == provider)
            it = mProviders.erase(it);
        else
            ++it;
    }
}

void ProviderRegistry::unregisterProvider(IServiceProvider*, const std::string& name)
{
    std::unique_lock<std::shared_mutex> visits(mVisits);
    Tolvane::AutoLock lock(mMutex);
    mProviders.erase(name);
}

std::vector<IServiceProvider*> ProviderRegistry::getProviders()
{
    Tolvane::AutoLock lock(mMutex);
    std::vector<IServiceProvider*> providers;
    // A provider registered under two names is listed once, at the place of its first name in map
    // order.
    for (const auto& entry : mProviders) {
        bool seen = false;
        for (IServiceProvider* provider : providers)
            seen = seen || provider == entry.second;
        if (!seen)
            providers.push_back(entry.second);
    }
    return providers;
}

void ProviderRegistry::forEachProvider(const std::function<void(IServiceProvider*)>& f)
{
    std::shared_lock<std::shared_mutex> visits(mVisits);
    // The loop runs over a copy with mMutex free, so f may call findProvider. Unregistering from f
    // would wait for the shared lock its own thread holds.
    for (IServiceProvider* provider : getProviders())
        f(provider);
}

IServiceProvider* ProviderRegistry::findProvider(const std::string& name)
{
    Tolvane::AutoLock lock(mMutex);
    const auto it = mProviders.find(name);
    return it == mProviders.end() ? nullptr : it->second;
}

void ProviderRegistry::clear()
{
    Tolvane::AutoLock lock(mMutex);
    mProviders.clear();
}

} // namespace pavo_rui
