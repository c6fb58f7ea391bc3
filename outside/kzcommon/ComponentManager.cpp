/*
 * Loads module libraries with dlopen and keeps the process-wide tables of services and class
 * factories that they register by name. While a module's registerServices() runs, a per-thread
 * stack names it as owner of what it adds, and counters per module follow those entries. Lookups
 * take a reference under the lock and then call the object without it. Unregistering a module's
 * last service unloads the module, unless classes are still registered. The library itself is
 * closed only if each object released on the way reported no remaining references.
 */
#include "kz/KZCOM.h"

#include "kz/Log.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

KZ_LOG_MODULE()

namespace KZCOM {

namespace {

// Allocated by loadLibrary() and deleted by a failed load or by unload(). Registrations point to
// it as their owner, so it may go only when none of them is left in the tables.
struct LoadedModule {
    std::string path;
    // Also the library's identity: dlopen returns the same handle for a library that is already
    // open, whatever path led to it.
    void* handle;
    IModule* module;       // one reference held
    int services = 0;      // registered during its load and still registered
    int classes = 0;
    // Set by remove() with the last service, so that one caller alone starts the unload; cleared
    // again if the unload is called off.
    bool unloading = false;
    // An object of the library outlived its unregistration: its code must
    // stay mapped, so the library is never closed.
    bool pinned = false;
};

struct Registration {
    ISupports* object;     // one reference held
    LoadedModule* owner;   // null when registered outside a module's load
};

// Modules whose registerServices() runs on this thread, innermost last.
thread_local std::vector<LoadedModule*> tLoading;

// Gives the lib directory beside the program's own: /opt/x/bin/app yields /opt/x/bin/../lib. Empty
// if the link cannot be read.
std::string programLibDirectory()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    // readlink writes no terminating zero, so the length comes from its result.
    std::string exe(path, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash) + "/../lib";
}

// Where both locks are needed, mLoadLock is taken before mLock; the reverse order could deadlock
// against a load on another thread.
class ComponentManager final : public IComponentManager
{
public:
    ErrorCode loadLibrary(const char* fileName) override;
    ErrorCode getService(ComId name, ComId iid, void** out) override;
    ErrorCode createInstance(ComId cid, ComId iid, void** out) override;
    ErrorCode registerService(ComId name, ISupports* service) override;
    ErrorCode unregisterService(ComId name) override;
    ErrorCode registerClass(ComId cid, IClassFactory* factory) override;
    ErrorCode unregisterClass(ComId cid) override;
    void setModuleDirectory(const char* directory) override;

private:
    void* open(const char* fileName, std::string& path);
    // count selects the owner's counter that belongs to the table: services for mServices, classes
    // for mClasses. The two must be passed as a pair.
    ErrorCode add(std::map<std::string, Registration>& table, int LoadedModule::*count,
                  const char* kind, ComId name, ISupports* object);
    ErrorCode remove(std::map<std::string, Registration>& table, int LoadedModule::*count,
                     const char* kind, ComId name);
    // On kOk the caller owns one reference to object and must release it; on kNotFound object is
    // left as it was.
    ErrorCode lookup(std::map<std::string, Registration>& table, ComId name, ISupports*& object);
    void unload(LoadedModule* module);
    // Runs the module's registerServices(); on failure takes back what it
    // registered.
    ErrorCode registerServicesOf(LoadedModule* loaded);
    void dropRegistrationsOf(LoadedModule* module);

    // One load or unload at a time; a module may load another while it loads.
    std::recursive_mutex mLoadLock;
    // The tables below; never held while module code runs.
    std::mutex mLock;
    std::map<std::string, Registration> mServices;
    std::map<std::string, Registration> mClasses;
    std::vector<LoadedModule*> mModules;
    std::string mModuleDirectory;
};

// Tries the name as given first, then, for a name without a slash, the module directory, the
// PAVO_MODULE_PATH entries and the program's lib directory, in that order. The first candidate
// that loads wins and its path is stored in path.
void* ComponentManager::open(const char* fileName, std::string& path)
{
    std::vector<std::string> candidates{fileName};
    if (!strchr(fileName, '/')) {
        std::vector<std::string> dirs;
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (!mModuleDirectory.empty())
                dirs.push_back(mModuleDirectory);
        }
        if (const char* env = getenv("PAVO_MODULE_PATH")) {
            std::string list(env);
            size_t start = 0;
            // Empty entries are skipped: "/a::/b" gives "/a" from 0 to 2, nothing at 3, and "/b"
            // from 4 to the end at 6. start then becomes 7, past the size, and the loop ends.
            while (start <= list.size()) {
                const size_t colon = std::min(list.find(':', start), list.size());
                if (colon > start)
                    dirs.push_back(list.substr(start, colon - start));
                start = colon + 1;
            }
        }
        const std::string libDir = programLibDirectory();
        if (!libDir.empty())
            dirs.push_back(libDir);
        for (const std::string& dir : dirs)
            candidates.push_back(dir + "/" + fileName);
    }

    // Holds the first failure, until a candidate that exists on disk fails too and replaces it.
    std::string firstError;
    for (const std::string& candidate : candidates) {
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) {
            path = candidate;
            return handle;
        }
        // Read once into a variable: dlerror() clears the error as it returns it, so a second call
        // would give null.
        const char* error = dlerror();
        KZ_LOG(6, "dlopen %s: %s", candidate.c_str(), error ? error : "?");
        // A library that is there but does not load says more than a missing one.
        if (error && (firstError.empty() || access(candidate.c_str(), F_OK) == 0))
            firstError = error;
    }
    KZ_LOG(1, "cannot load module library %s: %s", fileName, firstError.c_str());
    return nullptr;
}

ErrorCode ComponentManager::loadLibrary(const char* fileName)
{
    if (!fileName || !*fileName)
        return kInvalidArgument;
    // Held to the end, so that no other thread can load or unload between the open, the search of
    // mModules and the registration.
    std::lock_guard<std::recursive_mutex> loadGuard(mLoadLock);

    std::string path;
    void* handle = open(fileName, path);
    if (!handle)
        return kLoadFailed;
    LoadedModule* already = nullptr;
    bool registered = false;
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (LoadedModule* m : mModules) {
            if (m->handle == handle) {
                already = m;
                // A module about to be unloaded counts as registered, so its registerServices() is
                // not run again ahead of the teardown.
                registered = m->services > 0 || m->classes > 0 || m->unloading;
                break;
            }
        }
    }
    if (already) {
        dlclose(handle);   // the loader counted this open: give it back
        if (registered) {
            KZ_LOG(5, "module library %s is already loaded", fileName);
            return kOk;
        }
        // Everything it registered was unregistered since. A module of classes
        // only stays loaded then, as objects its factories made may still live:
        // loading it again must bring its classes back.
        KZ_LOG(5, "module %s is loaded with nothing registered: registering its services again",
               already->module->getName());
        const ErrorCode result = registerServicesOf(already);
        if (result != kOk)
            KZ_LOG(1, "module %s failed to register its services again: %d", already->module->getName(),
                   result);
        return result;
    }

    typedef IModule* (*GetModule)();
    GetModule getModule = reinterpret_cast<GetModule>(dlsym(handle, "KZCOM_GetModule"));
    // A missing entry point and a null module end the same way: the library is closed and nothing
    // was added to mModules.
    IModule* module = getModule ? getModule() : nullptr;
    if (!module) {
        KZ_LOG(1, "module library %s has no module (KZCOM_GetModule %s)", path.c_str(),
               getModule ? "returned null" : "missing");
        dlclose(handle);
        return kLoadFailed;
    }
    // The manager's own reference, given back before the library is closed, since Release() may be
    // code of that library.
    module->AddRef();

    LoadedModule* loaded = new LoadedModule{path, handle, module};
    {
        std::lock_guard<std::mutex> guard(mLock);
        mModules.push_back(loaded);
    }
    const ErrorCode result = registerServicesOf(loaded);
    if (result == kOk) {
        KZ_LOG(5, "loaded module %s from %s", module->getName(), path.c_str());
        return kOk;
    }

    KZ_LOG(1, "module %s failed to register its services: %d", module->getName(), result);
    bool pinned;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // By now registerServicesOf() has taken the module's entries out of both tables, so
        // nothing there points to loaded when it is deleted.
        mModules.erase(std::find(mModules.begin(), mModules.end(), loaded));
        pinned = loaded->pinned;
    }
    module->Release();
    if (!pinned)
        dlclose(handle);
    delete loaded;
    return result;
}

// Used for a first load and for a module that is still loaded with nothing registered. The caller
// holds mLoadLock.
ErrorCode ComponentManager::registerServicesOf(LoadedModule* loaded)
{
    // add() charges new entries to the top of this stack. If A loads B while registering, B is on
    // top until its own call returns; then A's entries count for A again.
    tLoading.push_back(loaded);
    ErrorCode result;
    // An exception becomes an error code here, so the pop below still happens; a stale entry would
    // make later registrations on this thread belong to the wrong module.
    try {
        result = loaded->module->registerServices();
    } catch (...) {
        result = kLoadFailed;
    }
    tLoading.pop_back();
    // Half a module is worse than none: take back what it registered.
    if (result != kOk)
        dropRegistrationsOf(loaded);
    return result;
}

// Takes out the module's entries in both tables at once. Unlike remove(), it never starts an
// unload; the failed load decides what happens to the library.
void ComponentManager::dropRegistrationsOf(LoadedModule* module)
{
    // Collected under the lock and released after it: a destructor may call back into the manager,
    // and mLock is not recursive.
    std::vector<ISupports*> objects;
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (auto* table : {&mServices, &mClasses}) {
            for (auto it = table->begin(); it != table->end();) {
                if (it->second.owner == module) {
                    objects.push_back(it->second.object);
                    it = table->erase(it);
                } else {
                    ++it;
                }
            }
        }
        module->services = 0;
        module->classes = 0;
    }
    for (ISupports* object : objects) {
        if (object->Release() != 0) {
            std::lock_guard<std::mutex> guard(mLock);
            module->pinned = true;
        }
    }
}

ErrorCode ComponentManager::add(std::map<std::string, Registration>& table, int LoadedModule::*count,
                                const char* kind, ComId name, ISupports* object)
{
    if (!object || !*name.getName())
        return kInvalidArgument;
    // Taken before the lock, as it is the object's code. It also makes refusal work for a new
    // object with a count of 0: it goes to 1 here and back to 0 in the Release() below.
    object->AddRef();
    {
        std::lock_guard<std::mutex> guard(mLock);
        auto found = table.find(name.getName());
        if (found == table.end()) {
            // The stack is per thread: something registered from another thread during a load has
            // no owner, and its removal unloads nothing.
            LoadedModule* owner = tLoading.empty() ? nullptr : tLoading.back();
            table.emplace(name.getName(), Registration{object, owner});
            if (owner)
                ++(owner->*count);
            return kOk;
        }
    }
    // The caller handed the object over: refused, it goes (a new one is destroyed here).
    KZ_LOG(2, "%s %s is already registered", kind, name.getName());
    object->Release();
    return kAlreadyRegistered;
}

ErrorCode ComponentManager::remove(std::map<std::string, Registration>& table,
                                   int LoadedModule::*count, const char* kind, ComId name)
{
    Registration registration{nullptr, nullptr};
    LoadedModule* unloadNow = nullptr;
    {
        std::lock_guard<std::mutex> guard(mLock);
        auto found = table.find(name.getName());
        if (found == table.end()) {
            // Also the normal case while a module's unregisterServices() repeats
            // names that its unload already removed.
            KZ_LOG(5, "no %s %s to unregister", kind, name.getName());
            return kNotFound;
        }
        // Copied before the erase, which destroys the entry; the table's reference passes to this
        // copy and is released below.
        registration = found->second;
        table.erase(found);
        LoadedModule* owner = registration.owner;
        if (owner) {
            --(owner->*count);
            // Only the removal of a service can start an unload. With one service and two classes,
            // removing the classes leaves the module loaded, while removing the service brings
            // services to 0 and starts it.
            if (owner->services == 0 && count == &LoadedModule::services && !owner->unloading) {
                owner->unloading = true;
                unloadNow = owner;
            }
        }
    }
    // Must come before unload(): the object's code has to be mapped while it runs, and unload()
    // reads the pinned flag set here.
    if (registration.object->Release() != 0 && registration.owner) {
        std::lock_guard<std::mutex> guard(mLock);
        registration.owner->pinned = true;
    }
    // Called without mLock, which unload() takes itself after mLoadLock and releases around the
    // module's code.
    if (unloadNow)
        unload(unloadNow);
    return kOk;
}

void ComponentManager::unload(LoadedModule* module)
{
    // Waits for a load running on another thread; on the same thread the recursive lock lets it
    // through.
    std::lock_guard<std::recursive_mutex> loadGuard(mLoadLock);
    // It calls unregisterService for its names again; those are gone already.
    module->module->unregisterServices();
    bool pinned;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (module->services > 0 || module->classes > 0) {
            // Its factories would point into a closed library: keep it.
            KZ_LOG(2, "module %s keeps %d classes and %d services registered; library stays loaded",
                   module->module->getName(), module->classes, module->services);
            // Lets a later removal of a last service try the unload again.
            module->unloading = false;
            return;
        }
        mModules.erase(std::find(mModules.begin(), mModules.end(), module));
        pinned = module->pinned;
    }
    KZ_LOG(5, "unloading module %s", module->module->getName());
    // The module object goes while its library is still mapped; dlclose may take its code away.
    module->module->Release();
    if (pinned)
        KZ_LOG(4, "library %s stays loaded: one of its objects is still referenced", module->path.c_str());
    else
        dlclose(module->handle);
    // Also for a pinned library, whose handle stays open for good. Loading it again finds no entry
    // with that handle and starts over with a new one.
    delete module;
}

ErrorCode ComponentManager::lookup(std::map<std::string, Registration>& table, ComId name,
                                   ISupports*& object)
{
    std::lock_guard<std::mutex> guard(mLock);
    auto found = table.find(name.getName());
    if (found == table.end())
        return kNotFound;
    object = found->second.object;
    // Done under the lock, or remove() on another thread could drop the table's reference between
    // the find and this call.
    object->AddRef();   // alive while we call it without the lock
    return kOk;
}

ErrorCode ComponentManager::getService(ComId name, ComId iid, void** out)
{
    if (!out)
        return kInvalidArgument;
    *out = nullptr;
    ISupports* service = nullptr;
    if (lookup(mServices, name, service) != kOk) {
        KZ_LOG(5, "no service %s", name.getName());
        return kNotFound;
    }
    ErrorCode error = kOk;
    void* result = service->QueryInterface(iid, &error);
    service->Release();
    // A null result is never reported as success, even if QueryInterface left the error at kOk.
    if (!result)
        return error != kOk ? error : kNoInterface;
    *out = result;
    return kOk;
}

ErrorCode ComponentManager::createInstance(ComId cid, ComId iid, void** out)
{
    if (!out)
        return kInvalidArgument;
    *out = nullptr;
    ISupports* object = nullptr;
    if (lookup(mClasses, cid, object) != kOk) {
        KZ_LOG(5, "no class %s", cid.getName());
        return kNotFound;
    }
    // The cast holds because registerClass() is the only way into mClasses and accepts nothing but
    // an IClassFactory.
    IClassFactory* factory = static_cast<IClassFactory*>(object);
    ErrorCode error = factory->createInstance(iid, out);
    factory->Release();
    // Makes the outcome uniform for callers: kOk comes with a non-null pointer, an error with
    // null, whatever the factory left in out.
    if (error == kOk && !*out)
        error = kNoInterface;
    if (error != kOk)
        *out = nullptr;
    return error;
}

ErrorCode ComponentManager::registerService(ComId name, ISupports* service)
{
    return add(mServices, &LoadedModule::services, "service", name, service);
}

ErrorCode ComponentManager::unregisterService(ComId name)
{
    return remove(mServices, &LoadedModule::services, "service", name);
}

ErrorCode ComponentManager::registerClass(ComId cid, IClassFactory* factory)
{
    return add(mClasses, &LoadedModule::classes, "class", cid, factory);
}

ErrorCode ComponentManager::unregisterClass(ComId cid)
{
    return remove(mClasses, &LoadedModule::classes, "class", cid);
}

// Affects later loads only. Null or an empty string takes the directory out of the search.
void ComponentManager::setModuleDirectory(const char* directory)
{
    std::lock_guard<std::mutex> guard(mLock);
    mModuleDirectory = directory ? directory : "";
}

} // namespace

IComponentManager* getComponentManager()
{
    // Initialised once even if several threads make the first call together, as the language
    // guarantees for local statics.
    static ComponentManager* manager = new ComponentManager;   // lives as long as the process
    return manager;
}

} // namespace KZCOM
