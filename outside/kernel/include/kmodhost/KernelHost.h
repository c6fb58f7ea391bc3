#pragma once

// The user-space side of the kernel stand-in (kprim.h): what a test or the
// kmodhost program does that a process on the box would do through system
// calls (open a /proc file or a device node, read it in pieces, write it,
// poll it, send a signal), and the knobs a test turns on the stand-in
// itself (fail an allocation, a user address that cannot be reached, the
// kernel log, running everything that fell due on the clock).
//
// Time: every timer, delayed work item and time-out of the stand-in runs on
// Tolvane::Clock, so a Tolvane::TestClock holds them until the test advances
// it; settle() then waits until what fell due has run.

#include <memory>
#include <string>
#include <vector>

struct kp_file;

namespace kmodhost {

// Forgets every /proc entry, device node, character device, class, MTD
// device and fault, and clears the kernel log. Only between tests, with no
// module loaded.
void reset();

// Runs, before returning, every timer callback and work item that is due at
// the clock's current time (and what those queue for the same time).
void settle();

// A signal for the task with that id: its interruptible sleeps end with
// -EINTR until clearSignal() on that task's thread.
void signal(int pid);
void clearSignal();
int currentPid();
// Whether the task sleeps now (a wait, a lock, a sleep), for a test that
// must know a thread is asleep before it moves the clock or signals.
bool isSleeping(int pid);

// The next allocation after `succeeding` more (kp_alloc, and the /proc,
// class and device creations, which allocate) fails, once.
void failAllocation(unsigned succeeding);
void clearAllocationFault();

// A user address whose copies fail, with 64 KiB behind it that fail too.
void* badUserAddress();

// What the modules printed, lines ended by "\n".
std::string kernelLog();
void clearKernelLog();

// A file of the kernel's, opened as a process opens it: "/proc/..." or a
// device node "/dev/...". Results are byte counts or a negative errno value.
class UserFile
{
public:
    enum Mode { kRead = 1, kWrite = 2, kReadWrite = 3 };

    // 0 and the open file, or -ENOENT, -EISDIR, or the open's own failure.
    // "/dev/char/MAJOR:MINOR" reaches a character device that has no node.
    static int open(const std::string& path, Mode mode, std::unique_ptr<UserFile>& out);
    ~UserFile();   // closes

    UserFile(const UserFile&) = delete;
    UserFile& operator=(const UserFile&) = delete;

    long read(void* buffer, size_t count);
    long pread(void* buffer, size_t count, long long position);
    long write(const void* buffer, size_t count);
    long pwrite(const void* buffer, size_t count, long long position);
    long long seek(long long offset, int whence);
    long ioctl(unsigned command, unsigned long argument);
    // The ready mask (POLLIN ...), 0 after timeoutMs of the clock (-1: no
    // limit), or -EINTR.
    int poll(unsigned events, int timeoutMs);

    struct Impl;

private:
    explicit UserFile(Impl* impl) : mImpl(impl) {}
    Impl* mImpl;
};

// The major number of the character device registered under that name,
// as /proc/devices lists it; -ENOENT when there is none.
int charDeviceMajor(const std::string& name);

// Reads a whole file in reads of `chunk` bytes, as cat does. False (and
// the failing result in *error) when the open or a read fails.
bool readFile(const std::string& path, size_t chunk, std::string& out, long* error = nullptr);
// One write of the text; its result.
long writeFile(const std::string& path, const std::string& text);

// The names inside a /proc directory or below /dev ("vaz/fpindicator"),
// sorted; empty when there is no such directory.
std::vector<std::string> listDirectory(const std::string& path);
bool exists(const std::string& path);

} // namespace kmodhost
