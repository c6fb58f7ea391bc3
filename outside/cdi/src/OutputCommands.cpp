// Control-tool commands of the display and output nodes: the composed
// picture of a blender, the HDMI sink and the CEC bus.

#include "CommandWords.h"
#include "cdisim/BlenderNode.h"
#include "cdisim/GraphicsPixels.h"
#include "cdisim/HdmiNode.h"
#include "cdisim/Simulator.h"


namespace cdisim {

namespace {

// Puts the message into out when the node is absent, so callers need only return false.
HdmiNode* hdmi(std::string& out)
{
    HdmiNode* node = Simulator::instance().model<HdmiNode>("digitaloutput0/hdmi");
    if (!node)
        out = "no HDMI node";
    return node;
}

// The registration is a static object, so the command is set up before main runs, and the node is
// looked up anew at each call. The function returns true for success and leaves its result or its
// error text in out.
const CommandRegistration kBlenderDump{"blenderdump", "blenderdump <blender> <png file>",
                                       "write a blender's composed picture to a PNG file",
                                       [](const Args& args, std::string& out) {
    uint32_t index = 0;
    if (args.size() != 2 || !parseWord(args[0], index, 255)) {
        out = "usage: blenderdump <blender> <png file>";
        return false;
    }
    // The parsed number is turned back into text to build the node name, so index 3 looks for
    // "blender3".
    const BlenderNode* node = Simulator::instance().model<BlenderNode>("blender" + std::to_string(index));
    if (!node) {
        out = "no blender " + std::to_string(index);
        return false;
    }
    // dumpPng gets out for its own message, which is passed on unchanged; the success text is
    // written just when it returns true.
    if (!node->dumpPng(args[1], out))
        return false;
    out = "wrote " + args[1] + "\n";
    return true;
}};

// Returns null for two different failures: a number that does not parse leaves out untouched,
// while an absent blender puts a message there. Callers tell them apart by out.empty() and add
// their own usage text in the first case, so out must be empty on entry.
BlenderNode* blenderArg(const std::string& arg, std::string& out)
{
    uint32_t index = 0;
    if (!parseWord(arg, index, 255))
        return nullptr;
    BlenderNode* node = Simulator::instance().model<BlenderNode>("blender" + std::to_string(index));
    if (!node)
        out = "no blender " + std::to_string(index);
    return node;
}

const CommandRegistration kBlenderMax{"blendermax", "blendermax <blender> <width> <height>",
                                      "the largest canvas a blender reports and takes",
                                      [](const Args& args, std::string& out) {
    uint32_t width = 0, height = 0;
    // The count is tested first because the later tests index args. Both sizes are parsed before
    // the blender is looked up, so a bad argument changes nothing.
    if (args.size() != 3 || !parseWord(args[1], width, 8192) || !parseWord(args[2], height, 8192)) {
        out = "usage: blendermax <blender> <width> <height>";
        return false;
    }
    BlenderNode* node = blenderArg(args[0], out);
    if (!node) {
        // An empty out means the blender number did not parse; otherwise blenderArg has already
        // named the blender that is absent.
        if (out.empty())
            out = "usage: blendermax <blender> <width> <height>";
        return false;
    }
    node->setMaxCanvas(width, height);
    return true;
}};

const CommandRegistration kBlenderOrder{"blenderorder", "blenderorder <blender> top|bottom",
                                        "whether a blender's z-list names its topmost or its bottommost surface first",
                                        [](const Args& args, std::string& out) {
    if (args.size() != 2 || (args[1] != "top" && args[1] != "bottom")) {
        out = "usage: blenderorder <blender> top|bottom";
        return false;
    }
    BlenderNode* node = blenderArg(args[0], out);
    if (!node) {
        if (out.empty())
            out = "usage: blenderorder <blender> top|bottom";
        return false;
    }
    // The check above leaves just "top" and "bottom", so one comparison settles the order:
    // "bottom" gives true and "top" gives false.
    node->setBottomFirst(args[1] == "bottom");
    return true;
}};

const CommandRegistration kByteOrder{"byteorder", "byteorder little|big",
                                     "the byte order of the graphics surfaces", [](const Args& args, std::string& out) {
    if (args.size() != 1 || (args[0] != "little" && args[0] != "big")) {
        out = "usage: byteorder little|big";
        return false;
    }
    // This is one setting for the graphics surfaces as a whole, so no blender is named and no node
    // has to exist.
    setGraphicsBigEndian(args[0] == "big");
    return true;
}};

const CommandRegistration kHdmiPlug{"hdmiplug", "hdmiplug <edid file>",
                                    "plug an HDMI sink with the E-EDID read from a file",
                                    [](const Args& args, std::string& out) {
    if (args.size() != 1) {
        out = "usage: hdmiplug <edid file>";
        return false;
    }
    HdmiNode* node = hdmi(out);
    // The short circuit keeps plugFile from being called on a null node; in that case hdmi has
    // already filled out.
    return node && node->plugFile(args[0], out);
}};

const CommandRegistration kHdmiUnplug{"hdmiunplug", "hdmiunplug",
                                      "unplug the HDMI sink", [](const Args& args, std::string& out) {
    if (!args.empty()) {
        out = "usage: hdmiunplug";
        return false;
    }
    HdmiNode* node = hdmi(out);
    if (!node)
        return false;
    node->unplug();
    return true;
}};

const CommandRegistration kHdmiState{"hdmistate", "hdmistate",
                                     "the HDMI output's state: sink, video format, CEC address",
                                     [](const Args&, std::string& out) {
    HdmiNode* node = hdmi(out);
    if (!node)
        return false;
    // The state is copied once, so the fields printed from s belong to one call. Plug status and
    // logical address come from calls of their own and may belong to a slightly different moment.
    const HdmiNode::State s = node->state();
    out = std::string("plugged ") + (node->plugged() ? "yes" : "no") + "\nstarted " +
          (s.started ? "yes" : "no") + "\nvideo standard " + std::to_string(s.videoStandard) +
          "\nvideo code " + std::to_string(s.videoCode) + "\npixel format " +
          std::to_string(s.pixelFormat) + "\ncomponent depth " + std::to_string(s.componentDepth) +
          "\ncolorimetry " + std::to_string(s.colorimetry.colorimetry) + " " +
          std::to_string(s.colorimetry.extended) + "\nlogical address " +
          std::to_string(node->logicalAddress()) + "\n";
    return true;
}};

const CommandRegistration kCecSend{"cecsend", "cecsend <initiator> <destination> <hex bytes>",
                                   "send a CEC frame from a device on the bus",
                                   [](const Args& args, std::string& out) {
    uint32_t initiator = 0, destination = 0;
    std::vector<uint8_t> bytes;
    // The argument count comes first so that args[0] and args[1] exist. The frame's bytes may be
    // spread over the remaining arguments, and the total must be at least one byte and at most
    // DVIHDMI_CEC_MAX_DATA. Both addresses are four-bit CEC addresses, and 15 is allowed: as a
    // destination it means broadcast.
    if (args.size() < 3 || !parseWord(args[0], initiator, 15) || !parseWord(args[1], destination, 15) ||
        !parseHexBytes(args, 2, args.size(), bytes) || bytes.empty() || bytes.size() > DVIHDMI_CEC_MAX_DATA) {
        out = "usage: cecsend <initiator> <destination> <hex bytes>";
        return false;
    }
    HdmiNode* node = hdmi(out);
    if (!node)
        return false;
    // A false result makes the command itself fail, so a script can tell a frame that was not
    // acknowledged from one that was. The casts lose nothing, as both addresses are at most 15.
    if (!node->deviceSends(uint8_t(initiator), uint8_t(destination), bytes)) {
        out = "not acknowledged";
        return false;
    }
    return true;
}};

// Shared by cecoccupy and cecrelease; taken picks both the usage text and the action. The limit is
// 14, not 15, because CEC address 15 is the unregistered and broadcast address, which no single
// device can own.
bool occupy(const Args& args, std::string& out, bool taken)
{
    uint32_t address = 0;
    if (args.size() != 1 || !parseWord(args[0], address, 14)) {
        out = taken ? "usage: cecoccupy <address>" : "usage: cecrelease <address>";
        return false;
    }
    HdmiNode* node = hdmi(out);
    if (!node)
        return false;
    if (taken)
        node->occupy(uint8_t(address));
    else
        node->release(uint8_t(address));
    return true;
}

const CommandRegistration kCecOccupy{"cecoccupy", "cecoccupy <address>",
                                     "a device on the CEC bus takes a logical address",
                                     [](const Args& args, std::string& out) { return occupy(args, out, true); }};
const CommandRegistration kCecRelease{"cecrelease", "cecrelease <address>",
                                      "a device on the CEC bus gives a logical address up",
                                      [](const Args& args, std::string& out) { return occupy(args, out, false); }};

const CommandRegistration kCecLog{"ceclog", "ceclog [clear]",
                                  "the CEC frames seen on the bus, or clear them",
                                  [](const Args& args, std::string& out) {
    HdmiNode* node = hdmi(out);
    if (!node)
        return false;
    // Clearing returns before the listing and prints nothing.
    if (args.size() == 1 && args[0] == "clear") {
        node->clearFrames();
        return true;
    }
    // The lines are appended with a newline each, so an empty log adds nothing to out and still
    // counts as success.
    for (const std::string& line : node->frameLines())
        out += line + "\n";
    return true;
}};

const CommandRegistration kTvPower{"tvpower", "tvpower [on|standby]",
                                   "the television's power state, or set it", [](const Args& args, std::string& out) {
    HdmiNode* node = hdmi(out);
    if (!node)
        return false;
    // Without an argument the command just reports. A state other than On is printed as standby.
    if (args.empty()) {
        out = node->tvPower() == CecBus::On ? "on\n" : "standby\n";
        return true;
    }
    if (args.size() != 1 || (args[0] != "on" && args[0] != "standby")) {
        out = "usage: tvpower [on|standby]";
        return false;
    }
    // The word was checked above, so whatever is not "on" here is "standby".
    node->setTvPower(args[0] == "on" ? CecBus::On : CecBus::Standby);
    return true;
}};

} // namespace

} // namespace cdisim
