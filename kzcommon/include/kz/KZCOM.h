#pragma once

#include <cstring>

// The component model: counted interfaces, the modules that supply them and
// the process-wide manager through which they are found by name.

namespace KZCOM {

// A class id, service name or interface id: one pointer to a constant text.
// Two ids are equal when their texts are.
class ComId
{
public:
    ComId(const char* name = "") : mName(name ? name : "") {}

    const char* getName() const { return mName; }
    bool operator==(const ComId& other) const { return strcmp(mName, other.mName) == 0; }
    bool operator!=(const ComId& other) const { return !(*this == other); }

private:
    const char* mName;
};

// 0 is success; 1 from QueryInterface means the interface is not supported;
// the manager's own failures follow.
typedef int ErrorCode;
constexpr ErrorCode kOk = 0;
constexpr ErrorCode kNoInterface = 1;
constexpr ErrorCode kNotFound = 2;          // no service or class under that name
constexpr ErrorCode kLoadFailed = 3;        // the library or its module entry is missing
constexpr ErrorCode kAlreadyRegistered = 4;
constexpr ErrorCode kInvalidArgument = 5;

// Names the interface a smart pointer asks for when a lookup fills it:
//   class ISettingsManager : public KZCOM::ISupports {
//   public:
//       KZCOM_DECLARE_IID("localui::ISettingsManager")
//       ...
#define KZCOM_DECLARE_IID(name) \
    static KZCOM::ComId GetIID() { return KZCOM::ComId(name); }

class ISupports
{
public:
    KZCOM_DECLARE_IID("ISupports")

    virtual int AddRef() = 0;    // the new count
    virtual int Release() = 0;   // the new count; 0: the object is gone
    // The object as the interface `iid`, with one more reference; null and
    // kNoInterface through `error` (when not null) for any other id.
    virtual void* QueryInterface(ComId iid, ErrorCode* error) = 0;
    virtual ~ISupports() {}
};

// What a module library's KZCOM_GetModule returns.
class IModule : public ISupports
{
public:
    KZCOM_DECLARE_IID("IModule")

    virtual const char* getName() = 0;
    // Registers each of the library's services with the manager, while the
    // manager loads the library; unregisterServices() undoes it.
    virtual ErrorCode registerServices() = 0;
    virtual ErrorCode unregisterServices() = 0;
};

// Makes the objects of one class id, for createInstance.
class IClassFactory : public ISupports
{
public:
    KZCOM_DECLARE_IID("IClassFactory")

    // A new object as the interface `iid`, carrying one reference for the caller.
    virtual ErrorCode createInstance(ComId iid, void** out) = 0;
};

// The process-wide component manager. Every call may come from any thread.
class IComponentManager
{
public:
    // Loads a module library by file name, calls its KZCOM_GetModule and the
    // module's registerServices(); 0 once that has run. A name without '/' is
    // tried as given (the loader's search), then in the module directory, the
    // folders of PAVO_MODULE_PATH and the program's ../lib.
    virtual ErrorCode loadLibrary(const char* fileName) = 0;

    // The registered service as interface `iid`, one reference for the caller.
    virtual ErrorCode getService(ComId name, ComId iid, void** out) = 0;
    // A new object of a registered class as interface `iid`, one reference for the caller.
    virtual ErrorCode createInstance(ComId cid, ComId iid, void** out) = 0;

    // The manager takes the object (it keeps a reference); a name already in
    // use is refused and the object released.
    virtual ErrorCode registerService(ComId name, ISupports* service) = 0;
    // Releases the service; kNotFound when none is registered under the name.
    // When it was the last service of a loaded module, the module's
    // unregisterServices() runs and the library is closed.
    virtual ErrorCode unregisterService(ComId name) = 0;

    virtual ErrorCode registerClass(ComId cid, IClassFactory* factory) = 0;
    virtual ErrorCode unregisterClass(ComId cid) = 0;

    // Where loadLibrary looks first for a bare file name ("" for none).
    virtual void setModuleDirectory(const char* directory) = 0;

protected:
    virtual ~IComponentManager() {}
};

IComponentManager* getComponentManager();

} // namespace KZCOM

// The one entry of every module library; each call makes a new module object.
extern "C" __attribute__((visibility("default"))) KZCOM::IModule* KZCOM_GetModule();
