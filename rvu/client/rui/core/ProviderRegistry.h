#pragma once

#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "kz/Mutex.h"

namespace pavo_rui {

class IServiceProvider;

// Finds the provider of a command by the command's exact name (letter case
// counts). Providers are borrowed: each one deletes its own invokers after
// unregistering them.
//
// Threads: any; every call takes the registry's own mutex. Registration runs
// while the session is set up, lookups on the dispatch thread.
class ProviderRegistry
{
public:
    ProviderRegistry() {}

    // The name now maps to this provider, replacing an earlier one.
    void registerProvider(IServiceProvider* provider, const std::string& name);
    // Removes every name that maps to this provider; returns once no
    // forEachProvider call is still inside it, so the caller may delete it.
    void unregisterProvider(IServiceProvider* provider);
    // Removes the name, whichever provider it maps to.
    void unregisterProvider(IServiceProvider* provider, const std::string& name);
    IServiceProvider* findProvider(const std::string& name);
    // Every registered provider once, however many names it has.
    std::vector<IServiceProvider*> getProviders();
    // Calls f on every registered provider once. f must not unregister.
    void forEachProvider(const std::function<void(IServiceProvider*)>& f);
    void clear();

private:
    ProviderRegistry(const ProviderRegistry&) = delete;
    ProviderRegistry& operator=(const ProviderRegistry&) = delete;

    Tolvane::Mutex mMutex;
    std::shared_mutex mVisits;   // shared while forEachProvider calls out
    std::map<std::string, IServiceProvider*> mProviders;   // guarded by mMutex
};

} // namespace pavo_rui
