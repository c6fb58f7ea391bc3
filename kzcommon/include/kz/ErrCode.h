#pragma once

namespace Tolvane {

// Failure codes of the foundation's file and socket calls; 0 is success.
enum ErrCode {
    ERR_NONE = 0,
    ERR_NOT_FOUND = 1,        // no such file or directory
    ERR_ACCESS = 2,           // permission denied
    ERR_EXISTS = 3,
    ERR_INVALID = 4,          // bad argument (flags, path, descriptor)
    ERR_NO_SPACE = 5,         // disk or quota full
    ERR_IO = 6,
    ERR_BUSY = 7,
    ERR_IS_DIRECTORY = 8,
    ERR_NOT_DIRECTORY = 9,
    ERR_TOO_MANY_FILES = 10,
    ERR_NO_MEMORY = 11,
    ERR_READ_ONLY = 12,       // read-only file system
    ERR_TIMEOUT = 13,
    ERR_CONNECTION_REFUSED = 14,
    ERR_CONNECTION_RESET = 15,
    ERR_UNREACHABLE = 16,     // network or host
    ERR_ADDRESS_IN_USE = 17,
    ERR_NOT_CONNECTED = 18,
    ERR_INTERRUPTED = 19,
    ERR_WOULD_BLOCK = 20,
    ERR_NAME_TOO_LONG = 21,
    ERR_UNKNOWN = 99
};

ErrCode getErrorCode();              // from the calling thread's errno
ErrCode getErrorCode(int errnoValue);
const char* getErrorString(int code); // text of an ErrCode; "Unknown error" for others

} // namespace Tolvane
