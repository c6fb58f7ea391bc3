/*
 * Keeps at most one POSIX descriptor open in mFd, where a negative value means no file. Opening
 * maps the class's flag bits to those of open(2); reading, writing, rewinding and measuring then
 * work on that descriptor until it is closed or replaced. The destructor closes whatever is still
 * open.
 */
#include "kz/File.h"

#include "kz/ErrCode.h"
#include "kz/Log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

KZ_LOG_MODULE()

namespace Tolvane {

File::File() : mFd(-1) {}

File::~File()
{
    close();
}

int File::open(const char* path, int flags)
{
    // An earlier file is given up first, so even a refused or failing open leaves the object
    // without it.
    close();
    if (!path || !*path) {
        KZ_LOG(2, "open without a path");
        return ERR_INVALID;
    }
    const bool rd = flags & kRead;
    const bool wr = flags & (kWrite | kAppend | kTruncate);
    // kCreate alone is refused, as it asks for neither reading nor writing. kTruncate alone counts
    // as writing and becomes O_WRONLY | O_CREAT | O_TRUNC.
    if ((flags & ~(kRead | kWrite | kCreate | kAppend | kTruncate)) || (!rd && !wr)) {
        KZ_LOG(2, "open of %s with unknown flags %d", path, flags);
        return ERR_INVALID;
    }
    int mode = rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    if (flags & (kCreate | kTruncate))
        mode |= O_CREAT;
    if (flags & kTruncate)
        mode |= O_TRUNC;
    if (flags & kAppend)
        mode |= O_APPEND;
    do {
        mFd = ::open(path, mode | O_CLOEXEC, 0644);
    } while (mFd < 0 && errno == EINTR);
    if (mFd < 0) {
        const ErrCode code = getErrorCode();
        KZ_LOG(6, "open of %s (flags %d) failed: %s", path, flags, getErrorString(code));
        return code;
    }
    return ERR_NONE;
}

int File::read(void* buffer, int length)
{
    if (mFd < 0 || !buffer || length < 0)
        return -1;
    ssize_t n;
    do {
        // One successful read is enough: the result may be shorter than length, and 0 means end of
        // file.
        n = ::read(mFd, buffer, length);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int File::write(const void* buffer, int length)
{
    if (mFd < 0 || !buffer || length < 0)
        return -1;
    const char* p = static_cast<const char*>(buffer);
    int done = 0;
    // The kernel may take only part: if 4 of 10 bytes go out, the next call passes p + 4 and 6.
    while (done < length) {
        const ssize_t n = ::write(mFd, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            KZ_LOG(2, "write of %d bytes failed after %d: %s", length, done,
                   getErrorString(getErrorCode()));
            return -1;
        }
        done += static_cast<int>(n);
    }
    return done;
}

int File::close()
{
    if (mFd < 0)
        return ERR_NONE;
    const int fd = mFd;
    mFd = -1;
    // Not retried on EINTR: the descriptor is gone either way on Linux.
    return ::close(fd) == 0 ? ERR_NONE : getErrorCode();
}

void File::reset()
{
    if (mFd >= 0)
        lseek(mFd, 0, SEEK_SET);
}

long long File::getLength() const
{
    struct stat st;
    if (mFd < 0 || fstat(mFd, &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

} // namespace Tolvane
