// mtplay: drives the media-transfer module on a simulated box from a script,
// for tests and by hand. It loads the rendering module and the media-transfer
// module by file name, initialises them as the application does, and runs
// one command per line from standard input, printing what happens:
//
//   uri <url> <mime> <parameters> dlna|rvu     setAVTransportURI; "-" for an empty field
//   play <speed> | pause | stop                 play control
//   seek abs <ms> | seek rel                    absolute seek, frame step
//   wait <state>                                the next report of that state,
//                                               by its transport name (STOPPED)
//                                               or its text (DLNA Header Finished)
//   timeout <ms>                                bound of the waits (30000)
//   duration                                    waits until the position has a
//                                               duration (MP4) and prints it
//   audiobuffer <bytes>                         the simulated audio decoder's
//                                               rate buffer (see below)
//   state | abstime | pids | captures           print the current values
//
// Output lines: "report <text>" for every state report, and one line per
// printing command ("state STOPPED Stopped", "abstime END_OF_MEDIA ",
// "duration 0:00:20.000", "pids video=256 audio=257", "capture video
// <path>"). A wait that times out prints "timeout <state>" and ends the
// program with status 1.
//
// The simulated demux hands a stream on as fast as it arrives, while its
// audio decoder holds a few seconds of compressed sound and drops what does
// not fit; a script that plays a long file at once and compares the audio
// capture gives the decoder room for the whole of it first.
//
// Usage: mtplay --root <box root> [--modules <folder>] < script

#include "IMediaTransfer.h"
#include "IRenderingService.h"
#include "IStreamingService.h"
#include "StatusManager.h"

#include "cdisim/AudioDecoderNode.h"
#include "cdisim/Simulator.h"
#include "cdisim/VideoDecoderNode.h"

#include "kz/BoxPath.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/Log.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using pavo_mediatransfer::MediaState;

namespace {

struct Name {
    const char* text;
    const char* transport;
};

const Name kNames[] = {
    {"No Media", "NO_MEDIA_PRESENT"},   {"Stopped", "STOPPED"},       {"Paused", "PAUSED_PLAYBACK"},
    {"Playing Slow", "PLAYING"},        {"Playing Normal", "PLAYING"}, {"Playing Fast", "PLAYING"},
    {"DLNA Header Finished", "ROUTE_OK"}, {"Update Speed", ""},       {"No Data Timeout", "NO_DATA_TIMEOUT"},
};

const Name& nameOf(MediaState state)
{
    static const Name unknown = {"?", "?"};
    const int i = static_cast<int>(state);
    return i >= 0 && i < static_cast<int>(sizeof(kNames) / sizeof(kNames[0])) ? kNames[i] : unknown;
}

std::mutex gOutput;

void print(const std::string& line)
{
    std::lock_guard<std::mutex> guard(gOutput);
    std::cout << line << std::endl;
}

class Reports final : public pavo_mediatransfer::IMediaStateListener
{
public:
    void mediaStateUpdate(MediaState state) override
    {
        print(std::string("report ") + nameOf(state).text);
        std::lock_guard<std::mutex> guard(mLock);
        mStates.push_back(state);
        mChanged.notify_all();
    }

    // The next report after the last one waited for that has the name.
    bool waitFor(const std::string& name, unsigned ms)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (size_t i = mCursor; i < mStates.size(); ++i) {
                const Name& n = nameOf(mStates[i]);
                if (name == n.text || name == n.transport) {
                    mCursor = i + 1;
                    return true;
                }
            }
            return false;
        });
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<MediaState> mStates;
    size_t mCursor = 0;
};

int usage()
{
    std::cerr << "usage: mtplay --root <box root> [--modules <folder>] < script" << std::endl;
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string root;
    std::string modules = MODULE_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--root"))
            root = argv[i + 1];
        else if (!strcmp(argv[i], "--modules"))
            modules = argv[i + 1];
        else
            return usage();
    }
    if (root.empty())
        return usage();
    Tolvane::setBoxRoot(root);
    cdisim::Simulator::instance().reset();
    StatusManager::getInstance(false);

    KZCOM::IComponentManager* manager = KZCOM::getComponentManager();
    manager->setModuleDirectory(modules.c_str());
    if (manager->loadLibrary("libpavo_rendering.so") != KZCOM::kOk ||
        manager->loadLibrary("libpavo_mediatransfer.so") != KZCOM::kOk) {
        std::cerr << "mtplay: cannot load the modules from " << modules << std::endl;
        return 1;
    }
    int status = 0;
    {
        Tolvane::SmartPtr<pavo_rendering::IRenderingService> rendering;
        rendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
        Tolvane::SmartPtr<pavo_mediatransfer::IMediaTransfer> transfer;
        transfer = KZCOM::GetServiceHelper(pavo_mediatransfer::kMediaTransferService, nullptr, true);
        if (!rendering || !transfer || !rendering->init()) {
            std::cerr << "mtplay: no rendering or media-transfer service" << std::endl;
            return 1;
        }
        Reports reports;
        transfer->addMediaStateListener(&reports);
        if (!transfer->init(rendering)) {
            std::cerr << "mtplay: the media transfer did not initialise" << std::endl;
            status = 1;
        }
        unsigned timeoutMs = 30000;
        std::string line;
        while (status == 0 && std::getline(std::cin, line)) {
            std::istringstream in(line);
            std::string command;
            if (!(in >> command) || command[0] == '#')
                continue;
            if (command == "uri") {
                std::string uri, mime, parameters, kind;
                in >> uri >> mime >> parameters >> kind;
                // "-" stands for an empty field.
                for (std::string* field : {&uri, &mime, &parameters})
                    if (*field == "-")
                        field->clear();
                transfer->setAVTransportURI(uri, parameters, mime, kind == "dlna");
            } else if (command == "play") {
                int32_t speed = 1000;
                in >> speed;
                transfer->play(speed);
            } else if (command == "pause") {
                transfer->pause();
            } else if (command == "stop") {
                transfer->stop();
            } else if (command == "seek") {
                std::string how;
                int32_t ms = 0;
                in >> how >> ms;
                transfer->seek(how == "abs", ms);
            } else if (command == "timeout") {
                in >> timeoutMs;
            } else if (command == "wait") {
                std::string name;
                std::getline(in >> std::ws, name);
                if (!reports.waitFor(name, timeoutMs)) {
                    print("timeout " + name);
                    status = 1;
                }
            } else if (command == "state") {
                bool hasUri = false;
                MediaState state = pavo_mediatransfer::kMediaStateNoMedia;
                transfer->getMediaState(hasUri, state);
                print(std::string("state ") + nameOf(state).transport + " " + nameOf(state).text);
            } else if (command == "duration") {
                // Known once the player has read the file's header; nothing
                // reports that moment, so the position is asked again.
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
                std::string time, duration;
                for (;;) {
                    transfer->getAbsTime(time, duration);
                    if (!duration.empty() || std::chrono::steady_clock::now() >= until)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                if (duration.empty()) {
                    print("timeout duration");
                    status = 1;
                } else {
                    print("duration " + duration);
                }
            } else if (command == "audiobuffer") {
                uint32_t bytes = 0;
                in >> bytes;
                cdisim::Simulator& sim = cdisim::Simulator::instance();
                sim.model<cdisim::AudioDecoderNode>("audiodecoder0")->setRateBufferSize(bytes);
            } else if (command == "abstime") {
                std::string time, duration;
                transfer->getAbsTime(time, duration);
                print("abstime " + time + " " + duration);
            } else if (command == "pids") {
                const pavo_rendering::StreamDefinition& d = rendering->getStreamingService()->getStreamInfo();
                print("pids video=" + std::to_string(d.VideoPid) + " audio=" + std::to_string(d.AudioPid));
            } else if (command == "captures") {
                cdisim::Simulator& sim = cdisim::Simulator::instance();
                print("capture video " + sim.model<cdisim::VideoDecoderNode>("videodecoder0")->captureFile());
                print("capture audio " + sim.model<cdisim::AudioDecoderNode>("audiodecoder0")->captureFile());
            } else {
                print("unknown command " + command);
                status = 1;
            }
        }
        transfer->shutdown();
        transfer->removeMediaStateListener(&reports);
        rendering->shutdown();
    }
    manager->unregisterService(pavo_mediatransfer::kMediaTransferService);
    manager->unregisterService("RenderingService");
    return status;
}
