#pragma once

#include "kz/KZCOM.h"
#include "kz/Log.h"
#include "kz/SmartPtr.h"

// Lookup helpers that fill a smart pointer from the component manager; the
// interface id comes from the pointer's type:
//
//   Tolvane::SmartPtr<rendering::IRenderingService> rendering;
//   rendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
//   if (!rendering) ...
//
// A helper keeps a pointer to the id it is given: build it as a temporary
// in the assignment, as above.

namespace KZCOM {

class GetServiceHelper : public Tolvane::SmartPtrHelper
{
public:
    GetServiceHelper(const ComId& name, ErrorCode* error = nullptr, bool logFailure = false)
        : mName(&name), mError(error), mLogFailure(logFailure)
    {
    }

    int operator()(const ComId& iid, void** out) const override
    {
        const ErrorCode result = getComponentManager()->getService(*mName, iid, out);
        if (mError)
            *mError = result;
        if (result != kOk && mLogFailure)
            kz_log_print(1, __PRETTY_FUNCTION__, "/ComponentManagerUtils", __LINE__,
                         "Failed to CreateInstance cid %s iid %s", mName->getName(), iid.getName());
        return result;
    }

private:
    const ComId* mName;
    ErrorCode* mError;
    bool mLogFailure;
};

class CreateInstanceHelper : public Tolvane::SmartPtrHelper
{
public:
    CreateInstanceHelper(const ComId& cid, ErrorCode* error = nullptr, bool logFailure = false)
        : mCid(&cid), mError(error), mLogFailure(logFailure)
    {
    }

    int operator()(const ComId& iid, void** out) const override
    {
        const ErrorCode result = getComponentManager()->createInstance(*mCid, iid, out);
        if (mError)
            *mError = result;
        if (result != kOk && mLogFailure)
            kz_log_print(1, __PRETTY_FUNCTION__, "/ComponentManagerUtils", __LINE__,
                         "Failed to CreateInstance cid %s iid %s", mCid->getName(), iid.getName());
        return result;
    }

private:
    const ComId* mCid;
    ErrorCode* mError;
    bool mLogFailure;
};

} // namespace KZCOM
