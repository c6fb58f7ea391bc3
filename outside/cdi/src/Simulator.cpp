/*
 * Answers system calls on simulated device nodes: paths and descriptors are matched to node
 * models, fault and delay rules are applied, and the outcome is traced. The sys functions share
 * one path: find the file or mapping, apply the rules, call the model or the kernel, then let
 * finishLocked set errno and the return value. One mutex guards this state, and functions ending
 * in Locked expect it to be held. Timed actions run on a dispatcher created at first need. Models
 * are built from registered specs at first use and again when the box root changes.
 */
#include "cdisim/Simulator.h"

#include "ControlServer.h"
#include "ReadySignal.h"
#include "cdi/cdi_ioctl.h"
#include "cdisim/RequestInfo.h"
#include "kz/BoxPath.h"
#include "kz/Clock.h"
#include "kz/Log.h"
#include "kz/Selector.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

KZ_LOG_MODULE()

namespace cdisim {

namespace {

// A function-local static is built on first call, so registration objects in other source files
// can add specs during static initialisation, whatever order those files are initialised in.
std::vector<NodeSpec>& nodeSpecs()
{
    static std::vector<NodeSpec> specs;
    return specs;
}

// A second name for a registered node; resetLocked makes both names share one model.
struct AliasSpec {
    std::string alias;
    std::string node;
};

std::vector<AliasSpec>& aliasSpecs()
{
    static std::vector<AliasSpec> specs;
    return specs;
}

struct CommandSpec {
    std::string name;
    std::string usage;
    std::string description;
    Simulator::Command run;
};

std::vector<CommandSpec>& commandSpecs()
{
    static std::vector<CommandSpec> specs;
    return specs;
}

// The total over all threads, the calling thread's own share, and how deeply that thread is nested
// in driver entries.
std::atomic<uint64_t> gDriverNs{0};
thread_local uint64_t tThreadDriverNs = 0;
thread_local int tDriverDepth = 0;

// CPU time of this thread, not wall time: a call that sleeps in a delay or a blocking read adds
// almost nothing.
uint64_t threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// Counts the CPU time of one entry into the simulated drivers on this
// thread; an entry made from inside another is part of the outer one.
class DriverTime
{
public:
    // Only the entry that finds depth 0 reads the clock. If a driver entry at depth 1 makes
    // another, that one raises the depth to 2 and adds nothing, so its time is not counted twice.
    DriverTime() : mOuter(tDriverDepth++ == 0), mStart(mOuter ? threadCpuNs() : 0) {}
    ~DriverTime()
    {
        --tDriverDepth;
        if (!mOuter)
            return;
        const uint64_t spent = threadCpuNs() - mStart;
        tThreadDriverNs += spent;
        gDriverNs.fetch_add(spent, std::memory_order_relaxed);
    }

    DriverTime(const DriverTime&) = delete;
    DriverTime& operator=(const DriverTime&) = delete;

private:
    bool mOuter;
    uint64_t mStart;
};

// A model's timed action, delivered on the simulator's thread.
class ActionAgent : public Tolvane::EventAgent
{
public:
    ActionAgent(Simulator& sim, std::function<void()> action) : mSim(sim), mAction(std::move(action))
    {
        mEventCode = Tolvane::kEventAgentCode;
    }

    void deliver() override
    {
        DriverTime time;
        // The action runs with the simulator's mutex held, just as one that schedule runs at once.
        // It may use the Locked functions, but calling one that takes the mutex itself, such as
        // findModel, would deadlock.
        std::lock_guard<std::mutex> guard(mSim.mutex());
        mAction();
    }

    void* getDeliveryTarget() const override { return &mSim; }

private:
    Simulator& mSim;
    std::function<void()> mAction;
};

struct ErrnoName {
    int value;
    const char* name;
};

// Read in both directions: errnoName looks up by value and parseErrno by name.
const ErrnoName kErrnoNames[] = {
    {EPERM, "EPERM"},   {ENOENT, "ENOENT"}, {EINTR, "EINTR"},   {EIO, "EIO"},
    {ENXIO, "ENXIO"},   {EBADF, "EBADF"},   {EAGAIN, "EAGAIN"}, {ENOMEM, "ENOMEM"},
    {EACCES, "EACCES"}, {EFAULT, "EFAULT"}, {EBUSY, "EBUSY"},   {ENODEV, "ENODEV"},
    {EINVAL, "EINVAL"}, {EMFILE, "EMFILE"}, {ENOTTY, "ENOTTY"}, {ENOSPC, "ENOSPC"},
    {ESPIPE, "ESPIPE"}, {ERANGE, "ERANGE"}, {ENODATA, "ENODATA"}, {ETIMEDOUT, "ETIMEDOUT"},
};

std::string accessText(int flags)
{
    std::string text;
    // The access mode is a masked value, not a set of flags: O_RDONLY is 0 on Linux, so it can't
    // be found by testing a bit.
    switch (flags & O_ACCMODE) {
    case O_RDONLY:
        text = "O_RDONLY";
        break;
    case O_WRONLY:
        text = "O_WRONLY";
        break;
    default:
        text = "O_RDWR";
        break;
    }
    if (flags & O_NONBLOCK)
        text += "|O_NONBLOCK";
    return text;
}

// "<call> = <result>" as the trace shows a finished call: the count, or
// what a success hands out, or -1 and the errno value of a failure (result
// is then the negative errno value).
std::string resultLine(std::string call, long result, const char* success = nullptr)
{
    // With "close /dev/x" a result of -EIO gives "close /dev/x = -1 EIO", and 0 gives "close
    // /dev/x = 0".
    call += " = ";
    if (result < 0)
        return call + "-1 " + errnoName(static_cast<int>(-result));
    return call + (success ? std::string(success) : std::to_string(result));
}

// What read and write check of the caller's descriptor and buffer before
// the driver sees them: 0 or a negative errno value.
int checkTransfer(bool allowed, const void* buffer, size_t length)
{
    if (!allowed)
        return -EBADF;
    // A null buffer is accepted with length 0, since nothing would be copied through it.
    return length > 0 && !buffer ? -EFAULT : 0;
}

} // namespace

// The specs are kept for the life of the process, because resetLocked calls their make functions
// again to get fresh models.
NodeRegistration::NodeRegistration(std::initializer_list<NodeSpec> nodes)
{
    for (const NodeSpec& spec : nodes)
        nodeSpecs().push_back(spec);
}

NodeAliasRegistration::NodeAliasRegistration(const char* alias, const char* node)
{
    aliasSpecs().push_back(AliasSpec{alias, node});
}

// The Simulator constructor copies this list once, so a registration has to run before the first
// call of instance(); later ones go through addCommand.
CommandRegistration::CommandRegistration(const char* name, const char* usage, const char* description,
                                         Simulator::Command command)
{
    commandSpecs().push_back(CommandSpec{name, usage, description, std::move(command)});
}

const char* opName(Op op)
{
    switch (op) {
    case Op::Open: return "open";
    case Op::Close: return "close";
    case Op::Ioctl: return "ioctl";
    case Op::Read: return "read";
    case Op::Write: return "write";
    case Op::Lseek: return "lseek";
    case Op::Mmap: return "mmap";
    case Op::Munmap: return "munmap";
    case Op::Msync: return "msync";
    case Op::Fsync: return "fsync";
    case Op::Any: return "any";
    }
    return "?";
}

// Known values return a string literal. Others, such as E200, are written into a buffer of the
// calling thread, which the next unknown value on that thread overwrites, so copy the text if it
// has to last.
const char* errnoName(int err)
{
    for (const ErrnoName& e : kErrnoNames)
        if (e.value == err)
            return e.name;
    static thread_local char text[16];
    snprintf(text, sizeof text, "E%d", err);
    return text;
}

// Takes a name from the table or a number: "EIO" and "5" both give 5 on Linux. 0 means the text
// was not understood, which is why "0" itself, like "4096", is turned down.
int parseErrno(const std::string& text)
{
    for (const ErrnoName& e : kErrnoNames)
        if (text == e.name)
            return e.value;
    uint64_t value = 0;
    return parseNumber(text, value) && value > 0 && value < 4096 ? static_cast<int>(value) : 0;
}

bool parseNumber(const std::string& text, uint64_t& value)
{
    // strtoull would accept a sign and turn "-1" into the largest value, so signs are refused
    // before it is called.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose: "16", "0x10" and "020" all give 16. Trailing text such as
    // "16ms" fails the check of end below, and value is then left unchanged.
    const unsigned long long parsed = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    value = parsed;
    return true;
}

std::string fullNodeName(const std::string& name)
{
    if (!name.empty() && name[0] == '/')
        return name;
    return std::string(CDI_NODE_ROOT) + "/" + name;
}

Simulator& Simulator::instance()
{
    // Never destroyed: descriptors and timed actions may outlive every
    // static object of the process.
    static Simulator* const sim = new Simulator();
    return *sim;
}

Simulator::Simulator()
{
    addBuiltinCommands();
    // Registered commands go in after the built-in ones, so one with the same name replaces the
    // earlier entry.
    for (const CommandSpec& spec : commandSpecs())
        mCommands[spec.name] = CommandEntry{spec.usage, spec.description, spec.run};
}

// Starts over completely: unlike followRootLocked, it asks for the node files to be written anew
// and also gives up the step clock.
void Simulator::reset()
{
    std::unique_lock<std::mutex> lock(mMutex);
    resetLocked(false);
    std::unique_ptr<Tolvane::TestClock> clock = std::move(mStepClock);
    lock.unlock();
    clock.reset();   // wakes every dispatcher: not under our lock
}

// Builds the nodes afresh and drops rules and trace. keepFiles concerns the node files on disk;
// open descriptors in mFiles and entries in mMappings are left alone in either case.
void Simulator::resetLocked(bool keepFiles)
{
    mRoot = Tolvane::getBoxRoot();
    mInstalled = true;
    mNodes.clear();
    // Also raised by addNode and setNodePresent, so a changed number shows that the set of nodes
    // or their presence may have changed.
    ++mNodesVersion;
    for (const NodeSpec& spec : nodeSpecs()) {
        std::shared_ptr<NodeModel> model = spec.make();
        model->mNode = spec.node;
        mNodes[spec.node] = Node{model, true};
    }
    // Runs after the nodes are in the map, since an alias takes over its target's model. State is
    // thus shared between the two names, while presence is kept for each. An alias whose target is
    // not found is left out.
    for (const AliasSpec& spec : aliasSpecs()) {
        const auto it = mNodes.find(spec.node);
        if (it != mNodes.end())
            mNodes[spec.alias] = Node{it->second.model, true};
    }
    // Waits for the full map, because installNodeFileLocked looks up the model there to ask for
    // the file's content.
    for (const auto& entry : mNodes)
        installNodeFileLocked(entry.first, true, keepFiles);
    mRules.clear();
    // A waiting delay compares this count with the one it started with. Checking for an empty
    // mRules would not do, as new rules may be added before the waiting thread runs.
    ++mRulesCleared;
    mTrace.clear();
    mTraceSeq = 0;
    mDataCond.notify_all();   // delays under way end with the old rules

    // The control socket lies below the box root, so without a root the server is stopped. start
    // is called on each reset because the path follows mRoot.
    if (!mRoot.empty()) {
        Tolvane::Selector* dispatcher = dispatcherLocked();
        if (dispatcher) {
            if (!mControl)
                mControl.reset(new ControlServer(*this, *dispatcher));
            mControl->start(controlSocketPath());
        }
    } else if (mControl) {
        mControl->stop();
    }
}

// Does the first installation and notices a changed box root. Files already present under the root
// are kept. The calls on open descriptors don't come here, so they go on with the model they were
// opened on.
void Simulator::followRootLocked()
{
    if (!mInstalled || Tolvane::getBoxRoot() != mRoot)
        resetLocked(true);
}

void Simulator::installNodeFileLocked(const std::string& node, bool present, bool keepFile)
{
    // Without a box root the machine's own /dev is never touched.
    if (mRoot.empty())
        return;
    // Joined as plain strings because node begins with a slash: the path operator / would drop the
    // root in front of an absolute path.
    const std::filesystem::path path = mRoot + node;
    std::error_code ignored;
    if (present) {
        std::filesystem::create_directories(path.parent_path(), ignored);
        if (keepFile && std::filesystem::exists(path, ignored))
            return;
        const auto it = mNodes.find(node);
        std::string content;
        // A model that supplies content has its file rewritten. For the others an empty file is
        // made only if none exists, so what an existing file holds is kept.
        if (it != mNodes.end() && it->second.model->fileContent(content))
            std::ofstream(path.string(), std::ios::binary | std::ios::trunc) << content;
        else if (!std::filesystem::exists(path, ignored))
            std::ofstream(path.string()).flush();
    } else {
        std::filesystem::remove(path, ignored);
    }
}

std::string Simulator::controlSocketPath() const
{
    // The process id keeps several processes under one box root from using the same socket path.
    return mRoot + "/run/cdisim/" + std::to_string(getpid()) + ".sock";
}

Tolvane::Selector* Simulator::dispatcherLocked()
{
    if (!mDispatcher) {
        mDispatcher = new Tolvane::Selector("cdisim");
        // Reached once, when the dispatcher is created, so the exit handler is registered a single
        // time and only if there is a dispatcher to shut down.
        std::atexit(&Simulator::stopAtExit);
    }
    return mDispatcher;
}

void Simulator::stopAtExit()
{
    Simulator& sim = instance();
    Tolvane::Selector* dispatcher;
    {
        std::lock_guard<std::mutex> guard(sim.mMutex);
        if (sim.mControl)
            sim.mControl->stop();
        // A model with aliases stands in the map under several names and is told once for each of
        // them.
        for (const auto& entry : sim.mNodes)
            entry.second.model->endOfProcessLocked();
        dispatcher = sim.mDispatcher;
    }
    // Done after the mutex is released: an action being delivered on the dispatcher needs that
    // mutex, and a shutdown waiting for it with the mutex held could not finish.
    if (dispatcher)
        dispatcher->shutdown();
}

// ---------------------------------------------------------------------------
// Nodes

NodeModel* Simulator::findModel(const std::string& node)
{
    std::lock_guard<std::mutex> guard(mMutex);
    followRootLocked();
    // Finds a node even while it is marked absent, unlike findModelLocked. The caller gets a plain
    // pointer with no share in ownership, so it should not be kept across a reset or a replacement
    // through addNode.
    const auto it = mNodes.find(fullNodeName(node));
    return it == mNodes.end() ? nullptr : it->second.model.get();
}

// For callers that hold the mutex. It does not check for a changed box root, and an absent node
// gives null just as an unknown one does.
NodeModel* Simulator::findModelLocked(const std::string& node)
{
    const auto it = mNodes.find(fullNodeName(node));
    return it == mNodes.end() || !it->second.present ? nullptr : it->second.model.get();
}

std::vector<std::string> Simulator::nodes() const
{
    std::lock_guard<std::mutex> guard(mMutex);
    std::vector<std::string> names;
    for (const auto& entry : mNodes)
        names.push_back(entry.first);
    return names;
}

// The name is used as given, without fullNodeName, so it has to be the full path. A node of the
// same name is replaced.
void Simulator::addNode(const std::string& node, std::shared_ptr<NodeModel> model)
{
    std::lock_guard<std::mutex> guard(mMutex);
    followRootLocked();
    model->mNode = node;
    mNodes[node] = Node{std::move(model), true};
    ++mNodesVersion;
    installNodeFileLocked(node, true);
}

bool Simulator::setNodePresent(const std::string& node, bool present)
{
    std::lock_guard<std::mutex> guard(mMutex);
    followRootLocked();
    const auto it = mNodes.find(fullNodeName(node));
    if (it == mNodes.end())
        return false;
    // The model stays in the map with its state. New opens get ENOENT while the node is absent,
    // but descriptors already open keep working.
    it->second.present = present;
    ++mNodesVersion;
    installNodeFileLocked(it->first, present);
    return true;
}

void Simulator::updateNodeFileLocked(const std::string& node)
{
    const auto it = mNodes.find(fullNodeName(node));
    if (it != mNodes.end() && it->second.present)
        installNodeFileLocked(it->first, true);
}

int Simulator::openCount(const std::string& node) const
{
    std::lock_guard<std::mutex> guard(mMutex);
    int count = 0;
    const std::string name = fullNodeName(node);
    // Files are counted under the name they were opened by, so an open through an alias does not
    // count for the node behind it.
    for (const auto& entry : mFiles)
        if (entry.second->node() == name)
            ++count;
    return count;
}

// ---------------------------------------------------------------------------
// Faults, delays, clock

void Simulator::failRequest(const std::string& node, Op op, uint32_t request, int err, int times)
{
    std::lock_guard<std::mutex> guard(mMutex);
    // Comes before the rule is added: a changed root clears mRules, and if that were left to the
    // next open, the new rule would be lost there.
    followRootLocked();
    // An empty name in a rule matches any node; "*" is another way to write it.
    const std::string name = node.empty() || node == "*" ? std::string() : fullNodeName(node);
    // An error of 0 would mark the rule as a delay in applyRulesLocked, so values that are not
    // positive become EIO. times counts the calls it hits: 2 means the next two matching calls,
    // and a negative number has no limit.
    mRules.push_back(Rule{name, op, request, err > 0 ? err : EIO, 0, times});
}

void Simulator::delayRequest(const std::string& node, Op op, uint32_t request, unsigned ms, int times)
{
    std::lock_guard<std::mutex> guard(mMutex);
    followRootLocked();
    const std::string name = node.empty() || node == "*" ? std::string() : fullNodeName(node);
    // Error 0 is what makes this a delay rule.
    mRules.push_back(Rule{name, op, request, 0, ms, times});
}

void Simulator::clearFaults()
{
    std::lock_guard<std::mutex> guard(mMutex);
    mRules.clear();
    ++mRulesCleared;
    mDataCond.notify_all();
}

// Returns 0 or a negative errno value after sleeping through the delays. Delays add up: rules of
// 100 and 50 ms with an EIO fault wait 150 ms and then give -EIO. The wait releases the mutex, so
// callers must look up again, or hold by shared pointer or copy, whatever they use afterwards.
int Simulator::applyRulesLocked(std::unique_lock<std::mutex>& lock, const std::string& node, Op op,
                                uint32_t request)
{
    unsigned delayMs = 0;
    int error = 0;
    for (Rule& rule : mRules) {
        if (rule.remaining == 0)
            continue;
        if (!rule.node.empty() && rule.node != node)
            continue;
        if (rule.op != Op::Any && rule.op != op)
            continue;
        // Request 0 in a rule matches any request. Calls other than ioctl pass 0, so a rule with a
        // request number can only hit an ioctl.
        if (rule.request != 0 && rule.request != request)
            continue;
        if (rule.error == 0) {
            delayMs += rule.delayMs;
        } else {
            if (error != 0)
                continue;   // the first fault wins; later ones keep their count
            error = rule.error;
        }
        // Negative counts are left as they are and so never run out; a rule that reaches 0 stays
        // in the list but is skipped.
        if (rule.remaining > 0)
            --rule.remaining;
    }
    // The wait comes after the loop, because other threads may change mRules while the mutex is
    // released.
    if (delayMs > 0) {
        // Shared with the timed action, since cleared rules can end the wait early and the action
        // then still fires after this function has returned.
        auto done = std::make_shared<bool>(false);
        schedule(delayMs, [this, done] {
            *done = true;
            mDataCond.notify_all();
        });
        const uint64_t cleared = mRulesCleared;
        // Counted before the mutex is released in the wait, so whoever sees the number through
        // waitForDelayedCalls knows the call has scheduled its delay.
        ++mDelayed;
        mTraceCond.notify_all();
        mDataCond.wait(lock, [&] { return *done || mRulesCleared != cleared; });
        --mDelayed;
        mTraceCond.notify_all();
    }
    return -error;
}

int Simulator::delayedCalls() const
{
    std::lock_guard<std::mutex> guard(mMutex);
    return mDelayed;
}

bool Simulator::waitForDelayedCalls(int count, unsigned timeoutMs)
{
    std::unique_lock<std::mutex> lock(mMutex);
    // Waits for exactly count, not at least count. The start and the end of a delay both signal
    // mTraceCond, so waiting for 0 works as well.
    return mTraceCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return mDelayed == count; });
}

bool Simulator::stepClock() const
{
    std::lock_guard<std::mutex> guard(mMutex);
    return mStepClock != nullptr;
}

void Simulator::useStepClock(bool on)
{
    // Declared outside the locked block so that the old clock is destroyed after the mutex is
    // released, as in reset.
    std::unique_ptr<Tolvane::TestClock> old;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        if (on == (mStepClock != nullptr))
            return;
        if (!on)
            old = std::move(mStepClock);
    }
    if (on) {
        // The new clock is also made without the mutex and only stored under it.
        auto clock = std::make_unique<Tolvane::TestClock>();
        std::lock_guard<std::mutex> guard(mMutex);
        mStepClock = std::move(clock);
    }
}

void Simulator::advance(unsigned ms)
{
    std::lock_guard<std::mutex> guard(mMutex);
    // Does nothing while no step clock is in use.
    if (mStepClock)
        mStepClock->advance(ms);
}

void Simulator::schedule(unsigned delayMs, std::function<void()> action)
{
    // The caller holds the mutex, so an action without delay can run right here, before schedule
    // returns. Later ones run on the dispatcher's thread, where ActionAgent takes the mutex.
    if (delayMs == 0) {
        action();
        return;
    }
    Tolvane::Selector* dispatcher = dispatcherLocked();
    dispatcher->sendTimedEvent(new ActionAgent(*this, std::move(action)), delayMs);
}

// Time is added when the outermost entry ends, so a call still under way is not yet included.
double Simulator::driverCpuSeconds()
{
    return static_cast<double>(gDriverNs.load(std::memory_order_relaxed)) / 1e9;
}

double Simulator::threadDriverCpuSeconds()
{
    return static_cast<double>(tThreadDriverNs) / 1e9;
}

// ---------------------------------------------------------------------------
// Trace

void Simulator::traceLocked(Op op, const std::string& node, uint32_t request, int result, int error,
                            const std::string& line)
{
    mTrace.push_back(TraceEntry{++mTraceSeq, Tolvane::Clock::nowMs(), op, node, request, result,
                                error, line});
    // One entry is added at a time, so dropping a single one from the front keeps the trace within
    // kTraceLimit; the oldest goes first.
    if (mTrace.size() > kTraceLimit)
        mTrace.pop_front();
    KZ_LOG(7, "%s", line.c_str());
    mTraceCond.notify_all();
}

std::vector<TraceEntry> Simulator::trace() const
{
    std::lock_guard<std::mutex> guard(mMutex);
    return std::vector<TraceEntry>(mTrace.begin(), mTrace.end());
}

std::vector<std::string> Simulator::traceLines(const std::string& node) const
{
    const std::string name = node.empty() ? node : fullNodeName(node);
    std::lock_guard<std::mutex> guard(mMutex);
    std::vector<std::string> lines;
    for (const TraceEntry& entry : mTrace)
        if (name.empty() || entry.node == name)
            lines.push_back(entry.line);
    return lines;
}

// The numbering goes on after the clear, so an entry added later still counts as new for a
// waitForTrace under way.
void Simulator::clearTrace()
{
    std::lock_guard<std::mutex> guard(mMutex);
    mTrace.clear();
}

bool Simulator::waitForTrace(const std::function<bool(const TraceEntry&)>& match, unsigned timeoutMs)
{
    std::unique_lock<std::mutex> lock(mMutex);
    // Starting at 0 means that entries already in the trace are looked at too, so a match from
    // before this call returns at once. After that, each wake-up looks only at entries with higher
    // numbers. match runs with the mutex held and must not call functions that take it.
    uint64_t seen = 0;
    return mTraceCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const TraceEntry& entry : mTrace) {
            if (entry.seq <= seen)
                continue;
            seen = entry.seq;
            if (match(entry))
                return true;
        }
        return false;
    });
}

// ---------------------------------------------------------------------------
// The system-call layer

std::string Simulator::nodeOfPath(const char* path) const
{
    if (!path)
        return std::string();
    std::string node = path;
    // With root /tmp/box, /tmp/box/dev/x becomes /dev/x. The check for the slash keeps out
    // /tmp/boxer/dev/x, which merely starts with the same letters.
    if (!mRoot.empty()) {
        if (node.compare(0, mRoot.size(), mRoot) != 0 || node.size() <= mRoot.size() ||
            node[mRoot.size()] != '/')
            return std::string();
        node.erase(0, mRoot.size());
    }
    // Absent nodes are still in the map and so count as known, which lets sysOpen answer ENOENT
    // itself.
    return mNodes.count(node) ? node : std::string();
}

// Returns a shared pointer so that the file outlives a close made by another thread while this
// call waits without the mutex. handled is false for descriptors the simulator did not open.
std::shared_ptr<OpenFile> Simulator::fileOf(int fd, bool& handled)
{
    const auto it = mFiles.find(fd);
    handled = it != mFiles.end();
    return handled ? it->second : nullptr;
}

int Simulator::admitLocked(std::unique_lock<std::mutex>& lock, OpenFile& file, Op op, uint32_t request)
{
    const int err = applyRulesLocked(lock, file.node(), op, request);
    if (err != 0)
        return err;
    // Checked after the rules, because another thread may have closed the descriptor during a
    // delay.
    return file.closed() ? -EBADF : 0;
}

// Turns an internal result into what a system call returns: -EIO becomes a trace entry with result
// -1 and error EIO, then errno is set and -1 returned. errno is set last because tracing and
// logging may change it.
long Simulator::finishLocked(Op op, const std::string& node, uint32_t request, long result,
                             const std::string& line)
{
    const int err = result < 0 ? static_cast<int>(-result) : 0;
    traceLocked(op, node, request, result < 0 ? -1 : static_cast<int>(result), err, line);
    if (result < 0) {
        errno = err;
        return -1;
    }
    return result;
}

// Loopback belongs to a network namespace: a caller that works in another
// one (a test's box on a veth pair) could not reach a listener made in the
// first, so each namespace gets its own.
int Simulator::listenerLocked()
{
    struct stat ns {};
    // Uses the calling thread's entry, since threads of one process can be in different
    // namespaces; the inode number tells them apart. If stat fails, key 0 is used.
    const unsigned long key = stat("/proc/thread-self/ns/net", &ns) == 0 ? static_cast<unsigned long>(ns.st_ino) : 0;
    const auto it = mListeners.find(key);
    if (it != mListeners.end())
        return it->second;
    const int fd = ReadySignal::listen();
    // A failure is not remembered, so the next open tries again.
    if (fd >= 0)
        mListeners[key] = fd;
    return fd;
}

int Simulator::sysOpen(const char* path, int flags, bool& handled)
{
    DriverTime time;
    std::unique_lock<std::mutex> lock(mMutex);
    followRootLocked();
    const std::string node = nodeOfPath(path);
    // A path that is no node is left to the caller: no rule is applied and nothing is traced.
    handled = !node.empty();
    if (!handled)
        return -1;

    int err = applyRulesLocked(lock, node, Op::Open, 0);
    const auto it = mNodes.find(node);   // looked up again: a delay lets others run
    if (err == 0 && (it == mNodes.end() || !it->second.present))
        err = -ENOENT;
    std::shared_ptr<OpenFile> file;
    if (err == 0) {
        const int listener = listenerLocked();
        std::unique_ptr<ReadySignal> signal = listener < 0 ? nullptr : ReadySignal::create(listener);
        if (!signal) {
            err = errno ? -errno : -EMFILE;
        } else {
            // Keeps the name used to open, which may be an alias; rules, trace and openCount go by
            // that name.
            file = std::make_shared<OpenFile>(node, flags, it->second.model, std::move(signal));
            NodeModel& model = *it->second.model;
            // Listed before the model's open runs, so the model can already find the file if it
            // releases the mutex there. A failed open takes it out again.
            model.mFiles.push_back(file.get());
            err = model.openWithLock(*file, lock);
            if (err != 0) {
                // Others may have opened meanwhile, if the model let the lock go.
                model.mFiles.erase(std::find(model.mFiles.begin(), model.mFiles.end(), file.get()));
                file->markClosed();
                file.reset();
            }
        }
    }
    // From here fd is either the descriptor or the negative errno value, the form that resultLine
    // and finishLocked expect.
    const int fd = err == 0 ? file->fd() : err;
    if (err == 0)
        mFiles[fd] = file;
    // The trace says "fd" instead of the number, which could differ from run to run.
    const std::string line = resultLine("open " + node + " " + accessText(flags), fd, "fd");
    return static_cast<int>(finishLocked(Op::Open, node, 0, fd, line));
}

int Simulator::sysClose(int fd, bool& handled)
{
    DriverTime time;
    std::unique_lock<std::mutex> lock(mMutex);
    std::shared_ptr<OpenFile> file = fileOf(fd, handled);
    if (!handled)
        return -1;
    // An injected fault makes close fail with the descriptor still open and usable, so the caller
    // can close it again.
    const int err = admitLocked(lock, *file, Op::Close, 0);
    if (err == 0) {
        NodeModel& model = file->model();
        model.close(*file);
        auto& files = model.mFiles;
        for (auto i = files.begin(); i != files.end(); ++i) {
            if (*i == file.get()) {
                files.erase(i);
                break;
            }
        }
        file->markClosed();
        // The entry goes before the signal is released, so mFiles does not hold a number that the
        // system may already give to another open.
        mFiles.erase(fd);
        file->mSignal.reset();   // the descriptor number is free from here on
        mDataCond.notify_all();  // a reader blocked on this open returns
    }
    const std::string line = resultLine("close " + file->node(), err);
    return static_cast<int>(finishLocked(Op::Close, file->node(), 0, err, line));
}

int Simulator::sysIoctl(int fd, unsigned long request, void* argument, bool& handled)
{
    DriverTime time;
    std::unique_lock<std::mutex> lock(mMutex);
    std::shared_ptr<OpenFile> file = fileOf(fd, handled);
    if (!handled)
        return -1;
    // Keeps the low 32 bits, so a request sign-extended on its way through an int still matches:
    // 0xFFFFFFFF80000001 becomes 0x80000001.
    const uint32_t req = static_cast<uint32_t>(request);
    const RequestInfo* info = findRequest(req);
    std::string line = "ioctl " + file->node() + " " + (info ? info->name : "?") + "(" +
                       describeRequest(req) + ")";
    // The argument is described before the driver runs, because the driver may write its answer
    // over it.
    if (info && info->in)
        line += " " + info->in(argument);

    int result = admitLocked(lock, *file, Op::Ioctl, req);
    if (result == 0)
        result = file->model().ioctlWithLock(*file, req, argument, lock);
    line = resultLine(std::move(line), result);
    // The answer is described only on success; after a failure the argument need not hold one.
    if (result >= 0 && info && info->out)
        line += " -> " + info->out(argument);
    return static_cast<int>(finishLocked(Op::Ioctl, file->node(), req, result, line));
}

ssize_t Simulator::sysRead(int fd, void* buffer, size_t length, bool& handled)
{
    DriverTime time;
    std::unique_lock<std::mutex> lock(mMutex);
    std::shared_ptr<OpenFile> file = fileOf(fd, handled);
    if (!handled)
        return -1;
    ssize_t result = admitLocked(lock, *file, Op::Read, 0);
    if (result == 0)
        result = checkTransfer(file->readable(), buffer, length);
    // The model also gets the lock, so that a blocking read can release it while waiting for data.
    // A length of 0 reaches the model too.
    if (result == 0)
        result = file->model().read(*file, buffer, length, lock);
    std::string line = resultLine("read " + file->node() + " " + std::to_string(length), result);
    // Only short reads show their bytes, to keep trace lines small: 64 bytes are shown, 65 are
    // not.
    if (result > 0 && result <= 64)
        line += " -> " + hexBytes(buffer, static_cast<size_t>(result));
    return finishLocked(Op::Read, file->node(), 0, result, line);
}

ssize_t Simulator::sysWrite(int fd, const void* buffer, size_t length, bool& handled)
{
    DriverTime time;
    std::unique_lock<std::mutex> lock(mMutex);
    std::shared_ptr<OpenFile> file = fileOf(fd, handled);
    if (!handled)
        return -1;
    ssize_t result = admitLocked(lock, *file, Op::Write, 0);
    if (result == 0)
        result = checkTransfer(file->writable(), buffer, length);
    // The lock is not passed on here, so the model gets no means to wait for room as read can for
    // data.
    if (result == 0)
        result = file->model().write(*file, buffer, length);
    return finishLocked(Op::Write, file->node(), 0, result,
                        resultLine("write " + file->node() + " " + std::to_string(length), result));
}

off_t Simulator::sysLseek(int fd, off_t offset, int whence, bool& handled)
{
    DriverTime time;
    std::unique_lock<std::mutex> lock(mMutex);
    std::shared_ptr<OpenFile> file = fileOf(fd, handled);
    if (!handled)
        return -1;
    off_t result = admitLocked(lock, *file, Op::Lseek, 0);
    if (result == 0)
        result = file->model().lseek(*file, offset, whence);
    static const char* const whenceNames[] = {"SEEK_SET", "SEEK_CUR", "SEEK_END"};
    // The table relies on SEEK_SET, SEEK_CUR and SEEK_END being 0, 1 and 2. Another value is
    // traced as a number, after the model has had its say on it.
    const std::string where = whence >= 0 && whence <= 2 ? whenceNames[whence] : std::to_string(whence);
    return finishLocked(Op::Lseek, file->node(), 0, result,
                        resultLine("lseek " + file->node() + " " + std::to_string(offset) + " " + where, result));
}

int Simulator::sysFsync(int fd, bool& handled)
{
    DriverTime time;
    std::unique_lock<std::mutex> lock(mMutex);
    std::shared_ptr<OpenFile> file = fileOf(fd, handled);
    if (!handled)
        return -1;
    int result = admitLocked(lock, *file, Op::Fsync, 0);
    if (result == 0)
        result = file->model().fsync(*file);
    const std::string line = resultLine("fsync " + file->node(), result);
    return static_cast<int>(finishLocked(Op::Fsync, file->node(), 0, result, line));
}

void* Simulator::sysMmap(void* address, size_t length, int prot, int flags, int fd, off_t offset,
                         bool& handled)
{
    DriverTime time;
    (void)address;   // the simulator places every mapping itself
    std::unique_lock<std::mutex> lock(mMutex);
    std::shared_ptr<OpenFile> file = fileOf(fd, handled);
    if (!handled)
        return MAP_FAILED;
    void* mapped = nullptr;
    int result = admitLocked(lock, *file, Op::Mmap, 0);
    if (result == 0)
        result = file->model().mmap(*file, length, prot, flags, offset, &mapped);
    const std::string access = (prot & PROT_WRITE) ? "read-write" : "read";
    const std::string share = (flags & MAP_SHARED) ? "shared" : "private";
    const std::string call = "mmap " + file->node() + " " + std::to_string(length) + " " + access + " " +
                             share + " " + std::to_string(offset);
    const std::string line = resultLine(call, result, "address");
    // Success is passed on as 0, since a pointer does not fit the trace's int result; the line
    // shows the word "address" instead.
    if (finishLocked(Op::Mmap, file->node(), 0, result < 0 ? result : 0, line) < 0)
        return MAP_FAILED;
    // Recorded by node name and not by file, because a mapping stays valid after its descriptor is
    // closed. sysMunmap and sysMsync know their mappings by this entry.
    mMappings[mapped] = Mapping{file->node(), length};
    return mapped;
}

int Simulator::sysMunmap(void* address, size_t length, bool& handled)
{
    DriverTime time;
    std::unique_lock<std::mutex> lock(mMutex);
    // Only the exact start address of a mapping is recognised; an address inside one is reported
    // as not handled.
    const auto it = mMappings.find(address);
    handled = it != mMappings.end();
    if (!handled)
        return -1;
    // Copied because a delay releases the mutex, and another thread may then erase the entry
    // behind it.
    const std::string node = it->second.node;
    int result = applyRulesLocked(lock, node, Op::Munmap, 0);
    if (result == 0) {
        result = munmap(address, length) == 0 ? 0 : -errno;
        if (result == 0)
            mMappings.erase(address);
    }
    const std::string line = resultLine("munmap " + node + " " + std::to_string(length), result);
    return static_cast<int>(finishLocked(Op::Munmap, node, 0, result, line));
}

bool Simulator::isMappedLocked(const void* address, size_t length) const
{
    if (!address)
        return false;
    // upper_bound gives the first mapping that starts above address, so the one before it is the
    // only one that could contain it, as mappings don't overlap.
    auto it = mMappings.upper_bound(address);
    if (it == mMappings.begin())
        return false;
    --it;
    const uintptr_t base = reinterpret_cast<uintptr_t>(it->first);
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    // Compares distances so that address plus length can't overflow. For a mapping at 0x1000 of
    // length 0x1000, address 0x1800 with length 0x800 fits and 0x801 does not.
    return at >= base && at - base <= it->second.length && length <= it->second.length - (at - base);
}

int Simulator::sysMsync(void* address, size_t length, int flags, bool& handled)
{
    DriverTime time;
    std::unique_lock<std::mutex> lock(mMutex);
    const unsigned char* at = static_cast<const unsigned char*>(address);
    auto it = mMappings.upper_bound(address);
    handled = false;
    if (it != mMappings.begin()) {
        --it;
        const unsigned char* base = static_cast<const unsigned char*>(it->first);
        // Unlike munmap, any address inside the mapping will do. Its end is excluded, and length
        // is left for the kernel to judge.
        handled = at >= base && at < base + it->second.length;
    }
    if (!handled)
        return -1;
    // Copied before the rules run, for the same reason as in sysMunmap: the iterator may be stale
    // after a delay.
    const std::string node = it->second.node;
    int result = applyRulesLocked(lock, node, Op::Msync, 0);
    if (result == 0)
        result = msync(address, length, flags) == 0 ? 0 : -errno;
    const std::string call = "msync " + node + " " + std::to_string(length) + ((flags & MS_SYNC) ? " MS_SYNC" : "");
    return static_cast<int>(finishLocked(Op::Msync, node, 0, result, resultLine(call, result)));
}

// ---------------------------------------------------------------------------
// Control commands

void Simulator::addCommand(const std::string& name, const std::string& usage, const std::string& description,
                           Command command)
{
    std::lock_guard<std::mutex> guard(mMutex);
    // An existing command of this name is replaced; a run already started keeps its own copy.
    mCommands[name] = CommandEntry{usage, description, std::move(command)};
}

bool Simulator::runCommand(const std::string& line, std::string& out)
{
    const std::vector<std::string> words = splitWords(line);
    if (words.empty()) {
        out = "empty command";
        return false;
    }
    Command command;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        const auto it = mCommands.find(words[0]);
        if (it == mCommands.end()) {
            out = "unknown command " + words[0] + " (try help)";
            return false;
        }
        // Copied so that the command can run after the mutex is released. Commands may call
        // functions that take it, such as failRequest, and those would deadlock otherwise.
        command = it->second.run;
    }
    // The command gets the words after its name, so "fail x 5" passes x and 5; with no further
    // words the list is empty.
    const std::vector<std::string> args(words.begin() + 1, words.end());
    return command(args, out);
}

} // namespace cdisim
