#include "ProviderRegistry.h"

namespace pavo_rui {

void ProviderRegistry::registerProvider(IServiceProvider* provider, const std::string& name)
{
    Tolvane::AutoLock lock(mMutex);
    mProviders[name] = provider;
}

void ProviderRegistry::unregisterProvider(IServiceProvider* provider)
{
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
    Tolvane::AutoLock lock(mMutex);
    mProviders.erase(name);
}

std::vector<IServiceProvider*> ProviderRegistry::getProviders()
{
    Tolvane::AutoLock lock(mMutex);
    std::vector<IServiceProvider*> providers;
    for (const auto& entry : mProviders) {
        bool seen = false;
        for (IServiceProvider* provider : providers)
            seen = seen || provider == entry.second;
        if (!seen)
            providers.push_back(entry.second);
    }
    return providers;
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
