/*
 * Translates errno values into the smaller ErrCode set and gives each of those codes a fixed
 * English text. Several errno values share one code, so the translation cannot be reversed. A
 * system failure goes through getErrorCode() first and its result to getErrorString(): ENOENT
 * becomes ERR_NOT_FOUND, then "No such file or directory".
 */
#include "kz/ErrCode.h"

#include <cerrno>

namespace Tolvane {

// Call it directly after the failed call: anything run in between, even logging or cleanup, may
// overwrite errno.
ErrCode getErrorCode()
{
    return getErrorCode(errno);
}

ErrCode getErrorCode(int e)
{
    switch (e) {
    case 0: return ERR_NONE;
    case ENOENT: return ERR_NOT_FOUND;
    case EACCES:
    case EPERM: return ERR_ACCESS;
    case EEXIST: return ERR_EXISTS;
    case EINVAL:
    case EBADF:
    case ENXIO:
    case ENODEV: return ERR_INVALID;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERR_NO_SPACE;
    case EIO: return ERR_IO;
    case EBUSY:
    case ETXTBSY: return ERR_BUSY;
    case EISDIR: return ERR_IS_DIRECTORY;
    case ENOTDIR: return ERR_NOT_DIRECTORY;
    case EMFILE:
    case ENFILE: return ERR_TOO_MANY_FILES;
    case ENOMEM: return ERR_NO_MEMORY;
    case EROFS: return ERR_READ_ONLY;
    case ETIMEDOUT: return ERR_TIMEOUT;
    case ECONNREFUSED: return ERR_CONNECTION_REFUSED;
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED: return ERR_CONNECTION_RESET;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN: return ERR_UNREACHABLE;
    case EADDRINUSE:
    case EADDRNOTAVAIL: return ERR_ADDRESS_IN_USE;
    case ENOTCONN: return ERR_NOT_CONNECTED;
    case EINTR: return ERR_INTERRUPTED;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so it is covered here; a label of its own
    // would not compile.
    case EAGAIN:
    case EINPROGRESS: return ERR_WOULD_BLOCK;
    case ENAMETOOLONG:
    case ELOOP: return ERR_NAME_TOO_LONG;
    // Values not listed, such as EXDEV, lose their identity here; keep errno itself where it
    // matters.
    default: return ERR_UNKNOWN;
    }
}

// Expects an ErrCode, not an errno value. The result is a string literal, never null, and must not
// be freed.
const char* getErrorString(int code)
{
    switch (code) {
    case ERR_NONE: return "Success";
    case ERR_NOT_FOUND: return "No such file or directory";
    case ERR_ACCESS: return "Permission denied";
    case ERR_EXISTS: return "File exists";
    case ERR_INVALID: return "Invalid argument";
    case ERR_NO_SPACE: return "No space left on device";
    case ERR_IO: return "Input/output error";
    case ERR_BUSY: return "Device or resource busy";
    case ERR_IS_DIRECTORY: return "Is a directory";
    case ERR_NOT_DIRECTORY: return "Not a directory";
    case ERR_TOO_MANY_FILES: return "Too many open files";
    case ERR_NO_MEMORY: return "Out of memory";
    case ERR_READ_ONLY: return "Read-only file system";
    case ERR_TIMEOUT: return "Timed out";
    case ERR_CONNECTION_REFUSED: return "Connection refused";
    case ERR_CONNECTION_RESET: return "Connection reset";
    case ERR_UNREACHABLE: return "Network unreachable";
    case ERR_ADDRESS_IN_USE: return "Address not available";
    case ERR_NOT_CONNECTED: return "Not connected";
    case ERR_INTERRUPTED: return "Interrupted";
    case ERR_WOULD_BLOCK: return "Would block";
    case ERR_NAME_TOO_LONG: return "File name too long";
    default: return "Unknown error";
    }
}

} // namespace Tolvane
