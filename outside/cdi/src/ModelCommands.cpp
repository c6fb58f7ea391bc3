// Control-tool commands of the key, indicator, temperature, power and
// version nodes.

#include "CommandWords.h"
#include "cdi/cdi_temperature.h"
#include "cdisim/FpIndicatorNode.h"
#include "cdisim/KeyInputNode.h"
#include "cdisim/PowerNode.h"
#include "cdisim/Simulator.h"
#include "cdisim/TemperatureNode.h"
#include "cdisim/VersionNode.h"


namespace cdisim {

namespace {

// Returns null for a name that has no key-input node and leaves the message in out, so the
// commands below just return false.
KeyInputNode* keyNode(const std::string& name, std::string& out)
{
    KeyInputNode* node = Simulator::instance().model<KeyInputNode>(name);
    if (!node)
        out = "no key-input node " + name;
    return node;
}

const CommandRegistration kKey{"key", "key <node> <code> [press|release] [remote-id]",
                               "press or release a key on a key-input node (a remote, the front panel)",
                               [](const Args& args, std::string& out) {
    uint32_t code = 0, remote = 0;
    // The size tests come first in each part, so that no missing word is indexed. Everything is
    // parsed before the node is looked up, so a malformed command gets the usage text even when
    // the node name is wrong too.
    if (args.size() < 2 || args.size() > 4 || !parseWord(args[1], code) ||
        (args.size() > 2 && args[2] != "press" && args[2] != "release") ||
        (args.size() > 3 && !parseWord(args[3], remote))) {
        out = "usage: key <node> <code> [press|release] [remote-id]";
        return false;
    }
    KeyInputNode* node = keyNode(args[0], out);
    if (!node)
        return false;
    // Without a third word the key counts as pressed. One call makes one word, so a full keystroke
    // takes a press and a release command. A key that was held for a later open counts as success.
    if (!node->injectKey(code, args.size() < 3 || args[2] == "press", remote)) {
        out = "key dropped (buffer full or filtered)";
        return false;
    }
    return true;
}};

const CommandRegistration kKeyWord{"keyword", "keyword <node> <word>",
                                   "put one raw word into a key-input node", [](const Args& args, std::string& out) {
    uint32_t word = 0;
    if (args.size() != 2 || !parseWord(args[1], word)) {
        out = "usage: keyword <node> <word>";
        return false;
    }
    KeyInputNode* node = keyNode(args[0], out);
    if (!node)
        return false;
    // injectWord applies no filter, so unlike in the key command a full buffer is the one reason
    // for failure.
    if (!node->injectWord(word)) {
        out = "key buffer full";
        return false;
    }
    return true;
}};

const CommandRegistration kKeyBytes{"keybytes", "keybytes <node> <hex bytes>",
                                    "put raw bytes into a key-input node",
                                    [](const Args& args, std::string& out) {
    std::vector<uint8_t> bytes;
    // Everything from the second word on is parsed as hex, so the bytes may be spread over several
    // words.
    if (args.size() < 2 || !parseHexBytes(args, 1, args.size(), bytes)) {
        out = "usage: keybytes <node> <hex bytes>";
        return false;
    }
    KeyInputNode* node = keyNode(args[0], out);
    if (!node)
        return false;
    // Bytes beyond the queue's capacity are dropped without a message. A number of bytes that is
    // not a multiple of four shifts the word borders: after two stray bytes, the first two bytes
    // of the next key complete that word.
    node->injectBytes(bytes);
    return true;
}};

const CommandRegistration kKeyEnd{"keyend", "keyend <node>",
                                  "end a key-input node's stream: its reads return 0",
                                  [](const Args& args, std::string& out) {
    if (args.size() != 1) {
        out = "usage: keyend <node>";
        return false;
    }
    KeyInputNode* node = keyNode(args[0], out);
    if (!node)
        return false;
    // Bytes already queued are still read first; the 0 comes once the queue is empty.
    node->endStream();
    return true;
}};

const CommandRegistration kReadChunk{"readchunk", "readchunk <node> <bytes>",
                                     "how many bytes a read of a key-input node returns at most",
                                     [](const Args& args, std::string& out) {
    uint32_t bytes = 0;
    if (args.size() != 2 || !parseWord(args[1], bytes)) {
        out = "usage: readchunk <node> <bytes>";
        return false;
    }
    KeyInputNode* node = keyNode(args[0], out);
    if (!node)
        return false;
    // A limit of 0 removes the restriction. Below 4 it splits key words: with 3, a single queued
    // word arrives as a read of 3 bytes and one of 1. The key-events request takes words straight
    // from the queue and ignores the limit.
    node->setReadChunk(bytes);
    return true;
}};

const CommandRegistration kModelId{"modelid", "modelid <node> <id|none>",
                                   "the remote model id a key-input node reports, or none",
                                   [](const Args& args, std::string& out) {
    uint32_t id = 0;
    // The word none is tested before parsing, so it never has to pass as a number.
    if (args.size() != 2 || (args[1] != "none" && !parseWord(args[1], id))) {
        out = "usage: modelid <node> <id|none>";
        return false;
    }
    KeyInputNode* node = keyNode(args[0], out);
    if (!node)
        return false;
    // An id of 0 is not the same as none: with 0 the query succeeds and reports 0, with none it
    // fails with -ENODATA.
    if (args[1] == "none")
        node->forgetModelId();
    else
        node->setModelId(id);
    return true;
}};

const CommandRegistration kButtons{"buttons", "buttons <status>",
                                   "the front panel's button status word", [](const Args& args, std::string& out) {
    uint32_t status = 0;
    if (args.size() != 1 || !parseWord(args[0], status)) {
        out = "usage: buttons <status>";
        return false;
    }
    // The node name is fixed, because the button status request is answered by the front-panel
    // kind alone.
    KeyInputNode* node = keyNode("userinputfp", out);
    if (!node)
        return false;
    node->setButtonStatus(status);
    return true;
}};

const CommandRegistration kXmp2{
    "xmp2", "xmp2 <node> answer <hex> [delay-ms] | events <bits> [delay-ms] | silence | sent",
    "script a remote's XMP-2 answers, or show what was sent to it",
    [](const Args& args, std::string& out) {
        const char* usage = "usage: xmp2 <node> answer <hex> [delay-ms] | events <bits> [delay-ms] | silence | sent";
        if (args.size() < 2) {
            out = usage;
            return false;
        }
        KeyInputNode* node = keyNode(args[0], out);
        if (!node)
            return false;
        // One reply object serves the three scripting forms. It is handed to the node only after
        // the whole command has been parsed, so a malformed command leaves the script as it was.
        KeyInputNode::Xmp2Reply reply;
        const std::string& what = args[1];
        if (what == "sent" && args.size() == 2) {
            // Prints one line for each message, with its length and then its bytes in hex, high
            // digit first. The bytes 0x0a and 0x3f give "2: 0a 3f".
            for (const auto& message : node->xmp2Messages()) {
                out += std::to_string(message.size()) + ":";
                for (uint8_t b : message) {
                    static const char digits[] = "0123456789abcdef";
                    out += ' ';
                    out += digits[b >> 4];
                    out += digits[b & 0xF];
                }
                out += "\n";
            }
            return true;
        }
        if (what == "silence" && args.size() == 2) {
            // The reply goes in as constructed, so this form depends on the default kind of
            // Xmp2Reply. It takes a place in the script like the others and uses up one send.
            node->scriptXmp2(reply);
            return true;
        }
        uint32_t delay = 0;
        // The range from 2 to 3 covers a single word, so the answer's hex must be written without
        // spaces; a fourth word is the delay.
        if (what == "answer" && args.size() >= 3 && args.size() <= 4 &&
            parseHexBytes(args, 2, 3, reply.answer) && (args.size() == 3 || parseWord(args[3], delay))) {
            reply.kind = KeyInputNode::Xmp2Reply::Kind::Answer;
        } else if (what == "events" && args.size() >= 3 && args.size() <= 4 && parseWord(args[2], reply.events) &&
                   (args.size() == 3 || parseWord(args[3], delay))) {
            reply.kind = KeyInputNode::Xmp2Reply::Kind::Events;
        } else {
            out = usage;
            return false;
        }
        reply.delayMs = delay;
        // Appended behind earlier replies, so several commands script several sends in order. A
        // reply scripted after a send does not answer that send, but waits for the next.
        node->scriptXmp2(reply);
        return true;
    }};

const CommandRegistration kLeds{"leds", "leds",
                                "the front-panel LEDs that are or were lit, and the brightness",
                                [](const Args& args, std::string& out) {
    FpIndicatorNode* node = onlyModel<FpIndicatorNode>("fpindicator", out);
    if (!node || !args.empty())
        return false;
    for (uint32_t i = 0; i < FpIndicatorNode::kIndicators; ++i) {
        const FpIndicatorNode::Led led = node->led(i);
        // A LED that is dark now is still listed if it was ever switched, which makes short blinks
        // visible afterwards. LEDs that were never used are left out.
        if (led.on || node->switches(i) > 0)
            out += std::to_string(i) + (led.on ? " on " : " off ") + std::to_string(led.level) + "\n";
    }
    out += "brightness " + std::to_string(node->brightness()) + "\n";
    return true;
}};

const CommandRegistration kLedCaps{"ledcaps", "ledcaps <index> <caps> <levels>",
                                   "the capabilities and brightness levels of a front-panel LED",
                                   [](const Args& args, std::string& out) {
    uint32_t index = 0, caps = 0, levels = 0;
    // The index is compared last, when it has been parsed, and must be below kIndicators before it
    // goes to setCaps.
    if (args.size() != 3 || !parseWord(args[0], index) || !parseWord(args[1], caps) || !parseWord(args[2], levels) ||
        index >= FpIndicatorNode::kIndicators) {
        out = "usage: ledcaps <index> <caps> <levels>";
        return false;
    }
    FpIndicatorNode* node = onlyModel<FpIndicatorNode>("fpindicator", out);
    if (!node)
        return false;
    node->setCaps(index, caps, levels);
    return true;
}};

const CommandRegistration kTemp{"temp", "temp <sensor-bit> <value>",
                                "set a temperature sensor's reading, in kelvin",
                                [](const Args& args, std::string& out) {
    uint32_t sensor = 0, value = 0;
    if (args.size() != 2 || !parseWord(args[0], sensor) || !parseWord(args[1], value)) {
        out = "usage: temp <sensor-bit> <value>";
        return false;
    }
    TemperatureNode* node = onlyModel<TemperatureNode>("temperaturesensors", out);
    if (!node)
        return false;
    // The value is passed on without conversion, so room temperature is entered as about 295, not
    // 22.
    node->setTemperature(sensor, value);
    return true;
}};

const CommandRegistration kTempEvent{"tempevent", "tempevent <bits> [raw]",
                                     "raise temperature events (raw: bits as the driver reports them)",
                                     [](const Args& args, std::string& out) {
    uint32_t bits = 0;
    // The test for an empty list comes first because args[0] is read right after it. A second word
    // other than raw is refused, not ignored.
    if (args.empty() || args.size() > 2 || !parseWord(args[0], bits) || (args.size() == 2 && args[1] != "raw")) {
        out = "usage: tempevent <bits> [raw]";
        return false;
    }
    TemperatureNode* node = onlyModel<TemperatureNode>("temperaturesensors", out);
    if (!node)
        return false;
    // After the check above, two words can only mean that raw was given, so the count is enough.
    node->raise(bits, args.size() == 2);
    return true;
}};

const CommandRegistration kTempCaps{"tempcaps", "tempcaps <caps>",
                                    "which temperature sensors there are (capability bits)",
                                    [](const Args& args, std::string& out) {
    uint32_t caps = 0;
    if (args.size() != 1 || !parseWord(args[0], caps)) {
        out = "usage: tempcaps <caps>";
        return false;
    }
    TemperatureNode* node = onlyModel<TemperatureNode>("temperaturesensors", out);
    if (!node)
        return false;
    node->setCaps(caps);
    return true;
}};

const CommandRegistration kTempThresholds{"tempthresholds", "tempthresholds on|off",
                                          "whether the sensors report threshold events",
                                          [](const Args& args, std::string& out) {
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off")) {
        out = "usage: tempthresholds on|off";
        return false;
    }
    TemperatureNode* node = onlyModel<TemperatureNode>("temperaturesensors", out);
    if (!node)
        return false;
    // Only on and off get this far, so anything that is not on means off.
    node->setThresholdSupport(args[0] == "on");
    return true;
}};

const CommandRegistration kPower{"power", "power",
                                 "the power mode the box was set to", [](const Args& args, std::string& out) {
    PowerNode* node = onlyModel<PowerNode>("power", out);
    if (!node || !args.empty())
        return false;
    out = "mode " + std::to_string(node->mode());
    return true;
}};

const CommandRegistration kPowerProperty{"powerproperty", "powerproperty <name> <text>",
                                         "set a property text of the power device (CoreVoltage, ...)",
                                         [](const Args& args, std::string& out) {
    if (args.size() != 2) {
        out = "usage: powerproperty <name> <text>";
        return false;
    }
    PowerNode* node = onlyModel<PowerNode>("power", out);
    if (!node)
        return false;
    // Name and text are one word each here; further words are refused, not joined as in the
    // version command. The name is passed on without being compared with any list.
    node->setProperty(args[0], args[1]);
    return true;
}};

const CommandRegistration kVersion{"version", "version <text, \\n for a line end>",
                                   "the version information text the box reports",
                                   [](const Args& args, std::string& out) {
    VersionNode* node = onlyModel<VersionNode>("versioninformation", out);
    if (!node)
        return false;
    std::string text;
    // The words are joined with one space between them, so the text needs no quoting. Without any
    // words the version text becomes empty.
    for (size_t i = 0; i < args.size(); ++i) {
        if (i)
            text += ' ';
        text += args[i];
    }
    std::string unescaped;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a backslash followed by n is replaced, and the extra step skips the n: the four
        // characters a\nb become a, a line end and b. Another backslash, or one at the very end,
        // stays as it is. Two backslashes before an n give one backslash and a line end, so the
        // pair itself cannot be written literally.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            unescaped += '\n';
            ++i;
        } else {
            unescaped += text[i];
        }
    }
    node->setText(unescaped);
    return true;
}};

} // namespace

} // namespace cdisim
