/*
 * Registers the general commands of the control tool with the simulator: listing commands and
 * nodes, making nodes appear or vanish, injecting failures and delays, reading the call trace and
 * driving the clock. Each handler gets its words without the command name, checks them, then calls
 * a Simulator method or reads its tables. It returns true with any output in out, or false with a
 * usage or error text there. The parse helpers share that style: false means the word was not
 * understood.
 */
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"

#include "kz/Clock.h"

namespace cdisim {

namespace {

bool parseOp(const std::string& text, Op& op)
{
    // Compared with opName, so a command takes the very spelling opName gives. An operation left
    // out of this list cannot be named in a rule.
    for (Op candidate : {Op::Open, Op::Close, Op::Ioctl, Op::Read, Op::Write, Op::Lseek, Op::Mmap,
                         Op::Munmap, Op::Msync, Op::Fsync, Op::Any}) {
        if (text == opName(candidate)) {
            op = candidate;
            return true;
        }
    }
    return false;
}

bool parseRequest(const std::string& text, uint32_t& request)
{
    // Request 0 stands for every request in the rules.
    if (text == "any") {
        request = 0;
        return true;
    }
    // Names are tried first; a word that names no known request must be a number that fits in 32
    // bits.
    if (const RequestInfo* info = findRequestByName(text)) {
        request = info->request;
        return true;
    }
    uint64_t value = 0;
    if (!parseNumber(text, value) || value > 0xFFFFFFFFu)
        return false;
    request = static_cast<uint32_t>(value);
    return true;
}

bool parseTimes(const std::vector<std::string>& args, size_t index, int fallback, int& times)
{
    // index may lie past the end: a word left out takes the command's own default.
    if (args.size() <= index) {
        times = fallback;
        return true;
    }
    if (args[index] == "always") {
        // -1 stands for no limit. It cannot be typed as a number, since a count must lie between 1
        // and 1000000.
        times = -1;
        return true;
    }
    uint64_t value = 0;
    if (!parseNumber(args[index], value) || value == 0 || value > 1000000)
        return false;
    times = static_cast<int>(value);
    return true;
}

} // namespace

void Simulator::addBuiltinCommands()
{
    // The handlers below capture this by copy, as they outlive this function. "*" passes without a
    // lookup because it names no single node.
    auto knownNode = [this](const std::string& node) { return node == "*" || findModel(node) != nullptr; };
    addCommand("help", "help", "this list", [this](const std::vector<std::string>&, std::string& out) {
        // mMutex is not recursive, so whoever runs a handler must not hold it already, or this
        // line would deadlock.
        std::lock_guard<std::mutex> guard(mMutex);
        for (const auto& entry : mCommands)
            out += entry.second.usage + "\n    " + entry.second.description + "\n";
        return true;
    });
    addCommand("nodes", "nodes",
               "every device node, present or not, and its open count",
               [this](const std::vector<std::string>&, std::string& out) {
        // One lock covers both mNodes and mFiles, so the open counts belong to the nodes listed.
        std::lock_guard<std::mutex> guard(mMutex);
        followRootLocked();
        for (const auto& entry : mNodes) {
            int opens = 0;
            // Opens are counted afresh from mFiles for each node, so a node nobody has open shows
            // 0.
            for (const auto& file : mFiles)
                if (file.second->node() == entry.first)
                    ++opens;
            out += entry.first + (entry.second.present ? " present" : " absent") + " opens=" +
                   std::to_string(opens) + "\n";
        }
        return true;
    });
    addCommand("present", "present <node> 0|1",
               "make a device node appear or disappear",
               [this](const std::vector<std::string>& args, std::string& out) {
        // Only the exact words 0 and 1 are taken, so a typing error cannot silently make a node
        // vanish.
        if (args.size() != 2 || (args[1] != "0" && args[1] != "1")) {
            out = "usage: present <node> 0|1";
            return false;
        }
        if (!setNodePresent(args[0], args[1] == "1")) {
            out = "no node " + args[0];
            return false;
        }
        return true;
    });
    addCommand("fail", "fail <node|*> <op|any> <request|any> <errno> [times|always]",
               "make requests on a node fail with an error number",
               [this, knownNode](const std::vector<std::string>& args, std::string& out) {
                   Op op;
                   uint32_t request;
                   int times;
                   // Runs before the count check below, so it needs its own guard on args. An
                   // error number of 0 is refused, as it would not be a failure.
                   const int err = args.size() >= 4 ? parseErrno(args[3]) : 0;
                   // The count is tested first because the later terms index args. op, request and
                   // times have no value until every parser has succeeded, so they must not be
                   // used before this check passes.
                   if (args.size() < 4 || args.size() > 5 || !parseOp(args[1], op) ||
                       !parseRequest(args[2], request) || err == 0 || !parseTimes(args, 4, 1, times)) {
                       out = "usage: fail <node|*> <op|any> <request|any> <errno> [times|always]";
                       return false;
                   }
                   // A rule for a node the box lacks would never apply, and the
                   // caller would go on as if the requests were held or failed.
                   if (!knownNode(args[0])) {
                       out = "no node " + args[0];
                       return false;
                   }
                   // With the last word left out, times is 1 and the rule is for a single request.
                   failRequest(args[0], op, request, err, times);
                   return true;
               });
    addCommand("delay", "delay <node|*> <op|any> <request|any> <ms> [times|always]",
               "hold requests on a node back for a time",
               [this, knownNode](const std::vector<std::string>& args, std::string& out) {
                   Op op;
                   uint32_t request;
                   uint64_t ms = 0;
                   int times;
                   // Unlike fail, a delay without a count gets -1 and lasts until it is cleared.
                   // The longest is 3600000 ms, one hour, which also fits the cast to unsigned
                   // below.
                   if (args.size() < 4 || args.size() > 5 || !parseOp(args[1], op) ||
                       !parseRequest(args[2], request) || !parseNumber(args[3], ms) ||
                       ms > 3600u * 1000u || !parseTimes(args, 4, -1, times)) {
                       out = "usage: delay <node|*> <op|any> <request|any> <ms> [times|always]";
                       return false;
                   }
                   // Checked after the syntax, so a malformed command gets the usage text even
                   // when its node is unknown too.
                   if (!knownNode(args[0])) {
                       out = "no node " + args[0];
                       return false;
                   }
                   delayRequest(args[0], op, request, static_cast<unsigned>(ms), times);
                   return true;
               });
    addCommand("clearfaults", "clearfaults", "forget every fail and delay rule; requests a delay holds go on",
               [this](const std::vector<std::string>&, std::string&) {
        clearFaults();
        return true;
    });
    addCommand("trace", "trace [clear|<node>]",
               "the driver calls made so far (of one node), or clear them",
               [this](const std::vector<std::string>& args, std::string& out) {
        // The word clear is taken before node names; any other single word is used as a node.
        if (args.size() == 1 && args[0] == "clear") {
            clearTrace();
            return true;
        }
        for (const std::string& line : traceLines(args.empty() ? "" : args[0]))
            out += line + "\n";
        return true;
    });
    addCommand("step", "step on|off",
               "run the box's clock by hand (advance), or on real time again",
               [this](const std::vector<std::string>& args, std::string& out) {
        if (args.size() != 1 || (args[0] != "on" && args[0] != "off")) {
            out = "usage: step on|off";
            return false;
        }
        useStepClock(args[0] == "on");
        return true;
    });
    addCommand("advance", "advance <ms>",
               "move the hand-run clock on", [this](const std::vector<std::string>& args, std::string& out) {
        uint64_t ms = 0;
        // The limit keeps the cast to unsigned below from cutting the number: 4294967295 is the
        // largest step.
        if (args.size() != 1 || !parseNumber(args[0], ms) || ms > 0xFFFFFFFFu) {
            out = "usage: advance <ms>";
            return false;
        }
        // Time can be moved by hand only after "step on"; on real time the command is refused and
        // nothing changes.
        if (!stepClock()) {
            out = "the step clock is off (step on)";
            return false;
        }
        advance(static_cast<unsigned>(ms));
        return true;
    });
    addCommand("now", "now",
               "the box clock's time in milliseconds", [](const std::vector<std::string>&, std::string& out) {
        // Asks the clock directly and needs nothing from the simulator, hence no capture.
        out = std::to_string(Tolvane::Clock::nowMs());
        return true;
    });
}

} // namespace cdisim
