/*
 * Turns an errno value into text for log lines: five values get a fixed explanation, the rest the
 * system's own message. Pass errno straight after the failed call, as a later library call can
 * change it.
 */
#include "directcdi/ErrnoLookup.h"

#include <cerrno>
#include <cstring>

namespace DirectCDI {

const char* ErrnoLookup(int errnoValue)
{
    switch (errnoValue) {
    case EBADF:
        return "An attempt to perform an operation on an invalid file descriptor has been made. "
               "An invalid file descriptor is any descriptor not returned by a successful open() call.";
    case ENOTTY:
        return "The requested ioctl operation is not available.";
    case ENXIO:
        return "The device is unable to perform requested operation. This error may occur on devices "
               "where an asynchronous hardware operation results in the device changing state. If the "
               "state change has affected the validity of the ioctl call, this error shall be returned.";
    case ENOMEM:
        return "The operation failed because of a lack of available memory. The function may succeed "
               "in the future if memory resources are made available.";
    case EIO:
        return "The operation failed because of a non-memory related error.";
    default:
        // Unlike the literals above, the text from strerror may be overwritten by a later strerror
        // call, so use or copy it at once.
        return strerror(errnoValue);
    }
}

} // namespace DirectCDI
