// Control-tool commands of the decoder nodes.

#include "CommandWords.h"
#include "cdisim/AudioDecoderNode.h"
#include "cdisim/IFrameDecoderNode.h"
#include "cdisim/Simulator.h"
#include "cdisim/VideoDecoderNode.h"

#include <cctype>
#include <cstring>

namespace cdisim {

namespace {

// Tries the node as a video, an audio and then an I-frame decoder; model() gives null for a type
// the node is not, so the first match answers. A true return carries the answer in out, a false
// one the usage or error text. With the word capture the answer is just what captureFile() gives,
// without the state.
const CommandRegistration kStatus{"decoder", "decoder <node> [capture]",
                                  "a decoder's state, or the file its output is captured to",
                                  [](const Args& args, std::string& out) {
    // A second word other than capture is refused rather than ignored. The count has to be checked
    // first, because args[0] is read below without another test.
    if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "capture")) {
        out = "usage: decoder <node> [capture]";
        return false;
    }
    Simulator& sim = Simulator::instance();
    const bool capture = args.size() == 2;
    if (auto* video = sim.model<VideoDecoderNode>(args[0])) {
        if (capture) {
            out = video->captureFile();
            return true;
        }
        // One copy of the state feeds the whole answer, so its figures belong to the same reading.
        const VideoDecoderNode::Status s = video->status();
        out = std::string(s.running ? "running" : "stopped") + " speed=" + std::to_string(s.speed) +
              " pts=" + std::to_string(s.pts) + " level=" + std::to_string(s.level) +
              " queued=" + std::to_string(s.queued) + " presented=" + std::to_string(s.presented) +
              " dropped=" + std::to_string(s.dropped) + " picture=" + std::to_string(s.params.width) +
              "x" + std::to_string(s.params.height) + " captions=" + std::to_string(s.captions);
        return true;
    }
    if (auto* audio = sim.model<AudioDecoderNode>(args[0])) {
        if (capture) {
            out = audio->captureFile();
            return true;
        }
        const AudioDecoderNode::Status s = audio->status();
        out = std::string(s.running ? "running" : "stopped") + " muted=" + (s.muted ? "1" : "0") +
              " transcoding=" + (s.transcoding ? "1" : "0") + " level=" + std::to_string(s.level) + "/" +
              std::to_string(s.size) + " fed=" + std::to_string(s.fed) + " dropped=" + std::to_string(s.dropped);
        return true;
    }
    if (auto* iframe = sim.model<IFrameDecoderNode>(args[0])) {
        if (capture) {
            out = iframe->captureFile();
            return true;
        }
        const IFrameDecoderNode::Status s = iframe->status();
        out = "buffered=" + std::to_string(s.buffered) + " decoded=" + std::to_string(s.decoded) +
              " failed=" + std::to_string(s.failed) + " last=" + std::to_string(s.last.width) + "x" +
              std::to_string(s.last.height);
        return true;
    }
    out = "no decoder node " + args[0];
    return false;
}};

const CommandRegistration kEvent{"decoderevent", "decoderevent <node> <bits> [raw]",
                                 "raise events on a decoder node (raw: bits as the driver reports them)",
                                 [](const Args& args, std::string& out) {
    uint32_t bits = 0;
    // The order of the tests matters: the count is checked before args[1] and args[2] are read,
    // and parseWord fills bits on the way.
    if (args.size() < 2 || args.size() > 3 || !parseWord(args[1], bits) || (args.size() == 3 && args[2] != "raw")) {
        out = "usage: decoderevent <node> <bits> [raw]";
        return false;
    }
    Simulator& sim = Simulator::instance();
    const bool raw = args.size() == 3;
    // The three decoder types are tried in turn, each with its own raise(). The bits go on
    // unchanged, and raw tells the decoder how to read them.
    if (auto* video = sim.model<VideoDecoderNode>(args[0]))
        video->raise(bits, raw);
    else if (auto* audio = sim.model<AudioDecoderNode>(args[0]))
        audio->raise(bits, raw);
    else if (auto* iframe = sim.model<IFrameDecoderNode>(args[0]))
        iframe->raise(bits, raw);
    else {
        out = "no decoder node " + args[0];
        return false;
    }
    return true;
}};

// "cc <pts> <triplets>": CEA-608 triplets as hex, six digits each.
const CommandRegistration kCaption{"cc", "cc <pts> <608 triplets as hex, 6 digits each...>",
                                   "give the video decoder CEA-608 caption data for a PTS",
                                   [](const Args& args, std::string& out) {
    uint64_t pts = 0;
    std::string digits;
    // The words after the PTS are joined first, so the triplets may be split at blanks in any way:
    // FC942C and FC 94 2C give the same six digits.
    for (size_t i = 1; i < args.size(); ++i)
        digits += args[i];
    // Six digits make the three bytes of a triplet, so 12 digits are two triplets and 10 are
    // refused. The upper bound limits the rows of cc608 that are written below.
    bool ok = args.size() >= 2 && parseNumber(args[0], pts) && !digits.empty() && digits.size() % 6 == 0 &&
              digits.size() / 6 <= VIDEO_CC608_TRIPLETS;
    // std::stoul would accept a sign or leading blanks and throws on text without digits, so every
    // character is checked before the conversion.
    for (char c : digits)
        ok = ok && isxdigit(static_cast<unsigned char>(c));
    if (!ok) {
        out = "usage: cc <pts> <608 triplets as hex, 6 digits each...>";
        return false;
    }
    VideoDecoderCCRecord_cdi record;
    memset(&record, 0, sizeof record);
    record.ptsHigh = static_cast<uint32_t>(pts >> 32);
    record.ptsLow = static_cast<uint32_t>(pts);
    record.cc608Count = static_cast<uint8_t>(digits.size() / 6);
    // Byte i goes to place i % 3 of triplet i / 3. For FC942CFC942C, i = 4 reads digits 8 and 9,
    // which are 94, into cc608[1][1].
    for (size_t i = 0; i < digits.size() / 2; ++i)
        record.cc608[i / 3][i % 3] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    auto* video = Simulator::instance().model<VideoDecoderNode>("videodecoder0");
    if (!video) {
        out = "no video decoder";
        return false;
    }
    video->injectCaption(record);
    return true;
}};

const CommandRegistration kLevel{"audiolevel", "audiolevel <node> <bytes> [drain-rate]",
                                 "set an audio decoder's buffer level and how fast it drains",
                                 [](const Args& args, std::string& out) {
    uint32_t bytes = 0, rate = 0;
    if (args.size() < 2 || args.size() > 3 || !parseWord(args[1], bytes) || (args.size() == 3 && !parseWord(args[2], rate))) {
        out = "usage: audiolevel <node> <bytes> [drain-rate]";
        return false;
    }
    auto* audio = Simulator::instance().model<AudioDecoderNode>(args[0]);
    if (!audio) {
        out = "no audio decoder " + args[0];
        return false;
    }
    // A rate of 0 can be asked for, so the word count tells whether one was given, not the value
    // of rate. Without the third word the decoder keeps its rate.
    if (args.size() == 3)
        audio->setDrainRate(rate);
    audio->setLevel(bytes);
    return true;
}};

} // namespace

} // namespace cdisim
