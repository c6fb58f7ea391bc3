/*
 * Keeps the path and descriptor of one device node, and opens and closes it under the device lock.
 * onOpen runs once the descriptor is stored, so a hook can send requests; onClose runs before the
 * descriptor is closed, and also when none is open.
 */
#include "directcdi/Device.h"

#include "directcdi/ErrnoLookup.h"

#include "cdi/cdi_sys.h"
#include "kz/BoxPath.h"
#include "kz/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

KZ_LOG_MODULE()

namespace DirectCDI {

Device::Device(const std::string& name, int index)
    : mIndex(index), mFd(-1), mIndexAppended(false), mLock(true)
{
    snprintf(mPath, sizeof mPath, "%s", name.c_str());
    if (index >= 0) {
        // "/dev/vaz/surface" with index 1 becomes "/dev/vaz/surface1"; the flag stops open from
        // appending an index again.
        snprintf(mPath, sizeof mPath, "%s%d", name.c_str(), index);
        mIndexAppended = true;
    }
}

Device::~Device()
{
    // Inside this destructor the call reaches Device's own close and hooks, so a derived class
    // must release what it holds in its own destructor.
    close();
}

bool Device::open(int index, int oflag)
{
    Tolvane::AutoLock lock(mLock);
    if (mFd >= 0) {
        KZ_LOG(2, "Device is already opened");
        return false;
    }
    mIndex = index;
    if (index >= 0 && !mIndexAppended) {
        const std::string path = mPath + std::to_string(index);
        snprintf(mPath, sizeof mPath, "%s", path.c_str());
        mIndexAppended = true;
    }
    const int fd = cdi_open(Tolvane::boxPath(mPath).c_str(), oflag);
    if (fd < 0) {
        KZ_LOG(3, "Couldn't open device [%s]", mPath);
        return false;
    }
    mFd = fd;
    onOpen();
    return true;
}

bool Device::close()
{
    Tolvane::AutoLock lock(mLock);
    onClose();
    if (mFd < 0) {
        KZ_LOG(6, "Device already closed");
        return true;
    }
    if (cdi_close(mFd) != 0) {
        KZ_LOG(2, "Couldn't close device: %s", ErrnoLookup(errno));
        return false;
    }
    mFd = -1;
    return true;
}

void Device::onOpen() {}

void Device::onClose() {}

int Device::request(unsigned long code, void* argument) const
{
    return cdi_ioctl(mFd, code, argument);
}

int Device::requestValue(unsigned long code, uintptr_t value) const
{
    return cdi_ioctl_value(mFd, code, value);
}

} // namespace DirectCDI
