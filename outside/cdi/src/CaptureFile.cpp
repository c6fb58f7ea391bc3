/*
 * Collects stream bytes in memory and writes them to a file opened on the first non-empty append.
 * append buffers the bytes and calls writeOut once kBlock of them are waiting; flush and the
 * destructor write out a shorter rest. After a failed open or write, mFailed makes append count
 * further bytes but drop them.
 */
#include "CaptureFile.h"

#include "kz/BoxPath.h"
#include "kz/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

KZ_LOG_MODULE()

namespace cdisim {

namespace {

// Writes go out in blocks of this size: the demux hands data over one
// transport packet at a time.
constexpr size_t kBlock = 64 * 1024;

} // namespace

CaptureFile::CaptureFile(std::string name) : mName(std::move(name)) {}

CaptureFile& CaptureFile::ofNode(std::unique_ptr<CaptureFile>& slot, const std::string& node)
{
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole node name is
    // kept.
    if (!slot)
        slot.reset(new CaptureFile(node.substr(node.find_last_of('/') + 1) + ".es"));
    return *slot;
}

CaptureFile::~CaptureFile()
{
    writeOut();
    if (mFd >= 0)
        ::close(mFd);
}

void CaptureFile::append(const uint8_t* data, size_t length)
{
    if (length == 0)
        return;
    // Counted ahead of the failure check, so bytes() tells what was fed, not what reached the
    // file.
    mBytes += length;
    if (mFailed)
        return;
    if (mFd < 0 && mPath.empty()) {
        const std::string root = Tolvane::getBoxRoot();
        if (root.empty()) {
            mFailed = true;
            return;
        }
        std::error_code ignored;
        std::filesystem::create_directories(root + "/capture", ignored);
        mPath = root + "/capture/" + mName;
        mFd = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (mFd < 0) {
            KZ_LOG(2, "capture %s: %s", mPath.c_str(), strerror(errno));
            mFailed = true;
            return;
        }
    }
    mBuffer.insert(mBuffer.end(), data, data + length);
    if (mBuffer.size() >= kBlock)
        writeOut();
}

std::string CaptureFile::flush()
{
    writeOut();
    return mPath;
}

void CaptureFile::writeOut()
{
    size_t done = 0;
    while (mFd >= 0 && done < mBuffer.size()) {
        const ssize_t n = ::write(mFd, mBuffer.data() + done, mBuffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            KZ_LOG(2, "capture %s: %s", mPath.c_str(), n < 0 ? strerror(errno) : "nothing written");
            mFailed = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Emptied after a failed write too: the unwritten rest is dropped.
    mBuffer.clear();
}

} // namespace cdisim
