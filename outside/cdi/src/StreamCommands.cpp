// Control-tool commands of the RF4CE, demux, contiguous-memory and DMA nodes.

#include "CommandWords.h"
#include "cdisim/DemuxElemFilterNode.h"
#include "cdisim/DemuxInputNode.h"
#include "cdisim/DemuxNode.h"
#include "cdisim/GpDmaNode.h"
#include "cdisim/Rf4ceControlNode.h"
#include "cdisim/Rf4ceInputNode.h"
#include "cdisim/Simulator.h"

#include "cdi/cdi_rf4ce.h"


namespace cdisim {

namespace {

// Accepts text only when it parses and the result is at most max, with max itself allowed. The
// commands rely on this bound when they later cast the 64-bit value to a narrower type.
bool number(const std::string& text, uint64_t max, uint64_t& value)
{
    return parseNumber(text, value) && value <= max;
}

const CommandRegistration kRf4ceKey{"rf4cekey", "rf4cekey <pairing-ref> <code> [press|release|<kind>]",
                                    "a key from an RF4CE remote",
                                    [](const Args& args, std::string& out) {
    // The press kind is the default, so the two-argument form sends a press.
    uint64_t ref = 0, code = 0, kind = RF4CE_KEY_PRESSED;
    bool ok = args.size() >= 2 && args.size() <= 3 && number(args[0], 0xFFFF, ref) && number(args[1], 0xFFFF, code);
    if (ok && args.size() == 3) {
        // The words press and release are tried before the number, and a number must fit 16 bits.
        // With "7 65 release", ref is 7, code is 65 and kind becomes RF4CE_KEY_RELEASED.
        if (args[2] == "press")
            kind = RF4CE_KEY_PRESSED;
        else if (args[2] == "release")
            kind = RF4CE_KEY_RELEASED;
        else
            ok = number(args[2], 0xFFFF, kind);
    }
    if (!ok) {
        out = "usage: rf4cekey <pairing-ref> <code> [press|release|<kind>]";
        return false;
    }
    // The lookup gets out as well, so that it can report its own failure; the early return adds no
    // text.
    auto* node = onlyModel<Rf4ceInputNode>("rf4ce/zrcinput", out);
    if (!node)
        return false;
    // The casts lose nothing because all three values were checked against 0xFFFF. A refusal by
    // the node is reported as a full buffer.
    if (!node->injectKey(static_cast<uint16_t>(ref), static_cast<uint16_t>(code), static_cast<uint16_t>(kind))) {
        out = "key buffer full";
        return false;
    }
    return true;
}};

const CommandRegistration kRf4ceFrame{"rf4ceframe", "rf4ceframe <pairing-ref> <hex bytes>",
                                      "a vendor frame from an RF4CE remote",
                                      [](const Args& args, std::string& out) {
    uint64_t ref = 0;
    std::vector<uint8_t> bytes;
    // The reference is limited to 0xFF here, not 0xFFFF as in rf4cekey, because injectVendorFrame
    // takes it as eight bits. The parse range runs from argument 1 to the last one, so the hex
    // bytes may be spread over several words.
    if (args.size() < 2 || !number(args[0], 0xFF, ref) || !parseHexBytes(args, 1, args.size(), bytes)) {
        out = "usage: rf4ceframe <pairing-ref> <hex bytes>";
        return false;
    }
    auto* node = onlyModel<Rf4ceControlNode>("rf4ce/control", out);
    if (!node)
        return false;
    if (!node->injectVendorFrame(static_cast<uint8_t>(ref), bytes)) {
        out = "frame queue full";
        return false;
    }
    return true;
}};

// Shared body of rf4cepair and rf4ceunpair. The pairing flag selects both the usage text and the
// node method that receives the reply, so the two commands accept exactly the same arguments.
bool scriptReply(const Args& args, std::string& out, bool pairing)
{
    uint64_t events = 0, delay = 0;
    // The empty check has to come first, since it keeps args[0] from being read when there are no
    // arguments. The delay may be at most 3600 * 1000 = 3,600,000 ms, one hour, and stays 0 when
    // omitted.
    if (args.empty() || args.size() > 2 || !number(args[0], 0xFFFFFFFFu, events) ||
        (args.size() == 2 && !number(args[1], 3600u * 1000u, delay))) {
        out = pairing ? "usage: rf4cepair <events> [delay-ms]" : "usage: rf4ceunpair <events> [delay-ms]";
        return false;
    }
    auto* node = onlyModel<Rf4ceControlNode>("rf4ce/control", out);
    if (!node)
        return false;
    const Rf4ceControlNode::Reply reply{static_cast<uint32_t>(events), static_cast<unsigned>(delay)};
    if (pairing)
        node->scriptPairing(reply);
    else
        node->scriptUnpairing(reply);
    return true;
}

const CommandRegistration kRf4cePair{"rf4cepair", "rf4cepair <events> [delay-ms]",
                                     "script the events that answer the next RF4CE pairing",
                                     [](const Args& args, std::string& out) { return scriptReply(args, out, true); }};

const CommandRegistration kRf4ceUnpair{"rf4ceunpair", "rf4ceunpair <events> [delay-ms]",
                                       "script the events that answer the next RF4CE unpairing",
                                       [](const Args& args, std::string& out) { return scriptReply(args, out, false); }};

const CommandRegistration kRf4ceRemote{"rf4ceremote", "rf4ceremote <profile> <address>",
                                       "add a remote to the RF4CE pairing table; prints its reference",
                                       [](const Args& args, std::string& out) {
    uint64_t profile = 0, address = 0;
    // The profile must fit 16 bits, while the address goes through parseNumber directly because it
    // is kept as a full 64-bit value.
    if (args.size() != 2 || !number(args[0], 0xFFFF, profile) || !parseNumber(args[1], address)) {
        out = "usage: rf4ceremote <profile> <address>";
        return false;
    }
    auto* node = onlyModel<Rf4ceControlNode>("rf4ce/control", out);
    if (!node)
        return false;
    // A negative result means that no entry was added; any other value is the new reference, which
    // becomes the command's output.
    const int ref = node->addRemote(static_cast<uint16_t>(profile), address);
    if (ref < 0) {
        out = "pairing table full";
        return false;
    }
    out = std::to_string(ref);
    return true;
}};

const CommandRegistration kRf4ceTable{"rf4cetable", "rf4cetable",
                                      "the RF4CE pairing table", [](const Args&, std::string& out) {
    auto* node = onlyModel<Rf4ceControlNode>("rf4ce/control", out);
    if (!node)
        return false;
    // One line is appended per remote, so an empty table prints just the closing max line.
    for (const auto& r : node->pairingTable())
        out += "ref=" + std::to_string(r.pairingRef) + " profile=" + std::to_string(r.profileId) +
               " address=" + std::to_string(r.address) + "\n";
    out += "max=" + std::to_string(node->pairingTableMaxSize()) + "\n";
    return true;
}};

const CommandRegistration kRf4ceAnswer{
    "rf4ceanswer", "rf4ceanswer <match-hex|-> <reply-hex|silent> [delay-ms] [count] | rf4ceanswer clear",
    "how the remote answers frames sent to it that begin with the given bytes",
    [](const Args& args, std::string& out) {
    const char* usage = "usage: rf4ceanswer <match-hex|-> <reply-hex|silent> [delay-ms] [count] | rf4ceanswer clear";
    // The node is looked up before the arguments are checked, so a failed lookup is reported ahead
    // of a usage error.
    auto* node = onlyModel<Rf4ceControlNode>("rf4ce/control", out);
    if (!node)
        return false;
    // This form has to be handled before the general check below, which would reject it for having
    // fewer than two arguments.
    if (args.size() == 1 && args[0] == "clear") {
        node->clearAnswerRules();
        return true;
    }
    Rf4ceControlNode::AnswerRule rule;
    uint64_t delay = 0, count = 0;
    // A "-" skips the hex parse and leaves rule.match empty. For example, "- silent 500 2" gives
    // an empty match, no reply, a delay of 500 ms and a count of 2. Delay and count go to the rule
    // as 0 when omitted.
    if (args.size() < 2 || args.size() > 4 || (args[0] != "-" && !parseHexBytes(args, 0, 1, rule.match)) ||
        (args.size() >= 3 && !number(args[2], 3600u * 1000u, delay)) ||
        (args.size() == 4 && !number(args[3], 0xFFFFFFFFu, count))) {
        out = usage;
        return false;
    }
    rule.silent = args[1] == "silent";
    // A silent rule carries no reply bytes. Any other rule needs at least one, so an empty reply
    // is a usage error and does not count as silence.
    if (!rule.silent && (!parseHexBytes(args, 1, 2, rule.reply) || rule.reply.empty())) {
        out = usage;
        return false;
    }
    rule.delayMs = static_cast<unsigned>(delay);
    rule.count = static_cast<unsigned>(count);
    // The node gives one result for both reasons of refusal, which is why the message names the
    // two together.
    if (!node->addAnswerRule(rule)) {
        out = "answer rules full or reply too long";
        return false;
    }
    return true;
}};

const CommandRegistration kRf4ceSent{"rf4cesent", "rf4cesent", "the vendor frames sent to RF4CE remotes, oldest first",
                                     [](const Args&, std::string& out) {
    auto* node = onlyModel<Rf4ceControlNode>("rf4ce/control", out);
    if (!node)
        return false;
    static const char kDigits[] = "0123456789ABCDEF";
    for (const auto& frame : node->sentFrames()) {
        out += "ref=" + std::to_string(frame.pairingRef) + " ";
        // Each byte becomes two digits, high half first: 0x3F gives index 3 and then 15, so "3F".
        // A frame without bytes still gets its ref line.
        for (uint8_t byte : frame.bytes) {
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0xF];
        }
        out += "\n";
    }
    return true;
}};

const CommandRegistration kDmaStall{"dmastall", "dmastall <channel> on|off",
                                    "stall a DMA channel, or let it run again", [](const Args& args, std::string& out) {
    if (args.size() != 2 || (args[1] != "on" && args[1] != "off")) {
        out = "usage: dmastall <channel> on|off";
        return false;
    }
    // The channel word is not parsed as a number but appended to the node name, so "2" looks up
    // gpdma0/channel2. A word that names no channel ends in the error below.
    auto* node = Simulator::instance().model<GpDmaNode>("gpdma0/channel" + args[0]);
    if (!node) {
        out = "no DMA channel " + args[0];
        return false;
    }
    node->setStalled(args[1] == "on");
    return true;
}};

const CommandRegistration kDemuxConsume{"demuxconsume", "demuxconsume auto|hold|<bytes>",
                                        "how the demux input takes data: all at once, held, or a number of bytes now",
                                        [](const Args& args, std::string& out) {
    uint64_t bytes = 0;
    // parseNumber runs only when the word is neither auto nor hold, so bytes keeps its 0 for those
    // two.
    if (args.size() != 1 || (args[0] != "auto" && args[0] != "hold" && !parseNumber(args[0], bytes))) {
        out = "usage: demuxconsume auto|hold|<bytes>";
        return false;
    }
    auto* node = onlyModel<DemuxInputNode>("demux0/input0", out);
    if (!node)
        return false;
    // The two words switch the automatic mode. A number leaves that mode as it is, consumes once,
    // and prints what consume returned.
    if (args[0] == "auto" || args[0] == "hold")
        node->setAutoConsume(args[0] == "auto");
    else
        out = std::to_string(node->consume(static_cast<size_t>(bytes)));
    return true;
}};

const CommandRegistration kDemuxState{"demuxstate", "demuxstate",
                                      "the demux input, channels, PID filters and elementary filters",
                                      [](const Args&, std::string& out) {
    // Only the first input is required for this command. The second input, the channels and the
    // filters are looked up directly and left out of the report when they are not found.
    auto* input = onlyModel<DemuxInputNode>("demux0/input0", out);
    if (!input)
        return false;
    out = "input ring=" + std::to_string(input->ringSize()) + " fill=" + std::to_string(input->fillLevel()) +
          " received=" + std::to_string(input->received()) + "\n";
    if (auto* second = Simulator::instance().model<DemuxInputNode>("demux0/input1"))
        out += "input1 ring=" + std::to_string(second->ringSize()) + " fill=" + std::to_string(second->fillLevel()) +
               " received=" + std::to_string(second->received()) + "\n";
    // The order of this list is the order of the output lines.
    for (const char* name : {"demux0/tschannel0", "demux0/pschannel0", "demux0/tpidfilter0", "demux0/tpidfilter1",
                             "demux0/tpidfilter2", "demux0/tpidfilter3", "demux0/clockfilter0"}) {
        if (auto* node = Simulator::instance().model<DemuxNode>(name)) {
            // All fields of a line come from this one copy of the unit. The pid is left out when
            // it equals kNoPid, so a line may read "packets=12 started" with no pid between.
            const DemuxUnit unit = node->unit();
            out += std::string(name) + " packets=" + std::to_string(unit.packets) +
                   (unit.pid != DemuxUnit::kNoPid ? " pid=" + std::to_string(unit.pid) : std::string()) +
                   (unit.started ? " started" : "") + "\n";
        }
    }
    if (auto* filters = Simulator::instance().model<DemuxElemFilterNode>("demux0/elementaryfilter")) {
        for (const auto& f : filters->filters())
            out += "elementaryfilter sink=\"" + f.sink + "\" delivered=" + std::to_string(f.delivered) +
                   " buffered=" + std::to_string(f.buffered) + (f.unit.started ? " started" : "") + "\n";
    }
    return true;
}};

} // namespace

} // namespace cdisim
