#pragma once

#include "kz/KZCOM.h"
#include "kz/Mutex.h"

namespace KZCOM {

// The module object of a module library: counted under the process-wide
// reference-count lock, answering "IModule" and "ISupports". Each library
// derives its module class and supplies registerServices() and
// unregisterServices().
class ModuleBase : public IModule
{
public:
    explicit ModuleBase(const char* name) : mRefCount(0), mName(name) {}

    int AddRef() override
    {
        Tolvane::Mutex::EnterCriticalSection();
        const int count = ++mRefCount;
        Tolvane::Mutex::ExitCriticalSection();
        return count;
    }

    int Release() override
    {
        Tolvane::Mutex::EnterCriticalSection();
        const int count = --mRefCount;
        Tolvane::Mutex::ExitCriticalSection();
        if (count == 0)
            delete this;
        return count;
    }

    void* QueryInterface(ComId iid, ErrorCode* error) override
    {
        if (iid == IModule::GetIID() || iid == ISupports::GetIID()) {
            AddRef();
            if (error)
                *error = kOk;
            return static_cast<IModule*>(this);
        }
        if (error)
            *error = kNoInterface;
        return nullptr;
    }

    const char* getName() override { return mName; }

private:
    int mRefCount;
    const char* mName;
};

} // namespace KZCOM
