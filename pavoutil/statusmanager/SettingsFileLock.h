#pragma once

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace pavo_settings {

// The claim on the settings file of one storage folder. Whoever writes that
// file holds the claim for as long as it may write: brokerd for its life, a
// file-backed settings manager from its Init to its shutdown. Two writers of
// one file would each replace the other's changes without either noticing.
//
// An advisory lock (flock) on a small file beside the settings file: the
// settings file itself is replaced whole on each save, so a lock on it would
// not outlive the first save. The kernel drops the claim when its holder
// dies, so a crashed broker never leaves the file claimed.
//
// Threads: one owner at a time.
class SettingsFileLock
{
public:
    static constexpr const char* kFileName = "settings.lock";

    SettingsFileLock() : mFd(-1) {}
    ~SettingsFileLock() { release(); }

    SettingsFileLock(const SettingsFileLock&) = delete;
    SettingsFileLock& operator=(const SettingsFileLock&) = delete;

    // Claims the folder's settings file without waiting. False when another
    // holder has it (error EWOULDBLOCK) or the lock file cannot be made;
    // `error` receives errno then.
    bool tryLock(const std::string& folder, int* error = nullptr)
    {
        release();
        const std::string path = folder + "/" + kFileName;
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (error)
                *error = errno;
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (error)
                *error = errno;
            close(fd);
            return false;
        }
        mFd = fd;
        return true;
    }

    void release()
    {
        if (mFd >= 0) {
            close(mFd);   // closing the only descriptor drops the lock
            mFd = -1;
        }
    }

    bool held() const { return mFd >= 0; }

private:
    int mFd;
};

} // namespace pavo_settings
