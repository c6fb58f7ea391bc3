#pragma once

#include "kz/KZCOM.h"
#include "kz/Mutex.h"

namespace KZCOM {

// The ISupports half of a service object that offers one interface I:
// counting under the process-wide lock, and QueryInterface answering I and
// ISupports. The last Release deletes through the virtual destructor.
//
//   class SettingsManagerProxy final : public KZCOM::Supports<ISettingsManager> { ... };
template <class I>
class Supports : public I
{
public:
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
        if (iid == I::GetIID() || iid == ISupports::GetIID()) {
            AddRef();
            if (error)
                *error = kOk;
            return static_cast<I*>(this);
        }
        if (error)
            *error = kNoInterface;
        return nullptr;
    }

protected:
    Supports() : mRefCount(0) {}
    ~Supports() override {}

private:
    int mRefCount;
};

} // namespace KZCOM
