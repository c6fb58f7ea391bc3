#pragma once

#include "cdisim/NodeModel.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tolvane {
class Selector;
class TestClock;
} // namespace Tolvane

namespace cdisim {

class ControlServer;

enum class Op { Open, Close, Ioctl, Read, Write, Lseek, Mmap, Munmap, Msync, Fsync, Any };

const char* opName(Op op);

// One request as the simulator saw it.
struct TraceEntry {
    uint64_t seq;
    uint64_t timeMs;     // Tolvane::Clock, so the step clock when one runs
    Op op;
    std::string node;    // "/dev/vaz/fpindicator"
    uint32_t request;    // ioctl only
    int result;          // the call's result, -1 on failure
    int error;           // errno of a failure, else 0
    // "ioctl /dev/vaz/fpindicator FP_INDICATOR_CONTROL('M' 2, write, 8)
    //  {count=1, entries=[{index=22, on=1, level=127}]} = 0"
    std::string line;
};

// The simulated CDI drivers of a development machine: one per process, made
// on first use. Nodes are answered in-process; each open hands out a real
// descriptor whose POLLIN and POLLPRI follow the node's data and events.
// The node files under "<box root>/dev/vaz" only mark which nodes exist, so
// that existence checks see them; the box root is read when the simulator
// starts and on every open, and a new root means a freshly reset box.
//
// Tests and the control tool drive it from outside: faults and delays,
// the trace, the step clock, and each node model's own control calls
// (model<T>(node)). Timed actions of the models run on the simulator's
// "cdisim" thread, on Tolvane::Clock, so a test clock moves them.
//
// Threads: every call from any thread.
class Simulator
{
public:
    static Simulator& instance();

    // Back to the box as shipped under the current box root: fresh nodes,
    // no faults, an empty trace, no step clock. Descriptors still open keep
    // their old nodes until they are closed.
    void reset();

    // --- nodes
    template <class M>
    M* model(const std::string& node)
    {
        return dynamic_cast<M*>(findModel(node));
    }
    NodeModel* findModel(const std::string& node);
    // The same for a model's driver hook, which already holds the lock.
    NodeModel* findModelLocked(const std::string& node);
    std::vector<std::string> nodes() const;
    // Adds or replaces a node for the rest of this box's life.
    void addNode(const std::string& node, std::shared_ptr<NodeModel> model);
    // An absent node cannot be opened (ENOENT) and has no node file.
    bool setNodePresent(const std::string& node, bool present);
    // Changes whenever a node is added, replaced or made absent or present,
    // so that a model on the data path may keep the peers it looked up
    // (findModelLocked) until then.
    uint64_t nodesVersionLocked() const { return mNodesVersion; }
    int openCount(const std::string& node) const;
    // Writes the node's file anew from its model's content (fileContent),
    // for a model whose content has changed; it holds the lock already.
    void updateNodeFileLocked(const std::string& node);
    // For a driver hook, which already holds the lock: whether [address,
    // address + length) lies inside one mapping a node handed out, so that
    // the driver may reach it the way the hardware reaches that memory.
    bool isMappedLocked(const void* address, size_t length) const;

    // --- faults and delays
    // The next `times` matching calls fail with err (times < 0: every one).
    // An empty node or "*" matches every node, request 0 every request.
    void failRequest(const std::string& node, Op op, uint32_t request, int err, int times = 1);
    // Matching calls wait this long on the simulator's clock first.
    void delayRequest(const std::string& node, Op op, uint32_t request, unsigned ms,
                      int times = -1);
    // Forgets every rule; calls a delay holds right now go on at once.
    void clearFaults();
    // Calls held by a delay right now; waiting until there are this many.
    int delayedCalls() const;
    bool waitForDelayedCalls(int count, unsigned timeoutMs);

    // --- trace (the last kTraceLimit requests)
    static constexpr size_t kTraceLimit = 20000;
    std::vector<TraceEntry> trace() const;
    // The lines of one node, or of every node for "".
    std::vector<std::string> traceLines(const std::string& node = "") const;
    void clearTrace();
    // Waits until a request that matches has been traced (also one traced
    // before the call); false when the time ran out.
    bool waitForTrace(const std::function<bool(const TraceEntry&)>& match, unsigned timeoutMs);

    // --- clock
    // The step clock: while on, Tolvane::Clock stands still until advance().
    void useStepClock(bool on);
    bool stepClock() const;
    void advance(unsigned ms);
    // Runs action with the simulator's lock held, after delayMs on
    // Tolvane::Clock; at once (on the caller's thread, which must then hold
    // the lock) when delayMs is 0.
    void schedule(unsigned delayMs, std::function<void()> action);

    // --- CPU accounting, so that a benchmark can tell the caller's CPU time
    // from the simulated devices': the time spent inside the system-call
    // layer below and in the models' timed actions, on every thread since
    // the process started, and the part of it on the calling thread.
    static double driverCpuSeconds();
    static double threadDriverCpuSeconds();

    // --- control tool
    // Text commands of the control tool; models add their own. The usage
    // and a one-line description are what "help" lists.
    using Command = std::function<bool(const std::vector<std::string>& args, std::string& out)>;
    void addCommand(const std::string& name, const std::string& usage, const std::string& description,
                    Command command);
    // Runs one command line; false with the reason in out when it failed.
    bool runCommand(const std::string& line, std::string& out);
    // The control socket of this process: "<root>/run/cdisim/<pid>.sock".
    std::string controlSocketPath() const;

    // --- the system-call layer (cdi_sys.h); handled is false for paths and
    // descriptors that are not simulated
    int sysOpen(const char* path, int flags, bool& handled);
    int sysClose(int fd, bool& handled);
    int sysIoctl(int fd, unsigned long request, void* argument, bool& handled);
    ssize_t sysRead(int fd, void* buffer, size_t length, bool& handled);
    ssize_t sysWrite(int fd, const void* buffer, size_t length, bool& handled);
    off_t sysLseek(int fd, off_t offset, int whence, bool& handled);
    int sysFsync(int fd, bool& handled);
    void* sysMmap(void* address, size_t length, int prot, int flags, int fd, off_t offset,
                  bool& handled);
    int sysMunmap(void* address, size_t length, bool& handled);
    int sysMsync(void* address, size_t length, int flags, bool& handled);

    std::mutex& mutex() { return mMutex; }
    std::condition_variable& dataCondition() { return mDataCond; }

private:
    Simulator();
    ~Simulator() = delete;   // lives as long as the process

    struct Node {
        std::shared_ptr<NodeModel> model;
        bool present = true;
    };
    struct Rule {
        std::string node;
        Op op;
        uint32_t request;
        int error;        // 0: a delay rule
        unsigned delayMs;
        int remaining;    // < 0: without end
    };
    struct Mapping {
        std::string node;
        size_t length;
    };
    struct CommandEntry {
        std::string usage;
        std::string description;
        Command run;
    };

    // keepFiles: node files already under the root keep what they hold (a
    // program starting on a box that others run on and set up); without it
    // every node file gets its model's content.
    void resetLocked(bool keepFiles);
    void followRootLocked();
    void installNodeFileLocked(const std::string& node, bool present, bool keepFile = false);
    std::string nodeOfPath(const char* path) const;
    // The open behind a descriptor; handled tells whether it is one of ours.
    std::shared_ptr<OpenFile> fileOf(int fd, bool& handled);
    // Applies the delay and fault rules; -errno to fail the call, else 0.
    int applyRulesLocked(std::unique_lock<std::mutex>& lock, const std::string& node, Op op,
                         uint32_t request);
    // The rules, then the open itself (-EBADF once closed): whether a call
    // on a descriptor reaches the model.
    int admitLocked(std::unique_lock<std::mutex>& lock, OpenFile& file, Op op, uint32_t request);
    // Traces a finished call and answers it the way the system does: a
    // negative errno value becomes -1 with errno set.
    long finishLocked(Op op, const std::string& node, uint32_t request, long result,
                      const std::string& line);
    void traceLocked(Op op, const std::string& node, uint32_t request, int result, int error,
                     const std::string& line);
    Tolvane::Selector* dispatcherLocked();
    int listenerLocked();
    void addBuiltinCommands();
    static void stopAtExit();

    mutable std::mutex mMutex;
    std::condition_variable mDataCond;    // data for readers, ends of delays
    std::condition_variable mTraceCond;
    std::string mRoot;
    bool mInstalled = false;
    std::map<std::string, Node> mNodes;
    uint64_t mNodesVersion = 0;
    std::map<int, std::shared_ptr<OpenFile>> mFiles;
    std::map<const void*, Mapping> mMappings;
    std::vector<Rule> mRules;
    std::deque<TraceEntry> mTrace;
    uint64_t mTraceSeq = 0;
    int mDelayed = 0;
    uint64_t mRulesCleared = 0;           // counts the clearings: a delay under way ends with its rule
    // The far ends of the descriptors connect here, one listener per
    // network namespace of the callers (keyed by its inode).
    std::map<unsigned long, int> mListeners;
    std::unique_ptr<Tolvane::TestClock> mStepClock;
    Tolvane::Selector* mDispatcher = nullptr;
    std::unique_ptr<ControlServer> mControl;
    std::map<std::string, CommandEntry> mCommands;
};

// Adds a control-tool command to every simulator; one static object per
// model source file that has commands.
class CommandRegistration
{
public:
    CommandRegistration(const char* name, const char* usage, const char* description, Simulator::Command command);
};

// "fpindicator" -> "/dev/vaz/fpindicator"; full paths stay as they are.
std::string fullNodeName(const std::string& name);
// "EIO", "5" -> 5; 0 when unknown.
int parseErrno(const std::string& text);
const char* errnoName(int err);
// Decimal or 0x-hexadecimal; false when the text is not a whole number.
bool parseNumber(const std::string& text, uint64_t& value);

} // namespace cdisim
