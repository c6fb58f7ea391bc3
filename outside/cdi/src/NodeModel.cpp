/*
 * Supplies the default behaviour of a simulated device node and of the files opened on it, so a
 * concrete node overrides just the calls it supports. Events go from raiseEvents or injectEvents
 * into a file's pending bits, updatePriority shows them on the file's ready signal, and takeEvents
 * empties them again. The mutex and the data condition belong to the one Simulator, so nodes share
 * them. The event functions walk mFiles without locking; raise and subscription take the mutex
 * themselves and must not be called by a thread that already holds it.
 */
#include "cdisim/NodeModel.h"

#include "CaptureFile.h"
#include "ReadySignal.h"
#include "cdi/cdi_ioctl.h"
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"

#include <fcntl.h>

#include <cerrno>

namespace cdisim {

OpenFile::OpenFile(const std::string& node, int flags, std::shared_ptr<NodeModel> model,
                   std::unique_ptr<ReadySignal> signal)
    : mNode(node), mFlags(flags), mModel(std::move(model)), mSignal(std::move(signal))
{
}

OpenFile::~OpenFile() = default;

bool OpenFile::nonBlocking() const
{
    return (mFlags & O_NONBLOCK) != 0;
}

bool OpenFile::readable() const
{
    return (mFlags & O_ACCMODE) != O_WRONLY;
}

bool OpenFile::writable() const
{
    return (mFlags & O_ACCMODE) != O_RDONLY;
}

int OpenFile::fd() const
{
    return mSignal ? mSignal->fd() : -1;
}

// The signal takes input and priority state together, so mInput is remembered here for
// updatePriority to repeat later. Once mClosed is set the signal is left alone.
void OpenFile::setReadable(bool ready)
{
    mInput = ready;
    if (mSignal && !mClosed)
        mSignal->set(mInput, pending != 0);
}

void OpenFile::updatePriority()
{
    if (mSignal && !mClosed)
        mSignal->set(mInput, pending != 0);
}

NodeModel::NodeModel() = default;
NodeModel::~NodeModel() = default;

int NodeModel::open(OpenFile&)
{
    return 0;
}

void NodeModel::close(OpenFile&) {}

int NodeModel::ioctl(OpenFile&, uint32_t, void*)
{
    return -ENOTTY;
}

// The default ignores the lock and goes to plain open; a node that has to let go of the mutex
// while it waits can override this variant instead.
int NodeModel::openWithLock(OpenFile& file, std::unique_lock<std::mutex>&)
{
    return open(file);
}

int NodeModel::ioctlWithLock(OpenFile& file, uint32_t request, void* argument, std::unique_lock<std::mutex>&)
{
    return ioctl(file, request, argument);
}

ssize_t NodeModel::read(OpenFile&, void*, size_t, std::unique_lock<std::mutex>&)
{
    return -EINVAL;
}

ssize_t NodeModel::write(OpenFile&, const void*, size_t)
{
    return -EINVAL;
}

off_t NodeModel::lseek(OpenFile&, off_t, int)
{
    return -ESPIPE;
}

int NodeModel::mmap(OpenFile&, size_t, int, int, off_t, void**)
{
    return -ENODEV;
}

int NodeModel::fsync(OpenFile&)
{
    return 0;
}

bool NodeModel::fileContent(std::string&) const
{
    return false;
}

void NodeModel::endOfProcessLocked()
{
    writeOutCaptureLocked();
}

CaptureFile& NodeModel::captureLocked()
{
    return CaptureFile::ofNode(mCapture, node());
}

void NodeModel::writeOutCaptureLocked()
{
    if (mCapture)
        mCapture->flush();
}

Simulator& NodeModel::sim() const
{
    return Simulator::instance();
}

std::unique_lock<std::mutex> NodeModel::lock() const
{
    return std::unique_lock<std::mutex>(sim().mutex());
}

// With subscribed 0x3, pending 0x1 and bits 0x6, wanted is 0x2 and pending becomes 0x3. A file
// that already has all wanted bits pending is not signalled again.
void NodeModel::raiseEvents(uint32_t bits)
{
    for (OpenFile* file : mFiles) {
        const uint32_t wanted = bits & file->subscribed;
        if (wanted != 0 && (file->pending & wanted) != wanted) {
            file->pending |= wanted;
            file->updatePriority();
        }
    }
}

void NodeModel::raiseEventsOn(OpenFile& file, uint32_t bits)
{
    const uint32_t wanted = bits & file.subscribed;
    if (wanted != 0 && (file.pending & wanted) != wanted) {
        file.pending |= wanted;
        file.updatePriority();
    }
}

// Unlike raiseEvents this ignores the subscription, so a file can receive bits it never asked for.
void NodeModel::injectEvents(uint32_t bits)
{
    for (OpenFile* file : mFiles) {
        if (bits != 0 && (file->pending & bits) != bits) {
            file->pending |= bits;
            file->updatePriority();
        }
    }
}

uint32_t NodeModel::takeEvents(OpenFile& file)
{
    const uint32_t events = file.pending;
    if (events != 0) {
        file.pending = 0;
        file.updatePriority();
    }
    return events;
}

int NodeModel::subscribeEvents(OpenFile& file, void* argument)
{
    file.subscribed = static_cast<uint32_t>(argumentValue(argument));
    // Bits left out of the new mask are dropped, or they would keep the file signalled for events
    // it no longer wants.
    file.pending &= file.subscribed;
    file.updatePriority();
    return 0;
}

int NodeModel::giveEvents(OpenFile& file, void* argument)
{
    // Checked before takeEvents, so a failed call leaves the events pending.
    if (!argument)
        return -EFAULT;
    *static_cast<uint32_t*>(argument) = takeEvents(file);
    return 0;
}

int NodeModel::readSourceName(const void* argument, std::string& name)
{
    if (!argument)
        return -EFAULT;
    const auto* source = static_cast<const CDIAttachSource_cdi*>(argument);
    if (!source->path)
        return -EFAULT;
    // The length counts the terminating zero: "ab" has length 3. The zero at the end bounds the
    // string assignment below.
    if (source->length == 0 || source->length > CDI_DEVICE_NAME_MAX || source->path[source->length - 1] != '\0')
        return -EINVAL;
    name = source->path;
    return 0;
}

void NodeModel::raise(uint32_t bits, bool raw)
{
    auto guard = lock();
    if (raw)
        injectEvents(bits);
    else
        raiseEvents(bits);
}

uint32_t NodeModel::subscription() const
{
    auto guard = lock();
    return mFiles.empty() ? 0 : mFiles.back()->subscribed;
}

void NodeModel::wakeReaders()
{
    sim().dataCondition().notify_all();
}

// The wait releases the mutex and can return for another node's data or for no reason, so callers
// must test their own condition again in a loop.
void NodeModel::waitForData(std::unique_lock<std::mutex>& lock)
{
    sim().dataCondition().wait(lock);
}

} // namespace cdisim
