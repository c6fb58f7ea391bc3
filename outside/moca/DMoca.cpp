// The MoCA control library's dmoca interface without a MoCA chip: each start
// plays the scenario file "/opt/moca/scenario" of the box (one line each):
//
//   link MS                         the link comes up MS after the start
//   reset MS                        the daemon resets its state
//   join MS NODE MAC LOCAL KIND NC BNC   a node joins (MAC as 02:00:...)
//   drop MS NODE                    it leaves
//   mr DELAY VALUE                  after every reset request (0x400), a
//                                   management result DELAY ms later
//   fail CALL CODE                  CALL (dmoca_start, ...) answers CODE
//   netversion BYTE | hw GEN | api WORD | release WORD
//
// Times run on the foundation's clock, so a test clock or the box's step
// clock plays them without waiting. Every command is appended to
// "/opt/moca/calls" as "command 0xC length flagA flagB hex".

#include "moca/dmoca.h"

#include "kz/BoxPath.h"
#include "kz/Clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// One entry of the timeline, with atMs as an absolute clock time. The node field goes to the
// callback as its value, so a management result travels in it too. Only joins fill info, in the
// layout that dmoca_get_node_info returns.
struct Event {
    uint64_t atMs;
    uint32_t code;
    uint32_t node;
    uint8_t info[DMOCA_NODE_INFO_SIZE];
};

// State shared by the calls of the interface and the player thread, which meet under lock. The
// timeline and the node table change while a run plays, whereas mrScript keeps its delays
// relative, because each reset request turns them into new events.
struct Standin {
    std::mutex lock;
    std::condition_variable wake;
    bool initialised = false;
    bool open = false;
    bool running = false;
    dmoca_callback callback = nullptr;
    void* context = nullptr;
    std::vector<Event> timeline;             // by time, played from the front
    std::vector<std::pair<uint64_t, uint32_t>> mrScript;
    std::map<std::string, int> failures;
    uint8_t nodes[DMOCA_NODES][DMOCA_NODE_INFO_SIZE] = {};
    uint8_t netVersion = 0x20;
    uint8_t hw = 1;
    uint32_t api = 0x02010007;
    uint32_t release = 0x00030104;
    std::thread player;
};

Standin gMoca;
int gHandle;   // only its address matters

// Answers 0 for a call the scenario doesn't list, and callers go on when they get 0, so a scripted
// code of 0 has no effect.
int failure(const char* call)
{
    auto it = gMoca.failures.find(call);
    return it == gMoca.failures.end() ? 0 : it->second;
}

// Scans into unsigned ints because %x stores a whole int, which would overrun single bytes of mac.
// The output stays untouched unless all six parts parse, and a part above 0xff keeps its low byte.
bool parseMac(const std::string& text, uint8_t* mac)
{
    unsigned b[6];
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<uint8_t>(b[i]);
    return true;
}

// Runs from dmoca_start with the lock held and the old player joined, so nothing else walks the
// timeline while it is rebuilt. Events, management results and failures start empty each time, but
// the version values keep what an earlier scenario set if this one doesn't name them. A file that
// can't be opened gives an empty timeline.
void loadScenario(uint64_t startMs)
{
    gMoca.timeline.clear();
    gMoca.mrScript.clear();
    gMoca.failures.clear();
    std::ifstream in(Tolvane::boxPath("/opt/moca/scenario"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind) || kind[0] == '#')
            continue;
        Event e{};
        uint64_t ms = 0;
        // A line whose number is missing fails this test, matches no later kind and ends in the
        // last else, so it is skipped.
        if (kind == "link" && words >> ms) {
            e = {startMs + ms, DMOCA_EVENT_LINK_UP, 0, {}};
        } else if (kind == "reset" && words >> ms) {
            e = {startMs + ms, DMOCA_EVENT_RESET, 0, {}};
        } else if (kind == "join") {
            std::string mac;
            unsigned local = 0, adapter = 0, nc = 0, backup = 0;
            // The node id is checked here because play uses it as an index into the node table.
            // The MAC fills info bytes 1 to 6, between the active flag in byte 0 and the four
            // flags from byte 7 on.
            if (!(words >> ms >> e.node >> mac >> local >> adapter >> nc >> backup) || e.node >= DMOCA_NODES ||
                !parseMac(mac, e.info + 1))
                continue;
            e.atMs = startMs + ms;
            e.code = DMOCA_EVENT_NODE_JOINED;
            e.info[0] = 1;
            e.info[7] = static_cast<uint8_t>(local);
            e.info[8] = static_cast<uint8_t>(adapter);
            e.info[9] = static_cast<uint8_t>(nc);
            e.info[10] = static_cast<uint8_t>(backup);
        } else if (kind == "drop" && words >> ms >> e.node) {
            e.atMs = startMs + ms;
            e.code = DMOCA_EVENT_NODE_DROPPED;
        } else if (kind == "mr") {
            uint32_t value = 0;
            if (words >> ms >> value)
                gMoca.mrScript.emplace_back(ms, value);
            continue;
        } else if (kind == "fail") {
            std::string call;
            int code = 0;
            if (words >> call >> code)
                gMoca.failures[call] = code;
            continue;
        } else if (kind == "netversion" || kind == "hw" || kind == "api" || kind == "release") {
            std::string value;
            words >> value;
            // Base 0 takes the notation from the prefix: "0x20" and "32" both give 32, while "010"
            // is octal and gives 8. A missing value gives 0.
            const unsigned long v = std::strtoul(value.c_str(), nullptr, 0);
            if (kind == "netversion")
                gMoca.netVersion = static_cast<uint8_t>(v);
            else if (kind == "hw")
                gMoca.hw = static_cast<uint8_t>(v);
            else if (kind == "api")
                gMoca.api = static_cast<uint32_t>(v);
            else
                gMoca.release = static_cast<uint32_t>(v);
            continue;
        } else {
            continue;
        }
        gMoca.timeline.push_back(e);
    }
    // The player looks only at the front, so the order must be by time. The stable sort keeps file
    // order for equal times: a join and a drop both at 50 play as written.
    std::stable_sort(gMoca.timeline.begin(), gMoca.timeline.end(),
                     [](const Event& a, const Event& b) { return a.atMs < b.atMs; });
}

// The daemon's side: plays what falls due. The clock may be a test clock
// that only moves when told, so it is looked at in short steps.
void play()
{
    // The lock is held for the whole loop except during the wait and around the callback.
    std::unique_lock<std::mutex> hold(gMoca.lock);
    while (gMoca.running) {
        const uint64_t now = Tolvane::Clock::nowMs();
        if (!gMoca.timeline.empty() && gMoca.timeline.front().atMs <= now) {
            // Copied and erased before the lock is released, since a 0x400 command may insert into
            // the timeline during the callback and move its elements.
            Event e = gMoca.timeline.front();
            gMoca.timeline.erase(gMoca.timeline.begin());
            // The table is filled before the callback runs, so a listener told of a join can fetch
            // that node at once.
            if (e.code == DMOCA_EVENT_NODE_JOINED)
                std::memcpy(gMoca.nodes[e.node], e.info, DMOCA_NODE_INFO_SIZE);
            else if (e.code == DMOCA_EVENT_RESET)
                std::memset(gMoca.nodes, 0, sizeof gMoca.nodes);
            const dmoca_callback callback = gMoca.callback;
            void* context = gMoca.context;
            // Without the lock held, the callback can call dmoca_get_node_info or dmoca_command,
            // which take it themselves. It must not start, stop or close the library, because
            // those calls join this very thread.
            hold.unlock();
            // A dropped node is reported before it is gone, so that the
            // listener can still name it.
            if (callback)
                callback(&gHandle, context, e.code, e.node);
            hold.lock();
            if (e.code == DMOCA_EVENT_NODE_DROPPED)
                std::memset(gMoca.nodes[e.node], 0, DMOCA_NODE_INFO_SIZE);
            // Goes straight to the next event without waiting, so several that are due together
            // play in one go, with running checked between them.
            continue;
        }
        gMoca.wake.wait_for(hold, std::chrono::milliseconds(5));
    }
}

// Called before the command is carried out, so the bytes shown are what the caller passed in, and
// commands that then fail are recorded too. Command 0x80 with one zero byte and both flags 0 gives
// "command 0x80 1 0 0 00". At most 64 bytes are dumped, though the length printed is the full one,
// and a null buffer leaves the hex part empty.
void traceCommand(uint32_t command, const void* buffer, uint32_t length, int flagA, int flagB)
{
    std::ofstream out(Tolvane::boxPath("/opt/moca/calls"), std::ios::app);
    char head[80];
    std::snprintf(head, sizeof head, "command 0x%x %u %d %d ", command, length, flagA, flagB);
    out << head;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    for (uint32_t i = 0; bytes && i < length && i < 64; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        out << hex;
    }
    out << "\n";
}

} // namespace

extern "C" {

// A length above the structure's size is accepted. A second call without dmoca_term in between
// answers 6.
int dmoca_init(const dmoca_init_params* params, uint32_t length)
{
    if (!params || length < sizeof *params || !params->interfaceName)
        return 3;
    std::lock_guard<std::mutex> hold(gMoca.lock);
    if (gMoca.initialised)
        return 6;
    gMoca.initialised = true;
    return 0;
}

int dmoca_term(void)
{
    std::lock_guard<std::mutex> hold(gMoca.lock);
    gMoca.initialised = false;
    return 0;
}

// Needs dmoca_init first and answers 5 otherwise. Each open hands out the same handle, and a later
// one replaces the callback and context of the one before.
int dmoca_open(const dmoca_open_params* params, void** handle)
{
    if (!params || !handle)
        return 3;
    std::lock_guard<std::mutex> hold(gMoca.lock);
    if (!gMoca.initialised)
        return 5;
    gMoca.callback = params->callback;
    gMoca.context = params->context;
    gMoca.open = true;
    *handle = &gHandle;
    return 0;
}

// Moves the thread object out under the lock but joins it after letting go, because play needs the
// lock to see that running is false; joining with it held would deadlock. When no player was
// started, or it was already stopped, the thread isn't joinable and the call does nothing more.
static void stopPlayer()
{
    std::thread player;
    {
        std::lock_guard<std::mutex> hold(gMoca.lock);
        gMoca.running = false;
        player.swap(gMoca.player);
    }
    gMoca.wake.notify_all();
    if (player.joinable())
        player.join();
}

int dmoca_close(void* handle)
{
    if (handle != &gHandle)
        return 3;
    // Once the player is joined no callback is under way, so the callback can be cleared and the
    // caller may then free its context.
    stopPlayer();
    std::lock_guard<std::mutex> hold(gMoca.lock);
    gMoca.open = false;
    gMoca.callback = nullptr;
    return 0;
}

// Restarts from the beginning even if a run is already playing. The content of params isn't read,
// only its presence and length are checked.
int dmoca_start(void* handle, const void* params, uint32_t length)
{
    if (handle != &gHandle || !params || length < 4)
        return 3;
    stopPlayer();
    std::lock_guard<std::mutex> hold(gMoca.lock);
    // Must come before the failure check, so that a "fail dmoca_start" line already applies to
    // this start. In that case no player is created.
    loadScenario(Tolvane::Clock::nowMs());
    if (const int code = failure("dmoca_start"))
        return code;
    std::memset(gMoca.nodes, 0, sizeof gMoca.nodes);
    gMoca.running = true;
    // The new thread blocks on the lock until this function returns, so it finds the state
    // complete.
    gMoca.player = std::thread(play);
    return 0;
}

// The node table isn't cleared, so dmoca_get_node_info still answers with the last known nodes
// until the next successful start.
int dmoca_stop(void* handle, uint32_t)
{
    if (handle != &gHandle)
        return 3;
    stopPlayer();
    return failure("dmoca_stop");
}

int dmoca_get_caps(void* handle, void* caps, uint32_t length)
{
    if (handle != &gHandle || !caps)
        return 3;
    std::memset(caps, 0, length);
    if (length > 0)
        static_cast<uint8_t*>(caps)[0] = 1;
    return 0;
}

int dmoca_get_versions(void* handle, void* versions, uint32_t length, void*)
{
    if (handle != &gHandle || !versions || length < sizeof(dmoca_versions))
        return 3;
    std::lock_guard<std::mutex> hold(gMoca.lock);
    if (const int code = failure("dmoca_get_versions"))
        return code;
    dmoca_versions* v = static_cast<dmoca_versions*>(versions);
    std::memset(v, 0, sizeof *v);
    v->apiVersion = gMoca.api;
    v->releaseVersion = gMoca.release;
    v->hwGeneration = gMoca.hw;
    // The release word holds its major number in the lowest byte: 0x00030104 is printed as 4.1.3.
    std::snprintf(v->text, sizeof v->text, "dmoca stand-in %u.%u.%u", gMoca.release & 0xFF,
                  (gMoca.release >> 8) & 0xFF, gMoca.release >> 16);
    return 0;
}

int dmoca_get_state(void* handle, void* state, uint32_t length)
{
    if (handle != &gHandle || !state)
        return 3;
    std::memset(state, 0, length);
    return 0;
}

int dmoca_get_node_info(void* handle, uint32_t node, void* info, uint32_t length)
{
    if (handle != &gHandle || !info || node >= DMOCA_NODES || length < DMOCA_NODE_INFO_SIZE)
        return 3;
    std::lock_guard<std::mutex> hold(gMoca.lock);
    if (const int code = failure("dmoca_get_node_info"))
        return code;
    // A node that never joined or has left is still a success and comes back as zeros, so callers
    // have to look at the active flag in byte 0.
    std::memcpy(info, gMoca.nodes[node], DMOCA_NODE_INFO_SIZE);
    return 0;
}

int dmoca_command(void* handle, uint32_t command, void* buffer, uint32_t length, int flagA, int flagB)
{
    if (handle != &gHandle)
        return 3;
    traceCommand(command, buffer, length, flagA, flagB);
    std::lock_guard<std::mutex> hold(gMoca.lock);
    if (const int code = failure("dmoca_command"))
        return code;
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    switch (command) {
    case 0x4:   // PHY rates: the node records, each rate a number that names its node and slot
        if (!bytes || length < DMOCA_NODES * DMOCA_PHY_RECORD_SIZE)
            return 3;
        for (uint32_t n = 0; n < DMOCA_NODES; ++n) {
            uint8_t* record = bytes + n * DMOCA_PHY_RECORD_SIZE;
            std::memcpy(record, gMoca.nodes[n], DMOCA_NODE_INFO_SIZE);
            // Node 2, slot 5 gets 3 * 1000000 + 5 = 3000005 at byte 56 of its record. For an
            // inactive node the loop doesn't run, so its rate bytes keep what the caller had
            // there. The copy by memcpy works for a buffer of any alignment.
            for (uint64_t r = 0; gMoca.nodes[n][0] && r < 12; ++r) {
                const uint64_t rate = (n + 1) * 1000000ull + r;
                std::memcpy(record + 16 + r * 8, &rate, 8);
            }
        }
        return 0;
    case 0x10:
        if (!bytes || length < 2)
            return 3;
        bytes[0] = 0x2c;   // 1100 MHz, little-endian
        bytes[1] = 0x04;
        return 0;
    case 0x20:
        if (!bytes || length < 6)
            return 3;
        // Writes the three little-endian 16-bit values 1, 3 and 5.
        for (uint32_t i = 0; i < 6; i += 2) {
            bytes[i] = static_cast<uint8_t>(i + 1);
            bytes[i + 1] = 0;
        }
        return 0;
    case 0x80:
        if (!bytes || length < 1)
            return 3;
        bytes[0] = gMoca.netVersion;
        return 0;
    case 0x400: {
        const uint64_t now = Tolvane::Clock::nowMs();
        // Delays count from this request: with the clock at 5000, results scripted at 200 and 900
        // fall due at 5200 and 5900. Inserting at the upper bound keeps the timeline sorted and
        // puts a new event after those of equal time, as the sort in loadScenario does.
        for (const auto& mr : gMoca.mrScript) {
            Event e{now + mr.first, DMOCA_EVENT_MR_RESULT, mr.second, {}};
            auto at = std::upper_bound(gMoca.timeline.begin(), gMoca.timeline.end(), e,
                                       [](const Event& a, const Event& b) { return a.atMs < b.atMs; });
            gMoca.timeline.insert(at, e);
        }
        gMoca.wake.notify_all();
        return 0;
    }
    default:
        // Other commands succeed and leave the buffer as it was.
        return 0;
    }
}

} // extern "C"
