#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cdisim {

class CaptureFile;
class Simulator;
class NodeModel;
class ReadySignal;

// One open of a simulated node: what a descriptor handed to the caller
// stands for. Fields are read and written with the simulator's lock held.
class OpenFile
{
public:
    OpenFile(const std::string& node, int flags, std::shared_ptr<NodeModel> model,
             std::unique_ptr<ReadySignal> signal);
    ~OpenFile();

    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    const std::string& node() const { return mNode; }
    int flags() const { return mFlags; }
    bool nonBlocking() const;
    bool readable() const;     // opened for reading
    bool writable() const;
    bool closed() const { return mClosed; }
    int fd() const;            // the caller's descriptor
    NodeModel& model() const { return *mModel; }

    // Per-open event state that most CDI nodes share: the subscribed mask
    // and the pending bits. POLLPRI shows while bits are pending.
    uint32_t subscribed = 0;
    uint32_t pending = 0;
    // The read position of nodes that are read as files.
    int64_t position = 0;
    // Whatever else a model keeps per open.
    std::shared_ptr<void> state;

    // Shows or clears POLLIN on the caller's descriptor.
    void setReadable(bool ready);
    // Brings POLLPRI in line with the pending bits.
    void updatePriority();

private:
    friend class Simulator;

    void markClosed() { mClosed = true; }

    const std::string mNode;
    const int mFlags;
    std::shared_ptr<NodeModel> mModel;   // kept alive while open, even across a reset
    std::unique_ptr<ReadySignal> mSignal;
    bool mInput = false;
    bool mClosed = false;
};

// The simulated driver of one node. The driver hooks run with the
// simulator's lock held (the lock passed to read may be released while the
// read waits for data). Results: 0 or a count on success, a negative errno
// value on failure. Control calls that models add for tests and the control
// tool take the lock themselves with lock(). Models are made with
// make_shared; a timed action holds shared_from_this(), because a reset may
// drop the model before the action runs.
class NodeModel : public std::enable_shared_from_this<NodeModel>
{
    // Keeps fillRecord's T from being deduced from the value.
    template <class T>
    struct Exactly {
        using type = T;
    };

public:
    NodeModel();
    virtual ~NodeModel();

    NodeModel(const NodeModel&) = delete;
    NodeModel& operator=(const NodeModel&) = delete;

    virtual int open(OpenFile& file);
    // What the simulator calls: the open with its lock, which a model whose
    // opens may wait releases meanwhile. By default open().
    virtual int openWithLock(OpenFile& file, std::unique_lock<std::mutex>& lock);
    virtual void close(OpenFile& file);
    virtual int ioctl(OpenFile& file, uint32_t request, void* argument);   // -ENOTTY
    // What the simulator calls: the request with its lock, which a model
    // whose requests may wait releases meanwhile. By default ioctl().
    virtual int ioctlWithLock(OpenFile& file, uint32_t request, void* argument, std::unique_lock<std::mutex>& lock);
    virtual ssize_t read(OpenFile& file, void* buffer, size_t length,
                         std::unique_lock<std::mutex>& lock);                 // -EINVAL
    virtual ssize_t write(OpenFile& file, const void* buffer, size_t length); // -EINVAL
    virtual off_t lseek(OpenFile& file, off_t offset, int whence);            // -ESPIPE
    // Maps the node's memory; the default has none (-ENODEV).
    virtual int mmap(OpenFile& file, size_t length, int prot, int flags, off_t offset,
                     void** address);
    virtual int fsync(OpenFile& file);                                        // 0
    // What the node's file under the box root holds, for the box's scripts
    // that read a node with cat or dd rather than through the drivers; false
    // for the nodes whose file only marks that they exist. Runs with the
    // simulator's lock held.
    virtual bool fileContent(std::string& content) const;
    // Runs when the process ends normally (exit() or a return from main),
    // with the simulator's lock held: a model writes out what it still
    // holds for the box's files; by default its capture.
    virtual void endOfProcessLocked();

    const std::string& node() const { return mNode; }

    // --- control for the nodes with events (each takes the simulator's lock)
    // Raises bits on every open that subscribed to them; raw: on every open,
    // as a driver that reports whatever it was told to.
    void raise(uint32_t bits, bool raw = false);
    uint32_t subscription() const;   // of the newest open; 0 without one

protected:
    Simulator& sim() const;
    std::unique_lock<std::mutex> lock() const;
    // A copy of a member taken under the simulator's lock, for the control
    // calls that only read one.
    template <class T>
    T underLock(const T& member) const
    {
        auto guard = lock();
        return member;
    }
    // Every descriptor open on this node, oldest first.
    const std::vector<OpenFile*>& openFiles() const { return mFiles; }

    // pending |= bits & subscribed on every open; POLLPRI follows.
    void raiseEvents(uint32_t bits);
    // The same without the subscription filter: a driver that reports
    // whatever it was told to.
    void injectEvents(uint32_t bits);
    // The same for one open only, for nodes whose every open is a unit of
    // its own.
    static void raiseEventsOn(OpenFile& file, uint32_t bits);
    // Hands out and clears the pending bits of one open.
    uint32_t takeEvents(OpenFile& file);

    // Requests that most nodes answer alike, as results for ioctl().
    // The mask comes as the request's value; pending bits it no longer
    // holds are dropped.
    static int subscribeEvents(OpenFile& file, void* argument);
    // The pending bits into the caller's word, cleared; nothing is taken
    // when the address is null.
    int giveEvents(OpenFile& file, void* argument);
    // The node an attach request names, into name: -EFAULT without a
    // record or a path, -EINVAL for a length out of range or a name without
    // its terminating zero (name is then left alone).
    static int readSourceName(const void* argument, std::string& name);
    // A record the driver fills. T is named at the call, never deduced, so
    // that the caller's record is written with its own size.
    template <class T>
    static int fillRecord(void* argument, const typename Exactly<T>::type& value)
    {
        if (!argument)
            return -EFAULT;
        *static_cast<T*>(argument) = value;
        return 0;
    }

    // What a decoder node was fed, kept in a file of the box named after
    // the node ("videodecoder0.es"); made on first use.
    CaptureFile& captureLocked();
    // Writes the capture out whole, if there is one: its stream has stopped.
    void writeOutCaptureLocked();

    // Wakes readers blocked in read(); call after adding data.
    void wakeReaders();
    // Waits in read() until woken or the file is closed; the lock is released
    // meanwhile.
    void waitForData(std::unique_lock<std::mutex>& lock);

private:
    friend class Simulator;

    std::string mNode;
    std::vector<OpenFile*> mFiles;
    std::unique_ptr<CaptureFile> mCapture;
};

// Adds nodes to every fresh simulated box. Each model's source file holds
// one static registration; reset() builds the nodes anew from all of them.
using NodeFactory = std::function<std::shared_ptr<NodeModel>()>;

struct NodeSpec {
    const char* node;       // "/dev/vaz/fpindicator"
    NodeFactory make;
};

class NodeRegistration
{
public:
    NodeRegistration(std::initializer_list<NodeSpec> nodes);
};

// A second name under which every fresh box serves the model of a node that
// a registration makes: programs that open the device by either name reach
// the same device.
class NodeAliasRegistration
{
public:
    NodeAliasRegistration(const char* alias, const char* node);
};

} // namespace cdisim
