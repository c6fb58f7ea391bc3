#pragma once

namespace KZCOM { class ComId; }

namespace Tolvane {

// Hook through which a component lookup fills a smart pointer; the object it
// stores already carries the caller's reference.
class SmartPtrHelper
{
public:
    virtual int operator()(const KZCOM::ComId& iid, void** out) const
    {
        (void)iid;
        (void)out;
        return 0;
    }
    virtual ~SmartPtrHelper() {}
};

// Holds one reference. T is a RefCount descendant or a component interface;
// for the latter, T::GetIID() names the interface a lookup asks for.
template <class T>
class SmartPtr
{
public:
    SmartPtr() : mPtr(nullptr) {}
    SmartPtr(T* ptr) : mPtr(ptr)
    {
        if (mPtr)
            mPtr->AddRef();
    }
    SmartPtr(const SmartPtr& other) : SmartPtr(other.mPtr) {}
    template <class U>
    SmartPtr(const SmartPtr<U>& other) : SmartPtr(static_cast<U*>(other)) {}
    SmartPtr(const SmartPtrHelper& helper) : mPtr(nullptr) { *this = helper; }
    ~SmartPtr()
    {
        if (mPtr)
            mPtr->Release();
    }

    // The new object is held before the old one is let go, so assigning the
    // pointer already held keeps the object alive.
    SmartPtr& operator=(T* ptr)
    {
        if (ptr)
            ptr->AddRef();
        T* old = mPtr;
        mPtr = ptr;
        if (old)
            old->Release();
        return *this;
    }
    SmartPtr& operator=(const SmartPtr& other) { return *this = other.mPtr; }

    SmartPtr& operator=(const SmartPtrHelper& helper)
    {
        T* old = mPtr;
        mPtr = nullptr;
        if (old)
            old->Release();
        helper(T::GetIID(), reinterpret_cast<void**>(&mPtr));
        return *this;
    }

    operator T*() const { return mPtr; }
    T* operator->() const { return mPtr; }
    T& operator*() const { return *mPtr; }
    T* get() const { return mPtr; }

    bool operator==(const SmartPtr& other) const { return mPtr == other.mPtr; }
    bool operator!=(const SmartPtr& other) const { return mPtr != other.mPtr; }
    bool operator==(const T* other) const { return mPtr == other; }
    bool operator!=(const T* other) const { return mPtr != other; }
    bool operator==(decltype(nullptr)) const { return mPtr == nullptr; }
    bool operator!=(decltype(nullptr)) const { return mPtr != nullptr; }

private:
    T* mPtr;
};

} // namespace Tolvane
