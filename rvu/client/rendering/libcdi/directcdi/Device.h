#pragma once

#include "kz/Mutex.h"

#include <cstdint>
#include <string>

namespace DirectCDI {

// One CDI device node: its path, its descriptor and the device lock that
// every request to the driver holds. Device classes derive from it and hook
// into open and close to query capabilities, subscribe to events or unmap
// memory.
//
// Threads: any; open, close and every request of a derived class hold the
// (recursive) device lock, and the hooks run under it.
class Device
{
public:
    static constexpr size_t kPathSize = 64;   // with the terminating zero

    // name is the full node path ("/dev/vaz/surface"); an index of 0 or more
    // is appended to it at once.
    Device(const std::string& name, int index);
    virtual ~Device();   // closes

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // oflag as for open(2). The index is appended to the path only when none
    // has been yet, so a reopen never grows the path.
    virtual bool open(int index, int oflag);
    virtual bool close();   // true when closed, also when it already was
    virtual void onOpen();
    virtual void onClose();

    const char* getDeviceName() const { return mPath; }
    int getIndex() const { return mIndex; }
    int getFd() const { return mFd; }
    bool isOpen() const { return mFd >= 0; }

protected:
    // The node's request with a record (or the address of a word to fill),
    // and with a value in place; the driver's result, -1 with errno set.
    int request(unsigned long code, void* argument) const;
    int requestValue(unsigned long code, uintptr_t value) const;

    int mIndex;
    int mFd;
    char mPath[kPathSize];
    bool mIndexAppended;
    mutable Tolvane::Mutex mLock;
};

} // namespace DirectCDI
